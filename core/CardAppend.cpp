#include "core/CardAppend.h"

#include <limits>

#include "cardfile/Console.h"

namespace cardfile {
namespace {

constexpr std::int64_t kLargestPos = std::numeric_limits<FilePos>::max();

// Moves a position on by count. Only an append to a file that did not open,
// with the fields the last file left, can pass the largest position; nothing
// is written then, but the sum must not overflow.
FilePos Advanced(FilePos pos, std::uint32_t count) {
  return static_cast<FilePos>(static_cast<std::uint32_t>(pos) + count);
}

}  // namespace

void AppendCard(CardHeader& card, FirstCard& file, std::uint16_t bodysize,
                const AppendRefusals& refusals, const std::function<bool(FileHandle)>& write_body) {
  // A file that did not open fails every transfer below and says so; one
  // that opened must not be written at all without the header card's lock,
  // nor when it is no sound card file, nor where the card would end past the
  // largest position, which neither a link nor TailByte could name.
  const std::uint32_t card_length = static_cast<std::uint32_t>(card.headsize) + bodysize;
  if (file.IsOpen()) {
    std::string_view refusal;
    if (file.LockRefused()) {
      refusal = refusals.unlocked;
    } else if (!file.HoldsSoundFile()) {
      refusal = refusals.damaged;
    } else if (std::int64_t{file.TailByte} + card_length > kLargestPos) {
      refusal = refusals.too_far;
    }
    if (!refusal.empty()) {
      WriteDiagnostic(refusal);
      return;
    }
  }
  const FileHandle handle = file.Handle();
  FilePos position = file.GetTailByte();
  LockRegion(handle, position, card_length);
  SeekHandle(handle, kFromStart, position);
  card.SaveHeader(handle, position, file.TailCard, file.TailByte, bodysize);
  SeekHandle(handle, kFromStart, file.TailByte);
  const bool body_whole = write_body(handle);
  UnlockRegion(handle, position, card_length);
  file.TailCard = position;
  file.TailByte = Advanced(file.TailByte, bodysize);
  // The header card moves on only over a complete card; otherwise the file
  // stays as it was and the next append takes the space over.
  if ((body_whole && card.header_saved_whole()) || !file.IsOpen()) file.UpdateFirstCard();
}

}  // namespace cardfile
