// The wait for the header card's lock: an append that cannot have the lock
// writes nothing and says so, and the interrupt key ends a wait for a lock
// that another program holds, since nothing has been written by then.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/FirstCard.h"
#include "cardfile/Frame.h"
#include "frame/SystemCalls.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::CardSet;
using testsupport::milliseconds;
using testsupport::ReadFile;
using testsupport::SetTextPadded;
using testsupport::SpawnChild;
using testsupport::SystemCallsGuard;
using testsupport::WaitForChild;
using testsupport::WorkDir;

const std::string kFile = "cards";

// A card file holding two messages; its bytes.
std::string MakeTwoMessages() {
  const Captured made = CaptureOutput([] {
    FirstCard file;
    file.CreateFile(kFile);
    const CardSet cards;
    SetTextPadded(cards.room->file_name, kFile);
    for (const char* text : {"one", "two"}) {
      SetTextPadded(cards.msg->bodytext, text);
      cards.room->AddMessage(*cards.msg);
    }
  });
  EXPECT_EQ(made.err, "");
  return ReadFile(kFile);
}

// Waiting locks are refused as on a network file system without a lock
// daemon; all others are granted as usual.
int NoWaitingLocks(int fd, int command, void* lock) {
  if (command == F_OFD_SETLKW) {
    errno = ENOLCK;
    return -1;
  }
  return PosixSystemCalls().lock(fd, command, lock);
}

struct AppendKind {
  const char* what;
  const char* diagnostic;
  std::function<void(const CardSet&)> append;
};

const AppendKind kAppends[] = {
    {"message", "MessageCard.SaveSelf Crashola #4!  Unable to lock the header card!",
     [](const CardSet& cards) { cards.room->AddMessage(*cards.msg); }},
    {"room", "RoomCard.SaveSelf Crashola #4!  Unable to lock the header card!",
     [](const CardSet& cards) { cards.floor->AddRoom(*cards.room); }},
    {"floor", "FloorCard.SaveSelf Crashola #4!  Unable to lock the header card!",
     [](const CardSet& cards) {
       FirstCard file;
       file.OpenFileForAppend(kFile);
       cards.floor->SaveSelf(file);
       file.CloseFile();
     }},
};

TEST(LockWait, AnAppendWithoutTheHeaderCardLockWritesNothingAndSaysSo) {
  WorkDir dir;
  const std::string before = MakeTwoMessages();
  for (const AppendKind& kind : kAppends) {
    SCOPED_TRACE(kind.what);
    const Captured run = CaptureOutput([&] {
      const CardSet cards;
      SetTextPadded(cards.floor->file_name, kFile);
      SetTextPadded(cards.room->file_name, kFile);
      SetTextPadded(cards.msg->bodytext, "unlocked");
      SystemCallsGuard guard([] {
        SystemCalls calls = PosixSystemCalls();
        calls.lock = NoWaitingLocks;
        return calls;
      }());
      kind.append(cards);
    });
    EXPECT_EQ(run.err, kind.diagnostic);
    EXPECT_EQ(ReadFile(kFile), before);
  }
}

TEST(LockWait, AListingWithoutTheHeaderCardLockStillListsTheFile) {
  WorkDir dir;
  MakeTwoMessages();
  const Captured run = CaptureOutput([] {
    const CardSet cards;
    SetTextPadded(cards.room->file_name, kFile);
    SystemCallsGuard guard([] {
      SystemCalls calls = PosixSystemCalls();
      calls.lock = NoWaitingLocks;
      return calls;
    }());
    cards.room->ListMessages();
  });
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(" one\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" two\r\n"), std::string::npos) << run.out;
}

// The header card's lock, held through a descriptor of this process, as
// another program holds it.
class HeldLock final {
 public:
  HeldLock(const std::string& name, short type) : fd_(open(name.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 21;
    locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &region) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// True once a process waits for a lock on the file: /proc/locks marks a
// waiting request with "->" and names the file by its inode. Where there is
// no /proc/locks, a while must do.
bool WaitUntilSomeoneWaits(const std::string& name) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    if (!locks) {
      std::this_thread::sleep_for(milliseconds(300));
      return true;
    }
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return false;
}

struct WaitCase {
  const char* what;
  short held;  // the lock the other program holds
  std::function<void(const CardSet&)> operation;
};

const WaitCase kWaits[] = {
    {"an append waits for a reader", F_RDLCK,
     [](const CardSet& cards) { cards.room->AddMessage(*cards.msg); }},
    {"an append waits for an append", F_WRLCK,
     [](const CardSet& cards) { cards.floor->AddRoom(*cards.room); }},
    {"a listing waits for an append", F_WRLCK,
     [](const CardSet& cards) { cards.room->ListMessages(); }},
};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

TEST(LockWait, TheInterruptKeyEndsAWaitForTheHeaderCardLock) {
  WorkDir dir;
  const std::string before = MakeTwoMessages();
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(nothing, 0);
  for (const WaitCase& c : kWaits) {
    for (const int signal_number : kSignals) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signal_number));
      const HeldLock held(kFile, c.held);
      ASSERT_TRUE(held.locked());
      const pid_t child = SpawnChild(
          [&c] {
            StartFrame();
            const CardSet cards;
            SetTextPadded(cards.floor->file_name, kFile);
            SetTextPadded(cards.room->file_name, kFile);
            SetTextPadded(cards.room->room_name, "waited");
            SetTextPadded(cards.msg->bodytext, "waited");
            c.operation(cards);
            return 0;
          },
          nothing, nothing, nothing);
      const bool waiting = WaitUntilSomeoneWaits(kFile);
      kill(child, signal_number);
      // Without the mend the child waits until the lock comes free: give it
      // a few seconds, then end it.
      const int status = WaitForChild(child, std::chrono::seconds(5));
      EXPECT_TRUE(waiting) << "the child never waited for the lock";
      EXPECT_EQ(status, kExitInterrupted);
      EXPECT_EQ(ReadFile(kFile), before);
    }
  }
  close(nothing);
}

}  // namespace
}  // namespace cardfile
