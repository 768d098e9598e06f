// `cardfile dump --json FILE`: the dump as one JSON object per line, for the
// header card, for each card and for the end of the walk.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string_view>

#include "cardfile/CardReader.h"
#include "tool/Progress.h"

namespace cardfile::tool {

// The layout of the records, in the header record's "version". It changes
// when a field goes away, moves or changes its meaning; new fields may come
// without it. Version 2 put the "file" of the header record into the card
// and end records as well, second after "record", so that the lines of
// several files can be told apart.
inline constexpr int kJsonVersion = 2;

// Writes the dump to out. Answers whether the walk reached the end of the
// chain, or the read that failed; out then holds the records as far as they
// got. For a file that check calls no card file (HasPlausibleHeaderCard),
// the header record says "card_file":false and the end record follows it
// at once with check's reason: false.
Result<bool> DumpJson(CardReader& reader, std::ostream& out, Progress& progress);
// The same, showing no progress.
Result<bool> DumpJson(CardReader& reader, std::ostream& out);
// The same with the cards of a walk of reader's that may start at any card
// of the chain (CardReader::CardsFrom); the end record counts the cards
// shown.
Result<bool> DumpJson(CardReader& reader, CardCursor& cards, std::ostream& out, Progress& progress);

class CardRecords;

// The card records of one file, as the dump writes them, one at a time.
class CardRecordWriter final {
 public:
  explicit CardRecordWriter(std::string_view file_name);
  ~CardRecordWriter();
  CardRecordWriter(const CardRecordWriter&) = delete;
  CardRecordWriter& operator=(const CardRecordWriter&) = delete;

  // Room for the longest record.
  std::size_t Room() const;
  // Writes the record of card, its line end included, at out; answers where
  // it ends.
  char* Put(const ChainCard& card, char* out);

 private:
  std::unique_ptr<CardRecords> records_;
};

}  // namespace cardfile::tool
