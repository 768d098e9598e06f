// The manual page against the tool: its synopsis gives every command's usage
// as the table of commands has it, it has an entry for every command, every
// option and every exit status of the table and for nothing else, and one for
// every field its JSON records carry.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Files.h"
#include "tests/tool/JsonRecord.h"
#include "tool/Commands.h"
#include "tool/ExitStatus.h"

namespace cardfile::testsupport {
namespace {

namespace fs = std::filesystem;
using tool::Command;
using tool::CommandOption;

// A line of roff as it reads: the escapes the page uses in names and
// options taken out or made plain.
std::string Plain(std::string text) {
  const std::pair<std::string, std::string> escapes[] = {{"\\-", "-"}, {"\\fR", ""},   {"\\fP", ""},
                                                         {"\\fB", ""}, {"\\fI", ""},   {"\\ ", " "},
                                                         {"\\&", ""},  {"\\(dq", "\""}};
  for (const auto& [from, to] : escapes) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  }
  return text;
}

// The arguments of a macro line, quotes taken off.
std::vector<std::string> MacroArguments(const std::string& line) {
  std::vector<std::string> args;
  std::size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    std::string arg;
    if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      arg = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      at = end == std::string::npos ? end : end + 1;
    } else {
      const std::size_t end = line.find(' ', at);
      arg = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end;
    }
    args.push_back(arg);
  }
  return args;
}

// A font macro's line as text: .B and .I part their arguments by spaces, the
// alternating ones (.BR, .RB, .IR, ...) join them.
std::string MacroText(const std::string& line) {
  const std::string macro = line.substr(0, line.find(' '));
  const std::vector<std::string> args = MacroArguments(line);
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty() && macro.size() == 2) text += ' ';
    text += arg;
  }
  return Plain(text);
}

// The lines of each section (.SH NAME) of the page.
std::map<std::string, std::vector<std::string>> Sections(const std::string& page) {
  std::map<std::string, std::vector<std::string>> sections;
  std::istringstream lines(page);
  std::vector<std::string>* section = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(".SH ")) {
      std::string name = line.substr(4);
      if (name.starts_with('"')) name = name.substr(1, name.size() - 2);
      section = &sections[name];
    } else if (section != nullptr) {
      section->push_back(line);
    }
  }
  return sections;
}

// The tag lines of a section's entries (the line after each .TP), as text.
std::vector<std::string> EntryTags(const std::vector<std::string>& section) {
  std::vector<std::string> tags;
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] == ".TP") tags.push_back(MacroText(section[i + 1]));
  }
  return tags;
}

// The synopsis, one text for each of its lines (parted by .br).
std::vector<std::string> SynopsisLines(const std::vector<std::string>& section) {
  std::vector<std::string> lines{""};
  for (const std::string& line : section) {
    if (line == ".br") {
      lines.emplace_back();
    } else if (line.starts_with('.')) {
      if (!lines.back().empty()) lines.back() += ' ';
      lines.back() += MacroText(line);
    }
  }
  return lines;
}

std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  const std::regex word(R"([A-Za-z0-9_-]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator();
       ++it) {
    words.insert(it->str());
  }
  return words;
}

class ManPage : public ::testing::Test {
 protected:
  std::map<std::string, std::vector<std::string>> sections_ = Sections(ReadFile(CARDFILE_MAN_PAGE));
};

TEST_F(ManPage, SynopsisGivesTheUsageOfEveryCommandAndOfTheTool) {
  std::vector<std::string> expected;
  for (const Command& command : tool::Commands()) expected.push_back(tool::Usage(command));
  std::string tool_line = "cardfile";
  for (const CommandOption& option : tool::ToolOptions()) {
    if (option.name == "--") continue;
    tool_line += (tool_line == "cardfile" ? " " : " | ") + std::string(option.name);
  }
  expected.push_back(tool_line);
  EXPECT_EQ(SynopsisLines(sections_["SYNOPSIS"]), expected);
}

TEST_F(ManPage, HasAnEntryForEveryCommandAndNothingElse) {
  std::vector<std::string> entries;
  for (const std::string& tag : EntryTags(sections_["COMMANDS"])) {
    entries.push_back(tag.substr(0, tag.find(' ')));
  }
  std::vector<std::string> expected;
  for (const Command& command : tool::Commands()) expected.emplace_back(command.name);
  EXPECT_EQ(entries, expected);
}

TEST_F(ManPage, HasAnEntryForEveryOptionAndNothingElse) {
  std::set<std::string> entries;
  for (const std::string& tag : EntryTags(sections_["OPTIONS"])) {
    for (const std::string& word : Words(tag)) {
      if (word.starts_with('-')) entries.insert(word);
    }
  }
  std::set<std::string> expected;
  const auto add = [&expected](const CommandOption& option) {
    expected.emplace(option.name);
    if (!option.alias.empty()) expected.emplace(option.alias);
  };
  for (const CommandOption& option : tool::ToolOptions()) add(option);
  for (const Command& command : tool::Commands()) {
    for (const CommandOption& option : command.options) add(option);
  }
  EXPECT_EQ(entries, expected);
}

// Every status that the tool names has its entry, and no other does.
TEST_F(ManPage, HasAnEntryForEveryExitStatus) {
  const std::vector<std::string> expected{
      std::to_string(tool::kExitSound), std::to_string(tool::kExitDamaged),
      std::to_string(tool::kExitTrouble), std::to_string(tool::kExitNotACardFile)};
  EXPECT_EQ(EntryTags(sections_["EXIT STATUS"]), expected);
}

// The fields of every record that the recorded dumps hold.
std::set<std::string> JsonFields() {
  std::set<std::string> fields;
  for (const auto& entry : fs::directory_iterator(fs::path(CARDFILE_GOLDEN_DIR) / "expected")) {
    std::istringstream lines(ReadFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("{\"record\":")) continue;
      const auto record = ParseRecord(line);
      if (!record) continue;
      for (const auto& [key, value] : record->fields()) fields.insert(key);
    }
  }
  return fields;
}

TEST_F(ManPage, HasAnEntryForEveryJsonField) {
  std::set<std::string> tags;
  for (const std::string& tag : EntryTags(sections_["JSON OUTPUT"])) tags.merge(Words(tag));
  const std::set<std::string> fields = JsonFields();
  ASSERT_GE(fields.size(), 30u);  // the recordings hold every kind of record
  for (const std::string& field : fields) {
    EXPECT_TRUE(tags.count(field) != 0) << "no entry for the JSON field " << field;
  }
}

}  // namespace
}  // namespace cardfile::testsupport
