/*
 * Fixes the order and places of the five body fields in one template that both the writer and the
 * reader go through, so that a change of layout reaches saving and loading together.
 */
#include "cards/PlaceBody.h"

namespace cardfile {

namespace {

// The same fields in the same order whichever way they go.
template <class Record>
void AddFields(Record& record, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  // Places count from the start of the body: behind a 21-byte card header, file_name is expected
  // at 21 + 20 = 41 and the end at 198.
  const std::size_t start = record.size();
  record.Text(body.name, diagnostics.name);
  record.ExpectAt(start + kPlaceFileNameOffset);
  record.Text(body.file_name, diagnostics.file_name);
  record.ExpectAt(start + kFirstPtrOffset);
  record.Pos(body.first_ptr, diagnostics.first_ptr);
  record.ExpectAt(start + kLastPtrOffset);
  record.Pos(body.last_ptr, diagnostics.last_ptr);
  record.ExpectAt(start + kListOffset);
  record.Bytes(body.list, diagnostics.list);
  record.ExpectAt(start + kPlaceBodySize);
}

}  // namespace

void AddPlaceBody(RecordWriter& out, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  AddFields(out, body, diagnostics);
}

void AddPlaceBody(RecordReader& in, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  AddFields(in, body, diagnostics);
}

}  // namespace cardfile
