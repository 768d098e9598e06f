// The commands that write: `cardfile create`, `append` and `load`, over the
// library's writer.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "cardfile/CardWriter.h"

namespace cardfile::tool {

// The level of --sync=LEVEL: "none", "ordered" or "durable".
std::optional<SyncLevel> SyncLevelNamed(std::string_view name);

// Makes each FILE an empty card file; refuses a name that exists.
int CreateFiles(std::span<const std::string_view> files, SyncLevel sync, std::ostream& out,
                std::ostream& err);

struct AppendOptions {
  bool create = false;  // make FILE first when it is missing
  bool cut = false;     // cut a text longer than a message's 21 bytes instead of refusing it
  SyncLevel sync = SyncLevel::kDurable;
};

// Appends each text (or, when there are none, each line of in as it comes)
// as a message card of its own, through one writer kept open.
int AppendTexts(std::string_view file, std::span<const std::string_view> texts, std::istream& in,
                const AppendOptions& options, std::ostream& out, std::ostream& err);

// Loads the dump at input ("-" or empty: in) into file, made when missing.
int LoadFile(std::string_view file, std::string_view input, SyncLevel sync, std::istream& in,
             std::ostream& out, std::ostream& err);

}  // namespace cardfile::tool
