// The system's clock and its time zone, as the date stamp and the local
// calendar time read them.
#pragma once

#include <cstdint>
#include <ctime>

namespace cardfile {

// The local time of seconds since the epoch, in the zone read when the
// program started (or by the last tzset); false when it cannot be had.
bool BreakDownLocalTime(std::int64_t seconds, std::tm& fields);

// Read and set the system clock; false when the system refuses.
bool GetClock(std::int64_t& seconds_since_epoch, std::int32_t& nanoseconds);
bool SetClock(std::int64_t seconds_since_epoch, std::int32_t nanoseconds);

}  // namespace cardfile
