// The program started with some of descriptors 0 to 2 closed, as a daemon or
// a job of cron may start it: its card files get none of them, so no line of
// its dialogue or listing lands in a card file, and the files are those of a
// run with all three open.
#include <gtest/gtest.h>

#include "tests/e2e/Dialogue.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::InputOf;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::StandardRooms;
using testsupport::TempDir;

struct Closed {
  const char* what;
  unsigned descriptors;  // bit n: descriptor n
};

TEST(ClosedStandardDescriptors, NoConsoleByteReachesACardFile) {
  const std::vector<testsupport::RoomLines> rooms = StandardRooms();
  for (const Closed closed : {Closed{"standard output", 1u << 1},
                              {"standard error", 1u << 2},
                              {"standard output and error", (1u << 1) | (1u << 2)}}) {
    SCOPED_TRACE(closed.what);
    TempDir dir;
    ChildOptions options;
    options.input = InputOf(rooms);
    options.closed_standard = closed.descriptors;
    const ChildResult run = RunProgram(dir.path(), options);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);

    const testsupport::CardChain room_file = ReadChain(ReadFile(dir.path() / "flr-room.tst"));
    EXPECT_TRUE(room_file.sound()) << room_file.problem;
    ASSERT_EQ(room_file.cards.size(), rooms.size());
    for (std::size_t r = 0; r < rooms.size(); ++r) {
      EXPECT_EQ(room_file.RoomNames()[r], rooms[r].name);
      const testsupport::CardChain messages = ReadChain(ReadFile(dir.path() / rooms[r].file));
      EXPECT_TRUE(messages.sound()) << rooms[r].file << ": " << messages.problem;
      EXPECT_EQ(messages.MessageTexts(),
                std::vector<std::string>(rooms[r].messages.begin(), rooms[r].messages.end()))
          << rooms[r].file;
    }
  }
}

}  // namespace
}  // namespace cardfile
