/*
 * Forks a child whose standard descriptors lead to the parent, runs the body there and collects
 * what it writes until both outputs close or the time is up. Input goes through a pipe filled and
 * closed before the fork, so it has to fit the pipe's capacity. Output comes back over record
 * sockets, one vector entry per write, and is joined into whole texts at the end.
 */
#include "tests/frame/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

extern "C" char __executable_start;  // provided by the linker

namespace cardfile::frametest {
namespace {

constexpr auto kChildTimeout = std::chrono::seconds(10);

// A record socket keeps the boundary of every write, which a pipe loses.
void RecordChannel(int (&fds)[2]) {
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) std::abort();
  for (int& fd : fds) fd = AboveStandardDescriptors(fd);
}

// Reads one record; false at end of output.
bool ReadRecord(int fd, std::vector<std::string>& records) {
  char buffer[4096];
  for (;;) {
    // One recv takes one whole record; bytes beyond the buffer's 4096 are dropped, not left for
    // the next call.
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    records.emplace_back(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

std::string Join(const std::vector<std::string>& records) {
  std::string all;
  for (const auto& r : records) all += r;
  return all;
}

// Exit status 3 gives 3 and death by signal 9 gives -9, so neither can collide with kTimedOut at
// -1000.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return kTimedOut;
}

}  // namespace

int AboveStandardDescriptors(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD, 3);
  if (moved < 0) std::abort();
  close(fd);
  return moved;
}

void WriteRaw(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uintptr_t ImageOffsetOf(std::uintptr_t address) {
  return address - reinterpret_cast<std::uintptr_t>(&__executable_start);
}

ChildResult RunInChild(std::string_view input, const std::function<void()>& body) {
  // The whole input goes into the pipe before the child starts, so the
  // parent never writes to a reader that has already gone.
  int in[2];
  if (pipe(in) != 0) std::abort();
  for (int& fd : in) fd = AboveStandardDescriptors(fd);
  WriteRaw(in[1], input);
  close(in[1]);
  int out[2];
  int err[2];
  RecordChannel(out);
  RecordChannel(err);

  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The originals all lie above 2, so closing them afterwards cannot hit a descriptor just set
    // up.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const int fd : {in[0], out[0], out[1], err[0], err[1]}) close(fd);
    body();
    // Unlike exit, _exit skips the exit handlers and stdio buffers inherited from the test
    // program.
    _exit(0);
  }
  // While the parent held these write ends, the reads below would never see the end of output.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  bool out_open = true;
  bool err_open = true;
  bool timed_out = false;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // poll skips a negative descriptor, so a closed channel cannot keep waking the loop.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (out_open && fds[0].revents != 0) out_open = ReadRecord(out[0], result.out_writes);
    if (err_open && fds[1].revents != 0) err_open = ReadRecord(err[0], result.err_writes);
  }
  close(out[0]);
  close(err[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = timed_out ? kTimedOut : ExitCode(status);
  result.out = Join(result.out_writes);
  result.err = Join(result.err_writes);
  return result;
}

}  // namespace cardfile::frametest
