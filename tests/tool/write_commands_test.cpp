// The commands that write: create, append and load, and stat beside them.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/SystemCalls.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/LibraryFiles.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/CommandLine.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Result of one command run through RunTool inside the test process. The tests that need a real
// standard input, a lock held by another process or a memory figure start a child process instead
// and judge its exit code and the file it leaves.
struct ToolRun {
  int status = 0;
  std::string out;
  std::string err;
};

// The input is handed over as a string stream, so the process's own standard input is not touched.
// The arguments are views: their strings have to live until RunTool returns, which temporaries in
// the calling expression do.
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

// The tests share bare names such as "log" and "b", and create refuses a name that exists, so each
// test has to start in a directory without them.
class WriteCommandsTest : public testsupport::InWorkDir {};

TEST_F(WriteCommandsTest, CreateMakesEmptyCardFilesAndRefusesANameThatExists) {
  WriteFile("taken", "keep me");
  // The taken name stands between two free ones: "two" shows that the command goes on after a
  // refusal, and the status still reports the trouble.
  const ToolRun run = Tool({"create", "one", "taken", "two"});
  EXPECT_EQ(run.status, tool::kExitTrouble);
  EXPECT_EQ(run.err, "cardfile: taken: File exists (create)\n");
  EXPECT_EQ(ReadFile("one"), testsupport::kEmptyCardFile);
  EXPECT_EQ(ReadFile("two"), testsupport::kEmptyCardFile);
  // A refused create must not truncate the file it found.
  EXPECT_EQ(ReadFile("taken"), "keep me");
}

TEST_F(WriteCommandsTest, AppendTakesLinesOrArgumentsAndRefusesOrCutsLongOnes) {
  ASSERT_EQ(Tool({"create", "log"}).status, 0);
  // Five lines: an ordinary one, an empty one that becomes an empty message, one of 21 bytes that
  // just fits, one of 22 that does not, and a last one that counts although no line end follows
  // it.
  const ToolRun lines = Tool({"append", "log"},
                             "first\n\nexactly twenty-one ch\n"
                             "twenty-two characters!\nlast without end");
  // A refused text is wrong input, whatever the others did.
  EXPECT_EQ(lines.status, tool::kExitTrouble);
  // The empty second line is counted, so the line of 22 bytes is number 4.
  EXPECT_EQ(lines.err, "cardfile: log: line 4: longer than 21 bytes; not appended\n");
  // The view is given its length, 3, because one made from the bare literal would end at the NUL
  // and pass just "a".
  const ToolRun nul = Tool({"append", "log", std::string_view("a\0b", 3), "after"});
  EXPECT_EQ(nul.status, tool::kExitTrouble);
  EXPECT_EQ(nul.err, "cardfile: log: text 1: holds a NUL byte; not appended\n");
  // With --cut a long text is shortened rather than refused, so the status is 0: 23 bytes lose
  // their last two, and "bytes" ends up as "byt".
  const ToolRun args = Tool({"append", "--cut", "log", "from args", "cut to twenty-one bytes"});
  EXPECT_EQ(args.status, 0) << args.err;
  // One chain holds the results of all three runs in order, which also shows that the refused
  // texts left no card between the others.
  const auto chain = ReadChain(ReadFile("log"));
  ASSERT_TRUE(chain.sound()) << chain.problem;
  EXPECT_EQ(chain.MessageTexts(),
            (std::vector<std::string>{"first", "", "exactly twenty-one ch", "last without end",
                                      "after", "from args", "cut to twenty-one byt"}));
}

// CR LF is one line end, as the program takes it; a CR anywhere else is a
// byte of the text, and a line of 21 bytes before its CR LF is not too long.
TEST_F(WriteCommandsTest, AppendTakesCrLfAsOneLineEnd) {
  ASSERT_EQ(Tool({"create", "log"}).status, 0);
  // With its CR the second line has 22 bytes, so the limit must be measured after the line end is
  // taken off. The last CR has no LF behind it and stays in the text.
  const ToolRun run = Tool({"append", "log"},
                           "dos\r\nexactly twenty-one ch\r\n\r\nin\rside\n"
                           "lone CR at the end\r");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadChain(ReadFile("log")).MessageTexts(),
            (std::vector<std::string>{"dos", "exactly twenty-one ch", "", "in\rside",
                                      "lone CR at the end\r"}));
}

// Standard input is read through the system-call table; a read that fails
// after two lines ends the command with the reason, and the two stay.
long g_reads_left = 0;
// The replacement read is a plain function without state of its own, so the number of reads left
// and the error to report are kept at namespace scope.
int g_read_error = 0;
// The countdown runs for standard input alone, since the descriptor is tested first. From 2 it
// lets two reads through (2, then 1) and fails the third at 0; later ones find it negative and
// fail too.
long FailingStandardInput(int fd, void* buffer, std::size_t count) {
  if (fd == STDIN_FILENO && g_reads_left-- <= 0) {
    errno = g_read_error;
    return -1;
  }
  // Standard input gives at most 3 bytes a read, which is one line of "ab\ncd\nef\n" with its end.
  // Other descriptors, the card file's among them, are read in full.
  return PosixSystemCalls().read(fd, buffer,
                                 fd == STDIN_FILENO ? std::min<std::size_t>(count, 3) : count);
}

// The two commands differ in what survives: append has already written each line it read, while
// load writes nothing until its dump is complete.
TEST_F(WriteCommandsTest, AFailedReadOfStandardInputFailsAppendAndLoadWithTheReason) {
  WriteFile("empty", std::string(testsupport::kEmptyCardFile));
  // This is a dump that would load if it were read whole, so the failed read is the one reason for
  // load to refuse it.
  const std::string dump = Tool({"dump", "--json", "empty"}).out;
  struct Case {
    const char* command;
    std::string input;
    std::string said;  // after the reason
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"append", "ab\ncd\nef\n", " (read); 2 messages appended to log before it\n", {"ab", "cd"}},
      {"load", dump, " (read); nothing loaded into log\n", {}},
  };
  for (const Case& c : cases) {
    // Two different errors show that the message carries the errno of the failed read and not a
    // fixed text.
    for (const int error : {EIO, ENOSPC}) {
      SCOPED_TRACE(std::string(c.command) + ": " + std::strerror(error));
      WriteFile("input", c.input);
      // The file left by the round before has to go, because create refuses an existing name. On
      // the first round there is nothing to remove, which is no error.
      std::filesystem::remove("log");
      ASSERT_EQ(Tool({"create", "log"}).status, 0);
      testsupport::ChildOptions options;
      options.input_from = "input";
      const testsupport::ChildResult child = testsupport::RunChild(
          [&c, error] {
            // Reads of 3 bytes: "ab\n", "cd\n", then the failure.
            g_reads_left = 2;
            g_read_error = error;
            // The table starts as the real one with a single entry replaced, so opening, locking
            // and writing the card file work as usual.
            SystemCalls calls = PosixSystemCalls();
            calls.read = FailingStandardInput;
            const testsupport::SystemCallsGuard guard(calls);
            const std::string_view args[] = {c.command, "log"};
            // _exit skips exit handlers and does not flush buffered streams. The message checked
            // below still gets out, because std::cerr flushes after each output.
            _exit(tool::RunTool(args, std::cout, std::cerr));
          },
          options);
      EXPECT_EQ(child.ExitCode(), tool::kExitTrouble);
      EXPECT_EQ(child.err, "cardfile: -: " + std::string(std::strerror(error)) + c.said);
      EXPECT_EQ(ReadChain(ReadFile("log")).MessageTexts(), c.texts);
    }
  }
}

// A line longer than any message or record is refused without being held:
// 256 MiB of it pass through append and load, whose memory stays far below.
TEST_F(WriteCommandsTest, AnOverlongLineIsRefusedWithoutBeingHeld) {
  ASSERT_EQ(Tool({"create", "log"}).status, 0);
  // Runs the real program with the pipe as its standard input and returns its exit status, or -1
  // when the pipe, the sending or the wait failed or a signal ended the child. A status of 127
  // means that the program could not be started.
  const auto feed = [](const char* command, rusage& usage) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_fds[0], STDIN_FILENO);
      close(pipe_fds[0]);
      // The child drops its copy of the write end before exec; while it held one, its own input
      // could not come to an end.
      close(pipe_fds[1]);
      execl(testsupport::CardfilePath().c_str(), "cardfile", command, "log", nullptr);
      _exit(127);
    }
    // Once the parent's copy of the read end is closed, a child that quits early breaks the pipe,
    // where an open copy would let it fill up and block the writes below.
    close(pipe_fds[0]);
    const std::string chunk(1 << 20, 'x');
    bool sent = true;
    for (int i = 0; i < 256 && sent; ++i) sent = testsupport::WriteAll(pipe_fds[1], chunk);
    // The short line behind the long one shows whether reading picks up again at the next line
    // end.
    sent = sent && testsupport::WriteAll(pipe_fds[1], "\nafter\n");
    close(pipe_fds[1]);
    int status = 0;
    // wait4 reports the usage of this one child. The totals for all children would mix in the peak
    // of an earlier run.
    if (wait4(child, &status, 0, &usage) != child || !sent || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  rusage append{};
  EXPECT_EQ(feed("append", append), tool::kExitTrouble);
  // Linux gives ru_maxrss in KiB, so the bound is 64 MiB, a quarter of the line sent.
  EXPECT_LT(append.ru_maxrss, 64L * 1024) << "KiB at the most";
  EXPECT_EQ(ReadChain(ReadFile("log")).MessageTexts(), std::vector<std::string>{"after"});
  rusage load{};
  EXPECT_EQ(feed("load", load), tool::kExitTrouble);
  EXPECT_LT(load.ru_maxrss, 64L * 1024) << "KiB at the most";
  // The same input ends differently here: one bad line refuses the whole load, so the chain still
  // holds just the "after" that append wrote.
  EXPECT_EQ(ReadChain(ReadFile("log")).MessageTexts(), std::vector<std::string>{"after"});
}

TEST_F(WriteCommandsTest, AppendToAMissingFileNeedsCreate) {
  const ToolRun missing = Tool({"append", "log", "x"});
  EXPECT_EQ(missing.status, tool::kExitTrouble);
  EXPECT_EQ(missing.err, "cardfile: log: No such file or directory (open)\n");
  // The refusal must come without a file being made; --create is what allows that.
  EXPECT_FALSE(std::filesystem::exists("log"));
  EXPECT_EQ(Tool({"append", "--create", "log", "x"}).status, 0);
  EXPECT_EQ(ReadChain(ReadFile("log")).MessageTexts(), std::vector<std::string>{"x"});
}

TEST_F(WriteCommandsTest, AppendRefusesADamagedFileAndLeavesIt) {
  CardImage image = CardImage::Messages({"a"});
  // The file is 63 bytes long, a header card of 21 and a message card of 42, so a TailByte of 500
  // points far past its end.
  image.Put32(testsupport::kTailByteAt, 500);
  WriteFile("bad", image.Bytes());
  const ToolRun run = Tool({"append", "bad", "x"});
  EXPECT_EQ(run.status, tool::kExitTrouble);
  EXPECT_EQ(run.err, "cardfile: bad: Damaged card file (check)\n");
  // The whole file is compared: append must neither repair the header card nor leave bytes behind
  // the tail.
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
        // Reached only when execl fails, and then the exit status checked at the end is 127.
        return 127;
      },
      pipe_fds[0], -1, -1);
  close(pipe_fds[0]);
  // Line i + 1 is not sent until card i can be read from the file. A program that gathered lines
  // before appending them would therefore get stuck at the first wait.
  for (int i = 1; i <= 3; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_EQ(write(pipe_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const bool shown = testsupport::WaitUntil(
        [i] { return ReadChain(ReadFile("log")).cards.size() == static_cast<std::size_t>(i); });
    // A failed ASSERT leaves the test at once, so the write end is closed first; the child then
    // sees the end of its input and does not linger.
    if (!shown) close(pipe_fds[1]);
    ASSERT_TRUE(shown) << "line " << i << " did not show";
  }
  close(pipe_fds[1]);
  EXPECT_EQ(testsupport::WaitForChild(child), 0);
}

// Equal bytes mean that load takes the stamps from the dump, not from the clock, and that what
// lies in a field behind its text travels in the dump too.
TEST_F(WriteCommandsTest, LoadOfADumpGivesBackEveryByteStampsAndStaleBytesIncluded) {
  const testsupport::ShortTempDir dir;
  const testsupport::TwoRoomFiles files = testsupport::WriteTwoRoomFiles(dir);
  for (const std::string& original : {files.rooms, files.kitchen, files.hall}) {
    SCOPED_TRACE(original);
    const ToolRun dumped = Tool({"dump", "--json", original});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // load makes a missing file but appends to one that exists, so the copy of the file before
    // must be gone.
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
  // Counts the files that got as far as the comparison. Without the bound at the end, the test
  // would pass even if the filters skipped them all.
  int compared = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(CARDFILE_GOLDEN_DIR) + "/inputs")) {
    const std::string original = entry.path().string();
    const std::string bytes = ReadFile(original);
    // Fewer than 21 bytes cannot hold the header card that is read next.
    if (bytes.size() < 21) continue;
    const auto header = testsupport::ReadHeaderCard(bytes);
    if (header.head_byte != 21 || header.file_type != 0 || header.max_size != 0) continue;
    if (header.tail_byte != static_cast<std::int32_t>(bytes.size())) continue;
    const ToolRun check = Tool({"check", original});
    // A dump holds the cards, not the bytes between them.
    if (check.status != 0 || check.out.find("leads over a gap") != std::string::npos) continue;
    SCOPED_TRACE(original);
    const ToolRun dumped = Tool({"dump", "--json", original});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    std::filesystem::remove("copy");
    const ToolRun loaded = Tool({"load", "copy"}, dumped.out);
    // A refusal is accepted for one reason, a card that cannot be loaded, and such a file does not
    // count as compared.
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

// In "a" the cards lie at 21 and 63; behind "zero" in "b" they go to 63 and 105, with 42 bytes to
// a message card. Links must be made for the new places, which the sound chain below confirms.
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
    // A pattern that is not in the dump must stop the test, or the load would run on input with
    // fewer escapes than meant.
    ASSERT_NE(at, std::string::npos) << from;
    escaped.replace(at, from.size(), to);
  }
  const ToolRun loaded = Tool({"load", "b"}, escaped);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // load keeps the stamps, so the expected file is that of "a" with nothing but the text field
  // changed. Replacing 3 bytes by 4 and erasing the zero that follows leaves the length as it was.
  std::string expected = ReadFile("a");
  const auto text = expected.find("two");
  ASSERT_NE(text, std::string::npos);
  expected.replace(text, 3, "t/wo");
  // "t/wo" is one byte longer: the field's next byte was 0 and stays 0.
  expected.erase(text + 4, 1);
  EXPECT_EQ(ReadFile("b"), expected);
}

// Each case changes one thing in a good dump of three messages and expects its own reason, with
// the chain of "b" left as it was. Most changes come after a good card, so load has to drop what
// it has already read.
TEST_F(WriteCommandsTest, ABadLineLoadsNothingAndIsNamed) {
  ASSERT_EQ(Tool({"append", "--create", "a", "one", "two", "three"}).status, 0);
  ASSERT_EQ(Tool({"append", "--create", "b", "kept"}).status, 0);
  const std::string dump = Tool({"dump", "--json", "a"}).out;
  std::vector<std::string> lines;
  std::istringstream split(dump);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);  // header, three cards, end
  // Index 2 is the card of "two": index 0 is the header record and 1 the card of "one".
  const std::string card = lines[2];
  // Gives the dump with the line at this index, counted from 0, exchanged for another and the rest
  // unchanged.
  const auto with = [&](std::size_t index, const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == index ? line : lines[i]) + "\n";
    return text;
  };
  // A lambda that returns a value cannot use ASSERT, so a pattern that is not found is reported by
  // EXPECT, and replace then throws because npos is out of range.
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
  // The first count lines: upto(3) is the header and two cards, without the third card and the end
  // record.
  const auto upto = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += lines[i] + "\n";
    return text;
  };
  // Unlike the other cases, this is a whole dump of its own, with a matching count of one card, so
  // the list is what gets it refused.
  const std::string room_of_layout_1 =
      "{\"record\":\"header\",\"version\":1}\n"
      "{\"record\":\"card\",\"complete\":true,\"datestamp\":[48743,845,9370],"
      "\"bodysize\":177,\"startflag\":\"\",\"kind\":\"room/floor\",\"name\":\"Hall\","
      "\"file_name\":\"hall.msg\",\"first_ptr\":0,\"last_ptr\":0,\"list_nonzero\":1}\n"
      "{\"record\":\"end\",\"cards\":1}\n";
  // The counts can be traced: without lines[2] two cards stand before an end record that says 3,
  // and with lines[2] twice there are four. The overlong line has 100000 bytes, above the 65536 of
  // 64 KiB.
  const Case cases[] = {
      // The dump's shape: cut short, lines lost or twice, no count.
      {"cut short", upto(3), "the input ends before the dump's end record: the dump was cut short"},
      {"a card lost", upto(2) + lines[3] + "\n" + lines[4] + "\n",
       "the end record counts 3 cards, but its dump holds 2"},
      {"a card twice", upto(3) + lines[2] + "\n" + lines[3] + "\n" + lines[4] + "\n",
       "the end record counts 3 cards, but its dump holds 4"},
      {"no count", with(4, "{\"record\":\"end\"}"), "an end record without its count, \"cards\""},
      {"a header inside a dump", with(3, lines[0]),
       "a header record inside a dump, before its end record"},
      {"nothing", "", "no dump: the input holds no header record"},
      {"a line longer than any record", with(2, std::string(100000, ' ')),
       "longer than any record of a dump (64 KiB)"},
      // A room of the first layout that has list bytes gives only their
      // number: the bytes are not in the record.
      {"layout 1 without the list's bytes", room_of_layout_1,
       "a list that is not zero, and not given"},
      {"a field twice", with(2, replaced("\"text\":\"two\"", "\"text\":\"two\",\"text\":\"2\"")),
       "\"text\" comes twice in the line"},
      {"a word cut short", with(2, replaced("\"complete\":true", "\"complete\":tru")),
       "\"tru\" is none of true, false and null"},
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
  // Taken once before the loop, so every case is measured against the same header card, and a
  // change made by any of them shows in those after it too.
  const std::string before = ReadFile("b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Tool({"load", "b"}, c.input);
    EXPECT_EQ(run.status, tool::kExitTrouble);
    // The reason is matched with the text on both sides of it, so a longer message that merely
    // contains it does not pass.
    EXPECT_NE(run.err.find(": " + c.why + "; nothing loaded into b"), std::string::npos) << run.err;
    const auto chain = ReadChain(ReadFile("b"), testsupport::Tail::kCutOff);
    EXPECT_TRUE(chain.sound()) << chain.problem;
    // Only the header card's 21 bytes are compared, because a refused load may leave bytes behind
    // the tail. With TailByte unchanged those are not part of the file's cards.
    EXPECT_EQ(ReadFile("b").substr(0, 21), before.substr(0, 21));
  }
  // The line is named by its number; a dump cut short, by the one after
  // its last.
  EXPECT_EQ(Tool({"load", "b"}, with(3, "[]")).err,
            "cardfile: -: line 4: not a JSON object; nothing loaded into b\n");
  EXPECT_EQ(Tool({"load", "b"}, upto(3)).err,
            "cardfile: -: line 4: the input ends before the dump's end record: the dump was cut "
            "short; nothing loaded into b\n");
  // A refused load into a missing file leaves none behind.
  EXPECT_EQ(Tool({"load", "new"}, upto(3)).status, tool::kExitTrouble);
  // load makes a missing file, so a refusal has to leave the name free again.
  EXPECT_FALSE(std::filesystem::exists("new"));
  // And the next append takes over what a refused load left past TailByte.
  ASSERT_EQ(Tool({"append", "b", "next"}).status, 0);
  EXPECT_EQ(ReadChain(ReadFile("b")).MessageTexts(), (std::vector<std::string>{"kept", "next"}));
}

// load reads all its input before it takes the header card's lock, so a
// dump of the very file it loads into, piped into it, never waits for it.
TEST_F(WriteCommandsTest, ADumpPipedIntoALoadOfTheSameFileGoesThroughEveryTime) {
  ASSERT_EQ(Tool({"append", "--create", "seed", "one", "two", "three"}).status, 0);
  const std::string seed = ReadFile("seed");
  // dump and load start together and their timing differs from run to run, so one pass would say
  // little about a wait of one for the other.
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Each run adds three messages to "f", so it is put back to the three of the seed first.
    WriteFile("f", seed);
    testsupport::ChildOptions options;
    // If the two did wait for each other, the time limit would turn the hang into a failure.
    options.timeout = std::chrono::milliseconds(20000);
    // The program's path goes in as $0, so the shell script needs no quoting of its own for it.
    // The pipeline's status is that of load, and a dump that broke off would reach load without
    // its end record and be refused.
    const testsupport::ChildResult child = testsupport::RunExecutable(
        "/bin/sh",
        {"sh", "-c", "\"$0\" dump --json f | \"$0\" load f", testsupport::CardfilePath()}, options);
    ASSERT_EQ(child.ExitCode(), 0) << child.err;
    // Six messages in every run: the dump saw the file before load added anything, or it would
    // hold more than three.
    ASSERT_EQ(ReadChain(ReadFile("f")).MessageTexts(),
              (std::vector<std::string>{"one", "two", "three", "one", "two", "three"}));
  }
}

// While load waits for its input, readers and appenders of the file go on.
TEST_F(WriteCommandsTest, ALoadWaitingForItsInputHoldsNoLock) {
  ASSERT_EQ(Tool({"append", "--create", "f", "kept"}).status, 0);
  const std::string dump = Tool({"dump", "--json", "f"}).out;
  // Length of the header record with its line end, the part that is sent first.
  const std::size_t first_line = dump.find('\n') + 1;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[0], STDIN_FILENO);
    close(pipe_fds[0]);
    // This pipe is not close-on-exec, so the child closes both ends itself; with the write end
    // open, load would wait for ever.
    close(pipe_fds[1]);
    execl(testsupport::CardfilePath().c_str(), "cardfile", "load", "f", nullptr);
    _exit(127);
  }
  close(pipe_fds[0]);
  // With the header record alone the dump is incomplete, so load has to go on reading while the
  // other two commands run.
  ASSERT_TRUE(testsupport::WriteAll(pipe_fds[1], dump.substr(0, first_line)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // load is waiting now
  testsupport::ChildOptions quick;
  // The limit ends a command that hangs on a lock, and the 3 seconds checked below also catch one
  // that gets through late.
  quick.timeout = std::chrono::milliseconds(5000);
  const auto start = std::chrono::steady_clock::now();
  const testsupport::ChildResult check =
      testsupport::RunExecutable(testsupport::CardfilePath(), {"cardfile", "check", "f"}, quick);
  const testsupport::ChildResult append = testsupport::RunExecutable(
      testsupport::CardfilePath(), {"cardfile", "append", "f", "meanwhile"}, quick);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(check.ExitCode(), 0) << check.err;
  EXPECT_EQ(append.ExitCode(), 0) << append.err;
  EXPECT_LT(waited, std::chrono::seconds(3));
  ASSERT_TRUE(testsupport::WriteAll(pipe_fds[1], dump.substr(first_line)));
  close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The dump was taken before "meanwhile" was appended, so it brings just "kept". That lands last,
  // because load looks for the end of the chain after its input is complete.
  EXPECT_EQ(ReadChain(ReadFile("f")).MessageTexts(),
            (std::vector<std::string>{"kept", "meanwhile", "kept"}));
}

// Covers an empty file, a sound one with bytes past its tail and a damaged one, so that the exit
// status can be seen to follow the verdict.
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
  // The message card fills 21 to 63 and the room card, a card header of 21 bytes and a body of
  // 177, goes on to 261. The 9 bytes of "left over" make the length 270.
  image.AddMessage("one").AddRoom("hall", "hall.tst").Append("left over");
  WriteFile("mixed", image.Bytes());
  const ToolRun json = Tool({"stat", "--json", "mixed"});
  // Bytes past TailByte are a note, not damage, so the verdict stays sound and the status 0.
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\"record\":\"stat\",\"file\":\"mixed\",\"length\":270,\"TailCard\":63,"
            "\"TailByte\":261,\"past_tail\":9,\"cards\":2,\"messages\":1,\"rooms_floors\":1,"
            "\"other\":0,\"cut_off\":0,\"first_stamp\":\"1995-03-07 14:05:09.37\","
            "\"last_stamp\":\"1995-03-07 14:05:09.37\",\"chain_complete\":true,\"sound\":true,"
            "\"damage\":0,\"notes\":2,\"verdict\":\"sound\"}\n");
  // Now TailByte lies past the file's 270 bytes, and that makes it damage.
  image.Put32(testsupport::kTailByteAt, 999);
  WriteFile("bad", image.Bytes());
  const ToolRun bad = Tool({"stat", "bad"});
  EXPECT_EQ(bad.status, tool::kExitDamaged);
  EXPECT_NE(bad.out.find("  check        damaged, "), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace cardfile
