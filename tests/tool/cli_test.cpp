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
#include "tests/tool/JsonRecord.h"
#include "tests/tool/ToolTestSupport.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::FifoFeeder;
using testsupport::InputKind;
using testsupport::ParseRecord;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunCardfile;
using testsupport::RunCardfileWithInput;
using testsupport::ShortTempDir;
using testsupport::WriteFile;

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One command line and what must come of it. The expected texts are fragments: out_has may stand
// anywhere in the output, while err_has must open the message.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out_has;  // nullptr: nothing on standard output
  const char* err_has;  // nullptr: nothing on standard error
};

// GoogleTest finds this by the argument's type and prints the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.name;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// The cases that name x.tst or a.tst need no such file: what they expect concerns the arguments,
// which are judged before a file is opened.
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
    // A refusal opens with its reason and closes with the hint where to find help. A case may give
    // just the first line, and what stands between is then not compared.
    EXPECT_THAT(run.err, StartsWith(c.err_has));
    EXPECT_THAT(run.err, EndsWith("' for more information.\n"));
  }
}

// Status 0 goes with text on standard output and 2 with text on standard error, never both.
// Options may stand before the command, so "--json dump" is refused for its missing FILE and not
// for the option. A control character in an argument comes back in the message as visible text,
// \x1b, so that it cannot act on the terminal. The lambda at the end makes each case's name part
// of the test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    ::testing::Values(
        ArgumentCase{
            "Help", {"--help"}, 0, "Usage: cardfile COMMAND [OPTION]... FILE...\n", nullptr},
        ArgumentCase{"ShortHelp", {"-h"}, 0, "\n  check   ", nullptr},
        ArgumentCase{"HelpCommand", {"help"}, 0, "\n  repair  ", nullptr},
        ArgumentCase{
            "HelpOfACommand", {"help", "dump"}, 0, "Usage: cardfile dump [--json]", nullptr},
        ArgumentCase{"HelpAfterACommand",
                     {"check", "x.tst", "--help"},
                     0,
                     "Usage: cardfile check [--json] FILE...\n",
                     nullptr},
        ArgumentCase{"HelpBeforeACommand",
                     {"--help", "repair"},
                     0,
                     "  --no-backup  make no copy of FILE first\n",
                     nullptr},
        ArgumentCase{"HelpOfNoCommand",
                     {"help", "list"},
                     2,
                     nullptr,
                     "cardfile: help: unknown command 'list'\nUsage: cardfile help [COMMAND]\n"},
        ArgumentCase{"NoArguments",
                     {},
                     2,
                     nullptr,
                     "cardfile: no command given\nUsage: cardfile COMMAND [OPTION]... FILE...\n"},
        ArgumentCase{"OptionBeforeTheCommand",
                     {"--json", "dump"},
                     2,
                     nullptr,
                     "cardfile: dump: missing FILE\nUsage: cardfile dump [--json] [--from "
                     "POSITION] [--after POSITION] FILE...\n"
                     "Try 'cardfile help dump'"},
        ArgumentCase{"OptionOfAnotherCommandBeforeIt",
                     {"--no-backup", "check", "x.tst"},
                     2,
                     nullptr,
                     "cardfile: check: unknown option '--no-backup'\n"},
        ArgumentCase{
            "UnknownCommand", {"list", "x.tst"}, 2, nullptr, "cardfile: unknown command 'list'\n"},
        ArgumentCase{
            "UnknownOption", {"--frob"}, 2, nullptr, "cardfile: unknown option '--frob'\n"},
        ArgumentCase{"DumpWithoutFile", {"dump"}, 2, nullptr, "cardfile: dump: missing FILE\n"},
        ArgumentCase{
            "CheckWithoutFile", {"check", "--"}, 2, nullptr, "cardfile: check: missing FILE\n"},
        ArgumentCase{"ShortVersion", {"-V"}, 0, "cardfile " CARDFILE_VERSION "\n", nullptr},
        ArgumentCase{"DryRunIsForRepair",
                     {"check", "--dry-run", "a.tst"},
                     2,
                     nullptr,
                     "cardfile: check: unknown option '--dry-run'\n"},
        ArgumentCase{"SyncLevelUnknown",
                     {"append", "--sync=full", "x.tst", "text"},
                     2,
                     nullptr,
                     "cardfile: append: unknown sync level 'full' (none, ordered or durable)\n"},
        ArgumentCase{"SyncWithoutLevel",
                     {"load", "x.tst", "--sync"},
                     2,
                     nullptr,
                     "cardfile: load: option '--sync' needs LEVEL\n"},
        ArgumentCase{"SyncIsForWritingCommands",
                     {"check", "--sync=none", "x.tst"},
                     2,
                     nullptr,
                     "cardfile: check: unknown option '--sync=none'\n"},
        ArgumentCase{"ControlCharactersInAnArgument",
                     {"\x1b[2J"},
                     2,
                     nullptr,
                     "cardfile: unknown command '\\x1b[2J'\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// A file that cannot be read gives status 2, the system's own reason on standard error and nothing
// on standard output. The "--" is what lets a name such as -odd.tst start with a dash.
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
  };
  for (const Case& c : cases) {
    // Run inside the empty scratch directory, so that the names are surely missing and the
    // messages repeat them just as given.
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
  // The header card takes 21 bytes and the two cards 42 each, 105 in all. The second card so
  // starts at 63, and its link nxt_infile lies 5 bytes in, at 68. The value 21 is the start of the
  // first card.
  file.Put32(68, 21);  // the second card links back to the first
  WriteFile(damaged, file.Bytes());

  const ProcessResult good = RunCardfile({"check", sound});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, sound + ": sound, 2 cards\n");
  EXPECT_EQ(good.err, "");

  const ProcessResult bad = RunCardfile({"check", damaged});
  EXPECT_EQ(bad.status, 1);
  // Damage is a finding, not a failure to run: it goes to standard output, each line led by the
  // file's name, and standard error stays empty. The bad link belongs to the last card, so both
  // cards still count as in the chain.
  EXPECT_EQ(bad.out, damaged + ": offset 68: nxt_infile 21 leads backward\n" + damaged +
                         ": damaged, 1 problem, 2 cards in the chain\n");
  EXPECT_EQ(bad.err, "");

  const ProcessResult dump = RunCardfile({"dump", sound});
  EXPECT_EQ(dump.status, 0);
  EXPECT_THAT(dump.out, StartsWith("file " + sound + ": 105 bytes\n"));
  EXPECT_THAT(dump.out, EndsWith("end of chain: 2 cards\n"));
  // dump reports damage in its status too, not only check.
  EXPECT_EQ(RunCardfile({"dump", damaged}).status, 1);

  const ProcessResult json = RunCardfile({"dump", "--json", sound});
  EXPECT_EQ(json.status, 0);
  std::istringstream lines(json.out);
  int records = 0;
  // Each line is parsed by itself, as a reader of JSON Lines would do it.
  for (std::string line; std::getline(lines, line); ++records) {
    EXPECT_TRUE(ParseRecord(line).has_value()) << line;
  }
  // One header record, two cards and one end record.
  EXPECT_EQ(records, 4);
}

// The run with nosuch.tst shows that --version wins before any file is opened: otherwise the
// status would be 2 and standard error would name the file.
TEST(CommandLine, VersionIsTheProjectsWithItsLicenceAndEndsTheRun) {
  // Only the first list names its type. The loop deduces its element type from that one, and the
  // shorter lists convert to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"-V"}, {"check", "nosuch.tst", "--version"}}) {
    const ProcessResult run = RunCardfile(args);
    EXPECT_EQ(run.status, 0) << args.front();
    // CARDFILE_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_THAT(run.out, StartsWith("cardfile " CARDFILE_VERSION "\nCopyright (c) "));
    EXPECT_THAT(run.out, HasSubstr("\nLicence: MIT "));
    EXPECT_EQ(run.err, "");
  }
  // After "--" it is a FILE.
  EXPECT_EQ(RunCardfile({"check", "--", "--version"}).err,
            "cardfile: --version: No such file or directory\n");
}

TEST(CommandLine, TakesOptionsBeforeAndAfterTheCommand) {
  ShortTempDir dir;
  const std::string sound = dir.Path("sound.tst");
  WriteFile(sound, CardImage::Messages({"one", "two"}).Bytes());
  // The usual order of words gives the reference; the other two orders must print the very same
  // bytes.
  const ProcessResult after = RunCardfile({"dump", "--json", sound});
  EXPECT_EQ(after.status, 0);
  EXPECT_THAT(after.out, StartsWith("{\"record\":\"header\""));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "dump", sound}, {"dump", sound, "--json"}}) {
    const ProcessResult run = RunCardfile(args);
    EXPECT_EQ(run.status, 0) << args.front();
    EXPECT_EQ(run.out, after.out) << args.front();
  }
}

// A file with no plausible header card was never a card file; one whose
// header card is only partly wrong is a damaged card file, which repair can
// mend.
TEST(CommandLine, CheckTellsNoCardFileFromADamagedOne) {
  ShortTempDir dir;
  CardImage head_card_wrong = CardImage::Messages({"one", "two"});
  // The number at offset 0 is HeadCard, 21 in a sound file, where the first card starts. 1000 lies
  // far beyond the 105 bytes of this one, while the rest of the header card stays as it was.
  head_card_wrong.Put32(0, 1000);
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string verdict;
  };
  // The two foreign files fail for different reasons: 7 bytes cannot hold a header card, while the
  // 32 bytes of the passwd line can and are refused for what they say.
  const Case cases[] = {
      {"hostname", "myhost\n", 3, "not a card file: 7 bytes, fewer than a header card's 21"},
      {"passwd", "root:x:0:0:root:/root:/bin/bash\n", 3,
       "not a card file: no plausible header card"},
      {"head_card.tst", head_card_wrong.Bytes(), 1, "damaged, "},
      {"sound.tst", CardImage::Messages({"one"}).Bytes(), 0, "sound, 1 card"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Path(c.name);
    WriteFile(path, c.bytes);
    const ProcessResult run = RunCardfile({"check", path});
    EXPECT_EQ(run.status, c.status) << c.name;
    // Only a part is compared, because a damaged file's output also lists its problems ahead of
    // the verdict.
    EXPECT_THAT(run.out, HasSubstr(path + ": " + c.verdict)) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
  // The highest status of them all: no card file (3) over damage (1).
  EXPECT_EQ(RunCardfile({"check", dir.Path("head_card.tst"), dir.Path("passwd")}).status, 3);
}

// JSON Lines: every record names its file, so that the records of several
// files stay apart when they are filtered.
TEST(CommandLine, EveryJsonRecordNamesItsFile) {
  ShortTempDir dir;
  WriteFile(dir.Path("a.tst"), CardImage::Messages({"one", "two"}).Bytes());
  WriteFile(dir.Path("b.tst"), CardImage::Messages({"three"}).Bytes());
  // Relative names, so that the file field can be compared with plain names and not with the
  // scratch directory's path.
  const ProcessResult run = RunCardfile({"dump", "--json", "a.tst", "b.tst"}, dir.Path(""));
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> files;
  for (std::string line; std::getline(lines, line);) {
    const auto record = ParseRecord(line);
    ASSERT_TRUE(record.has_value()) << line;
    // Looking up a field that the record lacks throws, so a record without its file fails the test
    // here.
    files.push_back((*record)["record"].text + " " + (*record)["file"].text);
  }
  EXPECT_EQ(files,
            (std::vector<std::string>{"header a.tst", "card a.tst", "card a.tst", "end a.tst",
                                      "header b.tst", "card b.tst", "end b.tst"}));
}

// Each FILE gets its report in the order given, one unreadable file does not
// stop the others, and the status is the worst of them all.
TEST(CommandLine, SeveralFilesGiveTheWorstStatus) {
  ShortTempDir dir;
  CardImage file = CardImage::Messages({"one", "two"});
  WriteFile(dir.Path("sound.tst"), file.Bytes());
  // Changed only after the sound file has been written: both files come from the same image.
  file.Put32(68, 21);  // the second card links back to the first
  WriteFile(dir.Path("damaged.tst"), file.Bytes());
  const std::string cwd = dir.Path("");
  // What check prints for one file. The cases below join these texts in the order of their
  // arguments, which proves the order of the reports as well.
  const std::string sound_check = "sound.tst: sound, 2 cards\n";
  const std::string damaged_check =
      "damaged.tst: offset 68: nxt_infile 21 leads backward\n"
      "damaged.tst: damaged, 1 problem, 2 cards in the chain\n";
  const std::string missing = "cardfile: nosuch.tst: No such file or directory\n";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The unreadable file shows on standard error only and leaves no gap on standard output. Its
  // status 2 outranks the 1 for damage whether it comes after the damaged file or before it.
  const Case cases[] = {
      {{"check", "sound.tst", "sound.tst"}, 0, sound_check + sound_check, ""},
      {{"check", "sound.tst", "damaged.tst", "sound.tst"},
       1,
       sound_check + damaged_check + sound_check,
       ""},
      {{"check", "damaged.tst", "nosuch.tst", "sound.tst"},
       2,
       damaged_check + sound_check,
       missing},
      {{"check", "nosuch.tst", "damaged.tst"}, 2, damaged_check, missing},
  };
  for (const Case& c : cases) {
    const ProcessResult run = RunCardfile(c.args, cwd);
    // args[2] is the second FILE, so every case needs at least two of them.
    EXPECT_EQ(run.status, c.status) << c.args[2];
    EXPECT_EQ(run.out, c.out) << c.args[2];
    EXPECT_EQ(run.err, c.err) << c.args[2];
  }

  // Text dumps are parted by one empty line, never by one for a file that
  // could not be opened.
  const ProcessResult one = RunCardfile({"dump", "sound.tst"}, cwd);
  const ProcessResult other = RunCardfile({"dump", "damaged.tst"}, cwd);
  // The missing file stands once between the two dumps and once at the end, the places where an
  // empty line too many would show.
  const ProcessResult both =
      RunCardfile({"dump", "sound.tst", "nosuch.tst", "damaged.tst", "nosuch.tst"}, cwd);
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, one.out + "\n" + other.out);
  // Named twice, reported twice.
  EXPECT_EQ(both.err, missing + missing);
  // Without the unreadable file the damaged one decides the status.
  EXPECT_EQ(RunCardfile({"dump", "sound.tst", "damaged.tst"}, cwd).status, 1);

  // JSON: the records of each file in turn, each file's starting with its
  // header record.
  const ProcessResult json = RunCardfile({"dump", "--json", "damaged.tst", "sound.tst"}, cwd);
  EXPECT_EQ(json.status, 1);
  std::vector<std::string> order;
  std::istringstream lines(json.out);
  for (std::string line; std::getline(lines, line);) {
    const auto record = ParseRecord(line);
    ASSERT_TRUE(record.has_value()) << line;
    order.push_back((*record)["record"].text);
    // Only the header record gets its file's name here: the order of the kinds then shows that no
    // file's records run into the next one's.
    if (order.back() == "header") order.back() += " " + (*record)["file"].text;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"header damaged.tst", "card", "card", "end",
                                             "header sound.tst", "card", "card", "end"}));
}

// "-" is standard input, a pipe or a redirected file; a pipe is read to its
// end with no lock, and the dump says so.
TEST(CommandLine, ReadsStandardInputForADash) {
  CardImage file = CardImage::Messages({"one", "two"});
  const std::string sound = file.Bytes();
  // The sound bytes are already in a string of their own, so this changes only what damaged is
  // taken from.
  file.Put32(68, 21);
  const std::string damaged = file.Bytes();

  const ProcessResult check = RunCardfileWithInput({"check", "-"}, sound, InputKind::kPipe);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "-: sound, 2 cards\n");
  EXPECT_EQ(check.err, "");

  // Even after "--" a lone dash means standard input, although other words with a dash are file
  // names there.
  const ProcessResult bad = RunCardfileWithInput({"check", "--", "-"}, damaged, InputKind::kPipe);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out,
            "-: offset 68: nxt_infile 21 leads backward\n"
            "-: damaged, 1 problem, 2 cards in the chain\n");

  const ProcessResult piped = RunCardfileWithInput({"dump", "-"}, sound, InputKind::kPipe);
  EXPECT_EQ(piped.status, 0);
  // Besides the note about the missing lock, this pins that the header card's line follows at
  // once.
  EXPECT_THAT(piped.out,
              StartsWith("file -: 105 bytes (not a regular file: read to its end, without a "
                         "lock)\nheader card: HeadCard 21,"));
  EXPECT_THAT(piped.out, EndsWith("end of chain: 2 cards\n"));

  // The same bytes from a regular file: the note must be gone and the rest of the opening stay the
  // same.
  const ProcessResult redirected =
      RunCardfileWithInput({"dump", "-"}, sound, InputKind::kRegularFile);
  EXPECT_EQ(redirected.status, 0);
  EXPECT_THAT(redirected.out, StartsWith("file -: 105 bytes\nheader card: HeadCard 21,"));

  for (const InputKind kind : {InputKind::kPipe, InputKind::kRegularFile}) {
    const ProcessResult json = RunCardfileWithInput({"dump", "--json", "-"}, sound, kind);
    EXPECT_EQ(json.status, 0);
    // The header record is the first line. Without any line end find gives npos, and substr then
    // takes the whole output.
    const auto header = ParseRecord(json.out.substr(0, json.out.find('\n')));
    ASSERT_TRUE(header.has_value()) << json.out;
    EXPECT_EQ((*header)["file"].text, "-");
    // The stream field says in JSON what the note says in the text dump: true for the pipe, false
    // for the redirected file.
    EXPECT_EQ((*header)["stream"].boolean, kind == InputKind::kPipe);
    // TailByte equals the size here, 21 + 2 * 42 = 105, as the sound file ends with its last card.
    EXPECT_EQ((*header)["TailByte"].Int(), 105);
  }

  // Nothing on standard input holds no header card.
  const ProcessResult empty = RunCardfileWithInput({"check", "-"}, "", InputKind::kPipe);
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.out, "-: not a card file: 0 bytes, fewer than a header card's 21\n");
}

TEST(CommandLine, ReadsADeviceAndAFifoWithAWriter) {
  ShortTempDir dir;
  const CardImage file = CardImage::Messages({"one", "two"});
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    // The feeder has to exist before the tool runs: RunCardfile returns only when the tool has
    // ended, and the tool could not get past opening a FIFO that has no writer. The block ends the
    // feeder, and with it its thread, before the scratch directory goes.
    const FifoFeeder feeder(fifo, file.Bytes());
    const ProcessResult run = RunCardfile({"check", fifo});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fifo + ": sound, 2 cards\n");
  }
  // A device that ends at once: it is read like a pipe, hence the same note, and holds too little
  // for a header card.
  const ProcessResult null = RunCardfile({"dump", "/dev/null"});
  EXPECT_EQ(null.status, 3);
  EXPECT_EQ(null.out,
            "file /dev/null: 0 bytes (not a regular file: read to its end, without a lock)\n"
            "not a card file: 0 bytes, fewer than a header card's 21\n");
}

// A file's contents and its stat data at one moment, to compare before and after the tool ran.
struct FileState {
  std::string bytes;
  struct stat info {};
};

FileState StateOf(const std::string& path) {
  FileState state;
  state.bytes = ReadFile(path);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_EQ(stat(path.c_str(), &state.info), 0);
  return state;
}

// Each file is examined by all three commands between two snapshots. The change time is the
// strictest witness: a program can set the modification time back, but not that one.
TEST(CommandLine, LeavesTheFileAsItWas) {
  ShortTempDir dir;
  CardImage damaged = CardImage::Messages({"one", "two", "three"});
  // The third card starts at 105, where a file of two such cards ends, so its link is at 110. The
  // text appended next stands for a card that was not written to its end.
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
    // A time long past, so that any write would move the modification time visibly, even one
    // within the same clock tick as the file's creation.
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    // Taken only now, because chmod and utimensat both move the change time themselves.
    const FileState before = StateOf(path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", path}, {"dump", "--json", path}, {"check", path}}) {
      const ProcessResult run = RunCardfile(args);
      // Any verdict will do, but not 2: a tool that failed to read the file would leave it
      // unchanged and prove nothing.
      EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 3) << name << ": " << run.err;
    }
    const FileState after = StateOf(path);
    EXPECT_EQ(after.bytes, before.bytes) << name;
    EXPECT_EQ(after.info.st_size, before.info.st_size) << name;
    EXPECT_EQ(after.info.st_mtim.tv_sec, before.info.st_mtim.tv_sec) << name;
    // The nanoseconds count as well, or a write within the same second would go unseen. The access
    // time is left out, since reading may move it.
    EXPECT_EQ(after.info.st_mtim.tv_nsec, before.info.st_mtim.tv_nsec) << name;
    EXPECT_EQ(after.info.st_ctim.tv_sec, before.info.st_ctim.tv_sec) << name;
    EXPECT_EQ(after.info.st_ctim.tv_nsec, before.info.st_ctim.tv_nsec) << name;
  }
}

}  // namespace
}  // namespace cardfile
