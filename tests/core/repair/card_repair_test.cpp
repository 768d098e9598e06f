// The repair's listener hears what the repair finds, then what it sets: in a
// real run each change as it is written, after the backup, the header card's
// last; in a dry run the same changes in the order of their offsets.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardRepair.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using testsupport::CardImage;
using testsupport::ReadFile;
using testsupport::ShortTempDir;
using testsupport::WriteFile;

// What a field of the file holds now.
std::int64_t FieldIn(const std::string& bytes, const RepairChange& change) {
  if (change.field == "FileType") return static_cast<unsigned char>(bytes.at(16));
  if (change.field == "bodysize") {
    return testsupport::Le16At(bytes, static_cast<std::size_t>(change.offset));
  }
  return testsupport::Le32At(bytes, static_cast<std::size_t>(change.offset));
}

struct Heard {
  enum Kind { kFound, kBackedUp, kChanged } kind;
  std::int64_t offset = 0;  // of the card, the bytes or the field
  RepairChange change;
  bool in_file = false;  // a header card's field: its new value, when heard
};

// Records every event, and what the files hold when the backup and the
// header card's changes are told.
class Recorder final : public RepairListener {
 public:
  Recorder(std::string path, std::string before)
      : path_(std::move(path)), before_(std::move(before)) {}

  void Kept(const KeptCards& cards) override { Hear(Heard::kFound, cards.position); }
  void Skipped(const RepairCut& bytes) override { Hear(Heard::kFound, bytes.offset); }
  void BackedUp(const std::string& name) override {
    Hear(Heard::kBackedUp, 0);
    backup_whole = ReadFile(name) == before_;
  }
  void Changed(const RepairChange& change) override {
    const bool header = change.offset < kHeaderCardSize;
    Hear(Heard::kChanged, change.offset, change,
         header && FieldIn(ReadFile(path_), change) == change.to);
  }

  std::vector<Heard> Of(Heard::Kind kind) const {
    std::vector<Heard> of;
    std::copy_if(heard.begin(), heard.end(), std::back_inserter(of),
                 [&](const Heard& h) { return h.kind == kind; });
    return of;
  }
  std::vector<RepairChange> Changes() const {
    std::vector<RepairChange> changes;
    for (const Heard& h : Of(Heard::kChanged)) changes.push_back(h.change);
    return changes;
  }

  std::vector<Heard> heard;
  bool backup_whole = false;

 private:
  void Hear(Heard::Kind kind, std::int64_t offset, const RepairChange& change = {},
            bool in_file = false) {
    heard.push_back({kind, offset, change, in_file});
  }

  std::string path_;
  std::string before_;
};

bool ByOffset(const RepairChange& a, const RepairChange& b) {
  return a.offset < b.offset;
}

// Damage that makes the repair set every kind of field: a broken body size,
// wrong links, a header card that describes too few cards (whose TailByte
// is no card's end, so that it vouches for no card before it), and a card
// cut off at the end.
CardImage Damaged(std::size_t cards, bool every_prv_infile) {
  CardImage image;
  for (std::size_t i = 0; i < cards; ++i) image.AddMessage("message " + std::to_string(i));
  image.Put16(static_cast<std::size_t>(image.PositionOf(1)) + 19, 23);
  for (std::size_t i = 3; i < cards; i += every_prv_infile ? 1 : cards) {
    image.Put32(static_cast<std::size_t>(image.PositionOf(i)) + 9, 7);
  }
  image.Put32(8, image.PositionOf(2));
  image.Put32(12, image.PositionOf(3) + 1);
  image.Resize(image.size() - 10);
  return image;
}

TEST(RepairListener, HearsWhatItFindsThenEachChangeAsItIsWrittenAfterTheBackup) {
  struct Case {
    const char* what;
    CardImage file;
  };
  const Case cases[] = {
      {"six cards", Damaged(6, false)},
      // Cards over two blocks of the repair's reads, each with a change.
      {"30000 cards", Damaged(30000, true)},
  };
  ShortTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Path("damaged.tst");
    const std::string& before = c.file.Bytes();

    WriteFile(path, before);
    Recorder dry(path, before);
    ASSERT_TRUE(RepairCardFile(path, {.dry_run = true}, dry).ok());
    ASSERT_EQ(ReadFile(path), before);
    const std::vector<RepairChange> planned = dry.Changes();
    ASSERT_GT(planned.size(), 3u);
    // What it found first, then what it would set, by offset: the header
    // card's first.
    EXPECT_TRUE(std::is_sorted(dry.heard.begin(), dry.heard.end(),
                               [](const Heard& a, const Heard& b) { return a.kind < b.kind; }));
    EXPECT_TRUE(dry.Of(Heard::kBackedUp).empty());
    EXPECT_TRUE(std::is_sorted(planned.begin(), planned.end(), ByOffset));
    EXPECT_LT(planned.front().offset, kHeaderCardSize);

    for (const bool backup : {true, false}) {
      SCOPED_TRACE(backup ? "with its backup" : "without a backup");
      fs::remove(path + ".bak");
      WriteFile(path, before);
      Recorder real(path, before);
      const Result<RepairSummary> repaired =
          RepairCardFile(path, {.dry_run = false, .backup = backup}, real);
      ASSERT_TRUE(repaired.ok()) << repaired.error().text;
      EXPECT_EQ(repaired->changes, planned.size());

      // The same finds; then the backup, whole, before the first change.
      EXPECT_EQ(real.Of(Heard::kFound).size(), dry.Of(Heard::kFound).size());
      EXPECT_TRUE(std::is_sorted(real.heard.begin(), real.heard.end(),
                                 [](const Heard& a, const Heard& b) { return a.kind < b.kind; }));
      EXPECT_EQ(real.Of(Heard::kBackedUp).size(), backup ? 1u : 0u);
      EXPECT_EQ(real.backup_whole, backup);

      // The cards' fields as they are set, in the order of their offsets;
      // the header card's last, each in the file when it is told.
      const std::vector<RepairChange> told = real.Changes();
      const auto header = std::find_if(told.begin(), told.end(), [](const RepairChange& change) {
        return change.offset < kHeaderCardSize;
      });
      ASSERT_NE(header, told.end());
      EXPECT_TRUE(std::is_sorted(told.begin(), header, ByOffset));
      EXPECT_TRUE(std::is_sorted(header, told.end(), ByOffset));
      EXPECT_TRUE(std::all_of(header, told.end(), [](const RepairChange& change) {
        return change.offset < kHeaderCardSize;
      }));
      for (const Heard& h : real.Of(Heard::kChanged)) {
        if (h.offset < kHeaderCardSize) {
          EXPECT_TRUE(h.in_file) << h.change.field;
        }
      }
      std::vector<RepairChange> sorted = told;
      std::stable_sort(sorted.begin(), sorted.end(), ByOffset);
      EXPECT_EQ(sorted, planned);
      const std::string after = ReadFile(path);
      for (const RepairChange& change : told) {
        EXPECT_EQ(FieldIn(after, change), change.to) << change.field << " at " << change.offset;
      }
    }
  }
}

}  // namespace
}  // namespace cardfile
