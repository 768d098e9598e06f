#include "tests/cards/CardsTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace cardfile::test {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// A walk that does not end writes without end; this much is plenty for any
// listing a test builds.
constexpr std::size_t kChildOutputLimit = 64 * 1024;
constexpr auto kChildTimeLimit = std::chrono::seconds(10);

// Points fd at target until destroyed.
class Redirect final {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) {
    if (saved_ < 0 || dup2(target, fd) < 0) throw std::runtime_error("cannot redirect");
  }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// An unnamed file that collects one channel.
class Sink final {
 public:
  Sink() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("cannot make a capture file");
  }
  ~Sink() { std::fclose(file_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  int fd() const { return fileno(file_); }
  std::string Contents() const {
    std::string all;
    lseek(fd(), 0, SEEK_SET);
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd(), buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  std::FILE* file_;
};

// A pipe already holding input, its writing end closed, so that reading it
// meets the end of input behind the text.
class InputPipe final {
 public:
  explicit InputPipe(std::string_view input) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
    read_end_ = ends[0];
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(ends[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(ends[1]);
  }
  ~InputPipe() { close(read_end_); }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  int fd() const { return read_end_; }

 private:
  int read_end_ = -1;
};

}  // namespace

void ScratchDirTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cards-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  saved_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
}

void ScratchDirTest::TearDown() {
  std::filesystem::current_path(saved_cwd_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Output Capture(const std::function<void()>& action, std::string_view input) {
  std::fflush(nullptr);
  Sink out;
  Sink err;
  {
    InputPipe pipe_in(input);
    Redirect in_scope(kStdin, pipe_in.fd());
    Redirect out_scope(kStdout, out.fd());
    Redirect err_scope(kStderr, err.fd());
    action();
  }
  return {out.Contents(), err.Contents()};
}

std::string CaptureMerged(const std::function<void()>& action) {
  std::fflush(nullptr);
  Sink both;
  {
    Redirect out_scope(kStdout, both.fd());
    Redirect err_scope(kStderr, both.fd());
    action();
  }
  return both.Contents();
}

ChildRun RunInChild(const std::function<void()>& action) {
  std::fflush(nullptr);
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    close(ends[0]);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, kStdin);
    dup2(ends[1], kStdout);
    dup2(ends[1], kStderr);
    action();
    _exit(0);
  }
  close(ends[1]);

  ChildRun run;
  bool at_end = false;
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  while (!at_end && run.output.size() <= kChildOutputLimit &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{ends[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n <= 0) {
      at_end = true;
    } else {
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(ends[0]);
  if (!at_end) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  run.ended = at_end && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::string ReadFileBytes(const std::string& name) {
  std::string all;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return all;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return all;
}

void WriteFileBytes(const std::string& name, std::string_view bytes) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + name);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done != bytes.size()) throw std::runtime_error("cannot write " + name);
}

bool FileExists(const std::string& name) {
  return std::filesystem::exists(name);
}

std::int32_t Le32At(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i - 1));
  }
  return static_cast<std::int32_t>(value);
}

std::uint16_t Le16At(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                    (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

void PutLe16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFFu));
  bytes.push_back(static_cast<char>(value >> 8));
}

void PutLe32(std::string& bytes, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (unsigned shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<char>((bits >> shift) & 0xFFu));
  }
}

void PatchLe32(std::string& bytes, std::size_t offset, std::int32_t value) {
  std::string encoded;
  PutLe32(encoded, value);
  bytes.replace(offset, encoded.size(), encoded);
}

std::string HeaderCardBytes(FilePos tail_card, FilePos tail_byte, FilePos head_card) {
  std::string bytes;
  PutLe32(bytes, head_card);
  PutLe32(bytes, kHeaderCardSize);
  PutLe32(bytes, tail_card);
  PutLe32(bytes, tail_byte);
  bytes.push_back('\0');
  PutLe32(bytes, 0);
  return bytes;
}

std::string StampBytes(const DateStamp& stamp) {
  std::string bytes;
  PutLe16(bytes, stamp.date);
  PutLe16(bytes, stamp.minutes);
  PutLe16(bytes, stamp.millis);
  return bytes;
}

std::string CardHeaderBytes(std::string_view startflag, FilePos next, FilePos prev,
                            std::string_view stamp, std::uint16_t bodysize) {
  std::string bytes(startflag);
  PutLe32(bytes, next);
  PutLe32(bytes, prev);
  bytes += stamp;
  PutLe16(bytes, bodysize);
  return bytes;
}

std::string MessageCardBytes(FilePos next, FilePos prev, std::string_view text,
                             std::uint16_t bodysize) {
  return CardHeaderBytes(kMessageFlag, next, prev, StampBytes({kFixedDate, 0, 0}), bodysize) +
         Padded(text, kMessageTextSize);
}

std::string RoomCardBytes(FilePos next, FilePos prev, std::string_view name,
                          std::string_view file_name) {
  std::string bytes =
      CardHeaderBytes(kNoFlag, next, prev, StampBytes({kFixedDate, 0, 0}), kRoomBodySize);
  bytes += Padded(name, kNameSize);
  bytes += Padded(file_name, kFileNameSize);
  PutLe32(bytes, 0);
  PutLe32(bytes, 0);
  bytes += std::string(kListSize, '\0');
  return bytes;
}

std::string DateText(std::uint16_t date) {
  char text[32];
  std::snprintf(text, sizeof text, " %2u-%2u-%2u ", date / 512u, (date % 512u) / 32u, date % 32u);
  return text;
}

std::string DateTextOfCard(std::string_view file, FilePos card) {
  return DateText(Le16At(file, At(card) + 13));
}

std::string Padded(std::string_view text, std::size_t width) {
  std::string bytes(text.substr(0, width));
  bytes.resize(width, '\0');
  return bytes;
}

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string all;
  for (const std::string_view part : parts) all += part;
  return all;
}

}  // namespace cardfile::test
