// The parts of a path that the file access layer takes apart: the directory
// that holds a name, and the hidden names that new files are made under.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cardfile {

// The directory part of path, up to and with its last '/': "sub/" for
// "sub/x", "/" for "/x", "" for "x".
std::string_view DirectoryPrefix(std::string_view path);

// The directory that holds path, as an open of it takes it: "sub" for
// "sub/x", "/" for "/x", "." for "x".
std::string DirectoryName(std::string_view path);

// The length of HiddenName's names.
inline constexpr std::size_t kHiddenNameLength = 13;

// A new hidden name, ".XXXXXXXX.tmp" (its parts survive MakeDosPath), from
// the process number, the clock and a count, so that two processes, or two
// calls of one, seldom meet on the same name. Its maker tries another one
// when the name exists.
std::string HiddenName();

}  // namespace cardfile
