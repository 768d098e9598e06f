#include "cardfile/CardHead.h"

#include <limits>

#include "cardfile/Console.h"
#include "core/FieldIo.h"

namespace cardfile {

const ClassDescriptor CardHeader::kDescriptor{nullptr, sizeof(CardHeader), "CardHeader"};

namespace {
constexpr std::uint16_t kDateColumns = 2;
constexpr std::int64_t kLargestPos = std::numeric_limits<FilePos>::max();

// Moves a position on by count. Only an append to a file that did not open,
// with the fields the last file left, can pass the largest position; nothing
// is written then, but the sum must not overflow.
FilePos Advanced(FilePos pos, std::uint32_t count) {
  return static_cast<FilePos>(static_cast<std::uint32_t>(pos) + count);
}
}  // namespace

void CardHeader::SaveHeader(FileHandle handle, FilePos newPos, FilePos& prevPos, FilePos& tailByte,
                            std::uint16_t bodysize) {
  GetDateStamp(datestamp);
  nxt_infile = kNoCard;
  const bool first_of_file = prevPos == newPos;
  prv_infile = first_of_file ? kNoCard : prevPos;

  FieldWriter out(handle);
  out.Bytes(std::as_bytes(std::span(startflag)),
            "CardHeader.SaveHeader Crashola #1!  Unable to save startflag!");
  out.Pos(nxt_infile, "CardHeader.SaveHeader Crashola #2!  Unable to save nxt_infile ptr");
  out.Pos(prv_infile, "CardHeader.SaveHeader Crashola #3!  Unable to save prv_infile ptr");
  out.Stamp(datestamp, "CardHeader.SaveHeader Crashola #4!  Unable to save datestamp");
  out.U16(bodysize, "CardHeader.SaveHeader Crashola #5!  Unable to save bodysize");

  if (!first_of_file) {
    LockRegion(handle, prevPos, kCardHeaderSize);
    FilePos link = Advanced(prevPos, static_cast<std::uint32_t>(kNxtInfileOffset));
    SeekHandle(handle, kFromStart, link);
    out.Pos(newPos, "CardHeader.SaveHeader Crashola #6!  Unable to update pointers!");
    UnlockRegion(handle, prevPos, kCardHeaderSize);
  }
  header_saved_whole_ = out.whole();
  tailByte = Advanced(tailByte, kCardHeaderSize);
}

void CardHeader::LoadHeader(FileHandle handle, std::uint16_t& bodysize) {
  FieldReader in(handle);
  in.Bytes(std::as_writable_bytes(std::span(startflag)),
           "CardHeader.LoadHeader Crashola #1!  Unable to load startflag!");
  in.Pos(nxt_infile, "CardHeader.LoadHeader Crashola #2!  Unable to load nxt_infile pointer!");
  in.Pos(prv_infile, "CardHeader.LoadHeader Crashola #3!  Unable to load prv_infile pointer!");
  in.Stamp(datestamp, "CardHeader.LoadHeader Crashola #4!  Unable to load datestamp!");
  in.U16(bodysize, "CardHeader.LoadHeader Crashola #5!  Unable to load bodysize!");
  loaded_bytes_ = in.bytes();
}

void CardHeader::ShowDate() {
  WriteText(" ");
  WriteUnsigned(StampYear(datestamp), kDateColumns);
  WriteText("-");
  WriteUnsigned(StampMonth(datestamp), kDateColumns);
  WriteText("-");
  WriteUnsigned(StampDay(datestamp), kDateColumns);
  WriteText(" ");
}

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

void CardHeader::AppendCard(FirstCard& file, std::uint16_t bodysize, std::string_view refusal,
                            const std::function<bool(FileHandle)>& write_body) {
  // A file that did not open fails every transfer below and says so; one
  // that opened but is no sound card file must not be written at all, nor
  // one where the card would end past the largest position, which neither a
  // link nor TailByte could name.
  const std::uint32_t card_length = static_cast<std::uint32_t>(headsize) + bodysize;
  const bool room_left = std::int64_t{file.TailByte} + card_length <= kLargestPos;
  if (file.IsOpen() && !(file.HoldsSoundFile() && room_left)) {
    WriteDiagnostic(refusal);
    return;
  }
  const FileHandle handle = file.Handle();
  FilePos position = file.GetTailByte();
  LockRegion(handle, position, card_length);
  SeekHandle(handle, kFromStart, position);
  SaveHeader(handle, position, file.TailCard, file.TailByte, bodysize);
  SeekHandle(handle, kFromStart, file.TailByte);
  const bool body_whole = write_body(handle);
  UnlockRegion(handle, position, card_length);
  file.TailCard = position;
  file.TailByte = Advanced(file.TailByte, bodysize);
  // The header card moves on only over a complete card; otherwise the file
  // stays as it was and the next append takes the space over.
  if ((body_whole && header_saved_whole_) || !file.IsOpen()) file.UpdateFirstCard();
}

void WalkCards(const CardWalk& walk) {
  FirstCard& file = walk.file;
  if (!file.HeaderLoaded() || file.HeadCard < kHeaderCardSize || file.HeadCard >= file.TailByte) {
    return;
  }
  const FileHandle handle = file.Handle();
  const FilePos tail = file.TailByte;
  FilePos position = file.HeadCard;
  FilePos seek = position;
  SeekHandle(handle, kFromStart, seek);
  for (;;) {
    walk.load(handle);
    if (walk.work.loaded_bytes() != walk.card_length) return;
    walk.show();
    const FilePos next = walk.work.nxt_infile;
    if (next == kNoCard) return;
    if (next <= position) {
      WriteDiagnostic(walk.broken_link);
      return;
    }
    // Past the tail lies an append still under way or one cut off.
    if (next >= tail) return;
    if (!walk.next(handle)) return;
    position = next;
  }
}

}  // namespace cardfile
