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
#include <set>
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

// Every byte of a card but its links and its body size, which the repair
// may set.
std::string CardContent(const std::string& bytes, FilePos position, std::uint16_t bodysize) {
  const auto at = static_cast<std::size_t>(position);
  return bytes.substr(at, 5) + bytes.substr(at + 13, 6) + bytes.substr(at + 21, bodysize);
}

// The damaged files of the check tests (the golden inputs), and how many of
// their cards the repair keeps. They are three messages, but where noted.
const std::map<std::string, std::size_t> kFewerCards{
    {"damaged-card_cut_off.tst", 2},            // the file ends in the third
    {"damaged-card_header_cut_off.tst", 2},     // ... in its card header
    {"damaged-header_card_cut_off_10.tst", 0},  // no cards at all
    {"damaged-header_card_cut_off_9.tst", 0},  {"damaged-no_bytes.tst", 0},
};
// Files whose bytes between cards hold no card: they keep them, and the
// check goes on to report the gap and nothing else.
const std::set<std::string> kGaps{"damaged-link_leaves_a_gap.tst"};

// The check's findings, as texts.
std::vector<std::string> DamageOf(const std::string& path) {
  std::vector<std::string> texts;
  Result<CardReader> reader = CardReader::Open(path);
  if (!reader) return {"cannot open"};
  const Result<CheckSummary> check = reader->Check([&](const Finding& finding) {
    if (finding.kind == FindingClass::kDamage) texts.push_back(finding.text);
  });
  if (!check) return {"cannot check"};
  return texts;
}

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

    if (kGaps.contains(name)) {
      EXPECT_THAT(DamageOf(path), ::testing::Each(HasSubstr("leaves a gap")));
      EXPECT_EQ(report->gaps.size(), 1u);
    } else {
      const Verdict after = CheckFile(path);
      EXPECT_TRUE(after.sound);
      EXPECT_EQ(after.cards, expected);
    }
    std::vector<FilePos> kept;
    for (const KeptCard& card : report->kept) kept.push_back(card.position);
    EXPECT_EQ(ChainOf(path), kept);

    // Only links, body sizes and the header card changed; nothing got
    // shorter.
    const std::string now = ReadFile(path);
    ASSERT_GE(now.size(), before.size());
    for (const KeptCard& card : report->kept) {
      EXPECT_EQ(CardContent(now, card.position, card.bodysize),
                CardContent(before, card.position, card.bodysize))
          << "card at " << card.position;
    }
    if (before.size() > 21) {
      const auto tail = static_cast<std::size_t>(testsupport::Le32At(now, 12));
      if (tail < before.size()) {
        EXPECT_EQ(now.substr(tail), before.substr(tail));
      }
    }
    if (report->changes.empty()) {
      EXPECT_EQ(report->backup, "");
    } else {
      EXPECT_EQ(report->backup, path + ".bak");
      EXPECT_EQ(ReadFile(path + ".bak"), before);
    }
  }
  EXPECT_GE(repaired, 25);
}

// ---- damage recipes: every card whose bytes are whole stays ----

constexpr std::size_t kRecipeCards = 40;

CardImage FortyMessages() {
  CardImage image;
  for (std::size_t i = 0; i < kRecipeCards; ++i) image.AddMessage("message " + std::to_string(i));
  return image;
}

struct Recipe {
  const char* what;
  void (*damage)(CardImage& image);
  std::set<std::size_t> touched;  // the cards whose bytes (but links) it changes
  bool gap = false;               // bytes that hold no card stay between cards
};

std::size_t At(const CardImage& image, std::size_t card, std::size_t field = 0) {
  return static_cast<std::size_t>(image.PositionOf(card)) + field;
}

const Recipe kRecipes[] = {
    {"a flipped bit in the body size of card 2",
     [](CardImage& i) { i.Put16(At(i, 1, 19), 21 ^ 0x20); },
     {1}},
    {"card 5's body size broken, and its milliseconds not a multiple of 10",
     [](CardImage& i) { i.Put16(At(i, 4, 17), 9371).Put16(At(i, 4, 19), 22); },
     {4}},
    {"card 5's month 13 and card 6's body size broken",
     [](CardImage& i) { i.Put16(At(i, 4, 13), (95 * 16 + 13) * 32 + 7).Put16(At(i, 5, 19), 5); },
     {4, 5}},
    // No card header, whatever the body after it holds: zeros are what a
    // power cut leaves where bytes never reached the disk.
    {"card 10's card header all zeros",
     [](CardImage& i) {
       for (std::size_t b = 0; b < 21; b += 4) i.Put32(At(i, 9, b > 17 ? 17 : b), 0);
     },
     {9},
     true},
    {"the body sizes of cards 3 and 4 broken",
     [](CardImage& i) {
       i.Put16(At(i, 2, 19), 300);
       i.Put16(At(i, 3, 19), 0);
     },
     {2, 3}},
    {"a flipped bit in the last card's body size",
     [](CardImage& i) { i.Put16(At(i, kRecipeCards - 1, 19), 21 ^ 0x01); },
     {kRecipeCards - 1}},
    {"a flipped bit in card 7's nxt_infile",
     [](CardImage& i) { i.Put32(At(i, 6, 5), i.PositionOf(7) ^ 0x100); },
     {}},
    {"a flipped bit in card 8's prv_infile",
     [](CardImage& i) { i.Put32(At(i, 7, 9), i.PositionOf(6) ^ 0x4); },
     {}},
    {"the header card all zeros",
     [](CardImage& i) { i.Put32(0, 0).Put32(4, 0).Put32(8, 0).Put32(12, 0).Put32(17, 0); },
     {}},
    {"the file cut inside the last card",
     [](CardImage& i) { i.Resize(i.size() - 10); },
     {kRecipeCards - 1}},
    {"cards 10 and 11 all zeros",
     [](CardImage& i) {
       for (std::size_t b = At(i, 9); b + 4 <= At(i, 11); b += 4) i.Put32(b, 0);
     },
     {9, 10},
     true},
    {"21 bytes put in behind card 20",
     [](CardImage& i) { i.Insert(At(i, 20), std::string(21, 'x')); },
     {},
     true},
};

TEST(Repair, EveryDamageRecipeKeepsEveryCardWhoseBytesAreWhole) {
  ShortTempDir dir;
  const CardImage sound = FortyMessages();
  for (const Recipe& recipe : kRecipes) {
    SCOPED_TRACE(recipe.what);
    CardImage damaged = sound;
    recipe.damage(damaged);
    const std::string path = dir.Path("recipe.tst");
    fs::remove(path);
    fs::remove(path + ".bak");
    WriteFile(path, damaged.Bytes());
    ASSERT_FALSE(CheckFile(path).sound);

    const Result<RepairReport> report = RepairCardFile(path, {});
    ASSERT_TRUE(report.ok()) << report.error().text;
    EXPECT_EQ(report->verdict, RepairVerdict::kRepaired);
    if (recipe.gap) {
      EXPECT_THAT(DamageOf(path), ::testing::Each(HasSubstr("leaves a gap")));
    } else {
      EXPECT_TRUE(CheckFile(path).sound);
    }
    EXPECT_EQ(ReadFile(path + ".bak"), damaged.Bytes());

    // The cards of the chain afterwards, by content; the next append must
    // leave them all there.
    MessageCard message;
    std::fill(message.bodytext.begin(), message.bodytext.end(), '\0');
    std::copy_n("appended", 8, message.bodytext.begin());
    {
      FirstCard file;
      file.OpenFileForAppend(path);
      ASSERT_TRUE(file.HoldsSoundFile());
      message.SaveSelf(file);
      file.CloseFile();
    }
    const std::string now = ReadFile(path);
    std::vector<std::string> chain;
    Result<CardReader> reader = CardReader::Open(path);
    ASSERT_TRUE(reader.ok());
    CardCursor cards = reader->Cards();
    while (cards.Next()) {
      chain.push_back(CardContent(now, cards.card().position, cards.card().header.bodysize));
    }
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(FieldText(std::span(now).subspan(now.size() - 21, 21)), "appended");
    std::size_t from = 0;
    for (std::size_t card = 0; card < kRecipeCards; ++card) {
      if (recipe.touched.contains(card)) continue;
      const std::string content = CardContent(sound.Bytes(), sound.PositionOf(card), 21);
      const auto found =
          std::find(chain.begin() + static_cast<std::ptrdiff_t>(from), chain.end(), content);
      EXPECT_NE(found, chain.end()) << "card " << card << " is lost";
      if (found != chain.end()) from = static_cast<std::size_t>(found - chain.begin()) + 1;
    }
  }
}

// One rule for a file that holds no card: it becomes a card file only where
// the header card written over it loses none of its bytes.
TEST(Repair, MakesACardFileOnlyWhereNoneOfItsBytesWouldBeLost) {
  ShortTempDir dir;
  const std::string cut_header = std::string("\x15\0\0\0\x63\0\0\0\x69\0", 10);
  struct Case {
    const char* what;
    std::string bytes;
    bool becomes_card_file;
    std::string after;  // its bytes then
  };
  const std::string empty(testsupport::kEmptyCardFile);
  const std::string zeros = testsupport::HeaderCardBytes({.head_byte = 0});
  const Case cases[] = {
      {"an empty file", "", true, empty},
      // HeadByte 0, FileType 0 and MaxSize 0 stay, where the file holds them.
      {"20 zero bytes", std::string(20, '\0'), true, zeros},
      {"21 zero bytes", std::string(21, '\0'), true, zeros},
      // HeadByte 99 is the file's; the rest of the header card is new.
      {"a header card cut off after 10 bytes", cut_header, true,
       testsupport::HeaderCardBytes({.head_byte = 99})},
      {"20 bytes of text", "Shopping: bread, mil", false, "Shopping: bread, mil"},
      {"21 bytes of text", "Shopping: bread, milk", false, "Shopping: bread, milk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Path("file");
    WriteFile(path, c.bytes);
    const Result<RepairReport> report = RepairCardFile(path, {.dry_run = false, .backup = false});
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->verdict,
              c.becomes_card_file ? RepairVerdict::kRepaired : RepairVerdict::kNothingToSalvage);
    EXPECT_EQ(ReadFile(path), c.after);
  }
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
  const std::string found =
      path + ": position 21: kept 2 message cards of 42 bytes each, up to offset 105\n" + path +
      ": offset 105: cut 25 bytes, which stay past TailByte: the card is cut off by the end of "
      "the file: 25 of its 42 bytes are there\n";
  const std::string header = path + ": offset 8: set TailCard from 105 to 63\n" + path +
                             ": offset 12: set TailByte from 147 to 105\n";
  const std::string links = path + ": offset 68: set nxt_infile from 105 to 0\n";
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, found + header + links + path +
                         ": dry run: would be repaired, 2 cards kept, 25 bytes cut; " +
                         "nothing written\n");
  EXPECT_EQ(ReadFile(path), file.Bytes());
  EXPECT_FALSE(fs::exists(path + ".bak"));

  // A real run tells each change as it writes it: the header card last.
  const ProcessResult real = RunCardfile({"repair", path});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.out, found + links + header + path + ": backup: " + path + ".bak\n" + path +
                          ": repaired, 2 cards kept, 25 bytes cut\n");
  EXPECT_EQ(real.err, "");
  EXPECT_EQ(ReadFile(path + ".bak"), file.Bytes());
  EXPECT_TRUE(CheckFile(path).sound);
}

// A date stamp whose milliseconds are no multiple of 10 names no time the
// card classes write: that card header is not taken on its own, but the
// card is kept, its links saying where it ends.
TEST(Repair, KeepsACardWhoseStampNamesNoTimeByItsLinks) {
  ShortTempDir dir;
  const std::string path = dir.Path("stamp.tst");
  CardImage file = CardImage::Messages({"one", "two", "three"});
  file.Put16(63 + 17, 9371);  // the second card's milliseconds
  file.Put32(12, 100);        // and TailByte wrong, so that there is a repair
  WriteFile(path, file.Bytes());
  const ProcessResult run = RunCardfile({"repair", "--dry-run", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, path + ": position 21: kept a message card of 42 bytes\n" + path +
                         ": position 63: kept a message card of 42 bytes, whose card header is "
                         "damaged: its links and the cards around it say where it ends\n" +
                         path + ": position 105: kept a message card of 42 bytes\n" + path +
                         ": offset 12: set TailByte from 100 to 147\n" + path +
                         ": dry run: would be repaired, 3 cards kept; nothing written\n");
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
            "cut.tst: position 21: kept a message card of 42 bytes\n"
            "cut.tst: offset 63: cut 17 bytes, which stay past TailByte: the card header is cut "
            "off by the end of the file: 17 of its 21 bytes are there\n"
            "cut.tst: offset 26: set nxt_infile from 63 to 0\n"
            "cut.tst: offset 8: set TailCard from 63 to 21\n"
            "cut.tst: offset 12: set TailByte from 105 to 63\n"
            "cut.tst: repaired, 1 card kept, 17 bytes cut\n");
  EXPECT_TRUE(CheckFile(dir.Path("cut.tst")).sound);

  const ProcessResult worst =
      RunCardfile({"repair", "--dry-run", "text.txt", "sound.tst"}, dir.Path(""));
  EXPECT_EQ(worst.status, 1);
  EXPECT_THAT(worst.out, HasSubstr("text.txt: nothing to salvage"));
  EXPECT_THAT(worst.out, HasSubstr("sound.tst: sound, 2 cards; nothing to repair\n"));
}

// An older backup is never replaced: the copy takes the next free name.
TEST(Repair, KeepsAnOlderBackupAndTakesTheNextFreeName) {
  ShortTempDir dir;
  const std::string path = dir.Path("cut.tst");
  CardImage file = CardImage::Messages({"one", "two"});
  file.Resize(80);
  WriteFile(path, file.Bytes());
  WriteFile(path + ".bak", "an older backup");
  WriteFile(path + ".bak.1", "an older backup still");
  const ProcessResult run = RunCardfile({"repair", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(path + ": backup: " + path + ".bak.2\n"));
  EXPECT_EQ(ReadFile(path + ".bak.2"), file.Bytes());
  EXPECT_EQ(ReadFile(path + ".bak"), "an older backup");
  EXPECT_EQ(ReadFile(path + ".bak.1"), "an older backup still");
  EXPECT_TRUE(CheckFile(path).sound);
  // Nothing else is left in the directory: the copy was made out of sight.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path(""))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"cut.tst", "cut.tst.bak", "cut.tst.bak.1", "cut.tst.bak.2"}));
}

// A sparse file's backup is sparse too: a file of 64 MiB that holds two
// cards takes little room, and so does its copy.
TEST(Repair, TheBackupOfASparseFileKeepsItsHoles) {
  ShortTempDir dir;
  const std::string path = dir.Path("sparse.tst");
  CardImage file = CardImage::Messages({"one", "two"});
  file.Put32(12, 100);  // damage: TailByte inside the second card
  WriteFile(path, file.Bytes());
  constexpr off_t kLength = off_t{64} << 20;
  ASSERT_EQ(truncate(path.c_str(), kLength), 0);
  struct stat original {};
  ASSERT_EQ(stat(path.c_str(), &original), 0);
  const Result<RepairReport> report = RepairCardFile(path, {});
  ASSERT_TRUE(report.ok()) << report.error().text;
  struct stat backup {};
  ASSERT_EQ(stat((path + ".bak").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_size, kLength);
  EXPECT_LE(backup.st_blocks, original.st_blocks + 64) << "blocks of 512 bytes";
  const std::string copy = ReadFile(path + ".bak");
  EXPECT_EQ(copy.substr(0, file.size()), file.Bytes());
  EXPECT_EQ(copy.find_first_not_of('\0', file.size()), std::string::npos);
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
