// Message cards: where appends land and how they link, the text field on the
// console and on disk, loading, stepping and the diagnostics.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "frame/SystemCalls.h"
#include "tests/cards/CardsTestSupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::At;
using testsupport::Capture;
using testsupport::Captured;
using testsupport::CardHeaderBytes;
using testsupport::FieldBytes;
using testsupport::FileExists;
using testsupport::HeaderCardBytes;
using testsupport::InWorkDir;
using testsupport::Joined;
using testsupport::kLinkFailure;
using testsupport::kLoadHeaderFailure;
using testsupport::kMessageFlag;
using testsupport::kOpenFailure;
using testsupport::kSaveHeaderFailure;
using testsupport::kUpdateFailure;
using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::MessageCardBytes;
using testsupport::PatchLe32;
using testsupport::ReadFile;
using testsupport::SetTextKeepingTail;
using testsupport::ShownDate;
using testsupport::StampBytes;
using testsupport::SystemCallsGuard;
using testsupport::TextOf;
using testsupport::WriteFile;

// Compared with everything written to err, so the wording counts to the last character, including
// both blanks after the exclamation mark. No line end is expected after it.
constexpr std::string_view kSaveBodyFailure =
    "MessageCard.SaveSelf Crashola #1!  Unable to save body text!";
// Starts with MessageHeader where the save text starts with MessageCard. The comparison is exact,
// so the prefix cannot be changed here without changing the program's text as well.
constexpr std::string_view kLoadBodyFailure =
    "MessageHeader.LoadSelf Crashola #1!  Unable to load body text!";

class MsgCardTest : public InWorkDir {
 protected:
  // A room whose message file exists and holds no card yet.
  void MakeMessageFile(RoomCard& room, std::string_view name) {
    // CreateMsgFile takes the name from the card's file_name, so it has to be set first.
    SetTextKeepingTail(room.file_name, name);
    const Captured created = Capture([&] { room.CreateMsgFile(); });
    // A failed ASSERT returns from this helper only. The test that called it is marked as failed
    // but runs on.
    ASSERT_EQ(created.err, "");
    // An empty file is a bare header card with tail card and tail byte both 21. The first card
    // therefore lands on the tail card's own position, which is how an append sees that there is
    // no earlier card to link.
    ASSERT_EQ(ReadFile(std::string(name)), HeaderCardBytes(21, 21));
  }

  // Fits only appends that must succeed without output. Tests that expect diagnostics call
  // room.AddMessage in a Capture of their own.
  static void Append(RoomCard& room, MessageCard& message) {
    const Captured appended = Capture([&] { room.AddMessage(message); });
    EXPECT_EQ(appended.out, "");
    EXPECT_EQ(appended.err, "");
  }

  static FilePos CurrentPosition(FileHandle handle) {
    // SeekHandle takes the distance in pos and hands the resulting position back in it. Moving by
    // 0 from the current place therefore asks for the position without changing it.
    FilePos pos = 0;
    SeekHandle(handle, kFromCurrent, pos);
    return pos;
  }
};

// One MessageCard object is appended three times, so each append has to set the links and the
// place afresh instead of carrying over those of the card before.
TEST_F(MsgCardTest, AppendsLandBackToBackAndLinkBothWays) {
  RoomCard room;
  MakeMessageFile(room, "msgs.tst");
  MessageCard message;

  struct Step {
    std::string_view text;
    FilePos at;
    FilePos prev;
  };
  // The header card takes 21 bytes and a message card 42 (21 of card header, 21 of text), which
  // gives 21, 21 + 42 = 63 and 63 + 42 = 105. Each prev is the at of the row above.
  const Step steps[] = {{"first", 21, kNoCard}, {"second", 63, 21}, {"third", 105, 63}};
  std::string before = ReadFile("msgs.tst");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    SetTextKeepingTail(message.bodytext, step.text);
    Append(room, message);
    const std::string file = ReadFile("msgs.tst");
    ASSERT_EQ(file.size(), At(step.at) + 42);
    EXPECT_EQ(file.substr(0, 21), HeaderCardBytes(step.at, step.at + 42));
    // The room's open file object must follow the disk, because the next append compares its place
    // with this tail card to decide about linking.
    EXPECT_EQ(room.msgfile->TailCard, step.at);
    EXPECT_EQ(room.msgfile->TailByte, step.at + 42);

    // The newest card has no successor yet, so its next link is kNoCard in every round. The stamp
    // is taken from the message after the append, as the card on disk must carry the same one.
    EXPECT_EQ(file.substr(At(step.at), 21),
              CardHeaderBytes(kMessageFlag, kNoCard, step.prev, StampBytes(message.datestamp),
                              kMessageBodySize));
    EXPECT_EQ(file.substr(At(step.at) + 21), FieldBytes(message.bodytext));

    // Of the cards already there only the previous one's nxt_infile moves.
    std::string old_cards = before.substr(21);
    // old_cards begins at file byte 21, hence the - 21, and the next link sits 5 bytes into a
    // card. For the third card that is 63 + 5 - 21 = 47, where 105 is patched in.
    if (step.prev != kNoCard) PatchLe32(old_cards, At(step.prev) + 5 - 21, step.at);
    // In the first round both sides are empty: the file was 21 bytes long and the new card starts
    // at 21. Later rounds would show any stray change to an older card.
    EXPECT_EQ(file.substr(21, At(step.at) - 21), old_cards);
    before = file;
  }

  const std::string file = ReadFile("msgs.tst");
  for (const FilePos card : {21, 63, 105}) {
    // Written out as bytes instead of taken from the shared helpers, so the check does not depend
    // on them. The length 5 is needed because the last byte is a NUL, at which a plain literal
    // would end.
    EXPECT_EQ(file.substr(At(card), 5), std::string("\x4D\x53\x47\x20\x00", 5)) << card;
    EXPECT_EQ(Le16At(file, At(card) + 19), 21) << card;
  }
}

TEST_F(MsgCardTest, TextFieldOnConsoleAndDisk) {
  struct Case {
    std::string_view name;
    std::vector<std::string> lines;  // typed into the same card, in turn
    std::string echoed;              // by the last line
    std::string stored;              // all 21 bytes of the field
    std::string shown;
  };
  const std::string full = "abcdefghijklmnopqrstu";
  // The field has no room for a terminator when 21 characters are typed, so showing must stop at
  // the field's size. In the last case "hi" and its NUL replace three bytes and
  // "defghijklmnopqrstu" stays behind them: stored, but not shown.
  const Case cases[] = {
      {"exactly 21 characters", {full}, full, full, full},
      {"longer line is cut at 21", {full + "vwxyz"}, full, full, full},
      {"empty line", {""}, "", std::string(21, '\0'), ""},
      {"shorter text over a longer one",
       {full, "hi"},
       "hi",
       std::string("hi\0", 3) + full.substr(3),
       "hi"},
  };
  // Each case gets its own file, m0.tst to m3.tst, so its card is the first one and the text
  // always starts at byte 42.
  int file_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomCard room;
    const std::string name = "m" + std::to_string(file_number++) + ".tst";
    MakeMessageFile(room, name);
    MessageCard message;
    Captured typed;
    for (const std::string& line : c.lines) {
      // Each line overwrites the captured output of the one before, so only the echo of the last
      // line is left to compare. The card itself keeps its bytes between the lines.
      typed = Capture([&] { message.InputSelf(); }, line + "\n");
    }
    // No prompt and no line end: the next output goes on the echo's line.
    EXPECT_EQ(typed.out, c.echoed);
    EXPECT_EQ(FieldBytes(message.bodytext), c.stored);

    Append(room, message);
    // The text starts behind the header card and the card header, 21 + 21 = 42, and runs to the
    // end of the file. All 21 bytes are compared, including what lies behind a NUL.
    EXPECT_EQ(ReadFile(name).substr(42), c.stored);

    const Captured shown = Capture([&] { message.ShowSelf(); });
    EXPECT_EQ(shown.out, ShownDate(message.datestamp.date) + c.shown + "\r\n");
  }
}

TEST_F(MsgCardTest, LoadSelfReadsTwentyOneBodyBytesWhateverBodysizeSays) {
  const std::string body = "ABCDEFGHIJKLMNOPQRSTU";
  // Sizes below and above the real 21. Obeying 0 or 5 would cut the text short, and obeying
  // kPlaceBodySize would run on into the bytes behind the card.
  for (const std::uint16_t bodysize : {std::uint16_t{0}, std::uint16_t{5}, kPlaceBodySize}) {
    SCOPED_TRACE(bodysize);
    WriteFile("odd.tst", HeaderCardBytes(21, 63) +
                             MessageCardBytes(kNoCard, kNoCard, body, bodysize) +
                             "trailing bytes beyond the card");
    FirstCard file;
    file.OpenFile("odd.tst");
    ASSERT_TRUE(file.HeaderLoaded());
    // SeekHandle writes the reached position back into its argument, so a named variable is needed
    // here.
    FilePos start = 21;
    SeekHandle(file.Handle(), kFromStart, start);
    MessageCard message;
    const Captured loaded = Capture([&] { message.LoadSelf(file.Handle()); });
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(FieldBytes(message.bodytext), body);
    // The count covers the card header and the text, 21 + 21, and not the stored bodysize. The
    // handle accordingly stops at 21 + 42 = 63, in front of the trailing bytes.
    EXPECT_EQ(message.loaded_bytes(), 42u);
    EXPECT_EQ(CurrentPosition(file.Handle()), 63);
    file.CloseFile();
  }
}

TEST_F(MsgCardTest, SteppingStopsAtTheEndsOfTheChain) {
  RoomCard room;
  MakeMessageFile(room, "msgs.tst");
  MessageCard typed;
  for (const std::string_view text : {"one", "two"}) {
    SetTextKeepingTail(typed.bodytext, text);
    Append(room, typed);
  }

  FirstCard file;
  file.OpenFile("msgs.tst");
  const FileHandle handle = file.Handle();
  FilePos start = 21;
  SeekHandle(handle, kFromStart, start);
  MessageCard message;
  message.LoadSelf(handle);
  // The first card has no predecessor. The refusal must leave the handle where LoadSelf stopped,
  // at 21 + 42 = 63.
  EXPECT_FALSE(message.PrevMessage(handle));
  EXPECT_EQ(CurrentPosition(handle), 63);
  // Stepping only places the handle at the start of the next card; LoadSelf has to follow to read
  // it. As the cards lie back to back, that start is the same 63 at which the first load ended.
  ASSERT_TRUE(message.NextMessage(handle));
  EXPECT_EQ(CurrentPosition(handle), 63);
  message.LoadSelf(handle);
  EXPECT_EQ(TextOf(message.bodytext), "two");
  EXPECT_EQ(CurrentPosition(handle), 105);
  // The second card is the last one, so the step is refused and the handle stays at the end of
  // that card, 63 + 42 = 105.
  EXPECT_FALSE(message.NextMessage(handle));
  EXPECT_EQ(CurrentPosition(handle), 105);
  file.CloseFile();
}

TEST_F(MsgCardTest, LoadSelfOnAnInvalidHandleReportsEveryReadAndKeepsTheText) {
  MessageCard message;
  SetTextKeepingTail(message.bodytext, "kept");
  // Set to a real position beforehand, so that a failed read that cleared or overwrote the link
  // would show at the end of the test.
  message.nxt_infile = 63;
  const Captured loaded = Capture([&] { message.LoadSelf(kNoHandle); });
  // Loading does not give up at the first failure: the header's reports come first, then the one
  // for the text.
  EXPECT_EQ(loaded.err, Joined(kLoadHeaderFailure) + std::string(kLoadBodyFailure));
  EXPECT_EQ(loaded.out, "");
  EXPECT_EQ(TextOf(message.bodytext), "kept");
  EXPECT_EQ(message.nxt_infile, 63);
}

TEST_F(MsgCardTest, RefusedBodyWriteIsReportedAndLeavesTheHeaderCard) {
  RoomCard room;
  MakeMessageFile(room, "msgs.tst");
  MessageCard message;
  SetTextKeepingTail(message.bodytext, "lost");
  {
    SystemCalls calls = PosixSystemCalls();
    // The card goes in one write: it stops in front of the body, whose own
    // write then fails. Bodies of a message file start at multiples of 42.
    calls.pwrite = [](int fd, const void* buffer, std::size_t count, long long offset) -> long {
      constexpr long long kCard = kCardHeaderSize + kMessageBodySize;
      // The first condition keeps the header card at offset 0 out, since 0 is a multiple of 42
      // too. The first card's text starts at 42, so the retry for the rest of that card is
      // refused.
      if (offset >= kCard && offset % kCard == 0) {
        errno = EIO;
        return -1;
      }
      // The next text start behind offset. For the card at 21 it is (21 / 42 + 1) * 42 = 42, so 21
      // of its 42 bytes pass. The header card at offset 0 has 42 bytes of room and is written
      // whole.
      const long long body = (offset / kCard + 1) * kCard;
      const auto before_body = static_cast<std::size_t>(body - offset);
      return PosixSystemCalls().pwrite(fd, buffer, std::min(count, before_body), offset);
    };
    const SystemCallsGuard failing(calls);
    const Captured appended = Capture([&] { room.AddMessage(message); });
    EXPECT_EQ(appended.err, kSaveBodyFailure);
  }
  // Only the header card is compared, because the first 21 bytes of the broken card did reach the
  // file behind it.
  EXPECT_EQ(ReadFile("msgs.tst").substr(0, 21), HeaderCardBytes(21, 21));

  // The space of the broken card is taken over by the next append.
  SetTextKeepingTail(message.bodytext, "kept");
  Append(room, message);
  const std::string file = ReadFile("msgs.tst");
  // 21 + 42: the new card lies at 21 again and not behind the remains of the broken one.
  ASSERT_EQ(file.size(), 63u);
  EXPECT_EQ(file.substr(0, 21), HeaderCardBytes(21, 63));
  EXPECT_EQ(TextOf(message.bodytext), file.substr(42, 4));
}

// The card ranges' locks refused, as when another process held them; what
// reaches the system of the unlocks that follow.
int g_unlocks_reaching_the_system = 0;

// Refuses only write locks asked for without waiting. Requests with F_OFD_SETLKW, the kind
// RefuseHeaderCardLock turns away, go through, so the header card can still be locked.
int RefuseCardLocks(int fd, int command, void* lock) {
  const auto* region = static_cast<const struct flock*>(lock);
  if (command == F_OFD_SETLK && region->l_type == F_WRLCK) {
    errno = EAGAIN;
    return -1;
  }
  if (command == F_OFD_SETLK && region->l_type == F_UNLCK) ++g_unlocks_reaching_the_system;
  return PosixSystemCalls().lock(fd, command, lock);
}

TEST_F(MsgCardTest, AppendsWhoseLocksAreRefusedStillLinkAndSayNothing) {
  RoomCard room;
  MakeMessageFile(room, "msgs.tst");
  MessageCard message;
  // The counter is a global because a plain function pointer carries no state, so it has to be
  // reset before use.
  g_unlocks_reaching_the_system = 0;
  {
    SystemCalls calls = PosixSystemCalls();
    calls.lock = RefuseCardLocks;
    const SystemCallsGuard refusing(calls);
    for (const std::string_view text : {"first", "second"}) {
      SetTextKeepingTail(message.bodytext, text);
      Append(room, message);  // nothing on either channel
    }
  }
  // The refused locks were never held, so their unlocks end in the layer.
  EXPECT_EQ(g_unlocks_reaching_the_system, 0);
  const std::string file = ReadFile("msgs.tst");
  ASSERT_EQ(file.size(), 105u);
  EXPECT_EQ(file.substr(0, 21), HeaderCardBytes(63, 105));
  // The next link lies 5 bytes into a card and the previous link 9 bytes in. The cards at 21 and
  // 63 must point at each other although neither range was locked.
  EXPECT_EQ(Le32At(file, 21 + 5), 63);
  EXPECT_EQ(Le32At(file, 63 + 9), 21);
}

TEST_F(MsgCardTest, AppendsToAMissingFileReportEveryTransferAndWriteNothing) {
  // The first append links a card at the position the failed seek reports
  // (-1) to the tail card 0; afterwards the tail card is that same -1, so
  // there is nothing to link.
  const std::string first = Joined(kOpenFailure) + Joined(kSaveHeaderFailure) +
                            std::string(kLinkFailure) + std::string(kSaveBodyFailure) +
                            Joined(kUpdateFailure);
  const std::string later = Joined(kOpenFailure) + Joined(kSaveHeaderFailure) +
                            std::string(kSaveBodyFailure) + Joined(kUpdateFailure);
  RoomCard room;
  // The directory does not exist, so the open fails and no file can come into being either.
  SetTextKeepingTail(room.file_name, "nodir/gone.tst");
  MessageCard message;
  SetTextKeepingTail(message.bodytext, "nowhere");
  // The same room is used throughout, so its tail card carries over from one append to the next.
  // The third round shows that the state no longer changes after the second.
  for (const std::string* expected : {&first, &later, &later}) {
    const Captured appended = Capture([&] { room.AddMessage(message); });
    EXPECT_EQ(appended.err, *expected);
    EXPECT_EQ(appended.out, "");
  }
  EXPECT_FALSE(FileExists("nodir"));
}

// What IoStatus holds after each step of an append that went wrong, and
// after one that went right.
long FailBodyWrites(int fd, const void* buffer, std::size_t count, long long offset) {
  // Lets the header card through and refuses everything behind it, the card headers as well as the
  // texts.
  if (offset >= kHeaderCardSize) {
    errno = ENOSPC;
    return -1;
  }
  return PosixSystemCalls().pwrite(fd, buffer, count, offset);
}

int RefuseHeaderCardLock(int fd, int command, void* lock) {
  // The waiting request is the one used for the header card. Requests that do not wait are passed
  // on.
  if (command == F_OFD_SETLKW) {
    errno = ENOLCK;
    return -1;
  }
  return PosixSystemCalls().lock(fd, command, lock);
}

TEST_F(MsgCardTest, IoStatusSaysWhatWentWrong) {
  struct Case {
    const char* what;
    std::string file;  // bytes of the file; none: no file
    bool fail_writes;
    bool refuse_lock;
    std::uint16_t after_open;
    std::uint16_t after_save;
  };
  const std::string empty = HeaderCardBytes(21, 21);
  // In the damaged card the tail byte 99 lies beyond the 21 bytes the file has. Where opening
  // already fails, the status after the save is still the one from the open; only the full disk
  // shows up first in the save.
  const Case cases[] = {
      {"a sound file", empty, false, false, 0, 0},
      {"a missing file", "", false, false, kDosFileNotFound, kDosFileNotFound},
      {"a damaged header card", HeaderCardBytes(21, 99), false, false, kDosInvalidData,
       kDosInvalidData},
      {"a file cut inside the header card", empty.substr(0, 10), false, false, kDosInvalidData,
       kDosInvalidData},
      {"a full disk", empty, true, false, 0, kDosDiskFull},
      {"no lock service", empty, false, true, kDosGeneralFailure, kDosGeneralFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one name, so the file of the case before must go; otherwise the missing file
    // would be found. Removing a file that does not exist is no error.
    std::filesystem::remove("msgs.tst");
    if (!c.file.empty()) WriteFile("msgs.tst", c.file);
    SystemCalls calls = PosixSystemCalls();
    if (c.fail_writes) calls.pwrite = FailBodyWrites;
    if (c.refuse_lock) calls.lock = RefuseHeaderCardLock;
    const SystemCallsGuard guard(calls);
    FirstCard file;
    MessageCard message;
    SetTextKeepingTail(message.bodytext, "text");
    std::uint16_t after_open = 0;
    std::uint16_t after_save = 0;
    // Capture keeps the expected diagnostics off the console. IoStatus is read directly after each
    // step, before the next operation can change it.
    Capture([&] {
      file.OpenFileForAppend("msgs.tst");
      after_open = IoStatus();
      message.SaveSelf(file);
      after_save = IoStatus();
      file.CloseFile();
    });
    EXPECT_EQ(after_open, c.after_open);
    EXPECT_EQ(after_save, c.after_save);
  }
}

TEST_F(MsgCardTest, IoStatusAfterACreationThatFailed) {
  WriteFile("taken.tst", HeaderCardBytes(21, 21));
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"taken.tst", kDosFileExists}, {"nodir/new.tst", kDosFileNotFound}, {"new.tst", 0}};
  for (const auto& [name, status] : cases) {
    SCOPED_TRACE(name);
    FirstCard file;
    // Starts at a value other than 0, so that the case expecting 0 cannot pass without the status
    // having been read.
    std::uint16_t after = 99;
    // A C++17 lambda cannot capture a structured binding, so the name is passed on through an
    // ordinary variable.
    const std::string_view to_create = name;
    Capture([&] {
      file.CreateFile(to_create);
      after = IoStatus();
    });
    EXPECT_EQ(after, status);
  }
}

}  // namespace
}  // namespace cardfile
