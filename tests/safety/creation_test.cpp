// A card file gets its name only when its header card is complete, so no
// other process can open a name and find a header card still being written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/FirstCard.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::HeaderCardBytes;
using testsupport::kChildTimeout;
using testsupport::OutputFile;
using testsupport::ReadFile;
using testsupport::SpawnChild;
using testsupport::StartGate;
using testsupport::WaitForChild;
using testsupport::WorkDir;

constexpr int kNames = 300;

std::string Name(int index) {
  return "c" + std::to_string(index);
}

const std::string& FreshHeaderCard() {
  static const std::string bytes = HeaderCardBytes(21, 21);
  return bytes;
}

// Exit codes of the reader.
constexpr int kReaderSawNothingWrong = 0;
constexpr int kReaderSawShortHeaderCard = 1;
constexpr int kReaderSawOtherBytes = 2;
constexpr int kReaderGaveUp = 3;

// Opens each name the moment it exists and looks at what is there.
int Reader(int ready_fd) {
  for (int i = 0; i < kNames; ++i) {
    const std::string name = Name(i);
    const char go = 'g';
    if (write(ready_fd, &go, 1) != 1) return kReaderGaveUp;
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    int fd = -1;
    while ((fd = open(name.c_str(), O_RDONLY)) < 0) {
      if (errno != ENOENT || std::chrono::steady_clock::now() > deadline) return kReaderGaveUp;
    }
    struct stat info {};
    fstat(fd, &info);
    char bytes[64];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (info.st_size < 21 || n < 21) return kReaderSawShortHeaderCard;
    if (std::string(bytes, static_cast<std::size_t>(n)) != FreshHeaderCard()) {
      return kReaderSawOtherBytes;
    }
  }
  return kReaderSawNothingWrong;
}

TEST(Creation, NoReaderSeesAHeaderCardShorterThan21Bytes) {
  WorkDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = SpawnChild(
      [&ready] {
        close(ready[0]);
        return Reader(ready[1]);
      },
      -1, -1, -1);
  close(ready[1]);
  // Each name is made only once the reader is already trying to open it.
  FirstCard file;
  const Captured made = CaptureOutput([&] {
    for (int i = 0; i < kNames; ++i) {
      char go = 0;
      if (read(ready[0], &go, 1) != 1) break;
      file.CreateFile(Name(i));
    }
  });
  close(ready[0]);
  EXPECT_EQ(WaitForChild(reader), kReaderSawNothingWrong);
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(made.out.find("File already exists!"), std::string::npos);
  EXPECT_EQ(dir.Names().size(), static_cast<std::size_t>(kNames));
}

TEST(Creation, OfProcessesCreatingOneNameAtOnceExactlyOneSucceeds) {
  constexpr int kCreators = 8;
  constexpr int kRounds = 10;
  WorkDir dir;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "same" + std::to_string(round);
    StartGate gate;
    std::vector<std::unique_ptr<OutputFile>> outputs;
    std::vector<pid_t> creators;
    for (int c = 0; c < kCreators; ++c) {
      outputs.push_back(std::make_unique<OutputFile>());
      creators.push_back(SpawnChild(
          [&gate, &name] {
            gate.Wait();
            FirstCard file;
            file.CreateFile(name);
            return 0;
          },
          -1, outputs.back()->fd(), outputs.back()->fd()));
    }
    gate.Open();
    int refused = 0;
    for (std::size_t c = 0; c < creators.size(); ++c) {
      EXPECT_EQ(WaitForChild(creators[c]), 0);
      const std::string out = outputs[c]->Contents();
      EXPECT_EQ(out.find("Crashola"), std::string::npos) << out;
      if (out.find("File already exists!") != std::string::npos) ++refused;
    }
    EXPECT_EQ(refused, kCreators - 1);
    EXPECT_EQ(ReadFile(name), FreshHeaderCard());
  }
  // The temporary files under which the header cards were written are gone.
  std::vector<std::string> expected;
  for (int round = 0; round < kRounds; ++round) expected.push_back("same" + std::to_string(round));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

}  // namespace
}  // namespace cardfile
