/*
 * Builds card files byte by byte, compares real files with them, and parses files back into cards.
 * CardImage starts from an empty card file and appends cards, keeping the tail fields of the
 * header and the links between neighbours in step, while its patching methods change bytes without
 * that upkeep so that damaged files can be made. MatchesImage compares a file with such an image
 * but lets the time of day differ. ReadChain needs no expected image: it follows the links in both
 * directions and reports the first inconsistency it meets.
 */
#include "tests/support/CardImage.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"

namespace cardfile::testsupport {
namespace {

constexpr std::size_t kTimeOfDayWidth = 4;  // minutes and millis
constexpr int kMinutesPerDay = 1440;
// The millis word counts within the minute, seconds included, so its largest value still fits 16
// bits.
constexpr int kMillisPerMinute = 60000;
constexpr int kMillisStep = 10;

std::size_t At(std::int32_t position) {
  return static_cast<std::size_t>(position);
}

// Fills with a blank, not a zero: 3 gives " 3". Wider numbers pass unchanged, so 124 stays "124".
std::string Pad2(unsigned value) {
  return value < 10 ? " " + std::to_string(value) : std::to_string(value);
}

std::string Hex(std::string_view bytes) {
  std::ostringstream out;
  for (const char c : bytes) {
    // setw holds for one output only and must be repeated for each byte. The step through unsigned
    // char keeps bytes from 0x80 up from being sign-extended to eight hex digits.
    out << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<int>(static_cast<unsigned char>(c)) << ' ';
  }
  return out.str();
}

}  // namespace

// Packs years since 1900 above four bits of month and five bits of day. For 15 March 2024 that is
// (124 * 16 + 3) * 32 + 15 = 63599. The year has seven bits, so 2027 is the last one that fits;
// for 2028 the mask wraps the year part to 0.
std::uint16_t DateWord(int year, int month, int day) {
  return static_cast<std::uint16_t>((((year - 1900) * 16 + month) * 32 + day) & 0xFFFF);
}

std::uint16_t TodayDateWord() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateWord(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Undoes the packing of DateWord: 63599 gives 63599 / 512 = 124, 111 / 32 = 3 and 63599 % 32 = 15,
// shown as " 124- 3-15 ". The year stays a count from 1900.
std::string ShownDate(std::uint16_t date) {
  return " " + Pad2(date / 512u) + "-" + Pad2(date % 512u / 32u) + "-" + Pad2(date % 32u) + " ";
}

std::string ShownDateOfCard(std::string_view image, std::int32_t card) {
  return ShownDate(Le16At(image, At(card) + kDateAt));
}

std::string StampBytes(const Stamp& stamp) {
  std::string bytes;
  PutLe16(bytes, stamp.date);
  PutLe16(bytes, stamp.minutes);
  PutLe16(bytes, stamp.millis);
  return bytes;
}

std::string Padded(std::string_view text, std::size_t width) {
  // Text that is too wide throws instead of being cut. Text of exactly the field's width is
  // accepted and then has no zero byte after it.
  if (text.size() > width) throw std::invalid_argument("text wider than its field");
  std::string field(text);
  field.resize(width, '\0');
  return field;
}

// The order of these calls is the file layout: four 32-bit values, one byte of file type and
// another 32-bit value, 21 bytes without padding.
std::string HeaderCardBytes(const HeaderCardFields& fields) {
  std::string bytes;
  PutLe32(bytes, fields.head_card);
  PutLe32(bytes, fields.head_byte);
  PutLe32(bytes, fields.tail_card);
  PutLe32(bytes, fields.tail_byte);
  bytes.push_back(static_cast<char>(fields.file_type));
  PutLe32(bytes, fields.max_size);
  return bytes;
}

std::string HeaderCardBytes(std::int32_t tail_card, std::int32_t tail_byte) {
  return HeaderCardBytes({.tail_card = tail_card, .tail_byte = tail_byte});
}

// startflag and stamp go in as given, with no width check, so a caller passing another width
// shifts every field behind them.
std::string CardHeaderBytes(std::string_view startflag, std::int32_t next, std::int32_t prev,
                            std::string_view stamp, std::uint16_t bodysize) {
  std::string bytes(startflag);
  PutLe32(bytes, next);
  PutLe32(bytes, prev);
  bytes += stamp;
  PutLe16(bytes, bodysize);
  return bytes;
}

std::string MessageBody(std::string_view text) {
  return Padded(text, kTextWidth);
}

std::string RoomBody(std::string_view name, std::string_view file_name) {
  // Zeros fill the rest, so the body always has the kRoomBodyLength bytes that RoomCardBytes
  // declares in the card header.
  return Padded(name, kNameWidth) + Padded(file_name, kFileNameWidth) +
         std::string(kRoomBodyLength - kNameWidth - kFileNameWidth, '\0');
}

// bodysize is only written into the header; the body is kTextWidth bytes whatever it says, so a
// test can make the two disagree.
std::string MessageCardBytes(std::int32_t next, std::int32_t prev, std::string_view text,
                             std::uint16_t bodysize) {
  return CardHeaderBytes(kMessageFlag, next, prev, StampBytes(kSampleStamp), bodysize) +
         MessageBody(text);
}

std::string RoomCardBytes(std::int32_t next, std::int32_t prev, std::string_view name,
                          std::string_view file_name) {
  return CardHeaderBytes(kNoFlag, next, prev, StampBytes(kSampleStamp), kRoomBodyLength) +
         RoomBody(name, file_name);
}

CardImage::CardImage(Stamp stamp) : stamp_(stamp), bytes_(kEmptyCardFile) {}

CardImage CardImage::Messages(std::initializer_list<std::string_view> texts) {
  CardImage image;
  for (const std::string_view text : texts) image.AddMessage(text);
  return image;
}

CardImage& CardImage::AddMessage(std::string_view text) {
  return AddCard(kMessageFlag, MessageBody(text));
}

CardImage& CardImage::AddRoom(std::string_view name, std::string_view file_name) {
  return AddCard(kNoFlag, RoomBody(name, file_name));
}

CardImage& CardImage::AddCard(std::string_view startflag, std::string_view body) {
  return AddCard(startflag, body, stamp_.date);
}

// Appends where TailByte points and makes the new card the tail. Equal TailCard and TailByte mean
// that there is no card yet, so the new one gets prev 0. Otherwise, with TailCard 21 and TailByte
// 121, the card goes to 121 with prev 21, the card at 21 gets next 121, and TailCard becomes 121.
// Both tail fields must be read before they are overwritten below.
CardImage& CardImage::AddCard(std::string_view startflag, std::string_view body,
                              std::uint16_t date) {
  const std::int32_t tail_card = TailCard();
  const std::int32_t position = TailByte();
  const bool first = tail_card == position;
  // Makes the image end exactly at TailByte: bytes beyond it are dropped and a gap is filled with
  // zeros, so the card lands at the position the header and links will name.
  bytes_.resize(At(position), '\0');
  bytes_ += CardHeaderBytes(startflag, 0, first ? 0 : tail_card,
                            StampBytes({date, stamp_.minutes, stamp_.millis}),
                            static_cast<std::uint16_t>(body.size()));
  bytes_ += body;
  if (!first) Put32(At(tail_card) + kNextAt, position);
  Put32(kTailCardAt, position);
  Put32(kTailByteAt, static_cast<std::int32_t>(bytes_.size()));
  positions_.push_back(position);
  return *this;
}

// Changes the forward link alone; the prev of the card it now leads to stays as it was.
CardImage& CardImage::LinkNext(std::size_t index, std::int32_t next) {
  return Put32(At(PositionOf(index)) + kNextAt, next);
}

CardImage& CardImage::Put32(std::size_t offset, std::int32_t value) {
  PatchLe32(bytes_, offset, value);
  return *this;
}

CardImage& CardImage::Put16(std::size_t offset, std::uint16_t value) {
  std::string encoded;
  PutLe16(encoded, value);
  bytes_.replace(offset, encoded.size(), encoded);
  return *this;
}

// TailByte and the recorded card positions are not adjusted, so the header can end up disagreeing
// with the length.
CardImage& CardImage::Resize(std::size_t size) {
  bytes_.resize(size, '\0');
  return *this;
}

CardImage& CardImage::Append(std::string_view raw) {
  bytes_ += raw;
  return *this;
}

// Everything from offset on moves, but links, tail fields and recorded positions keep their old
// values.
CardImage& CardImage::Insert(std::size_t offset, std::string_view raw) {
  bytes_.insert(offset, raw);
  return *this;
}

std::int32_t CardImage::TailCard() const {
  return Le32At(bytes_, kTailCardAt);
}

std::int32_t CardImage::TailByte() const {
  return Le32At(bytes_, kTailByteAt);
}

::testing::AssertionResult MatchesImage(std::string_view actual, const CardImage& expected) {
  const std::string& want = expected.Bytes();
  std::string got(actual);
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "file is " << got.size() << " bytes, expected " << want.size();
  }
  // The time of day depends on when the program ran, so it is checked for range and then
  // overwritten with the expected bytes. The date is not replaced and must match. Positions come
  // from the expected image, which works because the sizes are already known to be equal.
  for (std::size_t i = 0; i < expected.CardCount(); ++i) {
    const std::int32_t position = expected.PositionOf(i);
    const CardFields card = ReadCardAt(got, At(position));
    // The largest millis accepted is 59990; 12345 fails because it is no multiple of 10.
    if (card.minutes >= kMinutesPerDay || card.millis >= kMillisPerMinute ||
        card.millis % kMillisStep != 0) {
      return ::testing::AssertionFailure()
             << "card " << i << " at " << position << " has no valid time: minutes " << card.minutes
             << ", millis " << card.millis;
    }
    got.replace(At(position) + kMinutesAt, kTimeOfDayWidth,
                want.substr(At(position) + kMinutesAt, kTimeOfDayWidth));
  }
  if (got == want) return ::testing::AssertionSuccess();
  // Both strings have the same length and differ, so the search stops before their end.
  std::size_t at = 0;
  while (got[at] == want[at]) ++at;
  std::string where = "the header card";
  // Later matches overwrite earlier ones, so with cards in ascending order the last card starting
  // at or before the difference is named.
  for (std::size_t i = 0; i < expected.CardCount(); ++i) {
    const std::size_t position = At(expected.PositionOf(i));
    if (at >= position) {
      where = "card " + std::to_string(i) + " (at " + std::to_string(position) + "), offset " +
              std::to_string(at - position);
    }
  }
  // The dump covers up to 24 bytes with 8 of them before the difference: byte 100 shows from 92,
  // byte 5 from 0.
  const std::size_t from = at < 8 ? 0 : at - 8;
  return ::testing::AssertionFailure()
         << "first difference at byte " << at << ", " << where
         << "\n  actual:   " << Hex(std::string_view(got).substr(from, 24))
         << "\n  expected: " << Hex(std::string_view(want).substr(from, 24)) << "\n  (from byte "
         << from << ")";
}

::testing::AssertionResult FileMatchesImage(const std::filesystem::path& path,
                                            const CardImage& expected) {
  if (!std::filesystem::exists(path)) {
    return ::testing::AssertionFailure() << path.filename() << " does not exist";
  }
  ::testing::AssertionResult result = MatchesImage(ReadFile(path), expected);
  // Wraps the failure again to put the file's name before it.
  if (!result) return ::testing::AssertionFailure() << path.filename() << ": " << result.message();
  return result;
}

HeaderCardFields ReadHeaderCard(std::string_view image) {
  if (image.size() < At(kHeaderCardLength)) {
    throw std::out_of_range("shorter than a header card");
  }
  HeaderCardFields fields;
  fields.head_card = Le32At(image, kHeadCardAt);
  fields.head_byte = Le32At(image, kHeadByteAt);
  fields.tail_card = Le32At(image, kTailCardAt);
  fields.tail_byte = Le32At(image, kTailByteAt);
  fields.file_type = static_cast<std::uint8_t>(image[kFileTypeAt]);
  fields.max_size = Le32At(image, kMaxSizeAt);
  return fields;
}

std::string CardFields::Field(std::size_t offset, std::size_t width) const {
  // substr throws for an offset past the end, so a field the body does not reach reads as empty.
  // Below, the text ends at the first zero byte, or at the full width if there is none.
  if (offset >= body.size()) return {};
  const std::string field = body.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

CardFields ReadCardAt(std::string_view image, std::size_t at) {
  if (at + At(kCardHeaderLength) > image.size()) throw std::out_of_range("no card header there");
  CardFields card;
  card.position = static_cast<std::int32_t>(at);
  card.startflag = std::string(image.substr(at, kStartFlagWidth));
  card.next = Le32At(image, at + kNextAt);
  card.prev = Le32At(image, at + kPrevAt);
  card.date = Le16At(image, at + kDateAt);
  card.minutes = Le16At(image, at + kMinutesAt);
  card.millis = Le16At(image, at + kMillisAt);
  card.bodysize = Le16At(image, at + kBodySizeAt);
  // Only the header is sure to be inside the image; substr shortens the body when bodysize runs
  // past the end.
  card.body = std::string(image.substr(at + At(kCardHeaderLength), card.bodysize));
  return card;
}

std::vector<std::string> CardChain::MessageTexts() const {
  std::vector<std::string> texts;
  for (const CardFields& card : cards) texts.push_back(card.MessageText());
  return texts;
}

std::vector<std::string> CardChain::RoomNames() const {
  std::vector<std::string> names;
  for (const CardFields& card : cards) names.push_back(card.RoomName());
  return names;
}

CardChain ReadChain(std::string_view image, Tail tail) {
  CardChain file;
  // Returns a copy of what has been gathered so far, so the cards read before the problem remain
  // available.
  auto fail = [&file](const std::string& why) {
    file.problem = why;
    return file;
  };
  const auto length = static_cast<std::int64_t>(image.size());
  if (length < kHeaderCardLength) return fail("shorter than a header card");
  const HeaderCardFields header = ReadHeaderCard(image);
  file.head_card = header.head_card;
  file.tail_card = header.tail_card;
  file.tail_byte = header.tail_byte;
  std::ostringstream described;
  described << "HeadCard " << file.head_card << ", TailCard " << file.tail_card << ", TailByte "
            << file.tail_byte << ", length " << length;
  if (file.head_card != kHeaderCardLength || header.head_byte != kHeaderCardLength) {
    return fail("header card does not start the chain at 21: " + described.str());
  }
  // TailByte may never pass the end of the image; with Tail::kAtEnd it must also equal it, while
  // other modes tolerate bytes behind it.
  if (file.tail_byte > length || (tail == Tail::kAtEnd && file.tail_byte != length)) {
    return fail("TailByte is not where the file ends: " + described.str());
  }
  // An empty file has both tail fields at 21, just behind the header card, and is sound without
  // any cards.
  if (file.tail_card == kHeaderCardLength && file.tail_byte == kHeaderCardLength) return file;

  // Forward from HeadCard.
  std::int32_t pos = file.head_card;
  std::int32_t previous = 0;
  for (;;) {
    std::ostringstream where;
    where << "card at " << pos << " (" << described.str() << "): ";
    // The sum is made in 64 bits because a damaged link near the 32-bit maximum would overflow.
    // This check must precede ReadCardAt, which throws when the header does not fit.
    if (pos < kHeaderCardLength || std::int64_t{pos} + kCardHeaderLength > file.tail_byte) {
      return fail(where.str() + "not inside the file");
    }
    const CardFields card = ReadCardAt(image, At(pos));
    const std::int64_t end = std::int64_t{pos} + kCardHeaderLength + card.bodysize;
    if (end > file.tail_byte) return fail(where.str() + "its body passes TailByte");
    if (card.prev != previous)
      return fail(where.str() + "prv_infile does not name the card before");
    file.cards.push_back(card);
    // With Tail::kCutOff, a next that names TailByte also ends the chain: it leads to where a
    // further card would start.
    const bool last = card.next == 0 || (tail == Tail::kCutOff && card.next == file.tail_byte);
    if (last) {
      if (pos != file.tail_card) return fail(where.str() + "the chain ends before TailCard");
      if (end != file.tail_byte) {
        return fail(where.str() + "the last card does not end at TailByte");
      }
      break;
    }
    // Cards must lie back to back. As end is always beyond pos, the walk only moves forward and a
    // looping chain cannot keep it running.
    if (card.next != end) return fail(where.str() + "nxt_infile does not lead to the next card");
    previous = pos;
    pos = card.next;
  }

  // Backward from TailCard: the same cards, in reverse.
  std::size_t index = file.cards.size();
  // For cards at 21 and 121 the walk visits 121 at index 1, then 21 at index 0, and stops at prev
  // 0. The test for index 0 comes before the decrement because the unsigned index would wrap.
  for (std::int32_t back = file.tail_card; back != 0;) {
    if (index == 0) return fail("prv_infile walk from TailCard is longer than the chain");
    --index;
    if (file.cards[index].position != back) return fail("prv_infile walk from TailCard strays");
    back = file.cards[index].prev;
  }
  if (index != 0) return fail("prv_infile walk from TailCard stops short of HeadCard");
  return file;
}

}  // namespace cardfile::testsupport
