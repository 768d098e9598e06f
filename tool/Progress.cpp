/*
 * Keeps one percentage line on a terminal by returning the cursor and writing over it, once the
 * delay has passed; the destructor erases whatever is still shown.
 */
#include "tool/Progress.h"

#include <algorithm>

namespace cardfile::tool {

Progress::Progress(std::ostream& err, const ProgressOptions& options, std::string label,
                   std::int64_t total)
    : err_(err), options_(options), label_(std::move(label)), total_(total), start_(Clock::now()) {}

Progress::~Progress() {
  Clear();
}

void Progress::At(std::int64_t done) {
  if (!options_.shown) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < options_.delay) return;
  if (on_screen_ && now - drawn_ < options_.interval) return;
  const int percent =
      total_ <= 0 ? 100 : static_cast<int>(std::clamp<std::int64_t>(done * 100 / total_, 0, 100));
  // Noted even when the percentage has not moved, so the next look waits a full interval too.
  drawn_ = now;
  if (on_screen_ && percent == percent_) return;
  percent_ = percent;
  on_screen_ = true;
  err_ << '\r' << label_ << ": " << percent << '%' << std::flush;
}

void Progress::Clear() {
  // Nothing drawn means nothing written, so repeated calls are harmless.
  if (!on_screen_) return;
  on_screen_ = false;
  percent_ = -1;
  // Back to the start of the line, and the line erased.
  err_ << "\r\x1b[K" << std::flush;
}

}  // namespace cardfile::tool
