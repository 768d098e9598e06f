// Arbitrary bytes as a room file and as up to four message files: list them,
// append a room and messages, list again. Besides crashes and sanitizer
// reports it catches an append that touches a file it must leave alone, one
// that writes anything but the new card and its link, and a listing that
// writes at all.
//
// Input: records of a 16-bit little-endian length and that many bytes; the
// first is the room file "room", the next ones are "m0" to "m3". A length of
// 0xFFFF leaves that file out; records past the end of the input are missing.
// A room card's file name field reaches the message files by their names.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/FileAccess.h"
#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/Objects.h"
#include "cardfile/RoomCard.h"
#include "frame/SystemCalls.h"
#include "tests/support/TextFields.h"

extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

using cardfile::FilePos;

constexpr std::string_view kRoomFile = "room";
constexpr std::array<std::string_view, 5> kNames{"room", "m0", "m1", "m2", "m3"};
constexpr std::size_t kMaxFileSize = 4096;
constexpr std::uint16_t kLeftOut = 0xFFFF;
// Walks are linear in the file size, but every room lists a message file,
// and overlapping cards make that quadratic; reads past this fail instead.
constexpr long kReadsPerStep = 3000;
constexpr FilePos kRoomCardLength = 198;
constexpr FilePos kMessageCardLength = 42;

std::string g_dir;  // private directory of the files, ending in '/'
long g_reads_left = 0;
int g_report_fd = STDERR_FILENO;  // the real stderr, also while an input runs

[[noreturn]] void Broken(const char* what) {
  const std::string report = std::string("card file fuzzer: ") + what + "\n";
  // What libFuzzer says about the crash goes to stderr: give it back.
  dup2(g_report_fd, STDERR_FILENO);
  if (write(STDERR_FILENO, report.data(), report.size()) < 0) {
    // Nowhere left to tell; the abort still shows.
  }
  std::abort();
}

// Only the five names exist for the library, each in the private directory:
// whatever a fuzzed room card names, nothing outside is opened.
int ConfinedOpen(const char* path, int flags, unsigned mode) {
  for (const std::string_view name : kNames) {
    if (name == path) {
      return cardfile::PosixSystemCalls().open((g_dir + std::string(name)).c_str(), flags, mode);
    }
  }
  errno = ENOENT;
  return -1;
}

long BudgetedRead(int fd, void* buffer, std::size_t count) {
  if (g_reads_left <= 0) {
    errno = EIO;
    return -1;
  }
  --g_reads_left;
  return cardfile::PosixSystemCalls().read(fd, buffer, count);
}

long BudgetedPread(int fd, void* buffer, std::size_t count, long long offset) {
  if (g_reads_left <= 0) {
    errno = EIO;
    return -1;
  }
  --g_reads_left;
  return cardfile::PosixSystemCalls().pread(fd, buffer, count, offset);
}

std::string PathOf(std::string_view name) {
  return g_dir + std::string(name);
}

std::optional<std::string> Contents(std::string_view name) {
  const int fd = open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

void Store(std::string_view name, const std::uint8_t* data, std::size_t size) {
  const int fd = open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Broken("cannot write an input file");
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) Broken("cannot write an input file");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  close(fd);
}

std::int32_t Pos(const std::string& bytes, std::size_t at) {
  std::uint32_t bits = 0;
  for (std::size_t i = 4; i > 0; --i) {
    bits = (bits << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return static_cast<std::int32_t>(bits);
}

// What a sound card file's header card says, worked out independently of
// the library.
bool Sound(const std::string& bytes) {
  if (bytes.size() < 21) return false;
  const std::int64_t head = Pos(bytes, 0);
  const std::int64_t card = Pos(bytes, 8);
  const std::int64_t tail = Pos(bytes, 12);
  if (head != 21 || card < 21 || card > tail || tail > static_cast<std::int64_t>(bytes.size())) {
    return false;
  }
  return card == tail ? card == 21 : card + 21 <= tail;
}

// An append to a sound file writes the card at TailByte, patches the last
// card's nxt_infile and moves TailCard and TailByte; to anything else it
// writes nothing.
void CheckAppend(const std::optional<std::string>& before, const std::optional<std::string>& after,
                 FilePos card_length) {
  if (!before) {
    if (after) Broken("an append made a file");
    return;
  }
  if (!after) Broken("an append removed a file");
  if (!Sound(*before)) {
    if (*after != *before) Broken("an append changed a file that is no card file");
    return;
  }
  const FilePos tail_card = Pos(*before, 8);
  const FilePos tail_byte = Pos(*before, 12);
  const auto tail = static_cast<std::size_t>(tail_byte);
  const auto end = tail + static_cast<std::size_t>(card_length);
  std::string expected = *before;
  if (expected.size() < end) expected.resize(end);
  // The header card, the new card and the link may change; nothing else.
  std::string masked = *after;
  if (masked.size() != expected.size()) Broken("an append left a file of the wrong length");
  for (std::size_t i = 0; i < 21; ++i) masked[i] = expected[i];
  for (std::size_t i = tail; i < end; ++i) masked[i] = expected[i];
  const bool first = tail_card == tail_byte;
  const auto link = static_cast<std::size_t>(tail_card) + 5;
  if (!first) {
    for (std::size_t i = link; i < link + 4; ++i) masked[i] = expected[i];
  }
  if (masked != expected) Broken("an append wrote outside its card, its link and the header");
  if (Pos(*after, 0) != 21 || Pos(*after, 4) != Pos(*before, 4) || Pos(*after, 8) != tail_byte ||
      Pos(*after, 12) != tail_byte + card_length || after->compare(16, 5, *before, 16, 5) != 0) {
    Broken("the header card does not describe the appended card");
  }
  if (!first && Pos(*after, link) != tail_byte)
    Broken("the last card does not link to the new one");
  if (Pos(*after, tail + 5) != 0 || Pos(*after, tail + 9) != (first ? 0 : tail_card)) {
    Broken("the new card's links are wrong");
  }
}

struct Snapshot {
  std::array<std::optional<std::string>, kNames.size()> files;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
  Snapshot snapshot;
  for (std::size_t i = 0; i < kNames.size(); ++i) snapshot.files[i] = Contents(kNames[i]);
  return snapshot;
}

using cardfile::testsupport::SetTextPadded;

// One floor, room and message serve every step, as in the program, so each
// step starts from whatever fields the one before left behind.
struct Cards {
  Cards() {
    cardfile::New(floor);
    cardfile::New(room);
    cardfile::New(msg);
    SetTextPadded(floor->file_name, kRoomFile);
    SetTextPadded(room->room_name, "fuzz room");
    SetTextPadded(msg->bodytext, "fuzz message");
  }
  std::unique_ptr<cardfile::FloorCard> floor;
  std::unique_ptr<cardfile::RoomCard> room;
  std::unique_ptr<cardfile::MessageCard> msg;
};

void ListEverything(Cards& cards) {
  const Snapshot before = Take();
  g_reads_left = kReadsPerStep;
  cards.floor->ListRooms();
  if (!(Take() == before)) Broken("a listing wrote to a file");
}

void AppendRoom(Cards& cards, std::string_view message_file) {
  SetTextPadded(cards.room->file_name, message_file);
  const auto before = Contents(kRoomFile);
  g_reads_left = kReadsPerStep;
  cards.floor->AddRoom(*cards.room);
  CheckAppend(before, Contents(kRoomFile), kRoomCardLength);
}

void AppendMessage(Cards& cards, std::string_view message_file) {
  SetTextPadded(cards.room->file_name, message_file);
  const Snapshot all = Take();
  const auto before = Contents(message_file);
  g_reads_left = kReadsPerStep;
  cards.room->AddMessage(*cards.msg);
  if (before || Contents(message_file)) {
    CheckAppend(before, Contents(message_file), kMessageCardLength);
  } else if (!(Take() == all)) {
    Broken("an append to a missing file wrote to another");
  }
}

// Console output and diagnostics go nowhere while an input runs.
class Silence final {
 public:
  Silence() : out_(dup(STDOUT_FILENO)), err_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~Silence() {
    dup2(out_, STDOUT_FILENO);
    dup2(err_, STDERR_FILENO);
    close(out_);
    close(err_);
  }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;

 private:
  int out_;
  int err_;
};

void RemoveDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

void SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cffuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_dir = pattern + "/";
  std::atexit(RemoveDirectory);
  cardfile::SystemCalls calls = cardfile::PosixSystemCalls();
  calls.open = ConfinedOpen;
  calls.read = BudgetedRead;
  calls.pread = BudgetedPread;
  cardfile::SetSystemCallsForTesting(calls);
  // Reports must still be seen while stderr is silenced.
  g_report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 100);
  if (g_report_fd < 0) g_report_fd = STDERR_FILENO;
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(g_report_fd)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (SetUp(), true);
  (void)ready;

  std::size_t at = 0;
  for (const std::string_view name : kNames) {
    unlink(PathOf(name).c_str());
    if (size - at < 2) continue;
    const auto length = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (length == kLeftOut) continue;
    const std::size_t stored =
        std::min({static_cast<std::size_t>(length), size - at, kMaxFileSize});
    Store(name, data + at, stored);
    at += std::min(static_cast<std::size_t>(length), size - at);
  }

  Silence silence;
  Cards cards;
  ListEverything(cards);
  AppendRoom(cards, "m1");
  AppendMessage(cards, "m0");
  AppendMessage(cards, kRoomFile);  // a message file that is the room file
  AppendMessage(cards, "gone");     // no such file: the fields stay as the last file left them
  ListEverything(cards);
  return 0;
}
