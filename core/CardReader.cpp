#include "cardfile/CardReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/CardReaderInternal.h"
#include "core/DescriptorIo.h"
#include "core/LittleEndian.h"
#include "core/Plural.h"

namespace cardfile {

// Where a reader's bytes come from: an open file or bytes in memory. It
// holds a stretch of them, and shows bytes from there without a copy.
class CardSource {
 public:
  virtual ~CardSource() = default;

  // Shows up to size bytes at offset where the source holds them, fewer
  // only at the end of the file; valid until the next call. Answers 0 or the
  // errno value.
  int View(std::int64_t offset, std::size_t size, std::span<const std::byte>& bytes) {
    if (offset >= start_ &&
        offset + static_cast<std::int64_t>(size) <= start_ + static_cast<std::int64_t>(held_)) {
      bytes = {data_ + (offset - start_), size};
      return 0;
    }
    bytes = {};
    if (const int error = Hold(offset, size); error != 0) return error;
    if (offset < start_ || offset > start_ + static_cast<std::int64_t>(held_)) return 0;
    const auto from = static_cast<std::size_t>(offset - start_);
    bytes = {data_ + from, std::min(size, held_ - from)};
    return 0;
  }

  // The bytes the source holds now, from start on.
  std::span<const std::byte> Held(std::int64_t& start) const {
    start = start_;
    return {data_, held_};
  }

  // The same into buffer; done counts the bytes.
  int Read(std::int64_t offset, std::span<std::byte> buffer, std::size_t& done) {
    std::span<const std::byte> bytes;
    const int error = View(offset, buffer.size(), bytes);
    done = bytes.size();
    if (done != 0) std::memcpy(buffer.data(), bytes.data(), done);
    return error;
  }

 protected:
  // Makes the source hold the size bytes at offset, or as many of them as
  // the file has.
  virtual int Hold(std::int64_t offset, std::size_t size) = 0;

  const std::byte* data_ = nullptr;
  std::int64_t start_ = 0;
  std::size_t held_ = 0;
};

namespace {

// Reads the file a block at a time and hands out its cards from the block:
// one call per megabyte instead of two per card. The block never grows with
// the file. This is safe because every byte below the TailByte loaded under
// the shared lock is complete and stays as it is, but the last card's
// nxt_infile, whose old and new value both end a walk. The descriptor is
// closed with the source, or stays its caller's.
class FileSource final : public CardSource {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kLeastBlock = 4096;

  FileSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FileSource() override {
    if (owned_) CloseDescriptor(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int fd() const { return fd_; }

  // A small file needs no block of a megabyte.
  void ExpectLength(std::int64_t length) {
    block_size_ = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length, kLeastBlock, static_cast<std::int64_t>(kBlockBytes)));
  }

 private:
  // Reads the block from offset on, at least size bytes unless the file
  // ends first: a short read is read on, as a read of the card itself would
  // be.
  int Hold(std::int64_t offset, std::size_t size) override {
    block_.resize(std::max(block_size_, size));
    data_ = block_.data();
    start_ = offset;
    held_ = 0;
    while (held_ < size) {
      std::size_t got = 0;
      const int error = ReadOnce(fd_, offset + static_cast<std::int64_t>(held_),
                                 std::span(block_).subspan(held_), got);
      if (error != 0) {
        held_ = 0;
        return error;
      }
      if (got == 0) break;  // end of file
      held_ += got;
    }
    return 0;
  }

  int fd_;
  bool owned_;
  std::size_t block_size_ = kBlockBytes;
  std::vector<std::byte> block_;
};

// How many bytes of a field of width bytes at offset lie below length.
std::size_t BytesBelow(std::int64_t length, std::int64_t offset, std::size_t width) {
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(length - offset, 0, static_cast<std::int64_t>(width)));
}

class MemorySource final : public CardSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) {
    data_ = bytes.data();
    held_ = bytes.size();
  }

 private:
  int Hold(std::int64_t, std::size_t) override { return 0; }  // holds them all
};

// The bytes of a file that could only be read from start to end, kept for
// the reader's walks.
class StreamSource final : public CardSource {
 public:
  explicit StreamSource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {
    data_ = bytes_.data();
    held_ = bytes_.size();
  }

  std::size_t size() const { return bytes_.size(); }

 private:
  int Hold(std::int64_t, std::size_t) override { return 0; }  // holds them all

  std::vector<std::byte> bytes_;
};

int ReadHeaderCard(CardSource& source, HeaderSnapshot& snapshot) {
  std::array<std::byte, kHeaderCardSize> bytes{};
  if (const int error = source.Read(kHeaderCardStart, bytes, snapshot.header_bytes); error != 0) {
    return error;
  }
  if (snapshot.header_bytes == kHeaderCardSize) snapshot.header_card = DecodeHeaderCard(bytes);
  return 0;
}

std::string Bytes(std::int64_t count) {
  return Plural(static_cast<std::uint64_t>(count), "byte", "bytes");
}

Finding Damage(std::int64_t offset, std::string text) {
  return {offset, FindingClass::kDamage, std::move(text)};
}

Finding HeaderCutOff(std::size_t bytes) {
  return Damage(kHeaderCardStart, "the header card is cut off: " + std::to_string(bytes) +
                                      " of its 21 bytes are in the file");
}

std::int64_t LinkOffset(const ChainCard& card) {
  return std::int64_t{card.position} + kNxtInfileOffset;
}

// Reads the card at position, as far as the first length bytes of the file
// hold it.
int LoadCard(CardSource& source, FilePos position, std::int64_t length, bool decode_body,
             ChainCard& card) {
  card.position = position;
  card.kind = BodyKind::kOther;
  card.body_bytes = 0;
  std::span<const std::byte> head;
  int error = source.View(position, BytesBelow(length, position, kCardHeaderSize), head);
  card.header_bytes = head.size();
  if (error != 0 || !card.HeaderWhole()) {
    card.header = {};
    card.body = std::monostate{};
    return error;
  }
  DecodeCardHeader(head.first<kCardHeaderSize>(), card.header);
  card.kind = KindOf(card.header.bodysize);
  if (card.kind == BodyKind::kOther) {
    card.body = std::monostate{};  // nothing to decode
    return 0;
  }

  const std::int64_t body_start = std::int64_t{position} + kCardHeaderSize;
  std::span<const std::byte> body;
  error = source.View(body_start, BytesBelow(length, body_start, card.header.bodysize), body);
  card.body_bytes = body.size();
  if (error != 0 || card.body_bytes < card.header.bodysize || !decode_body) {
    card.body = std::monostate{};
    return error;
  }
  // Into the record the last card left, if it is of the same kind.
  if (card.kind == BodyKind::kMessage) {
    auto* message = std::get_if<MessageBodyRecord>(&card.body);
    DecodeMessageBody(body.first<kMessageBodySize>(),
                      message != nullptr ? *message : card.body.emplace<MessageBodyRecord>());
  } else {
    auto* place = std::get_if<PlaceBodyRecord>(&card.body);
    DecodePlaceBody(body.first<kPlaceBodySize>(),
                    place != nullptr ? *place : card.body.emplace<PlaceBodyRecord>());
  }
  return 0;
}

}  // namespace

std::int64_t HeaderSnapshot::BytesPastTail() const {
  if (!header_card) return 0;
  const std::int64_t tail = header_card->TailByte;
  if (tail < kHeaderCardSize || file_length <= tail) return 0;
  return file_length - tail;
}

bool WalkStop::Complete() const {
  return end == WalkEnd::kNoCards || end == WalkEnd::kChainEnd || end == WalkEnd::kLinkToTail;
}

bool CardCursor::Stop(WalkEnd end, FilePos link) {
  WalkStop stop{end, cards_, link, std::nullopt};
  const std::string shown = std::to_string(link);
  const std::int64_t length = snapshot_.file_length;
  const std::string tail_byte =
      snapshot_.header_card ? std::to_string(snapshot_.header_card->TailByte) : std::string();
  switch (end) {
    case WalkEnd::kHeaderCutOff:
      stop.problem = HeaderCutOff(snapshot_.header_bytes);
      break;
    case WalkEnd::kHeadOutside:
      stop.problem =
          Damage(kHeadCardOffset, "HeadCard " + shown +
                                      " lies outside the cards, which run from 21 to TailByte " +
                                      tail_byte);
      break;
    case WalkEnd::kBackward:
      stop.problem = Damage(LinkOffset(card_), "nxt_infile " + shown + " leads backward");
      break;
    case WalkEnd::kSelf:
      stop.problem = Damage(LinkOffset(card_), "nxt_infile " + shown + " leads to the card itself");
      break;
    case WalkEnd::kPastTail:
      stop.problem =
          Damage(LinkOffset(card_), "nxt_infile " + shown + " leads past TailByte " + tail_byte);
      break;
    case WalkEnd::kPastEnd:
      stop.problem =
          cards_ == 0
              ? Damage(kHeadCardOffset, "HeadCard " + shown + " lies beyond the end of the file")
              : Damage(LinkOffset(card_), "nxt_infile " + shown +
                                              " leads beyond the end of the file (" +
                                              Bytes(length) + ")");
      break;
    case WalkEnd::kCutOff: {
      const std::int64_t need =
          card_.HeaderWhole() ? card_.End() - card_.position : kCardHeaderSize;
      stop.problem =
          Damage(card_.position, "the card is cut off by the end of the file: " +
                                     std::to_string(card_.header_bytes + card_.body_bytes) +
                                     " of its " + std::to_string(need) + " bytes are there");
      break;
    }
    case WalkEnd::kNoCards:
    case WalkEnd::kChainEnd:
    case WalkEnd::kLinkToTail:
      break;
  }
  stop_ = std::move(stop);
  return false;
}

bool CardCursor::Next() {
  if (stop_ || error_) return false;
  FilePos position = 0;
  if (!started_) {
    started_ = true;
    if (!snapshot_.header_card) return Stop(WalkEnd::kHeaderCutOff, 0);
    const HeaderCardRecord& header = *snapshot_.header_card;
    switch (FirstStep(header)) {
      case WalkStart::kNoCards:
        return Stop(WalkEnd::kNoCards, header.HeadCard);
      case WalkStart::kHeadOutside:
        return Stop(WalkEnd::kHeadOutside, header.HeadCard);
      case WalkStart::kWalk:
        break;
    }
    link_ = header.HeadCard;
    if (header.HeadCard >= snapshot_.file_length) return Stop(WalkEnd::kPastEnd, link_);
    position = header.HeadCard;
  } else {
    if (!card_.Whole()) return Stop(WalkEnd::kCutOff, link_);
    const FilePos next = card_.header.nxt_infile;
    link_ = next;
    // A link the chain may follow can still lead past the end of a file
    // whose TailByte lies beyond it.
    const bool outside = next >= snapshot_.file_length;
    switch (NextStep(card_.position, next, snapshot_.header_card->TailByte)) {
      case LinkStep::kChainEnd:
        return Stop(WalkEnd::kChainEnd, next);
      case LinkStep::kSelf:
        return Stop(WalkEnd::kSelf, next);
      case LinkStep::kBackward:
        return Stop(WalkEnd::kBackward, next);
      case LinkStep::kToTail:
        return Stop(WalkEnd::kLinkToTail, next);
      case LinkStep::kPastTail:
        return Stop(outside ? WalkEnd::kPastEnd : WalkEnd::kPastTail, next);
      case LinkStep::kFollow:
        if (outside) return Stop(WalkEnd::kPastEnd, next);
        break;
    }
    position = next;
  }
  if (const int error = LoadCard(*source_, position, snapshot_.file_length, bodies_, card_);
      error != 0) {
    error_ = MakeError(ErrorCode::kCannotRead, name_, error);
    return false;
  }
  ++cards_;
  return true;
}

bool CardCursor::SkipOrdinary(BodyKind kind) {
  if (!started_ || stop_ || error_ || !card_.Whole() || kind == BodyKind::kOther) return false;
  const FilePos tail = snapshot_.header_card->TailByte;
  const std::int64_t length = snapshot_.file_length;
  std::int64_t start = 0;
  const std::span<const std::byte> held = source_->Held(start);
  const std::int64_t held_end = start + static_cast<std::int64_t>(held.size());
  FilePos position = card_.position;
  std::int64_t end = card_.End();
  FilePos next = card_.header.nxt_infile;
  std::uint64_t moved = 0;
  // Each test is one that Next or the check makes, and each card passed
  // passes them all: the walk follows its link, and the check finds nothing.
  while (next == end && NextStep(position, next, tail) == LinkStep::kFollow && next < length &&
         next >= start && std::int64_t{next} + kCardHeaderSize <= held_end) {
    const std::byte* head = held.data() + (next - start);
    const std::uint16_t bodysize = DecodeFixed16(head + kBodySizeOffset);
    const std::int64_t card_end = std::int64_t{next} + kCardHeaderSize + bodysize;
    if (KindOf(bodysize) != kind || card_end > held_end || card_end > length || card_end > tail ||
        DecodeSigned32(head + kPrvInfileOffset) != position) {
      break;
    }
    position = next;
    end = card_end;
    next = DecodeSigned32(head + kNxtInfileOffset);
    ++moved;
  }
  if (moved == 0) return false;
  cards_ += moved;
  link_ = position;
  // As Next leaves it, the last card decoded; it lies in the bytes at hand.
  LoadCard(*source_, position, length, bodies_, card_);
  return true;
}

CardReader::CardReader(std::unique_ptr<CardSource> source, std::string name,
                       HeaderSnapshot snapshot, bool streamed)
    : source_(std::move(source)),
      name_(std::move(name)),
      snapshot_(std::move(snapshot)),
      streamed_(streamed) {}

CardReader::~CardReader() = default;
CardReader::CardReader(CardReader&&) noexcept = default;
CardReader& CardReader::operator=(CardReader&&) noexcept = default;

Result<CardReader> CardReader::Open(std::string_view name, OtherFiles others) {
  const std::string path(name);
  int fd = -1;
  if (const int error = OpenForReading(path.c_str(), others == OtherFiles::kReadToEnd, fd);
      error != 0) {
    return MakeError(ErrorCode::kCannotOpen, name, error);
  }
  return OpenOpened(fd, true, name, others);
}

Result<CardReader> CardReader::OpenDescriptor(int fd, std::string_view name,
                                                    OtherFiles others) {
  return OpenOpened(fd, false, name, others);
}

Result<CardReader> CardReader::OpenOpened(int fd, bool owned, std::string_view name,
                                                OtherFiles others) {
  // Closes an owned file on every way out.
  auto source = std::make_unique<FileSource>(fd, owned);
  FileKind kind = FileKind::kOther;
  HeaderSnapshot snapshot;
  if (const int error = DescribeFile(fd, kind, snapshot.file_length); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  if (kind == FileKind::kDirectory) return MakeError(ErrorCode::kIsDirectory, name, EISDIR);
  if (kind != FileKind::kRegular) {
    if (others == OtherFiles::kRefuse) return MakeError(ErrorCode::kNotRegularFile, name, 0);
    // Positions are signed 32-bit: no card file is longer.
    constexpr auto kLimit = static_cast<std::size_t>(std::numeric_limits<FilePos>::max());
    std::vector<std::byte> bytes;
    if (const int error = ReadToEnd(source->fd(), kLimit, bytes); error != 0) {
      return MakeError(ErrorCode::kCannotRead, name, error);
    }
    auto stream = std::make_unique<StreamSource>(std::move(bytes));
    snapshot.file_length = static_cast<std::int64_t>(stream->size());
    ReadHeaderCard(*stream, snapshot);  // memory cannot fail
    return CardReader(std::move(stream), std::string(name), std::move(snapshot), true);
  }

  // An appender holds this lock exclusively from before it loads the header
  // card until it has rewritten it, so the header card and the length come
  // from one moment. Where the file system has no locks, the header card is
  // read all the same: only a concurrent append could tear it.
  WaitSharedLock(fd, kHeaderCardStart, kHeaderCardSize);
  int error = DescribeFile(fd, kind, snapshot.file_length);
  source->ExpectLength(snapshot.file_length);
  if (error == 0) error = ReadHeaderCard(*source, snapshot);
  UnlockRange(fd, kHeaderCardStart, kHeaderCardSize);
  if (error != 0) return MakeError(ErrorCode::kCannotRead, name, error);
  return CardReader(std::move(source), std::string(name), std::move(snapshot));
}

Result<CardReader> ReaderOverOpenFile(int fd, std::string name) {
  auto source = std::make_unique<FileSource>(fd, false);
  FileKind kind = FileKind::kOther;
  HeaderSnapshot snapshot;
  int error = DescribeFile(fd, kind, snapshot.file_length);
  source->ExpectLength(snapshot.file_length);
  if (error == 0) error = ReadHeaderCard(*source, snapshot);
  if (error != 0) return MakeError(ErrorCode::kCannotRead, name, error);
  return CardReader(std::move(source), std::move(name), std::move(snapshot));
}

CardReader CardReader::FromBytes(std::span<const std::byte> bytes, std::string name) {
  auto source = std::make_unique<MemorySource>(bytes);
  HeaderSnapshot snapshot;
  snapshot.file_length = static_cast<std::int64_t>(bytes.size());
  ReadHeaderCard(*source, snapshot);  // memory cannot fail
  return CardReader(std::move(source), std::move(name), std::move(snapshot));
}

CardCursor CardReader::Cards() const {
  return CardCursor(*source_, snapshot_, name_);
}

Result<CheckSummary> CardReader::Check(
    const std::function<void(const Finding&)>& report) const {
  return Check(report, {});
}

Result<CheckSummary> CardReader::Check(
    const std::function<void(const Finding&)>& report,
    const std::function<void(std::int64_t)>& progress) const {
  return CheckUntil(report, progress, false);
}

Result<CheckSummary> CheckToFirstDamage(const CardReader& reader) {
  return reader.CheckUntil([](const Finding&) {}, {}, true);
}

Result<CheckSummary> CardReader::CheckUntil(
    const std::function<void(const Finding&)>& report,
    const std::function<void(std::int64_t)>& progress, bool first_damage) const {
  constexpr std::uint64_t kCardsPerProgress = 4096;
  std::uint64_t since_progress = 0;
  CheckSummary summary;
  const auto emit = [&summary, &report](const Finding& finding) {
    ++(finding.kind == FindingClass::kDamage ? summary.damage : summary.notes);
    report(finding);
  };
  const auto problem = [&emit](std::int64_t offset, std::string text) {
    emit(Damage(offset, std::move(text)));
  };
  if (!snapshot_.header_card) {
    emit(HeaderCutOff(snapshot_.header_bytes));
    return summary;
  }
  const HeaderCardRecord& h = *snapshot_.header_card;
  const std::int64_t length = snapshot_.file_length;
  const std::string tail_byte = std::to_string(h.TailByte);
  const std::string tail_card = std::to_string(h.TailCard);

  // The core's rule decides; the words say which part of it the header card
  // breaks.
  if (!DescribesCardFile(h, length)) {
    const std::uint64_t before = summary.damage;
    if (h.HeadCard != kHeaderCardSize) {
      problem(kHeadCardOffset, "HeadCard is " + std::to_string(h.HeadCard) + ", not 21");
    }
    if (h.TailCard < kHeaderCardSize) {
      problem(kTailCardOffset, "TailCard " + tail_card + " lies inside the header card");
    } else if (h.TailCard > h.TailByte) {
      problem(kTailCardOffset, "TailCard " + tail_card + " lies past TailByte " + tail_byte);
    } else if (h.TailCard == h.TailByte && h.TailByte != kHeaderCardSize) {
      problem(kTailCardOffset, "TailCard equals TailByte " + tail_byte +
                                   ", which only an empty file may have, with both at 21");
    } else if (h.TailCard < h.TailByte &&
               std::int64_t{h.TailCard} + kCardHeaderSize > h.TailByte) {
      problem(kTailCardOffset, "TailCard " + tail_card +
                                   " leaves no room for a card header below TailByte " + tail_byte);
    }
    if (h.TailByte < kHeaderCardSize) {
      problem(kTailByteOffset, "TailByte " + tail_byte + " lies inside the header card");
    } else if (h.TailByte > length) {
      problem(kTailByteOffset,
              "TailByte " + tail_byte + " lies past the end of the file (" + Bytes(length) + ")");
    }
    if (summary.damage == before) {
      problem(kHeaderCardStart,
              "the header card does not describe a card file of " + Bytes(length));
    }
  }

  // A caller that only asks whether there is damage has its answer.
  const auto done = [&summary, first_damage] { return first_damage && summary.damage != 0; };
  if (done()) return summary;
  CardCursor cards = Cards();
  cards.bodies_ = false;
  // Of the card before: all that its successor is checked against.
  struct Previous {
    FilePos position;
    BodyKind kind;
    std::int64_t end;
  };
  std::optional<Previous> previous;
  BodyKind first_kind = BodyKind::kOther;  // of the first card of a known kind
  bool mixed = false;
  for (;;) {
    if (done()) return summary;
    // Most cards need no word: those are passed in a tight loop.
    if (previous && cards.SkipOrdinary(first_kind)) {
      const ChainCard& last = cards.card();
      previous = Previous{last.position, last.kind, last.End()};
      since_progress = kCardsPerProgress;
    }
    if (progress && ++since_progress >= kCardsPerProgress) {
      progress(cards.card().position);
      since_progress = 0;
    }
    if (!cards.Next()) break;
    const ChainCard& card = cards.card();
    // Nothing forbids it, but one file with both kinds is mostly a message
    // file that is the room file too: worth a word, not damage.
    if (card.HeaderWhole() && card.kind != BodyKind::kOther) {
      if (first_kind == BodyKind::kOther) {
        first_kind = card.kind;
      } else if (card.kind != first_kind && !mixed) {
        mixed = true;
        emit({card.position, FindingClass::kNote,
              card.kind == BodyKind::kMessage
                  ? "a message card among room or floor cards: the file holds both kinds, as "
                    "a room file does that is also a room's message file"
                  : "a room or floor card among message cards: the file holds both kinds, as "
                    "a room file does that is also a room's message file"});
      }
    }
    if (previous && previous->kind != BodyKind::kOther) {
      const std::int64_t end = previous->end;
      const std::int64_t link_at = std::int64_t{previous->position} + kNxtInfileOffset;
      if (card.position < end) {
        problem(link_at, "nxt_infile " + std::to_string(card.position) +
                             " leads into its own card, which ends at " + std::to_string(end));
      } else if (card.position > end) {
        problem(link_at, "nxt_infile " + std::to_string(card.position) + " leaves a gap of " +
                             Bytes(card.position - end) + " behind its card, which ends at " +
                             std::to_string(end));
      }
    }
    if (!card.HeaderWhole()) continue;  // the walk ends here and says so
    const std::int64_t prv_at = std::int64_t{card.position} + kPrvInfileOffset;
    const FilePos prv = card.header.prv_infile;
    if (!previous && prv != kNoCard) {
      problem(prv_at, "prv_infile of the first card is " + std::to_string(prv) + ", not 0");
    } else if (previous && prv != previous->position) {
      problem(prv_at, "prv_infile is " + std::to_string(prv) +
                          ", but the card before it in the chain is at " +
                          std::to_string(previous->position));
    }
    if (card.kind == BodyKind::kOther) {
      problem(std::int64_t{card.position} + kBodySizeOffset,
              "body size " + std::to_string(card.header.bodysize) +
                  " is neither 21 (message) nor 177 (room or floor)");
    } else if (card.Whole() && card.End() > h.TailByte) {
      problem(card.position,
              "the card ends at " + std::to_string(card.End()) + ", past TailByte " + tail_byte);
    }
    previous = Previous{card.position, card.kind, card.End()};
  }
  if (cards.error()) return *cards.error();
  const WalkStop& walk = *cards.stop();
  summary.cards = walk.cards;

  if (walk.end == WalkEnd::kChainEnd || walk.end == WalkEnd::kLinkToTail) {
    const ChainCard& last = cards.card();
    if (last.position != h.TailCard) {
      problem(last.position, "the chain ends with this card, but TailCard is " + tail_card);
    } else if (walk.end == WalkEnd::kLinkToTail) {
      emit({LinkOffset(last), FindingClass::kNote,
            "nxt_infile leads to TailByte " + tail_byte +
                ", the link of an append cut off or under way"});
    }
    if (last.kind != BodyKind::kOther && last.End() < h.TailByte) {
      problem(last.End(), "the chain ends here, before TailByte " + tail_byte);
    }
  } else if (walk.end != WalkEnd::kNoCards && walk.end != WalkEnd::kHeadOutside &&
             !(walk.end == WalkEnd::kPastEnd && walk.cards == 0)) {
    // A HeadCard outside the cards is the header card's problem, found above.
    emit(*walk.problem);
  }
  if (const std::int64_t past = snapshot_.BytesPastTail(); past != 0) {
    emit({h.TailByte, FindingClass::kNote,
          Bytes(past) + " past TailByte, left by an append cut off before its end; the next "
                        "append takes them over"});
  }
  return summary;
}

std::string_view FieldText(std::span<const char> field) {
  const auto* nul = static_cast<const char*>(std::memchr(field.data(), '\0', field.size()));
  return {field.data(), nul == nullptr ? field.size() : static_cast<std::size_t>(nul - field.data())};
}

}  // namespace cardfile
