// What a listener hears, collected for RepairReport: for files of a size
// that fits in memory.
#pragma once

#include "cardfile/CardRepair.h"

namespace cardfile {

class ReportCollector final : public RepairListener {
 public:
  explicit ReportCollector(RepairReport& report) : report_(report) {}

  void Kept(const KeptCards& cards) override;
  void Skipped(const RepairCut& bytes) override;
  void Changed(const RepairChange& change) override { report_.changes.push_back(change); }

 private:
  RepairReport& report_;
};

}  // namespace cardfile
