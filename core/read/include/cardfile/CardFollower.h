// Following a card file: waiting for the cards other programs append, and
// handing each back once, in chain order, as soon as the chain holds it,
// with its position, so that a program can save the position and go on
// after a restart with no card missed and none twice.
//
//   cardfile::FollowOptions options;
//   options.from = cardfile::FollowFrom::After(saved);
//   auto follower = cardfile::CardFollower::Open("log.msg", options);
//   if (!follower) return Report(follower.error());
//   while (follower->Next()) {
//     Use(follower->card());
//     saved = follower->card().position;
//   }
//   return Report(*follower->error());  // kStopped once Stop() was called
//
// The follower reads as CardReader does: the header card and the length
// under the shared lock on the header card, then the cards below that
// TailByte without it, so it never hands back bytes that no append has
// taken in (docs/format.md, "Following a card file"). It writes nothing,
// prints nothing and never ends the process; every failure is an Error.
// On a local file it waits for the system's word of a change (inotify), at
// no cost while nothing comes; on a file system that other machines share
// it looks at an interval, asking for the server's length each time, and
// makes sure of a finding with a reader's coherence calls before it reports
// it.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cardfile/CardFormat.h"
#include "cardfile/CardReader.h"
#include "cardfile/Export.h"
#include "cardfile/Result.h"

namespace cardfile {

// Where a follower starts.
struct CARDFILE_EXPORT FollowFrom {
  enum class Where {
    kFirstCard,  // every card, from HeadCard on
    kEnd,        // only the cards appended from now on
    kCard,       // the card at position first
    kAfterCard,  // the card after the one at position first: a saved position
  };
  Where where = Where::kEnd;
  FilePos position = 0;  // for kCard and kAfterCard: a card of the chain

  static FollowFrom FirstCard() { return {Where::kFirstCard, 0}; }
  static FollowFrom End() { return {Where::kEnd, 0}; }
  static FollowFrom Card(FilePos position) { return {Where::kCard, position}; }
  static FollowFrom After(FilePos position) { return {Where::kAfterCard, position}; }
};

struct FollowStopState;

// Ends the waits of the followers that answer to it, from any thread or
// from a signal routine: their Next answers kStopped from then on. Copies
// share one stop; it lasts as long as its last copy.
class CARDFILE_EXPORT FollowStop {
 public:
  // kCannotOpen when the system gives no descriptor for it.
  static Result<FollowStop> Make();

  // Safe in a signal routine and from any thread; once is for good.
  void Request() const;
  bool requested() const;
  // Readable from the request on, for a caller's own poll.
  int descriptor() const;

 private:
  friend class StopOnSignals;
  explicit FollowStop(std::shared_ptr<FollowStopState> state) : state_(std::move(state)) {}
  std::shared_ptr<FollowStopState> state_;
};

// While it lives, each of the signals requests stop instead of taking its
// own action: the program goes on, and its followers end their waits, so
// that it ends at a moment of its choosing (after a whole line, say).
// Interrupted writes are restarted. The routines in place before come back
// at its end. One at a time in a process: a second one takes the signals
// over until it ends.
class CARDFILE_EXPORT StopOnSignals {
 public:
  StopOnSignals(const FollowStop& stop, std::initializer_list<int> signals);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct Route;
  std::unique_ptr<Route> route_;
};

struct CARDFILE_EXPORT FollowOptions {
  FollowFrom from = FollowFrom::End();
  // How long between two looks where nothing tells of changes: a file that
  // other machines share (nothing tells of their appends), or a local one
  // that the system would not watch (no inotify instance left). On a local
  // file that is watched the follower looks only when told.
  std::chrono::milliseconds interval{1000};
  // The stop the follower answers to; none: one of its own.
  std::optional<FollowStop> stop;
};

class CARDFILE_EXPORT CardFollower {
 public:
  // Opens exactly the file named, for reading only (a regular file only),
  // loads its header card under the shared lock, and walks the chain to
  // where options.from says. kNotInChain when its position is no card of
  // the chain, with where the chain passes it or ends; kDamagedFile when
  // the header card does not describe the file or the walk to the end
  // stops short.
  static Result<CardFollower> Open(std::string_view name, FollowOptions options = {});

  ~CardFollower();
  CardFollower(CardFollower&&) noexcept;
  CardFollower& operator=(CardFollower&&) noexcept;

  const std::string& name() const;
  // True when the system tells of every change (a local file, watched);
  // false when the follower looks at the interval.
  bool told_of_changes() const;

  // Hands back the next card of the chain in card(), waiting for it as long
  // as timeout (none: as long as it takes). False when there is none:
  // error() then says why the follow cannot go on, or is empty when the
  // timeout passed first. The errors:
  //   kStopped       Stop() or the FollowStop was requested: for good
  //   kFileRemoved   no file has the name any more: for good
  //   kFileReplaced  another file has the name: for good
  //   kFileChanged   a card handed back is no longer as it was, or no
  //                  longer below TailByte: the file was written over or
  //                  cut back under the follower: for good
  //   kDamagedFile   the header card or the next card breaks the format's
  //                  rules; the text says where and which
  //   kCannotRead    a read or a wait failed
  // Every card of the file as it was named is handed back before it is
  // called removed or replaced. After kDamagedFile or kCannotRead, Next may
  // be called again: it waits for the next change and looks again, and
  // goes on after the last card handed back once the file is mended.
  bool Next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // The card the last successful Next handed back, body decoded.
  const ChainCard& card() const;
  const std::optional<Error>& error() const;

  // Requests the follower's stop (its own, or the one the options gave,
  // which stops every follower that shares it). Safe from any thread and
  // in a signal routine.
  void Stop() const;

 private:
  struct State;
  explicit CardFollower(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace cardfile
