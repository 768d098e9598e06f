// Durability barriers: what was written before one of them is on the disk
// when it answers 0, and what is written after it cannot reach the disk
// before what came before. Without them a power cut keeps any subset of the
// writes since the last one, in any order, and a name may outlive the bytes
// of its file. Each answers 0 or the errno value, and retries EINTR.
#pragma once

namespace cardfile {

// The data of the file and what reading it back needs (its length):
// fdatasync. A card file's bytes before its header card.
int SyncData(int fd);
// The data and the metadata of the file: fsync. A new file before its name.
int SyncFile(int fd);
// The entries of the directory that holds path (the working directory when
// path has no '/'): a name made or removed there outlives a power cut.
// A file system that cannot sync a directory (EINVAL) keeps its entries by
// its own rules, and that is no failure.
int SyncDirectoryOf(const char* path);

}  // namespace cardfile
