// A disk that fills up in the middle of an append: the failed fields say so,
// the header card stays as it was, so the file is still sound, and the next
// append takes over the bytes the cut-off card left behind.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"
#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "frame/SystemCalls.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::AppendCard;
using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::CardChain;
using testsupport::CardKind;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::SpawnChild;
using testsupport::SystemCallsGuard;
using testsupport::Tail;
using testsupport::Texts;
using testsupport::WaitForChild;
using testsupport::WorkDir;
using testsupport::WriteFile;

const std::string kFile = "cards";

// A card file holding two cards of the kind, and its bytes.
std::string MakeTwoCardFile(CardKind kind) {
  FirstCard file;
  const Captured made = CaptureOutput([&] {
    file.CreateFile(kFile);
    AppendCard(kFile, kind, "one");
    AppendCard(kFile, kind, "two");
  });
  EXPECT_EQ(made.err, "");
  return ReadFile(kFile);
}

// The diagnostics of one append in a child that may write only below limit.
std::string AppendBelowLimit(CardKind kind, std::size_t limit) {
  int diagnostics[2];
  if (pipe(diagnostics) != 0) return "no pipe";
  // Not a file: the child's size limit would cut its diagnostics off too.
  const pid_t child = SpawnChild(
      [&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{};
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 1;
        AppendCard(kFile, kind, "cut off");
        return 0;
      },
      -1, -1, diagnostics[1]);
  close(diagnostics[1]);
  std::string err;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = read(diagnostics[0], buffer, sizeof buffer)) > 0) {
    err.append(buffer, static_cast<std::size_t>(n));
  }
  close(diagnostics[0]);
  EXPECT_EQ(WaitForChild(child), 0);
  return err;
}

#define HEADER "CardHeader.SaveHeader Crashola "
#define MESSAGE "MessageCard.SaveSelf Crashola #1!  Unable to save "
#define ROOM "RoomCard.SaveSelf Crashola #1!  Unable to save "

struct FullCase {
  const char* what;
  CardKind kind;
  std::size_t room;  // bytes the file may still grow by
  const char* diagnostics;
};

const FullCase kFullCases[] = {
    {"message, no byte left", CardKind::kMessage, 0,
     HEADER "#1!  Unable to save startflag!" HEADER "#2!  Unable to save nxt_infile ptr" HEADER
            "#3!  Unable to save prv_infile ptr" HEADER "#4!  Unable to save datestamp" HEADER
            "#5!  Unable to save bodysize" MESSAGE "body text!"},
    {"message, full inside prv_infile", CardKind::kMessage, 10,
     HEADER "#3!  Unable to save prv_infile ptr" HEADER "#4!  Unable to save datestamp" HEADER
            "#5!  Unable to save bodysize" MESSAGE "body text!"},
    {"message, full inside the body", CardKind::kMessage, 30, MESSAGE "body text!"},
    {"room, full inside the file name", CardKind::kRoom, 21 + 50,
     ROOM "file name!" ROOM "first msg ptr!" ROOM "last msg ptr!" ROOM "msg list!"},
    {"room, full inside the list", CardKind::kRoom, 21 + 100, ROOM "msg list!"},
};

TEST(FullDisk, CutOffAppendKeepsTheFileSoundAndTheNextOneTakesOver) {
  WorkDir dir;
  for (const FullCase& c : kFullCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kFile);
    const std::string before = MakeTwoCardFile(c.kind);
    const CardChain two = ReadChain(before);
    ASSERT_TRUE(two.sound()) << two.problem;

    EXPECT_EQ(AppendBelowLimit(c.kind, before.size() + c.room), c.diagnostics);
    const std::string cut = ReadFile(kFile);
    EXPECT_EQ(cut.size(), before.size() + c.room);
    EXPECT_EQ(cut.substr(0, 21), before.substr(0, 21)) << "the header card moved on";
    const CardChain cut_file = ReadChain(cut, Tail::kCutOff);
    ASSERT_TRUE(cut_file.sound()) << cut_file.problem;
    EXPECT_EQ(Texts(cut_file, c.kind), (std::vector<std::string>{"one", "two"}));

    // With the limit gone, the next append goes where the cut-off card began.
    const Captured after = CaptureOutput([&] { AppendCard(kFile, c.kind, "after"); });
    EXPECT_EQ(after.err, "");
    const CardChain sound = ReadChain(ReadFile(kFile));
    ASSERT_TRUE(sound.sound()) << sound.problem;
    EXPECT_EQ(Texts(sound, c.kind), (std::vector<std::string>{"one", "two", "after"}));
    EXPECT_EQ(sound.cards.back().position, two.tail_byte);
  }
}

// ---- the layer's own retries and failures, with the system calls replaced ----

int g_fail_errno = 0;
off_t g_fail_from = -1;  // where the disk is full; -1: nowhere
bool g_interrupt_next = false;

// Interrupts every other call, writes at most 3 bytes at a time, and stops
// at g_fail_from as a full disk does.
// How much of a write of count bytes at offset at goes through; -1 with
// errno when none does.
long ChoppyAllowed(std::size_t count, off_t at) {
  g_interrupt_next = !g_interrupt_next;
  if (g_interrupt_next) {
    errno = EINTR;
    return -1;
  }
  std::size_t allowed = std::min<std::size_t>(count, 3);
  if (g_fail_from >= 0) {
    if (at >= g_fail_from) {
      errno = g_fail_errno;
      return -1;
    }
    allowed = std::min(allowed, static_cast<std::size_t>(g_fail_from - at));
  }
  return static_cast<long>(allowed);
}

long ChoppyWrite(int fd, const void* buffer, std::size_t count) {
  const long allowed = ChoppyAllowed(count, lseek(fd, 0, SEEK_CUR));
  if (allowed < 0) return -1;
  return PosixSystemCalls().write(fd, buffer, static_cast<std::size_t>(allowed));
}

long ChoppyPwrite(int fd, const void* buffer, std::size_t count, long long offset) {
  const long allowed = ChoppyAllowed(count, static_cast<off_t>(offset));
  if (allowed < 0) return -1;
  return PosixSystemCalls().pwrite(fd, buffer, static_cast<std::size_t>(allowed), offset);
}

class ChoppyDisk final {
 public:
  ChoppyDisk(int error, off_t full_from) {
    g_fail_errno = error;
    g_fail_from = full_from;
    g_interrupt_next = false;
    SystemCalls calls = PosixSystemCalls();
    calls.write = ChoppyWrite;
    calls.pwrite = ChoppyPwrite;
    previous_ = SetSystemCallsForTesting(calls);
  }
  ~ChoppyDisk() { SetSystemCallsForTesting(previous_); }
  ChoppyDisk(const ChoppyDisk&) = delete;
  ChoppyDisk& operator=(const ChoppyDisk&) = delete;

 private:
  SystemCalls previous_{};
};

TEST(FullDisk, ShortAndInterruptedWritesStillMakeWholeCards) {
  WorkDir dir;
  const Captured run = CaptureOutput([] {
    ChoppyDisk disk(0, -1);
    FirstCard file;
    file.CreateFile(kFile);
    AppendCard(kFile, CardKind::kRoom, "room");
    AppendCard(kFile, CardKind::kMessage, "message");
    AppendCard(kFile, CardKind::kRoom, "another room");
  });
  EXPECT_EQ(run.err, "");
  const CardChain file = ReadChain(ReadFile(kFile));
  ASSERT_TRUE(file.sound()) << file.problem;
  ASSERT_EQ(file.cards.size(), 3U);
  EXPECT_EQ(file.cards[0].RoomName(), "room");
  EXPECT_EQ(file.cards[1].MessageText(), "message");
  EXPECT_EQ(file.cards[2].RoomName(), "another room");
}

TEST(FullDisk, DiskErrorsInTheBodyAreReportedAndLeaveTheHeaderCard) {
  const int errors[] = {ENOSPC, EIO, EFBIG};
  WorkDir dir;
  for (const int error : errors) {
    SCOPED_TRACE("errno " + std::to_string(error));
    std::filesystem::remove(kFile);
    const std::string before = MakeTwoCardFile(CardKind::kMessage);
    const auto body = static_cast<off_t>(before.size()) + 21 + 5;
    const Captured run = CaptureOutput([&] {
      ChoppyDisk disk(error, body);
      AppendCard(kFile, CardKind::kMessage, "lost");
    });
    EXPECT_EQ(run.err, MESSAGE "body text!");
    const std::string cut = ReadFile(kFile);
    EXPECT_EQ(cut.substr(0, 21), before.substr(0, 21));
    const CardChain file = ReadChain(cut, Tail::kCutOff);
    ASSERT_TRUE(file.sound()) << file.problem;
    EXPECT_EQ(file.MessageTexts(), (std::vector<std::string>{"one", "two"}));
  }
}

// ---- failures below TailByte: the link and the header card ----

// A file of enough message cards that TailByte needs three bytes, so a link
// or a TailCard cut after two of its bytes names a place that is no card.
constexpr int kManyCards = 1700;

std::string ManyMessages() {
  std::string bytes;
  const std::int32_t tail = 21 + 42 * kManyCards;
  bytes += testsupport::HeaderCardBytes(tail - 42, tail);
  for (int i = 0; i < kManyCards; ++i) {
    const std::int32_t pos = 21 + 42 * i;
    bytes += testsupport::MessageCardBytes(i + 1 < kManyCards ? pos + 42 : 0, i == 0 ? 0 : pos - 42,
                                           "card " + std::to_string(i));
  }
  return bytes;
}

TEST(FullDisk, ALinkWrittenOnlyInPartIsPutBack) {
  WorkDir dir;
  const std::string before = ManyMessages();
  WriteFile(kFile, before);
  // A file size limit two bytes into the last card's nxt_infile: the card
  // past TailByte cannot be written at all, the link only half.
  const std::size_t link = static_cast<std::size_t>(21 + 42 * (kManyCards - 1) + 5);
  EXPECT_EQ(AppendBelowLimit(CardKind::kMessage, link + 2), HEADER
            "#1!  Unable to save startflag!" HEADER "#2!  Unable to save nxt_infile ptr" HEADER
            "#3!  Unable to save prv_infile ptr" HEADER "#4!  Unable to save datestamp" HEADER
            "#5!  Unable to save bodysize" HEADER "#6!  Unable to update pointers!" MESSAGE
            "body text!");
  const std::string cut = ReadFile(kFile);
  EXPECT_EQ(cut.substr(link, 4), std::string(4, '\0')) << "the link was left half written";
  EXPECT_TRUE(cut == before) << "the file changed";

  const Captured after = CaptureOutput([] { AppendCard(kFile, CardKind::kMessage, "after"); });
  EXPECT_EQ(after.err, "");
  const CardChain file = ReadChain(ReadFile(kFile));
  ASSERT_TRUE(file.sound()) << file.problem;
  ASSERT_EQ(file.cards.size(), static_cast<std::size_t>(kManyCards + 1));
  EXPECT_EQ(file.cards.back().MessageText(), "after");
}

// Writes into the header card fail from g_bad_from on, as on a bad sector: a
// write that reaches it stops there, and the next one fails with EIO. Writes
// past the header card go through.
off_t g_bad_from = 0;

long BadHeaderCardPwrite(int fd, const void* buffer, std::size_t count, long long at) {
  if (at >= 21) return PosixSystemCalls().pwrite(fd, buffer, count, at);
  if (at >= g_bad_from) {
    errno = EIO;
    return -1;
  }
  const auto allowed = std::min(count, static_cast<std::size_t>(g_bad_from - at));
  return PosixSystemCalls().pwrite(fd, buffer, allowed, at);
}

long BadHeaderCardWrite(int fd, const void* buffer, std::size_t count) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at >= 21) return PosixSystemCalls().write(fd, buffer, count);
  if (at >= g_bad_from) {
    errno = EIO;
    return -1;
  }
  const auto allowed = std::min(count, static_cast<std::size_t>(g_bad_from - at));
  return PosixSystemCalls().write(fd, buffer, allowed);
}

#define UPDATE "FirstCard.UpdateFirstCard Crashola "

TEST(FullDisk, AHeaderCardRewriteThatFailsLeavesTheOldOne) {
  const struct {
    off_t bad_from;
    const char* diagnostics;  // those of the fields that do not reach the disk
  } cases[] = {
      {0, UPDATE "#1!  Unable to write HeadCard pointer!" UPDATE
                 "#2!  Unable to write HeadByte pointer!" UPDATE
                 "#3!  Unable to write TailCard pointer!" UPDATE
                 "#4!  Unable to write TailByte pointer!" UPDATE
                 "#5!  Unable to write FileType!" UPDATE "#6!  Unable to write MaxSize!"},
      {10, UPDATE "#3!  Unable to write TailCard pointer!" UPDATE
                  "#4!  Unable to write TailByte pointer!" UPDATE
                  "#5!  Unable to write FileType!" UPDATE "#6!  Unable to write MaxSize!"},
      {14, UPDATE "#4!  Unable to write TailByte pointer!" UPDATE
                  "#5!  Unable to write FileType!" UPDATE "#6!  Unable to write MaxSize!"},
      {20, UPDATE "#6!  Unable to write MaxSize!"},
  };
  WorkDir dir;
  const std::string before = ManyMessages();
  for (const auto& c : cases) {
    SCOPED_TRACE("bad from byte " + std::to_string(c.bad_from));
    WriteFile(kFile, before);
    g_bad_from = c.bad_from;
    SystemCalls calls = PosixSystemCalls();
    calls.write = BadHeaderCardWrite;
    calls.pwrite = BadHeaderCardPwrite;
    Captured run;
    {
      const SystemCallsGuard guard(calls);
      run = CaptureOutput([] { AppendCard(kFile, CardKind::kMessage, "lost"); });
    }
    EXPECT_EQ(run.err, c.diagnostics);
    const std::string after = ReadFile(kFile);
    EXPECT_EQ(after.substr(0, 21), before.substr(0, 21));
    const CardChain file = ReadChain(after, Tail::kCutOff);
    ASSERT_TRUE(file.sound()) << file.problem;
    EXPECT_EQ(file.cards.size(), static_cast<std::size_t>(kManyCards));

    const Captured next = CaptureOutput([] { AppendCard(kFile, CardKind::kMessage, "next"); });
    EXPECT_EQ(next.err, "");
    const CardChain appended = ReadChain(ReadFile(kFile));
    ASSERT_TRUE(appended.sound()) << appended.problem;
    EXPECT_EQ(appended.cards.back().MessageText(), "next");
  }
}

}  // namespace
}  // namespace cardfile
