/*
 * Runs the tool as a child process, either to its end within one call or beside the test, and
 * collects what it wrote. RunningCardfile takes in output only while WaitForLines or Wait is
 * reading through ReadSome; between those calls it waits in the pipe. Once the process has been
 * waited for, reaped_ keeps the destructor from signalling a pid that may belong to another
 * process by then. FifoFeeder's thread can block in open, and opened_ tells its destructor whether
 * it must help that thread out.
 */
#include "tests/tool/ToolTestSupport.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"

namespace cardfile::testsupport {
namespace {

ProcessResult Result(const ChildResult& run) {
  return {run.exited ? run.status : -1, run.out, run.err};
}

std::vector<std::string> ToolArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{CARDFILE_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::string CardfilePath() {
  return CARDFILE_TOOL_PATH;
}

ProcessResult RunCardfile(const std::vector<std::string>& args, const std::string& cwd) {
  return Result(RunExecutable(CARDFILE_TOOL_PATH, ToolArgv(args), {.dir = cwd}));
}

ProcessResult RunCardfileWithInput(const std::vector<std::string>& args, std::string_view input,
                                   InputKind kind, const std::string& cwd) {
  if (kind == InputKind::kPipe) {
    return Result(RunExecutable(CARDFILE_TOOL_PATH, ToolArgv(args),
                                {.input = std::string(input), .dir = cwd}));
  }
  // An unlinked file behind standard input, as "< file" gives it.
  char name[] = "/tmp/cf-stdin-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  // The file lives on until its last descriptor is closed, so no path below has to remove it.
  unlink(name);
  // Writing left the offset at the end, and the child shares that offset: without the seek it
  // would read nothing.
  if (!WriteAll(fd, input) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return {};
  }
  std::vector<std::string> words = ToolArgv(args);
  const ChildResult run = RunChild(
      [&] {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (dup2(fd, 0) < 0) _exit(127);
        close(fd);
        execv(argv[0], argv.data());
        _exit(127);
      },
      {.dir = cwd});
  close(fd);
  return Result(run);
}

FifoFeeder::FifoFeeder(std::string path, std::string bytes) : path_(std::move(path)) {
  // Started in the body, not in the initialiser list: opened_ is declared after writer_ and must
  // exist before the thread sets it.
  writer_ = std::thread([this, bytes = std::move(bytes)] {
    // A reader that goes away early makes the write fail, not the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    // Set even when open failed, since the thread is past the point where it could block.
    opened_ = true;
    if (fd < 0) return;
    WriteAll(fd, bytes);
    close(fd);
  });
}

FifoFeeder::~FifoFeeder() {
  if (!opened_) {
    // Nobody read: a reader of our own lets the writer's open return.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) close(fd);
    return;
  }
  writer_.join();
}

RunningCardfile::RunningCardfile(const std::vector<std::string>& args, const std::string& cwd,
                                 int out_fd) {
  // Both stay -1 when the caller gives out_fd, so the close after the fork never touches the
  // caller's descriptor.
  int ends[2] = {-1, -1};
  if (out_fd < 0) {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    out_fd_ = ends[0];
    out_fd = ends[1];
  }
  char name[] = "/tmp/cf-stderr-XXXXXX";
  // A file, unlike a pipe, does not fill up and block the tool while the test reads only standard
  // output.
  err_fd_ = mkostemp(name, O_CLOEXEC);
  if (err_fd_ < 0) throw std::runtime_error("mkostemp");
  unlink(name);
  std::vector<std::string> words = ToolArgv(args);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDONLY);
    // The copies that dup2 makes do not carry O_CLOEXEC, so 0, 1 and 2 stay open across execv.
    if (null < 0 || dup2(null, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd_, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    // Pipes of the test's that it would hold open, a start gate's among them.
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the test itself held a write end, reading would never come to the end of the output.
  if (ends[1] >= 0) close(ends[1]);
  if (pid_ < 0) throw std::runtime_error("fork");
}

RunningCardfile::~RunningCardfile() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  close(err_fd_);
}

// True means only that the output has not ended: a timeout with nothing read gives true as well.
bool RunningCardfile::ReadSome(std::chrono::milliseconds timeout) {
  if (out_fd_ < 0) return false;
  pollfd ready{out_fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[65536];
  const ssize_t n = read(out_fd_, buffer, sizeof buffer);
  if (n <= 0) return n < 0 && errno == EINTR;
  out_text_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// The count is over all output since the start: after waiting for 2 lines, one more means asking
// for 3. Lines already read count even with no time left.
bool RunningCardfile::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (static_cast<std::size_t>(std::count(out_text_.begin(), out_text_.end(), '\n')) < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(left)) return false;
  }
  return true;
}

void RunningCardfile::Signal(int signal_number) const {
  kill(pid_, signal_number);
}

void RunningCardfile::CloseOutput() {
  if (out_fd_ >= 0) close(out_fd_);
  // With -1 here, ReadSome reports the end, Wait skips its reading loop and the destructor does
  // not close the descriptor again.
  out_fd_ = -1;
}

int RunningCardfile::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Another child of the test's may hold the pipe a while: the end of the
  // process, not of the output, ends the wait.
  while (out_fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      pollfd ready{out_fd_, POLLIN, 0};
      // What the ended process wrote is already in the pipe, so polling without waiting gets it
      // all and does not hang on another holder of the write end.
      while (poll(&ready, 1, 0) > 0 && ReadSome(std::chrono::milliseconds(0))) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // The short wait sets how often the loop looks whether the process has ended.
    if (!ReadSome(std::chrono::milliseconds(20))) break;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The deadline may have passed while reading; the time handed on still stays above zero.
  const int code = WaitForChild(pid_, std::max(left, std::chrono::milliseconds(1)));
  reaped_ = true;
  return code;
}

std::string RunningCardfile::err() const {
  return ReadAllFrom(err_fd_);
}

}  // namespace cardfile::testsupport
