// Writing card files without the card classes: open one (creating it when
// asked), keep it open, and append cards one at a time or in batches.
//
// Every append follows the format's append protocol (docs/format.md), the
// same steps the card classes take, so the writer, the card classes, the
// reader and other processes share a file byte for byte. The header card's
// lock is held for one append or one batch, never between them: a reader
// waits for one append at most. The writer prints nothing, writes to no
// descriptor but the card file's, and never ends the process. Every failure
// comes back as an Error: its code, the file's name, the errno value and its
// text, and the step that failed (see CardWriter::Append).
//
//   auto writer = cardfile::CardWriter::Open("log.msg", cardfile::WriterOpen::kCreate);
//   if (!writer) return Report(writer.error());
//   auto added = writer->Append(cardfile::NewCard::Message("hello"));
//   if (!added) return Report(added.error());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"
#include "cardfile/Result.h"
#include "cardfile/TimeDate.h"

namespace cardfile {

// What Open does with the name.
enum class WriterOpen {
  kExisting,   // the file must exist (kCannotOpen, ENOENT, when it does not)
  kCreate,     // creates an empty card file when the name is missing
  kCreateNew,  // creates an empty card file; kFileExists when the name is taken
};

// How much of an append is on the disk when the writer reports it, should
// the power fail or the machine crash (a killed process loses nothing
// reported at any level). docs/format.md, "What a power cut leaves", has
// the barriers of each and their cost.
enum class SyncLevel {
  // No barrier: the calls of the card classes, which keep this level. After
  // a power cut the last appends may be lost, and the file may be damaged
  // until `cardfile repair` brings it back with every card from before them.
  kNone,
  // A barrier (fdatasync) before the header card's rewrite: the header card
  // never reaches the disk before the cards it describes, so the file is
  // sound after a power cut without a repair; the last appends may be
  // missing.
  kOrdered,
  // A second barrier after the header card's rewrite, before the append is
  // reported: an append reported done survives a power cut. A batch pays
  // its barriers once.
  kDurable,
};

// One card to append: its startflag, its body and, when the caller keeps
// one, its date stamp. The writer fills in the links.
struct CARDFILE_EXPORT NewCard {
  std::array<char, kStartFlagSize> startflag{};
  std::variant<MessageBodyRecord, PlaceBodyRecord> body;
  // None: the writer's clock reading, taken once per append or batch.
  std::optional<DateStamp> datestamp;

  // A message card: startflag "MSG ", the text cut to kMessageTextSize
  // characters, ended by a NUL when shorter, zeros behind it.
  static NewCard Message(std::string_view text);
  // A room or floor card: startflag of zeros, the texts cut to their
  // fields' widths, positions 0 and a list of zeros.
  static NewCard Place(std::string_view name, std::string_view file_name);

  // kMessageBodySize or kPlaceBodySize.
  std::uint16_t bodysize() const;
  // The card's length on disk, card header included.
  std::uint32_t length() const { return std::uint32_t{kCardHeaderSize} + bodysize(); }
};

// Where an append or a batch put its cards.
struct CARDFILE_EXPORT Appended {
  FilePos first = 0;        // the first new card
  FilePos last = 0;         // the last new card, now TailCard
  FilePos tail_byte = 0;    // TailByte now
  std::uint64_t cards = 0;  // how many
};

class CardBatch;
class CardSpool;

// The steps an Error names (Error::step): "open", "create", "lock" (the
// header card's lock), "load" (the header card and the length, under it),
// "check" (the header card does not describe the file, or the cards would
// pass the largest position: nothing written), "write" (the cards, past
// TailByte), "link" (the old TailCard's nxt_infile), "sync" (the barrier
// before the header card's rewrite; at Open, the directory's after a new
// file got its name), "header card" (its rewrite), "sync header card" (the
// barrier after it), "unlock".
//
// What a failure leaves: up to "check", nothing written. From "write" to
// "header card", the file as it was before, sound, with at most bytes past
// TailByte and a last link to TailByte, which the next append takes over.
// At "sync header card" and "unlock", the cards are in the file, but may not
// outlive a power cut; after a failed unlock the writer closed the file to
// release the lock, and every later call is refused with kClosed. A "sync"
// of Open leaves the new file, sound and empty, under its name.
class CARDFILE_EXPORT CardWriter {
 public:
  // Opens exactly the file named (no name shortening), for reading and
  // writing; only a regular file. Creates it as the card classes do
  // (docs/format.md: Creating a card file) when how says so; above
  // SyncLevel::kNone the new file is on the disk before its name, and its
  // name before Open answers. sync holds for every append of the writer.
  static Result<CardWriter> Open(std::string_view name, WriterOpen how = WriterOpen::kExisting,
                                 SyncLevel sync = SyncLevel::kDurable);
  // Makes name an empty card file as Open with kCreateNew does, and opens
  // nothing afterwards: done once the name holds the file, which stays
  // whatever happens after (kFileExists when the name is taken). Above
  // SyncLevel::kNone the file and its name are on the disk when it answers.
  static Result<void> Create(std::string_view name, SyncLevel sync = SyncLevel::kDurable);

  CardWriter(CardWriter&& other) noexcept;
  CardWriter& operator=(CardWriter&& other) noexcept;
  CardWriter(const CardWriter&) = delete;
  CardWriter& operator=(const CardWriter&) = delete;
  ~CardWriter();

  const std::string& name() const { return name_; }
  bool is_open() const { return fd_ >= 0; }
  SyncLevel sync() const { return sync_; }

  // Appends one card: under the header card's lock, taken and given back.
  Result<Appended> Append(const NewCard& card);
  // Appends the cards as one batch, under one header card lock: all of them
  // or, when anything fails, none. The largest position is checked for the
  // whole batch before anything is written. Cards without a stamp get one
  // clock reading for the batch. An empty span appends nothing and takes
  // no lock.
  Result<Appended> Append(std::span<const NewCard> cards);
  // A batch that takes its cards one by one, for more cards than memory
  // should hold at once: the header card's lock is taken here and held
  // until Commit or the batch's end. The writer takes no other append
  // meanwhile (kCannotLock, EDEADLK).
  Result<CardBatch> StartBatch();
  // Appends the cards of spool as one batch, in the order they were added:
  // all of them or none, the header card's lock held only while they are
  // written, the largest position checked for all of them first. At
  // "unlock", as for any batch, the cards are in.
  Result<Appended> Append(CardSpool& spool);

  // Closes the file; a writer that was moved from or closed refuses every
  // append with kClosed.
  void Close();

 private:
  friend class CardBatch;
  CardWriter(int fd, std::string name, SyncLevel sync)
      : fd_(fd), name_(std::move(name)), sync_(sync) {}
  Result<CardBatch> Start(std::uint32_t length, std::int64_t reserve);

  int fd_ = -1;
  std::string name_;
  SyncLevel sync_ = SyncLevel::kDurable;
  // What the file lies on (core/descriptors/SharedFiles.h), asked once per
  // open.
  std::uint8_t sharing_ = 0;
  bool batch_open_ = false;
};

// Cards going past TailByte under the header card's lock, visible to
// nobody until Commit rewrites the header card. Memory stays at one block,
// whatever the number of cards. Valid while its writer lives and stays
// where it is (a writer must not be moved while a batch of it is open).
class CARDFILE_EXPORT CardBatch {
 public:
  CardBatch(CardBatch&& other) noexcept;
  CardBatch& operator=(CardBatch&&) = delete;
  CardBatch(const CardBatch&) = delete;
  CardBatch& operator=(const CardBatch&) = delete;
  // Abandons the batch unless it was committed.
  ~CardBatch();

  // Adds a card behind the ones added before; answers its position. A
  // failure ends the batch: every later Add and the Commit give it back.
  Result<FilePos> Add(const NewCard& card);
  // Writes what is held back, links the old TailCard to the first card and
  // rewrites the header card; releases the lock. A batch of no cards
  // changes nothing.
  Result<Appended> Commit();
  // Releases the lock and leaves the header card as it was: the cards added
  // lie past TailByte, where the next append takes them over.
  void Abandon();

  std::uint64_t cards() const;

 private:
  friend class CardWriter;
  // The batch's one plan and one port of the append protocol, made at its
  // start (core/write/CardWriter.cpp).
  struct Append;
  CardBatch(CardWriter& writer, const HeaderCardRecord& header, std::uint32_t length);
  // Gives the locks back; answers the errno value of a failed release of
  // the header card's lock, after which the writer is closed.
  int Release();
  // The error that ended the batch, kept for every later call.
  Error Fail(Error error);

  CardWriter* writer_;
  std::unique_ptr<Append> append_;
  std::optional<DateStamp> stamp_;
  std::optional<Error> failed_;
  bool done_ = false;
  // Other machines may share the file: what was written under the lock goes
  // to the server before the lock is given back.
  bool shared_ = false;
};

// Cards held in a file of their own that has no name (in TMPDIR, else
// /tmp) until CardWriter::Append(spool) puts them into a card file as one
// batch: a program that gathers its cards slowly, from a pipe say, holds no
// card file's lock meanwhile, and its memory stays at one block however
// many cards it gathers. Nothing of it outlives the process.
class CARDFILE_EXPORT CardSpool {
 public:
  // name: the card file the cards are for, to name in errors (step
  // "spool").
  static Result<CardSpool> Open(std::string_view name);

  CardSpool(CardSpool&& other) noexcept;
  CardSpool& operator=(CardSpool&&) = delete;
  CardSpool(const CardSpool&) = delete;
  CardSpool& operator=(const CardSpool&) = delete;
  ~CardSpool();

  // Adds a card behind the ones added before. A failure ends the spool:
  // every later Add and the append give it back.
  Result<void> Add(const NewCard& card);

  std::uint64_t cards() const { return cards_; }
  // The bytes the cards take in a card file, card headers included.
  std::int64_t length() const { return length_; }

 private:
  friend class CardWriter;
  CardSpool(int fd, std::string name);
  Result<void> Flush();
  // Hands each card to add, in order, reading the spool a block at a time.
  Result<void> ForEach(const std::function<Result<void>(const NewCard&)>& add);

  int fd_ = -1;
  std::string name_;
  std::vector<std::byte> block_;
  std::int64_t written_ = 0;  // bytes of the spool file so far
  std::uint64_t cards_ = 0;
  std::int64_t length_ = 0;
  std::optional<Error> failed_;
};

}  // namespace cardfile
