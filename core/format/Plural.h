// A count and its noun, as the findings, the repair's reasons and the tool give them:
// "1 byte", "3 bytes".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cardfile {

inline std::string Plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace cardfile
