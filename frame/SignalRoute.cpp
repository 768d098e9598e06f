/*
 * Swaps the handlers of a list of signals for an object's lifetime, keeping the earlier actions in
 * a private vector.
 */
#include "frame/SignalRoute.h"

#include <signal.h>

#include <utility>
#include <vector>

namespace cardfile {

struct SignalRoute::Before {
  std::vector<std::pair<int, struct sigaction>> actions;
};

SignalRoute::SignalRoute(std::span<const int> signals, void (*routine)(int))
    : before_(std::make_unique<Before>()) {
  struct sigaction action {};
  action.sa_handler = routine;
  sigemptyset(&action.sa_mask);
  // With the whole list in the mask, no routed signal can interrupt the routine while it handles
  // another.
  for (const int s : signals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (const int s : signals) {
    struct sigaction old {};
    // Only a signal whose handler was really replaced is noted, so the destructor leaves the
    // others alone.
    if (sigaction(s, &action, &old) == 0) before_->actions.emplace_back(s, old);
  }
}

SignalRoute::~SignalRoute() {
  for (const auto& [s, old] : before_->actions) sigaction(s, &old, nullptr);
}

}  // namespace cardfile
