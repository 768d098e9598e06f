// `cardfile follow` and `cardfile dump --from/--after`: the dump's lines for
// the cards that come, the file named on every line of several, the
// arguments refused, and the ends a signal or a closed output makes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cardfile/CardWriter.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/ToolTestSupport.h"
#include "tool/CommandLine.h"

namespace cardfile {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::RunningCardfile;

// Long enough that a slow machine does not fail a wait, since a wait that succeeds returns as soon
// as its condition holds.
constexpr auto kLong = 20s;  // only a fault waits this long

struct ToolRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the command in this process, with empty standard input and both outputs caught in strings.
// It returns only when the command ends by itself, so a `follow` passed here needs a --count or
// arguments that are refused.
ToolRun Tool(std::vector<std::string_view> args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.status = tool::RunTool(args, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// The lines of a dump that belong to its cards: all but the first two and
// the last; of a JSON dump, all but its header and end records.
std::string CardLinesOf(const std::string& dump, std::size_t head = 2) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  // getline drops the line end, so it is put back to let the result be compared byte for byte with
  // what `follow` prints.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::string cards;
  // Written as i + 1 < size so that an empty dump gives an empty string; size() - 1 would wrap
  // round. A text dump of three cards has 2 + 6 + 1 = 9 lines, of which indexes 2 to 7 are kept.
  for (std::size_t i = head; i + 1 < lines.size(); ++i) cards += lines[i];
  return cards;
}

// Opens the file whether or not it exists yet, and lets go of the writer on return. A failed
// ASSERT here leaves only this helper, not the test that called it.
void Append(const std::string& file, std::initializer_list<std::string_view> texts) {
  auto writer = CardWriter::Open(file, WriterOpen::kCreate);
  ASSERT_TRUE(writer) << writer.error().text;
  for (const std::string_view text : texts) ASSERT_TRUE(writer->Append(NewCard::Message(text)));
}

class FollowCommand : public testsupport::InWorkDir {
 protected:
  void SetUp() override {
    testsupport::InWorkDir::SetUp();
    // Each of these short messages takes 42 bytes, so the cards stand at 21, 63 and 105. The
    // positions in the tests below rest on these three texts.
    Append("a.msg", {"one", "two", "three"});
  }
};

TEST_F(FollowCommand, ShowsTheCardsAsDumpDoes) {
  const ToolRun dump = Tool({"dump", "a.msg"});
  const ToolRun text = Tool({"follow", "--from-start", "--count", "3", "a.msg"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, CardLinesOf(dump.out));

  const ToolRun json_dump = Tool({"dump", "--json", "a.msg"});
  // 21 is the first card's position, so this must show the same cards as --from-start; it also
  // covers options written with '='.
  const ToolRun json = Tool({"follow", "--json", "--from=21", "--count=3", "a.msg"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, CardLinesOf(json_dump.out, 1));
}

TEST_F(FollowCommand, NamesTheFileOnEveryLineOfSeveral) {
  Append("b.msg", {"bee"});
  const ToolRun run = Tool({"follow", "--from-start", "--count", "4", "a.msg", "b.msg"});
  EXPECT_EQ(run.status, 0);
  std::istringstream in(run.out);
  int a = 0;
  int b = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("a.msg: card at ") || line.starts_with("a.msg:   message: ")) {
      // b.msg counts positions from its own start, so its only card is at 21 as well, and the file
      // name alone tells the two apart.
      ++a;
    } else if (line.starts_with("b.msg: card at 21: ") || line == "b.msg:   message: \"bee\"") {
      ++b;
    } else {
      ADD_FAILURE() << "a line that names no file: " << line;
    }
  }
  // Four cards of the four there are, whichever file's came first.
  EXPECT_EQ(a + b, 8);
  // A card gives two lines, so b.msg's one card makes 2 of the 8 and the three of a.msg the other
  // 6.
  EXPECT_EQ(b, 2);
}

TEST_F(FollowCommand, RefusesWrongArguments) {
  struct Case {
    std::vector<std::string_view> args;
    int status;
    const char* err;
  };
  // Position 50 falls inside the card that runs from 21 to 62, so the refusal names 63, where the
  // next one starts.
  const Case cases[] = {
      {{"follow"}, 2, "cardfile: follow: missing FILE\n"},
      {{"follow", "--from", "x1", "a.msg"},
       2,
       "cardfile: follow: --from takes a file position, not 'x1'\n"},
      {{"follow", "--after"}, 2, "cardfile: follow: option '--after' needs POSITION\n"},
      {{"follow", "--count", "0", "a.msg"},
       2,
       "cardfile: follow: --count takes a number of cards from 1 on, not '0'\n"},
      {{"follow", "--interval", "0.0001", "a.msg"},
       2,
       "cardfile: follow: --interval takes seconds above 0, to the millisecond, not '0.0001'\n"},
      {{"follow", "--from-start", "--after", "21", "a.msg"},
       2,
       "cardfile: follow: one of --from-start, --from and --after\n"},
      {{"follow", "--from", "21", "a.msg", "b.msg"},
       2,
       "cardfile: follow: a position is a card of one FILE\n"},
      {{"dump", "--from-start", "a.msg"}, 2, "cardfile: dump: unknown option '--from-start'\n"},
      {{"check", "--from", "21", "a.msg"}, 2, "cardfile: check: unknown option '--from'\n"},
      {{"follow", "--from", "50", "a.msg"},
       2,
       "cardfile: a.msg: No card of the chain at position 50: the first card past it is at 63\n"},
      {{"follow", "--count", "1", "-"}, 2, "cardfile: -: standard input cannot be followed\n"},
      {{"follow", "--count", "1", "nosuch.msg"},
       2,
       "cardfile: nosuch.msg: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Tool(c.args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, c.status);
    // Only the beginning is compared, which leaves room for further text after the message.
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(FollowCommand, DumpStartsAtACardOrAfterIt) {
  const std::string all = Tool({"dump", "a.msg"}).out;
  const ToolRun from = Tool({"dump", "--from", "63", "a.msg"});
  EXPECT_EQ(from.status, 0);
  // The header line still describes the whole file, first card 21 and last 105, though the dump
  // starts at 63; the end line counts just the two cards shown.
  EXPECT_THAT(from.out, HasSubstr("header card: HeadCard 21, HeadByte 21, TailCard 105"));
  EXPECT_EQ(CardLinesOf(from.out), CardLinesOf(all).substr(CardLinesOf(all).find("card at 63")));
  EXPECT_THAT(from.out, HasSubstr("\nend of chain: 2 cards\n"));

  // 105 is the last card, a valid place to start after: the result is an empty dump with status 0.
  // 106 is no card at all, and is refused below.
  const ToolRun after = Tool({"dump", "--json", "--after", "105", "a.msg"});
  EXPECT_EQ(after.status, 0);
  EXPECT_THAT(after.out, HasSubstr("{\"record\":\"end\",\"file\":\"a.msg\",\"cards\":0,"));
  EXPECT_EQ(after.out.find("\"record\":\"card\""), std::string::npos);

  const ToolRun none = Tool({"dump", "--after", "106", "a.msg"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err,
            "cardfile: a.msg: No card of the chain at position 106: the chain ends with the card "
            "at 105\n");
}

// The program by itself: a signal or a reader gone away ends it with 0,
// after whole lines.
TEST_F(FollowCommand, EndsWithStatusZeroOnSignalsAfterWholeLines) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    RunningCardfile follow({"follow", "--from-start", "a.msg"});
    // Three cards of two lines each. Waiting for all six before the signal makes the comparison
    // with the full dump below exact.
    ASSERT_TRUE(follow.WaitForLines(6, kLong)) << follow.out() << follow.err();
    follow.Signal(signal_number);
    EXPECT_EQ(follow.Wait(kLong), 0) << follow.err();
    EXPECT_EQ(follow.out(), CardLinesOf(Tool({"dump", "a.msg"}).out));
    EXPECT_EQ(follow.err(), "");
  }
}

TEST_F(FollowCommand, EndsWithStatusZeroWhenItsReaderGoesAway) {
  // Starting after 105 rather than at the file's end avoids a race: "four" is shown whether it is
  // appended before or after the program opens the file.
  RunningCardfile follow({"follow", "--json", "--after", "105", "a.msg"});
  Append("a.msg", {"four"});
  // With --json a card is one line. Having it shows that the program is up and writing before its
  // output is closed.
  ASSERT_TRUE(follow.WaitForLines(1, kLong)) << follow.err();
  follow.CloseOutput();
  // The next card has nowhere to go.
  Append("a.msg", {"five"});
  EXPECT_EQ(follow.Wait(kLong), 0) << follow.err();
  EXPECT_EQ(follow.err(), "");
}

// Interrupted while it writes the lines of many cards as fast as a pipe
// takes them: the output ends with a card's last line.
TEST_F(FollowCommand, AnInterruptInTheMiddleOfManyCardsLeavesWholeCards) {
  {
    // The inner block closes the writer before the program starts to read the file.
    auto writer = CardWriter::Open("many.msg", WriterOpen::kCreate);
    ASSERT_TRUE(writer);
    std::vector<NewCard> cards(20000, NewCard::Message("a line of twenty-one"));
    ASSERT_TRUE(writer->Append(cards));
  }
  RunningCardfile follow({"follow", "--from-start", "many.msg"});
  // 100 lines are 50 cards of the 20000, so the signal comes while most are still to be written.
  ASSERT_TRUE(follow.WaitForLines(100, kLong));
  follow.Signal(SIGINT);
  EXPECT_EQ(follow.Wait(kLong), 0) << follow.err();
  const std::string& out = follow.out();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // Starts the search before the final line end, so it finds the one that closes the line before
  // the last.
  const std::size_t last_line = out.rfind('\n', out.size() - 2);
  EXPECT_TRUE(out.compare(last_line + 1, 12, "  message: \"") == 0) << out.substr(last_line);
  std::size_t cards = 0;
  std::size_t messages = 0;
  for (std::size_t at = 0; (at = out.find("card at ", at)) != std::string::npos; ++at) ++cards;
  for (std::size_t at = 0; (at = out.find("  message: ", at)) != std::string::npos; ++at) {
    ++messages;
  }
  // Each card has one "card at" line and one "message" line, so equal counts mean that no card was
  // left half written.
  EXPECT_EQ(cards, messages);
  EXPECT_LT(cards, 20000u);  // it was interrupted
}

}  // namespace
}  // namespace cardfile
