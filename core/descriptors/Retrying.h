// Calls that wait for nothing may still be interrupted by a signal; the file
// access layer repeats them then, as it repeats its transfers.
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
