/*
 * Runs FirstCard against real files in a work directory and compares file bytes, loaded fields and
 * both output channels with what is expected. Fields mirrors the six values of the 21-byte header
 * card: a test plants sentinel values, makes a call and reads the fields back, so an untouched
 * value can be told from a loaded one. Appends need a file that was created first, then opened for
 * append, saved to and closed, with the tail position passing from one append to the next through
 * the header card. A failing disk is imitated by replacing the write call for the length of a
 * guard.
 */
#include "cardfile/FirstCard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/FileAccess.h"
#include "cardfile/MsgCard.h"
#include "cardfile/TimeDate.h"
#include "frame/SystemCalls.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/CardImage.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::AsBytes;
using testsupport::Bytes;
using testsupport::CaptureOutput;
using testsupport::InWorkDir;
using testsupport::PositionOf;
using testsupport::ReadFileBytes;
using testsupport::SystemCallsGuard;
using testsupport::WriteFileBytes;

// Four little-endian pointers of 21 (0x15), a FileType byte of 0 and a MaxSize of 0, together 4 *
// 4 + 1 + 4 = 21 bytes. With no cards yet, head and tail both point just past the header card,
// where the first card will go.
const Bytes kFreshFile{0x15, 0, 0, 0, 0x15, 0, 0, 0, 0x15, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0, 0};

// Stands in for the header fields of a FirstCard so that they can be compared and printed as one
// value. The members follow the order in the file, which the positional initialisers in the tests
// rely on.
struct Fields {
  FilePos head_card;
  FilePos head_byte;
  FilePos tail_card;
  FilePos tail_byte;
  std::uint8_t file_type;
  std::int32_t max_size;
  friend bool operator==(const Fields&, const Fields&) = default;
};

// The cast makes file_type print as a number; a std::uint8_t would be written as a character.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{" << f.head_card << ", " << f.head_byte << ", " << f.tail_card << ", "
            << f.tail_byte << ", " << static_cast<int>(f.file_type) << ", " << f.max_size << "}";
}

Fields FieldsOf(const FirstCard& file) {
  return {file.HeadCard, file.HeadByte, file.TailCard, file.TailByte, file.FileType, file.MaxSize};
}

// Values that no load or create would produce, to show what was left alone.
constexpr Fields kSentinel{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x0D0D0D0D, 0xEE, 0x0F0F0F0F};

void SetFields(FirstCard& file, const Fields& f) {
  file.HeadCard = f.head_card;
  file.HeadByte = f.head_byte;
  file.TailCard = f.tail_card;
  file.TailByte = f.tail_byte;
  file.FileType = f.file_type;
  file.MaxSize = f.max_size;
}

// The qualified name is needed: without it the call would name this function again instead of the
// shared builder.
Bytes HeaderCardBytes(const Fields& f) {
  return AsBytes(testsupport::HeaderCardBytes(
      {f.head_card, f.head_byte, f.tail_card, f.tail_byte, f.file_type, f.max_size}));
}

// The handle is padded to five places and followed by a space, so -1 appears as three spaces and
// "-1" before that last space.
std::string HandleLine(FileHandle handle) {
  char text[32];
  std::snprintf(text, sizeof text, "...File Desc: %5d \r\n", handle);
  return text;
}

class FirstCardTest : public InWorkDir {};

// CreateFile reports the name as it was given, while on disk the base name is cut to eight
// characters: longername9.tst becomes longerna.tst. A directory in front is kept.
TEST_F(FirstCardTest, CreateFileWritesAnEmptyHeaderCardAndReportsIt) {
  ASSERT_EQ(mkdir("sub", 0777), 0);
  const struct {
    std::string_view name;
    std::string path;  // where the file lands
  } cases[] = {
      {"flr-room.tst", "flr-room.tst"},
      {"longername9.tst", "longerna.tst"},
      {"sub/rooms.tst", "sub/rooms.tst"},
  };
  for (const auto& c : cases) {
    FirstCard file;
    // The sentinel shows that CreateFile sets all six fields itself, including the two that end up
    // as 0.
    SetFields(file, kSentinel);
    const auto captured = CaptureOutput([&] { file.CreateFile(c.name); });
    EXPECT_GE(file.FileDesc, 0) << c.name;
    EXPECT_EQ(captured.out,
              "...     Name: " + std::string(c.name) + "\r\n" + HandleLine(file.FileDesc));
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(ReadFileBytes(c.path), kFreshFile) << c.name;
    EXPECT_EQ(FieldsOf(file), (Fields{21, 21, 21, 21, 0, 0}));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Handle(), kNoHandle);
    // CreateFile closes the file before it returns. FileDesc keeps the old number for the report,
    // so the system is asked whether that number is still open.
    EXPECT_EQ(fcntl(file.FileDesc, F_GETFD), -1) << "left open";
  }
  // The order of directory entries is unspecified, hence the sort. The complete list also shows
  // that no helper file stays behind.
  std::vector<std::string> entries = DirectoryEntries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"flr-room.tst", "longerna.tst", "sub"}));
  EXPECT_EQ(std::filesystem::directory_iterator("sub")->path().filename(), "rooms.tst");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("sub"), {}), 1);
}

// The stored header differs from a fresh one and has four bytes behind it, so overwriting,
// truncating or resetting the file would show. The fields must keep the sentinel, as nothing is
// loaded from a file that was not created.
TEST_F(FirstCardTest, CreateFileOverAnExistingFileLeavesItAsItWas) {
  constexpr Fields kStored{21, 0x11223344, 21, 21, 7, -5};
  Bytes existing = HeaderCardBytes(kStored);
  existing.insert(existing.end(), {'t', 'a', 'i', 'l'});
  WriteFileBytes("flr-room.tst", existing);

  FirstCard file;
  SetFields(file, kSentinel);
  const auto captured = CaptureOutput([&] { file.CreateFile("flr-room.tst"); });
  EXPECT_EQ(captured.out,
            "...     Name: flr-room.tst\r\n"
            "...File Desc:    -1 \r\n"
            "File already exists!\r\n");
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(file.FileDesc, kNoHandle);
  EXPECT_EQ(FieldsOf(file), kSentinel);
  EXPECT_EQ(ReadFileBytes("flr-room.tst"), existing);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"flr-room.tst"}) << "temporary file left";

  // The refused creation must leave the object usable: the same FirstCard can open the file and
  // load its real fields.
  const auto reopened = CaptureOutput([&] { file.OpenFile("flr-room.tst"); });
  EXPECT_EQ(reopened.err, "");
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(FieldsOf(file), kStored);
  file.CloseFile();
}

// All six writes are tried and reported even though the first has failed already. Afterwards the
// directory must be empty, so neither the named file nor a temporary one survives.
TEST_F(FirstCardTest, CreateFileWhoseWritesFailNamesNoFile) {
  SystemCalls calls = PosixSystemCalls();
  // Fails as a full disk does, returning -1 with errno set.
  calls.write = [](int, const void*, std::size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  FirstCard file;
  testsupport::Captured captured;
  {
    SystemCallsGuard guard(calls);
    captured = CaptureOutput([&] { file.CreateFile("full.tst"); });
  }
  EXPECT_EQ(captured.err,
            "FirstCard.CreateFile Crashola #1!  Unable to write headcard pointer!"
            "FirstCard.CreateFile Crashola #2!  Unable to write headbyte pointer!"
            "FirstCard.CreateFile Crashola #3!  Unable to write tailcard pointer!"
            "FirstCard.CreateFile Crashola #4!  Unable to write tailbyte pointer!"
            "FirstCard.CreateFile Crashola #5!  Unable to write filetype!"
            "FirstCard.CreateFile Crashola #6!  Unable to load maxsize!");
  // A search with rfind that may only start at 0 tests for a prefix. The handle number after it is
  // not known in advance.
  EXPECT_EQ(captured.out.rfind("...     Name: full.tst\r\n...File Desc: ", 0), 0u) << captured.out;
  EXPECT_TRUE(DirectoryEntries().empty()) << "a file with a cut header card was left";
}

// The failed open does not stop the header from being loaded, so one diagnostic for the open is
// followed by one for each of the six fields. The fields themselves keep their old values.
TEST_F(FirstCardTest, OpenFileOfAMissingFileGivesSevenDiagnostics) {
  FirstCard file;
  SetFields(file, kSentinel);
  const auto captured = CaptureOutput([&] { file.OpenFile("missing.tst"); });
  EXPECT_EQ(captured.err,
            "FirstCard.OpenFile Crashola #1!  Unable to open file!"
            "FirstCard.OpenFile Crashola #1!  Unable to load HeadCard pointer!"
            "FirstCard.OpenFile Crashola #2!  Unable to load HeadByte pointer!"
            "FirstCard.OpenFile Crashola #3!  Unable to load TailCard pointer!"
            "FirstCard.OpenFile Crashola #4!  Unable to load TailByte pointer!"
            "FirstCard.OpenFile Crashola #5!  Unable to load FileType!"
            "FirstCard.OpenFile Crashola #6!  Unable to load MaxSize!");
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(FieldsOf(file), kSentinel);
  EXPECT_EQ(file.FileDesc, kNoHandle);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FirstCardTest, OpenFileOfAShortFileIsSilentAndKeepsWhatWasNotThere) {
  // Ten bytes fill HeadCard and HeadByte and half of TailCard. The bytes 0x33 and 0x44 replace the
  // two low bytes of 0x0C0C0C0C, which gives 0x0C0C4433.
  Fields ten_bytes = kSentinel;
  ten_bytes.head_card = 21;
  ten_bytes.head_byte = 0x22;
  ten_bytes.tail_card = 0x0C0C4433;  // two bytes read, two kept
  const struct {
    std::string_view what;
    Bytes bytes;
    Fields loaded;
  } cases[] = {
      {"empty", {}, kSentinel},
      {"ten bytes", {0x15, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0x44}, ten_bytes},
  };
  for (const auto& c : cases) {
    WriteFileBytes("short.tst", c.bytes);
    FirstCard file;
    SetFields(file, kSentinel);
    const auto captured = CaptureOutput([&] { file.OpenFile("short.tst"); });
    EXPECT_EQ(captured.err, "") << c.what;
    EXPECT_EQ(captured.out, "") << c.what;
    EXPECT_TRUE(file.IsOpen()) << c.what;
    // With no diagnostic for a short file, HeaderLoaded is what tells a caller that the fields are
    // not all from the file.
    EXPECT_FALSE(file.HeaderLoaded()) << c.what;
    EXPECT_EQ(FieldsOf(file), c.loaded) << c.what;
    file.CloseFile();
    EXPECT_EQ(ReadFileBytes("short.tst"), c.bytes) << c.what;
  }
}

// A header card whose fields all differ, so a field out of place shows,
// followed by one message card's worth of bytes.
constexpr Fields kOneCard{21, 0x01020304, 21, 63, 0xFE, -2};
// The 21-byte header card and 42 further bytes make 63, which agrees with the tail_byte of
// kOneCard. The filler runs from 0x40 to 0x69 without repeating, so a shifted byte would be
// noticed.
Bytes OneCardFile() {
  Bytes bytes = HeaderCardBytes(kOneCard);
  for (int i = 0; i < 42; ++i) bytes.push_back(static_cast<std::uint8_t>(0x40 + i));
  return bytes;
}

TEST_F(FirstCardTest, UpdateFirstCardWritesBackWhatOpenFileLoaded) {
  const Bytes original = OneCardFile();
  WriteFileBytes("cards.tst", original);
  FirstCard file;
  FilePos position = 0;
  const auto captured = CaptureOutput([&] {
    file.OpenFile("cards.tst");
    file.UpdateFirstCard();
    // Taken before CloseFile, which gives up the handle. The value of 21 shows that the update
    // went back to the start and wrote exactly one header card.
    position = PositionOf(file.Handle());
    file.CloseFile();
  });
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(FieldsOf(file), kOneCard);
  EXPECT_EQ(position, 21);
  EXPECT_EQ(ReadFileBytes("cards.tst"), original);
}

// Without an open file each of the six writes fails and is reported on its own; the first failure
// does not end the update.
TEST_F(FirstCardTest, UpdateFirstCardOfAClosedFileReportsEveryField) {
  FirstCard file;
  SetFields(file, kOneCard);
  const auto captured = CaptureOutput([&] { file.UpdateFirstCard(); });
  EXPECT_EQ(captured.err,
            "FirstCard.UpdateFirstCard Crashola #1!  Unable to write HeadCard pointer!"
            "FirstCard.UpdateFirstCard Crashola #2!  Unable to write HeadByte pointer!"
            "FirstCard.UpdateFirstCard Crashola #3!  Unable to write TailCard pointer!"
            "FirstCard.UpdateFirstCard Crashola #4!  Unable to write TailByte pointer!"
            "FirstCard.UpdateFirstCard Crashola #5!  Unable to write FileType!"
            "FirstCard.UpdateFirstCard Crashola #6!  Unable to write MaxSize!");
  EXPECT_EQ(captured.out, "");
}

// Opening leaves the position at 21, just behind the header card. Asking for the tail several
// times must neither move it nor alter a field.
TEST_F(FirstCardTest, GetTailByteChangesNothing) {
  const Bytes original = OneCardFile();
  WriteFileBytes("cards.tst", original);
  FirstCard file;
  file.OpenFile("cards.tst");
  ASSERT_TRUE(file.IsOpen());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(file.GetTailByte(), 63);
  EXPECT_EQ(FieldsOf(file), kOneCard);
  EXPECT_EQ(PositionOf(file.Handle()), 21);
  file.CloseFile();
  EXPECT_EQ(ReadFileBytes("cards.tst"), original);
}

// The first close meets an object that holds no open file, the second one repeats it; both must be
// silent.
TEST_F(FirstCardTest, CloseFileAfterAFailedOpenReportsNothing) {
  FirstCard file;
  CaptureOutput([&] { file.OpenFile("missing.tst"); });
  const auto captured = CaptureOutput([&] {
    file.CloseFile();
    file.CloseFile();
  });
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "");
}

// FileDesc still shows the old number after a close, so a second close that went by it would hit
// whichever file has that number by then.
TEST_F(FirstCardTest, CloseFileTwiceNeverClosesAFileThatTookTheNumber) {
  WriteFileBytes("a.tst", OneCardFile());
  WriteFileBytes("b.tst", {'b'});
  FirstCard file;
  file.OpenFile("a.tst");
  ASSERT_TRUE(file.IsOpen());
  const FileHandle number = file.FileDesc;
  const auto first = CaptureOutput([&] { file.CloseFile(); });
  ASSERT_EQ(fcntl(number, F_GETFD), -1) << "CloseFile left the file open";

  // POSIX hands out the lowest free descriptor, so an open straight after the close gets the same
  // number. The ASSERT below confirms this, as the test would prove nothing otherwise.
  const int other = ::open("b.tst", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(other, number) << "the system did not reuse the number";
  const auto second = CaptureOutput([&] { file.CloseFile(); });
  EXPECT_NE(fcntl(other, F_GETFD), -1) << "CloseFile closed an unrelated file";
  EXPECT_EQ(file.FileDesc, number) << "FileDesc keeps the handle after the close";
  EXPECT_EQ(file.Handle(), kNoHandle);
  EXPECT_EQ(first.err + first.out + second.err + second.out, "");
  ::close(other);
}

// Clears the whole body first so that nothing of a longer earlier text remains. The text must fit
// into the 21 bytes of bodytext, because the copy does not check.
void Say(MessageCard& msg, std::string_view text) {
  msg.bodytext.fill('\0');
  std::copy(text.begin(), text.end(), msg.bodytext.begin());
}

// Call this after the save, because the expected stamp is read from the message object.
Bytes MessageCardBytes(const MessageCard& msg, FilePos nxt, FilePos prv) {
  return AsBytes(testsupport::CardHeaderBytes(testsupport::kMessageFlag, nxt, prv,
                                              testsupport::StampBytes(msg.datestamp), 21) +
                 testsupport::FieldBytes(msg.bodytext));
}

// Appends two messages in two separate sessions on the same FirstCard, so the second one has to
// continue from the tail that the first left in the file.
TEST_F(FirstCardTest, AppendsGoToTheTailAndPatchOnlyTheLink) {
  FirstCard file;
  CaptureOutput([&] { file.CreateFile("msgs.tst"); });
  ASSERT_EQ(ReadFileBytes("msgs.tst"), kFreshFile);

  MessageCard first;
  Say(first, "first message");
  const auto one = CaptureOutput([&] {
    file.OpenFileForAppend("msgs.tst");
    first.SaveSelf(file);
    file.CloseFile();
  });
  EXPECT_EQ(one.err + one.out, "");
  // The first card starts at 21 and takes 42 bytes, so TailCard becomes 21 and TailByte 63. After
  // the second append they are 63 and 105.
  EXPECT_EQ(file.TailCard, 21);
  EXPECT_EQ(file.TailByte, 63);
  Bytes expected = HeaderCardBytes({21, 21, 21, 63, 0, 0});
  // A lone card has no neighbour on either side, so both links are kNoCard.
  const Bytes first_card = MessageCardBytes(first, kNoCard, kNoCard);
  expected.insert(expected.end(), first_card.begin(), first_card.end());
  const Bytes after_one = ReadFileBytes("msgs.tst");
  ASSERT_EQ(after_one, expected);

  MessageCard second;
  Say(second, "second");
  const auto two = CaptureOutput([&] {
    file.OpenFileForAppend("msgs.tst");
    second.SaveSelf(file);
    file.CloseFile();
  });
  EXPECT_EQ(two.err + two.out, "");
  EXPECT_EQ(file.TailCard, 63);
  EXPECT_EQ(file.TailByte, 105);
  const Bytes after_two = ReadFileBytes("msgs.tst");
  ASSERT_EQ(after_two.size(), 105u);

  std::vector<std::size_t> changed;
  // Covers the 63 bytes that existed before the second append; what was added behind them is
  // checked by the full comparison at the end.
  for (std::size_t i = 0; i < after_one.size(); ++i) {
    if (after_one[i] != after_two[i]) changed.push_back(i);
  }
  // TailCard and TailByte of the header card, and the first card's nxt_infile
  // (bytes 26 to 29), whose 0 became 63: only low bytes differ.
  EXPECT_EQ(changed, (std::vector<std::size_t>{8, 12, 26}));
  expected = HeaderCardBytes({21, 21, 63, 105, 0, 0});
  expected.insert(expected.end(), first_card.begin(), first_card.end());
  // Turns the first card's nxt_infile from 0 into 63. The value fits in the low byte, so the other
  // three bytes stay 0.
  expected[26] = 63;
  const Bytes second_card = MessageCardBytes(second, kNoCard, 21);
  expected.insert(expected.end(), second_card.begin(), second_card.end());
  EXPECT_EQ(after_two, expected);
}

}  // namespace
}  // namespace cardfile
