#include "tests/support/ChildRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "cardfile/ConsoleSink.h"

namespace cardfile::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int PollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The test itself may run with a standard descriptor closed; a new
// descriptor must not take its number, or the redirection in the child
// would close it again.
int AboveStandardDescriptors(int fd) {
  if (fd > kStderr) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kStderr + 1);
  const int saved = errno;
  close(fd);
  errno = saved;
  if (moved < 0) ThrowErrno("fcntl F_DUPFD_CLOEXEC");
  return moved;
}

// One descriptor that closes itself.
class Fd final {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd < 0 ? fd : AboveStandardDescriptors(fd)) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The two ends of a pipe, or of a record socket when records is set: it
// keeps the boundary of every write, which a pipe loses.
void Channel(bool records, Fd& read_end, Fd& write_end) {
  int fds[2];
  if (records) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) ThrowErrno("socketpair");
  } else if (pipe2(fds, O_CLOEXEC) != 0) {
    ThrowErrno("pipe2");
  }
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
}

// Writes what the pipe takes without waiting; true when all of data is gone.
bool Feed(int fd, std::string_view data, std::size_t& written) {
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return false;
    } else {
      return true;  // the reader has gone: the rest can never arrive
    }
  }
  return true;
}

// Appends what fd has, as one record when records is set; false at its end.
bool Drain(int fd, bool records, std::string& into, std::vector<std::string>& writes) {
  std::array<char, 65536> buffer{};
  const ssize_t n =
      records ? recv(fd, buffer.data(), buffer.size(), 0) : read(fd, buffer.data(), buffer.size());
  if (n > 0) {
    into.append(buffer.data(), static_cast<std::size_t>(n));
    if (records) writes.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// The program may stop reading before its input ends; that must show as a
// short write here, not end the test.
class SigpipeIgnored final {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~SigpipeIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction previous_ {};
};

// In the child, between fork and exec: only async-signal-safe calls. An
// ignored signal stays ignored across exec, and a child starts as a program
// would.
void DefaultSignals() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void Exec(const char* program, const std::vector<char*>& argv) {
  // Descriptors the test process happens to hold would shift the handle
  // numbers that the program reports.
  close_range(kStderr + 1, ~0U, 0);
  execv(program, argv.data());
  _exit(127);
}

std::vector<char*> ArgvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

void Reap(pid_t pid, Clock::time_point deadline, ChildResult& result) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) ThrowErrno("waitpid");
    if (done == 0 && Clock::now() >= deadline) {
      // It closed its output but goes on.
      result.timed_out = true;
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (done == 0) std::this_thread::sleep_for(milliseconds(2));
  }
  result.exited = WIFEXITED(status);
  if (result.exited) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Forks a child with the standard descriptors of options; in the child,
// start takes over and never returns. The parent feeds the input, collects
// the output and reaps the child.
ChildResult Run(const ChildOptions& options, const std::function<void(const int*, int)>& start) {
  const SigpipeIgnored sigpipe;
  Fd in_read;
  Fd in_write;
  if (options.input) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
    in_read = Fd(fds[0]);
    in_write = Fd(fds[1]);
  } else {
    const std::string from = options.input_from.empty() ? "/dev/null" : options.input_from.string();
    in_read = Fd(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in_read.open()) ThrowErrno(("open " + from).c_str());
  }
  Fd out_read;
  Fd out_write;
  Fd err_read;
  Fd err_write;
  Channel(options.record_writes, out_read, out_write);
  if (!options.merge_stderr) Channel(options.record_writes, err_read, err_write);

  // As much input as the pipe takes is there before the child starts.
  std::size_t written = 0;
  if (in_write.open()) {
    fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
    if (Feed(in_write.get(), *options.input, written)) in_write.Close();
  }

  const std::string dir = options.dir.string();
  std::optional<rlimit> file_size;
  if (options.file_size_limit) {
    file_size = rlimit{*options.file_size_limit, *options.file_size_limit};
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    dup2(in_read.get(), kStdin);
    dup2(out_write.get(), kStdout);
    dup2(options.merge_stderr ? out_write.get() : err_write.get(), kStderr);
    DefaultSignals();
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    if (file_size && setrlimit(RLIMIT_FSIZE, &*file_size) != 0) _exit(125);
    for (int fd = kStdin; fd <= kStderr; ++fd) {
      if ((options.closed_standard & (1u << fd)) != 0) close(fd);
    }
    const int own[] = {in_read.get(),   in_write.get(), out_read.get(),
                       out_write.get(), err_read.get(), err_write.get()};
    start(own, static_cast<int>(std::size(own)));
    _exit(127);
  }
  in_read.Close();
  out_write.Close();
  err_write.Close();

  ChildResult result;
  const auto deadline = Clock::now() + options.timeout;
  while (out_read.open() || err_read.open()) {
    std::vector<pollfd> fds;
    if (in_write.open()) fds.push_back({in_write.get(), POLLOUT, 0});
    if (out_read.open()) fds.push_back({out_read.get(), POLLIN, 0});
    if (err_read.open()) fds.push_back({err_read.get(), POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), PollTimeout(deadline));
    if (ready < 0 && errno != EINTR) ThrowErrno("poll");
    if (ready == 0) {
      result.timed_out = true;
      break;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_write.get()) {
        if (Feed(in_write.get(), *options.input, written)) in_write.Close();
      } else if (p.fd == out_read.get()) {
        if (!Drain(out_read.get(), options.record_writes, result.out, result.out_writes)) {
          out_read.Close();
        }
      } else if (!Drain(err_read.get(), options.record_writes, result.err, result.err_writes)) {
        err_read.Close();
      }
    }
    if (result.out.size() > options.output_limit || result.err.size() > options.output_limit) {
      result.flooded = true;
      break;
    }
  }
  if (result.timed_out || result.flooded) kill(pid, SIGKILL);
  Reap(pid, deadline, result);
  return result;
}

}  // namespace

std::filesystem::path TestProgramPath() {
  const char* path = std::getenv("CARDFILE_TEST_PROGRAM");
  return path == nullptr ? std::filesystem::path() : std::filesystem::path(path);
}

int ChildResult::ExitCode() const {
  if (timed_out || flooded) return kChildHung;
  if (exited) return status;
  if (signal != 0) return -signal;
  return kChildHung;
}

ChildResult RunChild(const std::function<void()>& body, const ChildOptions& options) {
  return Run(options, [&body](const int* own, int count) {
    // No exec closes them: the child's own ends of the channels must go, or
    // its input would never end.
    for (int i = 0; i < count; ++i) {
      if (own[i] >= 0) close(own[i]);
    }
    body();
    // _exit passes no end of the frame's: the console's held text goes first.
    FlushConsole();
    _exit(0);
  });
}

ChildResult RunExecutable(const std::filesystem::path& program,
                          const std::vector<std::string>& argv, const ChildOptions& options) {
  const std::string path = program.string();
  std::vector<std::string> words = argv;
  const std::vector<char*> args = ArgvOf(words);
  return Run(options, [&path, &args](const int*, int) { Exec(path.c_str(), args); });
}

pid_t SpawnChild(const std::function<int()>& body, int in_fd, int out_fd, int err_fd) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (in_fd >= 0) dup2(in_fd, kStdin);
  if (out_fd < 0) out_fd = open("/dev/null", O_WRONLY);
  dup2(out_fd, kStdout);
  if (err_fd >= 0) dup2(err_fd, kStderr);
  const int status = body();
  FlushConsole();
  _exit(status);
}

int WaitForChild(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (done < 0 && errno != EINTR) return kChildHung;
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kChildHung;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
}

StartGate::StartGate() : read_end_(-1), write_end_(-1) {
  int ends[2];
  if (pipe(ends) != 0) ThrowErrno("pipe");
  read_end_ = ends[0];
  write_end_ = ends[1];
}

StartGate::~StartGate() {
  if (read_end_ >= 0) close(read_end_);
  if (write_end_ >= 0) close(write_end_);
}

void StartGate::Wait() {
  // The gate opens when the last write end closes, so the child's own must go.
  close(write_end_);
  write_end_ = -1;
  char byte = 0;
  while (read(read_end_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void StartGate::Open() {
  close(write_end_);
  write_end_ = -1;
}

std::optional<char> ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold anything, a ')' too; the state follows
  // the last one.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
  return line[name_end + 2];
}

bool CanSeeProcessStates() {
  return ProcessState(getpid()).has_value();
}

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

PseudoTerminal::PseudoTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) ThrowErrno("posix_openpt");
  master_ = AboveStandardDescriptors(master);
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) ThrowErrno("grantpt");
  const char* name = ptsname(master_);
  if (name == nullptr) ThrowErrno("ptsname");
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) ThrowErrno("open the terminal");
  slave_ = AboveStandardDescriptors(slave);
  // The program's CR LF should arrive as written, not as the terminal's
  // output processing would turn it.
  Configure([](termios& t) { t.c_oflag &= ~static_cast<tcflag_t>(OPOST); });
}

PseudoTerminal::~PseudoTerminal() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

termios PseudoTerminal::Settings() const {
  termios now{};
  if (tcgetattr(slave_, &now) != 0) ThrowErrno("tcgetattr");
  return now;
}

void PseudoTerminal::Configure(const std::function<void(termios&)>& change) {
  termios settings = Settings();
  change(settings);
  if (tcsetattr(slave_, TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");
}

void PseudoTerminal::Start(const std::filesystem::path& program,
                           const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  const std::string path = program.string();
  const std::string where = dir.string();
  std::vector<std::string> words = argv;
  const std::vector<char*> args = ArgvOf(words);
  before_ = Settings();
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) {
    setsid();
    if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(124);
    for (const int fd : {kStdin, kStdout, kStderr}) dup2(slave_, fd);
    DefaultSignals();
    // The ways out under test include the quit key and abort().
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!where.empty() && chdir(where.c_str()) != 0) _exit(126);
    Exec(path.c_str(), args);
  }
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

void PseudoTerminal::Type(std::string_view keys) {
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

void PseudoTerminal::ReadSome(milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0 || (p.revents & POLLIN) == 0) return;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = read(master_, buffer.data(), buffer.size());
    if (n <= 0) return;  // nothing more for now
    output_.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

bool PseudoTerminal::WaitForOutput(std::string_view expected, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (output_ == expected) return true;
    if (!expected.starts_with(output_) || Clock::now() >= deadline) return false;
    ReadSome(milliseconds(PollTimeout(deadline)));
  }
}

bool PseudoTerminal::WaitForOutputEnding(std::string_view text, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!std::string_view(output_).ends_with(text)) {
    if (Clock::now() >= deadline) return false;
    ReadSome(std::min(milliseconds(100), milliseconds(PollTimeout(deadline))));
  }
  return true;
}

int PseudoTerminal::WaitForExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) ThrowErrno("waitpid");
    if (Clock::now() >= deadline) return kChildHung;
    // Keep reading meanwhile: a program blocked on a full terminal never ends.
    ReadSome(milliseconds(10));
  }
  reaped_ = true;
  ReadSome(milliseconds(0));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : kChildHung;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace cardfile::testsupport
