// Keys from a terminal: a lone ESC against the escape sequences of cursor
// and function keys, over tables of bytes that arrive together and pauses
// between them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "frame/KeyDecoder.h"

namespace cardfile {
namespace {

struct DecodeCase {
  const char* name;
  // Bytes that arrive together; after each chunk the terminal goes quiet for
  // longer than the sequence gap.
  std::vector<std::string> chunks;
  std::string keys;  // every key that comes out, in order
};

// Names the row instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<DecodeCase>& DecodeCases() {
  static const std::vector<DecodeCase> cases = {
      {"PlainKeys", {"ab\r"}, "ab\r"},
      {"LoneEscapeAfterPause", {"ab\x1b"}, "ab\x1b"},
      {"EscapeThenTypingAfterPause", {"\x1b", "x"}, "\x1bx"},
      {"CursorKeyIsDropped", {"a\x1b[Ab"}, "ab"},
      {"CursorKeyAlone", {"\x1b[D"}, ""},
      {"CsiWithParameters", {"\x1b[1;5Cx"}, "x"},
      {"FunctionKeyWithTilde", {"\x1b[15~z"}, "z"},
      {"Ss3KeyIsDropped", {"\x1bOPq"}, "q"},
      {"Ss3CursorKey", {"\x1bOA"}, ""},
      // ESC followed at once by anything else is a lone ESC, and the byte
      // is a key of its own.
      {"EscapeThenOtherByteAtOnce", {"\x1bx"}, "\x1bx"},
      {"TwoEscapes", {"\x1b\x1b"}, "\x1b\x1b"},
      {"EscapeBeforeASequence", {"\x1b\x1b[A"}, "\x1b"},
      // A sequence cut short by a pause is dropped; what follows is typed.
      {"CsiCutShort", {"\x1b[1", "a"}, "a"},
      {"Ss3CutShort", {"\x1bO", "a"}, "a"},
      {"EscapeAndBracketApart", {"\x1b", "[A"}, "\x1b[A"},
      // A byte that no sequence holds ends it and counts as a key.
      {"ControlEndsCsi", {"\x1b[1\r"}, "\r"},
      {"ControlEndsSs3", {"\x1bO\r"}, "\r"},
      {"EscapeInsideCsiStartsAnother", {"\x1b[\x1b[Bz"}, "z"},
      {"DeleteEndsCsi", {"\x1b[\x7f"}, "\x7f"},
  };
  return cases;
}

class KeyDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoding, SeparatesLoneEscapeFromSequences) {
  const DecodeCase& c = GetParam();
  KeyDecoder decoder;
  std::string keys;
  const auto take = [&] {
    char key = 0;
    while (decoder.Next(key)) keys += key;
  };
  for (const std::string& chunk : c.chunks) {
    for (const char byte : chunk) {
      decoder.Feed(byte);
      take();
    }
    if (decoder.Waiting()) decoder.Timeout();
    take();
    EXPECT_FALSE(decoder.Waiting());
  }
  EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(Frame, KeyDecoding, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// The reader waits for the next byte only while an ESC may start a
// sequence: a plain key never costs the gap.
TEST(KeyDecoding, WaitsOnlyAfterEscape) {
  KeyDecoder decoder;
  char key = 0;
  decoder.Feed('a');
  EXPECT_FALSE(decoder.Waiting());
  EXPECT_TRUE(decoder.Next(key));
  decoder.Feed('\x1b');
  EXPECT_TRUE(decoder.Waiting());
  EXPECT_FALSE(decoder.Next(key));
  decoder.Feed('[');
  EXPECT_TRUE(decoder.Waiting());
  decoder.Feed('A');
  EXPECT_FALSE(decoder.Waiting());
  EXPECT_FALSE(decoder.Next(key));
}

}  // namespace
}  // namespace cardfile
