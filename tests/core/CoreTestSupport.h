// What the tests of the card file core use: the shared scratch directory,
// capture, whole-file and system-call helpers, with the bytes as vectors.
#pragma once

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

namespace cardfile::testing {

using Bytes = std::vector<std::uint8_t>;

using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::InWorkDir;
using testsupport::SystemCallsGuard;

// The shared file helpers, with the bytes as the core's tests spell them.
inline Bytes ReadFileBytes(const std::string& name) {
  const std::string bytes = testsupport::ReadFile(name);
  return Bytes(bytes.begin(), bytes.end());
}

inline void WriteFileBytes(const std::string& name, const Bytes& bytes) {
  testsupport::WriteFile(
      name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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

}  // namespace cardfile::testing
