// Card files that several machines share through a network file system.
//
// The byte-range locks conflict across clients there, but each client keeps
// caches of its own (the kernel's page cache and attributes, and on FUSE the
// caches of the file system's own client), and nothing ties those caches to
// the locks. A header card read under the exclusive lock can then be older
// than the file, and so can the length: an append that starts from them
// writes its card over the last one another machine appended, and a reader
// takes a sound file for a damaged one.
//
// So at each lock point, on such a file system only, the client is made to
// give the server's bytes and length. A local file keeps the calls it had.
#pragma once

#include <cstdint>

namespace cardfile {

enum class Sharing {
  kLocal,
  // A file system in user space (GlusterFS, CephFS's and MooseFS's clients,
  // sshfs, ...): its client's caches answer for themselves.
  kUserSpace,
  // A network file system of the kernel (NFS, SMB/CIFS, Ceph, AFS, Coda,
  // 9P, Lustre, GPFS, OCFS2, GFS2, ...).
  kKernelClient,
};

// What the file lies on; one fstatfs. A file system that cannot be told is
// taken for one in user space, whose coherence asks the most.
Sharing SharingOf(int fd);

// At a lock point of a file that is not local, with the header card's lock
// held (exclusive: for writing, through a descriptor open for writing):
// makes what is read from now on under the lock come from the server, and
// answers the server's length. 0, or the errno value of the call that was
// refused; then nothing read under this lock can be trusted to be the
// server's.
int CoherentLength(int fd, Sharing sharing, bool exclusive, std::int64_t& length);

// A follower's look at a file that is not local, with the header card's
// shared lock held: drops the pages the kernel holds of the file
// (POSIX_FADV_DONTNEED) and asks for the length with a forced statx, as
// CoherentLength does, but makes no fsync. Under a lock, that fsync held
// appends of other clients up for a second at a time on the tested volume.
// The reads that follow may then come from the client's caches, and the
// length too: it may be older than the header card read after it. 0 or the
// errno value.
int LookedLength(int fd, std::int64_t& length);

// Before the header card's lock of a file that is not local is given back
// by an unlock rather than by closing the file: sends what was written
// under it to the server (fsync). 0 or the errno value.
int SyncToServer(int fd);

// After an open of path failed for want of the name: true when the
// directory lies on a file system that other machines share, and this
// client's entries of it have been read anew from the server, so that a
// second open finds a name that another machine made after this client
// last looked it up. Nothing is done, and false answered, on a local file
// system.
bool RefreshDirectoryOf(const char* path);

}  // namespace cardfile
