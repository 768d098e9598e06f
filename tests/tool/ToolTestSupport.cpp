#include "tests/tool/ToolTestSupport.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/LittleEndian.h"
#include "tests/support/Capture.h"
#include "tests/support/Files.h"

namespace cardfile::testing {
namespace {

constexpr std::size_t kTailCardAt = 8;
constexpr std::size_t kTailByteAt = 12;

template <std::size_t N>
std::array<std::byte, N> Field(std::string_view text) {
  std::array<std::byte, N> field{};
  std::memcpy(field.data(), text.data(), std::min(N, text.size()));
  return field;
}

}  // namespace

CardBytes::CardBytes() : bytes_(static_cast<std::size_t>(kHeaderCardSize)) {
  for (std::size_t at = 0; at < 16; at += 4) Put32(at, kHeaderCardSize);
}

CardBytes CardBytes::Messages(std::initializer_list<std::string_view> texts) {
  CardBytes file;
  for (const std::string_view text : texts) file.AddMessage(text);
  return file;
}

CardBytes& CardBytes::AddMessage(std::string_view text) {
  const auto body = Field<kMessageTextSize>(text);
  return AddCard(Field<kStartFlagSize>(std::string_view("MSG \0", 5)), body);
}

CardBytes& CardBytes::AddPlace(std::string_view name, std::string_view file_name) {
  std::vector<std::byte> body(kRoomBodySize);
  const auto name_field = Field<kNameSize>(name);
  const auto file_field = Field<kFileNameSize>(file_name);
  std::copy(name_field.begin(), name_field.end(), body.begin());
  std::copy(file_field.begin(), file_field.end(), body.begin() + kNameSize);
  return AddCard(std::array<std::byte, kStartFlagSize>{}, body);
}

CardBytes& CardBytes::AddCard(std::span<const std::byte> startflag,
                              std::span<const std::byte> body) {
  const FilePos tail_card = DecodeSigned32(bytes_.data() + kTailCardAt);
  const FilePos position = DecodeSigned32(bytes_.data() + kTailByteAt);
  const bool first = tail_card == position;
  std::array<std::byte, kCardHeaderSize> head{};
  std::copy(startflag.begin(), startflag.end(), head.begin());
  EncodeSigned32(head.data() + 5, kNoCard);
  EncodeSigned32(head.data() + 9, first ? kNoCard : tail_card);
  EncodeDateStamp(head.data() + 13, kSampleStamp);
  EncodeFixed16(head.data() + 19, static_cast<std::uint16_t>(body.size()));
  bytes_.resize(static_cast<std::size_t>(position));
  bytes_.insert(bytes_.end(), head.begin(), head.end());
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  if (!first) Put32(static_cast<std::size_t>(tail_card) + 5, position);
  Put32(kTailCardAt, position);
  Put32(kTailByteAt, static_cast<std::int32_t>(bytes_.size()));
  return *this;
}

void CardBytes::Put32(std::size_t offset, std::int32_t value) {
  EncodeSigned32(bytes_.data() + offset, value);
}

void CardBytes::Put16(std::size_t offset, std::uint16_t value) {
  EncodeFixed16(bytes_.data() + offset, value);
}

void CardBytes::Append(std::string_view raw) {
  for (const char c : raw) bytes_.push_back(static_cast<std::byte>(c));
}

void WriteFile(const std::string& path, std::span<const std::byte> bytes) {
  testsupport::WriteFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::byte> ReadFile(const std::string& path) {
  const std::string text = testsupport::ReadFile(path);
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

namespace {

// Runs the tool with standard input from descriptor in, or /dev/null when
// in is negative.
ProcessResult Run(const std::vector<std::string>& args, const std::string& cwd, int in) {
  std::vector<std::string> words{CARDFILE_TOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const testsupport::OutputFile out;
  const testsupport::OutputFile err;
  const pid_t pid = fork();
  if (pid == 0) {
    if (in < 0) in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out.fd(), 1) < 0 || dup2(err.fd(), 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProcessResult result;
  int wait_status = 0;
  if (pid > 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  }
  result.out = out.Contents();
  result.err = err.Contents();
  return result;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ProcessResult RunCardfile(const std::vector<std::string>& args, const std::string& cwd) {
  return Run(args, cwd, -1);
}

ProcessResult RunCardfileWithInput(const std::vector<std::string>& args, std::string_view input,
                                   InputKind kind, const std::string& cwd) {
  int fd = -1;
  if (kind == InputKind::kPipe) {
    int ends[2];
    if (input.size() > 64 * 1024 || pipe2(ends, O_CLOEXEC) != 0) return {};
    // Written before the tool starts, with the read end open: a pipe holds
    // this much, and the writer can never get SIGPIPE.
    const bool written = WriteAll(ends[1], input);
    close(ends[1]);
    if (!written) {
      close(ends[0]);
      return {};
    }
    fd = ends[0];
  } else {
    char name[] = "/tmp/cf-stdin-XXXXXX";
    fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return {};
    unlink(name);
    if (!WriteAll(fd, input) || lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      return {};
    }
  }
  ProcessResult result = Run(args, cwd, fd);
  close(fd);
  return result;
}

FifoFeeder::FifoFeeder(std::string path, std::string bytes) : path_(std::move(path)) {
  writer_ = std::thread([this, bytes = std::move(bytes)] {
    // A reader that goes away early makes the write fail, not the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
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

}  // namespace cardfile::testing
