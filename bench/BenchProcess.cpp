/*
 * Starts programs as child processes with fork and exec and turns what wait4 reports about them
 * into plain values. RunAlone goes through two processes: Run starts this executable again as a
 * launcher, Launch in that process forks the program proper, and three numbers come back through
 * the result file. StraceCounts puts strace in front of argv, runs it through Run and parses the
 * summary it leaves. Failure comes back as a value, a status of -1 or an empty map.
 */
#include "bench/BenchProcess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cardfile::bench {

namespace fs = std::filesystem;

bool ProcessRun::exited(int code) const {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ProcessRun Run(const std::vector<std::string>& argv, const ProcessIo& io) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the exec; execvp needs the null pointer at the
  // end.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  ProcessRun run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    // Opened before chdir, so relative paths in io are resolved against the caller's directory,
    // not against io.dir.
    const int in = open(io.input.c_str(), O_RDONLY);
    const int out = open(io.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(io.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(io.dir.c_str()) != 0) {
      // _exit skips the atexit handlers and stdio buffers copied from the parent. The parent sees
      // an ordinary exit with code 127.
      _exit(127);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return run;
  }
  run.status = status;
  run.max_rss = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // Linux counts KiB
  return run;
}

ProcessRun RunAlone(const std::vector<std::string>& argv, const ProcessIo& io,
                    const fs::path& result) {
  // The launcher opens result after changing to io.dir, so a relative path means the same file on
  // both sides only if io.dir is the current directory.
  std::vector<std::string> launched{fs::read_symlink("/proc/self/exe").string(), kLaunchOption,
                                    result.string()};
  launched.insert(launched.end(), argv.begin(), argv.end());
  std::error_code ignored;
  // A report left by an earlier run must not be read as this one's.
  fs::remove(result, ignored);
  ProcessRun run;
  // Exit code 0 says that the launcher did its work; how argv itself ended is in the status it
  // reports.
  if (!Run(launched, io).exited(0)) return run;
  std::ifstream in(result);
  if (!(in >> run.status >> run.max_rss >> run.elapsed_ns)) run = ProcessRun{};
  return run;
}

int Launch(int argc, char** argv) {
  if (argc < 2) return 2;
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  // From 1 s 900000000 ns to 3 s 100000000 ns: 2000000000 + 100000000 - 900000000 = 1200000000 ns.
  const std::int64_t elapsed =
      (end.tv_sec - start.tv_sec) * 1000000000LL + end.tv_nsec - start.tv_nsec;
  std::ofstream out(argv[0]);
  out << status << ' ' << static_cast<std::int64_t>(usage.ru_maxrss) * 1024 << ' ' << elapsed
      << '\n';
  return out ? 0 : 1;
}

std::map<std::string, double> StraceCounts(const std::vector<std::string>& argv,
                                           const ProcessIo& io, const fs::path& summary) {
  std::vector<std::string> traced{"strace", "-f", "-c", "-o", summary.string()};
  traced.insert(traced.end(), argv.begin(), argv.end());
  std::error_code ignored;
  fs::remove(summary, ignored);
  const ProcessRun run = Run(traced, io);
  std::map<std::string, double> counts;
  if (!run.exited(0)) return counts;
  std::ifstream in(summary);
  std::string line;
  while (std::getline(in, line)) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    std::istringstream fields(line);
    std::string percent, seconds, per_call, calls, word, name;
    if (!(fields >> percent >> seconds >> per_call >> calls)) continue;
    // Drops the heading and the dashed rules, whose first word does not start with a digit.
    if (percent.empty() || (std::isdigit(static_cast<unsigned char>(percent[0])) == 0)) continue;
    while (fields >> word) name = word;
    // The name is the last word, whether or not an errors column stands before it: "25.00 0.000010
    // 5 2 1 openat" stores 2 under openat.
    if (!name.empty()) counts[name] = std::strtod(calls.c_str(), nullptr);
  }
  fs::remove(summary, ignored);
  return counts;
}

}  // namespace cardfile::bench
