#include "core/repair/CardSurvey.h"

#include "core/repair/BlockWindow.h"
#include "core/repair/Relinker.h"

namespace cardfile {
namespace {

// Tells the cards kept in runs: a file of millions of cards back to back
// is told in a few lines.
class SurveyVisitor final {
 public:
  SurveyVisitor(BlockWindow& window, RepairListener& listener, SurveyPlan& plan)
      : listener_(listener), plan_(plan), counter_(window, nullptr, false) {}

  int Card(const FoundCard& card) {
    if (run_ && !run_->damaged_header && !card.damaged_header && run_->bodysize == card.bodysize &&
        run_->End() == card.position) {
      ++run_->count;
    } else {
      TellRun();
      run_ = KeptCards{card.position, card.bodysize, 1, card.damaged_header};
    }
    ++plan_.cards;
    if (!plan_.first) plan_.first = card.position;
    plan_.last = card;
    return counter_.Card(card);
  }

  int Skipped(const RepairCut& bytes) {
    TellRun();
    listener_.Skipped(bytes);
    (bytes.past_tail ? plan_.cut_bytes : plan_.gap_bytes) += bytes.bytes;
    return 0;
  }

  void Finish() {
    TellRun();
    counter_.Finish();
    plan_.link_changes = counter_.changes();
  }

 private:
  void TellRun() {
    if (run_) listener_.Kept(*run_);
    run_.reset();
  }

  RepairListener& listener_;
  SurveyPlan& plan_;
  Relinker counter_;
  std::optional<KeptCards> run_;
};

}  // namespace

int Survey(int fd, std::int64_t length, RepairListener& listener, SurveyPlan& plan) {
  BlockWindow window(fd, length);
  CardFinder finder(window);
  SurveyVisitor visitor(window, listener, plan);
  if (const int error = finder.Walk(visitor); error != 0) return error;
  visitor.Finish();
  return 0;
}

}  // namespace cardfile
