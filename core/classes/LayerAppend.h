// The card classes' append: one card of any kind onto the tail of the file
// that a FirstCard holds open, by the protocol of core/write/CardAppend.h,
// through the file access layer and with the card kind's diagnostics.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "cardfile/CardHead.h"
#include "cardfile/Export.h"
#include "cardfile/FirstCard.h"
#include "core/classes/FieldIo.h"

namespace cardfile {

// The card kind's diagnostics of step 1, one for each reason.
struct AppendRefusals {
  std::string_view unlocked;  // the header card's lock was refused
  std::string_view damaged;   // the header card does not describe the file
  std::string_view too_far;   // the card would end past the largest position
};

// Appends card at file's tail. body adds the body's fields to the record
// that holds the card header.
// REQUIRES: file was opened with OpenFileForAppend (a file that did not open
// fails every transfer and says so, as the fields' diagnostics).
CARDFILE_INTERNAL_API void AppendCard(CardHeader& card, FirstCard& file, std::uint16_t bodysize,
                                      const AppendRefusals& refusals,
                                      const std::function<void(RecordWriter&)>& body);

}  // namespace cardfile
