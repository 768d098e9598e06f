// The library on two clients of one GlusterFS volume, as glusterbed.sh sets
// it up: appends from processes on both mounts, a brick killed in the
// middle, a repair while appends go on, and a client that refuses the call
// that makes an append coherent. Every card is counted on both bricks.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardRepair.h"
#include "cardfile/CardWriter.h"
#include "cardfile/FirstCard.h"
#include "frame/SystemCalls.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using testsupport::AppendCard;
using testsupport::CaptureOutput;
using testsupport::CardChain;
using testsupport::CardKind;
using testsupport::CardSet;
using testsupport::ExactlyOnce;
using testsupport::OutputFile;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::SetTextPadded;
using testsupport::SpawnChild;
using testsupport::StartGate;
using testsupport::TempDir;
using testsupport::WaitForChild;

constexpr int kPerMount = 4;
constexpr int kAppends = 15;  // rooms per process, and as many messages
// Enough for the brick to be down and back while the appends go on.
constexpr int kAppendsAroundTheKill = 40;
const std::string kRoomFile = "rooms";
const std::string kMessageFile = "msgs";
constexpr std::chrono::milliseconds kSlowChild{180000};

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The bed's mounts and bricks, and one directory of the test's on the
// volume, the same seen through either mount.
class SharedVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_ = FromEnvironment("GLUSTERBED");
    if (bed_.empty()) GTEST_SKIP() << "not on the GlusterFS test bed (glusterbed.sh)";
    dir_.emplace("cardfile-test-", FromEnvironment("GLUSTERBED_MOUNT_A"));
    name_ = dir_->path().filename();
  }

  fs::path OnMount(char side) const {
    return fs::path(FromEnvironment(side == 'A' ? "GLUSTERBED_MOUNT_A" : "GLUSTERBED_MOUNT_B")) /
           name_;
  }
  fs::path OnBrick(char side, const std::string& file) const {
    return fs::path(FromEnvironment(side == 'A' ? "GLUSTERBED_BRICK_A" : "GLUSTERBED_BRICK_B")) /
           name_ / file;
  }
  int Bed(const std::string& command) const { return std::system((bed_ + " " + command).c_str()); }

  void CreateFiles() const {
    ASSERT_EQ(chdir(OnMount('A').c_str()), 0);
    for (const std::string& name : {kRoomFile, kMessageFile}) {
      FirstCard file;
      const auto made = CaptureOutput([&] { file.CreateFile(name); });
      ASSERT_EQ(made.err, "");
    }
    ASSERT_EQ(chdir("/"), 0);
  }

  // kPerMount processes on each mount, each appending a room and a message
  // appends times, started at one moment; during runs while they append.
  void AppendFromBothMounts(const std::function<void()>& during = {}) {
    AppendFromBothMounts(kAppends, during);
  }
  void AppendFromBothMounts(int appends, const std::function<void()>& during) {
    appends_ = appends;
    StartGate gate;
    std::vector<std::unique_ptr<OutputFile>> errors;
    std::vector<pid_t> children;
    for (int p = 0; p < 2 * kPerMount; ++p) {
      const fs::path dir = OnMount(p < kPerMount ? 'A' : 'B');
      errors.push_back(std::make_unique<OutputFile>());
      children.push_back(SpawnChild(
          [&gate, dir, p, appends] {
            if (chdir(dir.c_str()) != 0) return 3;
            gate.Wait();
            const CardSet cards;
            SetTextPadded(cards.floor->file_name, kRoomFile);
            SetTextPadded(cards.room->file_name, kMessageFile);
            for (int a = 0; a < appends; ++a) {
              SetTextPadded(cards.room->room_name, Tag(p, a));
              cards.floor->AddRoom(*cards.room);
              SetTextPadded(cards.msg->bodytext, Tag(p, a));
              cards.room->AddMessage(*cards.msg);
            }
            return 0;
          },
          -1, -1, errors.back()->fd()));
    }
    gate.Open();
    if (during) during();
    for (std::size_t p = 0; p < children.size(); ++p) {
      EXPECT_EQ(WaitForChild(children[p], kSlowChild), 0) << "process " << p;
      EXPECT_EQ(errors[p]->Contents(), "") << "process " << p;
    }
  }

  static std::string Tag(int process, int append) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "p%d-a%02d", process, append);
    return tag;
  }

  // Every card on both bricks, once, in sound files, and the bricks alike.
  void ExpectEveryCardOnBothBricks() const {
    std::vector<std::string> expected;
    for (int p = 0; p < 2 * kPerMount; ++p) {
      for (int a = 0; a < appends_; ++a) expected.push_back(Tag(p, a));
    }
    for (const char brick : {'A', 'B'}) {
      SCOPED_TRACE(std::string("brick ") + brick);
      const CardChain rooms = ReadChain(ReadFile(OnBrick(brick, kRoomFile)));
      ASSERT_TRUE(rooms.sound()) << rooms.problem;
      EXPECT_EQ(ExactlyOnce(rooms.RoomNames(), expected), "");
      const CardChain messages = ReadChain(ReadFile(OnBrick(brick, kMessageFile)));
      ASSERT_TRUE(messages.sound()) << messages.problem;
      EXPECT_EQ(ExactlyOnce(messages.MessageTexts(), expected), "");
    }
    for (const std::string& file : {kRoomFile, kMessageFile}) {
      EXPECT_EQ(ReadFile(OnBrick('A', file)), ReadFile(OnBrick('B', file))) << file;
    }
  }

  std::string bed_;
  std::optional<TempDir> dir_;
  std::string name_;
  int appends_ = 0;
};

TEST_F(SharedVolume, AppendsFromBothMountsLoseNoCard) {
  CreateFiles();
  AppendFromBothMounts();
  ExpectEveryCardOnBothBricks();
}

// The writer of the library's own API, from processes on both mounts.
TEST_F(SharedVolume, WriterAppendsFromBothMountsLoseNoCard) {
  CreateFiles();
  StartGate gate;
  std::vector<pid_t> children;
  for (int p = 0; p < 2 * kPerMount; ++p) {
    const fs::path dir = OnMount(p < kPerMount ? 'A' : 'B');
    children.push_back(SpawnChild(
        [&gate, dir, p] {
          if (chdir(dir.c_str()) != 0) return 3;
          gate.Wait();
          auto writer = CardWriter::Open(kMessageFile);
          if (!writer) return 4;
          for (int a = 0; a < kAppends; ++a) {
            if (!writer->Append(NewCard::Message(Tag(p, a)))) return 5;
          }
          return 0;
        },
        -1, -1, -1));
  }
  gate.Open();
  std::vector<std::string> expected;
  for (std::size_t p = 0; p < children.size(); ++p) {
    EXPECT_EQ(WaitForChild(children[p], kSlowChild), 0) << "process " << p;
    for (int a = 0; a < kAppends; ++a) expected.push_back(Tag(static_cast<int>(p), a));
  }
  for (const char brick : {'A', 'B'}) {
    SCOPED_TRACE(std::string("brick ") + brick);
    const CardChain messages = ReadChain(ReadFile(OnBrick(brick, kMessageFile)));
    ASSERT_TRUE(messages.sound()) << messages.problem;
    EXPECT_EQ(ExactlyOnce(messages.MessageTexts(), expected), "");
  }
  EXPECT_EQ(ReadFile(OnBrick('A', kMessageFile)), ReadFile(OnBrick('B', kMessageFile)));
}

// The volume goes on with one brick; the brick comes back and is healed
// from the other, and nothing an append finished is missing from either.
TEST_F(SharedVolume, ABrickKilledMidRunLosesNothing) {
  CreateFiles();
  AppendFromBothMounts(kAppendsAroundTheKill, [&] {
    usleep(500 * 1000);
    EXPECT_EQ(Bed("kill-brick A"), 0);
    usleep(1000 * 1000);
    EXPECT_EQ(Bed("start-bricks"), 0);
  });
  ASSERT_EQ(Bed("heal"), 0);
  ExpectEveryCardOnBothBricks();
}

// A repair sees the file as it is on the server: a sound file is left as it
// is, however often it looks, and no card is cut.
TEST_F(SharedVolume, RepairWhileAppendsGoOnChangesNothing) {
  CreateFiles();
  OutputFile verdicts;
  const fs::path dir = OnMount('B');
  const pid_t repairer = SpawnChild(
      [dir, fd = verdicts.fd()] {
        if (chdir(dir.c_str()) != 0) return 3;
        for (;;) {
          for (const std::string& name : {kRoomFile, kMessageFile}) {
            const auto repaired = RepairCardFile(name, {.dry_run = false, .backup = false});
            const char verdict = !repaired                                           ? 'E'
                                 : repaired->verdict == RepairVerdict::kAlreadySound ? 's'
                                                                                     : 'R';
            if (write(fd, &verdict, 1) != 1) return 4;
          }
        }
      },
      -1, -1, -1);
  AppendFromBothMounts();
  kill(repairer, SIGKILL);
  WaitForChild(repairer);
  const std::string seen = verdicts.Contents();
  EXPECT_GT(seen.size(), 2u);
  EXPECT_EQ(seen.find_first_not_of('s'), std::string::npos) << seen;
  ExpectEveryCardOnBothBricks();
}

int RefusedFallocate(int, int, long long, long long) {
  errno = EOPNOTSUPP;
  return -1;
}

int RefusedFsync(int) {
  errno = EOPNOTSUPP;
  return -1;
}

// A client that refuses the calls of coherence gets a refusal, never an
// append from a view of the file that may be old.
TEST_F(SharedVolume, AClientWithoutTheCallsIsRefused) {
  CreateFiles();
  ASSERT_EQ(chdir(OnMount('B').c_str()), 0);
  const std::string before = ReadFile(kMessageFile);
  SystemCalls calls = PosixSystemCalls();
  calls.fallocate = RefusedFallocate;
  calls.fsync = RefusedFsync;
  const SystemCalls previous = SetSystemCallsForTesting(calls);
  const auto appended = CaptureOutput([] { AppendCard(kMessageFile, CardKind::kMessage, "late"); });
  SetSystemCallsForTesting(previous);
  EXPECT_EQ(appended.err, "MessageCard.SaveSelf Crashola #4!  Unable to lock the header card!");
  EXPECT_EQ(ReadFile(kMessageFile), before);
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
}  // namespace cardfile
