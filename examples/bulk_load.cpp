// Loads 100000 messages into a new card file as one batch: the cards go past
// TailByte a block at a time, and only the commit makes them part of the
// file, all of them or, when anything fails, none.
#include <cardfile/CardReader.h>
#include <cardfile/CardWriter.h>

#include <iostream>
#include <string>

namespace {

constexpr int kCards = 100000;

int Report(const cardfile::Error& error) {
  std::cerr << error.file << ": " << error.text;
  if (!error.step.empty()) std::cerr << " (" << error.step << ")";
  std::cerr << '\n';
  return 1;
}

}  // namespace

int main() {
  auto writer = cardfile::CardWriter::Open("bulk.msg", cardfile::WriterOpen::kCreateNew);
  if (!writer) return Report(writer.error());
  auto batch = writer->StartBatch();
  if (!batch) return Report(batch.error());
  for (int i = 0; i < kCards; ++i) {
    auto added = batch->Add(cardfile::NewCard::Message("reading " + std::to_string(i)));
    if (!added) return Report(added.error());
  }
  auto committed = batch->Commit();
  if (!committed) return Report(committed.error());
  std::cout << committed->cards << " cards, TailByte " << committed->tail_byte << '\n';

  // The reader's check agrees that the file is sound.
  auto reader = cardfile::CardReader::Open("bulk.msg");
  if (!reader) return Report(reader.error());
  auto check = reader->Check([](const cardfile::Finding& finding) {
    std::cerr << "offset " << finding.offset << ": " << finding.text << '\n';
  });
  if (!check) return Report(check.error());
  std::cout << (check->Sound() ? "sound, " : "damaged, ") << check->cards << " cards\n";
  return check->Sound() && check->cards == kCards ? 0 : 1;
}
