// Little-endian numbers in strings of bytes, as card files hold them. Coded
// apart from the library, so that no test checks the library against itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cardfile::testsupport {

// The number at offset; throws std::out_of_range when bytes end before it.
std::int32_t Le32At(std::string_view bytes, std::size_t offset);
std::uint16_t Le16At(std::string_view bytes, std::size_t offset);
void PutLe16(std::string& bytes, std::uint16_t value);
void PutLe32(std::string& bytes, std::int32_t value);
// Overwrites the four bytes at offset.
void PatchLe32(std::string& bytes, std::size_t offset, std::int32_t value);

}  // namespace cardfile::testsupport
