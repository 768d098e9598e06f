// One process may have the same card file open twice: when a room's message
// file is the room file itself, or when several rooms share a message file.
// A lock that one open waits for while another open of the same process
// holds it would never be granted, so these runs must simply end.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::CardChain;
using testsupport::CardFields;
using testsupport::kRoomBodyLength;
using testsupport::OutputFile;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::SpawnChild;
using testsupport::TestProgramPath;
using testsupport::WaitForChild;
using testsupport::WorkDir;

struct Room {
  std::string name;
  std::string message_file;
  std::vector<std::string> messages;
};

struct ReentryCase {
  const char* what;
  std::vector<Room> rooms;
};

const ReentryCase kCases[] = {
    {"every message file is the room file",
     {{"hall", "flr-room.tst", {"hall-1", "hall-2", "hall-3"}},
      {"den", "flr-room.tst", {"den-1", "den-2", "den-3"}},
      {"attic", "flr-room.tst", {"attic-1", "attic-2", "attic-3"}}}},
    {"three rooms share one message file",
     {{"hall", "common", {"hall-1", "hall-2", "hall-3"}},
      {"den", "common", {"den-1", "den-2", "den-3"}},
      {"attic", "common", {"attic-1", "attic-2", "attic-3"}}}},
    {"the second and third room share the first room's file",
     {{"hall", "flr-room.tst", {"hall-1", "hall-2", "hall-3"}},
      {"den", "common", {"den-1", "den-2", "den-3"}},
      {"attic", "common", {"attic-1", "attic-2", "attic-3"}}}},
};

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const std::string& input) {
  OutputFile in;
  OutputFile out;
  OutputFile err;
  if (pwrite(in.fd(), input.data(), input.size(), 0) != static_cast<ssize_t>(input.size())) {
    return {-1, "", "no input"};
  }
  const std::string program = TestProgramPath();
  const pid_t child = SpawnChild(
      [&program] {
        lseek(STDIN_FILENO, 0, SEEK_SET);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      in.fd(), out.fd(), err.fd());
  const int status = WaitForChild(child);
  return {status, out.Contents(), err.Contents()};
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(Reentry, SameFileOpenTwiceInOneProcessEnds) {
  ASSERT_FALSE(TestProgramPath().empty()) << "CARDFILE_TEST_PROGRAM is not set";
  for (const ReentryCase& c : kCases) {
    SCOPED_TRACE(c.what);
    WorkDir dir;
    std::string input;
    for (const Room& room : c.rooms) {
      input += room.name + "\n" + room.message_file + "\n";
      for (const std::string& message : room.messages) input += message + "\n";
    }
    const ProgramRun run = RunProgram(input);
    ASSERT_EQ(run.status, 0) << run.err;

    // Every card went where its file name sent it, in the order typed.
    std::vector<std::string> room_file;
    std::vector<std::string> common;
    for (const Room& room : c.rooms) {
      room_file.push_back(room.name);
      for (const std::string& message : room.messages) {
        (room.message_file == "common" ? common : room_file).push_back(message);
      }
    }
    const CardChain rooms = ReadChain(ReadFile("flr-room.tst"));
    ASSERT_TRUE(rooms.sound()) << rooms.problem;
    std::vector<std::string> seen;
    for (const CardFields& card : rooms.cards) {
      seen.push_back(card.bodysize == kRoomBodyLength ? card.RoomName() : card.MessageText());
    }
    EXPECT_EQ(seen, room_file);
    if (!common.empty()) {
      const CardChain shared = ReadChain(ReadFile("common"));
      ASSERT_TRUE(shared.sound()) << shared.problem;
      EXPECT_EQ(shared.MessageTexts(), common);
      // Each room that names the shared file lists all of its messages.
      std::size_t sharing = 0;
      for (const Room& room : c.rooms)
        if (room.message_file == "common") ++sharing;
      for (const std::string& message : common) {
        EXPECT_EQ(Occurrences(run.out, " " + message + "\r\n"), sharing) << message;
      }
    }
  }
}

}  // namespace
}  // namespace cardfile
