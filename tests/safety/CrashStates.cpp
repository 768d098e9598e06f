/*
 * Records what a workload does to the files of the working directory, then computes which
 * directory contents a crash could leave. A DiskRecorder snapshots the directory and swaps the
 * system call table for hooks; each hook makes the real call first or notes the position before
 * it, then appends a DiskOp, with g_track translating paths, descriptors and inodes into file
 * numbers. MakeCrashStates turns the finished list into sets of kept operations, and Replay
 * applies one set to the snapshot. The file numbers tie the two halves together, so a recording
 * must be replayed on its own snapshot. The recording state is process-wide, so one recorder may
 * live at a time.
 */
#include "tests/safety/CrashStates.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "frame/SystemCalls.h"
#include "tests/support/Files.h"

namespace cardfile::testsupport {

// Looks up in two steps, name to file number to bytes, because several names may share one file. A
// name whose number has no bytes also gives nullptr. The pointer refers into files and lasts until
// that entry is erased.
const std::string* DirImage::Find(const std::string& name) const {
  const auto named = names.find(name);
  if (named == names.end()) return nullptr;
  const auto file = files.find(named->second);
  return file == files.end() ? nullptr : &file->second;
}

// ---- the recording ----

struct RecorderAccess {
  // Lets the free functions below append to the private ops_ through the friend declaration in
  // DiskRecorder.
  static std::vector<DiskOp>& Ops(DiskRecorder& r) { return r.ops_; }
};

namespace {

// Null while nothing is recorded; Record then drops the operation.
DiskRecorder* g_recorder = nullptr;
// The table that was in force before the hooks went in. The hooks call through it, since calling
// through the current table would lead back into themselves.
SystemCalls g_previous{};

// The recorder's view of the directory, in program order.
struct Tracking {
  std::string dir;                   // the working directory, resolved
  std::map<std::string, int> names;  // name -> file
  // Gives a file reached by a second hard link or a second open the number it already has.
  std::map<ino_t, int> inodes;       // inode number -> file
  // Several descriptors may map to one file. An entry outlives the file's name, so writes after an
  // unlink or rename still count for the same file.
  std::map<int, int> open_files;     // descriptor -> file
  std::set<int> open_dirs;           // descriptors of the directory itself
  int next_file = 0;
};
Tracking g_track;

const SystemCalls& Real() {
  return g_previous;
}

void Record(DiskOp op) {
  if (g_recorder != nullptr) RecorderAccess::Ops(*g_recorder).push_back(std::move(op));
}

DiskOp Op(DiskOp::Kind kind, int file = -1) {
  DiskOp op;
  op.kind = kind;
  op.file = file;
  return op;
}

DiskOp NameOp(DiskOp::Kind kind, int file, std::string name, std::string to = {}) {
  DiskOp op = Op(kind, file);
  op.name = std::move(name);
  op.to = std::move(to);
  return op;
}

// Makes paths comparable by removing symlinks and dot parts. An empty result means the path could
// not be resolved, for instance because it does not exist.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The name path has in the working directory; nullopt when it lies
// elsewhere, "" for the directory itself.
std::optional<std::string> NameIn(const char* path) {
  // Resolves the parent rather than the name itself, so a name that an unlink or rename has just
  // removed can still be placed. "./a.tmp" has the parent "." and gives "a.tmp"; "/a" has the
  // parent "/".
  const std::string p(path);
  if (Resolved(p) == g_track.dir && !g_track.dir.empty()) {
    struct stat info {};
    if (stat(p.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::string();
  }
  const std::size_t slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : p.substr(0, slash);
  const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  // A path ending in a slash has no last part and is taken as lying elsewhere, unless it was the
  // working directory itself, handled above.
  if (base.empty() || Resolved(parent) != g_track.dir) return std::nullopt;
  return base;
}

// Numbers are handed out once and not reused, while an inode number may come back after a file is
// deleted. The assignment replaces such an old entry.
int NewFile(ino_t inode) {
  const int file = g_track.next_file++;
  g_track.inodes[inode] = file;
  Record(Op(DiskOp::kCreate, file));
  return file;
}

// The path lookups after the real call can change errno, so it is saved and put back; the workload
// must see the errno of its own call. The other hooks that do work after their call follow the
// same pattern.
int RecordingOpen(const char* path, int flags, unsigned mode) {
  const int fd = Real().open(path, flags, mode);
  if (fd < 0) return fd;
  const int error = errno;
  const std::optional<std::string> name = NameIn(path);
  struct stat info {};
  if (name && Real().fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      if ((flags & O_TMPFILE) == O_TMPFILE) {
        g_track.open_files[fd] = NewFile(info.st_ino);
      } else {
        g_track.open_dirs.insert(fd);
      }
    } else if (S_ISREG(info.st_mode)) {
      // A successful O_CREAT with O_EXCL proves the file is new, even if its inode number is still
      // known from a deleted file. Without O_EXCL the open may have found an existing file, so an
      // unseen inode decides.
      const bool created = (flags & O_CREAT) != 0 &&
                           ((flags & O_EXCL) != 0 || g_track.inodes.count(info.st_ino) == 0);
      int file = 0;
      if (created) {
        file = NewFile(info.st_ino);
        g_track.names[*name] = file;
        Record(NameOp(DiskOp::kLink, file, *name));
      } else {
        // An inode not seen before gets a number but no kLink here, so the file has no recorded
        // name until a link call gives it one.
        const auto known = g_track.inodes.find(info.st_ino);
        file = known != g_track.inodes.end() ? known->second : NewFile(info.st_ino);
      }
      g_track.open_files[fd] = file;
    }
  }
  errno = error;
  return fd;
}

// Descriptor numbers are reused, so an entry left behind would credit writes to a later file to
// this one.
int RecordingClose(int fd) {
  g_track.open_files.erase(fd);
  g_track.open_dirs.erase(fd);
  return Real().close(fd);
}

// Gives nullopt for descriptors of files outside the working directory, whose writes and syncs are
// thereby left out.
std::optional<int> FileOf(int fd) {
  const auto open = g_track.open_files.find(fd);
  if (open == g_track.open_files.end()) return std::nullopt;
  return open->second;
}

// Keeps the bytes that were really written, not those asked for: if 4096 were asked and 1000 done,
// the operation holds 1000. A failed or empty write leaves no operation.
void RecordWrite(int fd, const void* buffer, long done, long long offset) {
  if (done <= 0) return;
  if (const std::optional<int> file = FileOf(fd)) {
    DiskOp op = Op(DiskOp::kWrite, *file);
    op.offset = offset;
    op.bytes = std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(done));
    Record(std::move(op));
  }
}

long RecordingWrite(int fd, const void* buffer, std::size_t count) {
  // A plain write takes no offset and moves the position, so the position has to be read before
  // it.
  const long long at = Real().seek(fd, 0, SEEK_CUR);
  const long done = Real().write(fd, buffer, count);
  const int error = errno;
  RecordWrite(fd, buffer, done, at);
  errno = error;
  return done;
}

long RecordingPwrite(int fd, const void* buffer, std::size_t count, long long offset) {
  const long done = Real().pwrite(fd, buffer, count, offset);
  const int error = errno;
  RecordWrite(fd, buffer, done, offset);
  errno = error;
  return done;
}

long RecordingCopyRange(int in_fd, long long in_offset, int out_fd, long long out_offset,
                        std::size_t count) {
  const long done = Real().copy_range(in_fd, in_offset, out_fd, out_offset, count);
  const int error = errno;
  if (done > 0) {
    // The copied bytes do not pass through the caller's memory, so they are read back from the
    // source and recorded as an ordinary write.
    std::string bytes(static_cast<std::size_t>(done), '\0');
    const long got = Real().pread(in_fd, bytes.data(), bytes.size(), in_offset);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    RecordWrite(out_fd, bytes.data(), static_cast<long>(bytes.size()), out_offset);
  }
  errno = error;
  return done;
}

// A failed sync promises nothing and is not recorded as a barrier. Descriptors of the directory
// give a barrier for names, those of files one for that file's writes.
int RecordSync(int fd, int result) {
  if (result != 0) return result;
  if (g_track.open_dirs.count(fd) != 0) {
    Record(Op(DiskOp::kSyncDirectory));
  } else if (const std::optional<int> file = FileOf(fd)) {
    Record(Op(DiskOp::kSyncFile, *file));
  }
  return result;
}

int RecordingFsync(int fd) {
  const int result = Real().fsync(fd);
  const int error = errno;
  RecordSync(fd, result);
  errno = error;
  return result;
}

int RecordingFdatasync(int fd) {
  const int result = Real().fdatasync(fd);
  const int error = errno;
  RecordSync(fd, result);
  errno = error;
  return result;
}

// Changes the live name table and the recording together; later link, rename and unlink hooks look
// names up in that table.
void RecordLink(int file, const std::string& name) {
  g_track.names[name] = file;
  Record(NameOp(DiskOp::kLink, file, name));
}

int RecordingLink(const char* old_path, const char* new_path) {
  const int result = Real().link(old_path, new_path);
  const int error = errno;
  const std::optional<std::string> from = NameIn(old_path);
  const std::optional<std::string> to = NameIn(new_path);
  // A source name that is not tracked has no file number to record, so the link is passed over.
  if (result == 0 && from && to && g_track.names.count(*from) != 0) {
    RecordLink(g_track.names[*from], *to);
  }
  errno = error;
  return result;
}

int RecordingLinkat(int old_dir, const char* old_path, int new_dir, const char* new_path,
                    int flags) {
  const int result = Real().linkat(old_dir, old_path, new_dir, new_path, flags);
  const int error = errno;
  const std::optional<std::string> to = NameIn(new_path);
  if (result == 0 && to) {
    constexpr std::string_view kSelf = "/proc/self/fd/";
    const std::string_view from(old_path);
    std::optional<int> file;
    if (from.starts_with(kSelf)) {
      // A file without a name is linked through its descriptor: "/proc/self/fd/7" leaves "7" after
      // the prefix, and FileOf(7) gives the file.
      file = FileOf(std::atoi(old_path + kSelf.size()));
    } else if (const std::optional<std::string> name = NameIn(old_path)) {
      if (g_track.names.count(*name) != 0) file = g_track.names[*name];
    }
    if (file) RecordLink(*file, *to);
  }
  errno = error;
  return result;
}

int RecordingRename(const char* old_path, const char* new_path, unsigned flags) {
  const int result = Real().rename(old_path, new_path, flags);
  const int error = errno;
  const std::optional<std::string> from = NameIn(old_path);
  const std::optional<std::string> to = NameIn(new_path);
  // Renames into or out of the directory are not recorded; both ends must lie in it and the source
  // must be tracked.
  if (result == 0 && from && to && g_track.names.count(*from) != 0) {
    g_track.names[*to] = g_track.names[*from];
    g_track.names.erase(*from);
    Record(NameOp(DiskOp::kRename, -1, *from, *to));
  }
  errno = error;
  return result;
}

int RecordingUnlink(const char* path) {
  const int result = Real().unlink(path);
  const int error = errno;
  const std::optional<std::string> name = NameIn(path);
  if (result == 0 && name && g_track.names.count(*name) != 0) {
    g_track.names.erase(*name);
    Record(NameOp(DiskOp::kUnlink, -1, *name));
  }
  errno = error;
  return result;
}

}  // namespace

DiskRecorder::DiskRecorder() {
  // The working directory is resolved once here, and every path is later compared with it, so the
  // workload must not change directory.
  g_track = Tracking{};
  g_track.dir = Resolved(".");
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0) continue;
    // Hard links share an inode and so one number, with the bytes read once. If a and b are links
    // to one file, both names get 0 and the next file gets 1.
    auto [known, added] = g_track.inodes.try_emplace(info.st_ino, g_track.next_file);
    if (added) {
      ++g_track.next_file;
      before_.files[known->second] = ReadFile(entry.path());
    }
    before_.names[name] = known->second;
    g_track.names[name] = known->second;
  }
  g_recorder = this;
  // Starts from the plain calls and replaces those whose effects are recorded or tracked. The
  // hooks need the tables filled above, so they go in last.
  SystemCalls calls = PosixSystemCalls();
  calls.open = RecordingOpen;
  calls.close = RecordingClose;
  calls.write = RecordingWrite;
  calls.pwrite = RecordingPwrite;
  calls.copy_range = RecordingCopyRange;
  calls.fsync = RecordingFsync;
  calls.fdatasync = RecordingFdatasync;
  calls.link = RecordingLink;
  calls.linkat = RecordingLinkat;
  calls.rename = RecordingRename;
  calls.unlink = RecordingUnlink;
  g_previous = SetSystemCallsForTesting(calls);
}

DiskRecorder::~DiskRecorder() {
  SetSystemCallsForTesting(g_previous);
  g_recorder = nullptr;
}

// Puts a marker among the operations; its position is what ReportedBefore later compares with the
// crash point.
void DiskRecorder::Reported(std::uint64_t count) {
  DiskOp op = Op(DiskOp::kReported);
  op.reported = count;
  Record(std::move(op));
}

// ---- the states ----

namespace {

// These are the operations a crash can lose. Creations, syncs and reports have no place in a
// state's kept list.
bool IsData(const DiskOp& op) {
  return op.kind == DiskOp::kWrite || op.IsName();
}

// For each operation, the first barrier after it that covers it; ops.size()
// when none does.
std::vector<std::size_t> CoveredAt(const std::vector<DiskOp>& ops) {
  // For create, link, write, file sync, directory sync (0 to 4), the write is covered at 3, the
  // link at 4, and the rest stay at 5, the size.
  std::vector<std::size_t> covered(ops.size(), ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (!IsData(ops[i])) continue;
    for (std::size_t b = i + 1; b < ops.size(); ++b) {
      const bool file = ops[b].kind == DiskOp::kSyncFile && ops[i].kind == DiskOp::kWrite &&
                        ops[b].file == ops[i].file;
      const bool dir = ops[b].kind == DiskOp::kSyncDirectory && ops[i].IsName();
      if (file || dir) {
        covered[i] = b;
        break;
      }
    }
  }
  return covered;
}

// Whether each write makes its file longer than it was.
std::vector<bool> Extending(const std::vector<DiskOp>& ops) {
  std::map<int, std::int64_t> length;
  std::vector<bool> extending(ops.size(), false);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const DiskOp& op = ops[i];
    if (op.kind != DiskOp::kWrite) continue;
    const std::int64_t end = op.offset + static_cast<std::int64_t>(op.bytes.size());
    std::int64_t& now = length[op.file];
    // With writes of bytes 0 to 99, then 50 to 69, then 80 to 119, the first and third extend and
    // the second does not.
    extending[i] = end > now;
    now = std::max(now, end);
  }
  return extending;
}

// Counts blocks aligned to the file, not to the write. 600 bytes at offset 500 end at byte 1099
// and touch three 512-byte blocks, 0 to 2.
std::size_t BlocksOf(const DiskOp& op, std::size_t block) {
  if (op.bytes.empty()) return 0;
  const auto first = static_cast<std::size_t>(op.offset) / block;
  const auto last = (static_cast<std::size_t>(op.offset) + op.bytes.size() - 1) / block;
  return last - first + 1;
}

// The masks of a torn write of n blocks: none whole and none empty.
std::vector<std::vector<bool>> TornMasks(std::size_t n, const Sampling& sampling,
                                         std::mt19937& random) {
  std::vector<std::vector<bool>> masks;
  // A write within one block is kept or lost whole, so it has no torn form.
  if (n < 2) return masks;
  if (n <= sampling.exhaustive_blocks) {
    // Leaves out 0 and the full mask: for three blocks m runs from 1 to 6. The shift requires
    // exhaustive_blocks to stay below 64.
    for (std::uint64_t m = 1; m + 1 < (std::uint64_t{1} << n); ++m) {
      std::vector<bool> mask(n);
      for (std::size_t b = 0; b < n; ++b) mask[b] = ((m >> b) & 1) != 0;
      masks.push_back(mask);
    }
    return masks;
  }
  for (std::size_t k = 1; k < n; ++k) {
    std::vector<bool> first(n, false);  // the first k blocks
    std::fill(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(k), true);
    masks.push_back(first);
    std::vector<bool> last(n, false);  // the last k blocks
    std::fill(last.end() - static_cast<std::ptrdiff_t>(k), last.end(), true);
    masks.push_back(last);
  }
  for (std::size_t b = 0; b < n; ++b) {
    std::vector<bool> one(n, false);
    one[b] = true;
    masks.push_back(one);
    std::vector<bool> all_but(n, true);
    all_but[b] = false;
    masks.push_back(all_but);
  }
  std::bernoulli_distribution half(0.5);
  for (std::size_t r = 0; r < sampling.random / 4; ++r) {
    std::vector<bool> mask(n);
    for (std::size_t b = 0; b < n; ++b) mask[b] = half(random);
    // The count of kept blocks is divisible by n just when it is 0 or n, so this drops the empty
    // and the whole mask.
    if (std::count(mask.begin(), mask.end(), true) % static_cast<std::ptrdiff_t>(n) != 0) {
      masks.push_back(mask);
    }
  }
  return masks;
}

// The subsets of free (positions into it) to keep, as bit masks.
std::vector<std::vector<bool>> Subsets(std::size_t n, const Sampling& sampling,
                                       std::mt19937& random) {
  std::vector<std::vector<bool>> subsets;
  if (n <= sampling.exhaustive) {
    // With n of 0 this gives one empty subset, so a crash point without free operations still gets
    // its state. The number of subsets doubles with each operation, 1024 at the default limit of
    // 10.
    for (std::uint64_t m = 0; m < (std::uint64_t{1} << n); ++m) {
      std::vector<bool> keep(n);
      for (std::size_t b = 0; b < n; ++b) keep[b] = ((m >> b) & 1) != 0;
      subsets.push_back(keep);
    }
    return subsets;
  }
  // Beyond the limit the count grows slowly: 12 operations give 13 prefixes, 24 single and
  // all-but-one subsets and 200 random ones by default, 237 in all. Some may coincide.
  for (std::size_t k = 0; k <= n; ++k) {
    std::vector<bool> first(n, false);
    std::fill(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(k), true);
    subsets.push_back(first);
  }
  for (std::size_t b = 0; b < n; ++b) {
    std::vector<bool> one(n, false);
    one[b] = true;
    subsets.push_back(one);
    std::vector<bool> all_but(n, true);
    all_but[b] = false;
    subsets.push_back(all_but);
  }
  std::bernoulli_distribution half(0.5);
  for (std::size_t r = 0; r < sampling.random; ++r) {
    std::vector<bool> keep(n);
    for (std::size_t b = 0; b < n; ++b) keep[b] = half(random);
    subsets.push_back(keep);
  }
  return subsets;
}

}  // namespace

// These names must match the model strings that MakeCrashStates writes into its states.
std::vector<std::string> CrashModels() {
  return {"prefix", "reorder", "torn 512", "torn 4096", "names", "sizes"};
}

std::vector<CrashState> MakeCrashStates(const std::vector<DiskOp>& ops, const Sampling& sampling) {
  std::vector<CrashState> states;
  const std::size_t n = ops.size();
  const std::vector<std::size_t> covered = CoveredAt(ops);
  const std::vector<bool> extending = Extending(ops);
  // One generator serves all crash points in turn, so the same operations and sampling give the
  // same states.
  std::mt19937 random(sampling.seed);
  const auto whole = [](std::size_t op) {
    CrashState::Kept kept;
    kept.op = op;
    return kept;
  };

  // Runs to n inclusive, giving n + 1 states. Steps over a sync or report keep the same operations
  // but move the crash point, which can change what had been reported.
  for (std::size_t k = 0; k <= n; ++k) {
    CrashState state{"prefix", k, {}};
    for (std::size_t i = 0; i < k; ++i) {
      if (IsData(ops[i])) state.kept.push_back(whole(i));
    }
    states.push_back(std::move(state));
  }

  // A crash at each barrier that did not return, and one after the end.
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < n; ++i) {
    // The crash point is the barrier's own index, so the barrier does not yet count as done.
    if (ops[i].IsBarrier()) points.push_back(i);
  }
  points.push_back(n);
  for (const std::size_t c : points) {
    std::vector<std::size_t> forced;
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < c; ++i) {
      // An operation is forced when its barrier lies before the crash point. A write covered at 3
      // is still free in a crash at 3 and forced in a crash at 5.
      if (!IsData(ops[i])) continue;
      (covered[i] < c ? forced : free).push_back(i);
    }
    // forced, and of free those keep says, in program order; one of free
    // (at special) kept as how says.
    const auto make = [&](std::string model, const std::vector<bool>& keep,
                          std::optional<CrashState::Kept> special = std::nullopt) {
      CrashState state{std::move(model), c, {}};
      std::size_t f = 0;
      std::size_t r = 0;
      // Merges two ascending lists of indexes, which keeps program order; Replay depends on it, as
      // a later write must overwrite an earlier one.
      while (f < forced.size() || r < free.size()) {
        const bool take_forced = r == free.size() || (f < forced.size() && forced[f] < free[r]);
        if (take_forced) {
          state.kept.push_back(whole(forced[f++]));
          continue;
        }
        // The special operation goes in whatever keep says, so the before mask below can leave its
        // own position false.
        if (special && special->op == free[r]) {
          state.kept.push_back(*special);
        } else if (keep[r]) {
          state.kept.push_back(whole(free[r]));
        }
        ++r;
      }
      states.push_back(std::move(state));
    };
    for (const std::vector<bool>& keep : Subsets(free.size(), sampling, random)) {
      make("reorder", keep);
    }
    const std::vector<bool> all(free.size(), true);
    // Each free operation is damaged in turn, once with all other free ones kept and once with the
    // later ones missing.
    for (std::size_t r = 0; r < free.size(); ++r) {
      const DiskOp& op = ops[free[r]];
      // Of the free operations, those before this one only.
      std::vector<bool> before(free.size(), false);
      std::fill(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(r), true);
      if (op.kind == DiskOp::kWrite) {
        for (const std::size_t block : {std::size_t{512}, std::size_t{4096}}) {
          const std::string model = "torn " + std::to_string(block);
          for (const std::vector<bool>& mask : TornMasks(BlocksOf(op, block), sampling, random)) {
            CrashState::Kept torn = whole(free[r]);
            torn.how = CrashState::Kept::kTorn;
            torn.block = block;
            torn.blocks = mask;
            make(model, all, torn);
            make(model, before, torn);
          }
        }
        // A write inside the existing length has no new length to keep, so it gets no such state.
        if (extending[free[r]]) {
          CrashState::Kept length = whole(free[r]);
          length.how = CrashState::Kept::kLengthOnly;
          make("sizes", all, length);
          make("sizes", before, length);
        }
      } else {
        // Later operations stay, even those that relied on the lost name; Replay copes with a
        // rename whose source is missing.
        std::vector<bool> lost = all;
        lost[r] = false;
        make("names", lost);
        // Early: the name and the names before it, no data that a barrier
        // does not cover.
        std::vector<bool> early(free.size(), false);
        for (std::size_t e = 0; e <= r; ++e) early[e] = ops[free[e]].IsName();
        make("names", early);
      }
    }
  }
  return states;
}

DirImage Replay(const DirImage& before, const std::vector<DiskOp>& ops, const CrashState& state) {
  DirImage image = before;
  // Files come into being unseen; only their names and bytes are kept or lost.
  for (const DiskOp& op : ops) {
    // Runs over all operations, even those after the crash point. A name kept without its writes
    // thus leads to an empty file, and files that end up without a name are removed below.
    if (op.kind == DiskOp::kCreate) image.files.try_emplace(op.file);
  }
  for (const CrashState::Kept& kept : state.kept) {
    const DiskOp& op = ops[kept.op];
    switch (op.kind) {
      case DiskOp::kWrite: {
        std::string& bytes = image.files[op.file];
        const auto at = static_cast<std::size_t>(op.offset);
        const std::size_t end = at + op.bytes.size();
        // Growth fills with zeros, so a lost write shows as a hole: if 100 bytes at 4096 are kept
        // and the first 4096 lost, the file is 4196 bytes long and starts with zeros.
        if (bytes.size() < end) bytes.resize(end, '\0');
        if (kept.how == CrashState::Kept::kLengthOnly) break;
        for (std::size_t i = 0; i < op.bytes.size(); ++i) {
          if (kept.how == CrashState::Kept::kTorn) {
            // Numbers blocks from the first one the write touches, matching BlocksOf, so the index
            // stays within the mask. For a write at 500 with 512-byte blocks, i of 11 is in block
            // 0 and i of 12 in block 1.
            const std::size_t block = (at + i) / kept.block - at / kept.block;
            if (!kept.blocks[block]) continue;
          }
          bytes[at + i] = op.bytes[i];
        }
        break;
      }
      case DiskOp::kLink:
        image.names[op.name] = op.file;
        break;
      case DiskOp::kRename:
        // If the link that made the source name was lost, the rename has nothing to move, and the
        // target keeps the file it had.
        if (image.names.count(op.name) != 0) {
          image.names[op.to] = image.names[op.name];
          image.names.erase(op.name);
        }
        break;
      case DiskOp::kUnlink:
        image.names.erase(op.name);
        break;
      default:
        break;
    }
  }
  // A file without a name is gone.
  std::set<int> named;
  for (const auto& [name, file] : image.names) named.insert(file);
  // A file with several hard links stays until its last name is gone.
  std::erase_if(image.files, [&](const auto& entry) { return named.count(entry.first) == 0; });
  return image;
}

std::uint64_t ReportedBefore(const std::vector<DiskOp>& ops, std::size_t crash_point) {
  std::uint64_t reported = 0;
  for (std::size_t i = 0; i < crash_point && i < ops.size(); ++i) {
    // Takes the latest report rather than a sum, because each gives the total so far. With reports
    // of 1, 2 and 3 at 4, 9 and 14, a crash at 10 gives 2; without a report it is 0.
    if (ops[i].kind == DiskOp::kReported) reported = ops[i].reported;
  }
  return reported;
}

void WriteImage(const DirImage& image, const std::filesystem::path& dir) {
  // Everything in dir is deleted first, so no file of an earlier state can remain. Names that
  // share a file are written as separate copies.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, file] : image.names) WriteFile(dir / name, image.files.at(file));
}

// The map keeps names sorted, and file numbers are left out, so images with the same names and
// contents match however their files were numbered. The zero bytes separate the fields, as a file
// name cannot contain one. std::hash may differ between programs, so digests are for comparing
// within one run.
std::string Digest(const DirImage& image) {
  std::string digest;
  for (const auto& [name, file] : image.names) {
    const std::string& bytes = image.files.at(file);
    digest += name + '\0' + std::to_string(bytes.size()) + '\0' +
              std::to_string(std::hash<std::string>{}(bytes)) + '\0';
  }
  return digest;
}

}  // namespace cardfile::testsupport
