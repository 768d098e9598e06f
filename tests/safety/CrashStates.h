// What a power cut can leave of a workload's writes. The workload runs for
// real in the working directory while its writes, syncs and name operations
// go through a recording seam; the crash states are then made from the
// directory as it was before and the recorded operations, in the models of
// the crash-consistency checkers:
//
//   prefix     every prefix of the operations: what a kill leaves;
//   reorder    at each barrier that did not return, and at the end: every
//              operation that an earlier barrier covers, and any subset of
//              the others, applied in program order;
//   torn 512,  the same with one write kept only in some of its 512- or
//   torn 4096  4096-byte blocks (the file's length as the write made it);
//   names      a name operation lost while the rest is kept, or kept while
//              no data write that a barrier does not cover is;
//   sizes      an extending write kept as its new length only, zeros.
//
// A barrier is fsync or fdatasync of a file, which covers that file's
// earlier writes (its length too), or fsync of the directory, which covers
// its earlier name operations. Nothing else orders anything: a name may
// outlive the bytes of its file, and a write of one file may reach the disk
// before one of another made earlier.
//
// Where the subsets are too many they are sampled (Sampling): each subset
// that drops one operation or keeps one, each run in program order from
// the first, and a number of random subsets from a fixed seed, so that a
// run is repeatable. Two states of one model that leave the same files (and
// the same count of appends reported done) are judged once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cardfile::testsupport {

struct DiskOp {
  enum Kind {
    kCreate,         // a new file, without a name yet
    kWrite,          // bytes at offset of file
    kLink,           // name: a name of file
    kRename,         // name becomes to
    kUnlink,         // name goes
    kSyncFile,       // fsync or fdatasync of file
    kSyncDirectory,  // fsync of the directory
    kReported,       // the workload had reported reported appends done
  };
  Kind kind = kWrite;
  int file = -1;
  std::int64_t offset = 0;
  std::string bytes;
  std::string name;
  std::string to;
  std::uint64_t reported = 0;

  bool IsBarrier() const { return kind == kSyncFile || kind == kSyncDirectory; }
  bool IsName() const { return kind == kLink || kind == kRename || kind == kUnlink; }
};

// The files of one directory: their names and their bytes.
struct DirImage {
  std::map<std::string, int> names;
  std::map<int, std::string> files;

  // The bytes of name; nullptr when there is no such name.
  const std::string* Find(const std::string& name) const;
};

// The recording: while one lives, the system calls go through it, and what
// the process does to the files of the working directory is kept.
class DiskRecorder final {
 public:
  DiskRecorder();
  ~DiskRecorder();
  DiskRecorder(const DiskRecorder&) = delete;
  DiskRecorder& operator=(const DiskRecorder&) = delete;

  // The workload's word: count appends (cards, files) are reported done.
  static void Reported(std::uint64_t count);

  const DirImage& before() const { return before_; }
  const std::vector<DiskOp>& ops() const { return ops_; }

 private:
  friend struct RecorderAccess;
  DirImage before_;
  std::vector<DiskOp> ops_;
};

struct Sampling {
  // Up to this many free operations every subset is tried.
  std::size_t exhaustive = 10;
  // Beyond it, this many random subsets besides the structured ones.
  std::size_t random = 200;
  // And for a torn write, every mask up to this many blocks.
  std::size_t exhaustive_blocks = 6;
  std::uint32_t seed = 2718;
};

// One crash state: the operations kept, each whole, as a length only, or in
// some of its blocks.
struct CrashState {
  struct Kept {
    std::size_t op = 0;
    enum How { kWhole, kLengthOnly, kTorn } how = kWhole;
    std::size_t block = 0;     // kTorn: the block size
    std::vector<bool> blocks;  // kTorn: which blocks of the write, from its first
  };
  std::string model;
  std::size_t crash_point = 0;  // no operation from here on ran
  std::vector<Kept> kept;       // in program order
};

// The models above, in the order given there.
std::vector<std::string> CrashModels();
// Every state of every model, sampled as sampling says.
std::vector<CrashState> MakeCrashStates(const std::vector<DiskOp>& ops, const Sampling& sampling);
// The directory a state leaves.
DirImage Replay(const DirImage& before, const std::vector<DiskOp>& ops, const CrashState& state);
// What the workload had reported done before the crash point.
std::uint64_t ReportedBefore(const std::vector<DiskOp>& ops, std::size_t crash_point);
// Empties dir (making it when missing) and writes image's files into it.
void WriteImage(const DirImage& image, const std::filesystem::path& dir);
// A digest of image, to judge each distinct state once.
std::string Digest(const DirImage& image);

}  // namespace cardfile::testsupport
