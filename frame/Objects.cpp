/*
 * Stops the program with a report when operator new finds no memory, and tests class kinship by
 * walking the chain of base descriptors.
 */
#include "cardfile/Objects.h"

#include <new>

#include "cardfile/Console.h"
#include "cardfile/FatalStop.h"

namespace cardfile {
namespace {

void OnHeapExhausted() {
  WriteDiagnostic("Storage: --- allocerr");
  EndDiagnosticLine();
  // This routine must not return: operator new would try again and call it without end.
  FatalStop("Storage", kHalted, __LINE__);
}

}  // namespace

void StartObjects() {
  std::set_new_handler(OnHeapExhausted);
}

// A class is a kind of itself. A null cls stops the program, while a null target gives false.
bool IsKindOf(const ClassDescriptor* cls, const ClassDescriptor* target) {
  for (;;) {
    if (cls == nullptr) FatalStop("Objects", kHalted, __LINE__);
    if (cls == target) return true;
    if (cls->base == nullptr) return false;
    cls = cls->base;
  }
}

}  // namespace cardfile
