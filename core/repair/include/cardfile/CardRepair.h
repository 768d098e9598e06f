// Salvaging a damaged card file in place, while other programs use it.
//
// The repair waits for the header card's exclusive lock, as an append does,
// and holds it to the end, so no append runs meanwhile and every reader loads
// either the old header card or the new one. A file that the check finds
// sound is left alone. Otherwise every card whose bytes are whole stays where
// it is: cards are found where appends put them, back to back from offset 21
// by their body sizes, and where the bytes hold no plausible card header the
// search goes on, first where the last card's link leads, then byte by byte.
// Bytes that hold no card stay too, between the cards or past TailByte. The
// cards are relinked in file order and the header card is set to describe
// them. No card body changes, and the file never gets shorter.
//
// The file is read through a block of a megabyte, twice (once to find the
// cards, once to relink them), and what the repair finds and sets is handed
// to a listener as it goes: its memory does not grow with the file.
//
//   auto repaired = cardfile::RepairCardFile("kitchen.tst", {});
//   if (!repaired) return Report(repaired.error());
//   Show(*repaired);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/CardFormat.h"
#include "cardfile/CardReader.h"
#include "cardfile/Export.h"

namespace cardfile {

struct CARDFILE_EXPORT RepairOptions {
  bool dry_run = false;  // find and plan everything, write nothing
  // Copy the file to NAME.bak before the first change (to NAME.bak.1,
  // NAME.bak.2, ... when that name is taken).
  bool backup = true;
};

enum class RepairVerdict {
  kAlreadySound,      // the check found no damage: nothing changed
  kRepaired,          // relinked (in a dry run: would be)
  kNothingToSalvage,  // its bytes would be lost in a card file: nothing written
};

struct CARDFILE_EXPORT KeptCard {
  FilePos position = 0;
  std::uint16_t bodysize = 0;
  friend bool operator==(const KeptCard&, const KeptCard&) = default;
};

// Cards kept back to back, all of one body size.
struct CARDFILE_EXPORT KeptCards {
  FilePos position = 0;  // of the first
  std::uint16_t bodysize = 0;
  std::uint64_t count = 0;
  // A card whose card header is no plausible one by itself (its body size or
  // its date stamp is broken), kept because the links and the cards around
  // it say where it lies and ends; count is 1. Its body size is set when it
  // is wrong.
  bool damaged_header = false;
  std::int64_t End() const {
    return std::int64_t{position} + static_cast<std::int64_t>(count) * CardLength(bodysize);
  }
};

// Bytes that hold no card. They stay in the file: between two cards kept,
// where the chain leads over them, or behind the last, past TailByte.
struct CARDFILE_EXPORT RepairCut {
  std::int64_t offset = 0;
  std::int64_t bytes = 0;
  std::string why;
  bool past_tail = true;  // false: between cards
};

// One field that the repair rewrites.
struct CARDFILE_EXPORT RepairChange {
  std::int64_t offset = 0;           // of the field in the file
  std::string_view field;            // "TailByte", "nxt_infile", "bodysize", ...: static
  std::optional<std::int64_t> from;  // none where the file ended before the field
  std::int64_t to = 0;
  friend bool operator==(const RepairChange&, const RepairChange&) = default;
};

// Told what the repair finds, in file order: the cards kept and the bytes
// that hold none; then what it sets. A real run tells each change as it
// writes it, after the backup: each card's in the order of their offsets,
// as it is set in the block of the file at hand (a megabyte at most, which
// goes to the file in one write before the repair reads on), then the
// header card's, once the header card is written, last. When a write
// fails, the changes told of the block at hand may not be in the file. A
// dry run, which writes nothing, tells the same changes in the order of
// their offsets, the header card's first.
class CARDFILE_EXPORT RepairListener {
 public:
  virtual ~RepairListener() = default;
  virtual void Kept(const KeptCards& cards) = 0;
  virtual void Skipped(const RepairCut& bytes) = 0;
  virtual void Changed(const RepairChange& change) = 0;
  // The backup is complete under this name; the first change comes after.
  virtual void BackedUp(const std::string& name) { static_cast<void>(name); }
};

struct CARDFILE_EXPORT RepairSummary {
  RepairVerdict verdict = RepairVerdict::kAlreadySound;
  std::uint64_t cards = 0;     // in the file afterwards (kAlreadySound: in the chain)
  std::int64_t gap_bytes = 0;  // between cards, over which the chain leads
  std::int64_t cut_bytes = 0;  // past TailByte
  std::uint64_t changes = 0;
  std::string backup;  // the name of the copy made; empty when none
};

// Everything at once, for files of a size that fits in memory.
struct CARDFILE_EXPORT RepairReport {
  RepairVerdict verdict = RepairVerdict::kAlreadySound;
  std::uint64_t cards = 0;
  std::vector<KeptCard> kept;
  std::vector<RepairCut> gaps;
  std::optional<RepairCut> cut;       // the bytes past TailByte
  std::vector<RepairChange> changes;  // in the order the listener hears them
  std::string backup;
};

// Repairs the file at name (the name as it is, as CardReader::Open takes it).
// A write that fails ends the repair with an error; the backup holds the file
// as it was. A repair that was ended at any point, a kill included, can be
// run again and finishes the job.
//
// The steps an Error names (Error::step), in the order they run: "open" (the
// file, only a regular one), "lock" (the header card's exclusive lock),
// "check" (the check that finds the file damaged), "read" (the header card
// and the first pass, which finds the cards), "backup" (the copy; the
// Error's file is the backup's name), "mend" (the second pass, which sets
// the cards' links and body sizes), "header card" (its rewrite). Up to
// "backup", nothing was written; from "mend" on, the backup (when one was
// asked for) holds the file as it was.
CARDFILE_EXPORT Result<RepairSummary> RepairCardFile(std::string_view name,
                                                     const RepairOptions& options,
                                                     RepairListener& listener);
CARDFILE_EXPORT Result<RepairReport> RepairCardFile(std::string_view name,
                                                    const RepairOptions& options);

}  // namespace cardfile
