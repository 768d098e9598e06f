// Line input: the editor over tables of key sequences, then the console's
// ReadLine over a pipe for what only real input has: CR LF pairs that span
// two lines and the end of input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "cardfile/Console.h"
#include "cardfile/Frame.h"
#include "frame/LineEditor.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"

namespace cardfile {
namespace {

using testsupport::ChildOptions;
using testsupport::RunChild;
using testsupport::WriteAll;
using namespace std::string_literals;

constexpr char kUnchanged = '*';  // what the buffer held before the line
constexpr char kGuard = '#';      // the byte just past the buffer's capacity

constexpr KeyMap kPipeKeys{};
constexpr KeyMap kTerminalKeys{true, kDelete, 21, true, true, 4, true};  // DEL, Ctrl-U, Ctrl-D
constexpr KeyMap kOddTerminalKeys{true, '#', '@', true, true};
constexpr KeyMap kTerminalWithoutKeys{true, kDelete, 21, false, false};

struct EditCase {
  const char* name;
  KeyMap keys;
  std::size_t capacity;
  std::string typed;
  // The last typed key ends the line; otherwise input ends after typed.
  bool ended_by_key;
  std::string buffer;  // the capacity bytes afterwards
  std::string screen;  // the echo, as the console writes it
  bool input_ended = false;
};

// Names the row instead of dumping its bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Filler(std::size_t n) {
  return std::string(n, kUnchanged);
}

const std::vector<EditCase>& EditCases() {
  static const std::vector<EditCase> cases = {
      {"CarriageReturnEnds", kPipeKeys, 6, "ab\r", true, "ab\0***"s, "ab"},
      {"LineFeedEnds", kPipeKeys, 6, "ab\n", true, "ab\0***"s, "ab"},
      {"LineEndCodeEnds", kPipeKeys, 6, "ab\x1e", true, "ab\0***"s, "ab"},
      {"OnlyEnterKeepsTheRest", kPipeKeys, 6, "\r", true, "\0*****"s, ""},
      {"BackspaceErasesOne", kPipeKeys, 6, "ab\bc\r", true, "ac\0***"s, "ab\b \bc"},
      {"BackspaceAtStartDoesNothing", kPipeKeys, 6, "\b\ba\r", true, "a\0****"s, "a"},
      {"DeleteErasesAll", kPipeKeys, 6, "abc\x7fx\r", true, "x\0c***"s, "abc\b \b\b \b\b \bx"},
      {"DeleteOnEmptyLineEchoesNothing", kPipeKeys, 6, "\x7f\r", true, "\0*****"s, ""},
      // ESC is stored and echoed like any key, then everything echoed goes.
      {"EscapeEmptiesAndEnds", kPipeKeys, 6, "abc\x1b", true, "\0bc\x1b**"s,
       "abc\x1b\b \b\b \b\b \b\b \b"},
      {"EscapeAloneEnds", kPipeKeys, 6, "\x1b", true, "\0*****"s, "\x1b\b \b"},
      {"EscapeWithFullBuffer", kPipeKeys, 3, "abcd\x1b", true, "\0bc"s, "abc\b \b\b \b\b \b"},
      {"NulIsStoredLikeAnyKey", kPipeKeys, 6, "a\0b\r"s, true, "a\0b\0**"s, "a\0b"s},
      {"FormFeedIsStoredAndClearsScreen", kPipeKeys, 6, "\fz\r", true, "\fz\0***"s, "\x1b[2Jz"},
      {"FullBufferGetsNoNul", kPipeKeys, 20, "ABCDEFGHIJKLMNOPQRSTUVWXY\r", true,
       "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"ExactlyFullGetsNoNul", kPipeKeys, 3, "abc\r", true, "abc", "abc"},
      {"BackspaceAfterOverflow", kPipeKeys, 3, "abcd\be\r", true, "abe", "abc\b \be"},
      {"ZeroCapacity", kPipeKeys, 0, "ab\x1b", true, "", ""},
      {"EndOfInputEndsPartLine", kPipeKeys, 6, "ab", false, "ab\0***"s, "ab"},
      {"EndOfInputWithFullBuffer", kPipeKeys, 3, "abcd", false, "abc", "abc"},
      {"EndOfInputAfterErasing", kPipeKeys, 6, "ab\x7f", false, "\0b****"s, "ab\b \b\b \b"},
      // On a terminal its erase and kill keys edit; on a pipe DEL stays
      // erase-all and the kill key is an ordinary character.
      {"TerminalEraseKeyErasesOne", kTerminalKeys, 6,
       "abc\x7f"
       "d\r",
       true, "abd\0**"s, "abc\b \bd"},
      {"TerminalKillKeyErasesAll", kTerminalKeys, 6,
       "abc\x15"
       "d\r",
       true, "d\0c***"s, "abc\b \b\b \b\b \bd"},
      {"PipeDeleteErasesAll", kPipeKeys, 6,
       "abc\x7f"
       "d\r",
       true, "d\0c***"s, "abc\b \b\b \b\b \bd"},
      {"PipeKillKeyIsStored", kPipeKeys, 6,
       "ab\x15"
       "d\r",
       true,
       "ab\x15"
       "d\0*"s,
       "ab\x15"
       "d"},
      {"TerminalOwnKeys", kOddTerminalKeys, 8, "ab#c@xy\r", true, "xy\0*****"s,
       "ab\b \bc\b \b\b \bxy"},
      {"PipeIgnoresTerminalKeys", KeyMap{false, '#', '@', true, true}, 8, "a#b@\r", true,
       "a#b@\0***"s, "a#b@"},
      {"DisabledTerminalKeysKeepPlainMeaning", kTerminalWithoutKeys, 6, "ab\x15\r", true,
       "ab\x15\0**"s, "ab\x15"},
      // On a terminal ESC is stored as on a pipe, but a raw ESC never reaches
      // the screen: only the characters before it are rubbed out.
      {"TerminalEscapeIsNotEchoed", kTerminalKeys, 6, "abc\x1b", true, "\0bc\x1b**"s,
       "abc\b \b\b \b\b \b"},
      {"TerminalEscapeAloneShowsNothing", kTerminalKeys, 6, "\x1b", true, "\0*****"s, ""},
      {"TerminalEscapeWithFullBuffer", kTerminalKeys, 3, "abcd\x1b", true, "\0bc"s,
       "abc\b \b\b \b\b \b"},
      // The terminal's end-of-file key ends the input on an empty line, and is
      // a typed character inside one.
      {"TerminalEofOnEmptyLineEndsInput", kTerminalKeys, 6, "\x04", true, Filler(6), "", true},
      {"TerminalEofAfterErasingEndsInput", kTerminalKeys, 6, "ab\x7f\x7f\x04", true, "ab****",
       "ab\b \b\b \b", true},
      {"TerminalEofInsideLineIsStored", kTerminalKeys, 6,
       "a\x04"
       "b\r",
       true,
       "a\x04"
       "b\0**"s,
       "a\x04"
       "b"},
      {"PipeEofIsStored", kPipeKeys, 6, "\x04\r", true, "\x04\0****"s, "\x04"},
      {"DisabledEofIsStored", kTerminalWithoutKeys, 6, "\x04\r", true, "\x04\0****"s, "\x04"},
  };
  return cases;
}

struct Screen {
  std::string bytes;
  static void Echo(void* context, char c) {
    char out[4];
    static_cast<Screen*>(context)->bytes.append(out, MapOutput(c, out));
  }
};

class LineEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditing, StoresAndEchoes) {
  const EditCase& c = GetParam();
  std::string storage = Filler(c.capacity) + kGuard;
  Screen screen;
  LineEditor editor(std::span<char>(storage.data(), c.capacity), c.keys, Screen::Echo, &screen);

  std::size_t fed = 0;
  bool ended = false;
  while (fed < c.typed.size() && !ended) ended = editor.Feed(c.typed[fed++]);
  if (c.ended_by_key) {
    EXPECT_TRUE(ended) << "the line did not end";
    EXPECT_EQ(fed, c.typed.size()) << "the line ended early";
  } else {
    EXPECT_FALSE(ended);
    editor.Finish();
  }
  EXPECT_EQ(storage.substr(0, c.capacity), c.buffer);
  EXPECT_EQ(storage.back(), kGuard) << "wrote past the capacity";
  EXPECT_EQ(screen.bytes, c.screen);
  EXPECT_EQ(editor.input_ended(), c.input_ended);
}

INSTANTIATE_TEST_SUITE_P(Frame, LineEditing, ::testing::ValuesIn(EditCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// ReadLine on standard input that is a pipe: each read line is reported on
// standard error as the buffer's bytes, then the child ends with status 0.
struct PipeCase {
  const char* name;
  std::string input;
  int reads;
  std::vector<std::string> lines;  // the buffers of the reads that returned
  std::string screen;
  int exit_code;
};

// Names the row instead of dumping its bytes.
void PrintTo(const PipeCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::size_t kPipeCapacity = 4;

const std::vector<PipeCase>& PipeCases() {
  static const std::vector<PipeCase> cases = {
      {"CrLfIsOneLineEnd", "ab\r\ncd\r\n", 2, {"ab\0*"s, "cd\0*"s}, "abcd", 0},
      {"LineFeedLines", "ab\ncd\n", 2, {"ab\0*"s, "cd\0*"s}, "abcd", 0},
      {"CarriageReturnLines", "ab\rcd\r", 2, {"ab\0*"s, "cd\0*"s}, "abcd", 0},
      {"LineEndCodeLines",
       "ab\x1e"
       "cd\x1e",
       2,
       {"ab\0*"s, "cd\0*"s},
       "abcd",
       0},
      {"CrCrLfIsTwoLineEnds", "ab\r\r\ncd", 3, {"ab\0*"s, "\0***"s, "cd\0*"s}, "abcd", 0},
      {"LfLfIsTwoLineEnds", "ab\n\ncd", 3, {"ab\0*"s, "\0***"s, "cd\0*"s}, "abcd", 0},
      {"LfAfterCrIsSkippedOnlyOnce", "a\r\n\nb", 3, {"a\0**"s, "\0***"s, "b\0**"s}, "ab", 0},
      {"LeadingLineFeedIsEmptyLine", "\nab", 2, {"\0***"s, "ab\0*"s}, "ab", 0},
      {"LfAfterFullLineIsSkipped", "abcdef\r\ng\r", 2, {"abcd", "g\0**"s}, "abcdg", 0},
      {"EndOfInputEndsPartLine", "ab\ncd", 2, {"ab\0*"s, "cd\0*"s}, "abcd", 0},
      {"EndOfInputBeforeNewLine", "ab\r\n", 2, {"ab\0*"s}, "ab", kExitInterrupted},
      {"EmptyInput", "", 1, {}, "", kExitInterrupted},
      {"EndOfInputAfterBareCr", "ab\r", 2, {"ab\0*"s}, "ab", kExitInterrupted},
  };
  return cases;
}

class PipeReadLine : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeReadLine, ReadsLines) {
  const PipeCase& c = GetParam();
  const auto result = RunChild(
      [reads = c.reads] {
        StartFrame();
        for (int i = 0; i < reads; ++i) {
          std::array<char, kPipeCapacity> line;
          line.fill(kUnchanged);
          ReadLine(line);
          WriteAll(2, {line.data(), line.size()});
        }
        ExitProgram(kExitNormal);
      },
      ChildOptions{.input = c.input, .record_writes = true});
  EXPECT_EQ(result.ExitCode(), c.exit_code);
  EXPECT_EQ(result.err_writes, c.lines);
  EXPECT_EQ(result.out, c.screen);
}

INSTANTIATE_TEST_SUITE_P(Frame, PipeReadLine, ::testing::ValuesIn(PipeCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A read that fails for good counts as the end of input instead of spinning.
TEST(PipeReadLineErrors, ClosedInputEndsProgram) {
  const auto result = RunChild(
      [] {
        close(0);
        std::array<char, kPipeCapacity> line{};
        ReadLine(line);
        WriteAll(2, "returned");
      },
      ChildOptions{.input = "", .record_writes = true});
  EXPECT_EQ(result.ExitCode(), kExitInterrupted);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace cardfile
