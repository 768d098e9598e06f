// Runs a piece of the frame in a forked child with its own standard input,
// output and error, so that tests can see exactly what it writes and how it
// ends without the frame's exits and signal routines touching the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cardfile::frametest {

struct ChildResult {
  // Exit status, or minus the signal number when a signal ended the child;
  // kTimedOut when it had to be killed.
  int exit_code = 0;
  std::string out;
  std::string err;
  // Each write(2) to standard output and error as one record, so that tests
  // can see whether output was buffered.
  std::vector<std::string> out_writes;
  std::vector<std::string> err_writes;
};

inline constexpr int kTimedOut = -1000;

// AddressSanitizer takes over failed allocations and stack overflows itself,
// before the frame's routines could see them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Standard input gives input and then end of input. The child ends with
// status 0 when body returns.
ChildResult RunInChild(std::string_view input, const std::function<void()>& body);

// Moves fd above the standard descriptors and returns it there. The test
// itself may run with standard input or output closed, and then a new pipe
// could take descriptor 0 and be closed again by the redirection in the child.
int AboveStandardDescriptors(int fd);

// Writes all of data to fd, for children that report back.
void WriteRaw(int fd, std::string_view data);

// The offset of address from the start of the executable image, as the fatal
// report gives code addresses.
std::uintptr_t ImageOffsetOf(std::uintptr_t address);

}  // namespace cardfile::frametest
