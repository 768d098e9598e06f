// The manual page against the tool: every option the tool takes and every
// field its JSON records carry has an entry of its own.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Files.h"
#include "tests/tool/JsonLite.h"

namespace cardfile::testsupport {
namespace {

namespace fs = std::filesystem;

// The words that tag the entries (.TP) of the page: ".B name" or
// ".BR a ", " b" on the line after ".TP", with roff's \- as '-'.
std::set<std::string> EntryTags(const std::string& page) {
  std::set<std::string> tags;
  std::istringstream lines(page);
  bool tag_line = false;
  const std::regex word(R"([A-Za-z0-9_-]+)");
  for (std::string line; std::getline(lines, line);) {
    if (tag_line && (line.starts_with(".B ") || line.starts_with(".BR "))) {
      std::string text = line.substr(line.find(' ') + 1);
      for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
      for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
           it != std::sregex_iterator(); ++it) {
        tags.insert(it->str());
      }
    }
    tag_line = line == ".TP";
  }
  return tags;
}

// The fields of every record that the recorded dumps hold.
std::set<std::string> JsonFields() {
  std::set<std::string> fields;
  for (const auto& entry : fs::directory_iterator(fs::path(CARDFILE_GOLDEN_DIR) / "expected")) {
    std::istringstream lines(ReadFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("{\"record\":")) continue;
      const auto record = ParseJson(line);
      if (!record) continue;
      for (const auto& [key, value] : record->object) fields.insert(key);
    }
  }
  return fields;
}

TEST(ManPage, HasAnEntryForEveryJsonField) {
  const std::set<std::string> tags = EntryTags(ReadFile(CARDFILE_MAN_PAGE));
  const std::set<std::string> fields = JsonFields();
  ASSERT_GE(fields.size(), 30u);  // the recordings hold every kind of record
  for (const std::string& field : fields) {
    EXPECT_TRUE(tags.count(field) != 0) << "no entry for the JSON field " << field;
  }
}

TEST(ManPage, HasAnEntryForEveryOptionAndCommand) {
  const std::set<std::string> tags = EntryTags(ReadFile(CARDFILE_MAN_PAGE));
  for (const char* word : {"dump",   "check",     "repair",    "stat",        "create",   "append",
                           "load",   "--json",    "--dry-run", "--no-backup", "--create", "--cut",
                           "--sync", "none",      "ordered",   "durable",     "-h",       "--help",
                           "-V",     "--version", "--",        "0",           "1",        "2"}) {
    EXPECT_TRUE(tags.count(word) != 0) << "no entry for " << word;
  }
}

}  // namespace
}  // namespace cardfile::testsupport
