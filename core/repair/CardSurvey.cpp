#include "core/repair/CardSurvey.h"

#include "core/repair/BlockWindow.h"
#include "core/repair/Relinker.h"

namespace cardfile {
namespace {

// Tells the cards kept in runs: a file of millions of cards back to back
// is told in a few lines. Most cards only lengthen the run at hand, so that
// is all they cost here.
class SurveyVisitor final {
 public:
  SurveyVisitor(BlockWindow& window, RepairListener& listener, SurveyPlan& plan)
      : listener_(listener), plan_(plan), counter_(window, nullptr, false) {}

  int Card(const FoundCard& card) {
    if (card.position == run_end_ && card.bodysize == run_.bodysize && !card.damaged_header &&
        !run_.damaged_header && run_.count != 0) {
      ++run_.count;
    } else {
      TellRun();
      run_ = KeptCards{card.position, card.bodysize, 1, card.damaged_header};
      if (!plan_.first) plan_.first = card.position;
    }
    run_end_ = card.End();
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
    if (const FoundCard* last = counter_.current()) plan_.last = *last;
    counter_.Finish();
    plan_.link_changes = counter_.changes();
  }

 private:
  void TellRun() {
    if (run_.count == 0) return;
    listener_.Kept(run_);
    plan_.cards += run_.count;
    run_.count = 0;
  }

  RepairListener& listener_;
  SurveyPlan& plan_;
  Relinker counter_;
  KeptCards run_;  // none while its count is 0
  std::int64_t run_end_ = 0;
};

}  // namespace

int Survey(int fd, std::int64_t length, const TailOfChain& tail, RepairListener& listener,
           SurveyPlan& plan) {
  BlockWindow window(fd, length);
  CardFinder finder(window, tail);
  SurveyVisitor visitor(window, listener, plan);
  if (const int error = finder.Walk(visitor); error != 0) return error;
  visitor.Finish();
  return 0;
}

}  // namespace cardfile
