#include "core/repair/CardFinder.h"

#include <algorithm>

#include "core/read/ReaderFindings.h"

namespace cardfile {
namespace {

// A stretch of bytes that holds exactly one card.
bool OneCardLong(std::int64_t length) {
  return length == CardLength(kMessageBodySize) || length == CardLength(kPlaceBodySize);
}

// Zeros are what a power cut leaves where a card's bytes never reached the
// disk, and a later append may have written its link into them: a card
// header of zeros but for nxt_infile is no card header, whatever the bytes
// around it say. No card of an append has one: its date stamp is never 0.
bool PowerCutZeros(std::span<const std::byte> head) {
  const auto zero = [](std::byte b) { return b == std::byte{0}; };
  return std::all_of(head.begin(), head.begin() + kNxtInfileOffset, zero) &&
         std::all_of(head.begin() + kPrvInfileOffset, head.end(), zero);
}

}  // namespace

int CardFinder::Next(Step& step) {
  for (;;) {
    if (region_) return InRegion(step);
    if (position_ >= length_) {
      if (position_ < end_) return PastLimit(step);
      step.kind = Step::kEnd;
      return 0;
    }
    std::string why;
    HeadFields header;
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

int CardFinder::Look(std::int64_t position, HeadFields& header, std::string& why) {
  std::span<const std::byte> head;
  if (const int error = window_.View(position, kCardHeaderSize, head); error != 0) {
    return error;
  }
  why.clear();
  if (head.size() < kCardHeaderSize) {
    why = CutOffText(false, static_cast<std::int64_t>(head.size()), kCardHeaderSize);
    return 0;
  }
  header = DecodeHeadFields(head.data());
  const std::int64_t end = position + CardLength(header.bodysize);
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

int CardFinder::Plausible(std::int64_t position, bool& plausible, HeadFields& header) {
  std::string why;
  const int error = Look(position, header, why);
  plausible = error == 0 && why.empty();
  return error;
}

// Where the next card may start after the bytes at from, which hold none:
// where the last card's link leads, when a plausible card header is there;
// else the first plausible card header further on that the bytes after it
// confirm; else the end of the file.
int CardFinder::NextStart(std::int64_t from, std::int64_t& next) {
  bool plausible = false;
  HeadFields header;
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
  while (at + kCardHeaderSize <= length_) {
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
int CardFinder::Confirmed(std::int64_t candidate, bool& confirmed) {
  bool plausible = false;
  HeadFields header;
  confirmed = false;
  if (const int error = Plausible(candidate, plausible, header); error != 0 || !plausible) {
    return error;
  }
  const std::int64_t end = candidate + CardLength(header.bodysize);
  const FilePos before = previous_ ? previous_->position : kNoCard;
  if (end == length_ || header.nxt_infile == end || header.prv_infile == before) {
    confirmed = true;
    return 0;
  }
  HeadFields after;
  return Plausible(end, confirmed, after);
}

// Inside bytes that hold no plausible card header at their start: cards
// whose header the links and the stretch's end vouch for, one after
// another, and then the rest, skipped.
int CardFinder::InRegion(Step& step) {
  Region& region = *region_;
  if (region.at >= length_ && length_ < end_) {
    // The header card's TailCard was the last card taken.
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
  if (head.size() == kCardHeaderSize && room >= CardLength(kMessageBodySize) &&
      !PowerCutZeros(head)) {
    const HeadFields header = DecodeHeadFields(head.data());
    std::int64_t length = 0;
    if (const int error = VouchedLength(region, header, length); error != 0) return error;
    if (length != 0 && region.at + length <= kLargestPos) {
      Keep(step, static_cast<FilePos>(region.at), header,
           static_cast<std::uint16_t>(length - kCardHeaderSize), true);
      region.at += length;
      return 0;
    }
  }
  std::string why;
  HeadFields header;
  if (const int error = Look(region.at, header, why); error != 0) return error;
  if (why.empty()) why = "no card begins here: nothing after its card header confirms it";
  // The chain starts at 21 or holds no card: a header card whose HeadCard
  // is past 21 describes no card file, and every append refuses it. What
  // follows stays past TailByte.
  if (!previous_ && region.at == kHeaderCardSize && tail_.starts_at_head) region.end = length_;
  step.kind = Step::kSkipped;
  const bool past_tail = region.end == length_;
  // Up to the end of the file, past the limit too.
  const std::int64_t end = past_tail ? end_ : region.end;
  step.skipped = RepairCut{region.at, end - region.at, why, past_tail};
  region.at = region.end;
  if (past_tail) position_ = end_;
  return 0;
}

int CardFinder::PastLimit(Step& step) {
  std::string why;
  HeadFields header;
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
int CardFinder::VouchedLength(const Region& region, const HeadFields& header,
                              std::int64_t& length) {
  const std::int64_t at = region.at;
  const std::int64_t room = region.end - at;
  const FilePos before = previous_ ? previous_->position : kNoCard;
  const bool follows = header.prv_infile == before;
  length = 0;
  const std::int64_t by_size = CardLength(header.bodysize);
  if (KindOf(header.bodysize) != BodyKind::kOther && by_size <= room &&
      (header.nxt_infile == at + by_size || by_size == room || follows)) {
    length = by_size;
    return 0;
  }
  const std::int64_t by_link = std::int64_t{header.nxt_infile} - at;
  if (OneCardLong(by_link) && by_link <= room) {
    length = by_link;
    return 0;
  }
  if (!OneCardLong(room)) return 0;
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

void CardFinder::Keep(Step& step, std::int64_t position, const HeadFields& header,
                      std::uint16_t bodysize, bool damaged) {
  step.kind = Step::kCard;
  step.card = FoundCard{static_cast<FilePos>(position),
                        bodysize,
                        header.bodysize,
                        header.nxt_infile,
                        header.prv_infile,
                        damaged};
  previous_ = step.card;
  EndsAtTail(step.card);
}

}  // namespace cardfile
