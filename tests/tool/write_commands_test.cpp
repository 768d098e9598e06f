// The commands that write: create, append and load, and stat beside them.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/LibraryFiles.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/CommandLine.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct ToolRun {
  int status = 0;
  std::string out;
  std::string err;
};

ToolRun Tool(std::vector<std::string_view> args, std::string_view input = {}) {
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.status = tool::RunTool(args, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

class WriteCommandsTest : public testsupport::InWorkDir {};

TEST_F(WriteCommandsTest, CreateMakesEmptyCardFilesAndRefusesANameThatExists) {
  WriteFile("taken", "keep me");
  const ToolRun run = Tool({"create", "one", "taken", "two"});
  EXPECT_EQ(run.status, tool::kExitTrouble);
  EXPECT_EQ(run.err, "cardfile: taken: File exists (create)\n");
  EXPECT_EQ(ReadFile("one"), testsupport::kEmptyCardFile);
  EXPECT_EQ(ReadFile("two"), testsupport::kEmptyCardFile);
  EXPECT_EQ(ReadFile("taken"), "keep me");
}

TEST_F(WriteCommandsTest, AppendTakesLinesOrArgumentsAndRefusesOrCutsLongOnes) {
  ASSERT_EQ(Tool({"create", "log"}).status, 0);
  const ToolRun lines = Tool({"append", "log"},
                             "first\n\nexactly twenty-one ch\n"
                             "twenty-two characters!\nlast without end");
  // A refused text is wrong input, whatever the others did.
  EXPECT_EQ(lines.status, tool::kExitTrouble);
  EXPECT_EQ(lines.err, "cardfile: log: line 4: longer than 21 bytes; not appended\n");
  const ToolRun nul = Tool({"append", "log", std::string_view("a\0b", 3), "after"});
  EXPECT_EQ(nul.status, tool::kExitTrouble);
  EXPECT_EQ(nul.err, "cardfile: log: text 1: holds a NUL byte; not appended\n");
  const ToolRun args = Tool({"append", "--cut", "log", "from args", "cut to twenty-one bytes"});
  EXPECT_EQ(args.status, 0) << args.err;
  const auto chain = ReadChain(ReadFile("log"));
  ASSERT_TRUE(chain.sound()) << chain.problem;
  EXPECT_EQ(chain.MessageTexts(),
            (std::vector<std::string>{"first", "", "exactly twenty-one ch", "last without end",
                                      "after", "from args", "cut to twenty-one byt"}));
}

TEST_F(WriteCommandsTest, AppendToAMissingFileNeedsCreate) {
  const ToolRun missing = Tool({"append", "log", "x"});
  EXPECT_EQ(missing.status, tool::kExitTrouble);
  EXPECT_EQ(missing.err, "cardfile: log: No such file or directory (open)\n");
  EXPECT_FALSE(std::filesystem::exists("log"));
  EXPECT_EQ(Tool({"append", "--create", "log", "x"}).status, 0);
  EXPECT_EQ(ReadChain(ReadFile("log")).MessageTexts(), std::vector<std::string>{"x"});
}

TEST_F(WriteCommandsTest, AppendRefusesADamagedFileAndLeavesIt) {
  CardImage image = CardImage::Messages({"a"});
  image.Put32(testsupport::kTailByteAt, 500);
  WriteFile("bad", image.Bytes());
  const ToolRun run = Tool({"append", "bad", "x"});
  EXPECT_EQ(run.status, tool::kExitTrouble);
  EXPECT_EQ(run.err, "cardfile: bad: Damaged card file (check)\n");
  EXPECT_EQ(ReadFile("bad"), image.Bytes());
}

// Every line is its own append: a reader sees each before the next is sent.
TEST_F(WriteCommandsTest, AppendedLinesShowAsTheyArrive) {
  ASSERT_EQ(Tool({"create", "log"}).status, 0);
  int pipe_fds[2];
  // Close-on-exec: the program must not hold the write end, or its input
  // would never end.
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::string program = testsupport::CardfilePath();
  const pid_t child = testsupport::SpawnChild(
      [&program] {
        execl(program.c_str(), "cardfile", "append", "log", nullptr);
        return 127;
      },
      pipe_fds[0], -1, -1);
  close(pipe_fds[0]);
  for (int i = 1; i <= 3; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_EQ(write(pipe_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const bool shown = testsupport::WaitUntil(
        [i] { return ReadChain(ReadFile("log")).cards.size() == static_cast<std::size_t>(i); });
    if (!shown) close(pipe_fds[1]);
    ASSERT_TRUE(shown) << "line " << i << " did not show";
  }
  close(pipe_fds[1]);
  EXPECT_EQ(testsupport::WaitForChild(child), 0);
}

TEST_F(WriteCommandsTest, LoadOfADumpGivesBackEveryByteStampsAndStaleBytesIncluded) {
  const testsupport::ShortTempDir dir;
  const testsupport::TwoRoomFiles files = testsupport::WriteTwoRoomFiles(dir);
  for (const std::string& original : {files.rooms, files.kitchen, files.hall}) {
    SCOPED_TRACE(original);
    const ToolRun dumped = Tool({"dump", "--json", original});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    std::filesystem::remove("copy");
    const ToolRun loaded = Tool({"load", "copy"}, dumped.out);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(ReadFile("copy"), ReadFile(original));
  }
}

// Every sound file among the golden inputs whose header card holds what the
// library writes (HeadByte 21, FileType 0, MaxSize 0) and that has nothing
// past TailByte comes back byte for byte.
TEST_F(WriteCommandsTest, EverySoundGoldenInputComesBackByteForByte) {
  int compared = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(CARDFILE_GOLDEN_DIR) + "/inputs")) {
    const std::string original = entry.path().string();
    const std::string bytes = ReadFile(original);
    if (bytes.size() < 21) continue;
    const auto header = testsupport::ReadHeaderCard(bytes);
    if (header.head_byte != 21 || header.file_type != 0 || header.max_size != 0) continue;
    if (header.tail_byte != static_cast<std::int32_t>(bytes.size())) continue;
    if (Tool({"check", original}).status != 0) continue;
    SCOPED_TRACE(original);
    const ToolRun dumped = Tool({"dump", "--json", original});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    std::filesystem::remove("copy");
    const ToolRun loaded = Tool({"load", "copy"}, dumped.out);
    if (loaded.status != 0) {
      // Only a card the format does not know may keep a dump from loading.
      EXPECT_NE(loaded.err.find("cannot be loaded"), std::string::npos) << loaded.err;
      continue;
    }
    EXPECT_EQ(ReadFile("copy"), bytes);
    ++compared;
  }
  EXPECT_GE(compared, 5);
}

TEST_F(WriteCommandsTest, LoadAppendsToAFileThatHasCardsAndRelinksThem) {
  ASSERT_EQ(Tool({"append", "--create", "a", "one", "two"}).status, 0);
  ASSERT_EQ(Tool({"append", "--create", "b", "zero"}).status, 0);
  const ToolRun dumped = Tool({"dump", "--json", "a"});
  ASSERT_EQ(Tool({"load", "b"}, dumped.out).status, 0);
  const auto chain = ReadChain(ReadFile("b"));
  ASSERT_TRUE(chain.sound()) << chain.problem;
  EXPECT_EQ(chain.MessageTexts(), (std::vector<std::string>{"zero", "one", "two"}));
}

// Escapes in names and texts, on the header line too, whose fields outgrow
// their room as it is read: the decoded texts must move with them.
TEST_F(WriteCommandsTest, EscapedNamesAndTextsLoadAsTheirBytes) {
  ASSERT_EQ(Tool({"append", "--create", "a", "two"}).status, 0);
  const std::string dump = Tool({"dump", "--json", "a"}).out;
  std::string escaped = dump;
  const std::pair<std::string, std::string> escapes[] = {
      {"{\"record\":\"header\"", "{\"r\\u0065cord\":\"h\\u0065ader\""},
      {"\"startflag\":\"MSG \"", "\"st\\u0061rtflag\":\"M\\u0053G \""},
      {"\"text\":\"two\"", "\"t\\u0065xt\":\"t\\/w\\u006f\""},
  };
  for (const auto& [from, to] : escapes) {
    const auto at = escaped.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    escaped.replace(at, from.size(), to);
  }
  const ToolRun loaded = Tool({"load", "b"}, escaped);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  std::string expected = ReadFile("a");
  const auto text = expected.find("two");
  ASSERT_NE(text, std::string::npos);
  expected.replace(text, 3, "t/wo");
  // "t/wo" is one byte longer: the field's next byte was 0 and stays 0.
  expected.erase(text + 4, 1);
  EXPECT_EQ(ReadFile("b"), expected);
}

TEST_F(WriteCommandsTest, ABadLineLoadsNothingAndIsNamed) {
  ASSERT_EQ(Tool({"append", "--create", "a", "one", "two", "three"}).status, 0);
  ASSERT_EQ(Tool({"append", "--create", "b", "kept"}).status, 0);
  const std::string dump = Tool({"dump", "--json", "a"}).out;
  std::vector<std::string> lines;
  std::istringstream split(dump);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);  // header, three cards, end
  const std::string card = lines[2];
  const auto with = [&](std::size_t index, const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == index ? line : lines[i]) + "\n";
    return text;
  };
  const auto replaced = [&](std::string from, std::string to) {
    std::string line = card;
    const auto at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return line.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string input;
    std::string why;
  };
  const Case cases[] = {
      {"not JSON", with(2, "{\"record\":\"card\","), "a string expected"},
      {"a text too long", with(2, replaced("\"two\"", "\"twenty-two characters!\"")),
       "\"text\" is longer than its 21 bytes"},
      {"a card cut off", with(2, replaced("\"complete\":true", "\"complete\":false")),
       "a card cut off by the end of its file"},
      {"another kind", with(2, replaced("\"bodysize\":21", "\"bodysize\":22")),
       "a card of a kind that cannot be loaded (body size 22)"},
      {"a stamp out of range", with(2, replaced("\"datestamp\":[", "\"datestamp\":[70000,0,0,")),
       "no \"datestamp\" of three 16-bit words"},
      {"an unknown record", with(4, "{\"record\":\"other\"}"), "an unknown record \"other\""},
      {"another version", with(0, "{\"record\":\"header\",\"version\":3}"),
       "a dump of a version other than 1 to 2"},
  };
  const std::string before = ReadFile("b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Tool({"load", "b"}, c.input);
    EXPECT_EQ(run.status, tool::kExitTrouble);
    EXPECT_NE(run.err.find(": " + c.why + "; nothing loaded into b"), std::string::npos) << run.err;
    const auto chain = ReadChain(ReadFile("b"), testsupport::Tail::kCutOff);
    EXPECT_TRUE(chain.sound()) << chain.problem;
    EXPECT_EQ(ReadFile("b").substr(0, 21), before.substr(0, 21));
  }
  // The line is named by its number.
  EXPECT_EQ(Tool({"load", "b"}, with(3, "[]")).err,
            "cardfile: -: line 4: not a JSON object; nothing loaded into b\n");
  // And the next append takes over what a refused load left past TailByte.
  ASSERT_EQ(Tool({"append", "b", "next"}).status, 0);
  EXPECT_EQ(ReadChain(ReadFile("b")).MessageTexts(), (std::vector<std::string>{"kept", "next"}));
}

TEST_F(WriteCommandsTest, StatDescribesTheFileInTextAndJson) {
  ASSERT_EQ(Tool({"create", "log"}).status, 0);
  const ToolRun empty = Tool({"stat", "log"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out,
            "log:\n"
            "  cards        0 in the chain: 0 message, 0 room or floor, 0 other\n"
            "  bytes        21 (TailByte 21, 0 past it; TailCard 21)\n"
            "  check        sound, 0 notes (cardfile check log lists them)\n");
  CardImage image;
  image.AddMessage("one").AddRoom("hall", "hall.tst").Append("left over");
  WriteFile("mixed", image.Bytes());
  const ToolRun json = Tool({"stat", "--json", "mixed"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\"record\":\"stat\",\"file\":\"mixed\",\"length\":270,\"TailCard\":63,"
            "\"TailByte\":261,\"past_tail\":9,\"cards\":2,\"messages\":1,\"rooms_floors\":1,"
            "\"other\":0,\"cut_off\":0,\"first_stamp\":\"1995-03-07 14:05:09.37\","
            "\"last_stamp\":\"1995-03-07 14:05:09.37\",\"chain_complete\":true,\"sound\":true,"
            "\"damage\":0,\"notes\":2}\n");
  image.Put32(testsupport::kTailByteAt, 999);
  WriteFile("bad", image.Bytes());
  const ToolRun bad = Tool({"stat", "bad"});
  EXPECT_EQ(bad.status, tool::kExitDamaged);
  EXPECT_NE(bad.out.find("  check        damaged, "), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace cardfile
