// `cardfile load`: the cards of a dump (`cardfile dump --json`) appended to
// a card file as one batch, all or nothing.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "cardfile/CardWriter.h"
#include "cardfile/Result.h"

namespace cardfile::tool {

struct LoadReport {
  std::uint64_t cards = 0;  // appended; 0 unless the whole load went in
  // A line that is no record of a dump, or no card a load can make: its
  // number (from 1) and why. Nothing was appended then.
  std::uint64_t bad_line = 0;
  std::string why;
  // A failure of the writer or of reading the input. Nothing was appended.
  std::optional<Error> error;
  bool ok() const { return bad_line == 0 && !error; }
};

// Reads the records from in, a line at a time, and adds every card to one
// batch of writer, which goes past TailByte as it comes; only after the
// last line are the old tail's link and the header card written. Memory
// stays the same whatever the input's length. input_name names in for
// errors.
LoadReport LoadDump(CardWriter& writer, std::istream& in, const std::string& input_name);

}  // namespace cardfile::tool
