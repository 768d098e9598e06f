#include "cardfile/CardWriter.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "core/descriptors/DescriptorIo.h"
#include "core/descriptors/SharedFiles.h"
#include "core/write/CardAppend.h"
#include "core/write/CardCreation.h"
#include "core/write/WriterPort.h"

namespace cardfile {
namespace {

constexpr std::array<char, kStartFlagSize> kMessageFlag{'M', 'S', 'G', ' ', '\0'};

template <std::size_t N>
void CopyText(std::array<char, N>& field, std::string_view text) {
  const std::size_t n = std::min(text.size(), N);
  std::copy_n(text.begin(), n, field.begin());
}

Result<int> OpenExisting(const std::string& name) {
  int fd = -1;
  if (const int error = OpenForWriting(name.c_str(), fd)) {
    if (error == EISDIR) return MakeError(ErrorCode::kIsDirectory, name, error, "open");
    return MakeError(ErrorCode::kCannotOpen, name, error, "open");
  }
  FileKind kind = FileKind::kOther;
  std::int64_t size = 0;
  const int error = DescribeFile(fd, kind, size);
  if (error != 0 || kind != FileKind::kRegular) {
    CloseDescriptor(fd);
    if (error != 0) return MakeError(ErrorCode::kCannotRead, name, error, "open");
    if (kind == FileKind::kDirectory) {
      return MakeError(ErrorCode::kIsDirectory, name, EISDIR, "open");
    }
    return MakeError(ErrorCode::kNotRegularFile, name, 0, "open");
  }
  return fd;
}

// The card classes' creation, without their words on the console; durable,
// the file is on the disk before its name, and the name before it answers.
Result<void> CreateNew(const std::string& name, bool durable) {
  const NewFile made = CreateEmptyCardFile(name, nullptr, std::numeric_limits<int>::max(), durable);
  if (made.fd >= 0) CloseDescriptor(made.fd);
  switch (made.end) {
    case NewFileEnd::kNamed:
      // The file is there, sound and empty; only its name may not outlive
      // a power cut.
      if (made.sync_error != 0) {
        return MakeError(ErrorCode::kCannotCreate, name, made.sync_error, "sync");
      }
      return {};
    case NewFileEnd::kRefused:
      if (made.error == EEXIST) return MakeError(ErrorCode::kFileExists, name, EEXIST, "create");
      break;
    case NewFileEnd::kCut:
      break;
  }
  return MakeError(ErrorCode::kCannotCreate, name, made.error != 0 ? made.error : EIO, "create");
}

}  // namespace

NewCard NewCard::Message(std::string_view text) {
  NewCard card;
  card.startflag = kMessageFlag;
  MessageBodyRecord body;
  CopyText(body.bodytext, text);
  card.body = body;
  return card;
}

NewCard NewCard::Place(std::string_view name, std::string_view file_name) {
  NewCard card;
  PlaceBodyRecord body;
  CopyText(body.name, name);
  CopyText(body.file_name, file_name);
  card.body = body;
  return card;
}

std::uint16_t NewCard::bodysize() const {
  return std::holds_alternative<MessageBodyRecord>(body) ? kMessageBodySize : kPlaceBodySize;
}

Result<void> CardWriter::Create(std::string_view name, SyncLevel sync) {
  return CreateNew(std::string(name), sync != SyncLevel::kNone);
}

Result<CardWriter> CardWriter::Open(std::string_view name, WriterOpen how, SyncLevel sync) {
  const std::string path(name);
  const bool durable = sync != SyncLevel::kNone;
  if (how == WriterOpen::kCreateNew) {
    const Result<void> created = CreateNew(path, durable);
    if (!created) return created.error();
  }
  Result<int> opened = OpenExisting(path);
  if (!opened && how == WriterOpen::kCreate && opened.error().system_error == ENOENT) {
    // Another process may make it in between: then it is opened as it is.
    const Result<void> created = CreateNew(path, durable);
    if (!created && created.error().code != ErrorCode::kFileExists) return created.error();
    opened = OpenExisting(path);
  }
  if (!opened) return opened.error();
  CardWriter writer(*opened, path, sync);
  // Once per open: what the file lies on does not change while it is open.
  writer.sharing_ = static_cast<std::uint8_t>(SharingOf(writer.fd_));
  return writer;
}

CardWriter::CardWriter(CardWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      sync_(other.sync_),
      sharing_(other.sharing_),
      batch_open_(std::exchange(other.batch_open_, false)) {}

CardWriter& CardWriter::operator=(CardWriter&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    sync_ = other.sync_;
    sharing_ = other.sharing_;
    batch_open_ = std::exchange(other.batch_open_, false);
  }
  return *this;
}

CardWriter::~CardWriter() {
  Close();
}

void CardWriter::Close() {
  if (fd_ >= 0) CloseDescriptor(fd_);
  fd_ = -1;
}

Result<CardBatch> CardWriter::Start(std::uint32_t length, std::int64_t reserve) {
  if (fd_ < 0) return MakeError(ErrorCode::kClosed, name_, EBADF, "lock");
  if (batch_open_) return MakeError(ErrorCode::kCannotLock, name_, EDEADLK, "lock");
  if (const int error = WaitExclusiveLock(fd_, kHeaderCardStart, kHeaderCardSize)) {
    return MakeError(ErrorCode::kCannotLock, name_, error, "lock");
  }
  const auto unlocked = [this](Error error) {
    UnlockRange(fd_, kHeaderCardStart, kHeaderCardSize);
    return error;
  };
  // Under the lock, so that the length and the header card agree. Where
  // other machines share the file, both must be the server's: a writer that
  // cannot have them would start from this client's view alone, and is
  // refused as one without the lock.
  std::array<std::byte, kHeaderCardSize> bytes{};
  std::size_t done = 0;
  std::int64_t length_now = 0;
  const auto sharing = static_cast<Sharing>(sharing_);
  if (sharing != Sharing::kLocal) {
    if (const int error = CoherentLength(fd_, sharing, true, length_now)) {
      return unlocked(MakeError(ErrorCode::kCannotLock, name_, error, "lock"));
    }
  }
  int error = ReadAt(fd_, kHeaderCardStart, bytes, done);
  if (error == 0 && sharing == Sharing::kLocal) error = LengthOf(fd_, length_now);
  if (error != 0) return unlocked(MakeError(ErrorCode::kCannotRead, name_, error, "load"));
  const HeaderCardRecord header = DecodeHeaderCard(bytes);
  const bool sound = done == kHeaderCardSize && DescribesCardFile(header, length_now);
  switch (RefusalFor(true, sound, header.TailByte, reserve)) {
    case AppendRefusal::kDamaged:
      return unlocked(MakeError(ErrorCode::kDamagedFile, name_, 0, "check"));
    case AppendRefusal::kTooFar:
      return unlocked(MakeError(ErrorCode::kPositionTooLarge, name_, EFBIG, "check"));
    case AppendRefusal::kUnlocked:
    case AppendRefusal::kNone:
      break;
  }
  batch_open_ = true;
  CardBatch batch(*this, header, length);
  batch.shared_ = sharing != Sharing::kLocal;
  return batch;
}

Result<CardBatch> CardWriter::StartBatch() {
  return Start(0, 0);
}

Result<Appended> CardWriter::Append(const NewCard& card) {
  return Append(std::span(&card, 1));
}

Result<Appended> CardWriter::Append(std::span<const NewCard> cards) {
  if (cards.empty()) {
    if (fd_ < 0) return MakeError(ErrorCode::kClosed, name_, EBADF, "lock");
    return Appended{};
  }
  std::int64_t total = 0;
  for (const NewCard& card : cards) total += card.length();
  // A batch past the largest position is refused before anything is
  // written; the range lock takes 32 bits only below it.
  const auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(total, kLargestPos));
  Result<CardBatch> batch = Start(length, total);
  if (!batch) return batch.error();
  for (const NewCard& card : cards) {
    Result<FilePos> added = batch->Add(card);
    if (!added) return added.error();
  }
  return batch->Commit();
}

Result<Appended> CardWriter::Append(CardSpool& spool) {
  if (spool.cards() == 0) {
    if (fd_ < 0) return MakeError(ErrorCode::kClosed, name_, EBADF, "lock");
    return Appended{};
  }
  // As for a batch in memory: its length is known, so the largest position
  // is checked before anything is written.
  const std::int64_t total = spool.length();
  const auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(total, kLargestPos));
  Result<CardBatch> batch = Start(length, total);
  if (!batch) return batch.error();
  const Result<void> added = spool.ForEach([&batch](const NewCard& card) -> Result<void> {
    Result<FilePos> at = batch->Add(card);
    if (!at) return at.error();
    return {};
  });
  if (!added) return added.error();  // the batch goes: nothing of it is in the file
  return batch->Commit();
}

struct CardBatch::Append {
  Append(int fd, const std::string& name, const HeaderCardRecord& header, std::uint32_t length)
      : port(fd, name), plan(PlanAppend(header, length)) {}

  WriterPort port;
  AppendPlan plan;
};

CardBatch::CardBatch(CardWriter& writer, const HeaderCardRecord& header, std::uint32_t length)
    : writer_(&writer),
      append_(std::make_unique<Append>(writer.fd_, writer.name_, header, length)) {
  // The barriers of the writer's level. Where other machines share the
  // file, the fsync that Release makes before the unlock is the second.
  append_->plan.sync_cards = writer.sync_ != SyncLevel::kNone;
  append_->plan.sync_header = writer.sync_ == SyncLevel::kDurable &&
                              static_cast<Sharing>(writer.sharing_) == Sharing::kLocal;
  BeginCards(append_->port, append_->plan);
}

CardBatch::CardBatch(CardBatch&& other) noexcept
    : writer_(std::exchange(other.writer_, nullptr)),
      append_(std::move(other.append_)),
      stamp_(other.stamp_),
      failed_(std::move(other.failed_)),
      done_(std::exchange(other.done_, true)),
      shared_(other.shared_) {}

CardBatch::~CardBatch() {
  Abandon();
}

std::uint64_t CardBatch::cards() const {
  return append_ ? append_->plan.cards : 0;
}

int CardBatch::Release() {
  if (done_ || writer_ == nullptr) return 0;
  done_ = true;
  writer_->batch_open_ = false;
  if (writer_->fd_ < 0) return 0;
  // An unlock, unlike the close that ends an append of the card classes,
  // does not wait for writes that a network file system's client holds
  // back: they could reach the server after another machine's append.
  const int sync_error = shared_ && cards() > 0 ? SyncToServer(writer_->fd_) : 0;
  AbandonCards(append_->port, append_->plan);
  const int error = UnlockRange(writer_->fd_, kHeaderCardStart, kHeaderCardSize);
  // A lock that stays would hold up every other program: the close
  // releases it for certain.
  if (error != 0) writer_->Close();
  return error != 0 ? error : sync_error;
}

void CardBatch::Abandon() {
  Release();
}

Error CardBatch::Fail(Error error) {
  failed_ = error;
  return error;
}

Result<FilePos> CardBatch::Add(const NewCard& card) {
  if (failed_) return *failed_;
  if (done_ || writer_ == nullptr || writer_->fd_ < 0) {
    return MakeError(ErrorCode::kClosed, writer_ == nullptr ? std::string() : writer_->name_, EBADF,
                     "write");
  }
  AppendPlan& plan = append_->plan;
  if (RefusalFor(true, true, plan.next, card.length()) == AppendRefusal::kTooFar) {
    return Fail(MakeError(ErrorCode::kPositionTooLarge, writer_->name_, EFBIG, "check"));
  }
  if (!card.datestamp && !stamp_) {
    DateStamp now;
    GetDateStamp(now);
    stamp_ = now;
  }
  CardHeaderRecord head;
  head.startflag = card.startflag;
  head.datestamp = card.datestamp ? *card.datestamp : *stamp_;
  head.bodysize = card.bodysize();
  if (!AddCard(append_->port, plan, head, card.body)) return Fail(*append_->port.failure());
  return plan.after.TailCard;
}

Result<Appended> CardBatch::Commit() {
  if (failed_) {
    Release();
    return *failed_;
  }
  if (done_ || writer_ == nullptr || writer_->fd_ < 0) {
    return MakeError(ErrorCode::kClosed, writer_ == nullptr ? std::string() : writer_->name_, EBADF,
                     "header card");
  }
  const AppendPlan& plan = append_->plan;
  if (plan.cards == 0) {
    Release();
    return Appended{plan.before.TailByte, plan.before.TailCard, plan.before.TailByte, 0};
  }
  const bool appended = EndCards(append_->port, append_->plan);
  const int unlock_error = Release();
  if (!appended) {
    const Error error = append_->port.failure() ? *append_->port.failure()
                                                : MakeError(ErrorCode::kCannotWrite, writer_->name_,
                                                            EIO, "header card");
    // Cards that did not go out end the batch, as in Add.
    if (error.step == "write") failed_ = error;
    return error;
  }
  // The cards are in the file; the barrier after the header card may have
  // failed all the same.
  if (append_->port.failure()) return *append_->port.failure();
  if (unlock_error != 0) {
    return MakeError(ErrorCode::kCannotLock, writer_->name_, unlock_error, "unlock");
  }
  return Appended{plan.before.TailByte, plan.after.TailCard, plan.after.TailByte, plan.cards};
}

}  // namespace cardfile
