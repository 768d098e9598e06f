#include "cards/PlaceBody.h"

#include "core/FieldIo.h"

namespace cardfile {

bool WritePlaceBody(FileHandle handle, const PlaceBody& body, const PlaceDiagnostics& diagnostics) {
  FieldWriter out(handle);
  out.Text(body.name, diagnostics.name);
  out.Text(body.file_name, diagnostics.file_name);
  out.Pos(body.first_ptr, diagnostics.first_ptr);
  out.Pos(body.last_ptr, diagnostics.last_ptr);
  out.Bytes(body.list, diagnostics.list);
  return out.whole();
}

std::uint32_t ReadPlaceBody(FileHandle handle, const PlaceBody& body,
                            const PlaceDiagnostics& diagnostics) {
  FieldReader in(handle);
  in.Text(body.name, diagnostics.name);
  in.Text(body.file_name, diagnostics.file_name);
  in.Pos(body.first_ptr, diagnostics.first_ptr);
  in.Pos(body.last_ptr, diagnostics.last_ptr);
  in.Bytes(body.list, diagnostics.list);
  return in.bytes();
}

}  // namespace cardfile
