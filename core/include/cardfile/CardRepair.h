// Salvaging a damaged card file in place, while other programs use it.
//
// The repair waits for the header card's exclusive lock, as an append does,
// and holds it to the end, so no append runs meanwhile and every reader loads
// either the old header card or the new one. A file that the check finds
// sound is left alone. Otherwise cards are found where appends put them: back
// to back from offset 21, one after another by their body size, as long as
// each card header is plausible and the card lies wholly in the file. Those
// cards are relinked in file order and the header card is set to describe
// them; whatever follows the last of them stays in the file, past TailByte,
// where the next append takes it over. No card body changes, and the file
// never gets shorter.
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
  bool backup = true;    // copy the file to NAME.bak before the first change
};

enum class RepairVerdict {
  kAlreadySound,      // the check found no damage: nothing changed
  kRepaired,          // sound now (in a dry run: would be)
  kNothingToSalvage,  // neither a whole card nor a header card: nothing written
};

struct CARDFILE_EXPORT KeptCard {
  FilePos position = 0;
  std::uint16_t bodysize = 0;
  friend bool operator==(const KeptCard&, const KeptCard&) = default;
};

// The bytes behind the last card kept: they stay in the file, past TailByte.
struct CARDFILE_EXPORT RepairCut {
  std::int64_t offset = 0;
  std::int64_t bytes = 0;
  std::string why;
};

// One field that the repair rewrites.
struct CARDFILE_EXPORT RepairChange {
  std::int64_t offset = 0;           // of the field in the file
  std::string field;                 // "TailByte", "nxt_infile", ...
  std::optional<std::int64_t> from;  // none where the file ended before the field
  std::int64_t to = 0;
  friend bool operator==(const RepairChange&, const RepairChange&) = default;
};

struct CARDFILE_EXPORT RepairReport {
  RepairVerdict verdict = RepairVerdict::kAlreadySound;
  std::uint64_t cards = 0;  // in the file afterwards (kAlreadySound: in the chain)
  std::vector<KeptCard> kept;
  std::optional<RepairCut> cut;
  std::vector<RepairChange> changes;  // in the order of their offsets
  std::string backup;                 // the name of the copy made; empty when none
};

// Repairs the file at name (the name as it is, as CardReader::Open takes it).
// The backup is refused when its name exists; then nothing is changed. A
// write that fails ends the repair with an error; the backup holds the file
// as it was.
CARDFILE_EXPORT Result<RepairReport> RepairCardFile(std::string_view name,
                                                    const RepairOptions& options);

}  // namespace cardfile
