// The tool's commands, run in this process: dump, JSON dump and check of
// files written by the card classes and of files damaged byte by byte, and
// what they print when a read fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "frame/SystemCalls.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/LibraryFiles.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"
#include "tests/tool/JsonRecord.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/CommandLine.h"
#include "tool/DumpJson.h"
#include "tool/DumpText.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

using testsupport::CardImage;
using testsupport::JsonRecord;
using testsupport::kSampleStamp;
using testsupport::ParseRecord;
using testsupport::SetTextKeepingTail;
using testsupport::ShortTempDir;
using testsupport::WriteFile;

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Output {
  int status;
  std::string out;
  std::string err;
};

Output Tool(std::vector<std::string_view> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunTool(args, out, err);
  return {status, out.str(), err.str()};
}

Output ToolShowingProgress(std::vector<std::string_view> args, bool output_on_terminal = false) {
  std::ostringstream out;
  std::ostringstream err;
  ProgressOptions progress;
  progress.shown = true;
  progress.output_on_terminal = output_on_terminal;
  progress.delay = std::chrono::milliseconds(0);
  progress.interval = std::chrono::milliseconds(0);
  const int status = RunTool(args, out, err, progress);
  return {status, out.str(), err.str()};
}

Output DumpBytes(const CardImage& file, bool json) {
  CardReader reader = CardReader::FromBytes(file.Span(), "crafted.tst");
  std::ostringstream out;
  const Result<bool> complete = json ? DumpJson(reader, out) : DumpText(reader, out);
  return {*complete ? kExitSound : kExitDamaged, out.str(), {}};
}

using LibraryFiles = testsupport::LibraryFilesTest;

TEST_F(LibraryFiles, DumpShowsTheHeaderCardAndEveryRoomInChainOrder) {
  const Output run = Tool({"dump", rooms_});
  EXPECT_EQ(run.status, kExitSound);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> expected{
      "file " + rooms_ + ": 417 bytes",
      "header card: HeadCard 21, HeadByte 21, TailCard 219, TailByte 417, FileType 0, MaxSize 0",
      "card at 21: nxt_infile 219, prv_infile 0, " + FormatStamp(room_stamps_[0]) +
          ", body 177, startflag \"\"",
      "  room or floor: name \"Kitchen\", file \"" + kitchen_ + "\", first ptr 0, last ptr 0",
      "card at 219: nxt_infile 0, prv_infile 21, " + FormatStamp(room_stamps_[1]) +
          ", body 177, startflag \"\"",
      "  room or floor: name \"Hall\", file \"" + dir_.Path("hall.tst") +
          "\", first ptr 0, last ptr 0",
      "end of chain: 2 cards",
  };
  EXPECT_THAT(Lines(run.out), ElementsAreArray(expected));
}

TEST_F(LibraryFiles, DumpShowsMessageTextsUpToTheirFirstNul) {
  const Output run = Tool({"dump", kitchen_});
  EXPECT_EQ(run.status, kExitSound);
  const std::vector<std::string> expected{
      "file " + kitchen_ + ": 105 bytes",
      "header card: HeadCard 21, HeadByte 21, TailCard 63, TailByte 105, FileType 0, MaxSize 0",
      "card at 21: nxt_infile 63, prv_infile 0, " + FormatStamp(message_stamps_[0]) +
          ", body 21, startflag \"MSG \"",
      "  message: \"Kettle is on\"",
      "card at 63: nxt_infile 0, prv_infile 21, " + FormatStamp(message_stamps_[1]) +
          ", body 21, startflag \"MSG \"",
      "  message: \"Back\"",
      "end of chain: 2 cards",
  };
  EXPECT_THAT(Lines(run.out), ElementsAreArray(expected));
}

TEST_F(LibraryFiles, JsonDumpIsOneObjectPerLine) {
  const Output run = Tool({"dump", "--json", rooms_});
  EXPECT_EQ(run.status, kExitSound);
  std::vector<JsonRecord> records;
  for (const std::string& line : Lines(run.out)) {
    const auto value = ParseRecord(line);
    ASSERT_TRUE(value.has_value()) << line;
    records.push_back(*value);
  }
  ASSERT_EQ(records.size(), 4u);

  const JsonRecord& header = records[0];
  EXPECT_EQ(header["record"].text, "header");
  EXPECT_EQ(header["file"].text, rooms_);
  EXPECT_EQ(header["length"].Int(), 417);
  EXPECT_TRUE(header["complete"].boolean);
  EXPECT_EQ(header["HeadCard"].Int(), 21);
  EXPECT_EQ(header["TailCard"].Int(), 219);
  EXPECT_EQ(header["TailByte"].Int(), 417);

  const JsonRecord& first = records[1];
  EXPECT_EQ(first["record"].text, "card");
  EXPECT_EQ(first["position"].Int(), 21);
  EXPECT_EQ(first["nxt_infile"].Int(), 219);
  EXPECT_EQ(first["prv_infile"].Int(), 0);
  EXPECT_EQ(first["bodysize"].Int(), 177);
  EXPECT_EQ(first["kind"].text, "room/floor");
  EXPECT_EQ(first["name"].text, "Kitchen");
  EXPECT_EQ(first["file_name"].text, kitchen_);
  EXPECT_EQ(first["date"].text + " " + first["time"].text, FormatStamp(room_stamps_[0]));
  ASSERT_EQ(first["datestamp"].numbers.size(), 3u);
  EXPECT_EQ(first["datestamp"].numbers[0], room_stamps_[0].date);
  EXPECT_EQ(first["datestamp"].numbers[2], room_stamps_[0].millis);

  EXPECT_EQ(records[2]["position"].Int(), 219);
  EXPECT_EQ(records[2]["prv_infile"].Int(), 21);
  EXPECT_EQ(records[2]["name"].text, "Hall");

  const JsonRecord& end = records[3];
  EXPECT_EQ(end["record"].text, "end");
  EXPECT_EQ(end["cards"].Int(), 2);
  EXPECT_TRUE(end["complete"].boolean);
  EXPECT_FALSE(end.Has("problem"));
}

TEST_F(LibraryFiles, CheckFindsTheFilesSound) {
  for (const std::string& name : {rooms_, kitchen_, dir_.Path("hall.tst")}) {
    const Output run = Tool({"check", name});
    EXPECT_EQ(run.status, kExitSound) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr(name + ": sound, "));
  }
  EXPECT_EQ(Tool({"check", rooms_}).out, rooms_ + ": sound, 2 cards\n");
  EXPECT_EQ(Tool({"check", dir_.Path("hall.tst")}).out,
            dir_.Path("hall.tst") + ": sound, 0 cards\n");
}

TEST_F(LibraryFiles, OutputThatCannotBeWrittenIsAnError) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--help"}, {"dump", rooms_}, {"check", rooms_}}) {
    std::ostringstream out;
    std::ostringstream err;
    out.setstate(std::ios::badbit);  // as a full disk or a closed pipe leaves it
    EXPECT_EQ(RunTool(args, out, err), kExitTrouble) << args.front();
    EXPECT_EQ(err.str(), "cardfile: standard output: write error\n");
  }
}

// A full disk is the system's reason, and the message gives it.
TEST_F(LibraryFiles, AWriteErrorGivesItsReason) {
  std::ofstream full("/dev/full");
  ASSERT_TRUE(full.is_open());
  std::ostringstream err;
  const std::vector<std::string_view> args{"dump", rooms_};
  EXPECT_EQ(RunTool(args, full, err), kExitTrouble);
  EXPECT_EQ(err.str(), "cardfile: standard output: write error: No space left on device\n");
}

// Room names and texts come from the keyboard of whoever wrote the file.
TEST(DumpTest, EscapesEveryByteThatCouldDriveATerminal) {
  CardImage file;
  file.AddRoom("\x1b]0;owned\x07", "a\"b\\c.tst");
  file.AddMessage(std::string_view("\x1b[2J\x7f\xff!\0stale", 14));
  file.AddMessage("exactly twenty-one ch");  // fills the field, no NUL
  const Output text = DumpBytes(file, false);
  EXPECT_EQ(text.status, kExitSound);
  EXPECT_THAT(text.out,
              HasSubstr("name \"\\x1b]0;owned\\x07\", file \"a\\\"b\\\\c.tst\", first ptr 0"));
  EXPECT_THAT(text.out, HasSubstr("  message: \"\\x1b[2J\\x7f\\xff!\"\n"));
  EXPECT_THAT(text.out, HasSubstr("  message: \"exactly twenty-one ch\"\n"));
  for (const char c : text.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "raw byte " << unsigned{byte};
  }

  // JSON keeps valid UTF-8 as it is, so only the control characters must
  // not come out raw.
  const Output json = DumpBytes(file, true);
  for (const char c : json.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7F)) << "raw byte " << unsigned{byte};
  }
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 5u);
  const auto place = ParseRecord(lines[1]);
  const auto message = ParseRecord(lines[2]);
  ASSERT_TRUE(place && message) << json.out;
  EXPECT_EQ((*place)["name"].text, "\x1b]0;owned\x07");
  EXPECT_EQ((*place)["file_name"].text, "a\"b\\c.tst");
  // 0xFF is no UTF-8: the bytes come as hex.
  EXPECT_THAT(lines[2], HasSubstr(R"("text":{"bytes":"1b5b324a7fff21"})"));
  EXPECT_EQ((*message)["text"].text, "\x1b[2J\x7f\xff!");
}

// The JSON dump copies what a card shares with the cards before it; a card
// that differs gets its own values, and one like an earlier card again gets
// that card's.
TEST(DumpTest, JsonRecordsKeepEachCardsOwnStampFlagAndSize) {
  CardImage file;
  const std::string_view other_flag{"XYZ \0", 5};
  file.AddCard(testsupport::kMessageFlag, std::string(21, 'a'), 100);
  file.AddCard(other_flag, std::string(177, '\0'), 200);
  file.AddCard(testsupport::kMessageFlag, std::string(21, 'b'), 100);
  file.AddCard(testsupport::kMessageFlag, std::string(21, 'c'), 300);
  const std::vector<std::string> lines = Lines(DumpBytes(file, true).out);
  ASSERT_EQ(lines.size(), 6u);
  struct Expected {
    std::int64_t position, nxt, prv, date, bodysize;
    const char* startflag;
  };
  const Expected expected[] = {{21, 63, 0, 100, 21, "MSG "},
                               {63, 261, 21, 200, 177, "XYZ "},
                               {261, 303, 63, 100, 21, "MSG "},
                               {303, 0, 261, 300, 21, "MSG "}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto card = ParseRecord(lines[i + 1]);
    ASSERT_TRUE(card.has_value()) << lines[i + 1];
    const Expected& e = expected[i];
    EXPECT_EQ((*card)["position"].Int(), e.position) << i;
    EXPECT_EQ((*card)["nxt_infile"].Int(), e.nxt) << i;
    EXPECT_EQ((*card)["prv_infile"].Int(), e.prv) << i;
    EXPECT_EQ((*card)["datestamp"].numbers.at(0), e.date) << i;
    EXPECT_EQ((*card)["bodysize"].Int(), e.bodysize) << i;
    EXPECT_EQ((*card)["startflag"].text, e.startflag) << i;
  }
}

// A text is a JSON string exactly when it is valid UTF-8; every other byte
// string is {"bytes": hex}, which gives back every byte.
TEST(JsonTextTest, KeepsUtf8AndGivesOtherBytesAsHex) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* json;
  };
  const Case cases[] = {
      {"ASCII", "Kettle", R"("Kettle")"},
      {"empty", "", R"("")"},
      {"UTF-8 of two bytes", "\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"UTF-8 of three and four bytes", "\xe2\x82\xac \xf0\x9f\x94\x91",
       "\"\xe2\x82\xac \xf0\x9f\x94\x91\""},
      {"the last code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"quote, backslash, C0 controls and DEL", "\"\\\t\n\r\x1b\x7f",
       R"("\"\\\t\n\r\u001b\u007f")"},
      {"a C1 control",
       "a\xc2\x9b"
       "2J\xc2\xa0",
       "\"a\\u009b2J\xc2\xa0\""},
      {"Latin-1", "\xe9t\xe9", R"({"bytes":"e974e9"})"},
      {"a sequence cut short by the field", "caf\xc3", R"({"bytes":"636166c3"})"},
      {"an overlong slash", "\xc0\xaf", R"({"bytes":"c0af"})"},
      {"an overlong three-byte form", "\xe0\x80\xaf", R"({"bytes":"e080af"})"},
      {"a surrogate", "\xed\xa0\x80", R"({"bytes":"eda080"})"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"({"bytes":"f4908080"})"},
      {"a lone continuation byte", "a\x80", R"({"bytes":"6180"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonText(c.bytes), c.json) << c.what;
    // load's parser gives back the very bytes, of either form.
    const auto value = ParseRecord("{\"v\":" + JsonText(c.bytes) + "}");
    ASSERT_TRUE(value.has_value()) << c.what;
    EXPECT_EQ((*value)["v"].text, c.bytes) << c.what;
  }
}

TEST(DumpTest, JsonGivesUtf8TextsAsTextAndOthersAsBytes) {
  CardImage file;
  file.AddRoom(
      "K\xc3\xbc"
      "che",
      "k\xfc"
      "che.tst");  // a UTF-8 name, a Latin-1 file name
  file.AddMessage("\xc3\xa9t\xc3\xa9");
  file.AddMessage("\xe9t\xe9");
  const Output json = DumpBytes(file, true);
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 5u);
  const auto place = ParseRecord(lines[1]);
  const auto utf8 = ParseRecord(lines[2]);
  const auto latin1 = ParseRecord(lines[3]);
  ASSERT_TRUE(place && utf8 && latin1) << json.out;
  EXPECT_EQ((*place)["name"].text,
            "K\xc3\xbc"
            "che");
  EXPECT_THAT(lines[1], HasSubstr(R"("file_name":{"bytes":"6bfc6368652e747374"})"));
  EXPECT_EQ((*place)["file_name"].text,
            "k\xfc"
            "che.tst");
  EXPECT_THAT(lines[2], HasSubstr("\"text\":\"\xc3\xa9t\xc3\xa9\""));
  EXPECT_EQ((*utf8)["text"].text, "\xc3\xa9t\xc3\xa9");
  EXPECT_THAT(lines[3], HasSubstr(R"("text":{"bytes":"e974e9"})"));
  EXPECT_EQ((*latin1)["text"].text, "\xe9t\xe9");
}

TEST(DumpTest, NamesAnUnknownBodyAndAListThatHoldsSomething) {
  CardImage file;
  file.AddRoom("Attic", "attic.tst");
  file.Put32(21 + 21 + 93, 0x01020000);  // two list bytes
  file.AddCard(std::string(5, '\0'), std::string(13, '\0'));
  const Output run = DumpBytes(file, false);
  EXPECT_EQ(run.status, kExitSound);
  EXPECT_THAT(run.out, HasSubstr("  list: 2 of 84 bytes are not 0\n"));
  EXPECT_THAT(run.out, HasSubstr("body 13, startflag \"\"\n"
                                 "  body: neither a message (21 bytes) nor a room or floor"));
}

TEST(DumpTest, EmptyCardFileHasNoCards) {
  const Output run = DumpBytes(CardImage(), false);
  EXPECT_EQ(run.status, kExitSound);
  EXPECT_EQ(run.out,
            "file crafted.tst: 21 bytes\n"
            "header card: HeadCard 21, HeadByte 21, TailCard 21, TailByte 21, FileType 0, "
            "MaxSize 0\n"
            "end of chain: 0 cards\n");
}

// Three messages at 21, 63 and 105; TailByte 147. Their nxt_infile fields
// lie at 26, 68 and 110.
CardImage ThreeMessages() {
  return CardImage::Messages({"one", "two", "three"});
}

struct DamagedWalk {
  const char* name;
  void (*damage)(CardImage&);
  const char* last_line;
  std::int64_t offset;
};

void PrintTo(const DamagedWalk& c, std::ostream* os) {
  *os << c.name;
}

class DumpStops : public ::testing::TestWithParam<DamagedWalk> {};

TEST_P(DumpStops, AtTheDamageAndSaysWhere) {
  CardImage file = ThreeMessages();
  GetParam().damage(file);
  const Output text = DumpBytes(file, false);
  EXPECT_EQ(text.status, kExitDamaged);
  std::vector<std::string> lines = Lines(text.out);
  while (!lines.empty() && lines.back().starts_with("note: ")) lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), GetParam().last_line) << text.out;

  const Output json = DumpBytes(file, true);
  EXPECT_EQ(json.status, kExitDamaged);
  const auto end = ParseRecord(Lines(json.out).back());
  ASSERT_TRUE(end.has_value()) << json.out;
  EXPECT_FALSE((*end)["complete"].boolean);
  if (GetParam().offset >= 0) {
    EXPECT_EQ((*end)["offset"].Int(), GetParam().offset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DumpStops,
    ::testing::Values(
        DamagedWalk{"BackwardLink", [](CardImage& f) { f.Put32(110, 21); },
                    "stopped after 3 cards at offset 110: nxt_infile 21 leads backward", 110},
        DamagedWalk{"SelfLink", [](CardImage& f) { f.Put32(68, 63); },
                    "stopped after 2 cards at offset 68: nxt_infile 63 leads to the card itself",
                    68},
        DamagedWalk{"LinkBeyondTheFile",
                    [](CardImage& f) {
                      f.Put32(12, 4000);
                      f.Put32(68, 3000);
                    },
                    "stopped after 2 cards at offset 68: nxt_infile 3000 leads beyond the end "
                    "of the file (147 bytes)",
                    68},
        DamagedWalk{"LinkPastTailByte",
                    [](CardImage& f) {
                      f.Append(std::string(100, 'x'));
                      f.Put32(68, 200);
                    },
                    "stopped after 2 cards at offset 68: nxt_infile 200 leads past TailByte 147",
                    68},
        DamagedWalk{"CardCutOff", [](CardImage& f) { f.Resize(130); },
                    "stopped after 3 cards at offset 105: the card is cut off by the end of the "
                    "file: 25 of its 42 bytes are there",
                    105},
        DamagedWalk{"CardHeaderCutOff", [](CardImage& f) { f.Resize(115); },
                    "stopped after 3 cards at offset 105: the card header is cut off by the end "
                    "of the file: 10 of its 21 bytes are there",
                    105},
        DamagedWalk{"HeadCardInsideTheHeaderCard", [](CardImage& f) { f.Put32(0, 4); },
                    "stopped after 0 cards at offset 0: HeadCard 4 lies outside the cards, which "
                    "run from 21 to TailByte 147",
                    0},
        DamagedWalk{"HeaderCardCutOff", [](CardImage& f) { f.Resize(9); },
                    "not a card file: 9 bytes, fewer than a header card's 21", -1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DumpTest, NotesAnAppendCutOffPastTailByte) {
  CardImage file = ThreeMessages();
  // What an append leaves that was cut off after its card header: the new
  // header at TailByte and the old tail card linked to it.
  CardImage longer = ThreeMessages().AddMessage("four");
  file.Put32(110, 147);
  file.Append(longer.Bytes().substr(147, 21));
  const Output run = DumpBytes(file, false);
  EXPECT_EQ(run.status, kExitSound);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "end of chain: 3 cards; the last links to TailByte 147, an append cut off or under "
            "way");
  EXPECT_EQ(lines.back(), "note: 21 bytes past TailByte 147");

  const auto end = ParseRecord(Lines(DumpBytes(file, true).out).back());
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE((*end)["complete"].boolean);
  EXPECT_TRUE((*end)["link_to_tail"].boolean);
  EXPECT_EQ((*end)["past_tail"].Int(), 21);
}

struct StampCase {
  CivilTime time;
  const char* shown;
};

TEST(FormatStampTest, ShowsDateAndTimeWithTheYearFrom1900) {
  const StampCase cases[] = {
      {{1995, 3, 7, 14, 5, 9, 37}, "1995-03-07 14:05:09.37"},
      {{2024, 1, 1, 0, 0, 0, 0}, "2024-01-01 00:00:00.00"},
      {{2024, 12, 31, 23, 59, 59, 99}, "2024-12-31 23:59:59.99"},
      {{2027, 12, 31, 12, 0, 0, 0}, "2027-12-31 12:00:00.00"},
      // Seven bits of year: 2028 comes back as 1900.
      {{2028, 1, 1, 12, 0, 0, 0}, "1900-01-01 12:00:00.00"},
  };
  for (const StampCase& c : cases) EXPECT_EQ(FormatStamp(MakeDateStamp(c.time)), c.shown);
  EXPECT_EQ(FormatStamp(DateStamp{kSampleStamp.date, kSampleStamp.minutes, kSampleStamp.millis}),
            "1995-03-07 14:05:09.37");
}

// The dumps write numbers and stamps without printf; what they write is what
// printf wrote, also for stamp fields far past their ranges.
TEST(FormatStampTest, WritesWhatPrintfWroteForEveryFieldValue) {
  for (const DateStamp stamp :
       {DateStamp{0, 0, 0}, DateStamp{0xFFFF, 0xFFFF, 0xFFFF}, DateStamp{48743, 845, 9370},
        DateStamp{31, 1439, 59990}, DateStamp{512 * 99 + 15 * 32, 6000, 999}}) {
    const CivilTime t = CivilTimeOf(stamp);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.hundredths);
    EXPECT_EQ(FormatStamp(stamp), expected) << stamp.date << " " << stamp.minutes;
  }
}

TEST(PutDecimalTest, WritesEveryDigitAndTheSign) {
  const auto shown = [](auto value) {
    char text[kMaxDecimal + 1];
    return std::string(text, PutDecimal(text, value));
  };
  for (const std::int64_t value :
       {std::int64_t{0}, std::int64_t{7}, std::int64_t{9}, std::int64_t{10}, std::int64_t{99},
        std::int64_t{100}, std::int64_t{999}, std::int64_t{1000}, std::int64_t{1023},
        std::int64_t{1024}, std::int64_t{999999999999}, std::int64_t{1000000000000},
        std::int64_t{-1}, std::int64_t{2147483647}, std::int64_t{-2147483648},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(shown(value), std::to_string(value));
  }
  EXPECT_EQ(shown(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(shown(std::uint64_t{10000000000000000000u}), "10000000000000000000");
}

// Enough cards that a walk tells its progress several times.
CardImage ManyMessages(int count) {
  CardImage file;
  for (int i = 0; i < count; ++i) file.AddMessage("message " + std::to_string(i));
  return file;
}

// On a terminal, standard error shows how far check and dump have come, and
// takes the line off again; standard output is what it is without it.
TEST(Progress, ShowsOnStandardErrorOnlyAndLeavesNothingThere) {
  ShortTempDir dir;
  const std::string name = dir.Path("many.tst");
  WriteFile(name, ManyMessages(20000).Bytes());
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"check", name}, {"dump", name}, {"dump", "--json", name}}) {
    SCOPED_TRACE(args.front());
    const Output plain = Tool(args);
    const Output shown = ToolShowingProgress(args);
    EXPECT_EQ(shown.status, plain.status);
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_EQ(plain.err, "");
    const std::string label = std::string("\rcardfile: ") +
                              (args.front() == "check" ? "checking " : "dumping ") + name + ": ";
    EXPECT_THAT(shown.err, HasSubstr(label));
    EXPECT_THAT(shown.err, HasSubstr("%"));
    // Each line drawn is taken off again, the last one at the end.
    ASSERT_GE(shown.err.size(), 4u);
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K");
  }
  // A dump to the terminal would run through the line: it shows none.
  const Output to_terminal = ToolShowingProgress({"dump", name}, true);
  EXPECT_EQ(to_terminal.err, "");
  EXPECT_EQ(ToolShowingProgress({"check", name}, true).err.empty(), false);
}

long long g_fail_preads_from = -1;  // -1: none fails

long PreadFailingFrom(int fd, void* buffer, std::size_t count, long long offset) {
  if (g_fail_preads_from >= 0 && offset >= g_fail_preads_from) {
    errno = EIO;
    return -1;
  }
  return PosixSystemCalls().pread(fd, buffer, count, offset);
}

// A check holds its findings back for the verdict, but only a block of them:
// more go out as they come, so that memory does not grow with the damage. A
// read that fails then leaves those blocks in front of the error.
TEST(CheckReportTest, FindingsBeyondABlockGoOutBeforeTheVerdict) {
  ShortTempDir dir;
  const std::string name = dir.Path("damaged.tst");
  CardImage file = ManyMessages(40000);
  for (std::size_t i = 1; i < file.CardCount(); ++i) {
    file.Put32(static_cast<std::size_t>(file.PositionOf(i)) + 9, 7);  // every prv_infile wrong
  }
  WriteFile(name, file.Bytes());
  const Output whole = Tool({"check", name});
  EXPECT_EQ(whole.status, kExitDamaged);
  EXPECT_GT(whole.out.size(), std::size_t{2} << 20);
  EXPECT_THAT(whole.out, HasSubstr("damaged, 39999 problems, 40000 cards in the chain\n"));

  SystemCalls calls = PosixSystemCalls();
  calls.pread = PreadFailingFrom;
  const testsupport::SystemCallsGuard guard(calls);
  g_fail_preads_from = (std::int64_t{1} << 20) - 1024;  // where the second block starts
  const Output cut = Tool({"check", name});
  g_fail_preads_from = -1;
  EXPECT_EQ(cut.status, kExitTrouble);
  EXPECT_EQ(cut.err, "cardfile: " + name + ": Input/output error\n");
  ASSERT_GE(cut.out.size(), std::size_t{1} << 20);
  EXPECT_EQ(cut.out, whole.out.substr(0, cut.out.size()));
  EXPECT_EQ(cut.out.back(), '\n');
  EXPECT_THAT(cut.out, ::testing::Not(HasSubstr("damaged,")));
}

int g_preads_before_failure = -1;  // -1: none fails

// Delivers at most one record per call, so that the reader, which reads a
// block at a time, needs a call for the header card, then one for a header
// and one for a body per card.
long FailingPread(int fd, void* buffer, std::size_t count, long long offset) {
  if (g_preads_before_failure >= 0 && g_preads_before_failure-- == 0) {
    errno = EIO;
    return -1;
  }
  return PosixSystemCalls().pread(fd, buffer, std::min<std::size_t>(count, 21), offset);
}

// A dump shows what it read before the failure; a check, which could give no
// verdict, shows nothing. Either way the failure is the last word.
TEST(ReadFailure, EndsTheCommandWithTheFileNameAndTheSystemsWords) {
  ShortTempDir dir;
  const std::string name = dir.Path("three.tst");
  WriteFile(name, ThreeMessages().Bytes());
  SystemCalls calls = PosixSystemCalls();
  calls.pread = FailingPread;
  const testsupport::SystemCallsGuard guard(calls);
  const std::string error = "cardfile: " + name + ": Input/output error\n";

  // The header card, then a header and a body per card.
  g_preads_before_failure = 5;
  const Output dump = Tool({"dump", name});
  EXPECT_EQ(dump.status, kExitTrouble);
  EXPECT_EQ(dump.err, error);
  const std::vector<std::string> lines = Lines(dump.out);
  ASSERT_EQ(lines.size(), 6u) << dump.out;
  EXPECT_EQ(lines[0], "file " + name + ": 147 bytes");
  EXPECT_EQ(lines[4],
            "card at 63: nxt_infile 105, prv_infile 21, 1995-03-07 14:05:09.37, body "
            "21, startflag \"MSG \"");
  EXPECT_EQ(lines[5], "  message: \"two\"");

  g_preads_before_failure = 5;
  const Output json = Tool({"dump", "--json", name});
  EXPECT_EQ(json.status, kExitTrouble);
  EXPECT_EQ(json.err, error);
  EXPECT_EQ(Lines(json.out).size(), 3u) << json.out;

  g_preads_before_failure = 5;
  const Output check = Tool({"check", name});
  EXPECT_EQ(check.status, kExitTrouble);
  EXPECT_EQ(check.err, error);
  EXPECT_EQ(check.out, "");

  g_preads_before_failure = 0;
  const Output open = Tool({"check", name});
  EXPECT_EQ(open.status, kExitTrouble);
  EXPECT_EQ(open.err, error);
  EXPECT_EQ(open.out, "");
  g_preads_before_failure = -1;
}

// Which pwrite of a repair fails with ENOSPC: any, or only the header
// card's.
enum class FailedWrite { kNone, kAny, kHeaderCard };
FailedWrite g_failed_write = FailedWrite::kNone;

long PwriteFailing(int fd, const void* buffer, std::size_t count, long long offset) {
  if (g_failed_write == FailedWrite::kAny ||
      (g_failed_write == FailedWrite::kHeaderCard && offset == 0 && count == 21)) {
    errno = ENOSPC;
    return -1;
  }
  return PosixSystemCalls().pwrite(fd, buffer, count, offset);
}

int LockRefused(int, int, void*) {
  errno = ENOLCK;
  return -1;
}

// A repair that fails once the file is open names the step it met, after
// the lines of what it found; once it made a backup, it says where the file
// as it was is. A file that cannot be opened is told as every command tells
// it.
TEST(RepairFailure, NamesTheStepItMetAndTheBackup) {
  ShortTempDir dir;
  const std::string name = dir.Path("cut.tst");
  CardImage file = CardImage::Messages({"one", "two", "three"});
  file.Resize(130);
  struct Case {
    const char* what;
    std::vector<std::string_view> args;
    FailedWrite write;
    bool lock_refused;
    std::string err;
  };
  const std::string missing = dir.Path("missing.tst");
  const Case cases[] = {
      {"the links' write",
       {"repair", "--no-backup", name},
       FailedWrite::kAny,
       false,
       "cardfile: " + name + ": No space left on device (mend)\n"},
      {"the header card's write, after the backup",
       {"repair", name},
       FailedWrite::kHeaderCard,
       false,
       "cardfile: " + name + ": No space left on device (header card)\ncardfile: " + name +
           ": the file as it was is in " + name + ".bak\n"},
      {"the lock",
       {"repair", name},
       FailedWrite::kNone,
       true,
       "cardfile: " + name + ": No locks available (lock)\n"},
      {"no such file",
       {"repair", missing},
       FailedWrite::kNone,
       false,
       "cardfile: " + missing + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(name + ".bak");
    WriteFile(name, file.Bytes());
    SystemCalls calls = PosixSystemCalls();
    calls.pwrite = PwriteFailing;
    if (c.lock_refused) calls.lock = LockRefused;
    Output run;
    {
      const testsupport::SystemCallsGuard guard(calls);
      g_failed_write = c.write;
      run = Tool(c.args);
      g_failed_write = FailedWrite::kNone;
    }
    EXPECT_EQ(run.status, kExitTrouble);
    EXPECT_EQ(run.err, c.err);
    if (c.write != FailedWrite::kNone) {
      EXPECT_THAT(run.out, ::testing::StartsWith(name + ": position 21: kept 2 message cards"));
      EXPECT_THAT(run.out, ::testing::Not(HasSubstr("repaired")));
    }
  }
}

}  // namespace
}  // namespace cardfile::tool

namespace cardfile {
namespace {

// Peak resident memory and exit status of the tool run with args.
struct Measured {
  int status = -1;
  long max_rss_kib = 0;
  std::string err;
};

Measured MeasureCardfile(const std::vector<std::string>& args) {
  const std::string tool = testsupport::CardfilePath();
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    std::vector<std::string> words = args;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  close(err[1]);
  Measured measured;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
    measured.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
    measured.status = WEXITSTATUS(status);
  }
  measured.max_rss_kib = usage.ru_maxrss;
  return measured;
}

// A stream is read a block at a time, whatever its length, and refused as
// soon as it holds more than a card file can: /dev/zero ends never.
TEST(Streams, AreReadInFlatMemoryAndRefusedPastTheLargestCardFile) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "/dev/zero"}, {"dump", "--json", "/dev/zero"}}) {
    SCOPED_TRACE(args[0]);
    const Measured run = MeasureCardfile(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "cardfile: /dev/zero: File too large\n");
    // The whole of it would be 2 GiB; sanitizers' own memory fits too.
    EXPECT_LT(run.max_rss_kib, 128 * 1024);
  }
}

}  // namespace
}  // namespace cardfile
