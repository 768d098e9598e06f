// Several processes append to one room file and to shared message files at
// the same moment. Two appends that read the same TailByte would write their
// cards over each other, so a lost card, a card twice or a broken link shows
// here; enough rounds make the race all but certain without the header lock.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/FirstCard.h"
#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::CardChain;
using testsupport::CardFields;
using testsupport::CardSet;
using testsupport::ExactlyOnce;
using testsupport::OutputFile;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::SetTextPadded;
using testsupport::SpawnChild;
using testsupport::StartGate;
using testsupport::TestProgramPath;
using testsupport::WaitForChild;
using testsupport::WorkDir;

// One round makes 8 * 25 = 200 rooms and as many messages.
constexpr int kProcesses = 8;
constexpr int kAppends = 25;  // rooms per process, and as many messages
constexpr int kRounds = 5;
constexpr int kMessageFiles = 2;
const std::string kRoomFile = "rooms";

std::string MessageFile(int index) {
  return "msg" + std::to_string(index);
}

// Process 3, append 7 gives "p3-a07". The tag is unique within a round, and the checks read both
// numbers back out of it to tell who wrote a card and when.
std::string Tag(int process, int append) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "p%d-a%02d", process, append);
  return tag;
}

void CreateCardFile(const std::string& name) {
  FirstCard file;
  // A name already in use is told on standard output, not as an error, so both streams are
  // checked. The files are made before any child starts, which leaves the children nothing but
  // appends to race on.
  const Captured made = CaptureOutput([&] { file.CreateFile(name); });
  ASSERT_EQ(made.err, "");
  ASSERT_EQ(made.out.find("File already exists!"), std::string::npos) << name;
}

// One process's share: a room, then a message into the message file the
// room names, kAppends times.
int AppendAll(int process) {
  // The same card objects serve every append of the process; only their text fields change between
  // calls.
  const CardSet cards;
  SetTextPadded(cards.floor->file_name, kRoomFile);
  for (int a = 0; a < kAppends; ++a) {
    SetTextPadded(cards.room->room_name, Tag(process, a));
    // This field is stored in the room card and also decides where AddMessage below puts the
    // message, so it must be set before both calls. Append 4 goes to msg0, append 5 to msg1.
    SetTextPadded(cards.room->file_name, MessageFile(a % kMessageFiles));
    cards.floor->AddRoom(*cards.room);
    SetTextPadded(cards.msg->bodytext, Tag(process, a));
    cards.room->AddMessage(*cards.msg);
  }
  return 0;
}

// Each process's cards come in the order it appended them.
void ExpectOrderPerProcess(const std::vector<std::string>& texts) {
  // Starting at -1 lets append 0 pass. The comparison is strict, so a repeated card fails too, but
  // gaps are allowed: msg1 holds only the odd appends 1, 3, 5 of each process. How the processes
  // interleave is left open.
  std::vector<int> last(kProcesses, -1);
  for (const std::string& text : texts) {
    int process = 0;
    int append = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "p%d-a%d", &process, &append), 2) << text;
    // The number came out of a file, so its range is checked before it is used as an index into
    // last.
    ASSERT_GE(process, 0);
    ASSERT_LT(process, kProcesses);
    EXPECT_GT(append, last[static_cast<std::size_t>(process)]) << text;
    last[static_cast<std::size_t>(process)] = append;
  }
}

void RunRound() {
  // The card files have relative names, so the directory must be in place before the first one is
  // created.
  WorkDir dir;
  CreateCardFile(kRoomFile);
  for (int m = 0; m < kMessageFiles; ++m) CreateCardFile(MessageFile(m));

  // Children wait at the gate until all of them have been spawned; otherwise the first could
  // finish its appends before the last one starts, and there would be little overlap to test.
  StartGate gate;
  std::vector<std::unique_ptr<OutputFile>> errors;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    errors.push_back(std::make_unique<OutputFile>());
    children.push_back(SpawnChild(
        [&gate, p] {
          gate.Wait();
          return AppendAll(p);
        },
        -1, -1, errors.back()->fd()));
  }
  gate.Open();
  // Every child must have ended before the files are read, or cards still on their way would be
  // reported as missing.
  for (std::size_t p = 0; p < children.size(); ++p) {
    EXPECT_EQ(WaitForChild(children[p]), 0) << "process " << p;
    EXPECT_EQ(errors[p]->Contents(), "") << "process " << p;
  }

  std::vector<std::string> rooms;
  std::vector<std::vector<std::string>> messages(kMessageFiles);
  for (int p = 0; p < kProcesses; ++p) {
    for (int a = 0; a < kAppends; ++a) {
      rooms.push_back(Tag(p, a));
      // The same remainder rule as in AppendAll. Of 25 appends 13 are even and 12 odd, so msg0
      // should end with 104 messages and msg1 with 96.
      messages[static_cast<std::size_t>(a % kMessageFiles)].push_back(Tag(p, a));
    }
  }

  const CardChain room_file = ReadChain(ReadFile(kRoomFile));
  // An unsound chain ends the round here, since texts read from it would say nothing about lost
  // cards.
  ASSERT_TRUE(room_file.sound()) << kRoomFile << ": " << room_file.problem;
  EXPECT_EQ(ExactlyOnce(room_file.RoomNames(), rooms), "") << kRoomFile;
  ExpectOrderPerProcess(room_file.RoomNames());
  // Checks that name and file field of a card belong to the same append: a card named p2-a05 must
  // name msg1, as 5 % 2 is 1.
  for (const CardFields& card : room_file.cards) {
    int process = 0;
    int append = 0;
    ASSERT_EQ(std::sscanf(card.RoomName().c_str(), "p%d-a%d", &process, &append), 2);
    EXPECT_EQ(card.RoomFile(), MessageFile(append % kMessageFiles)) << card.RoomName();
  }

  for (int m = 0; m < kMessageFiles; ++m) {
    const CardChain msg_file = ReadChain(ReadFile(MessageFile(m)));
    ASSERT_TRUE(msg_file.sound()) << MessageFile(m) << ": " << msg_file.problem;
    EXPECT_EQ(ExactlyOnce(msg_file.MessageTexts(), messages[static_cast<std::size_t>(m)]), "")
        << MessageFile(m);
    ExpectOrderPerProcess(msg_file.MessageTexts());
  }
  // Nothing but the card files: no temporary file was left behind.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"msg0", "msg1", "rooms"}));
}

TEST(ConcurrentAppend, ForkedProcessesLoseNoCard) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunRound();
    // A failed ASSERT leaves only RunRound, so the loop has to look for failures itself; it stops
    // at the first bad round.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// ---- the real program, several copies in one directory ----

constexpr int kCopies = 8;
constexpr int kProgramRounds = 5;
constexpr int kRoomsPerRun = 3;
constexpr int kMessagesPerRoom = 3;
// The input never mentions this name: the program chooses it, so every copy in the directory uses
// the same room file.
const std::string kProgramRoomFile = "flr-room.tst";

std::string CopyRoom(int copy, int room) {
  return "c" + std::to_string(copy) + "-r" + std::to_string(room);
}

// Copy 2, room 1, message 0 gives "c2-r1-m0", so each text names the copy it came from.
std::string CopyMessage(int copy, int room, int message) {
  return CopyRoom(copy, room) + "-m" + std::to_string(message);
}

// Every copy names the same three message files, one per room.
std::string ProgramMessageFile(int room) {
  return "shared" + std::to_string(room);
}

// The answers one copy reads from standard input: for each room its name, its message file and
// three messages, 5 lines a room and 15 in all. Their order and number must match what the program
// asks for.
std::string ProgramInput(int copy) {
  std::string input;
  for (int r = 0; r < kRoomsPerRun; ++r) {
    input += CopyRoom(copy, r) + "\n" + ProgramMessageFile(r) + "\n";
    for (int m = 0; m < kMessagesPerRoom; ++m) input += CopyMessage(copy, r, m) + "\n";
  }
  return input;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

void RunProgramRound(const std::string& program) {
  WorkDir dir;
  std::vector<std::unique_ptr<OutputFile>> inputs;
  std::vector<std::unique_ptr<OutputFile>> outputs;
  std::vector<std::unique_ptr<OutputFile>> errors;
  std::vector<pid_t> children;
  StartGate gate;
  for (int c = 0; c < kCopies; ++c) {
    inputs.push_back(std::make_unique<OutputFile>());
    const std::string input = ProgramInput(c);
    // Each copy gets an input file of its own, because a shared one would also share its read
    // offset.
    ASSERT_EQ(pwrite(inputs.back()->fd(), input.data(), input.size(), 0),
              static_cast<ssize_t>(input.size()));
    outputs.push_back(std::make_unique<OutputFile>());
    errors.push_back(std::make_unique<OutputFile>());
    children.push_back(SpawnChild(
        [&gate, &program] {
          gate.Wait();
          // The descriptor keeps its offset across fork and exec, so it is set to the start for
          // the program to read from the first line.
          lseek(STDIN_FILENO, 0, SEEK_SET);
          execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
          // Reached only when execl fails; the status then differs from the 0 expected below.
          return 127;
        },
        inputs.back()->fd(), outputs.back()->fd(), errors.back()->fd()));
  }
  gate.Open();
  std::string all_output;
  for (std::size_t c = 0; c < children.size(); ++c) {
    EXPECT_EQ(WaitForChild(children[c]), 0) << "copy " << c;
    EXPECT_EQ(errors[c]->Contents(), "") << "copy " << c;
    all_output += outputs[c]->Contents();
  }
  // Each name was made by exactly one copy; every other copy was told.
  const std::size_t creations = kCopies * (1 + kRoomsPerRun);
  // Eight copies each try to create 4 files, 32 attempts for 4 names, so the message must appear
  // 28 times. Fewer would mean that two copies both believed they had made the same file.
  const std::size_t files = 1 + kRoomsPerRun;
  EXPECT_EQ(Occurrences(all_output, "File already exists!"), creations - files);

  std::vector<std::string> rooms;
  std::vector<std::vector<std::string>> messages(kRoomsPerRun);
  for (int c = 0; c < kCopies; ++c) {
    for (int r = 0; r < kRoomsPerRun; ++r) {
      rooms.push_back(CopyRoom(c, r));
      for (int m = 0; m < kMessagesPerRoom; ++m) {
        // All copies write to the file of room r, so each message file should end with 8 * 3 = 24
        // messages, and the room file with 24 rooms.
        messages[static_cast<std::size_t>(r)].push_back(CopyMessage(c, r, m));
      }
    }
  }
  const CardChain room_file = ReadChain(ReadFile(kProgramRoomFile));
  ASSERT_TRUE(room_file.sound()) << room_file.problem;
  EXPECT_EQ(ExactlyOnce(room_file.RoomNames(), rooms), "");
  for (int r = 0; r < kRoomsPerRun; ++r) {
    const CardChain msg_file = ReadChain(ReadFile(ProgramMessageFile(r)));
    ASSERT_TRUE(msg_file.sound()) << ProgramMessageFile(r) << ": " << msg_file.problem;
    EXPECT_EQ(ExactlyOnce(msg_file.MessageTexts(), messages[static_cast<std::size_t>(r)]), "")
        << ProgramMessageFile(r);
  }
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"flr-room.tst", "shared0", "shared1", "shared2"}));
}

TEST(ConcurrentAppend, CopiesOfTheProgramLoseNoCard) {
  const std::string program = TestProgramPath();
  // Without a program path the test fails rather than passing with nothing run.
  ASSERT_FALSE(program.empty()) << "CARDFILE_TEST_PROGRAM is not set";
  for (int round = 0; round < kProgramRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunProgramRound(program);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

}  // namespace
}  // namespace cardfile
