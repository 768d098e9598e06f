#include "cards/PlaceBody.h"

namespace cardfile {

void AddPlaceBody(RecordWriter& out, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  out.Text(body.name, diagnostics.name);
  out.Text(body.file_name, diagnostics.file_name);
  out.Pos(body.first_ptr, diagnostics.first_ptr);
  out.Pos(body.last_ptr, diagnostics.last_ptr);
  out.Bytes(body.list, diagnostics.list);
}

void AddPlaceBody(RecordReader& in, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  in.Text(body.name, diagnostics.name);
  in.Text(body.file_name, diagnostics.file_name);
  in.Pos(body.first_ptr, diagnostics.first_ptr);
  in.Pos(body.last_ptr, diagnostics.last_ptr);
  in.Bytes(body.list, diagnostics.list);
}

}  // namespace cardfile
