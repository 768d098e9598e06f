// Directories that exist for one test: made fresh, removed with everything
// in them afterwards, so that the files of one test never meet another's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardfile::testsupport {

inline constexpr std::string_view kScratchPrefix = "cardfile-test-";

// A new directory in parent, named prefix and six random characters.
// Throws std::system_error when it cannot be made.
class TempDir final {
 public:
  explicit TempDir(std::string_view prefix = kScratchPrefix,
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A new directory under /tmp with a short name: the card classes keep 8
// characters of every part of a path and 65 characters in all.
class ShortTempDir final {
 public:
  std::string Path(std::string_view name) const {
    return dir_.path().string() + "/" + std::string(name);
  }

 private:
  TempDir dir_{"cf", "/tmp"};
};

// The names in dir, hidden ones included, sorted.
std::vector<std::string> EntryNames(const std::filesystem::path& dir);

// A TempDir that is the working directory while it lives. The previous
// working directory comes back before the directory goes; a failure to get
// back fails the test, as every later test would run in the wrong place.
class WorkDir final {
 public:
  explicit WorkDir(std::string_view prefix = kScratchPrefix);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::vector<std::string> Names() const { return EntryNames(path()); }

 private:
  std::filesystem::path previous_;
  TempDir dir_;
};

// A fixture whose every test runs in a WorkDir of its own.
class InWorkDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_.emplace(); }
  void TearDown() override { dir_.reset(); }

  // Names of everything in the working directory, hidden files included,
  // sorted.
  std::vector<std::string> DirectoryEntries() const { return dir_->Names(); }

 private:
  std::optional<WorkDir> dir_;
};

}  // namespace cardfile::testsupport
