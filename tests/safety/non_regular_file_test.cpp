// Names that do not lead to a regular file, and files that may not be
// written. A FIFO would make the open or the first read wait for ever, a
// device is no card file; both fail as a missing file does, at once. A file
// that may only be read is still listed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/FirstCard.h"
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
using testsupport::OutputFile;
using testsupport::ReadFile;
using testsupport::SetTextPadded;
using testsupport::SpawnChild;
using testsupport::SystemCallsGuard;
using testsupport::WaitForChild;
using testsupport::WorkDir;

constexpr milliseconds kNoWait{5000};

struct Operation {
  const char* what;
  std::function<void(const CardSet&)> run;
};

const Operation kOperations[] = {
    {"listing messages", [](const CardSet& cards) { cards.room->ListMessages(); }},
    {"appending a message", [](const CardSet& cards) { cards.room->AddMessage(*cards.msg); }},
    {"listing rooms", [](const CardSet& cards) { cards.floor->ListRooms(); }},
    {"appending a room", [](const CardSet& cards) { cards.floor->AddRoom(*cards.room); }},
};

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs the operation on the file name in a child, which is ended if it
// waits for more than a few seconds.
Result RunOn(const std::string& name, const Operation& operation) {
  OutputFile out;
  OutputFile err;
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t child = SpawnChild(
      [&] {
        const CardSet cards;
        SetTextPadded(cards.floor->file_name, name);
        SetTextPadded(cards.room->file_name, name);
        SetTextPadded(cards.room->room_name, "room");
        SetTextPadded(cards.msg->bodytext, "message");
        operation.run(cards);
        return 0;
      },
      nothing, out.fd(), err.fd());
  close(nothing);
  const int status = WaitForChild(child, kNoWait);
  return {status, out.Contents(), err.Contents()};
}

struct SpecialCase {
  const char* what;
  std::string name;
  std::function<bool()> make;
};

TEST(SpecialFile, WhatIsNoRegularFileFailsAsAMissingFileWithoutWaiting) {
  WorkDir dir;
  const SpecialCase cases[] = {
      {"a FIFO", "fifo", [] { return mkfifo("fifo", 0600) == 0; }},
      {"a directory", "folder", [] { return mkdir("folder", 0700) == 0; }},
      {"a device", "/dev/null", [] { return true; }},
  };
  for (const SpecialCase& c : cases) {
    ASSERT_TRUE(c.make()) << c.what << ": " << std::strerror(errno);
    for (const Operation& operation : kOperations) {
      SCOPED_TRACE(std::string(operation.what) + " of " + c.what);
      const Result missing = RunOn("missing", operation);
      const Result special = RunOn(c.name, operation);
      EXPECT_EQ(special.status, 0) << "it waited";
      EXPECT_EQ(special.err, missing.err);
      EXPECT_EQ(special.out, missing.out);
    }
  }
  // Nothing was made, and the FIFO is still a FIFO.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "folder"}));
  struct stat info {};
  ASSERT_EQ(stat("fifo", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Opens for writing are refused for the file named kReadOnly, as its
// permissions would refuse them to anyone but root.
const char kReadOnly[] = "kept";

int ReadOnlyOpen(const char* path, int flags, unsigned mode) {
  if (std::strcmp(path, kReadOnly) == 0 && (flags & O_ACCMODE) != O_RDONLY) {
    errno = EACCES;
    return -1;
  }
  return PosixSystemCalls().open(path, flags, mode);
}

TEST(SpecialFile, AFileThatMayNotBeWrittenIsListedButNotAppendedTo) {
  WorkDir dir;
  const CardSet cards;
  SetTextPadded(cards.room->file_name, kReadOnly);
  const Captured made = CaptureOutput([&] {
    FirstCard file;
    file.CreateFile(kReadOnly);
    for (const char* text : {"first", "second"}) {
      SetTextPadded(cards.msg->bodytext, text);
      cards.room->AddMessage(*cards.msg);
    }
  });
  ASSERT_EQ(made.err, "");
  const std::string before = ReadFile(kReadOnly);

  SystemCalls calls = PosixSystemCalls();
  calls.open = ReadOnlyOpen;
  const SystemCallsGuard guard(calls);
  const Captured listed = CaptureOutput([&] { cards.room->ListMessages(); });
  EXPECT_EQ(listed.err, "");
  EXPECT_NE(listed.out.find(" first\r\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" second\r\n"), std::string::npos) << listed.out;

  SetTextPadded(cards.msg->bodytext, "third");
  const Captured appended = CaptureOutput([&] { cards.room->AddMessage(*cards.msg); });
  EXPECT_EQ(appended.err.rfind("FirstCard.OpenFile Crashola #1!  Unable to open file!", 0), 0U)
      << appended.err;
  EXPECT_EQ(ReadFile(kReadOnly), before);
}

}  // namespace
}  // namespace cardfile
