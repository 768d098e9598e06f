// How far a long command has come, on standard error when that is a
// terminal: one line, shown once the work has taken about a second, redrawn a
// few times a second, and taken off the screen again before the command
// writes anything else and when it ends. Standard output gets nothing of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace cardfile::tool {

struct ProgressOptions {
  bool shown = false;  // standard error is a terminal
  // Standard output is a terminal too: a dump's own lines would run through
  // the progress line, so it shows none.
  bool output_on_terminal = false;
  std::chrono::milliseconds delay{1000};
  std::chrono::milliseconds interval{250};
};

class Progress final {
 public:
  // label: what is being done, as the line begins with it; total: the
  // amount of work, in the units of At.
  Progress(std::ostream& err, const ProgressOptions& options, std::string label,
           std::int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The work has come to done of total. Looks at the clock: call it every
  // few thousand cards, not for every one.
  void At(std::int64_t done);
  // Takes the line off the screen, until the next At draws it again.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  std::ostream& err_;
  ProgressOptions options_;
  std::string label_;
  std::int64_t total_;
  Clock::time_point start_;
  Clock::time_point drawn_{};
  bool on_screen_ = false;
  int percent_ = -1;
};

}  // namespace cardfile::tool
