// Card files as bytes: the images the tests expect, files they prepare, and
// the decoding of what the program wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Files.h"

namespace cardfile::e2e {

inline constexpr std::int32_t kHeaderCardSize = 21;
inline constexpr std::int32_t kCardHeaderSize = 21;
inline constexpr std::uint16_t kMessageBodySize = 21;
inline constexpr std::uint16_t kRoomBodySize = 177;
inline constexpr std::size_t kNameWidth = 20;
inline constexpr std::size_t kFileNameWidth = 65;
inline constexpr std::size_t kTextWidth = 21;
// Offsets within a card.
inline constexpr std::size_t kNextOffset = 5;
inline constexpr std::size_t kDateOffset = 13;
inline constexpr std::size_t kRoomNameOffset = 21;
inline constexpr std::size_t kRoomFileNameOffset = 41;
inline constexpr std::size_t kMessageTextOffset = 21;

inline constexpr std::string_view kMessageFlag{"MSG \0", 5};
inline constexpr std::string_view kNoFlag{"\0\0\0\0\0", 5};
// The bytes of a card file that holds no card.
inline constexpr std::string_view kEmptyCardFile{
    "\x15\0\0\0\x15\0\0\0\x15\0\0\0\x15\0\0\0\0\0\0\0\0", 21};

// The date word of a date stamp: ((year - 1900) * 16 + month) * 32 + day,
// kept to 16 bits.
std::uint16_t DateWord(int year, int month, int day);
// Today's, by the local clock, as the program stamps its cards.
std::uint16_t TodayDateWord();
// A date word as a listing shows it: " yy-mm-dd " with blank-padded numbers.
std::string ShownDate(std::uint16_t date);

// text, then NULs up to width. text may hold NULs of its own, as a field does
// when a shorter text was typed over a longer one.
std::string Field(std::string_view text, std::size_t width);
std::string MessageBody(std::string_view text);
std::string RoomBody(std::string_view name, std::string_view file_name);

struct HeaderCard {
  std::int32_t head_card = 0;
  std::int32_t head_byte = 0;
  std::int32_t tail_card = 0;
  std::int32_t tail_byte = 0;
  std::uint8_t file_type = 0;
  std::int32_t max_size = 0;
};

struct CardHead {
  std::string startflag;
  std::int32_t next = 0;
  std::int32_t prev = 0;
  std::uint16_t date = 0;
  std::uint16_t minutes = 0;
  std::uint16_t millis = 0;
  std::uint16_t bodysize = 0;
};

// REQUIRES: file holds the bytes decoded.
HeaderCard DecodeHeaderCard(std::string_view file);
CardHead DecodeCardHead(std::string_view file, std::size_t position);

// A card file laid out as appends make it: the header card, then the cards
// back to back from position 21, each linked to the one before and after.
class CardFileImage final {
 public:
  // date: the stamp's date word of every card added without one.
  explicit CardFileImage(std::uint16_t date) : date_(date) {}

  CardFileImage& Message(std::string_view text);
  CardFileImage& Room(std::string_view name, std::string_view file_name);
  CardFileImage& Add(std::string_view startflag, std::string body, std::uint16_t date);
  // Points the next link of card index elsewhere, as a damaged file has it.
  CardFileImage& LinkNext(std::size_t index, std::int32_t next);

  std::size_t size() const { return cards_.size(); }
  std::int32_t PositionOf(std::size_t index) const;
  std::int32_t TailByte() const;
  // The stamps' times of day are 0.
  std::string Bytes() const;

 private:
  struct Card {
    std::string startflag;
    std::string body;
    std::uint16_t date;
    std::int32_t next;
    std::int32_t prev;
  };
  std::uint16_t date_;
  std::vector<Card> cards_;
};

using testsupport::ReadFile;
using testsupport::WriteFile;

// Every byte as the image has it, except each stamp's time of day, which a
// test cannot know and which only has to be a valid time.
::testing::AssertionResult MatchesImage(std::string_view actual, const CardFileImage& expected);
::testing::AssertionResult FileMatchesImage(const std::filesystem::path& path,
                                            const CardFileImage& expected);

}  // namespace cardfile::e2e
