// What the card kind tests share besides the common support: the console
// captured around a call, positions as offsets, and the diagnostics of the
// layers below the card kinds, as they are emitted.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cardfile/FileAccess.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/Capture.h"

namespace cardfile::testsupport {

// Runs action with standard input reading input from a pipe and the two
// output channels captured separately.
inline Captured Capture(const std::function<void()>& action, std::string_view input = {}) {
  return CaptureOutput(action, input);
}

inline bool FileExists(const std::string& name) {
  return std::filesystem::exists(name);
}

inline std::size_t At(FilePos pos) {
  return static_cast<std::size_t>(pos);
}

inline std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string all;
  for (const std::string_view part : parts) all += part;
  return all;
}

template <std::size_t N>
std::string Joined(const std::array<std::string_view, N>& parts) {
  std::string all;
  for (const std::string_view part : parts) all += part;
  return all;
}

inline constexpr std::array<std::string_view, 5> kSaveHeaderFailure{
    "CardHeader.SaveHeader Crashola #1!  Unable to save startflag!",
    "CardHeader.SaveHeader Crashola #2!  Unable to save nxt_infile ptr",
    "CardHeader.SaveHeader Crashola #3!  Unable to save prv_infile ptr",
    "CardHeader.SaveHeader Crashola #4!  Unable to save datestamp",
    "CardHeader.SaveHeader Crashola #5!  Unable to save bodysize",
};
inline constexpr std::string_view kLinkFailure =
    "CardHeader.SaveHeader Crashola #6!  Unable to update pointers!";
inline constexpr std::array<std::string_view, 5> kLoadHeaderFailure{
    "CardHeader.LoadHeader Crashola #1!  Unable to load startflag!",
    "CardHeader.LoadHeader Crashola #2!  Unable to load nxt_infile pointer!",
    "CardHeader.LoadHeader Crashola #3!  Unable to load prv_infile pointer!",
    "CardHeader.LoadHeader Crashola #4!  Unable to load datestamp!",
    "CardHeader.LoadHeader Crashola #5!  Unable to load bodysize!",
};
inline constexpr std::array<std::string_view, 6> kUpdateFailure{
    "FirstCard.UpdateFirstCard Crashola #1!  Unable to write HeadCard pointer!",
    "FirstCard.UpdateFirstCard Crashola #2!  Unable to write HeadByte pointer!",
    "FirstCard.UpdateFirstCard Crashola #3!  Unable to write TailCard pointer!",
    "FirstCard.UpdateFirstCard Crashola #4!  Unable to write TailByte pointer!",
    "FirstCard.UpdateFirstCard Crashola #5!  Unable to write FileType!",
    "FirstCard.UpdateFirstCard Crashola #6!  Unable to write MaxSize!",
};

}  // namespace cardfile::testsupport
