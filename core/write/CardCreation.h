// Making a new, empty card file so that no other process ever sees it half
// made: it gets its name only once its header card is complete, by
// PublishNewFile (core/descriptors/NewFile.h), the way that the file system
// allows. Shared by FirstCard::CreateFile and the writer; over descriptors
// only, so the writer never touches IoStatus.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "core/descriptors/NewFile.h"

namespace cardfile {

// One diagnostic per field of the header card, in the order of the fields.
using HeaderDiagnostics = std::array<std::string_view, 6>;

// The diagnostics of a header card written in one transfer of which done
// bytes reached the file: each field that did not reach it whole gets its
// own, as one write per field would have given them.
void DiagnoseHeaderCard(std::size_t done, const HeaderDiagnostics& diagnostics);

// The header card of a new, empty card file.
inline constexpr HeaderCardRecord kEmptyCardFile{
    kHeaderCardSize, kHeaderCardSize, kHeaderCardSize, kHeaderCardSize, 0, 0};

// Creates path, used as it is, as an empty card file, open for reading and
// writing when it is named or its header card was cut (kNamed, kCut: the
// caller closes it). The header card goes in one transfer, so no moment
// shows a part of it; diagnostics, when given, are the header card's write
// diagnostics. highest_descriptor: as NewFileRules has it.
// Durable (the writer above SyncLevel::kNone), as NewFileRules has it; the
// card classes create without, with the calls they always made.
NewFile CreateEmptyCardFile(std::string_view path, const HeaderDiagnostics* diagnostics,
                            int highest_descriptor = std::numeric_limits<int>::max(),
                            bool durable = false);

}  // namespace cardfile
