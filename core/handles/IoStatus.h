// The file access layer's status word as the layer's own files set it: each
// call of the layer leaves 0 or the DOS code of its refusal there.
#pragma once

#include <cstdint>

#include "cardfile/FileAccess.h"

namespace cardfile {

// What IoStatus() answers. Inline, because every transfer sets it.
inline std::uint16_t g_io_status = 0;

inline void SetIoStatus(std::uint16_t code) {
  g_io_status = code;
}
inline void Succeed() {
  g_io_status = 0;
}
// The errno value behind the last Fail.
inline int g_last_error = 0;
// The DOS code of an errno value.
void Fail(int error);

// A refusal of the layer's own: a handle that is not open says so first, as
// DOS checks the handle before the rest.
void Refuse(FileHandle handle, std::uint16_t code);

}  // namespace cardfile
