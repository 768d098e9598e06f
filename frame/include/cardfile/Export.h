// The marks of what the card-file libraries let others link to. They are
// built with every symbol hidden (-fvisibility=hidden); in a shared library
// only what carries one of these marks is exported. In a static library
// neither changes anything a program can see.
//
// CARDFILE_EXPORT: the public API, the classes and functions of the headers
// in cardfile/.
//
// CARDFILE_INTERNAL_API: an inner unit of one library that a library of a
// layer above calls (the system-call table, the append, the walk, the field
// transfers). It must be visible for that link, but its header is never
// installed and it is no part of the API.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define CARDFILE_EXPORT __attribute__((visibility("default")))
#else
#define CARDFILE_EXPORT
#endif
#define CARDFILE_INTERNAL_API CARDFILE_EXPORT
