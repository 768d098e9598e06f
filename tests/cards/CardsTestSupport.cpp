/*
 * Runs code in a forked child under time and output limits, and builds the expected bytes of cards
 * for tests to compare files with. The card builders stack: message and room cards put
 * fixed-width, padded fields behind one common header, so a layout change there reaches both.
 */
#include "tests/cards/CardsTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

ChildRun RunInChild(const std::function<void()>& action) {
  // Text still buffered at the fork would be copied into the child and could come out twice.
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
    // Skips the exit handlers and stdio buffers inherited from the parent; action must flush its
    // own stdio text.
    _exit(0);
  }
  // While the parent holds a write end, read never reports the end of the output.
  close(ends[1]);

  ChildRun run;
  bool at_end = false;
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  // The size is tested before each read, so the output can pass the limit by up to one buffer.
  while (!at_end && run.output.size() <= kChildOutputLimit &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{ends[0], POLLIN, 0};
    // Waking every 100 ms lets the loop test the deadline even when the child is silent.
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
  // Without the kill, waitpid could wait forever for a child stopped at a limit.
  if (!at_end) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  run.ended = at_end && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool FileExists(const std::string& name) {
  return std::filesystem::exists(name);
}

// The bytes begin with head_card, although it is the last parameter.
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

// bodysize goes only into the header; the text field keeps its full width whatever it says.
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

// Splits date at bits 9 and 5, each part blank-filled to two columns: 5223 is 10 * 512 + 3 * 32 +
// 7 and gives " 10- 3- 7 ".
std::string DateText(std::uint16_t date) {
  char text[32];
  std::snprintf(text, sizeof text, " %2u-%2u-%2u ", date / 512u, (date % 512u) / 32u, date % 32u);
  return text;
}

std::string DateTextOfCard(std::string_view file, FilePos card) {
  // 13 skips the start flag and both links, so it must follow CardHeaderBytes.
  return DateText(Le16At(file, At(card) + 13));
}

// Longer text is cut at width and then has no NUL after it.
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
