// What the card file costs: an append as the program does it (open, append,
// close) at several file sizes, walks (WalkCards, CardReader) and a listing
// of a large message file, the tool `cardfile` on a very large file, and a
// whole run of the program with piped input; beside them what the same work
// costs at the least (a C reference that makes the minimal calls, `cat`) and
// what SQLite takes for an insert. Each reports, besides time, the system
// calls per operation.
//
// Three ways of counting calls, each where it can see:
// - the file layer's calls (open, close, read, write, seek, lock, pread,
//   pwrite; other: fstat) through its seam, in every run of a library
//   benchmark;
// - console writes, which pass the same seam as writes to descriptors 1 and
//   2: sent to /dev/null and counted apart, as "console", outside the file
//   layer's figures;
// - every system call of the operation, whatever makes it, under strace
//   (os_* counters): the benchmark starts itself as a probe that does the
//   operation a few times more or less, and takes the difference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#if CARDFILE_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "bench/BenchProcess.h"
#include "bench/CardReference.h"
#include "cardfile/CardFormat.h"
#include "cardfile/CardHead.h"
#include "cardfile/CardReader.h"
#include "cardfile/CardWriter.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/Objects.h"
#include "cardfile/RoomCard.h"
#include "core/classes/CardWalk.h"
#include "frame/SystemCalls.h"

namespace {

using namespace cardfile;
using bench::ProcessIo;
using bench::ProcessRun;
namespace fs = std::filesystem;

// The growing append runs this many appends per run, so its file holds
// between N and N + kGrowingAppends - 1 cards while it is measured.
constexpr std::int64_t kGrowingAppends = 1000;
// The file the listing and the walk are counted on under strace: tracing
// slows every call down, and the calls per card do not depend on the size.
constexpr std::int64_t kTracedWalkCards = 1000;
// Files this large take a while to build through the library; say so.
constexpr std::int64_t kLargeFile = 100000;

// The tool benchmarks are registered only when asked for: their files are
// large (kMessageCardLength bytes a card, twice) and each run takes seconds.
struct Options {
  std::int64_t big_cards = 0;
  int big_repetitions = 3;
};
Options g_options;

// ---------------------------------------------------------------------------
// Counting the calls of the file layer.

struct CallCounts {
  std::uint64_t open = 0;
  std::uint64_t close = 0;
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t seek = 0;
  std::uint64_t lock = 0;
  std::uint64_t pread = 0;
  std::uint64_t pwrite = 0;
  std::uint64_t other = 0;    // fstat, and what a network file system takes
  std::uint64_t console = 0;  // writes to descriptors 1 and 2, not in total()

  std::uint64_t total() const {
    return open + close + read + write + seek + lock + pread + pwrite + other;
  }
};

CallCounts g_counts;
SystemCalls g_real{};

bool IsConsole(int fd) {
  return fd == STDOUT_FILENO || fd == STDERR_FILENO;
}

int CountedOpen(const char* path, int flags, unsigned mode) {
  ++g_counts.open;
  return g_real.open(path, flags, mode);
}
int CountedClose(int fd) {
  ++g_counts.close;
  return g_real.close(fd);
}
long CountedRead(int fd, void* buffer, std::size_t count) {
  ++g_counts.read;
  return g_real.read(fd, buffer, count);
}
long CountedWrite(int fd, const void* buffer, std::size_t count) {
  ++(IsConsole(fd) ? g_counts.console : g_counts.write);
  return g_real.write(fd, buffer, count);
}
long long CountedSeek(int fd, long long offset, int whence) {
  ++g_counts.seek;
  return g_real.seek(fd, offset, whence);
}
int CountedLock(int fd, int command, void* lock) {
  ++g_counts.lock;
  return g_real.lock(fd, command, lock);
}
long CountedPread(int fd, void* buffer, std::size_t count, long long offset) {
  ++g_counts.pread;
  return g_real.pread(fd, buffer, count, offset);
}
long CountedPwrite(int fd, const void* buffer, std::size_t count, long long offset) {
  ++(IsConsole(fd) ? g_counts.console : g_counts.pwrite);
  return g_real.pwrite(fd, buffer, count, offset);
}
int CountedFstat(int fd, void* status) {
  ++g_counts.other;
  return g_real.fstat(fd, status);
}
int CountedFstatfs(int fd, void* status) {
  ++g_counts.other;
  return g_real.fstatfs(fd, status);
}
int CountedFallocate(int fd, int mode, long long offset, long long length) {
  ++g_counts.other;
  return g_real.fallocate(fd, mode, offset, length);
}
int CountedFsync(int fd) {
  ++g_counts.other;
  return g_real.fsync(fd);
}
int CountedFadvise(int fd, long long offset, long long length, int advice) {
  ++g_counts.other;
  return g_real.fadvise(fd, offset, length, advice);
}
int CountedStatx(int fd, int flags, unsigned mask, void* status) {
  ++g_counts.other;
  return g_real.statx(fd, flags, mask, status);
}

// Counts the layer's calls from construction on; Report divides them by the
// operations done and puts them into the benchmark's counters. Calls that
// the table gains later pass through uncounted: the strace counts see them.
class CallCounter final {
 public:
  CallCounter() {
    // The rest (names, the clock) pass through uncounted.
    SystemCalls counted = Calls();
    counted.open = CountedOpen;
    counted.close = CountedClose;
    counted.read = CountedRead;
    counted.write = CountedWrite;
    counted.seek = CountedSeek;
    counted.lock = CountedLock;
    counted.pread = CountedPread;
    counted.pwrite = CountedPwrite;
    counted.fstat = CountedFstat;
    counted.fstatfs = CountedFstatfs;
    counted.fallocate = CountedFallocate;
    counted.fsync = CountedFsync;
    counted.fadvise = CountedFadvise;
    counted.statx = CountedStatx;
    g_real = SetSystemCallsForTesting(counted);
    g_counts = {};
  }
  ~CallCounter() { SetSystemCallsForTesting(g_real); }
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;

  void Report(benchmark::State& state, double operations) const {
    const auto per_op = [&](std::uint64_t calls) {
      return benchmark::Counter(static_cast<double>(calls) / operations);
    };
    state.counters["syscalls"] = per_op(g_counts.total());
    state.counters["open"] = per_op(g_counts.open);
    state.counters["close"] = per_op(g_counts.close);
    state.counters["read"] = per_op(g_counts.read);
    state.counters["write"] = per_op(g_counts.write);
    state.counters["seek"] = per_op(g_counts.seek);
    state.counters["lock"] = per_op(g_counts.lock);
    state.counters["pread"] = per_op(g_counts.pread);
    state.counters["pwrite"] = per_op(g_counts.pwrite);
    state.counters["other"] = per_op(g_counts.other);
    state.counters["console"] = per_op(g_counts.console);
  }
};

// ---------------------------------------------------------------------------
// Console output and the working directory.

// Sends descriptor 1, where the library writes its console text, to
// /dev/null while it lives. The benchmark's own report is written later.
class ConsoleToNull final {
 public:
  ConsoleToNull() : saved_(dup(1)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || null < 0 || dup2(null, 1) < 0) {
      std::perror("cardfile_bench: cannot silence the console");
      std::exit(1);
    }
    close(null);
  }
  ~ConsoleToNull() {
    dup2(saved_, 1);
    close(saved_);
  }
  ConsoleToNull(const ConsoleToNull&) = delete;
  ConsoleToNull& operator=(const ConsoleToNull&) = delete;

 private:
  int saved_;
};

// The library cuts every part of a file name to 8 characters, so the card
// files get short names relative to a private working directory. With
// CARDFILE_BENCH_FILES set, the message files live in that directory, seen
// as files/ from here, and outlast the run: later runs take them over.
fs::path g_workspace;
std::string g_files;  // "" or "files/"

template <std::size_t N>
void Store(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

std::string TextOfCard(std::int64_t i) {
  return "message " + std::to_string(i);
}

void Progress(const std::string& what) {
  std::fprintf(stderr, "cardfile_bench: %s\n", what.c_str());
}

// ---------------------------------------------------------------------------
// Message files of a given size, built once through the library.

// A message file as built, and what an append changes in it, so that it can
// be put back: the append adds its card at the end, rewrites the header card
// and links the last card to the new one.
struct MessageFile {
  std::string name;
  std::int64_t cards = 0;
  off_t length = 0;
  std::array<char, kHeaderCardSize> header{};
  FilePos tail_card = 0;
};

void PutBack(const MessageFile& file) {
  const int fd = open(file.name.c_str(), O_RDWR | O_CLOEXEC);
  const std::array<char, kPosSize> no_card{};
  bool ok = fd >= 0 && ftruncate(fd, file.length) == 0 &&
            pwrite(fd, file.header.data(), file.header.size(), 0) ==
                static_cast<ssize_t>(file.header.size());
  if (ok && file.cards > 0) {
    ok = pwrite(fd, no_card.data(), no_card.size(), file.tail_card + kNxtInfileOffset) ==
         static_cast<ssize_t>(no_card.size());
  }
  if (fd >= 0) close(fd);
  if (!ok) {
    std::perror(("cardfile_bench: cannot restore " + file.name).c_str());
    std::exit(1);
  }
}

// The header card as the library reads it: TailByte, or -1 for a file that
// is no sound card file.
FilePos SoundTailByte(const std::string& name) {
  FirstCard file;
  file.OpenFile(name);
  const FilePos tail = file.HoldsSoundFile() ? file.TailByte : -1;
  file.CloseFile();
  return tail;
}

off_t LengthOf(std::int64_t cards) {
  return kHeaderCardSize + static_cast<off_t>(cards) * static_cast<off_t>(kMessageCardLength);
}

// What PutBack needs of a file of cards cards, read from the file; false when
// it is not such a file.
bool Describe(MessageFile& file) {
  const off_t expected = LengthOf(file.cards);
  std::error_code error;
  const auto length = fs::file_size(file.name, error);
  if (error || length != static_cast<std::uintmax_t>(expected)) return false;
  if (SoundTailByte(file.name) != expected) return false;
  std::ifstream in(file.name, std::ios::binary);
  in.read(file.header.data(), static_cast<std::streamsize>(file.header.size()));
  if (!in) return false;
  file.length = expected;
  file.tail_card = static_cast<FilePos>(expected - (file.cards > 0 ? kMessageCardLength : 0));
  return true;
}

// Builds the file with one open and cards appends through the library, which
// writes every link as an append by the program would.
void BuildThroughLibrary(const std::string& name, std::int64_t cards) {
  ConsoleToNull quiet;
  fs::remove(name);
  FirstCard file;
  file.CreateFile(name);
  file.OpenFileForAppend(name);
  MessageCard message;
  for (std::int64_t i = 0; i < cards; ++i) {
    Store(message.bodytext, TextOfCard(i));
    message.SaveSelf(file);
  }
  file.CloseFile();
}

MessageFile BuildMessageFile(const std::string& name, std::int64_t cards) {
  MessageFile built{name, cards};
  if (!g_files.empty() && Describe(built)) return built;  // left by an earlier run
  if (cards >= kLargeFile) {
    Progress("building " + name + ": " + std::to_string(cards) + " cards through the library");
  }
  BuildThroughLibrary(name, cards);
  if (!Describe(built)) {
    std::fprintf(stderr, "cardfile_bench: building %s failed\n", name.c_str());
    std::exit(1);
  }
  return built;
}

// One file of each size serves every benchmark: the appends put it back.
const MessageFile& FileOf(std::int64_t cards) {
  static std::map<std::int64_t, MessageFile> built;
  auto it = built.find(cards);
  if (it == built.end()) {
    const std::string name = g_files + "m" + std::to_string(cards) + ".msg";
    it = built.emplace(cards, BuildMessageFile(name, cards)).first;
  }
  return it->second;
}

// A room whose message file is name, as the program's room would have it.
std::unique_ptr<RoomCard> RoomFor(const std::string& name) {
  std::unique_ptr<RoomCard> room;
  New(room);
  Store(room->file_name, name);
  return room;
}

// A message as the benchmarks append it, in the library's class and as the
// body the C reference writes.
constexpr std::string_view kAppendedText = "benchmark message";
constexpr std::array<unsigned char, kStartFlagSize> kMessageFlag{'M', 'S', 'G', ' ', '\0'};

std::array<char, kMessageTextSize> AppendedBody() {
  std::array<char, kMessageTextSize> body{};
  Store(body, kAppendedText);
  return body;
}

int ReferenceAppend(const std::string& name, const std::array<char, kMessageTextSize>& body) {
  return cardref_append(name.c_str(), kMessageFlag.data(), body.data(), kMessageBodySize);
}

// The library's walk as ListMessages walks, without the console; answers the
// cards it showed.
std::int64_t WalkOnce(const std::string& name) {
  FirstCard messages;
  MessageCard work;
  std::int64_t shown = 0;
  messages.OpenFile(name);
  WalkCards({messages, work, kMessageCardLength, "broken link",
             [&](FileHandle handle) { work.LoadSelf(handle); }, [&] { ++shown; },
             [&](FileHandle handle) { return work.NextMessage(handle); }});
  messages.CloseFile();
  return shown;
}

// The library's reader, walked card by card as the tool walks it; answers
// the cards it read, or -1.
std::int64_t ReaderWalkOnce(const std::string& name) {
  auto opened = CardReader::Open(name);
  if (!opened) return -1;
  CardCursor cards = opened->Cards();
  std::int64_t seen = 0;
  while (cards.Next()) {
    benchmark::DoNotOptimize(cards.card().message());
    ++seen;
  }
  return cards.error() ? -1 : seen;
}

// ---------------------------------------------------------------------------
// The C reference writes what the library writes.

std::vector<unsigned char> BytesOf(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A message file's bytes with every date stamp cleared: the only bytes that
// depend on when a card was written.
std::vector<unsigned char> WithoutDates(std::vector<unsigned char> bytes) {
  for (std::size_t card = kHeaderCardSize; card + kMessageCardLength <= bytes.size();
       card += kMessageCardLength) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(card + CARDREF_DATE_OFFSET),
                CARDREF_DATE_SIZE, 0);
  }
  return bytes;
}

// Empty when the two files are the same apart from their date stamps.
std::string Difference(const std::string& expected, const std::string& actual) {
  const auto a = WithoutDates(BytesOf(expected));
  const auto b = WithoutDates(BytesOf(actual));
  if (a == b) return "";
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return actual + " differs from " + expected + " at offset " +
         std::to_string(at.first - a.begin()) + " (" + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + " bytes)";
}

// Builds a small file three ways (through the library, by the C append from
// an empty file, by the generator) and compares them; also walks them with
// both walks. Empty when all agree, else what went wrong. Done once a run.
const std::string& ReferenceMismatch() {
  static const std::string mismatch = []() -> std::string {
    constexpr std::int64_t kCards = 100;
    const std::string library = "vlib.msg";
    const std::string appended = "vapp.msg";
    const std::string generated = "vgen.msg";
    std::array<unsigned char, CARDREF_DATE_SIZE> stamp{};
    cardref_date_stamp(stamp.data());
    BuildThroughLibrary(library, kCards);
    if (cardref_generate(appended.c_str(), 0, stamp.data(), 0) != 0) return "cannot create";
    for (std::int64_t i = 0; i < kCards; ++i) {
      std::array<char, kMessageTextSize> body{};
      Store(body, TextOfCard(i));
      if (ReferenceAppend(appended, body) != 0) return "the C append failed";
    }
    if (cardref_generate(generated.c_str(), kCards, stamp.data(), 0) != 0) {
      return "the generator failed";
    }
    std::string problem = Difference(library, appended);
    if (problem.empty()) problem = Difference(library, generated);
    std::vector<unsigned char> block(CARDREF_BLOCK);
    cardref_walk_result walked{};
    if (problem.empty() && (cardref_walk(library.c_str(), block.data(), block.size(),
                                         kMessageCardLength, &walked) != 0 ||
                            walked.cards != kCards || WalkOnce(library) != kCards)) {
      problem = "the walks do not reach every card";
    }
    for (const auto& name : {library, appended, generated}) fs::remove(name);
    return problem.empty() ? problem : "the C reference writes other bytes: " + problem;
  }();
  return mismatch;
}

bool ReferenceAgrees(benchmark::State& state) {
  if (ReferenceMismatch().empty()) return true;
  state.SkipWithError(ReferenceMismatch().c_str());
  return false;
}

// ---------------------------------------------------------------------------
// Every system call of an operation, under strace.

// The benchmark started as a probe: does an operation count times on one
// file, so that strace can count it. "--cardfile_probe KIND FILE COUNT".
int Probe(std::string_view kind, const std::string& name, std::int64_t count) {
  if (kind == "append" || kind == "reference-append") {
    const auto room = RoomFor(name);
    std::unique_ptr<MessageCard> message;
    New(message);
    message->bodytext = AppendedBody();
    for (std::int64_t i = 0; i < count; ++i) {
      if (kind == "append") {
        room->AddMessage(*message);
      } else if (ReferenceAppend(name, message->bodytext) != 0) {
        return 1;
      }
    }
    return 0;
  }
  if (kind == "walk" || kind == "list" || kind == "reader-walk") {
    const auto room = RoomFor(name);
    for (std::int64_t i = 0; i < count; ++i) {
      if (kind == "walk") {
        WalkOnce(name);
      } else if (kind == "list") {
        room->ListMessages();
      } else if (ReaderWalkOnce(name) < 0) {
        return 1;
      }
    }
    return 0;
  }
  if (kind == "reference-walk") {
    std::vector<unsigned char> block(CARDREF_BLOCK);
    cardref_walk_result walked{};
    for (std::int64_t i = 0; i < count; ++i) {
      if (cardref_walk(name.c_str(), block.data(), block.size(), kMessageCardLength, &walked) !=
          0) {
        return 1;
      }
    }
    return 0;
  }
  std::fprintf(stderr, "cardfile_bench: no probe %.*s\n", static_cast<int>(kind.size()),
               kind.data());
  return 2;
}

std::map<std::string, double> ProbeCounts(const std::string& kind, const std::string& name,
                                          std::int64_t count) {
  const std::vector<std::string> argv{fs::read_symlink("/proc/self/exe").string(),
                                      "--cardfile_probe", kind, name, std::to_string(count)};
  ProcessIo io;
  io.dir = g_workspace;
  return bench::StraceCounts(argv, io, g_workspace / "strace.txt");
}

// The calls of one operation by name ("total": all): the difference between
// probes doing it few and few + many times, divided by many * units (the
// cards of a walk). The probes' start and the first call's set-up cancel
// out. Empty without strace. Counted once a run for each kind and file.
using OsCounts = std::map<std::string, double>;
const OsCounts& OsCallsOf(const std::string& kind, const std::string& name, std::int64_t few,
                          std::int64_t many, double units) {
  static std::map<std::string, OsCounts> known;
  const std::string key = kind + " " + name;
  auto it = known.find(key);
  if (it != known.end()) return it->second;
  const auto low = ProbeCounts(kind, name, few);
  const auto high = ProbeCounts(kind, name, few + many);
  OsCounts per_op;
  if (!low.empty() && !high.empty()) {
    for (const auto& [call, calls] : high) {
      const auto before = low.find(call);
      const double difference = calls - (before == low.end() ? 0.0 : before->second);
      per_op[call] = difference / (static_cast<double>(many) * units);
    }
  }
  return known.emplace(key, per_op).first->second;
}

// os_calls is the total; a call is shown by name when it is made at least
// once in twenty operations.
void ReportOsCalls(benchmark::State& state, const OsCounts& counts) {
  for (const auto& [call, per_op] : counts) {
    if (call == "total") {
      state.counters["os_calls"] = per_op;
    } else if (per_op >= 0.05) {
      state.counters["os_" + call] = per_op;
    }
  }
}

// The calls of one append to file, by the library or by the C reference.
void ReportAppendCalls(benchmark::State& state, const std::string& kind, const MessageFile& file) {
  ReportOsCalls(state, OsCallsOf(kind, file.name, 10, 100, 1.0));
  PutBack(file);
}

// The calls per card of a walk of kind.
void ReportWalkCalls(benchmark::State& state, const std::string& kind) {
  const MessageFile& traced = FileOf(kTracedWalkCards);
  ReportOsCalls(state, OsCallsOf(kind, traced.name, 1, 1, static_cast<double>(traced.cards)));
}

// ---------------------------------------------------------------------------
// Appends.

// A room of the file, put back to its cards, and the message it appends.
struct Appender {
  std::unique_ptr<RoomCard> room;
  std::unique_ptr<MessageCard> message;
};

Appender AppenderFor(const MessageFile& file) {
  PutBack(file);
  Appender appender{RoomFor(file.name), nullptr};
  New(appender.message);
  appender.message->bodytext = AppendedBody();
  return appender;
}

// Each append meets the file with exactly N cards: the file is put back,
// with timing paused, after every append.
void BM_Append(benchmark::State& state) {
  const MessageFile& file = FileOf(state.range(0));
  const Appender appender = AppenderFor(file);
  RoomCard& room = *appender.room;
  MessageCard& message = *appender.message;

  CallCounter counter;
  for (auto _ : state) {
    room.AddMessage(message);
    state.PauseTiming();
    PutBack(file);
    state.ResumeTiming();
  }
  counter.Report(state, static_cast<double>(state.iterations()));
  room.AddMessage(message);
  const auto expected = static_cast<FilePos>(file.length + kMessageCardLength);
  if (SoundTailByte(file.name) != expected) state.SkipWithError("the append went wrong");
  PutBack(file);
  ReportAppendCalls(state, "append", file);
}
BENCHMARK(BM_Append)->ArgName("cards")->Arg(0)->Arg(1000)->Arg(100000)->Arg(1000000);

// The file grows by one card per append, without a pause in the timing; each
// run starts again from N cards.
void BM_AppendGrowing(benchmark::State& state) {
  const MessageFile& file = FileOf(state.range(0));
  const Appender appender = AppenderFor(file);
  RoomCard& room = *appender.room;
  MessageCard& message = *appender.message;

  CallCounter counter;
  for (auto _ : state) room.AddMessage(message);
  counter.Report(state, static_cast<double>(state.iterations()));
  const FilePos expected = static_cast<FilePos>(
      file.length + static_cast<off_t>(state.iterations()) * kMessageCardLength);
  if (SoundTailByte(file.name) != expected) state.SkipWithError("the appends went wrong");
  PutBack(file);
}
BENCHMARK(BM_AppendGrowing)
    ->ArgName("cards")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(kGrowingAppends);

// The same append in C, in the fewest calls, on the same file and put back
// the same way.
void BM_ReferenceAppend(benchmark::State& state) {
  if (!ReferenceAgrees(state)) return;
  const MessageFile& file = FileOf(state.range(0));
  PutBack(file);
  const auto body = AppendedBody();
  for (auto _ : state) {
    if (ReferenceAppend(file.name, body) != 0) {
      state.SkipWithError("the C append failed");
      break;
    }
    state.PauseTiming();
    PutBack(file);
    state.ResumeTiming();
  }
  ReportAppendCalls(state, "reference-append", file);
}
BENCHMARK(BM_ReferenceAppend)->ArgName("cards")->Arg(1000)->Arg(1000000);

// SQLite's synchronous modes in WAL, beside the writer's levels (BM_Level*):
// OFF beside none, NORMAL (a commit may be lost, the database stays sound)
// beside ordered, FULL (a commit is on the disk) beside durable.
constexpr std::array<const char*, 3> kSqliteModes{"OFF", "NORMAL", "FULL"};

#if CARDFILE_BENCH_SQLITE
// An insert of a 21-byte text on a connection kept open, in WAL mode without
// syncing: what a small database takes for what an append does.
constexpr std::string_view kSqliteText = "a message of 21 bytes";
static_assert(kSqliteText.size() == kMessageTextSize);

class SqliteTable final {
 public:
  // synchronous: OFF, NORMAL or FULL.
  explicit SqliteTable(const std::string& name, std::string_view synchronous = "OFF") {
    if (sqlite3_open(name.c_str(), &db_) != SQLITE_OK) return;
    const std::string setup =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + std::string(synchronous) +
        "; CREATE TABLE IF NOT EXISTS messages (body TEXT)";
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return;
    sqlite3_prepare_v2(db_, "INSERT INTO messages (body) VALUES (?1)", -1, &insert_, nullptr);
  }
  ~SqliteTable() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  SqliteTable(const SqliteTable&) = delete;
  SqliteTable& operator=(const SqliteTable&) = delete;

  // Runs sql (BEGIN, COMMIT) on the connection.
  bool Exec(const char* sql) {
    return insert_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  bool Insert() {
    if (insert_ == nullptr) return false;
    sqlite3_bind_text(insert_, 1, kSqliteText.data(), static_cast<int>(kSqliteText.size()),
                      SQLITE_STATIC);
    const bool done = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return done;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

const std::string kSqliteFile = "inserts.db";

int SqliteProbe(std::int64_t count) {
  SqliteTable table(kSqliteFile);
  for (std::int64_t i = 0; i < count; ++i) {
    if (!table.Insert()) return 1;
  }
  return 0;
}

void BM_SqliteInsert(benchmark::State& state) {
  {
    SqliteTable table(kSqliteFile);
    for (auto _ : state) {
      if (!table.Insert()) {
        state.SkipWithError("the insert failed");
        break;
      }
    }
  }
  ReportOsCalls(state, OsCallsOf("sqlite", kSqliteFile, 10, 100, 1.0));
}
BENCHMARK(BM_SqliteInsert);

// count inserts in one transaction, the batch's counterpart.
void BM_SqliteTransaction(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  SqliteTable table("transactions.db");
  for (auto _ : state) {
    bool done = table.Exec("BEGIN");
    for (std::int64_t i = 0; i < count && done; ++i) done = table.Insert();
    if (!done || !table.Exec("COMMIT")) {
      state.SkipWithError("the transaction failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SqliteTransaction)->ArgName("inserts")->Arg(1000);

void BM_SqliteSyncInsert(benchmark::State& state) {
  const std::string name = "sync-" + std::to_string(state.range(0)) + ".db";
  SqliteTable table(name, kSqliteModes.at(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    if (!table.Insert()) {
      state.SkipWithError("the insert failed");
      break;
    }
  }
}
BENCHMARK(BM_SqliteSyncInsert)->ArgName("synchronous")->DenseRange(0, 2);

void BM_SqliteSyncTransaction(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const std::string name = "sync-transactions-" + std::to_string(state.range(1)) + ".db";
  SqliteTable table(name, kSqliteModes.at(static_cast<std::size_t>(state.range(1))));
  for (auto _ : state) {
    bool done = table.Exec("BEGIN");
    for (std::int64_t i = 0; i < count && done; ++i) done = table.Insert();
    if (!done || !table.Exec("COMMIT")) {
      state.SkipWithError("the transaction failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SqliteSyncTransaction)
    ->ArgNames({"inserts", "synchronous"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2});
#else
int SqliteProbe(std::int64_t) {
  return 2;
}
#endif

// ---------------------------------------------------------------------------
// The writer: a file kept open, one append at a time or a batch.

// Appends through one open writer at level none, today's calls; the file
// grows as it would in use.
void BM_WriterAppend(benchmark::State& state) {
  fs::remove("writer.msg");
  auto writer = CardWriter::Open("writer.msg", WriterOpen::kCreateNew, SyncLevel::kNone);
  if (!writer) {
    state.SkipWithError(writer.error().text.c_str());
    return;
  }
  const NewCard card = NewCard::Message("a message of 21 bytes");
  for (auto _ : state) {
    if (!writer->Append(card)) {
      state.SkipWithError("the append failed");
      break;
    }
  }
}
BENCHMARK(BM_WriterAppend);

// count cards a batch, under one header card lock.
void BM_WriterBatch(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  fs::remove("batch.msg");
  auto writer = CardWriter::Open("batch.msg", WriterOpen::kCreateNew, SyncLevel::kNone);
  if (!writer) {
    state.SkipWithError(writer.error().text.c_str());
    return;
  }
  const std::vector<NewCard> cards(static_cast<std::size_t>(count),
                                   NewCard::Message("a message of 21 bytes"));
  for (auto _ : state) {
    if (!writer->Append(std::span<const NewCard>(cards))) {
      state.SkipWithError("the batch failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WriterBatch)->ArgName("cards")->Arg(1000);

// The same at each level of durability: 0 none, 1 ordered, 2 durable.
SyncLevel LevelOf(std::int64_t arg) {
  return arg == 0 ? SyncLevel::kNone : arg == 1 ? SyncLevel::kOrdered : SyncLevel::kDurable;
}

void BM_LevelAppend(benchmark::State& state) {
  fs::remove("level.msg");
  auto writer = CardWriter::Open("level.msg", WriterOpen::kCreateNew, LevelOf(state.range(0)));
  if (!writer) {
    state.SkipWithError(writer.error().text.c_str());
    return;
  }
  const NewCard card = NewCard::Message("a message of 21 bytes");
  for (auto _ : state) {
    if (!writer->Append(card)) {
      state.SkipWithError("the append failed");
      break;
    }
  }
}
BENCHMARK(BM_LevelAppend)->ArgName("level")->DenseRange(0, 2);

void BM_LevelBatch(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  fs::remove("level-batch.msg");
  auto writer =
      CardWriter::Open("level-batch.msg", WriterOpen::kCreateNew, LevelOf(state.range(1)));
  if (!writer) {
    state.SkipWithError(writer.error().text.c_str());
    return;
  }
  const std::vector<NewCard> cards(static_cast<std::size_t>(count),
                                   NewCard::Message("a message of 21 bytes"));
  for (auto _ : state) {
    if (!writer->Append(std::span<const NewCard>(cards))) {
      state.SkipWithError("the batch failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LevelBatch)
    ->ArgNames({"cards", "level"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2});

// ---------------------------------------------------------------------------
// The writing commands against the sqlite3 program, each a process of its
// own: `cardfile append` of N lines against N autocommit INSERTs, `cardfile
// load` of a dump of N cards against a script of N INSERTs in one
// transaction. The inputs are made once a run.

constexpr std::string_view kRowText = "a message of 21 bytes";

const char* ToolProgram();

// synchronous: of the SQL scripts, OFF, NORMAL or FULL.
std::string CliInput(const std::string& name, std::int64_t count,
                     std::string_view synchronous = "OFF") {
  const std::string path = g_files + name + "-" +
                           (synchronous == "OFF" ? "" : std::string(synchronous) + "-") +
                           std::to_string(count);
  if (fs::exists(path)) return path;
  const std::string made = path + ".new";
  if (name == "dump") {
    // The dump of a file that the writer filled, as `cardfile dump --json`
    // writes it.
    const std::string source = g_files + "dumped-" + std::to_string(count) + ".msg";
    fs::remove(source);
    auto writer = CardWriter::Open(source, WriterOpen::kCreateNew);
    if (!writer) return "";
    auto batch = writer->StartBatch();
    if (!batch) return "";
    for (std::int64_t i = 0; i < count; ++i) {
      if (!batch->Add(NewCard::Message(kRowText))) return "";
    }
    if (!batch->Commit()) return "";
    ProcessIo io;
    io.output = made;
    if (!bench::Run({ToolProgram(), "dump", "--json", source}, io).exited(0)) return "";
    fs::remove(source);
  } else {
    std::ofstream out(made, std::ios::binary);
    const bool sql = name != "lines";
    if (sql)
      out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=" << synchronous
          << ";\nCREATE TABLE messages (body TEXT);\n";
    if (name == "transaction") out << "BEGIN;\n";
    for (std::int64_t i = 0; i < count; ++i) {
      if (sql) {
        out << "INSERT INTO messages (body) VALUES ('" << kRowText << "');\n";
      } else {
        out << kRowText << '\n';
      }
    }
    if (name == "transaction") out << "COMMIT;\n";
    if (!out) return "";
  }
  fs::rename(made, path);
  return path;
}

// The appends and loads at level none, as the SQL scripts run at
// synchronous=OFF; kLoadLevel and kSqliteSync take the level or the mode as
// their second argument (0 to 2: none, ordered, durable; OFF, NORMAL, FULL).
enum class CliRun {
  kAppend,
  kSqliteAutocommit,
  kLoad,
  kSqliteTransaction,
  kLoadLevel,
  kSqliteSync
};

void BM_Cli(benchmark::State& state, CliRun which) {
  const std::int64_t count = state.range(0);
  const bool graded = which == CliRun::kLoadLevel || which == CliRun::kSqliteSync;
  const auto grade = static_cast<std::size_t>(graded ? state.range(1) : 0);
  constexpr std::array<const char*, 3> kLevels{"none", "ordered", "durable"};
  const char* input_kind = which == CliRun::kAppend                                ? "lines"
                           : which == CliRun::kSqliteAutocommit                    ? "autocommit"
                           : which == CliRun::kLoad || which == CliRun::kLoadLevel ? "dump"
                                                                                   : "transaction";
  const std::string input =
      CliInput(input_kind, count, which == CliRun::kSqliteSync ? kSqliteModes.at(grade) : "OFF");
  if (input.empty()) {
    state.SkipWithError("cannot make the input");
    return;
  }
  const bool sqlite = which == CliRun::kSqliteAutocommit || which == CliRun::kSqliteTransaction ||
                      which == CliRun::kSqliteSync;
  const std::string target = sqlite ? "cli.db" : "cli.msg";
  std::vector<std::string> argv;
  ProcessIo io;
  io.errors = "cli-errors.txt";
  switch (which) {
    case CliRun::kAppend:
      argv = {ToolProgram(), "append", "--sync=none", target};
      io.input = input;
      break;
    case CliRun::kLoad:
      argv = {ToolProgram(), "load", "--sync=none", target, input};
      break;
    case CliRun::kLoadLevel:
      argv = {ToolProgram(), "load", std::string("--sync=") + kLevels.at(grade), target, input};
      break;
    case CliRun::kSqliteAutocommit:
    case CliRun::kSqliteTransaction:
    case CliRun::kSqliteSync:
      argv = {"sqlite3", target};
      io.input = input;
      break;
  }
  std::int64_t max_rss = 0;
  for (auto _ : state) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(target + suffix);
    if (which == CliRun::kAppend) {
      std::ofstream(target, std::ios::binary)
          .write("\x15\0\0\0\x15\0\0\0\x15\0\0\0\x15\0\0\0\0\0\0\0\0", 21);
    }
    const ProcessRun run = bench::RunAlone(argv, io, "cli-launched.txt");
    max_rss = std::max(max_rss, run.max_rss);
    state.SetIterationTime(static_cast<double>(run.elapsed_ns) / 1e9);
    if (!run.exited(0)) {
      state.SkipWithError((argv[0] + " " + argv[1] + " failed").c_str());
      break;
    }
  }
  state.counters["max_rss"] =
      benchmark::Counter(static_cast<double>(max_rss), benchmark::Counter::kDefaults,
                         benchmark::Counter::OneK::kIs1024);
  state.SetItemsProcessed(state.iterations() * count);
}

[[maybe_unused]] const bool g_cli_registered = [] {
  const std::tuple<const char*, CliRun, std::vector<std::int64_t>> runs[] = {
      {"BM_CliAppend", CliRun::kAppend, {100000}},
      {"BM_CliSqliteAutocommit", CliRun::kSqliteAutocommit, {100000}},
      {"BM_CliLoad", CliRun::kLoad, {100000, 1000000}},
      {"BM_CliSqliteTransaction", CliRun::kSqliteTransaction, {1000000}},
  };
  for (const auto& [name, which, counts] : runs) {
    auto* registered = benchmark::RegisterBenchmark(name, BM_Cli, which);
    registered->ArgName("rows")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    for (const std::int64_t count : counts) registered->Arg(count);
  }
  // A load of 10^6 cards at each level, and its SQL script at each mode.
  for (const auto& [name, which, grade] :
       {std::tuple{"BM_CliLoadLevel", CliRun::kLoadLevel, "level"},
        std::tuple{"BM_CliSqliteSync", CliRun::kSqliteSync, "synchronous"}}) {
    auto* registered = benchmark::RegisterBenchmark(name, BM_Cli, which);
    registered->ArgNames({"rows", grade})->UseManualTime()->Unit(benchmark::kMillisecond);
    registered->Iterations(1);
    for (std::int64_t g = 0; g < 3; ++g) registered->Args({1000000, g});
  }
  return true;
}();

// ---------------------------------------------------------------------------
// Walks, reported per card.

// The room's listing, as the program shows it; every character is one write
// to /dev/null, counted as "console" and left out of the file layer's figures.
void BM_ListMessages(benchmark::State& state) {
  const MessageFile& file = FileOf(state.range(0));
  auto room = RoomFor(file.name);
  ConsoleToNull quiet;
  CallCounter counter;
  for (auto _ : state) room->ListMessages();
  const double cards = static_cast<double>(state.iterations() * file.cards);
  state.SetItemsProcessed(state.iterations() * file.cards);
  counter.Report(state, cards);
  ReportWalkCalls(state, "list");
}
BENCHMARK(BM_ListMessages)
    ->ArgName("cards")
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The same walk with WalkCards and no console: what loading and following
// the chain costs.
void BM_WalkCards(benchmark::State& state) {
  const MessageFile& file = FileOf(state.range(0));
  std::int64_t shown = 0;
  CallCounter counter;
  for (auto _ : state) shown = WalkOnce(file.name);
  if (shown != file.cards) state.SkipWithError("the walk did not reach every card");
  const double cards = static_cast<double>(state.iterations() * file.cards);
  state.SetItemsProcessed(state.iterations() * file.cards);
  counter.Report(state, cards);
  ReportWalkCalls(state, "walk");
}
BENCHMARK(BM_WalkCards)->ArgName("cards")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same file through the library's reader, CardReader.
void BM_ReaderWalk(benchmark::State& state) {
  const MessageFile& file = FileOf(state.range(0));
  std::int64_t seen = 0;
  CallCounter counter;
  for (auto _ : state) seen = ReaderWalkOnce(file.name);
  if (seen != file.cards) state.SkipWithError("the reader did not reach every card");
  const double cards = static_cast<double>(state.iterations() * file.cards);
  state.SetItemsProcessed(state.iterations() * file.cards);
  counter.Report(state, cards);
  ReportWalkCalls(state, "reader-walk");
}
BENCHMARK(BM_ReaderWalk)
    ->ArgName("cards")
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The same chain followed in C through a 1 MiB window: the least a walk of
// the library could cost.
void BM_ReferenceWalk(benchmark::State& state) {
  if (!ReferenceAgrees(state)) return;
  const MessageFile& file = FileOf(state.range(0));
  std::vector<unsigned char> block(CARDREF_BLOCK);
  cardref_walk_result walked{};
  for (auto _ : state) {
    if (cardref_walk(file.name.c_str(), block.data(), block.size(), kMessageCardLength, &walked) !=
        0) {
      break;
    }
    benchmark::DoNotOptimize(walked.body_sum);
  }
  if (walked.cards != file.cards) state.SkipWithError("the C walk did not reach every card");
  state.SetItemsProcessed(state.iterations() * file.cards);
  ReportWalkCalls(state, "reference-walk");
}
BENCHMARK(BM_ReferenceWalk)
    ->ArgName("cards")
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The tool on a very large file, against cat.

const char* FromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : fallback;
}

const char* ToolProgram() {
  return FromEnvironment("CARDFILE_TOOL", CARDFILE_TOOL_PATH);
}

// A sound file of big_cards cards and one where every card is wrong, written
// straight from the format's bytes; once a run.
struct BigFiles {
  std::string sound;
  std::string damaged;
  std::string problem;  // empty when both are there
};

const BigFiles& Big() {
  static const BigFiles files = [] {
    BigFiles big{(g_workspace / (g_files + "big.msg")).string(),
                 (g_workspace / (g_files + "damaged.msg")).string(), ""};
    if (!ReferenceMismatch().empty()) {
      big.problem = ReferenceMismatch();
      return big;
    }
    const std::int64_t cards = g_options.big_cards;
    Progress("writing two files of " + std::to_string(cards) + " cards (" +
             std::to_string(2 * LengthOf(cards) / 1000000) + " MB) into " + g_workspace.string());
    std::array<unsigned char, CARDREF_DATE_SIZE> stamp{};
    cardref_date_stamp(stamp.data());
    if (cardref_generate(big.sound.c_str(), cards, stamp.data(), 0) != 0 ||
        cardref_generate(big.damaged.c_str(), cards, stamp.data(), 1) != 0) {
      big.problem = std::string("cannot write the large files: ") + std::strerror(errno);
    }
    return big;
  }();
  return files;
}

enum class ToolRun { kCat, kCheck, kDump, kDumpJson, kCheckDamaged, kRepair, kRepairDamaged };

// A fresh copy of the damaged file for each repair, made before the clock
// runs, and its backups gone after.
std::string RepairCopy(const BigFiles& big) {
  const std::string copy = big.damaged + ".repair";
  std::error_code error;
  fs::remove(copy, error);
  for (const auto& entry : fs::directory_iterator(fs::path(copy).parent_path())) {
    if (entry.path().filename().string().starts_with(fs::path(copy).filename().string() + ".bak")) {
      fs::remove(entry.path(), error);
    }
  }
  fs::copy_file(big.damaged, copy, error);
  return copy;
}

// A run of a program on a large file, output to /dev/null: the wall time of
// its process and its peak memory.
void BM_Tool(benchmark::State& state, ToolRun which) {
  const BigFiles& big = Big();
  if (!big.problem.empty()) {
    state.SkipWithError(big.problem.c_str());
    return;
  }
  std::vector<std::string> argv;
  int expected = 0;
  switch (which) {
    case ToolRun::kCat:
      argv = {"cat", big.sound};
      break;
    case ToolRun::kCheck:
      argv = {ToolProgram(), "check", big.sound};
      break;
    case ToolRun::kDump:
      argv = {ToolProgram(), "dump", big.sound};
      break;
    case ToolRun::kDumpJson:
      argv = {ToolProgram(), "dump", "--json", big.sound};
      break;
    case ToolRun::kCheckDamaged:
      argv = {ToolProgram(), "check", big.damaged};
      expected = 1;
      break;
    case ToolRun::kRepair:
      argv = {ToolProgram(), "repair", big.sound};
      break;
    case ToolRun::kRepairDamaged:
      argv = {ToolProgram(), "repair", ""};
      break;
  }
  ProcessIo io;
  io.dir = g_workspace;
  io.errors = g_workspace / "tool-errors.txt";
  std::int64_t max_rss = 0;
  for (auto _ : state) {
    if (which == ToolRun::kRepairDamaged) argv.back() = RepairCopy(big);
    const ProcessRun run = bench::RunAlone(argv, io, g_workspace / "launched.txt");
    max_rss = std::max(max_rss, run.max_rss);
    state.SetIterationTime(static_cast<double>(run.elapsed_ns) / 1e9);
    if (!run.exited(expected)) {
      state.SkipWithError(
          (argv[0] + " " + argv[1] + " did not end with status " + std::to_string(expected))
              .c_str());
      break;
    }
  }
  state.counters["max_rss"] =
      benchmark::Counter(static_cast<double>(max_rss), benchmark::Counter::kDefaults,
                         benchmark::Counter::OneK::kIs1024);
}

void RegisterToolBenchmarks() {
  if (g_options.big_cards <= 0) return;
  const std::pair<const char*, ToolRun> runs[] = {
      {"BM_Cat", ToolRun::kCat},
      {"BM_ToolCheck", ToolRun::kCheck},
      {"BM_ToolDump", ToolRun::kDump},
      {"BM_ToolDumpJson", ToolRun::kDumpJson},
      {"BM_ToolCheckDamaged", ToolRun::kCheckDamaged},
      {"BM_ToolRepair", ToolRun::kRepair},
      {"BM_ToolRepairDamaged", ToolRun::kRepairDamaged},
  };
  for (const auto& [name, which] : runs) {
    benchmark::RegisterBenchmark(name, BM_Tool, which)
        ->ArgName("cards")
        ->Arg(g_options.big_cards)
        ->Repetitions(g_options.big_repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// ---------------------------------------------------------------------------
// The whole program.

const char* TestProgram() {
  return FromEnvironment("CARDFILE_TEST_PROGRAM", CARDFILE_TEST_PROGRAM_PATH);
}

// Three rooms, each with its message file and three messages.
std::string ProgramInput() {
  std::string input;
  for (int room = 1; room <= 3; ++room) {
    const std::string n = std::to_string(room);
    input += "Room " + n + "\n" + "msgs" + n + ".tst\n";
    for (int message = 1; message <= 3; ++message) {
      input += "message " + n + "." + std::to_string(message) + "\n";
    }
  }
  return input;
}

constexpr off_t kRoomFileSize = kHeaderCardSize + 3 * kRoomCardLength;
constexpr off_t kMsgFileSize = kHeaderCardSize + 3 * kMessageCardLength;

// What one run of the program did, read from its directory.
bool RanWhole(const fs::path& dir, const fs::path& errors) {
  std::error_code error;
  if (fs::file_size(errors, error) != 0 || error) return false;
  if (fs::file_size(dir / "flr-room.tst", error) != static_cast<std::uintmax_t>(kRoomFileSize)) {
    return false;
  }
  for (int room = 1; room <= 3; ++room) {
    const fs::path messages = dir / ("msgs" + std::to_string(room) + ".tst");
    if (fs::file_size(messages, error) != static_cast<std::uintmax_t>(kMsgFileSize)) return false;
  }
  return true;
}

fs::path FreshDirectory() {
  std::string pattern = (g_workspace / "runXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("cardfile_bench: mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void BM_TestProgram(benchmark::State& state) {
  ProcessIo io;
  io.input = g_workspace / "input.txt";
  io.errors = g_workspace / "stderr.txt";
  std::ofstream(io.input, std::ios::binary) << ProgramInput();
  const std::vector<std::string> argv{TestProgram()};

  for (auto _ : state) {
    state.PauseTiming();
    io.dir = FreshDirectory();
    state.ResumeTiming();
    const ProcessRun run = bench::Run(argv, io);
    state.PauseTiming();
    const bool whole = run.exited(0) && RanWhole(io.dir, io.errors);
    fs::remove_all(io.dir);
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the program did not run its scenario to the end");
      return;
    }
  }

  // Every system call of one run, the loader's included.
  io.dir = FreshDirectory();
  const auto counts = bench::StraceCounts(argv, io, g_workspace / "strace.txt");
  const bool whole = RanWhole(io.dir, io.errors);
  fs::remove_all(io.dir);
  if (counts.count("total") == 0 || !whole) return;  // no strace: time only
  for (const char* name :
       {"total", "read", "write", "openat", "close", "lseek", "fcntl", "pread64", "pwrite64"}) {
    const auto it = counts.find(name);
    const std::string counter = std::string_view(name) == "total" ? "syscalls" : name;
    state.counters[counter] = it == counts.end() ? 0.0 : it->second;
  }
}
BENCHMARK(BM_TestProgram)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// A card file shared across machines: a GlusterFS volume of this machine,
// mounted twice, set up around the benchmark by tests/gluster/glusterbed.sh,
// which names the mounts in GLUSTERBED_MOUNT_A and _B. Without them these
// benchmarks are not registered.

constexpr int kSharedAppends = 200;     // per run of the append's benchmark
constexpr int kAppendsPerClient = 100;  // per client and iteration of the rate's

bool OnVolume() {
  return std::getenv("GLUSTERBED_MOUNT_A") != nullptr &&
         std::getenv("GLUSTERBED_MOUNT_B") != nullptr;
}

// The mounts as short names in the workspace: the library keeps 8
// characters of every part of a path.
const char* const kMountA = "volume";
const char* const kMountB = "volumeb";

void LinkMounts() {
  std::error_code error;
  for (const auto& [link, mount] :
       {std::pair{kMountA, "GLUSTERBED_MOUNT_A"}, std::pair{kMountB, "GLUSTERBED_MOUNT_B"}}) {
    fs::create_symlink(std::getenv(mount), link, error);
    if (error) {
      std::fprintf(stderr, "cardfile_bench: cannot reach %s: %s\n", std::getenv(mount),
                   error.message().c_str());
      std::exit(1);
    }
  }
}

// One client's appends to a file of 1000 cards, on the volume (where:1)
// or in the workspace (where:0), side by side in one run; the file grows by
// one card per append.
void BM_SharedAppend(benchmark::State& state) {
  const bool on_volume = state.range(0) == 1;
  static int run = 0;
  const std::string name =
      std::string(on_volume ? kMountA : ".") + "/s" + std::to_string(++run) + ".msg";
  BuildThroughLibrary(name, 1000);
  Appender appender{RoomFor(name), nullptr};
  New(appender.message);
  appender.message->bodytext = AppendedBody();
  {
    CallCounter counter;
    for (auto _ : state) appender.room->AddMessage(*appender.message);
    counter.Report(state, static_cast<double>(state.iterations()));
  }
  const auto expected = static_cast<FilePos>(LengthOf(1000 + state.iterations()));
  if (SoundTailByte(name) != expected) state.SkipWithError("the appends went wrong");
  fs::remove(name);
}

// Clients appending to one file at once, each through its own process:
// one on mount A (clients:1), or one on each mount (clients:2).
void BM_SharedAppendRate(benchmark::State& state) {
  const auto clients = static_cast<int>(state.range(0));
  const std::string name = std::string(kMountA) + "/rate.msg";
  BuildThroughLibrary(name, 0);
  std::int64_t appended = 0;
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (int c = 0; c < clients; ++c) {
      const pid_t child = fork();
      if (child == 0) {
        const std::string mine = std::string(c % 2 == 0 ? kMountA : kMountB) + "/rate.msg";
        const std::unique_ptr<RoomCard> room = RoomFor(mine);
        std::unique_ptr<MessageCard> message;
        New(message);
        message->bodytext = AppendedBody();
        for (int a = 0; a < kAppendsPerClient; ++a) room->AddMessage(*message);
        _exit(0);
      }
      children.push_back(child);
    }
    bool all_done = true;
    for (const pid_t child : children) {
      int status = 0;
      all_done = waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0 && all_done;
    }
    if (!all_done) state.SkipWithError("a client failed");
    appended += clients * kAppendsPerClient;
  }
  state.counters["appends_per_second"] =
      benchmark::Counter(static_cast<double>(appended), benchmark::Counter::kIsRate);
  if (SoundTailByte(name) != static_cast<FilePos>(LengthOf(appended))) {
    state.SkipWithError("appends were lost");
  }
  fs::remove(name);
}

void RegisterSharedBenchmarks() {
  if (!OnVolume()) return;
  LinkMounts();
  benchmark::RegisterBenchmark("BM_SharedAppend", BM_SharedAppend)
      ->ArgName("where")
      ->Arg(0)
      ->Arg(1)
      ->Iterations(kSharedAppends);
  benchmark::RegisterBenchmark("BM_SharedAppendRate", BM_SharedAppendRate)
      ->ArgName("clients")
      ->Arg(1)
      ->Arg(2)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

// ---------------------------------------------------------------------------

// Takes this program's own options (--cardfile_big_cards=N,
// --cardfile_big_repetitions=N) out of argv before the library sees it.
bool TakeOptions(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view flag) -> const char* {
      return arg.substr(0, flag.size()) == flag ? argv[i] + flag.size() : nullptr;
    };
    if (const char* cards = value("--cardfile_big_cards=")) {
      g_options.big_cards = std::strtoll(cards, nullptr, 10);
    } else if (const char* repetitions = value("--cardfile_big_repetitions=")) {
      g_options.big_repetitions = std::max(1, std::atoi(repetitions));
    } else if (arg.substr(0, 11) == "--cardfile_") {
      std::fprintf(stderr, "cardfile_bench: unknown option %s\n", argv[i]);
      return false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return true;
}

// The workspace, and in it files/ when the message files are to be kept.
bool MakeWorkspace() {
  std::string pattern = (fs::temp_directory_path() / "cardfile-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("cardfile_bench: mkdtemp");
    return false;
  }
  g_workspace = pattern;
  if (const char* kept = std::getenv("CARDFILE_BENCH_FILES"); kept != nullptr && *kept != '\0') {
    std::error_code error;
    fs::create_symlink(fs::absolute(kept), g_workspace / "files", error);
    if (error) {
      std::fprintf(stderr, "cardfile_bench: cannot use %s: %s\n", kept, error.message().c_str());
      return false;
    }
    g_files = "files/";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == bench::kLaunchOption) {
    return bench::Launch(argc - 2, argv + 2);
  }
  // A probe runs in the workspace of the benchmark that started it.
  if (argc == 5 && std::string_view(argv[1]) == "--cardfile_probe") {
    const std::string_view kind = argv[2];
    const std::int64_t count = std::strtoll(argv[4], nullptr, 10);
    return kind == "sqlite" ? SqliteProbe(count) : Probe(kind, argv[3], count);
  }
  if (!TakeOptions(argc, argv)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterToolBenchmarks();
  if (!MakeWorkspace()) return 1;
  const fs::path start = fs::current_path();
  fs::current_path(g_workspace);
  RegisterSharedBenchmarks();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fs::current_path(start);
  fs::remove_all(g_workspace);  // the files/ link, not what it leads to
  return 0;
}
