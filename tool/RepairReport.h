// `cardfile repair [--dry-run] [--no-backup] FILE...`: what the repair kept
// and left, each with its offset, the fields it changed, then the verdict,
// every line starting with the file's name. Written as the repair goes, a
// block at a time: a repair of millions of cards tells millions of changes.
#pragma once

#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "cardfile/CardRepair.h"
#include "tool/BlockWriter.h"

namespace cardfile::tool {

class RepairLines final : public RepairListener {
 public:
  // quiet: no line for each run of cards, stretch of bytes and field; the
  // verdict counts the fields set instead.
  RepairLines(std::string_view name, std::ostream& out, bool quiet = false);

  void Kept(const KeptCards& cards) override;
  void Skipped(const RepairCut& bytes) override;
  void Changed(const RepairChange& change) override;
  void BackedUp(const std::string& name) override { backup_ = name; }

  // The lines after the repair: the backup and the verdict. Answers the
  // exit status.
  int Finish(const RepairSummary& summary, bool dry_run);
  // The lines after a failure, once what was told before it is out: the
  // error, with the step of the repair that met it, and where the file as it
  // was is, when a backup was made. Answers the exit status.
  int Fail(const Error& error, std::ostream& out, std::ostream& err);

 private:
  char* Start(std::size_t room, std::int64_t offset);
  char* StartAtCard(FilePos position);
  const std::string& SetText(std::string_view field);

  std::string name_;
  std::string shown_;
  std::string start_;  // what every line starts with, up to its offset
  std::deque<std::pair<std::string, std::string>> set_texts_;  // field, ": set field"
  // The field told last, by the static name the change gives, and its text: most
  // changes are of the field before.
  std::string_view last_field_;
  const std::string* last_text_ = nullptr;
  std::string backup_;
  bool quiet_ = false;
  std::uint64_t fields_ = 0;  // set, or to be set in a dry run
  BlockWriter writer_;
};

}  // namespace cardfile::tool
