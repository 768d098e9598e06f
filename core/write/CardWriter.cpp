#include "cardfile/CardWriter.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "cardfile/FileAccess.h"
#include "core/descriptors/Barriers.h"
#include "core/descriptors/BlockSize.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/descriptors/SharedFiles.h"
#include "core/format/LittleEndian.h"
#include "core/handles/IoStatus.h"
#include "core/write/CardAppend.h"
#include "core/write/CardCreation.h"

namespace cardfile {
namespace {

constexpr std::array<char, kStartFlagSize> kMessageFlag{'M', 'S', 'G', ' ', '\0'};

template <std::size_t N>
void CopyText(std::array<char, N>& field, std::string_view text) {
  const std::size_t n = std::min(text.size(), N);
  std::copy_n(text.begin(), n, field.begin());
}

// The writer's side of the protocol: transfers at offsets through the
// descriptor, and the first failure kept as an Error.
class DescriptorPort {
 public:
  // barrier: the cards and the link go to the disk before the header card.
  DescriptorPort(int fd, const std::string& name, bool barrier = false)
      : fd_(fd), name_(name), barrier_(barrier) {}

  FilePos LockRange(FilePos start, std::uint32_t length) {
    // Refused only when a program that ignores the protocol writes there;
    // the header card's lock keeps every other one away.
    TryExclusiveLock(fd_, start, length);
    return start;
  }
  void LockCardHeader(FilePos pos) { TryExclusiveLock(fd_, pos, kCardHeaderSize); }
  std::size_t WriteLink(FilePos field, FilePos value) {
    std::array<std::byte, kPosSize> bytes{};
    EncodeSigned32(bytes.data(), value);
    std::size_t done = 0;
    if (const int error = WriteAtPartly(fd_, field, bytes, done)) Keep(error, "link");
    return done;
  }
  void ClearLink(FilePos field) {
    const std::array<std::byte, kPosSize> none{};
    WriteAt(fd_, field, none);
  }
  // The link's lock goes with the range's, which the protocol gives back
  // next: one call for both (the bytes between them, the old TailCard's
  // body, are locked by nobody).
  void UnlockCardHeader(FilePos pos) { linked_at_ = pos; }
  bool FinishCards() { return true; }
  void UnlockRange(FilePos start, std::uint32_t length) {
    if (!linked_at_) {
      cardfile::UnlockRange(fd_, start, length);
      return;
    }
    // Length 0 reaches to the end of the file and beyond, as the range does.
    const std::int64_t end = length == 0 ? 0 : std::int64_t{start} + length - *linked_at_;
    cardfile::UnlockRange(fd_, *linked_at_, end);
    linked_at_.reset();
  }
  bool RewritesAfterCut() const { return false; }
  bool Conclude(const AppendPlan& plan) {
    // A header card on the disk before the cards it describes is what a
    // power cut must never leave: it names cards that are not there.
    if (barrier_) {
      if (const int error = SyncData(fd_)) {
        Keep(error, "sync");
        return false;
      }
    }
    return RewriteHeaderCard(*this, plan.before, plan.after);
  }

  std::size_t WriteHeaderCard(const HeaderCardRecord& record) {
    std::array<std::byte, kHeaderCardSize> bytes{};
    EncodeHeaderCard(record, bytes);
    std::size_t done = 0;
    if (const int error = WriteAtPartly(fd_, kHeaderCardStart, bytes, done)) {
      Keep(error, "header card");
    }
    return done;
  }
  void RestoreHeaderCard(const HeaderCardRecord& before, std::size_t done) {
    std::array<std::byte, kHeaderCardSize> bytes{};
    EncodeHeaderCard(before, bytes);
    WriteAt(fd_, kHeaderCardStart, std::span(bytes).first(done));
  }

  const std::optional<Error>& failure() const { return failure_; }

 private:
  void Keep(int error, std::string_view step) {
    if (!failure_) failure_ = MakeError(ErrorCode::kCannotWrite, name_, error, step);
  }

  int fd_;
  const std::string& name_;
  bool barrier_;
  std::optional<Error> failure_;
  std::optional<FilePos> linked_at_;  // the link's lock, not yet given back
};

Result<int> OpenExisting(const std::string& name) {
  int fd = -1;
  if (const int error = OpenForRepair(name.c_str(), fd)) {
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

// The card classes' creation, without their words on the console and with
// IoStatus as it was; synced, the file is on the disk before its name, and
// the name before it answers.
Result<bool> CreateNew(const std::string& name, bool synced) {
  const std::uint16_t status = IoStatus();
  const CreationOutcome made = CreateEmptyCardFile(name.c_str(), nullptr, synced);
  if (made.handle != kNoHandle) CloseHandle(made.handle);
  SetIoStatus(status);
  switch (made.end) {
    case CreationEnd::kPublished:
      // The file is there, sound and empty; only its name may not outlive
      // a power cut.
      if (made.sync_error != 0) {
        return MakeError(ErrorCode::kCannotCreate, name, made.sync_error, "sync");
      }
      return true;
    case CreationEnd::kNameTaken:
      if (made.status == kDosFileExists) {
        return MakeError(ErrorCode::kFileExists, name, EEXIST, "create");
      }
      break;
    case CreationEnd::kCut:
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

Result<CardWriter> CardWriter::Open(std::string_view name, WriterOpen how, SyncLevel sync) {
  const std::string path(name);
  const bool synced = sync != SyncLevel::kNone;
  if (how == WriterOpen::kCreateNew) {
    Result<bool> created = CreateNew(path, synced);
    if (!created) return created.error();
  }
  Result<int> opened = OpenExisting(path);
  if (!opened && how == WriterOpen::kCreate && opened.error().system_error == ENOENT) {
    // Another process may make it in between: then it is opened as it is.
    Result<bool> created = CreateNew(path, synced);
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

CardBatch::CardBatch(CardWriter& writer, const HeaderCardRecord& header, std::uint32_t length)
    : writer_(&writer),
      header_(header),
      length_(length),
      next_(header.TailByte),
      block_start_(header.TailByte) {
  DescriptorPort port(writer.fd_, writer.name_);
  AppendPlan plan = PlanAppend(header_, next_, length_, next_);
  BeginCards(port, plan);
}

CardBatch::CardBatch(CardBatch&& other) noexcept
    : writer_(std::exchange(other.writer_, nullptr)),
      header_(other.header_),
      length_(other.length_),
      next_(other.next_),
      last_(other.last_),
      cards_(other.cards_),
      stamp_(other.stamp_),
      block_(std::move(other.block_)),
      block_start_(other.block_start_),
      last_offset_(other.last_offset_),
      failed_(std::move(other.failed_)),
      range_locked_(other.range_locked_),
      done_(std::exchange(other.done_, true)),
      shared_(other.shared_) {}

CardBatch::~CardBatch() {
  Abandon();
}

int CardBatch::Release() {
  if (done_ || writer_ == nullptr) return 0;
  done_ = true;
  writer_->batch_open_ = false;
  if (writer_->fd_ < 0) return 0;
  // An unlock, unlike the close that ends an append of the card classes,
  // does not wait for writes that a network file system's client holds
  // back: they could reach the server after another machine's append.
  const int sync_error = shared_ && cards_ > 0 ? SyncToServer(writer_->fd_) : 0;
  if (range_locked_) UnlockRange(writer_->fd_, header_.TailByte, length_);
  const int error = UnlockRange(writer_->fd_, kHeaderCardStart, kHeaderCardSize);
  // A lock that stays would hold up every other program: the close
  // releases it for certain.
  if (error != 0) writer_->Close();
  return error != 0 ? error : sync_error;
}

void CardBatch::Abandon() {
  Release();
}

Result<bool> CardBatch::Flush() {
  if (block_.empty()) return true;
  if (const int error = WriteAt(writer_->fd_, block_start_, block_)) {
    failed_ = MakeError(ErrorCode::kCannotWrite, writer_->name_, error, "write");
    return *failed_;
  }
  block_start_ = static_cast<FilePos>(block_start_ + static_cast<FilePos>(block_.size()));
  block_.clear();
  return true;
}

Result<FilePos> CardBatch::Add(const NewCard& card) {
  if (failed_) return *failed_;
  if (done_ || writer_ == nullptr || writer_->fd_ < 0) {
    return MakeError(ErrorCode::kClosed, writer_ == nullptr ? std::string() : writer_->name_, EBADF,
                     "write");
  }
  const std::uint32_t length = card.length();
  if (std::int64_t{next_} + length > kLargestPos) {
    failed_ = MakeError(ErrorCode::kPositionTooLarge, writer_->name_, EFBIG, "check");
    return *failed_;
  }
  // Cards are written a block at a time, and a batch holds no more. The
  // card added last stays in the block, so that Commit can end the chain at
  // it.
  if (block_.size() + length > kBlockBytes) {
    Result<bool> flushed = Flush();
    if (!flushed) return flushed.error();
  }
  if (!card.datestamp && !stamp_) {
    DateStamp now;
    GetDateStamp(now);
    stamp_ = now;
  }
  CardHeaderRecord head;
  head.startflag = card.startflag;
  // Back to back: the next card starts where this one ends.
  head.nxt_infile = static_cast<FilePos>(next_ + static_cast<FilePos>(length));
  head.prv_infile =
      cards_ == 0 ? (header_.TailCard == header_.TailByte ? kNoCard : header_.TailCard) : last_;
  head.datestamp = card.datestamp ? *card.datestamp : *stamp_;
  head.bodysize = card.bodysize();
  last_offset_ = block_.size();
  block_.resize(block_.size() + length);
  std::byte* at = block_.data() + last_offset_;
  EncodeCardHeader(head, std::span<std::byte, kCardHeaderSize>(at, kCardHeaderSize));
  if (const auto* message = std::get_if<MessageBodyRecord>(&card.body)) {
    EncodeMessageBody(
        *message, std::span<std::byte, kMessageBodySize>(at + kCardHeaderSize, kMessageBodySize));
  } else {
    EncodePlaceBody(std::get<PlaceBodyRecord>(card.body),
                    std::span<std::byte, kPlaceBodySize>(at + kCardHeaderSize, kPlaceBodySize));
  }
  last_ = next_;
  next_ = static_cast<FilePos>(next_ + static_cast<FilePos>(length));
  ++cards_;
  return last_;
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
  if (cards_ == 0) {
    Release();
    return Appended{header_.TailByte, header_.TailCard, header_.TailByte, 0};
  }
  // The last card ends the chain.
  EncodeSigned32(block_.data() + last_offset_ + kNxtInfileOffset, kNoCard);
  Result<bool> flushed = Flush();
  if (!flushed) {
    Release();
    return flushed.error();
  }
  DescriptorPort port(writer_->fd_, writer_->name_, writer_->sync_ != SyncLevel::kNone);
  const auto bytes = static_cast<std::uint32_t>(next_ - header_.TailByte);
  AppendPlan plan = PlanAppend(header_, header_.TailByte, bytes, last_);
  plan.length = length_;
  const bool appended = EndCards(port, plan, true);
  // The second barrier, before the append is reported. Where other machines
  // share the file, the fsync that Release makes before the unlock is one.
  int sync_error = 0;
  if (appended && writer_->sync_ == SyncLevel::kDurable && !shared_) {
    sync_error = SyncData(writer_->fd_);
  }
  range_locked_ = false;
  const int unlock_error = Release();
  if (!appended) {
    if (port.failure()) return *port.failure();
    return MakeError(ErrorCode::kCannotWrite, writer_->name_, EIO, "header card");
  }
  if (sync_error != 0) {
    return MakeError(ErrorCode::kCannotWrite, writer_->name_, sync_error, "sync header card");
  }
  if (unlock_error != 0)
    return MakeError(ErrorCode::kCannotLock, writer_->name_, unlock_error, "unlock");
  return Appended{header_.TailByte, last_, next_, cards_};
}

}  // namespace cardfile
