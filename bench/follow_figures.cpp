// The follower's figures, side by side in one run: the delay from an append
// returning to the follower handing the card over, on a local file and
// across the two mounts of a GlusterFS volume; the CPU time a follower takes
// while nothing comes, over 10 s; and what following costs a card against
// dump of the same cards.
//
//   cardfile_follow_figures [SECONDS]        local figures only
//   glusterbed.sh cardfile_follow_figures    and the volume's (bench/README.md)
//
// SECONDS is the idle time (10). Not a test: it prints the figures and
// fails only when a measurement does.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cardfile/CardFollower.h"
#include "cardfile/CardReader.h"
#include "cardfile/CardWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cardfile::CardFollower;
using cardfile::CardReader;
using cardfile::CardWriter;
using cardfile::FollowFrom;
using cardfile::FollowOptions;
using cardfile::NewCard;

// Nanoseconds on the monotonic clock. That clock counts for the whole machine, not per process, so
// a time noted in a forked follower can be subtracted from one noted in the parent, and setting
// the wall clock has no effect on the figures.
std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// User and system time together, with the microsecond parts added last as a fraction of a second.
double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// For the parent process only. Forked children leave through _exit with a code of their own, so
// they never run the exit handlers or flush the stdio buffers copied from the parent.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "cardfile_follow_figures: %s\n", what.c_str());
  std::exit(1);
}

// Leaves a fresh file behind: whatever was at the path is removed first, and the temporary writer
// is gone once the condition has been evaluated, so callers open a writer of their own.
void Create(const fs::path& file) {
  fs::remove(file);
  if (!CardWriter::Open(file.string(), cardfile::WriterOpen::kCreateNew)) {
    Fail("cannot create " + file.string());
  }
}

// The i-th of sorted values at fraction q.
double Quantile(std::vector<double> values, double q) {
  // Works on its own copy, so the caller's order is kept. There must be at least one value,
  // because size() - 1 would wrap on an empty vector.
  std::sort(values.begin(), values.end());
  // Adding 0.5 rounds to the nearest index. With 1000 values, 0.99 gives 989.01 + 0.5, index 989;
  // with 60 it gives 58.41 + 0.5, index 58, the second largest. The median of 5 is index 2, and of
  // an even count the upper of the middle two.
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

struct Delays {
  double median_us = 0;
  double p99_us = 0;
  double most_us = 0;
  double cpu_per_card_us = 0;  // the follower's, cards one at a time
};

// A writer appends count cards to write_path, one each spacing, and notes
// when each append returned; a follower of follow_path (another process)
// notes when it handed each over.
Delays MeasureDelays(const fs::path& write_path, const fs::path& follow_path,
                     std::chrono::milliseconds interval, int count,
                     std::chrono::microseconds spacing) {
  // Created before the fork, so the follower has a file to open.
  Create(write_path);
  // ready carries one byte once the follower is open; report carries the array of times and then
  // the CPU seconds. Both run from child to parent.
  int ready[2];
  int report[2];
  if (pipe(ready) != 0 || pipe(report) != 0) Fail("pipe");
  std::fflush(stdout);
  const pid_t follower = fork();
  if (follower == 0) {
    FollowOptions options;
    options.interval = interval;
    auto opened = CardFollower::Open(follow_path.string(), options);
    if (!opened) {
      std::fprintf(stderr, "cardfile_follow_figures: %s: %s\n", follow_path.c_str(),
                   opened.error().text.c_str());
      _exit(3);
    }
    // Taken after the open, so the cost of opening is left out of the CPU time per card.
    rusage start{};
    getrusage(RUSAGE_SELF, &start);
    const char go = 'g';
    // The parent appends nothing until this byte arrives, so the follower is open before the first
    // card.
    if (write(ready[1], &go, 1) != 1) _exit(4);
    std::vector<std::int64_t> handed(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      // The limit ends the child with a code if cards stop coming, so the parent is not left
      // waiting for a report.
      if (!opened->Next(60s)) {
        std::fprintf(stderr, "cardfile_follow_figures: the follower: %s\n",
                     opened->error() ? opened->error()->text.c_str() : "no card in 60 s");
        _exit(5);
      }
      // The body is the number the writer gave the card, so times are filed by card and not by
      // arrival. The range check guards the index into handed.
      const int seq =
          std::atoi(std::string(cardfile::FieldText(opened->card().message()->bodytext)).c_str());
      if (seq < 0 || seq >= count) _exit(6);
      handed[static_cast<std::size_t>(seq)] = Now();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = CpuSeconds(usage) - CpuSeconds(start);
    // The parent reads in this same order and with these same sizes: for 1000 cards, 8000 bytes of
    // times and then 8 of CPU time.
    if (write(report[1], handed.data(), handed.size() * sizeof handed[0]) < 0 ||
        write(report[1], &cpu, sizeof cpu) < 0) {
      _exit(7);
    }
    _exit(0);
  }
  // The parent must give up its copies of the write ends. Otherwise a read would block for good
  // after the child had died, instead of returning 0.
  close(ready[1]);
  close(report[1]);
  char go = 0;
  if (read(ready[0], &go, 1) != 1) Fail("the follower did not start");
  auto writer = CardWriter::Open(write_path.string());
  if (!writer) Fail("cannot open " + write_path.string());
  std::vector<std::int64_t> returned(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The pause comes before each append, the first included, so the gap between cards is the
    // spacing plus the time the append takes.
    std::this_thread::sleep_for(spacing);
    if (!writer->Append(NewCard::Message(std::to_string(i)))) Fail("append");
    returned[static_cast<std::size_t>(i)] = Now();
  }
  std::vector<std::int64_t> handed(static_cast<std::size_t>(count));
  double cpu = 0;
  const auto bytes = static_cast<ssize_t>(handed.size() * sizeof handed[0]);
  ssize_t got = 0;
  // A pipe may hand over fewer bytes than asked for, so reading goes on until the whole array is
  // in. A return of 0 means the child ended without reporting.
  while (got < bytes) {
    const ssize_t n = read(report[0], reinterpret_cast<char*>(handed.data()) + got,
                           static_cast<std::size_t>(bytes - got));
    if (n <= 0) Fail("the follower gave no report");
    got += n;
  }
  if (read(report[0], &cpu, sizeof cpu) != sizeof cpu) Fail("the follower gave no CPU time");
  int status = 0;
  // Waited for only after the report is read, so a child still writing to the pipe is never waited
  // on while nobody drains it.
  waitpid(follower, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the follower failed");
  close(ready[0]);
  close(report[0]);

  std::vector<double> delays;
  for (std::size_t i = 0; i < handed.size(); ++i) {
    // Nanoseconds to microseconds: handed at 5,250,000 and returned at 5,000,000 gives 250. The
    // difference is signed, as the follower may hand a card over before the writer has noted its
    // append as returned.
    delays.push_back(static_cast<double>(handed[i] - returned[i]) / 1000.0);
  }
  return {Quantile(delays, 0.5), Quantile(delays, 0.99),
          *std::max_element(delays.begin(), delays.end()), cpu * 1e6 / count};
}

// The CPU time the process has taken so far, in nanoseconds.
std::int64_t CpuOf(pid_t pid) {
  // This clock belongs to another process and counts from that process's start, so callers take
  // the difference of two readings. The child must not have been reaped yet.
  clockid_t clock{};
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
    Fail("cannot read a child's CPU clock");
  }
  return std::int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
}

// Followers of each path, with nothing appended, for seconds, from the
// moment each has opened its file; the CPU time each took meanwhile, in
// milliseconds.
std::vector<double> IdleCpu(const std::vector<std::pair<fs::path, std::chrono::milliseconds>>& runs,
                            int seconds) {
  // Both vectors run parallel to runs, and so does the result; main picks its figures by that
  // position.
  std::vector<pid_t> children;
  std::vector<std::int64_t> before;
  for (const auto& [path, interval] : runs) {
    Create(path);
    int ready[2];
    if (pipe(ready) != 0) Fail("pipe");
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      FollowOptions options;
      options.interval = interval;
      auto opened = CardFollower::Open(path.string(), options);
      if (!opened) _exit(3);
      const char go = 'g';
      if (write(ready[1], &go, 1) != 1) _exit(4);
      // Nothing is appended to these files; the parent ends the child with SIGKILL.
      opened->Next();
      _exit(0);
    }
    close(ready[1]);
    char go = 0;
    if (read(ready[0], &go, 1) != 1) Fail("an idle follower did not start");
    close(ready[0]);
    children.push_back(child);
    // Read after the ready byte, so opening the file is not counted. Each follower has its own
    // starting value, since they are started one after another.
    before.push_back(CpuOf(child));
  }
  // One sleep serves all the followers, which idle side by side.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::vector<double> cpu;
  for (std::size_t i = 0; i < children.size(); ++i) {
    // The clock has to be read before the kill and the waitpid, while the process still exists.
    cpu.push_back(static_cast<double>(CpuOf(children[i]) - before[i]) / 1e6);
    kill(children[i], SIGKILL);
    waitpid(children[i], nullptr, 0);
  }
  return cpu;
}

// Wall time of the whole call to work, including any opening of files or starting of processes
// inside it. The median keeps one slow run from setting the figure.
template <typename Work>
double MedianSeconds(int runs, Work work) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const std::int64_t start = Now();
    work();
    times.push_back(static_cast<double>(Now() - start) / 1e9);
  }
  return Quantile(times, 0.5);
}

// Runs the tool with its output discarded and returns its exit code, or -1 if a signal ended it.
// The child gives 126 when /dev/null cannot be opened and 127 when the exec fails.
int RunTool(const std::vector<std::string>& args) {
  // Needed before the fork: freopen in the child flushes the stream it replaces, so text still
  // buffered here would be printed a second time.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    if (null == nullptr) _exit(126);
    std::vector<char*> argv;
    std::string tool = CARDFILE_TOOL_PATH;
    argv.push_back(tool.data());
    // execv wants pointers to writable characters, so the arguments are copied. argv points into
    // tool and words, which must stay unchanged until the exec.
    std::vector<std::string> words = args;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const fs::path local =
      fs::temp_directory_path() / ("cardfile-follow-" + std::to_string(getpid()));
  fs::create_directories(local);
  const char* mount_a = std::getenv("GLUSTERBED_MOUNT_A");
  const char* mount_b = std::getenv("GLUSTERBED_MOUNT_B");
  const bool volume = mount_a != nullptr && mount_b != nullptr;
  const std::string shared = "follow-figures-" + std::to_string(getpid());
  if (volume) fs::create_directories(fs::path(mount_a) / shared);
  // Call only when volume is true; a null mount cannot be made into a path.
  const auto on = [&](const char* mount, const char* file) {
    return fs::path(mount) / shared / file;
  };

  // Each line as it is made: the volume may go before the end.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("cardfile follower figures\n\n");
  // 1. The delay, with the follower waiting for each card.
  const Delays near = MeasureDelays(local / "delay.msg", local / "delay.msg", 1000ms, 1000, 2ms);
  std::printf(
      "delay from an append returning to the card handed over (CardWriter, one card every 2 ms)\n");
  std::printf(
      "  local file, told by inotify     1000 cards: median %8.1f us, p99 %8.1f us, most %8.1f "
      "us\n",
      near.median_us, near.p99_us, near.most_us);
  for (const int every : {100, 20}) {
    if (!volume) break;
    // A name of its own each time: the other mount may still know the last.
    const std::string name = "delay" + std::to_string(every) + ".msg";
    // Written through one mount and followed through the other. As 37 ms is no multiple of 100 or
    // 20, the appends drift across the polling interval: for 20 ms the nominal offsets run 17, 14,
    // 11 and so on.
    const Delays far = MeasureDelays(on(mount_a, name.c_str()), on(mount_b, name.c_str()),
                                     std::chrono::milliseconds(every), 60, 37ms);
    std::printf(
        "  volume, other mount, every %3d ms  60 cards: median %8.1f us, p99 %8.1f us, most %8.1f "
        "us\n",
        every, far.median_us, far.p99_us, far.most_us);
  }
  if (!volume) std::printf("  volume: not measured (run under tests/gluster/glusterbed.sh)\n");

  // 2. Nothing appended.
  std::vector<std::pair<fs::path, std::chrono::milliseconds>> idle{{local / "idle.msg", 1000ms}};
  if (volume) {
    idle.push_back({on(mount_b, "idle1.msg"), 1000ms});
    idle.push_back({on(mount_b, "idle2.msg"), 100ms});
  }
  const std::vector<double> cpu = IdleCpu(idle, idle_seconds);
  std::printf("\nCPU time of a follower while nothing is appended, over %d s\n", idle_seconds);
  std::printf("  local file, told by inotify        %8.3f ms\n", cpu[0]);
  if (volume) {
    std::printf("  volume, a look every 1 s           %8.3f ms\n", cpu[1]);
    std::printf("  volume, a look every 100 ms        %8.3f ms\n", cpu[2]);
  }

  // 3. Per card: the follower handing over cards that are there, against a
  // walk of the reader and against dump.
  constexpr int kCards = 100000;
  const fs::path big = local / "big.msg";
  Create(big);
  {
    // The block closes the writer before any timing starts; the cards go in with a single append.
    auto writer = CardWriter::Open(big.string());
    std::vector<NewCard> cards(kCards, NewCard::Message("twenty-one characters"));
    if (!writer || !writer->Append(cards)) Fail("cannot fill " + big.string());
  }
  const double walk = MedianSeconds(5, [&] {
    auto reader = CardReader::Open(big.string());
    auto cards = reader->Cards();
    int n = 0;
    while (cards.Next()) ++n;
    // A walk that stopped short would look fast, so the count is checked on each run.
    if (n != kCards) Fail("walk");
  });
  const double follow = MedianSeconds(5, [&] {
    FollowOptions options;
    options.from = FollowFrom::FirstCard();
    auto follower = CardFollower::Open(big.string(), options);
    for (int n = 0; n < kCards; ++n) {
      // A zero wait suffices because all the cards were written beforehand; having to wait for one
      // counts as a failure.
      if (!follower->Next(0ms)) Fail("follow");
    }
  });
  const std::string count = std::to_string(kCards);
  // The runs of the tool also include starting its process, which the two walks inside this
  // process do not.
  const double dump = MedianSeconds(3, [&] {
    if (RunTool({"dump", big.string()}) != 0) Fail("dump");
  });
  const double tool_follow = MedianSeconds(3, [&] {
    // The count matches the cards in the file, so the command can finish by itself; RunTool waits
    // until it does.
    if (RunTool({"follow", "--from-start", "--count", count, big.string()}) != 0) Fail("follow");
  });
  const double dump_json = MedianSeconds(3, [&] {
    if (RunTool({"dump", "--json", big.string()}) != 0) Fail("dump --json");
  });
  const double tool_follow_json = MedianSeconds(3, [&] {
    if (RunTool({"follow", "--json", "--from-start", "--count", count, big.string()}) != 0) {
      Fail("follow --json");
    }
  });
  // Seconds for the whole file to nanoseconds a card: 0.05 s over 100000 cards is 500 ns.
  const auto per_card = [](double seconds) { return seconds * 1e9 / kCards; };
  std::printf("\ncost per card, %d cards there already (medians; to /dev/null)\n", kCards);
  std::printf(
      "  CardReader walk              %8.1f ns    CardFollower from the first card %8.1f ns\n",
      per_card(walk), per_card(follow));
  std::printf(
      "  cardfile dump                %8.1f ns    cardfile follow --from-start     %8.1f ns\n",
      per_card(dump), per_card(tool_follow));
  std::printf(
      "  cardfile dump --json         %8.1f ns    cardfile follow --json           %8.1f ns\n",
      per_card(dump_json), per_card(tool_follow_json));
  std::printf("cost per card as they come, one at a time: the follower's CPU time %.1f us a card\n",
              near.cpu_per_card_us);
  // Turns the cost per card back into one whole dump in microseconds: 500 ns times 100000 cards,
  // over 1000, is 50000 us.
  std::printf(
      "  (polling dump instead walks the whole file at each look: %.1f us for these %d cards)\n",
      per_card(dump) * kCards / 1000.0, kCards);

  // With an error code passed in, a failed removal does not throw, so cleaning up cannot spoil a
  // run whose figures are already printed.
  std::error_code ignored;
  fs::remove_all(local, ignored);
  if (volume) fs::remove_all(fs::path(mount_a) / shared, ignored);
  return 0;
}
