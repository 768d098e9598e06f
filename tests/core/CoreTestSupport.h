// What the tests of the card file core use besides the shared support: the
// bytes of files as vectors, a time zone for one scope, where a handle
// stands, and the diagnostics of a failed open.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/FileAccess.h"
#include "frame/SystemCalls.h"
#include "tests/support/Capture.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile::testsupport {

// The diagnostics of a FirstCard.OpenFile that fails, in their order.
inline constexpr std::array<std::string_view, 7> kOpenFailure{
    "FirstCard.OpenFile Crashola #1!  Unable to open file!",
    "FirstCard.OpenFile Crashola #1!  Unable to load HeadCard pointer!",
    "FirstCard.OpenFile Crashola #2!  Unable to load HeadByte pointer!",
    "FirstCard.OpenFile Crashola #3!  Unable to load TailCard pointer!",
    "FirstCard.OpenFile Crashola #4!  Unable to load TailByte pointer!",
    "FirstCard.OpenFile Crashola #5!  Unable to load FileType!",
    "FirstCard.OpenFile Crashola #6!  Unable to load MaxSize!",
};

using Bytes = std::vector<std::uint8_t>;

// Bytes as the core's tests spell them.
inline Bytes AsBytes(std::string_view bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// The shared file helpers, with those bytes.
inline Bytes ReadFileBytes(const std::string& name) {
  return AsBytes(ReadFile(name));
}

inline void WriteFileBytes(const std::string& name, const Bytes& bytes) {
  WriteFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The time zone TZ for one scope; the previous one comes back afterwards.
class TimeZoneGuard final {
 public:
  explicit TimeZoneGuard(const char* tz) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    Set(tz);
  }
  ~TimeZoneGuard() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

  static void Set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// The current position of an open handle, by a seek of 0 from the current
// position.
inline FilePos PositionOf(FileHandle handle) {
  FilePos pos = 0;
  SeekHandle(handle, kFromCurrent, pos);
  return pos;
}

}  // namespace cardfile::testsupport
