// What the card file costs: an append as the program does it (open, append,
// close) at several file sizes, a walk over a large message file, and a whole
// run of the program with piped input. Each reports, besides time, the system
// calls per operation.
//
// The library benchmarks count the calls of the file layer (open, close, read,
// write, seek, lock) through its seam. Console output passes the same seam as
// writes to descriptors 1 and 2; it is sent to /dev/null and counted apart,
// as "console", outside the file layer's figures. The program benchmark counts
// every system call of one run with strace, when strace is there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/CardHead.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/Objects.h"
#include "cardfile/RoomCard.h"
#include "core/CardWalk.h"
#include "frame/SystemCalls.h"

namespace {

using namespace cardfile;
namespace fs = std::filesystem;

constexpr std::int64_t kWalkCards = 100000;
// The growing append runs this many appends per run, so its file holds
// between N and N + kGrowingAppends - 1 cards while it is measured.
constexpr std::int64_t kGrowingAppends = 1000;

// ---------------------------------------------------------------------------
// Counting the calls of the file layer.

struct CallCounts {
  std::uint64_t open = 0;
  std::uint64_t close = 0;
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t seek = 0;
  std::uint64_t lock = 0;
  std::uint64_t other = 0;    // fstat, fcntl
  std::uint64_t console = 0;  // writes to descriptors 1 and 2, not in total()

  std::uint64_t total() const { return open + close + read + write + seek + lock + other; }
};

CallCounts g_counts;
SystemCalls g_real{};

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
  ++(fd == 1 || fd == 2 ? g_counts.console : g_counts.write);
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
int CountedFstat(int fd, void* status) {
  ++g_counts.other;
  return g_real.fstat(fd, status);
}
int CountedFcntl(int fd, int command, int argument) {
  ++g_counts.other;
  return g_real.fcntl(fd, command, argument);
}

// Counts the layer's calls from construction on; Report divides them by the
// operations done and puts them into the benchmark's counters.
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
    counted.fstat = CountedFstat;
    counted.fcntl = CountedFcntl;
    g_real = SetSystemCallsForTesting(counted);
    g_counts = {};
  }
  ~CallCounter() { SetSystemCallsForTesting(g_real); }
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;

  // Setup done through the layer while counting must not count.
  void Reset() { g_counts = {}; }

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
// files get short names relative to a private working directory.
fs::path g_workspace;

template <std::size_t N>
void Store(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), N));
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

// Builds the file with one open and cards appends through the library, which
// writes every link as an append by the program would.
MessageFile BuildMessageFile(const std::string& name, std::int64_t cards) {
  ConsoleToNull quiet;
  fs::remove(name);
  FirstCard file;
  file.CreateFile(name);
  file.OpenFileForAppend(name);
  MessageCard message;
  for (std::int64_t i = 0; i < cards; ++i) {
    Store(message.bodytext, "message " + std::to_string(i));
    message.SaveSelf(file);
  }
  file.CloseFile();

  MessageFile built{name, cards};
  built.length = static_cast<off_t>(fs::file_size(name));
  const off_t expected = kHeaderCardSize + cards * static_cast<off_t>(kMessageCardLength);
  std::ifstream in(name, std::ios::binary);
  in.read(built.header.data(), static_cast<std::streamsize>(built.header.size()));
  if (built.length != expected || SoundTailByte(name) != expected || !in) {
    std::fprintf(stderr, "cardfile_bench: building %s failed\n", name.c_str());
    std::exit(1);
  }
  built.tail_card = static_cast<FilePos>(expected - (cards > 0 ? kMessageCardLength : 0));
  return built;
}

const MessageFile& FileOf(const std::string& prefix, std::int64_t cards) {
  static std::map<std::string, MessageFile> built;
  const std::string name = prefix + std::to_string(cards) + ".msg";
  auto it = built.find(name);
  if (it == built.end()) it = built.emplace(name, BuildMessageFile(name, cards)).first;
  return it->second;
}

// A room whose message file is file, as the program's room would have it.
std::unique_ptr<RoomCard> RoomFor(const MessageFile& file) {
  std::unique_ptr<RoomCard> room;
  New(room);
  Store(room->file_name, file.name);
  return room;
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
  Appender appender{RoomFor(file), nullptr};
  New(appender.message);
  Store(appender.message->bodytext, "benchmark message");
  return appender;
}

// Each append meets the file with exactly N cards: the file is put back,
// with timing paused, after every append.
void BM_Append(benchmark::State& state) {
  const MessageFile& file = FileOf("a", state.range(0));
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
}
BENCHMARK(BM_Append)->ArgName("cards")->Arg(0)->Arg(1000)->Arg(100000);

// The file grows by one card per append, without a pause in the timing; each
// run starts again from N cards.
void BM_AppendGrowing(benchmark::State& state) {
  const MessageFile& file = FileOf("a", state.range(0));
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
    ->Iterations(kGrowingAppends);

// ---------------------------------------------------------------------------
// Walks over a file of kWalkCards messages, reported per card.

// The room's listing, as the program shows it; every character is one write
// to /dev/null, counted as "console" and left out of the file layer's figures.
void BM_ListMessages(benchmark::State& state) {
  const MessageFile& file = FileOf("w", state.range(0));
  auto room = RoomFor(file);
  ConsoleToNull quiet;
  CallCounter counter;
  for (auto _ : state) room->ListMessages();
  const double cards = static_cast<double>(state.iterations() * file.cards);
  state.SetItemsProcessed(state.iterations() * file.cards);
  counter.Report(state, cards);
}
BENCHMARK(BM_ListMessages)->ArgName("cards")->Arg(kWalkCards)->Unit(benchmark::kMillisecond);

// The same walk without the console: what loading and following the chain
// costs.
void BM_WalkCards(benchmark::State& state) {
  const MessageFile& file = FileOf("w", state.range(0));
  FirstCard messages;
  MessageCard work;
  std::int64_t shown = 0;
  CallCounter counter;
  for (auto _ : state) {
    shown = 0;
    messages.OpenFile(file.name);
    WalkCards({messages, work, kMessageCardLength, "broken link",
               [&](FileHandle handle) { work.LoadSelf(handle); }, [&] { ++shown; },
               [&](FileHandle handle) { return work.NextMessage(handle); }});
    messages.CloseFile();
  }
  if (shown != file.cards) state.SkipWithError("the walk did not reach every card");
  const double cards = static_cast<double>(state.iterations() * file.cards);
  state.SetItemsProcessed(state.iterations() * file.cards);
  counter.Report(state, cards);
}
BENCHMARK(BM_WalkCards)->ArgName("cards")->Arg(kWalkCards)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The whole program.

const char* TestProgram() {
  const char* program = std::getenv("CARDFILE_TEST_PROGRAM");
  return program != nullptr ? program : CARDFILE_TEST_PROGRAM_PATH;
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

// Starts argv in dir with input on standard input, output to /dev/null and
// errors to errors; answers the wait status, or -1.
int RunIn(const fs::path& dir, const char* const* argv, const fs::path& input,
          const fs::path& errors) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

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

// Every system call of one run, counted by strace -f -c, by name; "total"
// holds the sum. Empty when strace cannot be run.
std::map<std::string, double> StraceCounts(const fs::path& input, const fs::path& errors) {
  const fs::path dir = FreshDirectory();
  const std::string summary = (g_workspace / "strace.txt").string();
  const char* const argv[] = {"strace", "-f", "-c", "-o", summary.c_str(), TestProgram(), nullptr};
  const int status = RunIn(dir, argv, input, errors);
  std::map<std::string, double> counts;
  std::ifstream in(summary);
  std::string line;
  while (status == 0 && std::getline(in, line)) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    std::istringstream fields(line);
    std::string percent, seconds, per_call, calls, word, name;
    if (!(fields >> percent >> seconds >> per_call >> calls)) continue;
    if (percent.empty() || (std::isdigit(static_cast<unsigned char>(percent[0])) == 0)) continue;
    while (fields >> word) name = word;
    if (!name.empty()) counts[name] = std::strtod(calls.c_str(), nullptr);
  }
  fs::remove_all(dir);
  return counts;
}

void BM_TestProgram(benchmark::State& state) {
  const fs::path input = g_workspace / "input.txt";
  const fs::path errors = g_workspace / "stderr.txt";
  std::ofstream(input, std::ios::binary) << ProgramInput();
  const char* const argv[] = {TestProgram(), nullptr};

  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = FreshDirectory();
    state.ResumeTiming();
    const int status = RunIn(dir, argv, input, errors);
    state.PauseTiming();
    const bool whole = status == 0 && RanWhole(dir, errors);
    fs::remove_all(dir);
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the program did not run its scenario to the end");
      break;
    }
  }

  const auto counts = StraceCounts(input, errors);
  if (counts.count("total") == 0) return;  // no strace: time only
  for (const char* name : {"total", "read", "write", "openat", "close", "lseek", "fcntl"}) {
    const auto it = counts.find(name);
    const std::string counter = std::string_view(name) == "total" ? "syscalls" : name;
    state.counters[counter] = it == counts.end() ? 0.0 : it->second;
  }
}
BENCHMARK(BM_TestProgram)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string pattern = (fs::temp_directory_path() / "cardfile-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("cardfile_bench: mkdtemp");
    return 1;
  }
  g_workspace = pattern;
  const fs::path start = fs::current_path();
  fs::current_path(g_workspace);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fs::current_path(start);
  fs::remove_all(g_workspace);
  return 0;
}
