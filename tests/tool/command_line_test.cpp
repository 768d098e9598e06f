// The table of commands and the parsing of the arguments against it: the
// table holds together, options with a value take it either way, and a
// mistyped command is answered with the one that was meant.
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tool/CommandLine.h"
#include "tool/Commands.h"

namespace cardfile::tool {
namespace {

// Checks the command table against itself, then the parser and the spelling help that work beside
// it. Table entries are looked up again through FindCommand and FindOption, so the table and its
// lookups must agree. ParseArgs is given a lookup of the test's own and its result is turned into
// short strings for comparison. NearestCommand is tried first by itself and then through RunTool,
// where its answer becomes part of the error message.
TEST(CommandTable, NamesEachCommandAndOptionOnceAndGivesEveryCommandAHandler) {
  std::set<std::string_view> names;
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    // insert() gives false in second when the name is already in the set, so a duplicate fails at
    // its second entry.
    EXPECT_TRUE(names.insert(command.name).second) << "twice in the table";
    EXPECT_NE(command.run, nullptr);
    EXPECT_FALSE(command.brief.empty());
    EXPECT_FALSE(command.summary.empty());
    EXPECT_LE(command.at_least, command.at_most);
    // A command that keeps the default upper limit needs no too_many text; one that sets its own
    // limit must bring the words for exceeding it.
    if (command.at_most != Command{}.at_most) {
      EXPECT_FALSE(command.too_many.empty());
    }
    // Addresses are compared, not contents: the lookup must return the table's own entry, and a
    // second entry of the same name could not pass.
    EXPECT_EQ(FindCommand(command.name), &command);
    for (const CommandOption& option : command.options) {
      // Options come before the command too: what follows an option's name
      // cannot depend on the command.
      const CommandOption* found = FindOption(option.name);
      ASSERT_NE(found, nullptr) << option.name;
      // Commands may share an option name, but FindOption gives one answer per name, so all of
      // them must agree on whether it takes a value.
      EXPECT_EQ(found->value.empty(), option.value.empty()) << option.name;
      EXPECT_FALSE(IsToolOption(option)) << option.name << " is the tool's own";
      EXPECT_TRUE(option.name.starts_with("--")) << option.name;
    }
  }
}

// A table of its own, for an option with a value, which no command of the
// tool has yet.
const CommandOption kCount{.name = "--count", .value = "N", .help = "stop after N"};
// With value left empty this is a flag, the counterpart to kCount in the cases below.
const CommandOption kJson{.name = "--json", .help = "JSON"};

// Stands in for the tool's lookup. The pointers lead to constants that outlive every parse, and
// nullptr marks a name as unknown.
const CommandOption* FindTestOption(std::string_view name) {
  if (name == kCount.name) return &kCount;
  if (name == kJson.name) return &kJson;
  return nullptr;
}

TEST(ParseArgs, TakesAnOptionsValueAfterItOrAfterAnEqualsSign) {
  struct Case {
    const char* what;
    std::vector<std::string_view> args;
    std::vector<std::string> options;  // "text=value", "text?" for a value missing, "text!" unknown
    std::vector<std::string_view> operands;
  };
  // The command word is not set apart by the parser: it is simply the first operand, wherever the
  // options stand. A "--" ends the options and appears in neither list.
  const Case cases[] = {
      {"the next argument", {"follow", "--count", "5", "f"}, {"--count=5"}, {"follow", "f"}},
      {"after =", {"--count=5", "follow", "f"}, {"--count=5"}, {"follow", "f"}},
      {"an empty value", {"follow", "--count=", "f"}, {"--count="}, {"follow", "f"}},
      {"one that looks like an option",
       {"follow", "--count", "--json"},
       {"--count=--json"},
       {"follow"}},
      {"none left", {"follow", "f", "--count"}, {"--count?"}, {"follow", "f"}},
      {"a flag takes none", {"dump", "--json=x", "f"}, {"--json=x!"}, {"dump", "f"}},
      {"no option after --", {"follow", "--", "--count", "5"}, {}, {"follow", "--count", "5"}},
      {"'-' is an operand", {"dump", "-", "--json"}, {"--json="}, {"dump", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedArgs parsed = ParseArgs(c.args, FindTestOption);
    std::vector<std::string> options;
    for (const GivenOption& given : parsed.options) {
      std::string shown(given.text);
      // This test must come first, since the later branches read through given.option.
      if (given.option == nullptr) {
        shown += "!";
      } else if (given.value_missing) {
        shown += "?";
      } else if (given.option->value.empty()) {
        // A flag ends in a bare "=", so "--json" is shown as "--json=".
        shown += "=";
      } else {
        // Built from the option's name rather than the typed text, so "--count 5" and "--count=5"
        // both give "--count=5".
        shown = std::string(given.option->name) + "=" + std::string(given.value);
      }
      options.push_back(shown);
    }
    EXPECT_EQ(options, c.options);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

TEST(NearestCommand, IsTheCommandAtMostTwoEditsAway) {
  struct Case {
    std::string_view typed;
    std::optional<std::string_view> meant;
  };
  // "st" lies right at the limit, two insertions from "stat", while "dumpster" is four deletions
  // from "dump" and gets no suggestion.
  const Case cases[] = {
      {"chek", "check"},         {"chekc", "check"},
      {"reapir", "repair"},      {"Dump", "dump"},
      {"lod", "load"},           {"stats", "stat"},
      {"crate", "create"},       {"apend", "append"},
      {"hlep", "help"},          {"st", "stat"},
      {"list", std::nullopt},    {"x", std::nullopt},
      {"", std::nullopt},        {"dumpster", std::nullopt},
      {"\x1b[2J", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearestCommand(c.typed), c.meant) << "'" << c.typed << "'";
  }
}

TEST(NearestCommand, IsOfferedForAMistypedCommandAndHelpTopic) {
  struct Case {
    std::vector<std::string_view> args;
    std::string err;
  };
  const Case cases[] = {
      {{"chek", "x.tst"},
       "cardfile: unknown command 'chek'; did you mean 'check'?\n"
       "Usage: cardfile COMMAND [OPTION]... FILE...\n"
       "Try 'cardfile --help' for more information.\n"},
      // The command comes first: its options would be taken for it.
      {{"--json", "dupm", "x.tst"},
       "cardfile: unknown command 'dupm'; did you mean 'dump'?\n"
       "Usage: cardfile COMMAND [OPTION]... FILE...\n"
       "Try 'cardfile --help' for more information.\n"},
      {{"help", "stta"},
       "cardfile: help: unknown command 'stta'; did you mean 'stat'?\n"
       "Usage: cardfile help [COMMAND]\n"
       "Try 'cardfile help help' for more information.\n"},
      {{"list"},
       "cardfile: unknown command 'list'\n"
       "Usage: cardfile COMMAND [OPTION]... FILE...\n"
       "Try 'cardfile --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    // x.tst is never created here, and the whole error text is compared below, so the command must
    // be refused without a word about the file.
    EXPECT_EQ(RunTool(c.args, out, err), kExitTrouble);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace cardfile::tool
