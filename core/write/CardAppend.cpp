/*
 * Prepares an append in memory: PlanAppend takes the starting place from the header card,
 * EncodeCard lays out one card's bytes, and EndChain closes the chain at the last one.
 */
#include "core/write/CardAppend.h"

#include "core/format/LittleEndian.h"

namespace cardfile {

AppendPlan PlanAppend(const HeaderCardRecord& header, std::uint32_t length) {
  AppendPlan plan;
  plan.first = header.TailByte;
  plan.previous = header.TailCard;
  plan.linked_to_previous = header.TailCard != header.TailByte;
  plan.length = length;
  plan.next = plan.first;
  plan.before = header;
  plan.after = header;
  return plan;
}

void EncodeCard(const CardHeaderRecord& head, const CardLinks& links, const CardBody& body,
                std::span<std::byte> out) {
  // The links are encoded after the card header, so they stand whatever head holds in those
  // fields.
  EncodeCardHeader(head, out.first<kCardHeaderSize>());
  EncodeSigned32(out.data() + kNxtInfileOffset, links.nxt_infile);
  EncodeSigned32(out.data() + kPrvInfileOffset, links.prv_infile);
  const std::span<std::byte> rest = out.subspan(kCardHeaderSize);
  if (const auto* message = std::get_if<MessageBodyRecord>(&body)) {
    EncodeMessageBody(*message, rest.first<kMessageBodySize>());
  } else {
    EncodePlaceBody(std::get<PlaceBodyRecord>(body), rest.first<kPlaceBodySize>());
  }
}

// ChainCard gave this card a link to the place after it, where no card follows.
void EndChain(std::span<std::byte> card) {
  EncodeSigned32(card.data() + kNxtInfileOffset, kNoCard);
}

}  // namespace cardfile
