#include "cardfile/CardRepair.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "core/descriptors/Barriers.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/read/CardReaderInternal.h"
#include "core/repair/BackupCopy.h"
#include "core/repair/CardSurvey.h"
#include "core/repair/OldHeader.h"
#include "core/repair/Relinker.h"
#include "core/repair/ReportCollector.h"

namespace cardfile {
namespace {

constexpr std::string_view kBackupSuffix = ".bak";

// The steps of a repair, in the order they run, as its errors name them
// (CardRepair.h says what a failure at each leaves).
constexpr std::string_view kOpenStep = "open";
constexpr std::string_view kLockStep = "lock";
constexpr std::string_view kCheckStep = "check";
constexpr std::string_view kReadStep = "read";
constexpr std::string_view kBackupStep = "backup";
constexpr std::string_view kMendStep = "mend";
constexpr std::string_view kHeaderCardStep = "header card";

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

// The reader's error, as the repair's step that met it.
Error AtStep(Error error, std::string_view step) {
  error.step = std::string(step);
  return error;
}

void Tell(const std::vector<RepairChange>& changes, RepairListener& listener) {
  for (const RepairChange& change : changes) listener.Changed(change);
}

}  // namespace

Result<RepairSummary> RepairCardFile(std::string_view name, const RepairOptions& options,
                                     RepairListener& listener) {
  const std::string path(name);
  Descriptor file;
  if (const int error = OpenForWriting(path.c_str(), file.fd); error != 0) {
    return MakeError(ErrorCode::kCannotOpen, name, error, kOpenStep);
  }
  FileKind kind = FileKind::kOther;
  std::int64_t length = 0;
  if (const int error = DescribeFile(file.fd, kind, length); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error, kOpenStep);
  }
  if (kind == FileKind::kDirectory) {
    return MakeError(ErrorCode::kIsDirectory, name, EISDIR, kOpenStep);
  }
  if (kind != FileKind::kRegular) return MakeError(ErrorCode::kNotRegularFile, name, 0, kOpenStep);
  // As an append does: from here on no append runs, and readers wait for
  // the header card.
  if (const int error = WaitExclusiveLock(file.fd, kHeaderCardStart, kHeaderCardSize); error != 0) {
    return MakeError(ErrorCode::kCannotLock, name, error, kLockStep);
  }

  RepairSummary summary;
  {
    Result<CardReader> reader = ReaderOverOpenFile(file.fd, path);
    if (!reader) return AtStep(reader.error(), kCheckStep);
    const Result<CheckSummary> check = CheckToFirstDamage(*reader);
    if (!check) return AtStep(check.error(), kCheckStep);
    if (check->Sound()) {
      summary.verdict = RepairVerdict::kAlreadySound;
      summary.cards = check->cards;
      return summary;
    }
    length = reader->header().file_length;
  }

  OldHeader old;
  if (const int error = ReadAt(file.fd, kHeaderCardStart, old.bytes, old.present); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error, kReadStep);
  }
  // TailCard and TailByte as the file holds them: the cards they vouch for
  // are the chain, and those past them stay none.
  const HeaderCardRecord loaded = DecodeHeaderCard(old.bytes);
  TailOfChain tail;
  tail.known = old.Pos(kTailByteOffset).has_value();
  tail.empty = old.present == kHeaderCardSize && DescribesCardFile(loaded, length) &&
               loaded.TailCard == loaded.TailByte;
  tail.tail_card = loaded.TailCard;
  tail.tail_byte = loaded.TailByte;
  tail.starts_at_head = old.LosesNothingToAHeaderCard();
  SurveyPlan plan;
  if (const int error = Survey(file.fd, length, tail, listener, plan); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error, kReadStep);
  }
  summary.cards = plan.cards;
  summary.gap_bytes = plan.gap_bytes;
  summary.cut_bytes = plan.cut_bytes;
  // A header card written over bytes that are not one loses them, unless a
  // card right behind them shows that they were.
  if (plan.first != kHeaderCardSize && !old.LosesNothingToAHeaderCard()) {
    summary.verdict = RepairVerdict::kNothingToSalvage;
    return summary;
  }
  summary.verdict = RepairVerdict::kRepaired;
  const HeaderCardRecord header = old.Describing(plan.first, plan.last);
  const std::vector<RepairChange> header_changes = HeaderChanges(old, header);
  summary.changes = header_changes.size() + plan.link_changes;
  if (summary.changes == 0) return summary;

  if (options.dry_run) {
    // Nothing is written: the changes in the order of their offsets.
    Tell(header_changes, listener);
    if (const int error = Relink(file.fd, length, tail, listener, false); error != 0) {
      return MakeError(ErrorCode::kCannotRead, name, error, kMendStep);
    }
    return summary;
  }
  if (options.backup) {
    const std::string base = path + std::string(kBackupSuffix);
    if (const int error = MakeBackup(file.fd, length, base, summary.backup); error != 0) {
      return MakeError(ErrorCode::kCannotWrite, base, error, kBackupStep);
    }
    listener.BackedUp(summary.backup);
  }
  // Links first; the header card last, in one transfer, so that until then
  // a reader finds the header card as it was, and a repair cut off on the
  // way finds the file damaged still and starts again. A barrier between
  // them keeps a power cut from leaving the new header card without the
  // links it describes; one after the header card, before the repair says
  // it is done.
  if (const int error = Relink(file.fd, length, tail, listener, true); error != 0) {
    return MakeError(ErrorCode::kCannotWrite, name, error, kMendStep);
  }
  if (const int error = SyncData(file.fd); error != 0) {
    return MakeError(ErrorCode::kCannotWrite, name, error, kMendStep);
  }
  if (!header_changes.empty()) {
    std::array<std::byte, kHeaderCardSize> bytes{};
    EncodeHeaderCard(header, bytes);
    if (const int error = WriteAt(file.fd, kHeaderCardStart, bytes); error != 0) {
      return MakeError(ErrorCode::kCannotWrite, name, error, kHeaderCardStep);
    }
    Tell(header_changes, listener);
    if (const int error = SyncData(file.fd); error != 0) {
      return MakeError(ErrorCode::kCannotWrite, name, error, kHeaderCardStep);
    }
  }
  return summary;
}

Result<RepairReport> RepairCardFile(std::string_view name, const RepairOptions& options) {
  RepairReport report;
  ReportCollector collector(report);
  const Result<RepairSummary> summary = RepairCardFile(name, options, collector);
  if (!summary) return summary.error();
  report.verdict = summary->verdict;
  report.cards = summary->cards;
  report.backup = summary->backup;
  return report;
}

}  // namespace cardfile
