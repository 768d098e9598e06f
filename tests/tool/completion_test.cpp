// The bash completion against the table of commands: it offers every
// command, and for each command its options, and nothing else; and file
// names where a FILE goes.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tool/Commands.h"

namespace cardfile::testsupport {
namespace {

using tool::Command;
using tool::CommandOption;

std::string Joined(std::set<std::string> words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What is typed, and the candidates a Tab should offer.
using Typed = std::pair<std::string, std::string>;

std::vector<Typed> CasesOfTheTable() {
  std::set<std::string> commands;
  for (const Command& command : tool::Commands()) commands.emplace(command.name);
  std::vector<Typed> cases{{"cardfile ", Joined(commands)}, {"cardfile help ", Joined(commands)}};
  for (const Command& command : tool::Commands()) {
    // The first two letters give every command that begins with them.
    const std::string begun(command.name.substr(0, 2));
    std::set<std::string> named;
    for (const std::string& name : commands) {
      if (name.starts_with(begun)) named.insert(name);
    }
    cases.emplace_back("cardfile " + begun, Joined(named));
    // A command's options are its own and --help; the tool's others are
    // for the tool alone.
    std::set<std::string> options{"--help"};
    for (const CommandOption& option : command.options) options.emplace(option.name);
    cases.emplace_back("cardfile " + std::string(command.name) + " --", Joined(options));
  }
  std::set<std::string> tool_options;
  for (const CommandOption& option : tool::ToolOptions()) {
    if (option.name != "--") tool_options.emplace(option.name);
  }
  cases.emplace_back("cardfile --", Joined(tool_options));
  return cases;
}

TEST(BashCompletion, OffersTheCommandsAndOptionsOfTheTableAndFileNames) {
  if (std::string(CARDFILE_BASH).empty()) GTEST_SKIP() << "no bash to run the completion in";
  std::vector<Typed> cases = CasesOfTheTable();
  // Options may come before the command; a FILE is a file name.
  const Typed files[] = {
      {"cardfile --json dump k", "kettle.msg kitchen.tst"},
      {"cardfile check kit", "kitchen.tst"},
      {"cardfile dump kitchen.tst k", "kettle.msg kitchen.tst"},
      // The levels of --sync, as a word of its own, after '=' (where bash
      // parts the word) and in one word with it.
      {"cardfile append --sync ", "durable none ordered"},
      {"cardfile load --sync = d", "durable"},
      {"cardfile create --sync=o", "--sync=ordered"},
      // An option's value is neither the command nor a file name.
      {"cardfile --count 3 follow k", "kettle.msg kitchen.tst"},
      {"cardfile --sync = none append k", "kettle.msg kitchen.tst"},
      {"cardfile follow --after k", ""},
  };
  cases.insert(cases.end(), std::begin(files), std::end(files));

  const TempDir dir;
  WriteFile(dir.path() / "kitchen.tst", "");
  WriteFile(dir.path() / "kettle.msg", "");
  std::string typed;
  for (const auto& [words, candidates] : cases) typed += words + "\n";
  const ChildResult run =
      RunExecutable(CARDFILE_BASH, {"bash", CARDFILE_COMPLETION_DRIVER, CARDFILE_COMPLETION},
                    {.input = typed, .dir = dir.path()});
  ASSERT_TRUE(run.EndedCleanly()) << run.err;
  std::istringstream lines(run.out);
  for (const auto& [words, candidates] : cases) {
    std::string offered;
    ASSERT_TRUE(std::getline(lines, offered)) << run.out;
    EXPECT_EQ(offered, candidates) << "'" << words << "'";
  }
  std::string registered;
  std::getline(lines, registered);
  EXPECT_EQ(registered, "complete -F _cardfile cardfile");
}

}  // namespace
}  // namespace cardfile::testsupport
