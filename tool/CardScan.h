// Reading card files without the card classes: decoding, the walk along the
// chain, the soundness check and the command line of the tool `cardfile`.
// Nothing here writes to a card file, and everything works on a ByteSource,
// so bytes in memory serve as well as a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/CardFormat.h"
#include "cardfile/TimeDate.h"

namespace cardfile::scan {

// Exit statuses of the tool.
inline constexpr int kExitSound = 0;
inline constexpr int kExitDamaged = 1;
inline constexpr int kExitTrouble = 2;  // unreadable file or wrong arguments

// A read of the file being examined that the system refused; error is the
// errno value.
struct ReadError {
  int error;
};

// The header card as far as the file holds it, and the file's length, seen at
// one moment: no append can come between the two.
struct HeaderSnapshot {
  std::array<std::byte, kHeaderCardSize> bytes{};
  std::size_t count = 0;  // header card bytes in the file, at most 21
  std::int64_t length = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual HeaderSnapshot LoadHeader() = 0;
  // Reads up to buffer.size() bytes at offset and answers how many there
  // were; fewer only at the end of the file. Throws ReadError.
  virtual std::size_t ReadAt(std::int64_t offset, std::span<std::byte> buffer) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  HeaderSnapshot LoadHeader() override;
  std::size_t ReadAt(std::int64_t offset, std::span<std::byte> buffer) override;

 private:
  std::span<const std::byte> bytes_;
};

struct HeaderCard {
  FilePos head_card = 0;
  FilePos head_byte = 0;
  FilePos tail_card = 0;
  FilePos tail_byte = 0;
  std::uint8_t file_type = 0;
  std::int32_t max_size = 0;
};
HeaderCard DecodeHeaderCard(std::span<const std::byte, kHeaderCardSize> bytes);

enum class BodyKind { kMessage, kPlace, kOther };
BodyKind KindOf(std::uint16_t bodysize);

// One card as the file holds it. The body fields are filled only for a body
// size the format knows and only as far as the file holds the body.
struct Card {
  FilePos position = 0;
  std::size_t header_bytes = 0;  // of the 21 in the file
  std::array<char, kStartFlagSize> startflag{};
  FilePos nxt_infile = kNoCard;
  FilePos prv_infile = kNoCard;
  DateStamp datestamp{};
  std::uint16_t bodysize = 0;
  BodyKind kind = BodyKind::kOther;
  std::size_t body_bytes = 0;  // of a known body, in the file

  std::array<char, kMessageTextSize> text{};
  std::array<char, kNameSize> name{};
  std::array<char, kFileNameSize> file_name{};
  FilePos first_ptr = 0;
  FilePos last_ptr = 0;
  std::size_t list_nonzero = 0;  // bytes of the list that are not 0

  bool HeaderWhole() const { return header_bytes == kCardHeaderSize; }
  bool Whole() const;
  // The end of the card as its body size says.
  std::int64_t End() const { return std::int64_t{position} + kCardHeaderSize + bodysize; }
};

// Why a walk along the chain ended.
enum class WalkEnd {
  kHeaderCutOff,  // the file holds less than a header card
  kNoCards,       // HeadCard is TailByte: nothing to walk
  kHeadOutside,   // HeadCard inside the header card or past TailByte
  kChainEnd,      // a card with nxt_infile 0
  kLinkToTail,    // a link to TailByte: an append cut off or under way
  kBackward,      // a link to an earlier card
  kSelf,          // a link to the card itself
  kPastTail,      // a link past TailByte
  kPastEnd,       // a link beyond the end of the file
  kCutOff,        // the file ends inside the card
};

struct WalkResult {
  WalkEnd end = WalkEnd::kChainEnd;
  std::uint64_t cards = 0;
  Card last{};       // the last card visited, when cards > 0
  FilePos link = 0;  // the link that ended the walk
};

// True when the walk reached the end that a reader of a sound file reaches.
bool WalkComplete(const WalkResult& walk);

// Follows the chain from HeadCard and hands every card to visit, the cut-off
// one included. Follows links only forward, only below TailByte and only
// inside the file, so it ends on any bytes whatever.
WalkResult WalkChain(ByteSource& source, const HeaderSnapshot& snapshot,
                     const std::function<void(const Card&)>& visit);

// A problem or a note of the check, with the file offset it concerns.
struct Finding {
  std::int64_t offset = 0;
  std::string text;
  bool note = false;  // a note is no damage
};

struct CheckResult {
  std::vector<Finding> findings;
  std::uint64_t cards = 0;
  bool Sound() const;
};

CheckResult CheckFile(ByteSource& source);

// A fixed text field as a reader takes it: up to its first NUL, or the whole
// field when it holds none.
std::string_view FieldString(std::span<const char> field);
// Printable ASCII stays, '"' and '\' get a backslash, every other byte
// becomes \xHH, so the result cannot drive a terminal.
std::string EscapeText(std::string_view text);
// A JSON string literal, quotes included. Bytes of 0x7F and above are taken
// as Latin-1 and written as \u00HH, so the result is pure ASCII.
std::string JsonString(std::string_view text);
// yyyy-mm-dd hh:mm:ss.cc, the year counted from 1900 in the 7-bit field.
std::string FormatStamp(const DateStamp& stamp);

// Writes the dump of source, named name; answers the exit status.
int DumpFile(ByteSource& source, std::string_view name, bool json, std::ostream& out);

// Runs the tool on args (the arguments after the program name), opening the
// files itself; answers the exit status.
int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace cardfile::scan
