// The stop of followers, and the signals routed to it.
#include <atomic>
#include <cerrno>
#include <span>

#include "cardfile/CardFollower.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/descriptors/FileWatch.h"
#include "frame/SignalRoute.h"

namespace cardfile {

struct FollowStopState {
  explicit FollowStopState(int descriptor) : fd(descriptor) {}
  ~FollowStopState() { CloseDescriptor(fd); }
  FollowStopState(const FollowStopState&) = delete;
  FollowStopState& operator=(const FollowStopState&) = delete;

  // The flag for a follower between two cards, which polls nothing; the
  // descriptor for one that waits.
  void Raise() {
    requested.store(true, std::memory_order_relaxed);
    RaiseStopDescriptor(fd);
  }

  const int fd;
  std::atomic<bool> requested{false};
};

static_assert(std::atomic<bool>::is_always_lock_free, "a signal routine sets it");

Result<FollowStop> FollowStop::Make() {
  int fd = -1;
  if (const int error = MakeStopDescriptor(fd); error != 0) {
    return MakeError(ErrorCode::kCannotOpen, "", error, "stop");
  }
  return FollowStop(std::make_shared<FollowStopState>(fd));
}

void FollowStop::Request() const {
  state_->Raise();
}

bool FollowStop::requested() const {
  return state_->requested.load(std::memory_order_relaxed);
}

int FollowStop::descriptor() const {
  return state_->fd;
}

namespace {

// What the signal routine raises: a plain pointer, since a routine may not
// touch a shared_ptr's count. StopOnSignals keeps the state alive meanwhile.
std::atomic<FollowStopState*> g_signalled{nullptr};
static_assert(std::atomic<FollowStopState*>::is_always_lock_free, "a signal routine reads it");

void OnStopSignal(int) {
  if (FollowStopState* state = g_signalled.load()) state->Raise();
}

}  // namespace

struct StopOnSignals::Route {
  Route(std::shared_ptr<FollowStopState> kept, std::initializer_list<int> signals)
      : state(std::move(kept)),
        previous(g_signalled.exchange(this->state.get())),
        route(std::span<const int>(signals.begin(), signals.size()), OnStopSignal) {}
  ~Route() { g_signalled.store(previous); }

  std::shared_ptr<FollowStopState> state;
  FollowStopState* previous;
  SignalRoute route;  // last: the routines go before the state does
};

StopOnSignals::StopOnSignals(const FollowStop& stop, std::initializer_list<int> signals)
    : route_(std::make_unique<Route>(stop.state_, signals)) {}

StopOnSignals::~StopOnSignals() = default;

}  // namespace cardfile
