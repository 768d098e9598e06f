// The body shared by room and floor cards: a name, the name of the file one
// level down, two positions and a list block, 177 bytes in all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/FileAccess.h"
#include "core/classes/FieldIo.h"

namespace cardfile {

struct PlaceBody {
  std::array<char, kNameSize>& name;
  std::array<char, kFileNameSize>& file_name;
  FilePos& first_ptr;
  FilePos& last_ptr;
  std::array<std::byte, kListSize>& list;
};

// One diagnostic per field, in the order of the body.
struct PlaceDiagnostics {
  std::string_view name;
  std::string_view file_name;
  std::string_view first_ptr;
  std::string_view last_ptr;
  std::string_view list;
};

// Adds the five fields to a card's record, behind its card header.
void AddPlaceBody(RecordWriter& out, const PlaceBody& body, const PlaceDiagnostics& diagnostics);
void AddPlaceBody(RecordReader& in, const PlaceBody& body, const PlaceDiagnostics& diagnostics);

// A fixed text field as the console and the layer take it: the whole field,
// which they end at its first NUL themselves. (The reader's FieldText cuts at
// the NUL instead.)
template <std::size_t N>
std::string_view WholeField(const std::array<char, N>& field) {
  return std::string_view(field.data(), field.size());
}

}  // namespace cardfile
