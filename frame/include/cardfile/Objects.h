// The class model: one descriptor per class, creation root class first,
// disposal own class first, and the type test.
//
// Classes are C++ classes whose constructors and destructors are the
// initializers and finalizers; their virtual operations are declared in the
// slot order of the class tree. Objects live on the heap and are held by
// std::unique_ptr.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "cardfile/Export.h"

namespace cardfile {

// Fixed for the whole run; exists before start-up.
struct CARDFILE_EXPORT ClassDescriptor {
  const ClassDescriptor* base;  // nullptr for a root class
  std::size_t object_size;
  std::string_view name;
};

// Installs the heap-exhaustion routine. Part of start-up.
CARDFILE_EXPORT void StartObjects();

// Creates an object of class T and stores it in variable. Running out of
// memory stops the program with the "Storage" report; New never returns
// without an object.
template <class T>
void New(std::unique_ptr<T>& variable) {
  variable = std::make_unique<T>();
}

// Finalizes and frees the object, and sets variable to nullptr. Disposing of
// nullptr does nothing.
template <class T>
void Dispose(std::unique_ptr<T>& variable) {
  variable.reset();
}

// True when cls is target or derives from it. A nullptr class halts the
// program, as a broken class chain would.
CARDFILE_EXPORT bool IsKindOf(const ClassDescriptor* cls, const ClassDescriptor* target);

}  // namespace cardfile
