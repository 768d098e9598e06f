// Programs the benchmarks start, and what the system counts of them: wait
// status, peak memory, wall time, system calls by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cardfile::bench {

struct ProcessRun {
  int status = -1;              // wait status, or -1 when the program could not be started
  std::int64_t max_rss = 0;     // peak resident memory in bytes
  std::int64_t elapsed_ns = 0;  // from its start to its end (RunAlone only)
  bool exited(int code) const;  // ended by exit(code)
};

// Where a started program reads, writes and runs.
struct ProcessIo {
  std::filesystem::path dir = ".";
  std::filesystem::path input = "/dev/null";
  std::filesystem::path output = "/dev/null";
  std::filesystem::path errors = "/dev/null";
};

// Runs argv (searched on PATH) and waits for it. Its max_rss is at least
// what the forked child inherited before it started argv: the resident
// memory of this process.
ProcessRun Run(const std::vector<std::string>& argv, const ProcessIo& io);

// The same, with max_rss the program's own: a launcher, freshly started as
// this executable with kLaunchOption and small, starts argv and reports on
// it through result, with the time from the fork to the end of argv, which
// leaves the launcher's own start out. -1 status when it cannot.
inline constexpr const char* kLaunchOption = "--cardfile_launch";
ProcessRun RunAlone(const std::vector<std::string>& argv, const ProcessIo& io,
                    const std::filesystem::path& result);
// The launcher's side: argv is RESULT PROGRAM ARGS..., after kLaunchOption.
int Launch(int argc, char** argv);

// Every system call of one run of argv under strace -f -c, by name; "total"
// holds the sum. Empty when strace is not there or the run failed. summary is
// the file strace writes its table to.
std::map<std::string, double> StraceCounts(const std::vector<std::string>& argv,
                                           const ProcessIo& io,
                                           const std::filesystem::path& summary);

}  // namespace cardfile::bench
