// Programs the benchmarks start, and what the system counts of them and of
// the benchmark itself: wait status, peak memory, system calls by name.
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
  bool exited(int code) const;  // ended by exit(code)
};

// Where a started program reads, writes and runs.
struct ProcessIo {
  std::filesystem::path dir = ".";
  std::filesystem::path input = "/dev/null";
  std::filesystem::path output = "/dev/null";
  std::filesystem::path errors = "/dev/null";
};

// Runs argv (searched on PATH) and waits for it.
ProcessRun Run(const std::vector<std::string>& argv, const ProcessIo& io);

// Every system call of one run of argv under strace -f -c, by name; "total"
// holds the sum. Empty when strace is not there or the run failed. summary is
// the file strace writes its table to.
std::map<std::string, double> StraceCounts(const std::vector<std::string>& argv,
                                           const ProcessIo& io,
                                           const std::filesystem::path& summary);

// The write calls this process has made (write, pwrite, writev ...), as the
// kernel counts them whichever way they were made; -1 where it does not say.
std::int64_t KernelWriteCalls();

}  // namespace cardfile::bench
