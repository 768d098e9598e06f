// Fixtures for the tests of the tool: scratch directories, card files built
// byte by byte, and runs of the real program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cardfile/CardFormat.h"
#include "cardfile/TimeDate.h"
#include "tests/support/ScratchDir.h"

namespace cardfile::testing {

// A new directory under /tmp with a short name, removed with its contents at
// the end: the card classes keep 8 characters of every part of a path and 65
// characters in all.
class ScratchDir {
 public:
  std::string Path(std::string_view name) const {
    return dir_.path().string() + "/" + std::string(name);
  }

 private:
  testsupport::TempDir dir_{"cf", "/tmp"};
};

// 7 March 1995, 14:05:09.37.
inline constexpr DateStamp kSampleStamp{48743, 845, 9370};

// The bytes of a card file, appended to as the format says and then damaged
// at will.
class CardBytes {
 public:
  // An empty card file: the 21 bytes of a new header card.
  CardBytes();
  // A sound file holding one message card per text.
  static CardBytes Messages(std::initializer_list<std::string_view> texts);

  // Appends a card at TailByte, links it both ways and moves the header card
  // on. text fields are cut or NUL-padded to their width.
  CardBytes& AddMessage(std::string_view text);
  CardBytes& AddPlace(std::string_view name, std::string_view file_name);
  CardBytes& AddCard(std::span<const std::byte> startflag, std::span<const std::byte> body);

  void Put32(std::size_t offset, std::int32_t value);
  void Put16(std::size_t offset, std::uint16_t value);
  void Resize(std::size_t size) { bytes_.resize(size); }
  void Append(std::string_view raw);

  const std::vector<std::byte>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
};

void WriteFile(const std::string& path, std::span<const std::byte> bytes);
std::vector<std::byte> ReadFile(const std::string& path);

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs the tool with args in directory cwd, standard input /dev/null.
ProcessResult RunCardfile(const std::vector<std::string>& args, const std::string& cwd = ".");

// What the tool's standard input is: a pipe or a regular file holding the
// bytes. A pipe takes at most 64 KiB, which it holds before the tool reads.
enum class InputKind { kPipe, kRegularFile };
ProcessResult RunCardfileWithInput(const std::vector<std::string>& args, std::string_view input,
                                   InputKind kind, const std::string& cwd = ".");

// Writes bytes into the FIFO at path, once a reader has opened it, from a
// thread of its own; at the end of the scope it lets go of a FIFO that no
// reader opened.
class FifoFeeder {
 public:
  FifoFeeder(std::string path, std::string bytes);
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  std::string path_;
  std::thread writer_;
  std::atomic<bool> opened_{false};
};

}  // namespace cardfile::testing
