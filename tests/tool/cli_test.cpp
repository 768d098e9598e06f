// The program `cardfile` itself: its arguments, exit statuses and messages,
// and that it leaves the files it examines as they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/JsonLite.h"
#include "tests/tool/ToolTestSupport.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ParseJson;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunCardfile;
using testsupport::ShortTempDir;
using testsupport::WriteFile;

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out_has;  // nullptr: nothing on standard output
  const char* err_has;  // nullptr: nothing on standard error
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.name;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, GiveStatusAndMessage) {
  const ArgumentCase& c = GetParam();
  const ProcessResult run = RunCardfile(c.args);
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.out_has == nullptr) {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_THAT(run.out, HasSubstr(c.out_has));
  }
  if (c.err_has == nullptr) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_THAT(run.err, StartsWith(c.err_has));
    EXPECT_THAT(run.err, EndsWith("Try 'cardfile --help' for more information.\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    ::testing::Values(
        ArgumentCase{"Help", {"--help"}, 0, "SYNOPSIS\n    cardfile dump [--json] FILE\n", nullptr},
        ArgumentCase{"ShortHelp", {"-h"}, 0, "EXIT STATUS", nullptr},
        ArgumentCase{"HelpAfterACommand", {"check", "x.tst", "--help"}, 0, "NAME\n", nullptr},
        ArgumentCase{"NoArguments",
                     {},
                     2,
                     nullptr,
                     "cardfile: no command given\nUsage: cardfile dump [--json] FILE\n"},
        ArgumentCase{
            "UnknownCommand", {"list", "x.tst"}, 2, nullptr, "cardfile: unknown command 'list'\n"},
        ArgumentCase{
            "UnknownOption", {"--frob"}, 2, nullptr, "cardfile: unknown option '--frob'\n"},
        ArgumentCase{"DumpWithoutFile", {"dump"}, 2, nullptr, "cardfile: dump: missing FILE\n"},
        ArgumentCase{
            "CheckWithoutFile", {"check", "--"}, 2, nullptr, "cardfile: check: missing FILE\n"},
        ArgumentCase{"TwoFiles",
                     {"check", "a.tst", "b.tst"},
                     2,
                     nullptr,
                     "cardfile: check: one FILE only, not also 'b.tst'\n"},
        ArgumentCase{"JsonIsForDump",
                     {"check", "--json", "a.tst"},
                     2,
                     nullptr,
                     "cardfile: check: unknown option '--json'\n"},
        ArgumentCase{"ControlCharactersInAnArgument",
                     {"\x1b[2J"},
                     2,
                     nullptr,
                     "cardfile: unknown command '\\x1b[2J'\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CommandLine, NamesTheFileItCannotRead) {
  ShortTempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"dump", "nosuch.tst"}, "cardfile: nosuch.tst: No such file or directory\n"},
      {{"check", "nosuch.tst"}, "cardfile: nosuch.tst: No such file or directory\n"},
      {{"dump", "--json", "--", "-odd.tst"}, "cardfile: -odd.tst: No such file or directory\n"},
      {{"check", "."}, "cardfile: .: Is a directory\n"},
      {{"check", "/dev/null"}, "cardfile: /dev/null: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = RunCardfile(c.args, dir.Path(""));
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CommandLine, ExitStatusTellsASoundFileFromADamagedOne) {
  ShortTempDir dir;
  const std::string sound = dir.Path("sound.tst");
  const std::string damaged = dir.Path("damaged.tst");
  CardImage file = CardImage::Messages({"one", "two"});
  WriteFile(sound, file.Bytes());
  file.Put32(68, 21);  // the second card links back to the first
  WriteFile(damaged, file.Bytes());

  const ProcessResult good = RunCardfile({"check", sound});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, sound + ": sound, 2 cards\n");
  EXPECT_EQ(good.err, "");

  const ProcessResult bad = RunCardfile({"check", damaged});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "offset 68: nxt_infile 21 leads backward\n" + damaged +
                         ": damaged, 1 problem, 2 cards in the chain\n");
  EXPECT_EQ(bad.err, "");

  const ProcessResult dump = RunCardfile({"dump", sound});
  EXPECT_EQ(dump.status, 0);
  EXPECT_THAT(dump.out, StartsWith("file " + sound + ": 105 bytes\n"));
  EXPECT_THAT(dump.out, EndsWith("end of chain: 2 cards\n"));
  EXPECT_EQ(RunCardfile({"dump", damaged}).status, 1);

  const ProcessResult json = RunCardfile({"dump", "--json", sound});
  EXPECT_EQ(json.status, 0);
  std::istringstream lines(json.out);
  int records = 0;
  for (std::string line; std::getline(lines, line); ++records) {
    EXPECT_TRUE(ParseJson(line).has_value()) << line;
  }
  EXPECT_EQ(records, 4);
}

struct FileState {
  std::string bytes;
  struct stat info {};
};

FileState StateOf(const std::string& path) {
  FileState state;
  state.bytes = ReadFile(path);
  EXPECT_EQ(stat(path.c_str(), &state.info), 0);
  return state;
}

TEST(CommandLine, LeavesTheFileAsItWas) {
  ShortTempDir dir;
  CardImage damaged = CardImage::Messages({"one", "two", "three"});
  damaged.Put32(110, 147);  // an append cut off after its link
  damaged.Append("partial card");
  const std::pair<const char*, CardImage> files[] = {
      {"sound.tst", CardImage::Messages({"one", "two"})},
      {"cutoff.tst", damaged},
      {"short.tst",
       [] {
         CardImage f;
         f.Resize(7);
         return f;
       }()},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = dir.Path(name);
    WriteFile(path, bytes.Bytes());
    // Root may write all the same; the mode shows the tool needs no more
    // than reading, and a write would still show in the times below.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    const FileState before = StateOf(path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", path}, {"dump", "--json", path}, {"check", path}}) {
      const ProcessResult run = RunCardfile(args);
      EXPECT_TRUE(run.status == 0 || run.status == 1) << name << ": " << run.err;
    }
    const FileState after = StateOf(path);
    EXPECT_EQ(after.bytes, before.bytes) << name;
    EXPECT_EQ(after.info.st_size, before.info.st_size) << name;
    EXPECT_EQ(after.info.st_mtim.tv_sec, before.info.st_mtim.tv_sec) << name;
    EXPECT_EQ(after.info.st_mtim.tv_nsec, before.info.st_mtim.tv_nsec) << name;
    EXPECT_EQ(after.info.st_ctim.tv_sec, before.info.st_ctim.tv_sec) << name;
    EXPECT_EQ(after.info.st_ctim.tv_nsec, before.info.st_ctim.tv_nsec) << name;
  }
}

}  // namespace
}  // namespace cardfile
