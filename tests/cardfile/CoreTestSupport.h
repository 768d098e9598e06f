// Fixtures shared by the tests of the card file core: a fresh working
// directory per test, capture of the console and diagnostic channels, a
// guard for the system-call seam, and whole-file byte helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cardfile/FileAccess.h"

namespace cardfile::testing {

using Bytes = std::vector<std::uint8_t>;

// Every test runs in a directory of its own, so files of one test never meet
// those of another and nothing is left behind.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "cardfile-core-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Names of everything in the working directory, hidden files included.
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

inline Bytes ReadFileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// What a piece of code wrote to the console (fd 1) and to the diagnostic
// channel (fd 2).
struct Captured {
  std::string out;
  std::string err;
};

namespace detail {

inline std::string Drain(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace detail

// Runs body with fd 1 and 2 going to unnamed temporary files. Nothing may be
// asserted inside body: the failure text would vanish into the capture.
inline Captured CaptureOutput(const std::function<void()>& body) {
  std::fflush(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) std::abort();
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  body();
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return Captured{detail::Drain(out), detail::Drain(err)};
}

// Installs replacement system calls for one scope and puts the previous ones
// back, whatever way the scope is left.
class SystemCallsGuard final {
 public:
  explicit SystemCallsGuard(const SystemCalls& calls)
      : previous_(SetSystemCallsForTesting(calls)) {}
  ~SystemCallsGuard() { SetSystemCallsForTesting(previous_); }
  SystemCallsGuard(const SystemCallsGuard&) = delete;
  SystemCallsGuard& operator=(const SystemCallsGuard&) = delete;

 private:
  SystemCalls previous_;
};

// The current position of an open handle, by a seek of 0 from the current
// position.
inline FilePos PositionOf(FileHandle handle) {
  FilePos pos = 0;
  SeekHandle(handle, kFromCurrent, pos);
  return pos;
}

}  // namespace cardfile::testing
