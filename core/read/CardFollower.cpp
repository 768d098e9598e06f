// The follower: a walk along the chain against one look at the header
// card; at its end, a wait for the file to change, a new look, and the walk
// again from the last card handed back.
#include "cardfile/CardFollower.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "core/descriptors/DescriptorIo.h"
#include "core/descriptors/FileWatch.h"
#include "core/descriptors/SharedFiles.h"
#include "core/read/CardReaderInternal.h"
#include "core/read/CardSource.h"
#include "core/read/ReaderFindings.h"

namespace cardfile {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// While an append holds the header card, the shared lock is tried again
// after a pause that starts shorter than a local append takes and doubles
// up to the longest; a repair may hold it for long.
constexpr long long kFirstPause = 20'000;       // ns
constexpr long long kLongestPause = 2'000'000;  // ns

long long NanosecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now());
  return std::max<long long>(0, left.count());
}

bool SameLook(const HeaderSnapshot& a, const HeaderSnapshot& b) {
  return a.file_length == b.file_length && a.header_bytes == b.header_bytes &&
         a.header_card == b.header_card;
}

// The card as it was handed back, but for its nxt_infile: the one field an
// append changes after the card is written.
bool SameButLink(const ChainCard& a, const ChainCard& b) {
  CardHeaderRecord head = a.header;
  head.nxt_infile = b.header.nxt_infile;
  return a.Whole() && b.Whole() && head == b.header && a.body == b.body;
}

}  // namespace

struct CardFollower::State {
  enum class Taken { kTaken, kStopped, kTimedOut };

  std::string name;
  std::unique_ptr<FileSource> source;  // closes the file
  int fd = -1;
  FileIdentity identity;
  Sharing sharing = Sharing::kLocal;
  FileWatch watch;
  std::optional<FollowStop> halt;
  Clock::duration interval{};
  Clock::time_point next_look{};     // where nothing tells of changes
  HeaderSnapshot snapshot;           // the look the walk goes by
  std::optional<CardCursor> cursor;  // the walk of that look, until it ends
  // The card handed back last (or where the follow started): the next look
  // goes on from it.
  std::optional<ChainCard> last;
  // What the next card is held to: the card before it, and where that ends.
  FilePos expected_prv = kNoCard;
  std::int64_t expected_from = kHeaderCardSize;
  std::optional<Error> failure;
  bool for_good = false;  // the error is the last word
  // Whether the look the walk goes by made the reader's coherence calls; a
  // local file's always does.
  bool coherent_look = true;

  bool told_of_changes() const { return sharing == Sharing::kLocal && watch.watching(); }

  bool Fail(Error what, bool lasting) {
    failure = std::move(what);
    for_good = lasting;
    return false;
  }

  Error Damaged(const Finding& problem) const {
    Error damaged = MakeError(ErrorCode::kDamagedFile, name, 0);
    damaged.text += ": offset " + std::to_string(problem.offset) + ": " + problem.text;
    return damaged;
  }

  Error Changed(const std::string& what) const {
    Error changed = MakeError(ErrorCode::kFileChanged, name, 0);
    changed.text += ": " + what;
    return changed;
  }

  // The header card and the length under the shared lock, as a reader
  // loads them. The lock is tried rather than waited for, so that a stop
  // is heard while an append or a repair holds it. On a file that other
  // machines share, a look that is not coherent leaves the reader's fsync
  // out (see LookedLength): what it finds is the server's as far as the
  // client's caches let it be, and a finding is made sure of by a coherent
  // look before it is reported.
  Taken TakeLook(HeaderSnapshot& into, const Deadline& deadline, int& error,
                 bool coherent = false) {
    error = 0;
    long long pause = kFirstPause;
    bool locked = false;
    for (;;) {
      const int refused = TrySharedLock(fd, kHeaderCardStart, kHeaderCardSize);
      if (refused == 0) {
        locked = true;
        break;
      }
      // Where the file system has no locks, the header card is read all the
      // same, as the reader reads it: only an append could tear it.
      if (refused != EAGAIN && refused != EACCES) break;
      if (deadline && Clock::now() >= *deadline) return Taken::kTimedOut;
      int ignored = 0;
      if (FileWatch().Wait(halt->descriptor(), pause, ignored) == FileWatch::Woken::kStopped) {
        return Taken::kStopped;
      }
      pause = std::min(pause * 2, kLongestPause);
    }
    next_look = Clock::now() + interval;
    HeaderSnapshot look;
    if (sharing == Sharing::kLocal) {
      FileKind kind = FileKind::kRegular;
      error = DescribeFile(fd, kind, look.file_length);
    } else if (coherent) {
      error = CoherentLength(fd, sharing, false, look.file_length);
    } else {
      error = LookedLength(fd, look.file_length);
    }
    std::array<std::byte, kHeaderCardSize> bytes{};
    if (error == 0) error = ReadAt(fd, kHeaderCardStart, bytes, look.header_bytes);
    if (locked) UnlockRange(fd, kHeaderCardStart, kHeaderCardSize);
    if (error != 0) return Taken::kTaken;
    if (look.header_bytes == kHeaderCardSize) look.header_card = DecodeHeaderCard(bytes);
    // A header card newer than the length the client's caches gave: the
    // cards below its TailByte are read all the same, and any that is not
    // there yet is a finding that the coherent look makes sure of.
    if (!coherent && sharing != Sharing::kLocal && look.header_card &&
        look.header_card->TailByte > look.file_length) {
      look.file_length = look.header_card->TailByte;
    }
    into = look;
    coherent_look = coherent || sharing == Sharing::kLocal;
    return Taken::kTaken;
  }

  // Why the walk cannot go by this header card, if it cannot: appends
  // refuse it too.
  static std::optional<Finding> HeaderProblem(const HeaderSnapshot& look) {
    if (!look.header_card) return HeaderCutOff(look.header_bytes);
    const HeaderCardRecord& h = *look.header_card;
    if (DescribesCardFile(h, look.file_length)) return std::nullopt;
    return Damage(kHeaderCardStart,
                  "the header card (HeadCard " + std::to_string(h.HeadCard) + ", TailCard " +
                      std::to_string(h.TailCard) + ", TailByte " + std::to_string(h.TailByte) +
                      ") does not describe a card file of " + Bytes(look.file_length));
  }

  // The rules a card must meet to be handed back, besides those the walk
  // holds it to: whole, of a known size, below TailByte, right behind the
  // card before it or further on (a repair leaves gaps), and linked back
  // to it.
  std::optional<Finding> CardProblem(const ChainCard& card) const {
    if (!card.Whole()) {
      const std::int64_t need =
          card.HeaderWhole() ? card.End() - card.position : std::int64_t{kCardHeaderSize};
      return Damage(
          card.position,
          CutOffText(card.HeaderWhole(),
                     static_cast<std::int64_t>(card.header_bytes + card.body_bytes), need));
    }
    if (card.kind == BodyKind::kOther) {
      return Damage(std::int64_t{card.position} + kBodySizeOffset,
                    BodySizeText(card.header.bodysize));
    }
    const FilePos tail_byte = snapshot.header_card->TailByte;
    if (card.End() > tail_byte) {
      return Damage(card.position, "the card ends at " + std::to_string(card.End()) +
                                       ", past TailByte " + std::to_string(tail_byte));
    }
    if (card.position < expected_from) {
      return Damage(std::int64_t{expected_prv} + kNxtInfileOffset,
                    "nxt_infile " + std::to_string(card.position) +
                        " leads into its own card, which ends at " + std::to_string(expected_from));
    }
    const FilePos prv = card.header.prv_infile;
    if (prv != expected_prv) {
      return Damage(std::int64_t{card.position} + kPrvInfileOffset,
                    expected_prv == kNoCard
                        ? "prv_infile of the first card is " + std::to_string(prv) + ", not 0"
                        : "prv_infile is " + std::to_string(prv) +
                              ", but the card before it in the chain is at " +
                              std::to_string(expected_prv));
    }
    return std::nullopt;
  }

  // Where a walk that reached the chain's end ended, against the header
  // card: the next append links to TailCard, so a chain that ends anywhere
  // else would never show it.
  std::optional<Finding> EndProblem(const CardCursor& walk) const {
    if (walk.stop()->end == WalkEnd::kNoCards) return std::nullopt;
    const HeaderCardRecord& h = *snapshot.header_card;
    const ChainCard& end = walk.card();
    if (end.position != h.TailCard) {
      return Damage(end.position,
                    "the chain ends with this card, but TailCard is " + std::to_string(h.TailCard));
    }
    if (end.End() < h.TailByte) {
      return Damage(end.End(),
                    "the chain ends here, before TailByte " + std::to_string(h.TailByte));
    }
    return std::nullopt;
  }

  void Took(const ChainCard& card) {
    last = card;
    expected_prv = card.position;
    expected_from = card.End();
  }

  // Whether the name still leads to the file followed.
  std::optional<Error> Lost() const {
    FileIdentity named;
    const int missing = IdentityOfName(name.c_str(), named);
    if (missing == ENOENT || missing == ENOTDIR) return MakeError(ErrorCode::kFileRemoved, name, 0);
    if (missing == 0 && !(named == identity)) {
      Error replaced = MakeError(ErrorCode::kFileReplaced, name, 0);
      replaced.text += ": another file has its name now";
      return replaced;
    }
    // The name may still be cached where other machines removed the file.
    FileIdentity now;
    bool linked = true;
    const int gone = IdentityOf(fd, now, linked);
    if (gone == ENOENT || gone == ESTALE || (gone == 0 && !linked)) {
      return MakeError(ErrorCode::kFileRemoved, name, 0);
    }
    return std::nullopt;
  }

  // A walk against the new look, from the card handed back last, which
  // must still be there as it was; or from HeadCard when there is none.
  bool WalkLook(const HeaderSnapshot& look) {
    snapshot = look;
    if (const std::optional<Finding> problem = HeaderProblem(look)) {
      return Fail(Damaged(*problem), false);
    }
    source->Forget();
    source->ExpectLength(look.file_length);
    cursor.emplace(CursorAccess::Over(*source, look, name));
    if (!last) return true;
    const FilePos tail_byte = look.header_card->TailByte;
    if (last->End() > tail_byte) {
      cursor.reset();
      return Fail(Changed("TailByte went back to " + std::to_string(tail_byte) +
                          ", before the end of the card at " + std::to_string(last->position) +
                          " handed back last"),
                  true);
    }
    if (CursorAccess::ResumeAt(*cursor, last->position) != 0) {
      Error failed = *cursor->error();
      cursor.reset();
      return Fail(std::move(failed), false);
    }
    if (!SameButLink(cursor->card(), *last)) {
      cursor.reset();
      return Fail(Changed("the card at " + std::to_string(last->position) +
                          ", handed back last, is no longer as it was"),
                  true);
    }
    return true;
  }

  // After a finding of a look that was not coherent: the walk again, by a
  // coherent look, whose findings are reported. True when it may go on;
  // false with failure set, or with none when the deadline passed first.
  bool Recheck(const Deadline& deadline) {
    failure.reset();
    for_good = false;
    cursor.reset();
    HeaderSnapshot look;
    int error = 0;
    switch (TakeLook(look, deadline, error, true)) {
      case Taken::kTaken:
        break;
      case Taken::kTimedOut:
        return false;
      case Taken::kStopped:
        return Fail(MakeError(ErrorCode::kStopped, name, 0), true);
    }
    if (error != 0) return Fail(MakeError(ErrorCode::kCannotRead, name, error), false);
    return WalkLook(look);
  }

  // A finding: reported, or first made sure of where the look was not
  // coherent. True when the walk goes on.
  bool Found(Error finding, bool lasting, const Deadline& deadline) {
    cursor.reset();
    if (coherent_look) return Fail(std::move(finding), lasting);
    return Recheck(deadline);
  }

  // WalkLook, with its findings made sure of.
  bool Walk(const HeaderSnapshot& look, const Deadline& deadline) {
    if (WalkLook(look)) return true;
    if (coherent_look || failure->code == ErrorCode::kCannotRead) return false;
    return Recheck(deadline);
  }

  // Puts the walk where the follow starts.
  std::optional<Error> Start(const FollowFrom& from) {
    cursor.emplace(CursorAccess::Over(*source, snapshot, name));
    switch (from.where) {
      case FollowFrom::Where::kFirstCard:
        return std::nullopt;
      case FollowFrom::Where::kCard:
      case FollowFrom::Where::kAfterCard: {
        const bool again = from.where == FollowFrom::Where::kCard;
        if (!CursorAccess::Seek(*cursor, from.position, again)) {
          return NoCardAt(*cursor, from.position, name);
        }
        if (again) {
          // The card the follow starts with is held to its own links.
          expected_prv = cursor->card().header.prv_infile;
          expected_from = cursor->card().position;
        } else {
          Took(cursor->card());
        }
        return std::nullopt;
      }
      case FollowFrom::Where::kEnd:
        break;
    }
    CursorAccess::SkipToEnd(*cursor);
    if (cursor->error()) return *cursor->error();
    const WalkStop& stop = *cursor->stop();
    std::optional<Finding> problem = stop.Complete() ? EndProblem(*cursor) : stop.problem;
    if (problem) return Damaged(*problem);
    if (stop.cards != 0) Took(cursor->card());
    cursor.reset();
    return std::nullopt;
  }

  enum class Waited { kLook, kTimedOut, kStopped, kFailed };
  Waited WaitForChange(const Deadline& deadline, int& error) {
    // Where nothing tells of changes, the looks keep their own time,
    // whatever the timeouts of the calls that wait for them.
    Deadline until = deadline;
    if (!told_of_changes()) until = until ? std::min(*until, next_look) : next_look;
    const long long timeout = until ? NanosecondsUntil(*until) : -1;
    switch (watch.Wait(halt->descriptor(), timeout, error)) {
      case FileWatch::Woken::kChanged:
        return Waited::kLook;
      case FileWatch::Woken::kStopped:
        return Waited::kStopped;
      case FileWatch::Woken::kFailed:
        return Waited::kFailed;
      case FileWatch::Woken::kTimedOut:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (!told_of_changes() && now >= next_look) return Waited::kLook;
    return deadline && now >= *deadline ? Waited::kTimedOut : Waited::kLook;
  }
};

CardFollower::CardFollower(std::unique_ptr<State> state) : state_(std::move(state)) {}
CardFollower::~CardFollower() = default;
CardFollower::CardFollower(CardFollower&&) noexcept = default;
CardFollower& CardFollower::operator=(CardFollower&&) noexcept = default;

Result<CardFollower> CardFollower::Open(std::string_view name, FollowOptions options) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.name = std::string(name);
  if (const int error = OpenForReading(s.name.c_str(), false, s.fd); error != 0) {
    return MakeError(ErrorCode::kCannotOpen, name, error);
  }
  s.source = std::make_unique<FileSource>(s.fd, true);
  FileKind kind = FileKind::kOther;
  std::int64_t length = 0;
  if (const int error = DescribeFile(s.fd, kind, length); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  if (kind == FileKind::kDirectory) return MakeError(ErrorCode::kIsDirectory, name, EISDIR);
  if (kind != FileKind::kRegular) return MakeError(ErrorCode::kNotRegularFile, name, 0);
  bool linked = true;
  if (const int error = IdentityOf(s.fd, s.identity, linked); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  if (options.stop) {
    s.halt = std::move(options.stop);
  } else {
    Result<FollowStop> stop = FollowStop::Make();
    if (!stop) return MakeError(ErrorCode::kCannotOpen, name, stop.error().system_error, "stop");
    s.halt = std::move(*stop);
  }
  s.sharing = SharingOf(s.fd);
  s.interval = std::max<Clock::duration>(options.interval, std::chrono::milliseconds(1));
  // Before the first look: a change after it must wake the first wait.
  // Refused (no inotify instance left), the follower looks at the interval.
  s.watch.Watch(s.fd, s.name.c_str());

  int error = 0;
  // The first look is a reader's, coherence calls and all.
  if (s.TakeLook(s.snapshot, std::nullopt, error, true) == State::Taken::kStopped) {
    return MakeError(ErrorCode::kStopped, name, 0);
  }
  if (error != 0) return MakeError(ErrorCode::kCannotRead, name, error);
  if (const std::optional<Finding> problem = State::HeaderProblem(s.snapshot)) {
    return s.Damaged(*problem);
  }
  s.source->ExpectLength(s.snapshot.file_length);
  if (std::optional<Error> refused = s.Start(options.from)) return std::move(*refused);
  return CardFollower(std::move(state));
}

const std::string& CardFollower::name() const {
  return state_->name;
}

bool CardFollower::told_of_changes() const {
  return state_->told_of_changes();
}

const ChainCard& CardFollower::card() const {
  static const ChainCard kNone{};
  return state_->last ? *state_->last : kNone;
}

const std::optional<Error>& CardFollower::error() const {
  return state_->failure;
}

void CardFollower::Stop() const {
  state_->halt->Request();
}

bool CardFollower::Next(std::optional<std::chrono::milliseconds> timeout) {
  State& s = *state_;
  if (s.for_good) return false;
  s.failure.reset();
  // Taken when the first wait may come: a card at hand needs no clock.
  Deadline deadline;
  const auto set_deadline = [&] {
    if (timeout && !deadline) deadline = Clock::now() + *timeout;
  };
  // A new look at the header card, and the walk over what it adds. Answers
  // what Next is to answer, or nothing to go round again; same says whether
  // the look found the file as the last one did.
  const auto look_again = [&](bool& same) -> std::optional<bool> {
    HeaderSnapshot look;
    int error = 0;
    switch (s.TakeLook(look, deadline, error)) {
      case State::Taken::kTaken:
        break;
      case State::Taken::kTimedOut:
        return false;
      case State::Taken::kStopped:
        return s.Fail(MakeError(ErrorCode::kStopped, s.name, 0), true);
    }
    if (error != 0) return s.Fail(MakeError(ErrorCode::kCannotRead, s.name, error), false);
    same = SameLook(look, s.snapshot);
    if (!same && !s.Walk(look, deadline)) return false;
    return std::nullopt;
  };
  for (;;) {
    if (s.halt->requested()) return s.Fail(MakeError(ErrorCode::kStopped, s.name, 0), true);
    if (s.cursor) {
      if (s.cursor->Next()) {
        if (const std::optional<Finding> problem = s.CardProblem(s.cursor->card())) {
          set_deadline();
          if (!s.Found(s.Damaged(*problem), false, deadline)) return false;
          continue;
        }
        s.Took(s.cursor->card());
        return true;
      }
      if (s.cursor->error()) {
        Error failed = *s.cursor->error();
        s.cursor.reset();
        return s.Fail(std::move(failed), false);
      }
      const WalkStop& stop = *s.cursor->stop();
      const std::optional<Finding> problem =
          stop.Complete() ? s.EndProblem(*s.cursor) : stop.problem;
      s.cursor.reset();
      if (problem) {
        set_deadline();
        if (!s.Found(s.Damaged(*problem), false, deadline)) return false;
        continue;
      }
    }
    // All the look holds has been handed back. Whether the name still
    // leads here is asked now, so that a removal told of together with the
    // last append is not missed; what came before it is handed back first.
    set_deadline();
    bool same = false;
    if (std::optional<Error> lost = s.Lost()) {
      if (const std::optional<bool> answer = look_again(same)) return *answer;
      if (same) return s.Fail(std::move(*lost), true);
      continue;
    }
    // Then wait for a change.
    int error = 0;
    switch (s.WaitForChange(deadline, error)) {
      case State::Waited::kLook:
        break;
      case State::Waited::kTimedOut:
        return false;
      case State::Waited::kStopped:
        return s.Fail(MakeError(ErrorCode::kStopped, s.name, 0), true);
      case State::Waited::kFailed:
        return s.Fail(MakeError(ErrorCode::kCannotRead, s.name, error, "wait"), false);
    }
    if (const std::optional<bool> answer = look_again(same)) return *answer;
  }
}

}  // namespace cardfile
