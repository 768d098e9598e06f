// Reading card files without the card classes: open one read-only, walk its
// chain card by card, and check it against the rules of the format.
//
// The reader writes to no file and no descriptor, prints nothing and never
// ends the process. Every failure comes back as an Error, and IoStatus
// is left alone. It holds one card at a time, whatever the size of the file.
//
//   auto opened = cardfile::CardReader::Open("kitchen.tst");
//   if (!opened) return Report(opened.error());
//   cardfile::CardCursor cards = opened->Cards();
//   while (cards.Next()) Use(cards.card());
//   if (cards.error()) return Report(*cards.error());
//   Use(*cards.stop());
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"
#include "cardfile/Result.h"

namespace cardfile {

// What Open does with a file that is not a regular file: a pipe, a FIFO, a
// device.
enum class OtherFiles {
  kRefuse,  // ErrorCode::kNotRegularFile
  // Reads it to its end first, waiting for data as it comes and, at the
  // open of a FIFO, for a writer, as any program reading it would, into a
  // file without a name in TMPDIR (else /tmp), which the reader then reads
  // a block at a time: its memory does not grow with the stream. No lock
  // guards such a file: what the reader sees is what came, whoever wrote
  // it. Refused with EFBIG as soon as more than 2^31 - 1 bytes have come,
  // more than a card file can hold.
  kReadToEnd,
};

// The header card and the file's length, loaded together under the shared
// lock on the header card, so that no append comes between the two.
struct CARDFILE_EXPORT HeaderSnapshot {
  std::int64_t file_length = 0;
  std::size_t header_bytes = 0;                 // of the header card's 21, those the file holds
  std::optional<HeaderCardRecord> header_card;  // when the file holds all 21

  // Bytes past TailByte: the remains of an append cut off before its end.
  // 0 when there are none, or when TailByte lies inside the header card.
  std::int64_t BytesPastTail() const;
};

// One card of the chain as the file holds it. The end of the file may cut
// it off: then only the bytes that are there have been decoded.
struct CARDFILE_EXPORT ChainCard {
  FilePos position = 0;
  std::size_t header_bytes = 0;  // of its card header's 21, those the file holds
  CardHeaderRecord header{};     // decoded when HeaderWhole()
  BodyKind kind = BodyKind::kOther;
  std::size_t body_bytes = 0;  // of a body of a known kind, those the file holds
  // Decoded when Whole() and the kind is known.
  std::variant<std::monostate, MessageBodyRecord, PlaceBodyRecord> body;

  bool HeaderWhole() const { return header_bytes == kCardHeaderSize; }
  // A body size the format does not know says nothing about where the card
  // ends, so it cannot make the card cut off either.
  bool Whole() const {
    return HeaderWhole() && (kind == BodyKind::kOther || body_bytes == header.bodysize);
  }
  // Where the card ends by its body size.
  std::int64_t End() const {
    return std::int64_t{position} + std::int64_t{kCardHeaderSize} + header.bodysize;
  }
  const MessageBodyRecord* message() const { return std::get_if<MessageBodyRecord>(&body); }
  const PlaceBodyRecord* place() const { return std::get_if<PlaceBodyRecord>(&body); }
};

// Why a walk along the chain ended.
enum class WalkEnd {
  kHeaderCutOff,  // the file holds less than a header card
  kNoCards,       // HeadCard is TailByte: nothing to walk
  kHeadOutside,   // HeadCard inside the header card or past TailByte
  kChainEnd,      // a card with nxt_infile 0
  kLinkToTail,    // a link to TailByte: an append cut off or under way
  kBackward,      // a link to an earlier card
  kSelf,          // a link to the card itself
  kPastTail,      // a link past TailByte
  kPastEnd,       // a link (or HeadCard) beyond the end of the file
  kCutOff,        // the file ends inside the card
};

enum class FindingClass {
  kDamage,
  kNote,  // what an append cut off leaves behind: no damage
};

// A problem or a note of the check, at the file offset it concerns.
struct CARDFILE_EXPORT Finding {
  std::int64_t offset = 0;
  FindingClass kind = FindingClass::kDamage;
  std::string text;
  friend bool operator==(const Finding&, const Finding&) = default;
};

struct CARDFILE_EXPORT WalkStop {
  WalkEnd end = WalkEnd::kChainEnd;
  std::uint64_t cards = 0;  // the cards handed out, the cut-off one included
  FilePos link = 0;         // the link that ended the walk; HeadCard before any card
  // Where and why the walk had to stop short; none when Complete().
  std::optional<Finding> problem;

  // True when the walk reached the end that a reader of a sound file
  // reaches.
  bool Complete() const;
};

class CardSource;
class CardCheck;
class CursorAccess;

// A walk along the chain from HeadCard, one card per Next(). Follows links
// only forward, only below TailByte and only inside the file, so it ends on
// any bytes whatever. Valid while its reader lives.
class CARDFILE_EXPORT CardCursor {
 public:
  // Reads the next card; false when the walk is over: then stop() says why,
  // or error() says which read failed.
  bool Next();
  // The card the last successful Next() read.
  const ChainCard& card() const { return card_; }
  const std::optional<WalkStop>& stop() const { return stop_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  friend class CardReader;
  friend class CardCheck;
  friend class CursorAccess;
  CardCursor(CardSource& source, const HeaderSnapshot& snapshot, std::string name)
      : source_(&source), snapshot_(snapshot), name_(std::move(name)) {}
  bool Stop(WalkEnd end, FilePos link);
  // For the check: walks on over the cards that follow back to back in the
  // bytes at hand, each of kind, linked both ways and whole below TailByte,
  // and none past the position limit, and leaves the cursor at the last of
  // them as Next would have. Answers whether it moved.
  bool SkipOrdinary(BodyKind kind, FilePos limit = static_cast<FilePos>(kLargestPos));

  CardSource* source_;
  HeaderSnapshot snapshot_;
  std::string name_;
  bool started_ = false;
  bool bodies_ = true;  // a check needs no body decoded
  bool again_ = false;  // the next Next hands out the card it holds: a walk from a card
  std::uint64_t cards_ = 0;
  FilePos link_ = 0;
  ChainCard card_{};
  std::optional<WalkStop> stop_;
  std::optional<Error> error_;
};

struct CARDFILE_EXPORT CheckSummary {
  std::uint64_t cards = 0;  // in the chain, as far as it could be walked
  std::uint64_t damage = 0;
  std::uint64_t notes = 0;
  // What those cards are, for a caller that wants to know of a file in
  // short without a second walk: by their body size (a card whose card
  // header is cut off is of none), and those the end of the file cuts off.
  std::uint64_t messages = 0;
  std::uint64_t places = 0;
  std::uint64_t others = 0;
  std::uint64_t cut_off = 0;
  // The date stamps of the first and of the last card of the chain; none
  // when there is no such card or its card header is cut off.
  std::optional<DateStamp> first_stamp;
  std::optional<DateStamp> last_stamp;
  // The walk reached the end that a reader of a sound file reaches.
  bool complete = false;
  bool Sound() const { return damage == 0; }
};

class CARDFILE_EXPORT CardReader {
 public:
  // Opens exactly the file named, for reading only, and loads its header
  // card under the shared lock (waiting while an append holds the header
  // card). A file that is not regular is refused or read to its end, as
  // others says.
  static Result<CardReader> Open(std::string_view name, OtherFiles others = OtherFiles::kRefuse);
  // The same for a file already open for reading at fd (standard input, for
  // one), which stays open and stays the caller's: the reader reads it with
  // pread() while it lives, or, when it is not regular, reads it from its
  // position to its end before it returns. name is the name to report it by.
  static Result<CardReader> OpenDescriptor(int fd, std::string_view name,
                                           OtherFiles others = OtherFiles::kRefuse);
  // Reads bytes instead of a file; they must outlive the reader.
  static CardReader FromBytes(std::span<const std::byte> bytes, std::string name = {});

  ~CardReader();
  CardReader(CardReader&&) noexcept;
  CardReader& operator=(CardReader&&) noexcept;

  const std::string& name() const { return name_; }
  const HeaderSnapshot& header() const { return snapshot_; }
  // True when the file was not regular and was read to its end without a
  // lock (OtherFiles::kReadToEnd).
  bool streamed() const { return streamed_; }

  // A walk from HeadCard, against the header card loaded at the open.
  CardCursor Cards() const;
  // A walk from the card at position, which must be a card of that walk:
  // its first Next reads that card. The walk from HeadCard is taken up to
  // it, passing the cards before it quickly. kNotInChain, which says where
  // the chain passes the position or ends, when the walk reaches no card
  // there; kCannotRead when a read fails.
  Result<CardCursor> CardsFrom(FilePos position) const;
  // The same, from the card after the one at position: for a reader that
  // saved the position of the last card it took, to go on after it. The
  // first Next reads the card after it, or ends the walk when there is none.
  Result<CardCursor> CardsAfter(FilePos position) const;

  // Verifies the header card against the file, both links of every card,
  // the body sizes, and that the chain ends at TailCard exactly at
  // TailByte. Hands each finding to report as it is found: the header
  // card's first, then the cards' in chain order, then those of the chain's
  // end and of the bytes past TailByte.
  Result<CheckSummary> Check(const std::function<void(const Finding&)>& report) const;
  // The same, telling progress from time to time (every few thousand cards)
  // the position the check has come to.
  Result<CheckSummary> Check(const std::function<void(const Finding&)>& report,
                             const std::function<void(std::int64_t)>& progress) const;

 private:
  CardReader(std::unique_ptr<CardSource> source, std::string name, HeaderSnapshot snapshot,
             bool streamed = false);
  static Result<CardReader> OpenOpened(int fd, bool owned, std::string_view name,
                                       OtherFiles others);
  // The library's repair reads a file that it holds open and locked itself.
  friend Result<CardReader> ReaderOverOpenFile(int fd, std::string name);

  std::unique_ptr<CardSource> source_;
  std::string name_;
  HeaderSnapshot snapshot_;
  bool streamed_ = false;
};

// A fixed text field as a reader takes it: up to its first NUL, or the whole
// field when it holds none.
CARDFILE_EXPORT std::string_view FieldText(std::span<const char> field);

}  // namespace cardfile
