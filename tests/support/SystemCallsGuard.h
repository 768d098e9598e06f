// Replacement system calls for the file access layer, for one scope.
#pragma once

#include "frame/SystemCalls.h"

namespace cardfile::testsupport {

// Installs calls and puts the previous ones back, whatever way the scope is
// left.
class SystemCallsGuard final {
 public:
  explicit SystemCallsGuard(const SystemCalls& calls)
      : previous_(SetSystemCallsForTesting(calls)) {}
  ~SystemCallsGuard() { SetSystemCallsForTesting(previous_); }
  SystemCallsGuard(const SystemCallsGuard&) = delete;
  SystemCallsGuard& operator=(const SystemCallsGuard&) = delete;

 private:
  SystemCalls previous_;
};

}  // namespace cardfile::testsupport
