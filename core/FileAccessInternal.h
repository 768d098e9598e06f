// The file access layer's operations that only the library itself uses:
// they take paths as they are, without MakeDosPath, or reach the clock.
#pragma once

#include <cstdint>
#include <string_view>

namespace cardfile {

// Gives the file at temp_path (a path as CreateTempHandle made it, used as it
// is) the name new_name as well; refused with 80 when new_name exists.
void LinkFile(const char* temp_path, std::string_view new_name);
void DeletePath(const char* path);

// Read and set the system clock; false when the system refuses.
bool GetClock(std::int64_t& seconds_since_epoch, std::int32_t& nanoseconds);
bool SetClock(std::int64_t seconds_since_epoch, std::int32_t nanoseconds);

}  // namespace cardfile
