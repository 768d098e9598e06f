// Whether the test runs under AddressSanitizer, which takes over failed
// allocations and stack overflows itself, before the frame's routines could
// see them.
#pragma once

namespace cardfile::testsupport {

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

}  // namespace cardfile::testsupport
