#include "core/stamp/SystemClock.h"

#include <time.h>

#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

// The zone is read once, at start-up: localtime would look at the zone's
// file again for every stamp, localtime_r does not.
[[maybe_unused]] const bool g_zone_read = [] {
  tzset();
  return true;
}();

}  // namespace

bool BreakDownLocalTime(std::int64_t seconds, std::tm& fields) {
  const auto value = static_cast<time_t>(seconds);
  return localtime_r(&value, &fields) != nullptr;
}

bool GetClock(std::int64_t& seconds_since_epoch, std::int32_t& nanoseconds) {
  long long seconds = 0;
  long nanos = 0;
  if (Calls().get_clock(&seconds, &nanos) != 0) return false;
  seconds_since_epoch = seconds;
  nanoseconds = static_cast<std::int32_t>(nanos);
  return true;
}

bool SetClock(std::int64_t seconds_since_epoch, std::int32_t nanoseconds) {
  return Calls().set_clock(seconds_since_epoch, nanoseconds) == 0;
}

}  // namespace cardfile
