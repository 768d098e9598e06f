/*
 * Saves and loads card headers and keeps the cards chained in both directions. A save stamps the
 * card, writes its fields as one record at the current position, and only then writes the new
 * position into the card before it. A load fills the same fields in the same order, and NextCard
 * or PrevCard then seeks by the links it found.
 */
#include "cardfile/CardHead.h"

#include <array>

#include "cardfile/Console.h"
#include "core/classes/CardHeadInternal.h"
#include "core/classes/FieldIo.h"
#include "core/format/PositionMath.h"
#include "core/handles/FileAccessInternal.h"
#include "core/write/CardAppend.h"

namespace cardfile {

const ClassDescriptor CardHeader::kDescriptor{nullptr, sizeof(CardHeader), "CardHeader"};

namespace {
constexpr std::uint16_t kDateColumns = 2;
}  // namespace

bool CardHeader::SaveSteps::Stamp(CardHeader& card, FilePos newPos, FilePos prevPos) {
  GetDateStamp(card.datestamp);
  card.nxt_infile = kNoCard;
  const bool first_of_file = prevPos == newPos;
  card.prv_infile = first_of_file ? kNoCard : prevPos;
  return first_of_file;
}

void CardHeader::SaveSteps::AddFields(const CardHeader& card, RecordWriter& out,
                                      std::uint16_t bodysize) {
  const std::size_t start = out.size();
  out.Bytes(std::as_bytes(std::span(card.startflag)),
            "CardHeader.SaveHeader Crashola #1!  Unable to save startflag!");
  out.ExpectAt(start + kNxtInfileOffset);
  out.Pos(card.nxt_infile, "CardHeader.SaveHeader Crashola #2!  Unable to save nxt_infile ptr");
  out.ExpectAt(start + kPrvInfileOffset);
  out.Pos(card.prv_infile, "CardHeader.SaveHeader Crashola #3!  Unable to save prv_infile ptr");
  out.ExpectAt(start + kDateStampOffset);
  out.Stamp(card.datestamp, "CardHeader.SaveHeader Crashola #4!  Unable to save datestamp");
  out.ExpectAt(start + kBodySizeOffset);
  out.U16(bodysize, "CardHeader.SaveHeader Crashola #5!  Unable to save bodysize");
  out.ExpectAt(start + kCardHeaderSize);
}

bool LayerLinkPort::TryLockLink(FilePos pos) {
  LockRegion(handle_, pos, kCardHeaderSize);
  return IoStatus() == 0;
}

std::size_t LayerLinkPort::WriteLink(FilePos field, FilePos value) {
  FilePos seek = field;
  SeekHandle(handle_, kFromStart, seek);
  RecordWriter out(handle_);
  out.Pos(value, "CardHeader.SaveHeader Crashola #6!  Unable to update pointers!");
  out.Send();
  out.Settle();
  // Kept now, because clearing the link or unlocking can change IoStatus.
  link_failure_ = out.failure();
  linked_ = out.whole();
  // A record of one field is never retried, so a return of 2, say, means that 2 bytes of the link
  // are on disk.
  return out.whole() ? kPosSize : out.sent();
}

void LayerLinkPort::ClearLink(FilePos field) {
  // All of the link is zeroed, however little of it arrived. The outcome goes unreported;
  // link_failure_ still holds the first error.
  const std::array<std::byte, kPosSize> none{};
  FilePos seek = field;
  SeekHandle(handle_, kFromStart, seek);
  std::uint16_t restored = 0;
  WriteBytesPartly(handle_, none, restored);
}

void LayerLinkPort::UnlockLink(FilePos pos) {
  UnlockRegion(handle_, pos, kCardHeaderSize);
}

bool CardHeader::SaveSteps::Link(FileHandle handle, FilePos newPos, FilePos prevPos) {
  LayerLinkPort port(handle);
  return LinkPrevious(port, prevPos, newPos).whole;
}

// Does not seek to newPos: the caller must already be there. tailByte moves on even when a write
// fails, and header_saved_whole_ tells the two cases apart.
void CardHeader::SaveHeader(FileHandle handle, FilePos newPos, FilePos& prevPos, FilePos& tailByte,
                            std::uint16_t bodysize) {
  const bool first_of_file = SaveSteps::Stamp(*this, newPos, prevPos);
  RecordWriter out(handle);
  SaveSteps::AddFields(*this, out, bodysize);
  out.Send();
  // Must finish before the link is written, since retries go on from the current position and the
  // link moves it.
  out.Settle();
  const bool linked = first_of_file || SaveSteps::Link(handle, newPos, prevPos);
  header_saved_whole_ = out.whole() && linked;
  tailByte = Advanced(tailByte, kCardHeaderSize);
}

// Only notes where the values go; bodysize must live until Receive fills it.
void CardHeader::AddHeaderFields(RecordReader& in, std::uint16_t& bodysize) {
  const std::size_t start = in.size();
  in.Bytes(std::as_writable_bytes(std::span(startflag)),
           "CardHeader.LoadHeader Crashola #1!  Unable to load startflag!");
  in.ExpectAt(start + kNxtInfileOffset);
  in.Pos(nxt_infile, "CardHeader.LoadHeader Crashola #2!  Unable to load nxt_infile pointer!");
  in.ExpectAt(start + kPrvInfileOffset);
  in.Pos(prv_infile, "CardHeader.LoadHeader Crashola #3!  Unable to load prv_infile pointer!");
  in.ExpectAt(start + kDateStampOffset);
  in.Stamp(datestamp, "CardHeader.LoadHeader Crashola #4!  Unable to load datestamp!");
  in.ExpectAt(start + kBodySizeOffset);
  in.U16(bodysize, "CardHeader.LoadHeader Crashola #5!  Unable to load bodysize!");
  in.ExpectAt(start + kCardHeaderSize);
}

void CardHeader::LoadHeader(FileHandle handle, std::uint16_t& bodysize) {
  RecordReader in(handle);
  AddHeaderFields(in, bodysize);
  in.Receive();
  // Less than kCardHeaderSize when the file ended early or a field was refused.
  loaded_bytes_ = in.bytes();
}

void CardHeader::ShowDate() {
  WriteText(" ");
  // The year is shown as the stamp counts it, without kStampYearBase added.
  WriteUnsigned(StampYear(datestamp), kDateColumns);
  WriteText("-");
  WriteUnsigned(StampMonth(datestamp), kDateColumns);
  WriteText("-");
  WriteUnsigned(StampDay(datestamp), kDateColumns);
  WriteText(" ");
}

// True means that a seek was made, not that a whole card lies there; on false the position is
// unchanged.
bool CardHeader::NextCard(FileHandle handle) {
  if (nxt_infile == kNoCard) return false;
  SeekHandle(handle, kFromStart, nxt_infile);
  return true;
}

bool CardHeader::PrevCard(FileHandle handle) {
  if (prv_infile == kNoCard) return false;
  SeekHandle(handle, kFromStart, prv_infile);
  return true;
}

}  // namespace cardfile
