/*
 * Rewrites the links and body sizes that differ from what the cards found call for. Relink passes
 * a Relinker to the finder's walk; Settle takes a card once its successor is known and compares
 * three fields. With cards at 21 and 100 only, the first gets nxt_infile 100 and prv_infile 0, the
 * second 0 and 21.
 */
#include "core/repair/Relinker.h"

#include <array>
#include <span>

#include "core/format/LittleEndian.h"

namespace cardfile {

// Inline, as Write: both run for every change of every card.
inline int Relinker::Set(std::int64_t offset, std::string_view field, std::size_t width,
                         std::int64_t from, std::int64_t to) {
  if (from == to) return 0;
  ++changes_;
  if (write_) {
    // The write comes first, so the listener is not told of a change for which Write answered an
    // error.
    if (const int error = Write(offset, width, to); error != 0) return error;
  }
  if (listener_ != nullptr) listener_->Changed({offset, field, from, to});
  return 0;
}

inline int Relinker::Write(std::int64_t offset, std::size_t width, std::int64_t to) {
  // Without an address from InBlock, the field is built in bytes and goes out through Put.
  std::byte* at = window_.InBlock(offset, width);
  std::array<std::byte, kPosSize> bytes{};
  std::byte* into = at != nullptr ? at : bytes.data();
  if (width == kPosSize) {
    EncodeSigned32(into, static_cast<FilePos>(to));
  } else {
    EncodeFixed16(into, static_cast<std::uint16_t>(to));
  }
  return at != nullptr ? 0 : window_.Put(offset, std::span(bytes).first(width));
}

int Relinker::Settle(FilePos next) {
  // Counting goes through every card of the first pass.
  if (!write_ && listener_ == nullptr) {
    // These comparisons must match the three Set calls below, or a count would differ from the
    // changes made.
    changes_ += static_cast<std::uint64_t>(current_.nxt_infile != next) +
                static_cast<std::uint64_t>(current_.prv_infile != before_) +
                static_cast<std::uint64_t>(current_.disk_bodysize != current_.bodysize);
    return 0;
  }
  const std::int64_t at = current_.position;
  int error = Set(at + kNxtInfileOffset, "nxt_infile", kPosSize, current_.nxt_infile, next);
  if (error == 0) {
    error = Set(at + kPrvInfileOffset, "prv_infile", kPosSize, current_.prv_infile, before_);
  }
  if (error == 0) {
    error = Set(at + kBodySizeOffset, "bodysize", kBodySizeSize, current_.disk_bodysize,
                current_.bodysize);
  }
  return error;
}

int Relink(int fd, std::int64_t length, const TailOfChain& tail, RepairListener& listener,
           bool write) {
  BlockWindow window(fd, length);
  CardFinder finder(window, tail);
  Relinker relinker(window, &listener, write);
  if (const int error = finder.Walk(relinker); error != 0) return error;
  // Finish settles the last card, so Flush must follow it.
  if (const int error = relinker.Finish(); error != 0) return error;
  return window.Flush();
}

}  // namespace cardfile
