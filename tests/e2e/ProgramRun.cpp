#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace cardfile::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond the longest transcript; only a walk that never ends gets there.
constexpr std::size_t kOutputCap = 1 << 20;

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int PollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecProgram(const char* program, const char* dir) {
  if (chdir(dir) != 0) _exit(126);
  // Descriptors the test process happens to hold would shift the handle
  // numbers that the program reports.
  close_range(3, ~0U, 0);
  signal(SIGPIPE, SIG_DFL);  // an ignored signal stays ignored across exec
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  char* const argv[] = {const_cast<char*>("test"), nullptr};
  execv(program, argv);
  _exit(127);
}

void Reap(pid_t pid, RunResult& result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowErrno("waitpid");
  }
  result.exited = WIFEXITED(status);
  if (result.exited) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Appends what fd has; false at end of file.
bool Drain(int fd, std::string& into) {
  std::array<char, 4096> buffer{};
  const ssize_t n = read(fd, buffer.data(), buffer.size());
  if (n > 0) {
    into.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

}  // namespace

std::filesystem::path ProgramPath() {
  const char* path = std::getenv("CARDFILE_TEST_PROGRAM");
  if (path == nullptr || *path == '\0') {
    throw std::runtime_error("CARDFILE_TEST_PROGRAM names no program");
  }
  return path;
}

std::set<std::string> EntriesOf(const std::filesystem::path& dir) {
  const std::vector<std::string> names = testsupport::EntryNames(dir);
  return {names.begin(), names.end()};
}

RunResult RunProgram(const std::filesystem::path& dir, const RunOptions& options) {
  // The program may stop reading before the input ends; that must show as a
  // short write here, not end the test.
  signal(SIGPIPE, SIG_IGN);
  const std::string program = ProgramPath().string();
  const std::string where = dir.string();
  Pipe in;
  Pipe out;
  Pipe err;

  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    dup2(in.read, 0);
    dup2(out.write, 1);
    dup2(options.merge_stderr ? out.write : err.write, 2);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    ExecProgram(program.c_str(), where.c_str());
  }
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  fcntl(in.write, F_SETFL, O_NONBLOCK);

  RunResult result;
  std::size_t written = 0;
  if (options.input.empty()) in.CloseWrite();
  const auto deadline = Clock::now() + options.timeout;
  while (out.read >= 0 || err.read >= 0) {
    std::vector<pollfd> fds;
    if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
    if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), PollTimeout(deadline));
    if (ready < 0 && errno != EINTR) ThrowErrno("poll");
    if (ready == 0) {
      result.timed_out = true;
      break;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in.write) {
        const ssize_t n =
            write(in.write, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
          in.CloseWrite();
        }
      } else if (p.fd == out.read) {
        if (!Drain(out.read, result.out)) out.CloseRead();
      } else if (!Drain(err.read, result.err)) {
        err.CloseRead();
      }
    }
    if (result.out.size() > kOutputCap || result.err.size() > kOutputCap) {
      result.flooded = true;
      break;
    }
  }
  if (result.timed_out || result.flooded) kill(pid, SIGKILL);
  Reap(pid, result);
  return result;
}

RunResult RunProgram(const std::filesystem::path& dir, std::string input) {
  RunOptions options;
  options.input = std::move(input);
  return RunProgram(dir, options);
}

std::string Visible(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n\n";
    } else if (u < 0x20 || u >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

TerminalSession::TerminalSession(const std::filesystem::path& dir) {
  const std::string program = ProgramPath().string();
  const std::string where = dir.string();
  // forkpty's steps one by one, so that the settings are read before the
  // program can change them.
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) ThrowErrno("openpty");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  termios settings{};
  if (tcgetattr(slave_, &settings) != 0) ThrowErrno("tcgetattr");
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(slave_, TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");
  if (tcgetattr(slave_, &before_) != 0) ThrowErrno("tcgetattr");

  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) {
    close(master_);
    if (login_tty(slave_) != 0) _exit(124);
    ExecProgram(program.c_str(), where.c_str());
  }
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

TerminalSession::~TerminalSession() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(master_);
  close(slave_);
}

void TerminalSession::Type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        ReadSome(milliseconds(10));  // make room: the program may be blocked writing
        continue;
      }
      ThrowErrno("write to terminal");
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TerminalSession::ReadSome(milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = read(master_, buffer.data(), buffer.size());
    if (n <= 0) return;  // nothing more for now
    output_.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

bool TerminalSession::WaitForOutput(std::string_view expected, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (output_ == expected) return true;
    if (!expected.starts_with(output_) || Clock::now() >= deadline) return false;
    ReadSome(milliseconds(PollTimeout(deadline)));
  }
}

std::optional<int> TerminalSession::WaitForExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) ThrowErrno("waitpid");
    if (Clock::now() >= deadline) return std::nullopt;
    // Keep reading meanwhile: a program blocked on a full terminal never ends.
    ReadSome(milliseconds(10));
  }
  reaped_ = true;
  ReadSome(milliseconds(0));
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

termios TerminalSession::Current() const {
  termios now{};
  if (tcgetattr(slave_, &now) != 0) ThrowErrno("tcgetattr");
  return now;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace cardfile::e2e
