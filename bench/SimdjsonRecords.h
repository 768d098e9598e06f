// load's records read by simdjson's On Demand parser instead of the tool's
// own, for the load benchmark: the same record layer (tool/LoadDump.h)
// behind another parser. simdjson compiles its On Demand parser for the
// instruction set that the compiler's flags allow, so the benchmark builds
// it twice: as a Debian build of the tool would get it (baseline x86-64),
// and for AVX2 (haswell).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/CardWriter.h"
#include "tool/LineResult.h"

namespace cardfile::bench {

class SimdjsonRecords {
 public:
  virtual ~SimdjsonRecords() = default;
  // simdjson_, the kernel its On Demand parser runs in this build, and
  // _every_field when it reads every field.
  virtual std::string Name() const = 0;
  // The record on line, which has room for simdjson's padding behind it:
  // capacity bytes may be read from line.data().
  virtual tool::LineResult<std::optional<NewCard>> Read(std::string_view line,
                                                        std::size_t capacity) = 0;
  // Every record of lines (JSON Lines, with room for the padding behind
  // them) through simdjson's stream of documents, each given to take.
  virtual tool::LineResult<> ReadMany(
      std::string_view lines, std::size_t capacity,
      const std::function<void(const std::optional<NewCard>&)>& take) = 0;
};

// simdjson as the compiler's flags give it, and for AVX2. It reads the
// fields that load reads and skips the others without looking into them;
// with every_field it reads every field of a line, as load's own parser
// does, and so refuses what is not JSON in a field that load does not read.
std::unique_ptr<SimdjsonRecords> MakeBaselineSimdjson(bool every_field);
std::unique_ptr<SimdjsonRecords> MakeHaswellSimdjson(bool every_field);

}  // namespace cardfile::bench
