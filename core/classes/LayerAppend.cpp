#include "core/classes/LayerAppend.h"

#include "cardfile/Console.h"
#include "core/classes/CardHeadInternal.h"
#include "core/format/PositionMath.h"
#include "core/handles/IoStatus.h"
#include "core/write/CardAppend.h"

namespace cardfile {
namespace {

// The card classes' port of the protocol: one card through the file access
// layer, with the fields' diagnostics in the order of the card header's
// fields, the link and the body's fields, as when each went by a call of its
// own. The layer transfers at the handle's position, and the FirstCard holds
// the header card in memory. Keeps the code of the first failure for
// IoStatus.
class LayerPort final : public LayerLinkPort {
 public:
  LayerPort(CardHeader& card, FirstCard& file, std::uint16_t bodysize,
            const std::function<void(RecordWriter&)>& body)
      : LayerLinkPort(file.Handle()),
        card_(card),
        file_(file),
        bodysize_(bodysize),
        body_(body),
        out_(handle_) {}

  bool TryLockRange(FilePos start, std::uint32_t length) {
    LockRegion(handle_, start, length);
    return IoStatus() == 0;
  }
  // A seek of the handle to start; its answer is where the card goes.
  FilePos PlaceCards(FilePos start) {
    position_ = start;
    SeekHandle(handle_, kFromStart, position_);
    return position_;
  }

  // The card header and the body in one transfer; what it did not put on
  // disk of the card header goes again field by field.
  bool WriteCards(const AppendPlan& plan) {
    CardHeader::SaveSteps::Stamp(card_, position_,
                                 plan.linked_to_previous ? plan.previous : position_);
    CardHeader::SaveSteps::AddFields(card_, out_, bodysize_);
    header_fields_ = out_.fields();
    body_(out_);
    out_.Send();
    out_.SettleUpTo(header_fields_);
    Keep(out_.failure());
    header_whole_ = out_.Whole(0, header_fields_);
    return header_whole_;
  }

  // The body's fields that the first transfer did not put on disk, from the
  // body's start as a seek past the card header answers it; and the card's
  // word of whether its card header and link went whole, which it keeps as
  // SaveHeader leaves it.
  bool FinishCards() {
    Keep(link_failure());
    CardHeader::SaveSteps::SetSavedWhole(card_, header_whole_ && linked());
    body_at_ = Advanced(file_.TailByte, kCardHeaderSize);
    SeekHandle(handle_, kFromStart, body_at_);
    if (out_.sent() > static_cast<std::size_t>(kCardHeaderSize)) {
      FilePos resume = Advanced(position_, static_cast<std::uint32_t>(out_.sent()));
      SeekHandle(handle_, kFromStart, resume);
    }
    out_.Settle();
    Keep(out_.failure());
    return out_.Whole(header_fields_, out_.fields());
  }

  void UnlockRange(FilePos start, std::uint32_t length) { UnlockRegion(handle_, start, length); }

  // TailCard is the card; TailByte moves past it from where the body began,
  // as the seek of FinishCards answered.
  void AdvanceTail(const AppendPlan&) {
    file_.TailCard = position_;
    file_.TailByte = Advanced(body_at_, bodysize_);
  }

  bool RewriteHeader(const AppendPlan&) {
    file_.UpdateFirstCard();
    Keep(IoStatus());
    return IoStatus() == 0;
  }

  std::uint16_t failure() const { return failure_; }

 private:
  void Keep(std::uint16_t code) {
    if (failure_ == 0) failure_ = code;
  }

  CardHeader& card_;
  FirstCard& file_;
  std::uint16_t bodysize_;
  const std::function<void(RecordWriter&)>& body_;
  RecordWriter out_;
  FilePos position_ = 0;
  FilePos body_at_ = 0;
  std::size_t header_fields_ = 0;
  bool header_whole_ = false;
  std::uint16_t failure_ = 0;
};

static_assert(UnlocksEachLock<LayerPort> && ReportsEachField<LayerPort> &&
              HoldsHeaderCard<LayerPort> && !HoldsCards<LayerPort>);

// The code of each refusal of step 1.
std::uint16_t RefusalStatus(AppendRefusal refusal, const FirstCard& file) {
  switch (refusal) {
    case AppendRefusal::kUnlocked:
      return file.OpenStatus() != 0 ? file.OpenStatus() : kDosLockViolation;
    case AppendRefusal::kDamaged:
      return kDosInvalidData;
    case AppendRefusal::kTooFar:
      return kDosDiskFull;
    case AppendRefusal::kNone:
      break;
  }
  return 0;
}

}  // namespace

void AppendCard(CardHeader& card, FirstCard& file, std::uint16_t bodysize,
                const AppendRefusals& refusals, const std::function<void(RecordWriter&)>& body) {
  // A file that did not open fails every transfer below and says so; one
  // that opened must not be written at all without the header card's lock,
  // nor when it is no sound card file, nor where the card would end past the
  // largest position, which neither a link nor TailByte could name.
  const std::uint32_t card_length = static_cast<std::uint32_t>(card.headsize) + bodysize;
  if (file.IsOpen()) {
    const AppendRefusal refusal =
        RefusalFor(!file.LockRefused(), file.HoldsSoundFile(), file.TailByte, card_length);
    if (refusal != AppendRefusal::kNone) {
      WriteDiagnostic(refusal == AppendRefusal::kUnlocked  ? refusals.unlocked
                      : refusal == AppendRefusal::kDamaged ? refusals.damaged
                                                           : refusals.too_far);
      SetIoStatus(RefusalStatus(refusal, file));
      return;
    }
  }
  AppendPlan plan = PlanAppend(file.Fields(), card_length);
  // A file that did not open gets the header card's diagnostics too.
  plan.rewrites_after_cut = !file.IsOpen();
  LayerPort port(card, file, bodysize, body);
  BeginCards(port, plan);
  const bool appended = EndCards(port, plan);
  // The outcome, not the last call's: 0 only when the card is in the file.
  if (appended) {
    SetIoStatus(0);
  } else if (!file.IsOpen()) {
    SetIoStatus(file.OpenStatus() != 0 ? file.OpenStatus() : kDosInvalidHandle);
  } else {
    SetIoStatus(port.failure() != 0 ? port.failure() : kDosGeneralFailure);
  }
}

}  // namespace cardfile
