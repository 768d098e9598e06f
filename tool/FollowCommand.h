// `cardfile follow FILE...`: the cards appended to each FILE, as dump shows
// them, each once and in chain order as soon as the chain holds it, until a
// signal, a count or the file ends the follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "cardfile/CardFollower.h"

namespace cardfile::tool {

struct FollowCommandOptions {
  bool json = false;
  FollowFrom from = FollowFrom::End();
  std::optional<std::uint64_t> count;  // cards of all FILEs together
  std::chrono::milliseconds interval{1000};
};

// Follows every FILE at once; with more than one, each line names its file.
// SIGINT, SIGTERM and SIGPIPE end it after a whole line, as a closed
// standard output does; a FILE that cannot be followed any longer gets its
// message and the others go on. Answers the exit status: 0 when stopped or
// after count cards, 1 when a FILE was damaged, 2 for any other trouble.
int FollowFiles(std::span<const std::string_view> files, const FollowCommandOptions& options,
                std::ostream& out, std::ostream& err);

struct CommandCall;

// The table's handler (tool/Commands.cpp): the options into
// FollowCommandOptions, then FollowFiles.
int Follow(const CommandCall& call);

// Where --from-start, --from and --after (at most one of them, and a
// position for one FILE only) start a walk; none when none was given. When
// they are wrong, refused holds the status of the message said.
std::optional<FollowFrom> StartOf(const CommandCall& call, int& refused);

// The values of the options: a file position (--from, --after), a count of
// cards from 1 on (--count), seconds with up to three decimals, more than 0
// (--interval). None when the text is no such value.
std::optional<FilePos> ParsePosition(std::string_view text);
std::optional<std::uint64_t> ParseCount(std::string_view text);
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text);

}  // namespace cardfile::tool
