// Signals routed, for a while, to a routine that only takes note of them:
// for code that ends at a moment of its own choosing (a follower between
// two cards) rather than inside the signal routine.
#pragma once

#include <memory>
#include <span>

#include "cardfile/Export.h"

namespace cardfile {

class CARDFILE_INTERNAL_API SignalRoute final {
 public:
  // Calls routine for each of signals while the route lives, with the
  // signals blocked during it and interrupted calls restarted (SA_RESTART:
  // a write of a line goes on to its end); a wait that no restart takes up,
  // such as poll's, sees EINTR. routine must be safe in a signal routine.
  SignalRoute(std::span<const int> signals, void (*routine)(int));
  // Puts back the routines that were in place before.
  ~SignalRoute();
  SignalRoute(const SignalRoute&) = delete;
  SignalRoute& operator=(const SignalRoute&) = delete;

 private:
  struct Before;
  std::unique_ptr<Before> before_;
};

}  // namespace cardfile
