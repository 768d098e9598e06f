// What a power cut, a killed load or an abandoned batch leaves, repaired:
// the small cases of the repair's rules. Zeros where cards were to be are no
// card; the chain starts at 21 or holds no card, so that the repaired file
// is one that check calls sound and the next append takes; and the cards of
// an append that did not finish stay out of the chain, also when the file
// is damaged elsewhere.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/CardRepair.h"
#include "cardfile/CardWriter.h"
#include "frame/SystemCalls.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tool/LoadDump.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ReadFile;
using testsupport::WorkDir;
using testsupport::WriteFile;

const std::string kFile = "cards";

struct Checked {
  bool sound = false;
  std::vector<std::string> texts;
};

Checked CheckOf(const std::string& path) {
  Checked checked;
  Result<CardReader> reader = CardReader::Open(path);
  if (!reader) return checked;
  const Result<CheckSummary> summary = reader->Check([](const Finding&) {});
  checked.sound = summary && summary->Sound();
  CardCursor cards = reader->Cards();
  while (cards.Next()) {
    const MessageBodyRecord* message = cards.card().message();
    checked.texts.emplace_back(message == nullptr ? "" : FieldText(message->bodytext));
  }
  return checked;
}

std::vector<std::string> Texts(std::string_view stem, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(std::string(stem) + " " + std::to_string(i));
  return texts;
}

CardImage Messages(const std::vector<std::string>& texts) {
  CardImage image;
  for (const std::string& text : texts) image.AddMessage(text);
  return image;
}

// Writes zeros over [from, to) of the image, but keeps the 4 bytes at keep
// when given (a link that a later append wrote into the zeros).
std::string Zeroed(std::string bytes, std::size_t from, std::size_t to, std::size_t keep = 0) {
  for (std::size_t i = from; i < to; ++i) {
    if (keep == 0 || i < keep || i >= keep + 4) bytes[i] = '\0';
  }
  return bytes;
}

// The repair, then check and the next append.
Checked RepairAndAppend(const std::vector<std::string>& kept) {
  const Result<RepairReport> repaired = RepairCardFile(kFile, {});
  EXPECT_TRUE(repaired) << repaired.error().text;
  if (!repaired) return {};
  EXPECT_EQ(repaired->verdict, RepairVerdict::kRepaired);
  Checked after = CheckOf(kFile);
  EXPECT_EQ(after.texts, kept);
  auto writer = CardWriter::Open(kFile, WriterOpen::kExisting, SyncLevel::kNone);
  EXPECT_TRUE(writer);
  if (writer) {
    EXPECT_TRUE(writer->Append(NewCard::Message("next")));
  }
  return after;
}

// Cards of the file that never reached the disk, whose length did: zeros,
// with at most the link a later append wrote into them. The repair makes no
// card of them, and never leaves a file that check calls damaged or an
// append refuses.
TEST(CutRemains, ZerosWhereCardsWereToBeAreNoCard) {
  WorkDir dir;
  const CardImage two = Messages({"one", "two"});
  const CardImage three = Messages({"one", "two", "three"});
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> kept;  // the chain after the repair
  };
  const Case cases[] = {
      // No card at 21: the chain holds none, and the card after the zeros
      // stays past TailByte, for the next append to take over.
      {"the first card of two zeroed", Zeroed(two.Bytes(), 21, 63), {}},
      // Before, the repair set HeadCard to 105 and exited 0; check called
      // the file damaged, every append refused it, and a second repair
      // changed nothing.
      {"the first two cards of three zeroed", Zeroed(three.Bytes(), 21, 105), {}},
      {"the first card of two zeroed but its link", Zeroed(two.Bytes(), 21, 63, 26), {}},
      // Between two cards the zeros stay, and the chain leads over them, as
      // over any bytes that hold no card: a gap that check notes.
      {"the second card of three zeroed but its link",
       Zeroed(three.Bytes(), 63, 105, 68),
       {"one", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kFile + ".bak");
    WriteFile(kFile, c.bytes);
    ASSERT_FALSE(CheckOf(kFile).sound);
    EXPECT_TRUE(RepairAndAppend(c.kept).sound);
    // A second repair finds nothing to mend.
    const Result<RepairReport> again = RepairCardFile(kFile, {.dry_run = true});
    EXPECT_TRUE(again && again->verdict == RepairVerdict::kAlreadySound);
    std::vector<std::string> texts = c.kept;
    texts.push_back("next");
    EXPECT_EQ(CheckOf(kFile).texts, texts);
  }
}

// A flipped bit in a card's prv_infile, behind which a batch lies that was
// never committed.
std::string FlipAPrvBit(const std::string& bytes) {
  std::string flipped = bytes;
  flipped[static_cast<std::size_t>(Messages(Texts("old", 5)).PositionOf(2)) +
          testsupport::kPrevAt] ^= 0x04;
  return flipped;
}

// A load killed after its cards went out and before the link and the
// header card took them in, and a batch abandoned after its first block went
// out: with a bit flipped elsewhere, the repair keeps them out of the chain,
// with or without a sound header card around TailCard and TailByte.
TEST(CutRemains, TheCardsOfAnAppendThatDidNotFinishStayNone) {
  WorkDir dir;
  const std::vector<std::string> old = Texts("old", 5);
  const CardImage before = Messages(old);

  // The load, in a child that ends at the link's write.
  WriteFile(kFile, before.Bytes());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SystemCalls calls = PosixSystemCalls();
    calls.pwrite = [](int fd, const void* buffer, std::size_t count, long long offset) -> long {
      if (count == kPosSize) _exit(0);  // the link: the cards are out
      return PosixSystemCalls().pwrite(fd, buffer, count, offset);
    };
    SetSystemCallsForTesting(calls);
    auto writer = CardWriter::Open(kFile, WriterOpen::kExisting, SyncLevel::kNone);
    if (!writer) _exit(1);
    std::string dump = "{\"record\":\"header\",\"version\":1}\n";
    for (const std::string& text : Texts("load", 1000)) {
      dump +=
          "{\"record\":\"card\",\"complete\":true,\"datestamp\":[48743,845,9370],"
          "\"bodysize\":21,\"startflag\":\"MSG \",\"kind\":\"message\",\"text\":\"" +
          text + "\"}\n";
    }
    std::istringstream in(dump + "{\"record\":\"end\",\"cards\":1000}\n");
    static_cast<void>(tool::LoadDump(*writer, in, "-"));
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string killed_load = ReadFile(kFile);
  ASSERT_EQ(killed_load.size(), before.size() + 1000 * 42);

  // The batch: more cards than a block holds, abandoned.
  WriteFile(kFile, before.Bytes());
  {
    auto writer = CardWriter::Open(kFile, WriterOpen::kExisting, SyncLevel::kNone);
    ASSERT_TRUE(writer);
    auto batch = writer->StartBatch();
    ASSERT_TRUE(batch);
    for (int i = 0; i < 30000; ++i) ASSERT_TRUE(batch->Add(NewCard::Message("batch")));
    batch->Abandon();
  }
  const std::string abandoned = ReadFile(kFile);
  ASSERT_GT(abandoned.size(), before.size());

  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a killed load", FlipAPrvBit(killed_load)},
      {"an abandoned batch", FlipAPrvBit(abandoned)},
      // HeadCard is damaged too: TailCard and TailByte still vouch for the
      // cards before them.
      {"a killed load, HeadCard damaged",
       [&] {
         std::string bytes = FlipAPrvBit(killed_load);
         bytes[testsupport::kHeadCardAt] = 0x16;
         return bytes;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kFile + ".bak");
    WriteFile(kFile, c.bytes);
    const Result<RepairReport> report = RepairCardFile(kFile, {});
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_EQ(report->kept.size(), old.size());
    ASSERT_TRUE(report->cut);
    EXPECT_EQ(report->cut->offset, before.TailByte());
    const Checked after = CheckOf(kFile);
    EXPECT_TRUE(after.sound);
    EXPECT_EQ(after.texts, old);
  }
}

}  // namespace
}  // namespace cardfile
