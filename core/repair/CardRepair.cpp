#include "cardfile/CardRepair.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

#include "cardfile/TimeDate.h"
#include "core/descriptors/Barriers.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/format/LittleEndian.h"
#include "core/read/CardReaderInternal.h"
#include "core/read/ReaderFindings.h"
#include "core/repair/BackupCopy.h"

namespace cardfile {
namespace {

constexpr std::string_view kBackupSuffix = ".bak";
constexpr std::int64_t kHeaderLength = kHeaderCardSize;
constexpr std::int64_t kCardHeaderLength = kCardHeaderSize;
constexpr std::int64_t kMessageCard = kCardHeaderLength + kMessageBodySize;
constexpr std::int64_t kPlaceCard = kCardHeaderLength + kPlaceBodySize;

// Closes the file on every way out, and with it the lock.
class Descriptor final {
 public:
  Descriptor() = default;
  ~Descriptor() {
    if (fd >= 0) CloseDescriptor(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd = -1;
};

bool CardLength(std::int64_t length) {
  return length == kMessageCard || length == kPlaceCard;
}

// The card classes stamp every card from the clock, so a stamp that names no
// time of day on no date is no card header of theirs.
bool PlausibleStamp(const DateStamp& stamp) {
  const int month = StampMonth(stamp);
  const int day = StampDay(stamp);
  return month >= 1 && month <= 12 && day >= 1 && stamp.minutes < 24 * 60 &&
         stamp.millis < 60 * 1000 && stamp.millis % 10 == 0;
}

// The file a block at a time, as the check reads it; changes to bytes the
// block holds are made in the block and written back with it, in one
// transfer, before the block moves on.
class Window final {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  Window(int fd, std::int64_t length)
      : fd_(fd),
        length_(length),
        block_size_(static_cast<std::size_t>(
            std::clamp<std::int64_t>(length, 4096, static_cast<std::int64_t>(kBlockBytes)))) {}

  std::int64_t length() const { return length_; }

  // Up to size bytes at offset, fewer only at the end of the file; valid
  // until the next call.
  int View(std::int64_t offset, std::size_t size, std::span<const std::byte>& bytes) {
    const auto wanted = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length_ - offset, 0, static_cast<std::int64_t>(size)));
    if (offset < start_ || offset + static_cast<std::int64_t>(wanted) > start_ + Held()) {
      if (const int error = Hold(offset, wanted); error != 0) {
        bytes = {};
        return error;
      }
    }
    const auto from = static_cast<std::size_t>(offset - start_);
    bytes = std::span<const std::byte>(block_).subspan(
        from, std::min(wanted, static_cast<std::size_t>(Held()) - from));
    return 0;
  }

  // All the block holds from offset on, at least minimum bytes unless the
  // file ends first.
  int Rest(std::int64_t offset, std::size_t minimum, std::span<const std::byte>& bytes) {
    if (const int error = View(offset, minimum, bytes); error != 0) return error;
    const auto from = static_cast<std::size_t>(offset - start_);
    bytes = std::span<const std::byte>(block_).first(held_).subspan(from);
    return 0;
  }

  // Sets the bytes at offset: in the block when it holds them, straight in
  // the file when not.
  int Put(std::int64_t offset, std::span<const std::byte> bytes) {
    std::byte* at = InBlock(offset, bytes.size());
    if (at == nullptr) return WriteAt(fd_, offset, bytes);
    std::memcpy(at, bytes.data(), bytes.size());
    return 0;
  }

  // Where the block holds the size bytes at offset, marked as changed; null
  // when it does not hold them all. A repair changes millions of fields, and
  // each one goes straight into the block.
  std::byte* InBlock(std::int64_t offset, std::size_t size) {
    if (offset < start_ || offset + static_cast<std::int64_t>(size) > start_ + Held()) {
      return nullptr;
    }
    const auto from = static_cast<std::size_t>(offset - start_);
    dirty_from_ = std::min(dirty_from_, from);
    dirty_to_ = std::max(dirty_to_, from + size);
    return block_.data() + from;
  }

  // Writes what Put changed in the block.
  int Flush() {
    if (dirty_from_ >= dirty_to_) return 0;
    const int error =
        WriteAt(fd_, start_ + static_cast<std::int64_t>(dirty_from_),
                std::span<const std::byte>(block_).subspan(dirty_from_, dirty_to_ - dirty_from_));
    dirty_from_ = std::numeric_limits<std::size_t>::max();
    dirty_to_ = 0;
    return error;
  }

 private:
  std::int64_t Held() const { return static_cast<std::int64_t>(held_); }

  int Hold(std::int64_t offset, std::size_t size) {
    if (const int error = Flush(); error != 0) return error;
    block_.resize(std::max(block_size_, size));
    start_ = offset;
    held_ = 0;
    while (held_ < size) {
      std::size_t got = 0;
      const int error = ReadOnce(fd_, offset + Held(), std::span(block_).subspan(held_), got);
      if (error != 0) {
        held_ = 0;
        return error;
      }
      if (got == 0) break;  // the file is shorter than it was
      held_ += got;
    }
    return 0;
  }

  int fd_;
  std::int64_t length_;
  std::size_t block_size_;
  std::vector<std::byte> block_;
  std::int64_t start_ = 0;
  std::size_t held_ = 0;
  std::size_t dirty_from_ = std::numeric_limits<std::size_t>::max();
  std::size_t dirty_to_ = 0;
};

// Zeros are what a power cut leaves where a card's bytes never reached the
// disk, and a later append may have written its link into them: a card
// header of zeros but for nxt_infile is no card header, whatever the bytes
// around it say. No card of an append has one: its date stamp is never 0.
bool PowerCutZeros(std::span<const std::byte> head) {
  const auto zero = [](std::byte b) { return b == std::byte{0}; };
  return std::all_of(head.begin(), head.begin() + kNxtInfileOffset, zero) &&
         std::all_of(head.begin() + kPrvInfileOffset, head.end(), zero);
}

// The fields of a card header that the repair looks at.
struct Head {
  FilePos nxt_infile = 0;
  FilePos prv_infile = 0;
  DateStamp datestamp{};
  std::uint16_t bodysize = 0;
};

Head DecodeHead(const std::byte* bytes) {
  const std::byte* stamp = bytes + kDateStampOffset;
  return {DecodeSigned32(bytes + kNxtInfileOffset), DecodeSigned32(bytes + kPrvInfileOffset),
          DateStamp{DecodeFixed16(stamp), DecodeFixed16(stamp + 2), DecodeFixed16(stamp + 4)},
          DecodeFixed16(bytes + kBodySizeOffset)};
}

// A card the repair keeps, with its links and body size as the file holds
// them.
struct Found {
  FilePos position = 0;
  std::uint16_t bodysize = 0;       // as it is to be
  std::uint16_t disk_bodysize = 0;  // as the file holds it
  FilePos nxt_infile = 0;
  FilePos prv_infile = 0;
  bool damaged_header = false;
  std::int64_t End() const { return std::int64_t{position} + kCardHeaderLength + bodysize; }
};

struct Step {
  enum Kind { kCard, kSkipped, kEnd } kind = kEnd;
  Found card;
  RepairCut skipped;
};

// What the header card as it is says of where the cards end.
struct TailOfChain {
  // The file holds TailCard and TailByte.
  bool known = false;
  // The header card describes an empty card file.
  bool empty = false;
  FilePos tail_card = 0;
  FilePos tail_byte = 0;
  // No card at 21 leaves the chain empty, as the header card to be written
  // then says HeadCard 21; when no header card is to be written, the cards
  // further on are only told.
  bool starts_at_head = true;
};

// Goes through the file front to back and tells, in file order, each card
// to keep and each stretch of bytes that holds none. Reads nothing but
// through the window, and holds nothing but the card before. Once a card
// is found where the header card's TailCard says, ending at its TailByte,
// no card is taken past that TailByte, sound as the rest of the header
// card may be or not: there lie the cards of appends that did not finish
// (a batch abandoned, a load killed), which must stay none. Where no
// TailByte vouches that way for the cards before it, they are looked for
// up to the end of the file. What lies past the last card taken is one
// stretch, past TailByte.
class CardFinder final {
 public:
  CardFinder(Window& window, const TailOfChain& tail)
      : window_(window), length_(window.length()), end_(window.length()), tail_(tail) {
    // An empty file's cards are all past TailByte.
    if (tail_.empty) length_ = tail_.tail_byte;
  }

  int Next(Step& step) {
    for (;;) {
      if (region_) return InRegion(step);
      if (position_ >= length_) {
        if (position_ < end_) return PastLimit(step);
        step.kind = Step::kEnd;
        return 0;
      }
      std::string why;
      Head header;
      if (const int error = Look(position_, header, why); error != 0) return error;
      if (why.empty()) {
        Keep(step, position_, header, header.bodysize, false);
        position_ = step.card.End();
        return 0;
      }
      std::int64_t next = 0;
      if (const int error = NextStart(position_, next); error != 0) return error;
      region_ = Region{position_, next};
    }
  }

  // Passes in one go the cards that follow back to back in the bytes at
  // hand after a card of the same body size, each with a plausible card
  // header, as Next would have found them one by one; visit hears each.
  // Most cards of any file are such. Answers how many; the last is then the
  // card before.
  template <typename Visit>
  int SkipBackToBack(std::uint64_t& count, Visit&& visit) {
    count = 0;
    if (region_ || !previous_ || previous_->damaged_header ||
        position_ + kCardHeaderLength > length_) {
      return 0;
    }
    std::span<const std::byte> bytes;
    if (const int error = window_.Rest(position_, kCardHeaderSize, bytes); error != 0) {
      return error;
    }
    const std::uint16_t bodysize = previous_->bodysize;
    const std::int64_t card = kCardHeaderLength + bodysize;
    const std::int64_t limit = std::min(length_, kLargestPos);
    std::int64_t at = position_;
    std::size_t i = 0;
    Found found;
    while (i + kCardHeaderSize <= bytes.size()) {
      const std::byte* h = bytes.data() + i;
      if (DecodeFixed16(h + kBodySizeOffset) != bodysize || at + card > limit) break;
      const Head head = DecodeHead(h);
      if (!PlausibleStamp(head.datestamp)) break;
      found = Found{static_cast<FilePos>(at), bodysize,        bodysize,
                    head.nxt_infile,          head.prv_infile, false};
      visit(found);
      ++count;
      at += card;
      i += static_cast<std::size_t>(card);
      if (EndsAtTail(found)) break;
    }
    if (count != 0) {
      previous_ = found;
      position_ = at;
    }
    return 0;
  }

 private:
  struct Region {
    std::int64_t at;
    std::int64_t end;  // where the next plausible card starts, or the end of the file
  };

  // Why no card can begin at position; empty when one can.
  int Look(std::int64_t position, Head& header, std::string& why) {
    std::span<const std::byte> head;
    if (const int error = window_.View(position, kCardHeaderSize, head); error != 0) {
      return error;
    }
    why.clear();
    if (head.size() < kCardHeaderSize) {
      why = CutOffText(false, static_cast<std::int64_t>(head.size()), kCardHeaderLength);
      return 0;
    }
    header = DecodeHead(head.data());
    const std::int64_t end = position + kCardHeaderLength + header.bodysize;
    if (KindOf(header.bodysize) == BodyKind::kOther) {
      why = "no card begins here: " + BodySizeText(header.bodysize);
    } else if (!PlausibleStamp(header.datestamp)) {
      why = "no card begins here: its date stamp names no date and time";
    } else if (end > length_ && length_ < end_) {
      why = "no card is taken here: the card would end at " + std::to_string(end) +
            ", past TailByte " + std::to_string(length_);
    } else if (end > length_) {
      why = CutOffText(true, length_ - position, end - position);
    } else if (end > kLargestPos) {
      why = "the card would end past the largest position";
    }
    return 0;
  }

  int Plausible(std::int64_t position, bool& plausible, Head& header) {
    std::string why;
    const int error = Look(position, header, why);
    plausible = error == 0 && why.empty();
    return error;
  }

  // Where the next card may start after the bytes at from, which hold none:
  // where the last card's link leads, when a plausible card header is there;
  // else the first plausible card header further on that the bytes after it
  // confirm; else the end of the file.
  int NextStart(std::int64_t from, std::int64_t& next) {
    bool plausible = false;
    Head header;
    if (previous_ && previous_->nxt_infile > from && previous_->nxt_infile < length_) {
      if (const int error = Plausible(previous_->nxt_infile, plausible, header); error != 0) {
        return error;
      }
      if (plausible) {
        next = previous_->nxt_infile;
        return 0;
      }
    }
    constexpr auto kSizeAt = static_cast<std::size_t>(kBodySizeOffset);
    std::int64_t at = from + 1;
    while (at + kCardHeaderLength <= length_) {
      std::span<const std::byte> bytes;
      if (const int error = window_.Rest(at, kCardHeaderSize, bytes); error != 0) return error;
      if (bytes.size() < kCardHeaderSize) break;  // the file got shorter
      // Only where a body size of 21 or 177 could be; the rest is looked at
      // closely.
      std::size_t i = 0;
      const std::size_t last = bytes.size() - kCardHeaderSize;
      for (; i <= last; ++i) {
        const std::byte low = bytes[i + kSizeAt];
        if (bytes[i + kSizeAt + 1] == std::byte{0} &&
            (low == std::byte{kMessageBodySize} || low == std::byte{kPlaceBodySize})) {
          break;
        }
      }
      if (i > last) {
        at += static_cast<std::int64_t>(last) + 1;
        continue;
      }
      const std::int64_t candidate = at + static_cast<std::int64_t>(i);
      bool confirmed = false;
      if (const int error = Confirmed(candidate, confirmed); error != 0) return error;
      if (confirmed) {
        next = candidate;
        return 0;
      }
      at = candidate + 1;
    }
    next = length_;
    return 0;
  }

  // A card header found by the search is taken when what follows it agrees:
  // the file ends with its card, another plausible card header follows, or
  // its link leads to where it ends.
  int Confirmed(std::int64_t candidate, bool& confirmed) {
    bool plausible = false;
    Head header;
    confirmed = false;
    if (const int error = Plausible(candidate, plausible, header); error != 0 || !plausible) {
      return error;
    }
    const std::int64_t end = candidate + kCardHeaderLength + header.bodysize;
    const FilePos before = previous_ ? previous_->position : kNoCard;
    if (end == length_ || header.nxt_infile == end || header.prv_infile == before) {
      confirmed = true;
      return 0;
    }
    Head after;
    return Plausible(end, confirmed, after);
  }

  // Inside bytes that hold no plausible card header at their start: cards
  // whose header the links and the stretch's end vouch for, one after
  // another, and then the rest, skipped.
  int InRegion(Step& step) {
    Region& region = *region_;
    if (region.at >= length_ && length_ < end_) {
      // The sound header card's TailCard was the last card taken.
      position_ = region.at;
      region_.reset();
      return Next(step);
    }
    if (region.at >= region.end) {
      position_ = region.end;
      region_.reset();
      return Next(step);
    }
    std::span<const std::byte> head;
    if (const int error = window_.View(region.at, kCardHeaderSize, head); error != 0) {
      return error;
    }
    const std::int64_t room = region.end - region.at;
    if (head.size() == kCardHeaderSize && room >= kMessageCard && !PowerCutZeros(head)) {
      const Head header = DecodeHead(head.data());
      std::int64_t length = 0;
      if (const int error = VouchedLength(region, header, length); error != 0) return error;
      if (length != 0 && region.at + length <= kLargestPos) {
        Keep(step, static_cast<FilePos>(region.at), header,
             static_cast<std::uint16_t>(length - kCardHeaderLength), true);
        region.at += length;
        return 0;
      }
    }
    std::string why;
    Head header;
    if (const int error = Look(region.at, header, why); error != 0) return error;
    if (why.empty()) why = "no card begins here: nothing after its card header confirms it";
    // The chain starts at 21 or holds no card: a header card whose HeadCard
    // is past 21 describes no card file, and every append refuses it. What
    // follows stays past TailByte.
    if (!previous_ && region.at == kHeaderLength && tail_.starts_at_head) region.end = length_;
    step.kind = Step::kSkipped;
    const bool past_tail = region.end == length_;
    // Up to the end of the file, past the limit too.
    const std::int64_t end = past_tail ? end_ : region.end;
    step.skipped = RepairCut{region.at, end - region.at, why, past_tail};
    region.at = region.end;
    if (past_tail) position_ = end_;
    return 0;
  }

  // The bytes from the limit to the end of the file, after a card that ends
  // at the limit.
  int PastLimit(Step& step) {
    std::string why;
    Head header;
    const std::int64_t limit = length_;
    length_ = end_;  // as the file is, for what Look says of them
    const int error = Look(position_, header, why);
    length_ = limit;
    if (error != 0) return error;
    if (why.empty()) why = "cards past TailByte, of an append that did not finish: not taken";
    step.kind = Step::kSkipped;
    step.skipped = RepairCut{position_, end_ - position_, why, true};
    position_ = end_;
    return 0;
  }

  // The length of the card at region.at, when its bytes agree with a card of
  // 42 or 198 bytes there: its body size and one of its links or the
  // stretch's end; or its nxt_infile, or the stretch's end with one link, in
  // spite of its body size. 0 when nothing vouches for a card there.
  int VouchedLength(const Region& region, const Head& header, std::int64_t& length) {
    const std::int64_t at = region.at;
    const std::int64_t room = region.end - at;
    const FilePos before = previous_ ? previous_->position : kNoCard;
    const bool follows = header.prv_infile == before;
    length = 0;
    const std::int64_t by_size = kCardHeaderLength + header.bodysize;
    if (KindOf(header.bodysize) != BodyKind::kOther && by_size <= room &&
        (header.nxt_infile == at + by_size || by_size == room || follows)) {
      length = by_size;
      return 0;
    }
    const std::int64_t by_link = std::int64_t{header.nxt_infile} - at;
    if (CardLength(by_link) && by_link <= room) {
      length = by_link;
      return 0;
    }
    if (!CardLength(room)) return 0;
    bool vouched = follows || (region.end == length_ ? header.nxt_infile == kNoCard
                                                     : header.nxt_infile == region.end);
    if (!vouched && region.end < length_) {
      // The card after it names it as the one before.
      std::span<const std::byte> next;
      if (const int error = window_.View(region.end, kCardHeaderSize, next); error != 0) {
        return error;
      }
      vouched =
          next.size() == kCardHeaderSize && DecodeSigned32(next.data() + kPrvInfileOffset) == at;
    }
    if (vouched) length = room;
    return 0;
  }

  void Keep(Step& step, std::int64_t position, const Head& header, std::uint16_t bodysize,
            bool damaged) {
    step.kind = Step::kCard;
    step.card = Found{static_cast<FilePos>(position),
                      bodysize,
                      header.bodysize,
                      header.nxt_infile,
                      header.prv_infile,
                      damaged};
    previous_ = step.card;
    EndsAtTail(step.card);
  }

  // Whether card is the header card's TailCard, ending at its TailByte:
  // then no card is taken past it.
  bool EndsAtTail(const Found& card) {
    if (!tail_.known || card.position != tail_.tail_card || card.End() != tail_.tail_byte) {
      return false;
    }
    length_ = std::min(length_, std::int64_t{tail_.tail_byte});
    return true;
  }

  Window& window_;
  std::int64_t length_;  // no card is taken past it
  std::int64_t end_;     // of the file
  TailOfChain tail_;
  std::int64_t position_ = kHeaderLength;
  std::optional<Region> region_;
  std::optional<Found> previous_;
};

// What the file holds of its header card: all 21 bytes, or fewer when it
// ends before.
struct OldHeader {
  std::array<std::byte, kHeaderCardSize> bytes{};
  std::size_t present = 0;

  bool Holds(FilePos offset, std::size_t width) const {
    return static_cast<std::size_t>(offset) + width <= present;
  }
  std::optional<std::int64_t> Pos(FilePos offset) const {
    if (!Holds(offset, kPosSize)) return std::nullopt;
    return DecodeSigned32(bytes.data() + offset);
  }
  std::optional<std::int64_t> Byte(FilePos offset) const {
    if (!Holds(offset, 1)) return std::nullopt;
    return std::to_integer<std::int64_t>(bytes[static_cast<std::size_t>(offset)]);
  }
};

// Whether the bytes before offset 21 are a header card's, so that writing
// one over them loses nothing: HeadCard 21 as far as the file goes, HeadByte
// 21, or nothing but zeros (an empty file included).
bool HeaderCardBytes(const OldHeader& old) {
  const auto held = old.bytes.begin() + static_cast<std::ptrdiff_t>(old.present);
  if (std::all_of(old.bytes.begin(), held, [](std::byte b) { return b == std::byte{0}; })) {
    return true;
  }
  std::array<std::byte, kPosSize> first_card{};
  EncodeSigned32(first_card.data(), kHeaderCardSize);
  const std::size_t head = std::min(old.present, kPosSize);
  if (std::equal(old.bytes.begin(), old.bytes.begin() + static_cast<std::ptrdiff_t>(head),
                 first_card.begin())) {
    return true;
  }
  return old.Pos(kHeadByteOffset) == kHeaderCardSize;
}

void Change(RepairListener& listener, std::uint64_t& changes, std::int64_t offset,
            std::string_view field, std::optional<std::int64_t> from, std::int64_t to) {
  if (from == to) return;
  ++changes;
  listener.Changed({offset, field, from, to});
}

// What the first pass finds out.
struct Plan {
  std::uint64_t cards = 0;
  std::optional<FilePos> first;
  std::optional<Found> last;
  std::int64_t gap_bytes = 0;
  std::int64_t cut_bytes = 0;
  std::uint64_t link_changes = 0;
};

// The header card that describes the cards found; the fields that no card
// decides stay as they were, where the file holds them.
HeaderCardRecord PlanHeaderCard(const OldHeader& old, const Plan& plan) {
  HeaderCardRecord after;
  after.HeadCard = plan.first.value_or(kHeaderCardSize);
  after.HeadByte = static_cast<FilePos>(old.Pos(kHeadByteOffset).value_or(kHeaderCardSize));
  after.TailCard = plan.last ? plan.last->position : kHeaderCardSize;
  after.TailByte = plan.last ? static_cast<FilePos>(plan.last->End()) : kHeaderCardSize;
  after.FileType = static_cast<std::uint8_t>(old.Byte(kFileTypeOffset).value_or(0));
  after.MaxSize = static_cast<FilePos>(old.Pos(kMaxSizeOffset).value_or(0));
  return after;
}

std::uint64_t TellHeaderChanges(const OldHeader& old, const HeaderCardRecord& after,
                                RepairListener& listener) {
  std::uint64_t changes = 0;
  Change(listener, changes, kHeadCardOffset, "HeadCard", old.Pos(kHeadCardOffset), after.HeadCard);
  Change(listener, changes, kHeadByteOffset, "HeadByte", old.Pos(kHeadByteOffset), after.HeadByte);
  Change(listener, changes, kTailCardOffset, "TailCard", old.Pos(kTailCardOffset), after.TailCard);
  Change(listener, changes, kTailByteOffset, "TailByte", old.Pos(kTailByteOffset), after.TailByte);
  Change(listener, changes, kFileTypeOffset, "FileType", old.Byte(kFileTypeOffset), after.FileType);
  Change(listener, changes, kMaxSizeOffset, "MaxSize", old.Pos(kMaxSizeOffset), after.MaxSize);
  return changes;
}

// Sets one card's fields, given the cards before and after it.
class Relinker final {
 public:
  Relinker(Window& window, RepairListener* listener, bool write)
      : window_(window), listener_(listener), write_(write) {}

  // The cards in file order; std::nullopt after the last.
  int Add(const std::optional<Found>& card) { return card ? Add(*card) : Finish(); }
  int Add(const Found& card) {
    const int error = have_current_ ? Settle(card.position) : 0;
    before_ = have_current_ ? current_.position : kNoCard;
    current_ = card;
    have_current_ = true;
    return error;
  }
  int Finish() {
    const int error = have_current_ ? Settle(kNoCard) : 0;
    have_current_ = false;
    return error;
  }

  std::uint64_t changes() const { return changes_; }
  // The last card added.
  const Found& current() const { return current_; }

 private:
  int Set(std::int64_t offset, std::string_view field, std::int64_t from, std::int64_t to,
          std::size_t width) {
    if (from == to) return 0;
    ++changes_;
    return Apply(offset, field, to, width, from);
  }

  int Apply(std::int64_t offset, std::string_view field, std::int64_t to, std::size_t width,
            std::int64_t from) {
    if (write_) {
      std::byte* at = window_.InBlock(offset, width);
      std::array<std::byte, kPosSize> bytes{};
      std::byte* into = at != nullptr ? at : bytes.data();
      if (width == kPosSize) {
        EncodeSigned32(into, static_cast<FilePos>(to));
      } else {
        EncodeFixed16(into, static_cast<std::uint16_t>(to));
      }
      if (at == nullptr) {
        if (const int error = window_.Put(offset, std::span(bytes).first(width)); error != 0) {
          return error;
        }
      }
    }
    if (listener_ != nullptr) listener_->Changed({offset, field, from, to});
    return 0;
  }

  // The current card's fields, now that the one after it is known.
  int Settle(FilePos next) {
    // The first pass only counts, and it goes through every card.
    if (!write_ && listener_ == nullptr) {
      changes_ += static_cast<std::uint64_t>(current_.nxt_infile != next) +
                  static_cast<std::uint64_t>(current_.prv_infile != before_) +
                  static_cast<std::uint64_t>(current_.disk_bodysize != current_.bodysize);
      return 0;
    }
    int error = Set(current_.position + kNxtInfileOffset, "nxt_infile", current_.nxt_infile, next,
                    kPosSize);
    if (error == 0) {
      error = Set(current_.position + kPrvInfileOffset, "prv_infile", current_.prv_infile, before_,
                  kPosSize);
    }
    if (error == 0) {
      error = Set(current_.position + kBodySizeOffset, "bodysize", current_.disk_bodysize,
                  current_.bodysize, kBodySizeSize);
    }
    return error;
  }

  Window& window_;
  RepairListener* listener_;
  bool write_;
  FilePos before_ = kNoCard;  // the position of the card before the current one
  Found current_;
  bool have_current_ = false;
  std::uint64_t changes_ = 0;
};

// The first pass: tells what is kept and skipped, and counts what changes.
int Survey(int fd, std::int64_t length, const TailOfChain& tail, RepairListener& listener,
           Plan& plan) {
  Window window(fd, length);
  CardFinder finder(window, tail);
  Relinker counter(window, nullptr, false);
  std::optional<KeptCards> run;
  const auto tell_run = [&] {
    if (run) listener.Kept(*run);
    run.reset();
  };
  Step step;
  for (;;) {
    if (const int error = finder.Next(step); error != 0) return error;
    if (step.kind == Step::kEnd) break;
    if (step.kind == Step::kSkipped) {
      tell_run();
      listener.Skipped(step.skipped);
      (step.skipped.past_tail ? plan.cut_bytes : plan.gap_bytes) += step.skipped.bytes;
      continue;
    }
    const Found& card = step.card;
    if (run && !run->damaged_header && !card.damaged_header && run->bodysize == card.bodysize &&
        run->End() == card.position) {
      ++run->count;
    } else {
      tell_run();
      run = KeptCards{card.position, card.bodysize, 1, card.damaged_header};
    }
    ++plan.cards;
    if (!plan.first) plan.first = card.position;
    plan.last = card;
    counter.Add(card);
    std::uint64_t skipped = 0;
    Relinker* relinker = &counter;
    if (const int error =
            finder.SkipBackToBack(skipped, [relinker](const Found& next) { relinker->Add(next); });
        error != 0) {
      return error;
    }
    if (skipped != 0) {
      run->count += skipped;
      plan.cards += skipped;
      plan.last = counter.current();
    }
  }
  tell_run();
  counter.Add(std::nullopt);
  plan.link_changes = counter.changes();
  return 0;
}

// The second pass: the same cards, their fields set and told.
int Relink(int fd, std::int64_t length, const TailOfChain& tail, RepairListener& listener,
           bool write) {
  Window window(fd, length);
  CardFinder finder(window, tail);
  Relinker relinker(window, &listener, write);
  Step step;
  for (;;) {
    if (const int error = finder.Next(step); error != 0) return error;
    if (step.kind == Step::kEnd) break;
    if (step.kind != Step::kCard) continue;
    if (const int error = relinker.Add(step.card); error != 0) return error;
    std::uint64_t skipped = 0;
    int failed = 0;
    if (const int error = finder.SkipBackToBack(skipped,
                                                [&relinker, &failed](const Found& next) {
                                                  if (failed == 0) failed = relinker.Add(next);
                                                });
        error != 0 || failed != 0) {
      return error != 0 ? error : failed;
    }
  }
  if (const int error = relinker.Add(std::nullopt); error != 0) return error;
  return window.Flush();
}

// Collects what a listener hears, for RepairReport.
class Collector final : public RepairListener {
 public:
  explicit Collector(RepairReport& report) : report_(report) {}
  void Kept(const KeptCards& cards) override {
    for (std::uint64_t i = 0; i < cards.count; ++i) {
      report_.kept.push_back(
          {static_cast<FilePos>(cards.position + static_cast<std::int64_t>(i) *
                                                     (kCardHeaderLength + cards.bodysize)),
           cards.bodysize});
    }
  }
  void Skipped(const RepairCut& bytes) override {
    if (bytes.past_tail) {
      report_.cut = bytes;
    } else {
      report_.gaps.push_back(bytes);
    }
  }
  void Changed(const RepairChange& change) override { report_.changes.push_back(change); }

 private:
  RepairReport& report_;
};

}  // namespace

Result<RepairSummary> RepairCardFile(std::string_view name, const RepairOptions& options,
                                     RepairListener& listener) {
  const std::string path(name);
  Descriptor file;
  if (const int error = OpenForRepair(path.c_str(), file.fd); error != 0) {
    return MakeError(ErrorCode::kCannotOpen, name, error);
  }
  FileKind kind = FileKind::kOther;
  std::int64_t length = 0;
  if (const int error = DescribeFile(file.fd, kind, length); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  if (kind == FileKind::kDirectory) return MakeError(ErrorCode::kIsDirectory, name, EISDIR);
  if (kind != FileKind::kRegular) {
    return MakeError(ErrorCode::kNotRegularFile, name, 0);
  }
  // As an append does: from here on no append runs, and readers wait for
  // the header card.
  if (const int error = WaitExclusiveLock(file.fd, kHeaderCardStart, kHeaderCardSize); error != 0) {
    return MakeError(ErrorCode::kCannotLock, name, error);
  }

  RepairSummary summary;
  {
    Result<CardReader> reader = ReaderOverOpenFile(file.fd, path);
    if (!reader) return reader.error();
    const Result<CheckSummary> check = CheckToFirstDamage(*reader);
    if (!check) return check.error();
    if (check->Sound()) {
      summary.verdict = RepairVerdict::kAlreadySound;
      summary.cards = check->cards;
      return summary;
    }
    length = reader->header().file_length;
  }

  OldHeader old;
  if (const int error = ReadAt(file.fd, kHeaderCardStart, old.bytes, old.present); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  const HeaderCardRecord loaded = DecodeHeaderCard(old.bytes);
  TailOfChain tail;
  tail.known = old.Holds(kTailByteOffset, kPosSize);
  tail.empty = old.present == kHeaderCardSize && DescribesCardFile(loaded, length) &&
               loaded.TailCard == loaded.TailByte;
  tail.tail_card = loaded.TailCard;
  tail.tail_byte = loaded.TailByte;
  tail.starts_at_head = HeaderCardBytes(old);
  Plan plan;
  if (const int error = Survey(file.fd, length, tail, listener, plan); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  summary.cards = plan.cards;
  summary.gap_bytes = plan.gap_bytes;
  summary.cut_bytes = plan.cut_bytes;
  // A header card written over bytes that are not one loses them, unless a
  // card right behind them shows that they were.
  if (plan.first != kHeaderCardSize && !HeaderCardBytes(old)) {
    summary.verdict = RepairVerdict::kNothingToSalvage;
    return summary;
  }
  summary.verdict = RepairVerdict::kRepaired;
  const HeaderCardRecord header = PlanHeaderCard(old, plan);
  summary.changes = TellHeaderChanges(old, header, listener) + plan.link_changes;
  const bool header_changes = summary.changes != plan.link_changes;
  if (summary.changes == 0) return summary;

  const bool write = !options.dry_run;
  if (write && options.backup) {
    const std::string base = path + std::string(kBackupSuffix);
    // On the disk, and its name too, before the first byte of the mend.
    if (const int error = MakeBackup(file.fd, length, base, summary.backup); error != 0) {
      return MakeError(ErrorCode::kCannotWrite, base, error);
    }
    listener.BackedUp(summary.backup);
  }
  // Links first; the header card last, in one transfer, so that until then
  // a reader finds the header card as it was, and a repair cut off on the
  // way finds the file damaged still and starts again. A barrier between
  // them keeps a power cut from leaving the new header card without the
  // links it describes; one after the header card, before the repair says
  // it is done.
  if (const int error = Relink(file.fd, length, tail, listener, write); error != 0) {
    return MakeError(ErrorCode::kCannotWrite, name, error);
  }
  if (!write) return summary;
  if (const int error = SyncData(file.fd); error != 0) {
    return MakeError(ErrorCode::kCannotWrite, name, error);
  }
  if (header_changes) {
    std::array<std::byte, kHeaderCardSize> bytes{};
    EncodeHeaderCard(header, bytes);
    if (const int error = WriteAt(file.fd, kHeaderCardStart, bytes); error != 0) {
      return MakeError(ErrorCode::kCannotWrite, name, error);
    }
    if (const int error = SyncData(file.fd); error != 0) {
      return MakeError(ErrorCode::kCannotWrite, name, error);
    }
  }
  return summary;
}

Result<RepairReport> RepairCardFile(std::string_view name, const RepairOptions& options) {
  RepairReport report;
  Collector collector(report);
  const Result<RepairSummary> summary = RepairCardFile(name, options, collector);
  if (!summary) return summary.error();
  report.verdict = summary->verdict;
  report.cards = summary->cards;
  report.backup = summary->backup;
  return report;
}

}  // namespace cardfile
