// The repair: every damaged file the check tests know becomes sound and keeps
// its whole cards, bodies untouched; sound files and files that are no card
// files are left alone; the backup, the dry run and the exit statuses; and a
// repair while appenders run loses no card.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/CardRepair.h"
#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/ToolTestSupport.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::CardImage;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunCardfile;
using testsupport::ShortTempDir;
using testsupport::WriteFile;

const fs::path kInputs = fs::path(CARDFILE_GOLDEN_DIR) / "inputs";

struct Verdict {
  bool sound = false;
  std::uint64_t cards = 0;
};

Verdict CheckFile(const std::string& path) {
  Result<CardReader> reader = CardReader::Open(path);
  if (!reader) return {};
  const Result<CheckSummary> check = reader->Check([](const Finding&) {});
  if (!check) return {};
  return {check->Sound(), check->cards};
}

// The cards of the chain of a sound file, as positions.
std::vector<FilePos> ChainOf(const std::string& path) {
  std::vector<FilePos> positions;
  Result<CardReader> reader = CardReader::Open(path);
  if (!reader) return positions;
  CardCursor cards = reader->Cards();
  while (cards.Next()) positions.push_back(cards.card().position);
  return positions;
}

// Every byte of a card except its two links, which the repair may set.
std::string CardWithoutLinks(const std::string& bytes, FilePos position, std::uint16_t bodysize) {
  const auto at = static_cast<std::size_t>(position);
  return bytes.substr(at, 5) + bytes.substr(at + 13, 8u + bodysize);
}

// The damaged files of the check tests (the golden inputs), and how many of
// their cards lie back to back from 21 and whole: the cards repair keeps.
// They are three messages, but where noted.
const std::map<std::string, std::size_t> kFewerCards{
    {"damaged-bad_body_size.tst", 1},           // the second card's body size is 20
    {"damaged-card_cut_off.tst", 2},            // the file ends in the third
    {"damaged-card_header_cut_off.tst", 2},     // ... in its card header
    {"damaged-header_card_cut_off_10.tst", 0},  // no cards at all
    {"damaged-header_card_cut_off_9.tst", 0},
    {"damaged-link_leaves_a_gap.tst", 1},  // 21 zero bytes after the first card
    {"damaged-many_problems.tst", 2},      // the third card's body size is 300
    {"damaged-no_bytes.tst", 0},
};

TEST(Repair, EveryDamagedFileOfTheCheckTestsBecomesSoundWithItsWholeCards) {
  ShortTempDir dir;
  int repaired = 0;
  for (const auto& entry : fs::directory_iterator(kInputs)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("damaged-")) continue;
    SCOPED_TRACE(name);
    const std::string path = dir.Path(name);
    fs::copy_file(entry.path(), path);
    const std::string before = ReadFile(path);
    if (CheckFile(path).sound) continue;  // the remains of cut-off appends

    const Result<RepairReport> report = RepairCardFile(path, {});
    ASSERT_TRUE(report.ok()) << report.error().text;
    ++repaired;
    EXPECT_EQ(report->verdict, RepairVerdict::kRepaired);
    const auto fewer = kFewerCards.find(name);
    const std::size_t expected = fewer == kFewerCards.end() ? 3 : fewer->second;
    EXPECT_EQ(report->kept.size(), expected);

    const Verdict after = CheckFile(path);
    EXPECT_TRUE(after.sound);
    EXPECT_EQ(after.cards, expected);
    std::vector<FilePos> kept;
    for (const KeptCard& card : report->kept) kept.push_back(card.position);
    EXPECT_EQ(ChainOf(path), kept);

    // Only links and the header card changed; nothing got shorter.
    const std::string now = ReadFile(path);
    ASSERT_GE(now.size(), before.size());
    for (const KeptCard& card : report->kept) {
      EXPECT_EQ(CardWithoutLinks(now, card.position, card.bodysize),
                CardWithoutLinks(before, card.position, card.bodysize))
          << "card at " << card.position;
    }
    if (before.size() > 21) {
      const auto tail = static_cast<std::size_t>(testsupport::Le32At(now, 12));
      if (tail < before.size()) {
        EXPECT_EQ(now.substr(tail), before.substr(tail));
      }
    }
    EXPECT_EQ(report->backup, path + ".bak");
    EXPECT_EQ(ReadFile(path + ".bak"), before);
  }
  EXPECT_GE(repaired, 25);
}

// What the field-by-field rewrite of the header card left: killed between
// TailCard and TailByte, or with a failed TailCard write that let the next
// fields land on top of it.
TEST(Repair, MendsWhatTheFieldByFieldRewriteOfTheHeaderCardLeft) {
  ShortTempDir dir;
  const CardImage three = CardImage::Messages({"one", "two", "three"});
  CardImage killed = three;
  killed.Put32(12, 105);  // TailCard 105 written, TailByte still 105
  CardImage overwritten = three;
  overwritten.Put32(8, 147);  // TailByte's value in TailCard's place
  overwritten.Put32(12, 0);   // FileType and MaxSize over TailByte
  for (const auto& [what, file] : {std::pair{"killed", killed}, {"overwritten", overwritten}}) {
    SCOPED_TRACE(what);
    const std::string path = dir.Path(what);
    WriteFile(path, file.Bytes());
    ASSERT_FALSE(CheckFile(path).sound);
    const Result<RepairReport> report = RepairCardFile(path, {.dry_run = false, .backup = false});
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->verdict, RepairVerdict::kRepaired);
    EXPECT_TRUE(report->backup.empty());
    EXPECT_EQ(ReadFile(path), three.Bytes());
  }
}

TEST(Repair, LeavesASoundFileAsItIsRemainsAndAll) {
  ShortTempDir dir;
  CardImage remains = CardImage::Messages({"one", "two", "three"});
  remains.Put32(110, 147);
  remains.Append("the start of a card");
  for (const auto& [what, file] : {std::pair{"sound", CardImage::Messages({"one", "two"})},
                                   {"remains", remains},
                                   {"empty", CardImage()}}) {
    SCOPED_TRACE(what);
    const std::string path = dir.Path(what);
    WriteFile(path, file.Bytes());
    const ProcessResult run = RunCardfile({"repair", path});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("nothing to repair"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(path), file.Bytes());
    EXPECT_FALSE(fs::exists(path + ".bak"));
  }
}

TEST(Repair, TouchesNothingThatIsNoCardFile) {
  ShortTempDir dir;
  const std::string path = dir.Path("notes.txt");
  const std::string text = "Shopping list: bread, milk, eggs, and some coffee.\n";
  WriteFile(path, text);
  const ProcessResult run = RunCardfile({"repair", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("offset 21: cut 30 bytes"));
  EXPECT_THAT(run.out, HasSubstr("nothing to salvage"));
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_FALSE(fs::exists(path + ".bak"));
}

TEST(Repair, SaysWhatItKeptCutAndSet) {
  ShortTempDir dir;
  const std::string path = dir.Path("cut.tst");
  CardImage file = CardImage::Messages({"one", "two", "three"});
  file.Resize(130);
  WriteFile(path, file.Bytes());

  const ProcessResult dry = RunCardfile({"repair", "--dry-run", path});
  // Each line starts with the file's name, as check's do.
  const std::string report =
      path + ": offset 21: kept a message card of 42 bytes\n" + path +
      ": offset 63: kept a message card of 42 bytes\n" + path +
      ": offset 105: cut 25 bytes, which stay past TailByte: the file ends inside the card: 25 "
      "bytes of its 42\n" +
      path + ": offset 8: set TailCard from 105 to 63\n" + path +
      ": offset 12: set TailByte from 147 to 105\n" + path +
      ": offset 68: set nxt_infile from 105 to 0\n";
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, report + path + ": dry run: would be repaired, 2 cards kept, 25 bytes cut; " +
                         "nothing written\n");
  EXPECT_EQ(ReadFile(path), file.Bytes());
  EXPECT_FALSE(fs::exists(path + ".bak"));

  const ProcessResult real = RunCardfile({"repair", path});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.out, report + path + ": backup: " + path + ".bak\n" + path +
                          ": repaired, 2 cards kept, 25 bytes cut\n");
  EXPECT_EQ(real.err, "");
  EXPECT_EQ(ReadFile(path + ".bak"), file.Bytes());
  EXPECT_TRUE(CheckFile(path).sound);
}

// Each FILE is repaired in turn, each line naming its file, and the status
// is the worst of them; standard input has no place to be repaired in.
TEST(Repair, TakesSeveralFilesInTurnButNotStandardInput) {
  ShortTempDir dir;
  const CardImage sound = CardImage::Messages({"one", "two"});
  CardImage cut = CardImage::Messages({"one", "two"});
  cut.Resize(80);
  WriteFile(dir.Path("sound.tst"), sound.Bytes());
  WriteFile(dir.Path("cut.tst"), cut.Bytes());
  WriteFile(dir.Path("text.txt"), "Shopping list: bread, milk, eggs, and some coffee.\n");

  const ProcessResult run =
      testsupport::RunCardfileWithInput({"repair", "--no-backup", "sound.tst", "-", "cut.tst"},
                                        sound.Bytes(), testsupport::InputKind::kPipe, dir.Path(""));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "cardfile: -: standard input cannot be repaired in place\n");
  EXPECT_EQ(run.out,
            "sound.tst: sound, 2 cards; nothing to repair\n"
            "cut.tst: offset 21: kept a message card of 42 bytes\n"
            "cut.tst: offset 63: cut 17 bytes, which stay past TailByte: the file ends inside a "
            "card header: 17 of its 21 bytes\n"
            "cut.tst: offset 8: set TailCard from 63 to 21\n"
            "cut.tst: offset 12: set TailByte from 105 to 63\n"
            "cut.tst: offset 26: set nxt_infile from 63 to 0\n"
            "cut.tst: repaired, 1 card kept, 17 bytes cut\n");
  EXPECT_TRUE(CheckFile(dir.Path("cut.tst")).sound);

  const ProcessResult worst =
      RunCardfile({"repair", "--dry-run", "text.txt", "sound.tst"}, dir.Path(""));
  EXPECT_EQ(worst.status, 1);
  EXPECT_THAT(worst.out, HasSubstr("text.txt: nothing to salvage"));
  EXPECT_THAT(worst.out, HasSubstr("sound.tst: sound, 2 cards; nothing to repair\n"));
}

TEST(Repair, RefusesABackupNameThatExistsAndChangesNothing) {
  ShortTempDir dir;
  const std::string path = dir.Path("cut.tst");
  CardImage file = CardImage::Messages({"one", "two"});
  file.Resize(80);
  WriteFile(path, file.Bytes());
  WriteFile(path + ".bak", "an older backup");
  const ProcessResult run = RunCardfile({"repair", path});
  EXPECT_EQ(run.status, 2);
  // The refusal names the way out.
  EXPECT_EQ(run.err, "cardfile: " + path + ".bak: File exists\ncardfile: " + path + ": move " +
                         path + ".bak away first, or repair with --no-backup\n");
  EXPECT_EQ(ReadFile(path), file.Bytes());
  EXPECT_EQ(ReadFile(path + ".bak"), "an older backup");

  const ProcessResult without = RunCardfile({"repair", "--no-backup", path});
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_TRUE(CheckFile(path).sound);
  EXPECT_EQ(ReadFile(path + ".bak"), "an older backup");
}

// ---- while appenders run ----

constexpr int kAppenders = 4;
constexpr int kAppends = 40;

std::string Tag(int appender, int append) {
  return "a" + std::to_string(appender) + "-" + std::to_string(append);
}

// Appends kAppends messages, each as soon as the file takes it: an append to
// a damaged file is refused without a write, and tried again.
int AppendAll(const std::string& path, int appender) {
  MessageCard message;
  for (int a = 0; a < kAppends; ++a) {
    const std::string tag = Tag(appender, a);
    std::fill(message.bodytext.begin(), message.bodytext.end(), '\0');
    std::copy(tag.begin(), tag.end(), message.bodytext.begin());
    for (;;) {
      FirstCard file;
      file.OpenFileForAppend(path);
      const bool sound = file.HoldsSoundFile();
      if (sound) message.SaveSelf(file);
      file.CloseFile();
      if (sound) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return 0;
}

TEST(Repair, ARepairWhileAppendersRunLosesNoCard) {
  ShortTempDir dir;
  const std::string path = dir.Path("busy.tst");
  CardImage file = CardImage::Messages({"one", "two", "three"});
  file.Put32(12, 105);  // the old rewrite's remains: no append takes the file
  WriteFile(path, file.Bytes());

  std::vector<pid_t> appenders;
  for (int p = 0; p < kAppenders; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      _exit(AppendAll(path, p));
    }
    appenders.push_back(child);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const ProcessResult repair = RunCardfile({"repair", "--no-backup", path});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  // More repairs while the appends go on find the file sound each time.
  for (int i = 0; i < 5; ++i) {
    const ProcessResult again = RunCardfile({"repair", "--no-backup", path});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
  }
  for (const pid_t child : appenders) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const Verdict after = CheckFile(path);
  EXPECT_TRUE(after.sound);
  std::vector<std::string> texts;
  Result<CardReader> reader = CardReader::Open(path);
  ASSERT_TRUE(reader.ok());
  CardCursor cards = reader->Cards();
  while (cards.Next()) {
    ASSERT_NE(cards.card().message(), nullptr);
    texts.emplace_back(FieldText(cards.card().message()->bodytext));
  }
  std::vector<std::string> expected{"one", "two", "three"};
  for (int p = 0; p < kAppenders; ++p) {
    for (int a = 0; a < kAppends; ++a) expected.push_back(Tag(p, a));
  }
  std::vector<std::string> sorted = texts;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
            (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace cardfile
