// What the safety tests share: the scratch directory, capture and file helpers
// of all the tests, the cards a program holds, child processes that start
// together and are killed when they hang, and a reader of card files that
// checks the whole chain from the raw bytes.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/support/Capture.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace cardfile::safety {

using std::chrono::milliseconds;

// Far above what any run here takes, even under the sanitizers on a loaded
// machine; only a hang reaches it.
inline constexpr milliseconds kChildTimeout{30000};

using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::OutputFile;
using testsupport::ReadFile;
using testsupport::WorkDir;
using testsupport::WriteFile;

// A floor, a room and a message card, each made by New, as the program
// holds them.
struct CardSet {
  CardSet();
  std::unique_ptr<FloorCard> floor;
  std::unique_ptr<RoomCard> room;
  std::unique_ptr<MessageCard> msg;
};

// Holds children back until Open, so that they all start at the same moment.
class StartGate final {
 public:
  StartGate();
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // In a child: waits until the parent opens the gate.
  void Wait();
  // In the parent: lets every waiting child go.
  void Open();

 private:
  int read_end_;
  int write_end_;
};

// Runs body in a forked child with the given descriptors as its standard
// input, output and error (-1 keeps the parent's; output goes to /dev/null
// when -1 is given for it); the child ends with body's result and never
// returns into the test.
pid_t Spawn(const std::function<int()>& body, int in_fd, int out_fd, int err_fd);
// The child's exit status, minus the signal that ended it, or kHung after it
// had to be killed at the deadline.
inline constexpr int kHung = -1000;
int WaitFor(pid_t pid, milliseconds timeout = kChildTimeout);

// The program under test, as the build names it.
std::string ProgramPath();

// ---- card files, from their raw bytes ----

inline constexpr std::int32_t kHeaderCardSize = 21;
inline constexpr std::int32_t kCardHeaderSize = 21;
inline constexpr std::uint16_t kMessageBodySize = 21;
inline constexpr std::uint16_t kRoomBodySize = 177;

std::string HeaderCardBytes(std::int32_t head_card, std::int32_t head_byte, std::int32_t tail_card,
                            std::int32_t tail_byte);
std::string MessageCardBytes(std::int32_t nxt, std::int32_t prv, std::string_view text);

struct Card {
  std::int32_t pos = 0;
  std::int32_t nxt = 0;
  std::int32_t prv = 0;
  std::uint16_t bodysize = 0;
  std::string startflag;
  std::string body;

  // The text of a fixed field of the body, up to its first NUL.
  std::string Field(std::size_t offset, std::size_t width) const;
  std::string MessageText() const { return Field(0, 21); }
  std::string RoomName() const { return Field(0, 20); }
  std::string RoomFile() const { return Field(20, 65); }
};

// How the bytes behind TailByte may look.
enum class Tail {
  kAtEnd,   // TailByte is the file's length and the last card links nowhere
  kCutOff,  // an append was cut off: bytes may follow TailByte, and the last
            // card may already link to where the cut-off card began
};

struct CardFile {
  std::string problem;  // empty when the file is sound
  std::int32_t head_card = 0;
  std::int32_t tail_card = 0;
  std::int32_t tail_byte = 0;
  std::vector<Card> cards;  // in chain order

  bool sound() const { return problem.empty(); }
  std::vector<std::string> MessageTexts() const;
  std::vector<std::string> RoomNames() const;
};

// Reads the header card and walks the chain both ways: from HeadCard along
// nxt_infile and from TailCard along prv_infile. Sound means: each card
// begins where the one before it ends, the two walks meet the same cards,
// the last card is TailCard and ends at TailByte.
CardFile ReadCardFile(const std::string& bytes, Tail tail = Tail::kAtEnd);

// Empty when seen holds every expected text exactly once and nothing else;
// otherwise a list of what is missing and what is extra.
std::string ExactlyOnce(std::vector<std::string> seen, std::vector<std::string> expected);

template <std::size_t N>
void SetText(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  for (std::size_t i = 0; i < text.size() && i < N; ++i) field[i] = text[i];
}

}  // namespace cardfile::safety
