/*
 * Reads and writes whole files through POSIX descriptors, looping until end of file or until no
 * bytes are left. The functions that take a path open and close the descriptor themselves and
 * throw with the path in the message.
 */
#include "tests/support/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace cardfile::testsupport {

// pread takes its own offset, so the descriptor's position neither matters nor moves. It needs a
// seekable file: a pipe makes it fail, and so throw.
std::string ReadAllFrom(int fd) {
  std::string data;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read a file");
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + path.string());
  std::string bytes;
  try {
    bytes = ReadAllFrom(fd);
  } catch (const std::runtime_error&) {
    close(fd);
    // Thrown anew because ReadAllFrom does not know the path.
    throw std::runtime_error("cannot read " + path.string());
  }
  close(fd);
  return bytes;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 must end the loop too: data would not shrink and the loop could spin forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
  // Bytes are left over only if the loop broke off at an error.
  if (!bytes.empty()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace cardfile::testsupport
