// check, stat and dump give one verdict on the same file: "not a card file"
// with status 3 from all three exactly where check gives it, and stat's
// figures are those of the walk that dump shows, from one walk of its own.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/JsonRecord.h"
#include "tool/CommandLine.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using testsupport::CardImage;
using testsupport::JsonRecord;
using testsupport::ParseRecord;

struct ToolRun {
  int status = 0;
  std::string out;
};

ToolRun Tool(std::vector<std::string_view> args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.status = tool::RunTool(args, in, out, err);
  run.out = out.str();
  return run;
}

std::vector<JsonRecord> Records(const std::string& lines) {
  std::vector<JsonRecord> records;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    std::optional<JsonRecord> record = ParseRecord(line);
    EXPECT_TRUE(record.has_value()) << line;
    if (record) records.push_back(*record);
  }
  return records;
}

// Files beside the recorded inputs: the short, the empty, the shapes of a
// header card around the line between damaged and no card file.
struct MadeFile {
  const char* name;
  std::string bytes;
};

std::vector<MadeFile> MadeFiles() {
  CardImage head_zero = CardImage::Messages({"a", "b"});
  head_zero.Put32(testsupport::kHeadCardAt, 0);  // damaged: its tail lies in the file
  CardImage head_and_tail_wrong = CardImage::Messages({"a"});
  head_and_tail_wrong.Put32(testsupport::kHeadCardAt, 0);
  head_and_tail_wrong.Put32(testsupport::kTailByteAt, 1 << 20);
  CardImage cut_in_card_header = CardImage::Messages({"a", "b"});
  std::string cut = cut_in_card_header.Bytes();
  cut.resize(cut.size() - 30);  // the end of the file lies in b's card header
  return {
      {"no_bytes", ""},
      {"seven_bytes", "garbage"},
      {"text", std::string(400, 'x')},
      {"head_card_zero", head_zero.Bytes()},
      {"head_and_tail_wrong", head_and_tail_wrong.Bytes()},
      {"cut_in_card_header", cut},
      {"sound", CardImage::Messages({"a", "b", "c"}).Bytes()},
  };
}

std::string Verdict(int status) {
  return status == 0 ? "sound" : status == 1 ? "damaged" : "not a card file";
}

TEST(OneVerdict, CheckStatAndDumpAgreeOnEveryFile) {
  testsupport::WorkDir dir;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(fs::path(CARDFILE_GOLDEN_DIR) / "inputs")) {
    files.push_back(entry.path().string());
  }
  for (const MadeFile& made : MadeFiles()) {
    testsupport::WriteFile(made.name, made.bytes);
    files.push_back(made.name);
  }
  int not_card_files = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const ToolRun check = Tool({"check", file});
    ASSERT_TRUE(check.status == 0 || check.status == 1 || check.status == 3) << check.out;
    const std::string verdict = Verdict(check.status);
    const bool card_file = check.status != 3;
    not_card_files += card_file ? 0 : 1;

    const ToolRun check_json = Tool({"check", "--json", file});
    EXPECT_EQ(check_json.status, check.status);
    const std::vector<JsonRecord> findings = Records(check_json.out);
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.back()["record"].text, "verdict");
    EXPECT_EQ(findings.back()["verdict"].text, verdict);
    // One finding record for each text line before the verdict.
    EXPECT_EQ(findings.size(),
              static_cast<std::size_t>(std::count(check.out.begin(), check.out.end(), '\n')));

    const ToolRun stat = Tool({"stat", file});
    EXPECT_EQ(stat.status, check.status) << stat.out;
    EXPECT_EQ(stat.out.find("not a card file") != std::string::npos, !card_file) << stat.out;
    const ToolRun stat_json = Tool({"stat", "--json", file});
    EXPECT_EQ(stat_json.status, check.status);
    const std::vector<JsonRecord> stats = Records(stat_json.out);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0]["verdict"].text, verdict);

    const ToolRun dump = Tool({"dump", file});
    const ToolRun dump_json = Tool({"dump", "--json", file});
    EXPECT_EQ(dump.out.find("not a card file") != std::string::npos, !card_file) << dump.out;
    EXPECT_EQ(dump.status == 3, !card_file) << dump.out;
    EXPECT_EQ(dump_json.status, dump.status);
    const std::vector<JsonRecord> records = Records(dump_json.out);
    ASSERT_GE(records.size(), 2u);
    const JsonRecord& end = records.back();
    EXPECT_EQ(end.Has("card_file"), !card_file);
    if (!card_file) continue;

    // stat's figures are the dump's: its cards, and the stamps of the first
    // and the last card, none for a card cut off in its card header.
    const JsonRecord& s = stats[0];
    EXPECT_EQ(s["cards"].Int(), end["cards"].Int());
    EXPECT_EQ(s["chain_complete"].boolean, end["complete"].boolean);
    std::string first = "null";
    std::string last = "null";
    std::int64_t messages = 0;
    for (const JsonRecord& record : records) {
      if (record["record"].text != "card") continue;
      if (record.Has("kind") && record["kind"].text == "message") ++messages;
      if (!record.Has("date")) {
        last = "null";
        continue;
      }
      const std::string stamp = record["date"].text + " " + record["time"].text;
      if (first == "null") first = stamp;
      last = stamp;
    }
    EXPECT_EQ(s["messages"].Int(), messages);
    EXPECT_EQ(s["first_stamp"].kind == tool::JsonKind::kNull ? "null" : s["first_stamp"].text,
              first);
    EXPECT_EQ(s["last_stamp"].kind == tool::JsonKind::kNull ? "null" : s["last_stamp"].text, last);
  }
  EXPECT_GE(not_card_files, 5);
}

}  // namespace
}  // namespace cardfile
