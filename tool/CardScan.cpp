/*
 * Walks the chain of cards in a card file and, behind a small command line, prints it as text or
 * JSON or checks it for damage. RunTool opens the source and passes it to DumpFile or CheckFile;
 * both load a header snapshot first and give it to WalkChain, which loads one card at a time and
 * calls back with it. The snapshot's length bounds the reads of cards, so bytes appended meanwhile
 * are not taken in. How the walk ended comes back in WalkResult, and StopFinding puts a walk that
 * stopped short into words for both.
 */
#include "tool/CardScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/LittleEndian.h"
#include "tool/FileSource.h"

namespace cardfile::scan {
namespace {

constexpr std::int64_t kHeaderLength = kHeaderCardSize;
constexpr std::int64_t kCardHeaderLength = kCardHeaderSize;

// How many bytes of a field of width bytes at offset lie below length.
std::size_t BytesBelow(std::int64_t length, std::int64_t offset, std::size_t width) {
  // With a length of 50, a field of 21 bytes at 42 has 8 bytes below it, and one at 60 has 0
  // rather than a negative count.
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(length - offset, 0, static_cast<std::int64_t>(width)));
}

template <std::size_t N>
void CopyText(std::array<char, N>& field, const std::byte* src) {
  std::memcpy(field.data(), src, N);
}

// Loads in two steps, header and then body, and returns early as soon as one is incomplete.
// header_bytes and body_bytes say how far it got; the fields behind that point are not decoded and
// must not be read as file content.
Card LoadCard(ByteSource& source, FilePos position, std::int64_t length) {
  Card card;
  card.position = position;
  std::array<std::byte, kCardHeaderSize> head{};
  // The read is clipped to the length of the snapshot, not to the present end of the file, so a
  // card counts as cut off by the same measure throughout one walk.
  card.header_bytes =
      source.ReadAt(position, std::span(head).first(BytesBelow(length, position, kCardHeaderSize)));
  if (!card.HeaderWhole()) return card;

  CopyText(card.startflag, head.data());
  card.nxt_infile = DecodeSigned32(head.data() + kNxtInfileOffset);
  card.prv_infile = DecodeSigned32(head.data() + kPrvInfileOffset);
  card.datestamp = DecodeDateStamp(head.data() + kDateStampOffset);
  card.bodysize = DecodeFixed16(head.data() + kBodySizeOffset);
  card.kind = KindOf(card.bodysize);

  if (card.kind == BodyKind::kOther) return card;  // nothing to decode
  // Added up in 64 bits, because a position comes from a signed 32-bit link and may lie close to
  // the top of that range.
  const std::int64_t body_start = std::int64_t{position} + kCardHeaderLength;
  // Room for the larger of the two known bodies. The return for kOther above is what keeps
  // bodysize within it: only 21 or 177 gets here, so first() stays inside the array.
  std::array<std::byte, kRoomBodySize> body{};
  card.body_bytes = source.ReadAt(
      body_start, std::span(body).first(BytesBelow(length, body_start, card.bodysize)));
  // A partial body is left undecoded; Whole() then answers false because body_bytes differs from
  // bodysize.
  if (card.body_bytes < card.bodysize) return card;
  if (card.kind == BodyKind::kMessage) {
    CopyText(card.text, body.data());
    return card;
  }
  CopyText(card.name, body.data());
  CopyText(card.file_name, body.data() + kPlaceFileNameOffset);
  card.first_ptr = DecodeSigned32(body.data() + kFirstPtrOffset);
  card.last_ptr = DecodeSigned32(body.data() + kLastPtrOffset);
  const auto list = std::span(body).subspan(kListOffset, kListSize);
  // Just the number of bytes that are not 0 is kept, which is all the dumps show of the list.
  card.list_nonzero = static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [](std::byte b) { return b != std::byte{0}; }));
  return card;
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
  return text;
}

// Bytes outside 0x20 to 0x7E become \x and two hex digits, so an escape byte shows as \x1b. With
// quoted set, a quote or backslash gets a backslash in front, which keeps the end of a quoted text
// clear. Without it both stay as they are, so the result is for reading and cannot be turned back
// reliably.
std::string Escape(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A plain char may be signed, and a byte such as 0xE9 would then be negative and print wrongly
    // in hex.
    const auto byte = static_cast<unsigned char>(c);
    if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x" + Hex2(byte);
    }
  }
  return out;
}

// A file name in a message or a dump: readable, but never a terminal control.
std::string ShownName(std::string_view name) {
  return Escape(name, false);
}

std::string Quoted(std::span<const char> field) {
  return '"' + EscapeText(FieldString(field)) + '"';
}

std::string Plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Where the last card's nxt_infile lies in the file, so that a bad link is reported at the bytes
// that hold it and not at the place it leads to.
std::int64_t LinkOffset(const WalkResult& walk) {
  return std::int64_t{walk.last.position} + kNxtInfileOffset;
}

// The offset and the words for a walk that had to stop short.
Finding StopFinding(const WalkResult& walk, const HeaderCard& header, std::int64_t length) {
  const std::string link = std::to_string(walk.link);
  switch (walk.end) {
    case WalkEnd::kHeaderCutOff:
      return {0, "the header card is cut off", false};
    case WalkEnd::kHeadOutside:
      return {kHeadCardOffset,
              "HeadCard " + link + " lies outside the cards, which run from 21 to TailByte " +
                  std::to_string(header.tail_byte),
              false};
    case WalkEnd::kBackward:
      return {LinkOffset(walk), "nxt_infile " + link + " leads backward", false};
    case WalkEnd::kSelf:
      return {LinkOffset(walk), "nxt_infile " + link + " leads to the card itself", false};
    case WalkEnd::kPastTail:
      return {LinkOffset(walk),
              "nxt_infile " + link + " leads past TailByte " + std::to_string(header.tail_byte),
              false};
    case WalkEnd::kPastEnd:
      // With no card loaded, walk.last holds nothing, and the link at fault is HeadCard itself, so
      // the offset has to point into the header card.
      if (walk.cards == 0) {
        return {kHeadCardOffset, "HeadCard " + link + " lies beyond the end of the file", false};
      }
      return {LinkOffset(walk),
              "nxt_infile " + link + " leads beyond the end of the file (" +
                  Plural(static_cast<std::uint64_t>(length), "byte", "bytes") + ")",
              false};
    case WalkEnd::kCutOff: {
      const Card& card = walk.last;
      // The body size is known only once the header is whole; until then the card needs at least
      // its 21 header bytes. A message card with 30 bytes left in the file reads as 30 of its 42,
      // while one with 10 left reads as 10 of its 21.
      const std::int64_t need = card.HeaderWhole() ? card.End() - card.position : kCardHeaderLength;
      const auto have = card.header_bytes + card.body_bytes;
      return {card.position,
              "the card is cut off by the end of the file: " + std::to_string(have) + " of its " +
                  std::to_string(need) + " bytes are there",
              false};
    }
    // These ends are complete walks with nothing to report. They fall through to an empty Finding,
    // so callers sort them out before they ask.
    case WalkEnd::kNoCards:
    case WalkEnd::kChainEnd:
    case WalkEnd::kLinkToTail:
      break;
  }
  return {};
}

std::optional<Finding> PastTailNote(const HeaderCard& header, std::int64_t length) {
  // A TailByte inside the header card says nothing about where the cards end, so no note is made
  // from it. Otherwise TailByte 63 in a file of 100 bytes gives a note of 37 bytes.
  if (header.tail_byte < kHeaderLength || length <= header.tail_byte) return std::nullopt;
  return Finding{header.tail_byte,
                 Plural(static_cast<std::uint64_t>(length - header.tail_byte), "byte", "bytes") +
                     " past TailByte, left by an append cut off before its end; the next "
                     "append takes them over",
                 true};
}

// DumpCardJson writes these words as the value of kind, so changing one changes the output that
// programs read.
const char* KindName(BodyKind kind) {
  switch (kind) {
    case BodyKind::kMessage:
      return "message";
    case BodyKind::kPlace:
      return "room/floor";
    case BodyKind::kOther:
      break;
  }
  return "other";
}

void DumpHeaderText(const HeaderSnapshot& snapshot, std::ostream& out) {
  // A short header is not decoded at all, since its missing bytes would pass for real numbers.
  if (snapshot.count < kHeaderCardSize) {
    out << "header card: cut off, " << snapshot.count << " of 21 bytes are in the file\n";
    return;
  }
  const HeaderCard h = DecodeHeaderCard(snapshot.bytes);
  // file_type is an 8-bit value, which a stream would print as a character without the step to
  // unsigned.
  out << "header card: HeadCard " << h.head_card << ", HeadByte " << h.head_byte << ", TailCard "
      << h.tail_card << ", TailByte " << h.tail_byte << ", FileType " << unsigned{h.file_type}
      << ", MaxSize " << h.max_size << '\n';
}

void DumpCardText(const Card& card, std::ostream& out) {
  out << "card at " << card.position << ": ";
  if (!card.HeaderWhole()) {
    out << "cut off, " << card.header_bytes << " of 21 header bytes are in the file\n";
    return;
  }
  out << "nxt_infile " << card.nxt_infile << ", prv_infile " << card.prv_infile << ", "
      << FormatStamp(card.datestamp) << ", body " << card.bodysize << ", startflag "
      << Quoted(card.startflag) << '\n';
  // A card of unknown body size counts as whole, so it passes this test and reaches the kOther
  // case below.
  if (!card.Whole()) {
    out << "  cut off: " << card.body_bytes << " of " << card.bodysize
        << " body bytes are in the file\n";
    return;
  }
  switch (card.kind) {
    case BodyKind::kMessage:
      out << "  message: " << Quoted(card.text) << '\n';
      break;
    case BodyKind::kPlace:
      out << "  room/floor: name " << Quoted(card.name) << ", file " << Quoted(card.file_name)
          << ", first ptr " << card.first_ptr << ", last ptr " << card.last_ptr << '\n';
      if (card.list_nonzero != 0) {
        out << "  list: " << card.list_nonzero << " of 84 bytes are not 0\n";
      }
      break;
    case BodyKind::kOther:
      out << "  body: neither a message (21 bytes) nor a room/floor (177 bytes)\n";
      break;
  }
}

void DumpEndText(const WalkResult& walk, const HeaderSnapshot& snapshot, std::ostream& out) {
  if (walk.end == WalkEnd::kHeaderCutOff) return;  // said with the header card
  const HeaderCard header = DecodeHeaderCard(snapshot.bytes);
  if (WalkComplete(walk)) {
    out << "end of chain: " << Plural(walk.cards, "card", "cards");
    if (walk.end == WalkEnd::kLinkToTail) {
      out << "; the last links to TailByte " << walk.link << ", an append cut off or under way";
    }
    out << '\n';
  } else {
    // Asked for only after WalkComplete has said no, because StopFinding has no words for a
    // complete walk.
    const Finding stop = StopFinding(walk, header, snapshot.length);
    out << "stopped after " << Plural(walk.cards, "card", "cards") << " at offset " << stop.offset
        << ": " << stop.text << '\n';
  }
  // PastTailNote serves here just as the test; the line itself is worded more briefly than the
  // note that check prints.
  if (PastTailNote(header, snapshot.length)) {
    out << "note: "
        << Plural(static_cast<std::uint64_t>(snapshot.length - header.tail_byte), "byte", "bytes")
        << " past TailByte " << header.tail_byte << '\n';
  }
}

void DumpHeaderJson(const HeaderSnapshot& snapshot, std::string_view name, std::ostream& out) {
  // Each record is one line that ends in a newline, and the keys after complete depend on its
  // value: bytes for a header card that is cut off, the decoded fields for a whole one.
  out << R"({"record":"header","file":)" << JsonString(name) << R"(,"length":)" << snapshot.length;
  if (snapshot.count < kHeaderCardSize) {
    out << R"(,"complete":false,"bytes":)" << snapshot.count << "}\n";
    return;
  }
  const HeaderCard h = DecodeHeaderCard(snapshot.bytes);
  out << R"(,"complete":true,"HeadCard":)" << h.head_card << R"(,"HeadByte":)" << h.head_byte
      << R"(,"TailCard":)" << h.tail_card << R"(,"TailByte":)" << h.tail_byte << R"(,"FileType":)"
      << unsigned{h.file_type} << R"(,"MaxSize":)" << h.max_size << "}\n";
}

void DumpCardJson(const Card& card, std::ostream& out) {
  out << R"({"record":"card","position":)" << card.position << R"(,"complete":)"
      << (card.Whole() ? "true" : "false");
  // The sum covers header and body, so a reader sees how many bytes of the card are there without
  // knowing where the header ends.
  if (!card.Whole()) out << R"(,"bytes":)" << card.header_bytes + card.body_bytes;
  if (!card.HeaderWhole()) {
    out << "}\n";
    return;
  }
  // FormatStamp puts a single space between date and time, and the two JSON values are cut apart
  // there: 1995-03-07 14:05:09.20 gives 1995-03-07 and 14:05:09.20.
  const std::string stamp = FormatStamp(card.datestamp);
  out << R"(,"nxt_infile":)" << card.nxt_infile << R"(,"prv_infile":)" << card.prv_infile
      << R"(,"date":)" << JsonString(stamp.substr(0, stamp.find(' '))) << R"(,"time":)"
      << JsonString(stamp.substr(stamp.find(' ') + 1)) << R"(,"datestamp":[)" << card.datestamp.date
      << ',' << card.datestamp.minutes << ',' << card.datestamp.millis << R"(],"bodysize":)"
      << card.bodysize << R"(,"startflag":)" << JsonString(FieldString(card.startflag))
      << R"(,"kind":")" << KindName(card.kind) << '"';
  // kind and bodysize come from the header and are written even when the body is cut off; the
  // body's own fields need all of it. A card of kind other is whole but has no such fields.
  if (card.Whole()) {
    if (card.kind == BodyKind::kMessage) {
      out << R"(,"text":)" << JsonString(FieldString(card.text));
    } else if (card.kind == BodyKind::kPlace) {
      out << R"(,"name":)" << JsonString(FieldString(card.name)) << R"(,"file_name":)"
          << JsonString(FieldString(card.file_name)) << R"(,"first_ptr":)" << card.first_ptr
          << R"(,"last_ptr":)" << card.last_ptr << R"(,"list_nonzero":)" << card.list_nonzero;
    }
  }
  out << "}\n";
}

void DumpEndJson(const WalkResult& walk, const HeaderSnapshot& snapshot, std::ostream& out) {
  out << R"({"record":"end","cards":)" << walk.cards << R"(,"complete":)"
      << (WalkComplete(walk) ? "true" : "false");
  // Without a whole header card there is no TailByte, so the record ends before the values that
  // depend on it.
  if (walk.end == WalkEnd::kHeaderCutOff) {
    out << "}\n";
    return;
  }
  const HeaderCard header = DecodeHeaderCard(snapshot.bytes);
  out << R"(,"link_to_tail":)" << (walk.end == WalkEnd::kLinkToTail ? "true" : "false");
  if (!WalkComplete(walk)) {
    const Finding stop = StopFinding(walk, header, snapshot.length);
    out << R"(,"offset":)" << stop.offset << R"(,"problem":)" << JsonString(stop.text);
  }
  // Stays 0 both when nothing lies past TailByte and when TailByte lies inside the header card,
  // where PastTailNote gives no answer.
  const std::int64_t past =
      PastTailNote(header, snapshot.length) ? snapshot.length - std::int64_t{header.tail_byte} : 0;
  out << R"(,"past_tail":)" << past << "}\n";
}

constexpr std::string_view kUsageLines =
    "Usage: cardfile dump [--json] FILE\n"
    "       cardfile check FILE\n"
    "       cardfile --help\n";

// The sizes, the byte ranges and the stops of the walk are written out by hand here, so a change
// to KindOf, Escape, JsonString, WalkChain or the exit codes has to be carried over.
constexpr std::string_view kHelp =
    "NAME\n"
    "    cardfile - show and check card files\n"
    "\n"
    "SYNOPSIS\n"
    "    cardfile dump [--json] FILE\n"
    "    cardfile check FILE\n"
    "    cardfile --help\n"
    "\n"
    "DESCRIPTION\n"
    "    cardfile reads a card file and never writes to it: it opens FILE\n"
    "    read-only and takes only a shared lock on the header card while it\n"
    "    loads it, so it can run while other programs append.\n"
    "\n"
    "COMMANDS\n"
    "    dump   Prints the header card, then every card in chain order from\n"
    "           HeadCard: its position, its links, its date stamp, its body\n"
    "           size and its body, decoded as a message (21 bytes) or a room\n"
    "           or floor (177 bytes). Texts end at their first NUL; control\n"
    "           characters and bytes from 0x7F on are shown as \\xHH. The walk\n"
    "           stops at a link that leads backward, to its own card, past\n"
    "           TailByte or beyond the file, and at a card cut off by the end\n"
    "           of the file, and says so.\n"
    "\n"
    "    check  Verifies the header card against the file, both links of\n"
    "           every card, the body sizes, and that the chain ends at\n"
    "           TailCard and exactly at TailByte. Prints every problem as\n"
    "           \"offset N: ...\", one per line, then a summary. Bytes past\n"
    "           TailByte, left by an append cut off before its end, are a\n"
    "           note, not damage.\n"
    "\n"
    "OPTIONS\n"
    "    --json     With dump: one JSON object per line, for the header card,\n"
    "               for each card and for the end of the walk. Strings are\n"
    "               ASCII; bytes from 0x7F on appear as \\u00HH.\n"
    "    -h, --help Prints this text and exits.\n"
    "    --         Ends the options; a FILE may then begin with '-'.\n"
    "\n"
    "EXIT STATUS\n"
    "    0  check: the file is sound; dump: the walk reached the end of the\n"
    "       chain.\n"
    "    1  check: the file is damaged; dump: the walk had to stop short.\n"
    "    2  The file cannot be read, or the arguments are wrong.\n"
    "\n"
    "DATES\n"
    "    The date stamp keeps the year in 7 bits counted from 1900, so from\n"
    "    2028 on the years shown start again at 1900.\n";

// Answers status, or kExitTrouble when out could not take all it was given.
int Flushed(int status, std::ostream& out, std::ostream& err) {
  // A buffered stream may accept text and fail only when it is written out, so the state is tested
  // after the flush.
  out.flush();
  if (out) return status;
  err << "cardfile: standard output: write error\n";
  return kExitTrouble;
}

// Hands back the exit status so that RunTool can report and return in one statement.
int UsageError(std::string_view message, std::ostream& err) {
  err << "cardfile: " << message << '\n'
      << kUsageLines << "Try 'cardfile --help' for more information.\n";
  return kExitTrouble;
}

std::string ErrorText(int error) {
  // Tested first because this is the source's own value, for which strerror would have no fitting
  // text.
  if (error == FileSource::kNotRegularFile) return "Not a regular file";
  return std::strerror(error);
}

}  // namespace

HeaderSnapshot MemorySource::LoadHeader() {
  HeaderSnapshot snapshot;
  snapshot.length = static_cast<std::int64_t>(bytes_.size());
  // An input shorter than the header card gives a count below 21, which the functions that take
  // the snapshot test before they decode it.
  snapshot.count = ReadAt(0, snapshot.bytes);
  return snapshot;
}

// offset must not be negative, since BytesBelow limits the count but does not move the start. An
// offset at or past the end reads 0 bytes.
std::size_t MemorySource::ReadAt(std::int64_t offset, std::span<std::byte> buffer) {
  const std::size_t count =
      BytesBelow(static_cast<std::int64_t>(bytes_.size()), offset, buffer.size());
  // An empty source or buffer may have a null pointer, which memcpy must not be given even for 0
  // bytes.
  if (count != 0) std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

// The fixed extent of the span guarantees room for 21 bytes, not that they were read, so callers
// look at the snapshot's count first. Values are taken as they stand; judging them is left to
// WalkChain and CheckFile.
HeaderCard DecodeHeaderCard(std::span<const std::byte, kHeaderCardSize> bytes) {
  HeaderCard header;
  header.head_card = DecodeSigned32(bytes.data() + kHeadCardOffset);
  header.head_byte = DecodeSigned32(bytes.data() + kHeadByteOffset);
  header.tail_card = DecodeSigned32(bytes.data() + kTailCardOffset);
  header.tail_byte = DecodeSigned32(bytes.data() + kTailByteOffset);
  header.file_type =
      std::to_integer<std::uint8_t>(bytes[static_cast<std::size_t>(kFileTypeOffset)]);
  header.max_size = DecodeSigned32(bytes.data() + kMaxSizeOffset);
  return header;
}

// The body size is the only mark of a card's kind, and just the two exact sizes count: 21 is a
// message, 177 a room or floor, and 22 is already kOther.
BodyKind KindOf(std::uint16_t bodysize) {
  if (bodysize == kMessageBodySize) return BodyKind::kMessage;
  if (bodysize == kRoomBodySize) return BodyKind::kPlace;
  return BodyKind::kOther;
}

bool Card::Whole() const {
  // A body size the format does not know says nothing about where the card
  // ends, so it cannot make the card cut off either.
  return HeaderWhole() && (kind == BodyKind::kOther || body_bytes == bodysize);
}

// A link to TailByte counts as a complete end, because the cards before it are all there and only
// an append behind them is unfinished.
bool WalkComplete(const WalkResult& walk) {
  return walk.end == WalkEnd::kNoCards || walk.end == WalkEnd::kChainEnd ||
         walk.end == WalkEnd::kLinkToTail;
}

// Follows nxt_infile from HeadCard and calls visit for each card loaded, a cut-off last one
// included. The walk must end: it goes on only to a position greater than the present one and
// below the snapshot's length. It does not ask whether a link lands exactly on the end of the card
// before it; CheckFile does that in its visitor.
WalkResult WalkChain(ByteSource& source, const HeaderSnapshot& snapshot,
                     const std::function<void(const Card&)>& visit) {
  WalkResult walk;
  if (snapshot.count < kHeaderCardSize) {
    walk.end = WalkEnd::kHeaderCutOff;
    return walk;
  }
  const HeaderCard header = DecodeHeaderCard(snapshot.bytes);
  const std::int64_t tail = header.tail_byte;
  const std::int64_t length = snapshot.length;
  // Set before the first test so that StopFinding can name HeadCard when the walk ends without a
  // card.
  walk.link = header.head_card;
  // Comes before the range test, so a header card whose HeadCard equals TailByte means no cards
  // whatever the number is. CheckFile judges the numbers themselves.
  if (header.head_card == header.tail_byte) {
    walk.end = WalkEnd::kNoCards;
    return walk;
  }
  if (header.head_card < kHeaderCardSize || header.head_card > header.tail_byte) {
    walk.end = WalkEnd::kHeadOutside;
    return walk;
  }
  // Reached when TailByte claims more than the file holds. Stopping here leaves walk.cards at 0,
  // which marks HeadCard as the link at fault.
  if (header.head_card >= length) {
    walk.end = WalkEnd::kPastEnd;
    return walk;
  }
  FilePos position = header.head_card;
  for (;;) {
    walk.last = LoadCard(source, position, length);
    ++walk.cards;
    // Called before the card and its link are judged, so the visitor sees the card that ends the
    // walk too and must check HeaderWhole itself.
    visit(walk.last);
    // The link of a card with a cut-off body is not followed, even though its header was read in
    // full.
    if (!walk.last.Whole()) {
      walk.end = WalkEnd::kCutOff;
      return walk;
    }
    const FilePos next = walk.last.nxt_infile;
    walk.link = next;
    // Has to come before the test for a backward link: kNoCard is smaller than the position of a
    // card and would be taken for damage.
    if (next == kNoCard) {
      walk.end = WalkEnd::kChainEnd;
      return walk;
    }
    if (next == position) {
      walk.end = WalkEnd::kSelf;
      return walk;
    }
    if (next < position) {
      walk.end = WalkEnd::kBackward;
      return walk;
    }
    // Whatever lies at TailByte and beyond is no card yet: an append is
    // under way there, or was cut off.
    if (next == tail) {
      walk.end = WalkEnd::kLinkToTail;
      return walk;
    }
    // A link may lie past both TailByte and the file; testing the file first reports the stronger
    // of the two reasons.
    if (next >= length) {
      walk.end = WalkEnd::kPastEnd;
      return walk;
    }
    if (next > tail) {
      walk.end = WalkEnd::kPastTail;
      return walk;
    }
    position = next;
  }
}

bool CheckResult::Sound() const {
  // Notes do not count against the file, and a file without findings is sound.
  return std::all_of(findings.begin(), findings.end(), [](const Finding& f) { return f.note; });
}

// Gathers findings in a fixed order: the header card's numbers, then each card as WalkChain visits
// it, then how the chain ended, and last the bytes past TailByte. Wrong header numbers do not stop
// the check; the walk is still tried, so one run can report several problems. Only a header card
// that is cut off ends it at once.
CheckResult CheckFile(ByteSource& source) {
  CheckResult result;
  auto problem = [&result](std::int64_t offset, std::string text) {
    result.findings.push_back({offset, std::move(text), false});
  };
  const HeaderSnapshot snapshot = source.LoadHeader();
  if (snapshot.count < kHeaderCardSize) {
    problem(0, "the header card is cut off: " + std::to_string(snapshot.count) +
                   " of its 21 bytes are in the file");
    return result;
  }
  const HeaderCard h = DecodeHeaderCard(snapshot.bytes);
  const std::int64_t length = snapshot.length;
  const std::string tail_byte = std::to_string(h.tail_byte);
  const std::string tail_card = std::to_string(h.tail_card);

  if (h.head_card != kHeaderCardSize) {
    problem(kHeadCardOffset, "HeadCard is " + std::to_string(h.head_card) + ", not 21");
  }
  // The branches exclude one another, so TailCard gets one message at most. An empty file, with
  // TailCard and TailByte both at 21, passes through all of them.
  if (h.tail_card < kHeaderCardSize) {
    problem(kTailCardOffset, "TailCard " + tail_card + " lies inside the header card");
  } else if (h.tail_card > h.tail_byte) {
    problem(kTailCardOffset, "TailCard " + tail_card + " lies past TailByte " + tail_byte);
  } else if (h.tail_card == h.tail_byte && h.tail_byte != kHeaderCardSize) {
    problem(kTailCardOffset, "TailCard equals TailByte " + tail_byte +
                                 ", which only an empty file may have, with both at 21");
  } else if (h.tail_card < h.tail_byte &&
             std::int64_t{h.tail_card} + kCardHeaderLength > h.tail_byte) {
    // A card needs 21 header bytes below TailByte. TailCard 50 with TailByte 60 fails, as 50 + 21
    // is 71; the sum is made in 64 bits so that a huge TailCard cannot wrap.
    problem(kTailCardOffset, "TailCard " + tail_card + " leaves no room for a card header below " +
                                 "TailByte " + tail_byte);
  }
  if (h.tail_byte < kHeaderCardSize) {
    problem(kTailByteOffset, "TailByte " + tail_byte + " lies inside the header card");
  } else if (h.tail_byte > length) {
    problem(kTailByteOffset, "TailByte " + tail_byte + " lies past the end of the file (" +
                                 Plural(static_cast<std::uint64_t>(length), "byte", "bytes") + ")");
  }

  // The card visited before, kept as a copy between calls of the visitor. It stays empty for the
  // first card, which is how that one is told from the rest.
  std::optional<Card> previous;
  const WalkResult walk = WalkChain(source, snapshot, [&](const Card& card) {
    const std::string at = std::to_string(card.position);
    // Cards must lie end to end. After a message card at 21, which ends at 63, a link to 50 leads
    // into that card and a link to 70 leaves a gap of 7 bytes. A card of unknown body size has no
    // known end, so nothing is compared behind it.
    if (previous && previous->kind != BodyKind::kOther) {
      const std::int64_t end = previous->End();
      // The finding belongs to the link in the previous card, since that is the number that
      // disagrees.
      const std::int64_t link = std::int64_t{previous->position} + kNxtInfileOffset;
      if (card.position < end) {
        problem(link, "nxt_infile " + at + " leads into its own card, which ends at " +
                          std::to_string(end));
      } else if (card.position > end) {
        problem(link, "nxt_infile " + at + " leaves a gap of " +
                          Plural(static_cast<std::uint64_t>(card.position - end), "byte", "bytes") +
                          " behind its card, which ends at " + std::to_string(end));
      }
    }
    if (!card.HeaderWhole()) return;  // the walk ends here and says so
    const std::int64_t prv_at = std::int64_t{card.position} + kPrvInfileOffset;
    // The back link must mirror the walk: none for the first card, and for a later one the
    // position of the card just left.
    if (!previous && card.prv_infile != kNoCard) {
      problem(prv_at,
              "prv_infile of the first card is " + std::to_string(card.prv_infile) + ", not 0");
    } else if (previous && card.prv_infile != previous->position) {
      problem(prv_at, "prv_infile is " + std::to_string(card.prv_infile) +
                          ", but the card before it in the chain is at " +
                          std::to_string(previous->position));
    }
    if (card.kind == BodyKind::kOther) {
      problem(std::int64_t{card.position} + kBodySizeOffset,
              "body size " + std::to_string(card.bodysize) +
                  " is neither 21 (message) nor 177 (room or floor)");
    } else if (card.Whole() && card.End() > h.tail_byte) {
      // Only a whole card is judged here, as the walk reports a cut-off one. A room card at 63
      // ends at 63 + 21 + 177 = 261, so a TailByte of 100 would cut through it.
      problem(card.position,
              "the card ends at " + std::to_string(card.End()) + ", past TailByte " + tail_byte);
    }
    // Done last, after the comparisons with the older card. The early return above may skip it
    // because no further card follows.
    previous = card;
  });
  result.cards = walk.cards;

  if (walk.end == WalkEnd::kChainEnd || walk.end == WalkEnd::kLinkToTail) {
    const Card& last = walk.last;
    // A TailCard that names another card is a problem in itself, and the note about an unfinished
    // append is then left out.
    if (last.position != h.tail_card) {
      problem(last.position, "the chain ends with this card, but TailCard is " + tail_card);
    } else if (walk.end == WalkEnd::kLinkToTail) {
      result.findings.push_back({LinkOffset(walk),
                                 "nxt_infile leads to TailByte " + tail_byte +
                                     ", the link of an append cut off or under way",
                                 true});
    }
    // Bytes between the last card and TailByte belong to no card: a last message card at 21 ends
    // at 63, so a TailByte of 84 leaves 21 bytes unexplained. An end past TailByte was already
    // reported by the visitor.
    if (last.kind != BodyKind::kOther && last.End() < h.tail_byte) {
      problem(last.End(), "the chain ends here, before TailByte " + tail_byte);
    }
  } else if (walk.end != WalkEnd::kNoCards && walk.end != WalkEnd::kHeadOutside &&
             !(walk.end == WalkEnd::kPastEnd && walk.cards == 0)) {
    // A HeadCard outside the cards is the header's problem, reported above.
    Finding stop = StopFinding(walk, h, length);
    result.findings.push_back(std::move(stop));
  }
  if (const auto note = PastTailNote(h, length)) result.findings.push_back(*note);
  return result;
}

// Gives a view into field, so the card must outlive it. A field filled to its last byte has no NUL
// and is taken whole.
std::string_view FieldString(std::span<const char> field) {
  const auto nul = std::find(field.begin(), field.end(), '\0');
  return {field.data(), static_cast<std::size_t>(nul - field.begin())};
}

std::string EscapeText(std::string_view text) {
  return Escape(text, true);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          out += c;
        } else {
          out += "\\u00" + Hex2(byte);
        }
    }
  }
  return out + '"';
}

// DumpCardJson splits this text at its first space, so the date part must not contain one.
std::string FormatStamp(const DateStamp& stamp) {
  const CivilTime t = CivilTimeOf(stamp);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.hundredths);
  return text;
}

// Lines go out while the walk runs, so a read error midway leaves the records before it in the
// output. The result says whether the walk reached the end of the chain; faults that do not stop
// it, such as a wrong prv_infile, are not looked for.
int DumpFile(ByteSource& source, std::string_view name, bool json, std::ostream& out) {
  const HeaderSnapshot snapshot = source.LoadHeader();
  if (json) {
    DumpHeaderJson(snapshot, name, out);
  } else {
    out << "file " << ShownName(name) << ": "
        << Plural(static_cast<std::uint64_t>(snapshot.length), "byte", "bytes") << '\n';
    DumpHeaderText(snapshot, out);
  }
  const WalkResult walk = WalkChain(source, snapshot, [json, &out](const Card& card) {
    if (json) {
      DumpCardJson(card, out);
    } else {
      DumpCardText(card, out);
    }
  });
  if (json) {
    DumpEndJson(walk, snapshot, out);
  } else {
    DumpEndText(walk, snapshot, out);
  }
  return WalkComplete(walk) ? kExitSound : kExitDamaged;
}

int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // Looks for help before anything else is judged, so it is answered even beside a wrong command
  // or option. After -- an argument -h is a file name.
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      out << kHelp;
      return Flushed(kExitSound, out, err);
    }
  }
  if (args.empty()) return UsageError("no command given", err);
  const std::string_view command = args.front();
  if (command != "dump" && command != "check") {
    if (command.starts_with('-')) {
      return UsageError("unknown option '" + ShownName(command) + "'", err);
    }
    return UsageError("unknown command '" + ShownName(command) + "'", err);
  }
  bool json = false;
  bool options_done = false;
  std::vector<std::string_view> files;
  for (const std::string_view arg : args.subspan(1)) {
    if (!options_done && arg == "--") {
      // Only the first -- ends the options; a second one is taken as a file name.
      options_done = true;
    } else if (!options_done && arg == "--json" && command == "dump") {
      json = true;
    } else if (!options_done && arg.size() > 1 && arg.starts_with('-')) {
      // --json with check ends up here too, because the branch above takes it just for dump. A
      // lone - is too short to be an option and counts as a FILE.
      return UsageError(std::string(command) + ": unknown option '" + ShownName(arg) + "'", err);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return UsageError(std::string(command) + ": missing FILE", err);
  if (files.size() > 1) {
    return UsageError(
        std::string(command) + ": one FILE only, not also '" + ShownName(files[1]) + "'", err);
  }

  const std::string name(files.front());
  int error = 0;
  const std::unique_ptr<FileSource> source = FileSource::Open(name, error);
  if (!source) {
    err << "cardfile: " << ShownName(name) << ": " << ErrorText(error) << '\n';
    return kExitTrouble;
  }
  int status = kExitSound;
  try {
    if (command == "dump") {
      status = DumpFile(*source, name, json, out);
    } else {
      const CheckResult check = CheckFile(*source);
      // Counted apart from the findings, so that notes are printed but do not raise the number of
      // problems in the summary.
      std::uint64_t problems = 0;
      for (const Finding& f : check.findings) {
        out << "offset " << f.offset << ": " << (f.note ? "note: " : "") << f.text << '\n';
        if (!f.note) ++problems;
      }
      out << ShownName(name) << ": ";
      if (check.Sound()) {
        out << "sound, " << Plural(check.cards, "card", "cards") << '\n';
      } else {
        out << "damaged, " << Plural(problems, "problem", "problems") << ", "
            << Plural(check.cards, "card", "cards") << " in the chain\n";
      }
      status = check.Sound() ? kExitSound : kExitDamaged;
    }
  } catch (const ReadError& failure) {
    // What was already found goes out before the error message, so the two appear in order when
    // both streams reach the same terminal.
    out.flush();
    err << "cardfile: " << ShownName(name) << ": " << ErrorText(failure.error) << '\n';
    return kExitTrouble;
  }
  // A failed write replaces the result, even for a damaged file, since the reader did not get the
  // whole report.
  return Flushed(status, out, err);
}

}  // namespace cardfile::scan
