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

CardLinks ChainCard(AppendPlan& plan, std::uint32_t length) {
  CardLinks links;
  links.position = plan.next;
  if (plan.cards > 0) {
    links.prv_infile = plan.after.TailCard;
  } else if (plan.linked_to_previous) {
    links.prv_infile = plan.previous;
  }
  // Back to back: the next card starts where this one ends.
  plan.next = Advanced(plan.next, length);
  links.nxt_infile = plan.next;
  plan.after.TailCard = links.position;
  plan.after.TailByte = plan.next;
  ++plan.cards;
  return links;
}

void EncodeCard(const CardHeaderRecord& head, const CardBody& body, std::span<std::byte> out) {
  EncodeCardHeader(head, out.first<kCardHeaderSize>());
  const std::span<std::byte> rest = out.subspan(kCardHeaderSize);
  if (const auto* message = std::get_if<MessageBodyRecord>(&body)) {
    EncodeMessageBody(*message, rest.first<kMessageBodySize>());
  } else {
    EncodePlaceBody(std::get<PlaceBodyRecord>(body), rest.first<kPlaceBodySize>());
  }
}

void EndChain(std::span<std::byte> card) {
  EncodeSigned32(card.data() + kNxtInfileOffset, kNoCard);
}

}  // namespace cardfile
