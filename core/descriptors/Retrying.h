// A call that a signal interrupts before it did anything is made again, the
// one way for every call of the file access layer: transfers, locks that
// wait, opens, stats, links. Never a close: the descriptor is gone even when
// close reports EINTR.
#pragma once

#include <cerrno>

namespace cardfile {

template <typename Call>
auto Retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace cardfile
