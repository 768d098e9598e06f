// The output of `cardfile` against outputs recorded from an earlier build:
// every command on every input of golden/inputs, and the command line's own
// messages, byte for byte with exit statuses and standard error.
//
// With CARDFILE_RECORD_GOLDEN=1 in the environment the test writes the
// transcripts into golden/expected instead of comparing; do that only when
// the output is meant to change, and look at the diff.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/ToolTestSupport.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;

using testsupport::FifoFeeder;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunCardfile;
using testsupport::TempDir;
using testsupport::WriteFile;

const fs::path kGolden = CARDFILE_GOLDEN_DIR;

bool Recording() {
  const char* value = std::getenv("CARDFILE_RECORD_GOLDEN");
  return value != nullptr && std::string(value) == "1";
}

// An argument as a transcript line shows it: every byte that is not
// printable ASCII, and the backslash, as \xHH.
std::string Shown(const std::string& arg) {
  std::string out;
  for (const char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

// One run: the command, the exit status and both outputs with their
// lengths, so that a missing or an extra line end shows.
std::string Transcript(const std::vector<std::string>& args, const std::string& cwd) {
  const ProcessResult run = RunCardfile(args, cwd);
  std::string text = "$ cardfile";
  for (const std::string& arg : args) text += " " + Shown(arg);
  text += "\nstatus " + std::to_string(run.status) + "\n";
  text += "stdout " + std::to_string(run.out.size()) + " bytes\n" + run.out + "\n";
  text += "stderr " + std::to_string(run.err.size()) + " bytes\n" + run.err + "\n";
  return text;
}

void RecordOrCompare(const std::string& name, const std::string& transcript) {
  const fs::path expected = kGolden / "expected" / (name + ".txt");
  if (Recording()) {
    fs::create_directories(expected.parent_path());
    WriteFile(expected, transcript);
    return;
  }
  ASSERT_TRUE(fs::exists(expected)) << expected << " was never recorded";
  EXPECT_EQ(transcript, ReadFile(expected)) << name;
}

std::vector<std::string> InputNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kGolden / "inputs")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GoldenOutput, EveryCommandOnEveryInputGivesTheRecordedOutput) {
  const std::string inputs = (kGolden / "inputs").string();
  const std::vector<std::string> names = InputNames();
  ASSERT_GE(names.size(), 50u);
  for (const std::string& name : names) {
    std::string transcript;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", name},
                                                 {"dump", "--json", name},
                                                 {"check", name},
                                                 {"repair", "--dry-run", name}}) {
      transcript += Transcript(args, inputs);
    }
    RecordOrCompare(name, transcript);
  }
}

TEST(GoldenOutput, TheCommandLineGivesTheRecordedMessages) {
  TempDir dir("cf", "/tmp");
  const std::string cwd = dir.path().string();
  const std::string sound = ReadFile(kGolden / "inputs" / "three_messages.tst");
  for (const char* name : {"\x1b[1mx.tst", "-odd.tst", "kitchen-messages.text"}) {
    WriteFile(dir / name, sound);
  }
  fs::create_directory(dir / "dir");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  const std::vector<std::vector<std::string>> cases{
      {"--help"},
      {"-h"},
      {"check", "x.tst", "--help"},
      {"dump", "--", "--help"},
      {},
      {"list", "x.tst"},
      {"--frob"},
      {"-x", "dump"},
      {"dump"},
      {"check", "--"},
      {"check", "a.tst", "b.tst"},
      {"check", "--json", "a.tst"},
      {"dump", "-x", "a.tst"},
      {"dump", "--json", "--json", "-odd.tst"},
      {"\x1b[2J"},
      {"dump", "\x1b[2J", "\x07"},
      {"dump", "nosuch.tst"},
      {"check", "nosuch.tst"},
      {"dump", "--json", "nosuch.tst"},
      {"dump", "missing/x.tst"},
      {"dump", "-"},
      {"dump", "--json", "--", "-odd.tst"},
      {"check", "--", "-odd.tst"},
      {"check", "dir"},
      {"dump", "."},
      {"dump", "fifo"},
      {"check", "/dev/null"},
      {"dump", "\x1b[1mx.tst"},
      {"dump", "--json", "\x1b[1mx.tst"},
      {"check", "\x1b[1mx.tst"},
      {"\x1b[1mx.tst"},
      {"dump", "kitchen-messages.text"},
      {"check", "kitchen-messages.text"},
      {"repair"},
      {"repair", "--json", "x.tst"},
      {"check", "--dry-run", "x.tst"},
      {"dump", "--no-backup", "x.tst"},
      {"repair", "nosuch.tst"},
      {"repair", "dir"},
      {"repair", "fifo"},
      {"repair", "/dev/null"},
      {"repair", "--dry-run", "--no-backup", "kitchen-messages.text"},
      {"repair", "kitchen-messages.text"},
  };
  std::string transcript;
  for (const std::vector<std::string>& args : cases) {
    // The FIFO gets a writer, as one that a user names would have.
    std::optional<FifoFeeder> feeder;
    if (!args.empty() && args.front() != "repair" &&
        std::find(args.begin(), args.end(), "fifo") != args.end()) {
      feeder.emplace((dir / "fifo").string(), sound);
    }
    transcript += Transcript(args, cwd);
  }
  RecordOrCompare("command-line", transcript);
}

}  // namespace
}  // namespace cardfile
