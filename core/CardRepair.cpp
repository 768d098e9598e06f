#include "cardfile/CardRepair.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "cardfile/TimeDate.h"
#include "core/CardReaderInternal.h"
#include "core/DescriptorIo.h"
#include "core/LittleEndian.h"
#include "core/Plural.h"

namespace cardfile {
namespace {

constexpr std::string_view kBackupSuffix = ".bak";
constexpr std::size_t kCopyChunk = 64 * 1024;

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

// The card classes stamp every card from the clock, so a stamp that names no
// time of day on no date is no card header of theirs.
bool PlausibleStamp(const DateStamp& stamp) {
  const int month = StampMonth(stamp);
  const int day = StampDay(stamp);
  return month >= 1 && month <= 12 && day >= 1 && stamp.minutes < 24 * 60 &&
         stamp.millis < 60 * 1000;
}

struct FoundCard {
  FilePos position = 0;
  std::uint16_t bodysize = 0;
  FilePos nxt_infile = 0;
  FilePos prv_infile = 0;
};

struct Scan {
  std::vector<FoundCard> cards;
  std::int64_t end = kHeaderCardSize;  // just past the last card found
  std::optional<RepairCut> cut;
};

// Walks from 21 by body size while the cards are whole and their headers
// plausible.
int ScanCards(int fd, std::int64_t length, Scan& scan) {
  std::int64_t position = kHeaderCardSize;
  while (position < length) {
    const std::int64_t left = length - position;
    std::array<std::byte, kCardHeaderSize> head{};
    std::size_t done = 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(left, kCardHeaderSize));
    if (const int error = ReadAt(fd, position, std::span(head).first(wanted), done); error != 0) {
      return error;
    }
    std::string why;
    const CardHeaderRecord header = DecodeCardHeader(head);
    const std::int64_t end = position + kCardHeaderSize + header.bodysize;
    if (done < kCardHeaderSize) {
      why = "the file ends inside a card header: " + std::to_string(done) + " of its 21 bytes";
    } else if (KindOf(header.bodysize) == BodyKind::kOther) {
      why = "no card begins here: body size " + std::to_string(header.bodysize) +
            " is neither 21 nor 177";
    } else if (!PlausibleStamp(header.datestamp)) {
      why = "no card begins here: its date stamp names no date and time";
    } else if (end > length) {
      why = "the file ends inside the card: " +
            Plural(static_cast<std::uint64_t>(left), "byte", "bytes") + " of its " +
            std::to_string(end - position);
    } else if (end > kLargestPos) {
      why = "the card would end past the largest position";
    }
    if (!why.empty()) {
      scan.cut = RepairCut{position, left, why};
      return 0;
    }
    scan.cards.push_back(
        {static_cast<FilePos>(position), header.bodysize, header.nxt_infile, header.prv_infile});
    scan.end = end;
    position = end;
  }
  return 0;
}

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

// Bytes that a header card could begin with: HeadCard 21 as far as the file
// goes, or HeadByte 21. Anything else is no card file, when no card follows
// either.
bool LooksLikeHeaderCard(const OldHeader& old) {
  std::array<std::byte, kPosSize> first_card{};
  EncodeSigned32(first_card.data(), kHeaderCardSize);
  const std::size_t head = std::min(old.present, kPosSize);
  if (std::equal(old.bytes.begin(), old.bytes.begin() + static_cast<std::ptrdiff_t>(head),
                 first_card.begin())) {
    return true;
  }
  return old.Pos(kHeadByteOffset) == kHeaderCardSize;
}

void Change(std::vector<RepairChange>& changes, std::int64_t offset, std::string_view field,
            std::optional<std::int64_t> from, std::int64_t to) {
  if (from == to) return;
  changes.push_back({offset, std::string(field), from, to});
}

// The header card that describes the cards found; the fields that no card
// decides stay as they were, where the file holds them.
HeaderCardRecord PlanHeaderCard(const OldHeader& old, const Scan& scan,
                                std::vector<RepairChange>& changes) {
  const bool whole = old.present == kHeaderCardSize;
  const HeaderCardRecord before = DecodeHeaderCard(old.bytes);
  HeaderCardRecord after;
  after.HeadCard = kHeaderCardSize;
  after.HeadByte = whole ? before.HeadByte : kHeaderCardSize;
  after.TailCard = scan.cards.empty() ? kHeaderCardSize : scan.cards.back().position;
  after.TailByte = static_cast<FilePos>(scan.end);
  after.FileType = whole ? before.FileType : 0;
  after.MaxSize = whole ? before.MaxSize : 0;
  Change(changes, kHeadCardOffset, "HeadCard", old.Pos(kHeadCardOffset), after.HeadCard);
  Change(changes, kHeadByteOffset, "HeadByte", old.Pos(kHeadByteOffset), after.HeadByte);
  Change(changes, kTailCardOffset, "TailCard", old.Pos(kTailCardOffset), after.TailCard);
  Change(changes, kTailByteOffset, "TailByte", old.Pos(kTailByteOffset), after.TailByte);
  Change(changes, kFileTypeOffset, "FileType", old.Byte(kFileTypeOffset), after.FileType);
  Change(changes, kMaxSizeOffset, "MaxSize", old.Pos(kMaxSizeOffset), after.MaxSize);
  return after;
}

// Each card linked to its neighbours in file order.
void PlanLinks(const Scan& scan, std::vector<RepairChange>& changes) {
  for (std::size_t i = 0; i < scan.cards.size(); ++i) {
    const FoundCard& card = scan.cards[i];
    const FilePos next = i + 1 < scan.cards.size() ? scan.cards[i + 1].position : kNoCard;
    const FilePos previous = i > 0 ? scan.cards[i - 1].position : kNoCard;
    Change(changes, std::int64_t{card.position} + kNxtInfileOffset, "nxt_infile", card.nxt_infile,
           next);
    Change(changes, std::int64_t{card.position} + kPrvInfileOffset, "prv_infile", card.prv_infile,
           previous);
  }
}

// Copies every byte of fd to a new file next to it.
int Backup(int fd, std::int64_t length, const std::string& backup) {
  unsigned permissions = 0600;
  if (const int error = PermissionsOf(fd, permissions); error != 0) return error;
  Descriptor copy;
  if (const int error = CreateExclusively(backup.c_str(), permissions & 0666u, copy.fd);
      error != 0) {
    return error;
  }
  std::vector<std::byte> chunk(kCopyChunk);
  for (std::int64_t offset = 0; offset < length;) {
    std::size_t done = 0;
    const int error = ReadAt(fd, offset, chunk, done);
    if (error == 0 && done == 0) break;  // the file is shorter than it was
    const int write_error =
        error != 0 ? error : WriteAt(copy.fd, offset, std::span(chunk).first(done));
    if (write_error != 0) {
      RemovePath(backup.c_str());
      return write_error;
    }
    offset += static_cast<std::int64_t>(done);
  }
  return 0;
}

// Links first; the header card last, in one transfer, so that until then a
// reader finds the header card as it was.
int WriteChanges(int fd, const std::vector<RepairChange>& changes, const HeaderCardRecord& header) {
  for (const RepairChange& change : changes) {
    if (change.offset < kHeaderCardSize) continue;
    std::array<std::byte, kPosSize> link{};
    EncodeSigned32(link.data(), static_cast<FilePos>(change.to));
    if (const int error = WriteAt(fd, change.offset, link); error != 0) return error;
  }
  const bool header_changes =
      std::any_of(changes.begin(), changes.end(),
                  [](const RepairChange& change) { return change.offset < kHeaderCardSize; });
  if (!header_changes) return 0;
  std::array<std::byte, kHeaderCardSize> bytes{};
  EncodeHeaderCard(header, bytes);
  return WriteAt(fd, kHeaderCardStart, bytes);
}

}  // namespace

Result<RepairReport> RepairCardFile(std::string_view name, const RepairOptions& options) {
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

  RepairReport report;
  {
    Result<CardReader> reader = ReaderOverOpenFile(file.fd, path);
    if (!reader) return reader.error();
    const Result<CheckSummary> check = reader->Check([](const Finding&) {});
    if (!check) return check.error();
    if (check->Sound()) {
      report.verdict = RepairVerdict::kAlreadySound;
      report.cards = check->cards;
      return report;
    }
    length = reader->header().file_length;
  }

  OldHeader old;
  if (const int error = ReadAt(file.fd, kHeaderCardStart, old.bytes, old.present); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  Scan scan;
  if (const int error = ScanCards(file.fd, length, scan); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  for (const FoundCard& card : scan.cards) report.kept.push_back({card.position, card.bodysize});
  report.cut = scan.cut;
  if (scan.cards.empty() && !LooksLikeHeaderCard(old)) {
    report.verdict = RepairVerdict::kNothingToSalvage;
    return report;
  }
  report.verdict = RepairVerdict::kRepaired;
  report.cards = scan.cards.size();
  const HeaderCardRecord header = PlanHeaderCard(old, scan, report.changes);
  PlanLinks(scan, report.changes);
  if (options.dry_run || report.changes.empty()) return report;

  if (options.backup) {
    const std::string backup = path + std::string(kBackupSuffix);
    if (const int error = Backup(file.fd, length, backup); error != 0) {
      return MakeError(ErrorCode::kCannotWrite, backup, error);
    }
    report.backup = backup;
  }
  if (const int error = WriteChanges(file.fd, report.changes, header); error != 0) {
    return MakeError(ErrorCode::kCannotWrite, name, error);
  }
  return report;
}

}  // namespace cardfile
