// The reading side of the tool, run in this process: dump and check of files
// written by the card classes and of files damaged byte by byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TextFields.h"
#include "tests/tool/JsonLite.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/CardScan.h"
#include "tool/FileSource.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::JsonValue;
using testsupport::kSampleStamp;
using testsupport::ParseJson;
using testsupport::SetTextKeepingTail;
using testsupport::ShortTempDir;
using testsupport::SpawnChild;
using testsupport::WaitForChild;
using testsupport::WriteFile;

using namespace scan;
// The tool's decoder, not the library's one of the same name.
using scan::DecodeHeaderCard;

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Splits output at its newlines. The newline that ends the text adds no empty element, so the
// counts and exact comparisons below see the printed lines alone; an empty text gives an empty
// vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One run's result. CheckBytes and DumpBytes leave err empty because they go past RunTool; their
// tests look at status and out.
struct Output {
  int status;
  std::string out;
  std::string err;
};

// Runs the command line inside the test process, with string streams for standard output and
// standard error. The arguments are views, so the strings behind them must live until the call
// returns; the names built within a call's own expression do.
Output Tool(std::vector<std::string_view> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunTool(args, out, err);
  return {status, out.str(), err.str()};
}

// Checks an image in memory and prints each finding as "offset N: text", with "note: " before the
// text of a note. No file name and no closing verdict are printed, so a file without findings
// gives an empty out. The status comes from Sound(), not from whether anything was printed: a file
// with notes can still be sound.
Output CheckBytes(const CardImage& file) {
  MemorySource source(file.Span());
  const CheckResult check = CheckFile(source);
  std::ostringstream out;
  for (const Finding& f : check.findings) {
    out << "offset " << f.offset << ": " << (f.note ? "note: " : "") << f.text << '\n';
  }
  return {check.Sound() ? kExitSound : kExitDamaged, out.str(), {}};
}

// Dumps an image in memory under the fixed name "crafted.tst", which the expected texts repeat.
Output DumpBytes(const CardImage& file, bool json) {
  MemorySource source(file.Span());
  std::ostringstream out;
  const int status = DumpFile(source, "crafted.tst", json, out);
  return {status, out.str(), {}};
}

// A room file of two rooms, written by the card classes as the program
// writes them; the first room's message file holds two messages.
class LibraryFiles : public ::testing::Test {
 protected:
  // The order matters, because one RoomCard serves for both rooms. The kitchen's messages are
  // added while file_name still names kitchen.tst, and each stamp is copied right after its save,
  // before the next save with the same object. The Kitchen card is saved before its messages are
  // added.
  void SetUp() override {
    rooms_ = dir_.Path("rooms.tst");
    kitchen_ = dir_.Path("kitchen.tst");
    FirstCard file;
    file.CreateFile(rooms_);
    RoomCard room;
    SetTextKeepingTail(room.room_name, "Kitchen");
    SetTextKeepingTail(room.file_name, kitchen_);
    room.CreateMsgFile();
    file.OpenFileForAppend(rooms_);
    room.SaveSelf(file);
    file.CloseFile();
    room_stamps_.push_back(room.datestamp);

    MessageCard message;
    SetTextKeepingTail(message.bodytext, "Kettle is on");
    room.AddMessage(message);
    message_stamps_.push_back(message.datestamp);
    SetTextKeepingTail(message.bodytext, "Back");  // leaves "e is on" behind its NUL
    room.AddMessage(message);
    message_stamps_.push_back(message.datestamp);

    SetTextKeepingTail(room.room_name, "Hall");
    SetTextKeepingTail(room.file_name, dir_.Path("hall.tst"));
    room.CreateMsgFile();
    file.OpenFileForAppend(rooms_);
    room.SaveSelf(file);
    file.CloseFile();
    room_stamps_.push_back(room.datestamp);
  }

  // Declared first and so destroyed last: the directory outlives the other members of the fixture.
  ShortTempDir dir_;
  std::string rooms_;
  std::string kitchen_;
  // In chain order, Kitchen and then Hall, so that an index here is the index of the card in the
  // file. The same holds for the messages in message_stamps_.
  std::vector<DateStamp> room_stamps_;
  std::vector<DateStamp> message_stamps_;
};

// A room card takes 21 bytes of card header and 177 of body, 198 in all. The first lies at 21, the
// second at 21 + 198 = 219, and the file ends at 219 + 198 = 417, which is also TailByte.
TEST_F(LibraryFiles, DumpShowsTheHeaderCardAndEveryRoomInChainOrder) {
  const Output run = Tool({"dump", rooms_});
  EXPECT_EQ(run.status, kExitSound);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> expected{
      "file " + rooms_ + ": 417 bytes",
      "header card: HeadCard 21, HeadByte 21, TailCard 219, TailByte 417, FileType 0, MaxSize 0",
      "card at 21: nxt_infile 219, prv_infile 0, " + FormatStamp(room_stamps_[0]) +
          ", body 177, startflag \"\"",
      "  room/floor: name \"Kitchen\", file \"" + kitchen_ + "\", first ptr 0, last ptr 0",
      "card at 219: nxt_infile 0, prv_infile 21, " + FormatStamp(room_stamps_[1]) +
          ", body 177, startflag \"\"",
      "  room/floor: name \"Hall\", file \"" + dir_.Path("hall.tst") +
          "\", first ptr 0, last ptr 0",
      "end of chain: 2 cards",
  };
  EXPECT_THAT(Lines(run.out), ElementsAreArray(expected));
}

// A message card takes 21 + 21 = 42 bytes, hence the positions 21 and 63 and the length 105. The
// second text must come out as "Back", although the rest of the older, longer text still lies
// behind its NUL in the file.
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

// Each line must parse as an object by itself, so that a reader can take the output line by line.
// Two cards give four records: the header, the cards in chain order, and the end.
TEST_F(LibraryFiles, JsonDumpIsOneObjectPerLine) {
  const Output run = Tool({"dump", "--json", rooms_});
  EXPECT_EQ(run.status, kExitSound);
  std::vector<JsonValue> records;
  for (const std::string& line : Lines(run.out)) {
    const auto value = ParseJson(line);
    // Ends the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(value.has_value()) << line;
    ASSERT_EQ(value->type, JsonValue::Type::kObject) << line;
    records.push_back(*value);
  }
  ASSERT_EQ(records.size(), 4u);

  const JsonValue& header = records[0];
  EXPECT_EQ(header["record"].string, "header");
  EXPECT_EQ(header["file"].string, rooms_);
  EXPECT_EQ(header["length"].Int(), 417);
  EXPECT_TRUE(header["complete"].boolean);
  EXPECT_EQ(header["HeadCard"].Int(), 21);
  EXPECT_EQ(header["TailCard"].Int(), 219);
  EXPECT_EQ(header["TailByte"].Int(), 417);

  const JsonValue& first = records[1];
  EXPECT_EQ(first["record"].string, "card");
  EXPECT_EQ(first["position"].Int(), 21);
  EXPECT_EQ(first["nxt_infile"].Int(), 219);
  EXPECT_EQ(first["prv_infile"].Int(), 0);
  EXPECT_EQ(first["bodysize"].Int(), 177);
  EXPECT_EQ(first["kind"].string, "room/floor");
  EXPECT_EQ(first["name"].string, "Kitchen");
  EXPECT_EQ(first["file_name"].string, kitchen_);
  // JSON gives date and time as two fields; joined by a space they must equal the stamp as the
  // text dump shows it.
  EXPECT_EQ(first["date"].string + " " + first["time"].string, FormatStamp(room_stamps_[0]));
  // The raw stamp goes along as three numbers, the date first and the milliseconds last. The size
  // is asserted because the next lines index into the array.
  ASSERT_EQ(first["datestamp"].array.size(), 3u);
  EXPECT_EQ(first["datestamp"].array[0].Int(), room_stamps_[0].date);
  EXPECT_EQ(first["datestamp"].array[2].Int(), room_stamps_[0].millis);

  EXPECT_EQ(records[2]["position"].Int(), 219);
  EXPECT_EQ(records[2]["prv_infile"].Int(), 21);
  EXPECT_EQ(records[2]["name"].string, "Hall");

  const JsonValue& end = records[3];
  EXPECT_EQ(end["record"].string, "end");
  EXPECT_EQ(end["cards"].Int(), 2);
  EXPECT_TRUE(end["complete"].boolean);
  // A walk that reached its end has no "problem" field at all, not an empty one.
  EXPECT_FALSE(end.Has("problem"));
}

// hall.tst was created but never given a message, so it covers the file that is a header card and
// nothing more: sound, with 0 cards.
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

// The stream is bad before the run starts, so nothing can be written to it. The failure has to win
// over the status the command would otherwise give: the files are sound, yet the result is
// kExitTrouble, with a message on the other stream.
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

// Room names and texts come from the keyboard of whoever wrote the file.
TEST(DumpTest, EscapesEveryByteThatCouldDriveATerminal) {
  CardImage file;
  file.AddRoom("\x1b]0;owned\x07", "a\"b\\c.tst");
  // The length is given because a view made from the bare literal would end at the first NUL, and
  // "stale" would never reach the file. 14 counts the 13 bytes written out and the literal's own
  // closing NUL.
  file.AddMessage(std::string_view("\x1b[2J\x7f\xff!\0stale", 14));
  file.AddMessage("exactly twenty-one ch");  // fills the field, no NUL
  const Output text = DumpBytes(file, false);
  EXPECT_EQ(text.status, kExitSound);
  EXPECT_THAT(text.out,
              HasSubstr("name \"\\x1b]0;owned\\x07\", file \"a\\\"b\\\\c.tst\", first ptr 0"));
  EXPECT_THAT(text.out, HasSubstr("  message: \"\\x1b[2J\\x7f\\xff!\"\n"));
  EXPECT_THAT(text.out, HasSubstr("  message: \"exactly twenty-one ch\"\n"));
  // The newline and 0x20 to 0x7E may appear; control bytes, 0x7F and everything above must have
  // been escaped. The value is widened to unsigned for the failure message, which thus prints a
  // number and not the raw byte.
  for (const char c : text.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "raw byte " << unsigned{byte};
  }

  const Output json = DumpBytes(file, true);
  for (const char c : json.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "raw byte " << unsigned{byte};
  }
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 5u);
  const auto place = ParseJson(lines[1]);
  const auto message = ParseJson(lines[2]);
  ASSERT_TRUE(place && message) << json.out;
  EXPECT_EQ((*place)["name"].string, "\x1b]0;owned\x07");
  EXPECT_EQ((*place)["file_name"].string, "a\"b\\c.tst");
  EXPECT_EQ((*message)["text"].string, "\x1b[2J\x7f\xc3\xbf!");  // 0xFF read as Latin-1
}

TEST(DumpTest, NamesAnUnknownBodyAndAListThatHoldsSomething) {
  CardImage file;
  file.AddRoom("Attic", "attic.tst");
  // 21 + 21 + 93 passes the header card and the card header and lands 93 bytes into the room's
  // body. Stored little-endian, the value is the bytes 00 00 02 01, of which two are not 0: the 2
  // of the expected line.
  file.Put32(21 + 21 + 93, 0x01020000);  // two list bytes
  // A body of 13 bytes fits neither kind of card. The dump names it and goes on with status
  // kExitSound, since the links are in order; judging body sizes is the check's work, as the
  // BadBodySize case below shows.
  file.AddCard(std::string(5, '\0'), std::string(13, '\0'));
  const Output run = DumpBytes(file, false);
  EXPECT_EQ(run.status, kExitSound);
  EXPECT_THAT(run.out, HasSubstr("  list: 2 of 84 bytes are not 0\n"));
  EXPECT_THAT(run.out, HasSubstr("body 13, startflag \"\"\n"
                                 "  body: neither a message (21 bytes) nor a room/floor"));
}

// With no cards, TailCard and TailByte both hold 21, the end of the header card. The same equality
// further up in a file is damage: see TailCardIsTailByte below.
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
  // The prv_infile fields lie at 30, 72 and 114 and the body sizes at 40, 82 and 124, that is 9
  // and 19 bytes into each card. The damage cases below write to these offsets as plain numbers.
  return CardImage::Messages({"one", "two", "three"});
}

// One way to break ThreeMessages() and the line on which the text dump must then end. The damage
// is a plain function pointer, so its lambdas cannot capture anything. An offset of -1 means that
// the JSON offset is not compared.
struct DamagedWalk {
  const char* name;
  void (*damage)(CardImage&);
  const char* last_line;
  std::int64_t offset;
};

// GoogleTest finds this by the type of its argument and prints the case's name; without it a
// failure would show the bytes of the struct.
void PrintTo(const DamagedWalk& c, std::ostream* os) {
  *os << c.name;
}

class DumpStops : public ::testing::TestWithParam<DamagedWalk> {};

// Runs the same damage through both forms of the dump. The text must end with the expected line,
// and the last JSON record must say that the walk is not complete and, where one is given, at
// which offset it stopped.
TEST_P(DumpStops, AtTheDamageAndSaysWhere) {
  CardImage file = ThreeMessages();
  GetParam().damage(file);
  const Output text = DumpBytes(file, false);
  EXPECT_EQ(text.status, kExitDamaged);
  // Notes can follow the line that tells where the walk stopped, so they are taken off the end
  // before that line is compared.
  std::vector<std::string> lines = Lines(text.out);
  while (!lines.empty() && lines.back().starts_with("note: ")) lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), GetParam().last_line) << text.out;

  const Output json = DumpBytes(file, true);
  EXPECT_EQ(json.status, kExitDamaged);
  const auto end = ParseJson(Lines(json.out).back());
  ASSERT_TRUE(end.has_value()) << json.out;
  EXPECT_FALSE((*end)["complete"].boolean);
  if (GetParam().offset >= 0) {
    EXPECT_EQ((*end)["offset"].Int(), GetParam().offset);
  }
}

// The count in "stopped after" includes the card at which the walk stops, even one that is cut
// off. Cut to 130 bytes, the file holds 130 - 105 = 25 bytes of the third card; cut to 115, it
// holds 10, less than a card header, so the text then measures against 21 and not 42.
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
                      // TailByte is raised to 4000 so that the link to 3000 stays below it. What
                      // then stops the walk is the real length of the file, 147 bytes.
                      f.Put32(12, 4000);
                      f.Put32(68, 3000);
                    },
                    "stopped after 2 cards at offset 68: nxt_infile 3000 leads beyond the end "
                    "of the file (147 bytes)",
                    68},
        DamagedWalk{"LinkPastTailByte",
                    [](CardImage& f) {
                      // Makes the file 247 bytes long, so that 200 lies inside the file and
                      // TailByte 147 is the limit the link breaks.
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
                    "stopped after 3 cards at offset 105: the card is cut off by the end of the "
                    "file: 10 of its 21 bytes are there",
                    105},
        DamagedWalk{"HeadCardInsideTheHeaderCard", [](CardImage& f) { f.Put32(0, 4); },
                    "stopped after 0 cards at offset 0: HeadCard 4 lies outside the cards, which "
                    "run from 21 to TailByte 147",
                    0},
        DamagedWalk{"HeaderCardCutOff", [](CardImage& f) { f.Resize(9); },
                    "header card: cut off, 9 of 21 bytes are in the file", -1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DumpTest, NotesAnAppendCutOffPastTailByte) {
  CardImage file = ThreeMessages();
  // What an append leaves that was cut off after its card header: the new
  // header at TailByte and the old tail card linked to it.
  CardImage longer = ThreeMessages().AddMessage("four");
  // The old tail card's nxt_infile now leads to TailByte, where the new card begins.
  file.Put32(110, 147);
  // Bytes 147 to 167 of the longer file are the fourth card's header. The file grows to 168 bytes
  // while its header card still says 147, which gives the 21 bytes past TailByte expected below.
  file.Append(longer.Bytes().substr(147, 21));
  const Output run = DumpBytes(file, false);
  EXPECT_EQ(run.status, kExitSound);
  const std::vector<std::string> lines = Lines(run.out);
  // Two lines are needed for the index size() - 2 not to wrap around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "end of chain: 3 cards; the last links to TailByte 147, an append cut off or under "
            "way");
  EXPECT_EQ(lines.back(), "note: 21 bytes past TailByte 147");

  const auto end = ParseJson(Lines(DumpBytes(file, true).out).back());
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE((*end)["complete"].boolean);
  EXPECT_TRUE((*end)["link_to_tail"].boolean);
  EXPECT_EQ((*end)["past_tail"].Int(), 21);
}

// The time is given as year, month, day, hour, minute, second and hundredths, as the first case
// shows.
struct StampCase {
  CivilTime time;
  const char* shown;
};

// The year is kept as its distance from 1900 in seven bits, so 2027, distance 127, is the last one
// that fits. 2028 gives 128, which wraps to 0.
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
  // Built from the raw sample numbers and not by MakeDateStamp, so that a mistake made alike in
  // packing and in formatting cannot cancel itself out.
  EXPECT_EQ(FormatStamp(DateStamp{kSampleStamp.date, kSampleStamp.minutes, kSampleStamp.millis}),
            "1995-03-07 14:05:09.37");
}

// One way to break ThreeMessages(), the offset at which the check must report it, and the
// beginning of the report's text.
struct Damage {
  const char* name;
  void (*damage)(CardImage&);
  std::int64_t offset;
  const char* words;
};

void PrintTo(const Damage& c, std::ostream* os) {
  *os << c.name;
}

class CheckFindsDamage : public ::testing::TestWithParam<Damage> {};

// Other findings may stand beside the expected one, since one piece of damage can break several
// rules. The words must follow the offset directly, so a mere note at that offset does not satisfy
// the test.
TEST_P(CheckFindsDamage, AtItsOffset) {
  CardImage file = ThreeMessages();
  GetParam().damage(file);
  const Output run = CheckBytes(file);
  EXPECT_EQ(run.status, kExitDamaged) << run.out;
  EXPECT_THAT(run.out,
              HasSubstr("offset " + std::to_string(GetParam().offset) + ": " + GetParam().words));
}

// The offset is normally that of the field at fault, but two cases point elsewhere. With TailCard
// set to 63 the report names 105, the card that really ends the chain. With the second card's link
// set to 0 it names 105 too, there as the place where that card ends and the chain with it.
// TailCard 130 is too close because 130 + 21 = 151 passes TailByte 147.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckFindsDamage,
    ::testing::Values(
        Damage{"HeaderCardCutOff", [](CardImage& f) { f.Resize(10); }, 0,
               "the header card is cut off: 10 of its 21 bytes are in the file"},
        Damage{"EmptyFile", [](CardImage& f) { f.Resize(0); }, 0,
               "the header card is cut off: 0 of its 21 bytes"},
        Damage{"BadHeadCard", [](CardImage& f) { f.Put32(0, 0); }, 0, "HeadCard is 0, not 21"},
        Damage{"HeadCardOnTheSecondCard", [](CardImage& f) { f.Put32(0, 63); }, 0,
               "HeadCard is 63, not 21"},
        Damage{"TailCardInsideTheHeaderCard", [](CardImage& f) { f.Put32(8, 20); }, 8,
               "TailCard 20 lies inside the header card"},
        Damage{"TailCardPastTailByte", [](CardImage& f) { f.Put32(8, 150); }, 8,
               "TailCard 150 lies past TailByte 147"},
        Damage{"TailCardIsTailByte", [](CardImage& f) { f.Put32(8, 147); }, 8,
               "TailCard equals TailByte 147"},
        Damage{"TailCardTooCloseToTailByte", [](CardImage& f) { f.Put32(8, 130); }, 8,
               "TailCard 130 leaves no room for a card header below TailByte 147"},
        Damage{"TailCardNotTheLastCard", [](CardImage& f) { f.Put32(8, 63); }, 105,
               "the chain ends with this card, but TailCard is 63"},
        Damage{"TailBytePastTheEnd", [](CardImage& f) { f.Put32(12, 189); }, 12,
               "TailByte 189 lies past the end of the file (147 bytes)"},
        Damage{"TailByteInsideTheHeaderCard",
               [](CardImage& f) {
                 f.Put32(8, 21);
                 f.Put32(12, 7);
               },
               12, "TailByte 7 lies inside the header card"},
        Damage{"BackwardLink", [](CardImage& f) { f.Put32(68, 21); }, 68,
               "nxt_infile 21 leads backward"},
        Damage{"SelfLink", [](CardImage& f) { f.Put32(68, 63); }, 68,
               "nxt_infile 63 leads to the card itself"},
        Damage{"LinkBeyondTheFile", [](CardImage& f) { f.Put32(68, 5000); }, 68,
               "nxt_infile 5000 leads beyond the end of the file (147 bytes)"},
        Damage{"LinkPastTailByte",
               [](CardImage& f) {
                 // As in the dump's case, the file must reach beyond 200, or the link would be
                 // reported as leading beyond the end of the file.
                 f.Append(std::string(100, 'x'));
                 f.Put32(68, 200);
               },
               68, "nxt_infile 200 leads past TailByte 147"},
        Damage{"LinkIntoTheCard", [](CardImage& f) { f.Put32(26, 50); }, 26,
               "nxt_infile 50 leads into its own card, which ends at 63"},
        Damage{"LinkLeavesAGap",
               [](CardImage& f) {
                 // The second card moved on by 21 bytes, its links kept.
                 CardImage moved = f;
                 // Keeps the header card and the first card, bytes 0 to 62; then come 21 zeros and
                 // the two other cards, copied from f, which stays unchanged until the last line.
                 moved.Resize(63);
                 moved.Append(std::string(21, '\0'));
                 for (std::size_t i = 63; i < 147; ++i) {
                   moved.Append(std::string(1, f.Bytes()[i]));
                 }
                 // The cards now lie at 84 and 126 and end at 168. The links between them,
                 // TailCard and TailByte all follow the move, so that the 21 bytes between 63 and
                 // 84 are what is left to report. The second card's prv_infile, 21, and the
                 // third's nxt_infile, 0, hold as they are.
                 moved.Put32(26, 84);
                 moved.Put32(84 + 5, 126);
                 moved.Put32(126 + 9, 84);
                 moved.Put32(8, 126);
                 moved.Put32(12, 168);
                 f = moved;
               },
               26, "nxt_infile 84 leaves a gap of 21 bytes behind its card, which ends at 63"},
        Damage{"FirstCardLinksBack", [](CardImage& f) { f.Put32(30, 63); }, 30,
               "prv_infile of the first card is 63, not 0"},
        Damage{"WrongPrvLink", [](CardImage& f) { f.Put32(114, 63 + 42); }, 114,
               "prv_infile is 105, but the card before it in the chain is at 63"},
        Damage{"BadBodySize", [](CardImage& f) { f.Put16(82, 20); }, 82,
               "body size 20 is neither 21 (message) nor 177 (room or floor)"},
        Damage{"CardPastTailByte",
               [](CardImage& f) {
                 // With a body of 177 the third card ends at 105 + 21 + 177 = 303, and 147 + 156 =
                 // 303 as well. The file thus holds the whole enlarged card, and the report is
                 // about TailByte, not about a card cut off.
                 f.Append(std::string(156, '\0'));
                 f.Put16(105 + 19, 177);
               },
               105, "the card ends at 303, past TailByte 147"},
        Damage{"CardCutOff", [](CardImage& f) { f.Resize(130); }, 105,
               "the card is cut off by the end of the file: 25 of its 42 bytes are there"},
        Damage{"ChainEndsBeforeTailByte", [](CardImage& f) { f.Put32(68, 0); }, 105,
               "the chain ends here, before TailByte 147"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CheckTest, AppendCutOffPastTailByteIsOnlyANote) {
  // Left by appends that stopped after the card header, or after the link
  // of the old tail card to it: the header card still describes the file
  // without them, and the next append takes the space over.
  CardImage linked = ThreeMessages();
  // The link and the bytes behind TailByte are two separate notes; the unlinked file below has the
  // second without the first. The filler of 'x' makes no readable card header, and that must not
  // turn the note into damage.
  linked.Put32(110, 147);
  linked.Append(std::string(30, 'x'));
  CardImage unlinked = ThreeMessages();
  unlinked.Append(std::string(21, 'x'));

  // The full output is compared, so these two notes must be all that is reported.
  const Output with_link = CheckBytes(linked);
  EXPECT_EQ(with_link.status, kExitSound);
  EXPECT_EQ(with_link.out,
            "offset 110: note: nxt_infile leads to TailByte 147, the link of an append cut off or "
            "under way\n"
            "offset 147: note: 30 bytes past TailByte, left by an append cut off before its end; "
            "the next append takes them over\n");
  const Output without_link = CheckBytes(unlinked);
  EXPECT_EQ(without_link.status, kExitSound);
  EXPECT_THAT(without_link.out, HasSubstr("offset 147: note: 21 bytes past TailByte"));
}

// Rooms and messages may share one chain, and neither file is to draw even a note: the mixed one
// is compared with an empty output.
TEST(CheckTest, EmptyCardFileAndMixedKindsAreSound) {
  EXPECT_EQ(CheckBytes(CardImage()).status, kExitSound);
  CardImage mixed;
  mixed.AddRoom("Hall", "hall.tst").AddMessage("hello").AddRoom("Cellar", "cellar.tst");
  const Output run = CheckBytes(mixed);
  EXPECT_EQ(run.status, kExitSound) << run.out;
  EXPECT_EQ(run.out, "");
}

// HeadCard is wrong, yet the check goes on and starts its walk there, at 63. The second card is
// thus judged as the first of the chain, whose prv_infile must be 0. Findings come in the order of
// the walk, after those of the header card. The body size 300 gives one finding and no further one
// about where such a card would end.
TEST(CheckTest, ReportsEveryProblemOfOneFile) {
  CardImage file = ThreeMessages();
  file.Put32(0, 63);     // HeadCard
  file.Put32(72, 105);   // prv_infile of the second card, the first visited
  file.Put16(124, 300);  // body size of the third
  const Output run = CheckBytes(file);
  EXPECT_EQ(run.status, kExitDamaged);
  EXPECT_THAT(Lines(run.out),
              ElementsAreArray({
                  "offset 0: HeadCard is 63, not 21",
                  "offset 72: prv_infile of the first card is 105, not 0",
                  "offset 124: body size 300 is neither 21 (message) nor 177 (room or floor)",
              }));
}

TEST(FileSourceTest, OpensTheFileReadOnly) {
  ShortTempDir dir;
  const std::string name = dir.Path("ro.tst");
  WriteFile(name, ThreeMessages().Bytes());
  int error = 0;
  const auto source = FileSource::Open(name, error);
  ASSERT_NE(source, nullptr) << std::strerror(error);
  // Linux lists the flags of an open descriptor here, so the test sees how the file was really
  // opened.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(source->descriptor()));
  std::string key;
  unsigned long flags = 0;
  // Skips word by word to the value behind "flags:", which is written in octal.
  while (info >> key && key != "flags:") {
  }
  info >> std::oct >> flags;
  // Needed because O_RDONLY is 0 on Linux: had no flags been read, the zero in the variable would
  // pass the comparison below.
  ASSERT_TRUE(info) << "no flags in fdinfo";
  // The mask leaves the access mode and drops the other flags the descriptor may carry.
  EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY));

  const HeaderSnapshot snapshot = source->LoadHeader();
  EXPECT_EQ(snapshot.count, 21u);
  EXPECT_EQ(snapshot.length, 147);
  EXPECT_EQ(DecodeHeaderCard(snapshot.bytes).tail_card, 105);
}

// Linux lets a directory be opened for reading, so a successful open() alone does not settle that
// case. Opening a fifo for reading normally blocks until a writer comes, and none does here: an
// Open that waited would hang the test. The fifo has an error value of the class's own.
TEST(FileSourceTest, RefusesWhatIsNoRegularFile) {
  ShortTempDir dir;
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {dir.Path("missing.tst"), ENOENT},
      {dir.Path("missing/x.tst"), ENOENT},
      {dir.Path(""), EISDIR},
      {dir.Path("fifo"), FileSource::kNotRegularFile},
  };
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_EQ(FileSource::Open(c.name, error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// The tool must never read a header card half rewritten: it waits while an
// appender holds the header card, and then sees the append whole.
TEST(FileSourceTest, WaitsForAnAppendToFinish) {
  ShortTempDir dir;
  const std::string name = dir.Path("busy.tst");
  // Made before the child starts, so that both processes find a file that holds just its header
  // card, with TailByte 21.
  FirstCard().CreateFile(name);
  // The pipe sets the order: the parent goes on once the child has the file open for appending.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = SpawnChild(
      [&] {
        FirstCard appender;
        appender.OpenFileForAppend(name);
        const char go = appender.HoldsSoundFile() ? 'y' : 'n';
        if (write(ready[1], &go, 1) != 1) return 1;
        // Gives the parent time to ask for the header card while the append is still open. A
        // reader that did not wait would load it in this span and see the old values.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        MessageCard message;
        SetTextKeepingTail(message.bodytext, "late");
        message.SaveSelf(appender);
        appender.CloseFile();
        return 0;
      },
      -1, -1, -1);
  ASSERT_GT(child, 0);
  char go = 0;
  ASSERT_EQ(read(ready[0], &go, 1), 1);
  EXPECT_EQ(go, 'y');

  int error = 0;
  const auto source = FileSource::Open(name, error);
  ASSERT_NE(source, nullptr);
  // Must come before WaitForChild. After the child's end there would be nothing left to wait for,
  // and the test would prove nothing.
  const HeaderSnapshot seen = source->LoadHeader();
  EXPECT_EQ(WaitForChild(child), 0);
  close(ready[0]);
  close(ready[1]);
  // Read before the append, the header card would say 21.
  EXPECT_EQ(DecodeHeaderCard(seen.bytes).tail_byte, 63);
  // 21 + 42 = 63: the length belongs to the same moment as the header card, after the whole
  // append.
  EXPECT_EQ(seen.length, 63);
}

}  // namespace
}  // namespace cardfile
