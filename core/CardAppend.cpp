#include "core/CardAppend.h"

#include "cardfile/Console.h"
#include "core/CardHeadInternal.h"
#include "core/PositionMath.h"

namespace cardfile {

void AppendCard(CardHeader& card, FirstCard& file, std::uint16_t bodysize,
                const AppendRefusals& refusals, const std::function<void(RecordWriter&)>& body) {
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

  using Steps = CardHeader::SaveSteps;
  const bool first_of_file = Steps::Stamp(card, position, file.TailCard);
  RecordWriter out(handle);
  Steps::AddFields(card, out, bodysize);
  const std::size_t header_fields = out.fields();
  body(out);
  out.Send();
  // What did not go: the card header's fields first, then the link, then
  // the body's fields, as when each went by a call of its own.
  out.SettleUpTo(header_fields);
  const bool linked = first_of_file || Steps::Link(handle, position, file.TailCard);
  Steps::SetSavedWhole(card, out.Whole(0, header_fields) && linked);
  file.TailByte = Advanced(file.TailByte, kCardHeaderSize);
  SeekHandle(handle, kFromStart, file.TailByte);
  if (out.sent() > static_cast<std::size_t>(kCardHeaderSize)) {
    FilePos resume = Advanced(position, static_cast<std::uint32_t>(out.sent()));
    SeekHandle(handle, kFromStart, resume);
  }
  out.Settle();
  const bool body_whole = out.Whole(header_fields, out.fields());

  UnlockRegion(handle, position, card_length);
  file.TailCard = position;
  file.TailByte = Advanced(file.TailByte, bodysize);
  // The header card moves on only over a complete card; otherwise the file
  // stays as it was and the next append takes the space over.
  if ((body_whole && card.header_saved_whole()) || !file.IsOpen()) file.UpdateFirstCard();
}

}  // namespace cardfile
