// `cardfile load`: the cards of a dump (`cardfile dump --json`) appended to
// a card file as one batch, all or nothing.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "cardfile/CardWriter.h"
#include "cardfile/InputLines.h"
#include "cardfile/Result.h"

namespace cardfile::tool {

struct LoadReport {
  std::uint64_t cards = 0;  // appended; 0 unless the whole load went in
  // A line that is no record of a dump, no card a load can make, or out of
  // the dump's shape (a header record closed by an end record that counts
  // its cards; the input ending after one): its number (from 1; one past
  // the last line when the input ended too soon) and why. Nothing was
  // appended then.
  std::uint64_t bad_line = 0;
  std::string why;
  // A failure of the writer, the spool or reading the input. Nothing was
  // appended.
  std::optional<Error> error;
  // The batch reached the header card, but its lock could not be given
  // back: the cards are in.
  std::optional<Error> unlock_failed;
  bool ok() const { return bad_line == 0 && !error; }
};

// Reads every line of lines into spool, a line at a time (a line longer
// than any record is refused without being held), and checks the dump's
// shape. No card file is touched: the spool's cards go in afterwards.
LoadReport SpoolDump(InputLines& lines, CardSpool& spool, const std::string& input_name);
// Appends the spooled cards to writer as one batch.
LoadReport AppendSpool(CardWriter& writer, CardSpool& spool);

// Both, reading in, before writer's header card is locked. input_name names
// in for errors.
LoadReport LoadDump(CardWriter& writer, std::istream& in, const std::string& input_name);

}  // namespace cardfile::tool
