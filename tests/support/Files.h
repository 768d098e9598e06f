// Whole files as bytes, for stating exactly what lies on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cardfile::testsupport {

// Every byte of the file at path. Throws std::runtime_error when it cannot be
// read: a missing file is never taken for an empty one.
std::string ReadFile(const std::filesystem::path& path);
// Makes or empties the file at path and writes bytes into it. Throws
// std::runtime_error unless every byte is written.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Every byte the open file fd holds, from its start, whatever its offset.
std::string ReadAllFrom(int fd);
// Writes all of data to fd, retrying short writes, and gives up at an error:
// false then. Children that report back, which have no one to tell, may
// ignore it.
bool WriteAll(int fd, std::string_view data);

}  // namespace cardfile::testsupport
