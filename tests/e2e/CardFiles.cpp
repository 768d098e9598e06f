/*
 * Builds the expected bytes of a card file in memory, decodes the fields of real ones, and
 * compares the two for the end-to-end tests. An image keeps only its cards: positions are summed
 * from the body sizes when needed, and Bytes lays out the header card and then the cards, with
 * numbers in little-endian order whatever the host. The program stamps its cards by the clock, so
 * the comparison first checks each time of day for its range and then blanks it, as the image has
 * zeros there. Decoding throws on input that is too short, while the matchers answer with a
 * message for the test.
 */
#include "CardFiles.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace cardfile::e2e {
namespace {

// Start flag 5 bytes, next and prev 4 each, date 2: the minutes follow at 15.
constexpr std::size_t kMinutesOffset = 15;
constexpr std::size_t kTimeOfDaySize = 4;  // minutes and millis
constexpr int kMinutesPerDay = 1440;
constexpr int kMillisPerMinute = 60000;
constexpr int kMillisStep = 10;

// Writes the lowest byte first and drops what lies above the given count: 0x1234 in 2 bytes
// becomes 34 12.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe(std::string_view in, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > in.size()) {
    throw std::out_of_range("card file too short to decode");
  }
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    // Without the cast, a byte from 0x80 up could be sign-extended and set all the higher bits of
    // the value.
    value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// Positions are signed in the file, so the bytes FF FF FF FF read as -1.
std::int32_t GetPos(std::string_view in, std::size_t at) {
  return static_cast<std::int32_t>(GetLe(in, at, 4));
}

std::uint16_t GetU16(std::string_view in, std::size_t at) {
  return static_cast<std::uint16_t>(GetLe(in, at, 2));
}

std::string Hex(std::string_view bytes) {
  std::ostringstream out;
  for (const char c : bytes) {
    // The width holds for one output only and has to be set again for each byte.
    out << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<int>(static_cast<unsigned char>(c)) << ' ';
  }
  return out.str();
}

std::string Pad2(unsigned value) {
  return value < 10 ? " " + std::to_string(value) : std::to_string(value);
}

}  // namespace

// Packs years since 1900 above 4 bits of month and 5 bits of day: 15 March 2024 gives (124 * 16 +
// 3) * 32 + 15 = 63599. The year has 7 bits, so from 2028 on the word starts again near 0.
std::uint16_t DateWord(int year, int month, int day) {
  return static_cast<std::uint16_t>((((year - 1900) * 16 + month) * 32 + day) & 0xFFFF);
}

std::uint16_t TodayDateWord() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateWord(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Takes DateWord apart again and pads with blanks, not zeros. The year is shown as years since
// 1900: 63599 becomes " 124- 3-15 ".
std::string ShownDate(std::uint16_t date) {
  return " " + Pad2(date / 512u) + "-" + Pad2(date % 512u / 32u) + "-" + Pad2(date % 32u) + " ";
}

// Fills up with zero bytes and throws on a longer text instead of cutting it, so an expectation
// cannot lose characters unnoticed. A text of exactly the width has no zero after it.
std::string Field(std::string_view text, std::size_t width) {
  if (text.size() > width) throw std::invalid_argument("text wider than its field");
  std::string field(text);
  field.resize(width, '\0');
  return field;
}

std::string MessageBody(std::string_view text) {
  return Field(text, kTextWidth);
}

std::string RoomBody(std::string_view name, std::string_view file_name) {
  // first and last pointer and the list block stay zero
  return Field(name, kNameWidth) + Field(file_name, kFileNameWidth) +
         std::string(kRoomBodySize - kNameWidth - kFileNameWidth, '\0');
}

HeaderCard DecodeHeaderCard(std::string_view file) {
  HeaderCard card;
  card.head_card = GetPos(file, 0);
  card.head_byte = GetPos(file, 4);
  card.tail_card = GetPos(file, 8);
  card.tail_byte = GetPos(file, 12);
  card.file_type = static_cast<std::uint8_t>(GetLe(file, 16, 1));
  card.max_size = GetPos(file, 17);
  return card;
}

CardHead DecodeCardHead(std::string_view file, std::size_t position) {
  CardHead card;
  // Checks the whole header first, because substr near the end of the file would quietly return a
  // shorter flag.
  if (position + kCardHeaderSize > file.size()) throw std::out_of_range("no card header there");
  card.startflag = std::string(file.substr(position, 5));
  card.next = GetPos(file, position + kNextOffset);
  card.prev = GetPos(file, position + 9);
  card.date = GetU16(file, position + kDateOffset);
  card.minutes = GetU16(file, position + kMinutesOffset);
  card.millis = GetU16(file, position + 17);
  card.bodysize = GetU16(file, position + 19);
  return card;
}

CardFileImage& CardFileImage::Message(std::string_view text) {
  return Add(kMessageFlag, MessageBody(text), date_);
}

CardFileImage& CardFileImage::Room(std::string_view name, std::string_view file_name) {
  return Add(kNoFlag, RoomBody(name, file_name), date_);
}

CardFileImage& CardFileImage::Add(std::string_view startflag, std::string body,
                                  std::uint16_t date) {
  // The end of the image so far is where the new card starts, so it has to be taken before the
  // card is added.
  const std::int32_t position = TailByte();
  std::int32_t prev = 0;
  if (!cards_.empty()) {
    prev = PositionOf(cards_.size() - 1);
    cards_.back().next = position;
  }
  // Next stays 0 until another card follows and sets it; prev is 0 for the first card.
  cards_.push_back({std::string(startflag), std::move(body), date, 0, prev});
  return *this;
}

// Overrides a link for tests that need a chain other than the plain one. Call it after the last
// Add, which sets the next link of the card before it anew.
CardFileImage& CardFileImage::LinkNext(std::size_t index, std::int32_t next) {
  cards_.at(index).next = next;
  return *this;
}

// An index equal to the number of cards is allowed and gives the end of the file, as TailByte uses
// it; a larger one makes at throw.
std::int32_t CardFileImage::PositionOf(std::size_t index) const {
  std::int32_t position = kHeaderCardSize;
  for (std::size_t i = 0; i < index; ++i) {
    position += kCardHeaderSize + static_cast<std::int32_t>(cards_.at(i).body.size());
  }
  return position;
}

std::int32_t CardFileImage::TailByte() const {
  return PositionOf(cards_.size());
}

std::string CardFileImage::Bytes() const {
  std::string out;
  // With no cards, the tail card is the place where the first one would go, the same value as head
  // and tail byte.
  const std::int32_t tail_card = cards_.empty() ? kHeaderCardSize : PositionOf(cards_.size() - 1);
  PutLe(out, static_cast<std::uint32_t>(kHeaderCardSize), 4);
  PutLe(out, static_cast<std::uint32_t>(kHeaderCardSize), 4);
  PutLe(out, static_cast<std::uint32_t>(tail_card), 4);
  PutLe(out, static_cast<std::uint32_t>(TailByte()), 4);
  PutLe(out, 0, 1);  // file type
  PutLe(out, 0, 4);  // max size
  for (const Card& card : cards_) {
    out += card.startflag;
    PutLe(out, static_cast<std::uint32_t>(card.next), 4);
    PutLe(out, static_cast<std::uint32_t>(card.prev), 4);
    PutLe(out, card.date, 2);
    PutLe(out, 0, 4);  // time of day
    PutLe(out, static_cast<std::uint32_t>(card.body.size()), 2);
    out += card.body;
  }
  return out;
}

::testing::AssertionResult MatchesImage(std::string_view actual, const CardFileImage& expected) {
  std::string want = expected.Bytes();
  std::string got(actual);
  // Equal lengths come first because the steps below rely on them: the image's positions are then
  // valid in the actual bytes, and the search for a difference stays inside both.
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "file is " << got.size() << " bytes, expected " << want.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto position = static_cast<std::size_t>(expected.PositionOf(i));
    const CardHead head = DecodeCardHead(got, position);
    // Minutes run from 0 to 1439 and millis from 0 to 59990 in steps of 10.
    if (head.minutes >= kMinutesPerDay || head.millis >= kMillisPerMinute ||
        head.millis % kMillisStep != 0) {
      return ::testing::AssertionFailure()
             << "card " << i << " at " << position << " has no valid time: minutes " << head.minutes
             << ", millis " << head.millis;
    }
    got.replace(position + kMinutesOffset, kTimeOfDaySize, kTimeOfDaySize, '\0');
  }
  if (got == want) return ::testing::AssertionSuccess();
  // The search needs no bound, since the two strings have the same length and are known to differ.
  std::size_t at = 0;
  while (got[at] == want[at]) ++at;
  std::string where = "the header card";
  // Goes on through all cards, so the last one that starts at or before the difference gives the
  // name.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto position = static_cast<std::size_t>(expected.PositionOf(i));
    if (at >= position) {
      where = "card " + std::to_string(i) + " (at " + std::to_string(position) + "), offset " +
              std::to_string(at - position);
    }
  }
  // Shows up to 8 bytes before the difference, 24 in all: a difference at byte 30 prints bytes 22
  // to 45. Near the end of the file substr gives fewer.
  const std::size_t from = at < 8 ? 0 : at - 8;
  return ::testing::AssertionFailure()
         << "first difference at byte " << at << ", " << where
         << "\n  actual:   " << Hex(std::string_view(got).substr(from, 24))
         << "\n  expected: " << Hex(std::string_view(want).substr(from, 24)) << "\n  (from byte "
         << from << ")";
}

::testing::AssertionResult FileMatchesImage(const std::filesystem::path& path,
                                            const CardFileImage& expected) {
  // A missing file gets its own message instead of being left to ReadFile.
  if (!std::filesystem::exists(path)) {
    return ::testing::AssertionFailure() << path.filename() << " does not exist";
  }
  ::testing::AssertionResult result = MatchesImage(ReadFile(path), expected);
  if (!result) return ::testing::AssertionFailure() << path.filename() << ": " << result.message();
  return result;
}

}  // namespace cardfile::e2e
