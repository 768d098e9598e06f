// Fixed-width text fields of the cards, filled and read back by tests. Header
// only and free of GoogleTest, so that the fuzz target can use it too.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace cardfile::testsupport {

// The characters that fit, then NUL up to the end of the field: no byte of
// an earlier text is left.
template <std::size_t N>
void SetTextPadded(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  for (std::size_t i = 0; i < text.size() && i < N; ++i) field[i] = text[i];
}

// As line input leaves a field: the characters that fit, then one NUL if
// there is room; the bytes behind it keep the tail of an earlier text.
template <std::size_t N>
void SetTextKeepingTail(std::array<char, N>& field, std::string_view text) {
  const std::size_t n = text.size() < N ? text.size() : N;
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
  if (n < N) field[n] = '\0';
}

// The whole field, every byte.
template <std::size_t N>
std::string FieldBytes(const std::array<char, N>& field) {
  return std::string(field.data(), N);
}

// The text of a field: up to its first NUL, or the whole field.
template <std::size_t N>
std::string TextOf(const std::array<char, N>& field) {
  const std::string all = FieldBytes(field);
  return all.substr(0, all.find('\0'));
}

}  // namespace cardfile::testsupport
