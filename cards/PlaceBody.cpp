#include "cards/PlaceBody.h"

namespace cardfile {

void AddPlaceBody(RecordWriter& out, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  const std::size_t start = out.size();
  out.Text(body.name, diagnostics.name);
  out.ExpectAt(start + kPlaceFileNameOffset);
  out.Text(body.file_name, diagnostics.file_name);
  out.ExpectAt(start + kFirstPtrOffset);
  out.Pos(body.first_ptr, diagnostics.first_ptr);
  out.ExpectAt(start + kLastPtrOffset);
  out.Pos(body.last_ptr, diagnostics.last_ptr);
  out.ExpectAt(start + kListOffset);
  out.Bytes(body.list, diagnostics.list);
  out.ExpectAt(start + kPlaceBodySize);
}

void AddPlaceBody(RecordReader& in, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  const std::size_t start = in.size();
  in.Text(body.name, diagnostics.name);
  in.ExpectAt(start + kPlaceFileNameOffset);
  in.Text(body.file_name, diagnostics.file_name);
  in.ExpectAt(start + kFirstPtrOffset);
  in.Pos(body.first_ptr, diagnostics.first_ptr);
  in.ExpectAt(start + kLastPtrOffset);
  in.Pos(body.last_ptr, diagnostics.last_ptr);
  in.ExpectAt(start + kListOffset);
  in.Bytes(body.list, diagnostics.list);
  in.ExpectAt(start + kPlaceBodySize);
}

}  // namespace cardfile
