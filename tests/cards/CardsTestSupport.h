// Shared ground for the card kind tests: a scratch directory per test, the
// console and diagnostic channels captured around a call, and card file bytes
// built by hand so that a test can state exactly what lies on disk.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/FileAccess.h"
#include "cardfile/TimeDate.h"
#include "frame/SystemCalls.h"
#include "tests/support/Capture.h"
#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile::test {

using testsupport::Captured;
using testsupport::CaptureMerged;
using testsupport::InWorkDir;
using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::PatchLe32;
using testsupport::PutLe16;
using testsupport::PutLe32;
using testsupport::ReadFile;
using testsupport::SystemCallsGuard;
using testsupport::WriteFile;

// Runs action with standard input reading input from a pipe and the two
// output channels captured separately.
inline Captured Capture(const std::function<void()>& action, std::string_view input = {}) {
  return testsupport::CaptureOutput(action, input);
}

// Runs action in a forked child with both output channels on one pipe, and
// stops it when it writes too much or takes too long: for walks that might
// never end.
struct ChildRun {
  std::string output;
  bool ended = false;  // exited by itself, status 0, within the limits
};
ChildRun RunInChild(const std::function<void()>& action);

bool FileExists(const std::string& name);

inline std::size_t At(FilePos pos) {
  return static_cast<std::size_t>(pos);
}

// 7 March 1995, the date of every card built by hand.
inline constexpr std::uint16_t kFixedDate = (95 * 16 + 3) * 32 + 7;
inline constexpr std::string_view kFixedDateText = " 95- 3- 7 ";

inline const std::string kMessageFlag("MSG \0", 5);
inline const std::string kNoFlag(5, '\0');

// A header card with HeadCard and HeadByte 21, FileType 0 and MaxSize 0.
std::string HeaderCardBytes(FilePos tail_card, FilePos tail_byte, FilePos head_card = 21);
std::string StampBytes(const DateStamp& stamp);
std::string CardHeaderBytes(std::string_view startflag, FilePos next, FilePos prev,
                            std::string_view stamp, std::uint16_t bodysize);
// A whole message card dated kFixedDate; text padded with NUL to 21 bytes.
std::string MessageCardBytes(FilePos next, FilePos prev, std::string_view text,
                             std::uint16_t bodysize = kMessageBodySize);
// A whole room card dated kFixedDate, pointers 0, list zero.
std::string RoomCardBytes(FilePos next, FilePos prev, std::string_view name,
                          std::string_view file_name);

// The date as a card's ShowSelf begins its line: " yy-mm-dd ".
std::string DateText(std::uint16_t date);
// The date text of the card at position card of a file's bytes.
std::string DateTextOfCard(std::string_view file, FilePos card);

// Fills a text field as line input does: the characters that fit, then a NUL
// if there is room; the rest of the field is left alone.
template <std::size_t N>
void SetText(std::array<char, N>& field, std::string_view text) {
  const std::size_t n = text.size() < N ? text.size() : N;
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
  if (n < N) field[n] = '\0';
}

// The whole field, every byte.
template <std::size_t N>
std::string FieldBytes(const std::array<char, N>& field) {
  return std::string(field.data(), N);
}

// The text of a field: up to its first NUL, or the whole field.
template <std::size_t N>
std::string TextOf(const std::array<char, N>& field) {
  const std::string all = FieldBytes(field);
  return all.substr(0, all.find('\0'));
}

// A text padded with NUL to width bytes.
std::string Padded(std::string_view text, std::size_t width);
std::string Joined(std::initializer_list<std::string_view> parts);

// Diagnostics of the layers below the card kinds, as they are emitted.
inline constexpr std::array<std::string_view, 7> kOpenFailure{
    "FirstCard.OpenFile Crashola #1!  Unable to open file!",
    "FirstCard.OpenFile Crashola #1!  Unable to load HeadCard pointer!",
    "FirstCard.OpenFile Crashola #2!  Unable to load HeadByte pointer!",
    "FirstCard.OpenFile Crashola #3!  Unable to load TailCard pointer!",
    "FirstCard.OpenFile Crashola #4!  Unable to load TailByte pointer!",
    "FirstCard.OpenFile Crashola #5!  Unable to load FileType!",
    "FirstCard.OpenFile Crashola #6!  Unable to load MaxSize!",
};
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

template <std::size_t N>
std::string Joined(const std::array<std::string_view, N>& parts) {
  std::string all;
  for (const std::string_view part : parts) all += part;
  return all;
}

}  // namespace cardfile::test
