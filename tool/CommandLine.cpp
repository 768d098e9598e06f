/*
 * Turns the tool's arguments into one command run and an exit status. The arguments are split into
 * operands and options, the first operand picks the command, and options that do not fit are
 * refused before anything runs. What remains goes to the command's run function in a CommandCall,
 * and the output is flushed afterwards, so that a failed write can still change the status. The
 * operands are views into args, which has to outlive the run.
 */
#include "tool/CommandLine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tool/BlockWriter.h"
#include "tool/Commands.h"
#include "tool/Render.h"

namespace cardfile::tool {

// Refuses nothing itself: an unknown option is kept with a null option and a lacking value is only
// flagged, so the caller has to check both. A lone "-" is an operand, as is everything after the
// first "--": {"check", "--", "-x"} gives "check" and "-x".
ParsedArgs ParseArgs(std::span<const std::string_view> args, OptionFinder find) {
  ParsedArgs parsed;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (options_done || arg.size() < 2 || !arg.starts_with('-')) {
      parsed.operands.push_back(arg);
      continue;
    }
    GivenOption given{.text = arg, .option = find(arg)};
    bool has_value = false;
    // The whole text is looked up first, then the part before the first '='. For an option --opt
    // that takes a value, "--opt=5" gives "5", and "--opt=" gives an empty value that still counts
    // as given. An option that takes no value is not matched this way and stays unknown.
    if (const std::size_t equals = arg.find('=');
        given.option == nullptr && arg.starts_with("--") && equals != std::string_view::npos) {
      const CommandOption* option = find(arg.substr(0, equals));
      if (option != nullptr && !option->value.empty()) {
        given.option = option;
        given.value = arg.substr(equals + 1);
        has_value = true;
      }
    }
    if (given.option != nullptr && !given.option->value.empty() && !has_value) {
      if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even "--"; the increment keeps the
        // loop from reading it again.
        given.value = args[++i];
      } else {
        given.value_missing = true;
      }
    }
    parsed.options.push_back(given);
  }
  return parsed;
}

namespace {

constexpr std::string_view kVersionTail =
    "Copyright (c) 2026 The cardfile developers\n"
    "Licence: MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The first option that command (none: the tool alone) does not take, as
// its message; none when they all fit.
std::optional<int> RefusedOption(const ParsedArgs& parsed, const Command* command,
                                 std::ostream& err) {
  for (const GivenOption& given : parsed.options) {
    const std::string shown = ShownName(given.text);
    // The null test has to come first, as the later tests dereference the option.
    if (given.option == nullptr || (command == nullptr && !IsToolOption(*given.option))) {
      return UsageError("unknown option '" + shown + "'", err, command);
    }
    if (command == nullptr) continue;  // one of the tool's, which take no value
    if (!Takes(*command, *given.option)) {
      return UsageError(std::string(command->name) + ": unknown option '" + shown + "'", err,
                        command);
    }
    if (given.value_missing) {
      return UsageError(std::string(command->name) + ": option '" + shown + "' needs " +
                            std::string(given.option->value),
                        err, command);
    }
  }
  return std::nullopt;
}

// Answers status, or kExitTrouble when out could not take all it was given,
// with the system's reason when there is one.
int Flushed(int status, std::ostream& out, std::ostream& err) {
  // Cleared so that an errno left by earlier work cannot pass for the reason of this flush.
  errno = 0;
  out.flush();
  NoteWriteFailure(out);
  if (out) return status;
  err << "cardfile: standard output: write error";
  if (const int reason = WriteFailureReason(); reason != 0) err << ": " << std::strerror(reason);
  err << '\n';
  return kExitTrouble;
}

}  // namespace

int ReportFailure(const Error& error, std::ostream& out, std::ostream& err) {
  out.flush();  // what the command wrote before the failure comes first
  err << "cardfile: " << ShownName(error.file) << ": " << error.text;
  if (!error.step.empty()) err << " (" << error.step << ")";
  err << '\n';
  return kExitTrouble;
}

int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            const ProgressOptions& progress) {
  return RunTool(args, std::cin, out, err, progress);
}

int RunTool(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
            std::ostream& err, const ProgressOptions& progress) {
  // The noted write failure is kept outside this call, so one from an earlier run has to go first.
  ForgetWriteFailure();
  const ParsedArgs parsed = ParseArgs(args);
  const Command* command = parsed.operands.empty() ? nullptr : FindCommand(parsed.operands[0]);
  // A mistyped command comes first: the options would be taken for it.
  if (!parsed.operands.empty() && command == nullptr) {
    return UsageError(UnknownCommand(parsed.operands[0]), err);
  }
  if (const std::optional<int> refused = RefusedOption(parsed, command, err)) return *refused;
  // Relies on RefusedOption having returned for any null option, since it dereferences each one.
  const auto given = [&parsed](std::string_view name) {
    return std::any_of(parsed.options.begin(), parsed.options.end(),
                       [name](const GivenOption& o) { return o.option->name == name; });
  };
  if (given("--version")) {
    out << "cardfile " << CARDFILE_VERSION << '\n' << kVersionTail;
    return Flushed(kExitSound, out, err);
  }

  std::span<const std::string_view> operands = parsed.operands;
  if (!operands.empty()) operands = operands.subspan(1);
  // COMMAND --help is `cardfile help COMMAND`, and --help alone `cardfile help`.
  const Command* help = FindCommand("help");
  // Declared out here because operands may view it until the command has run.
  std::array<std::string_view, 1> topic{};
  // With "check a b --help" the operands become just "check", so the count tests below never see a
  // and b. The help command itself is left out, so "help check --help" keeps its topic.
  if (given("--help") && command != help) {
    operands = {};
    if (command != nullptr) {
      topic[0] = command->name;
      operands = topic;
    }
    command = help;
  }
  if (command == nullptr) return UsageError("no command given", err);

  CommandCall call{.command = *command,
                   .operands = operands,
                   .in = in,
                   .out = out,
                   .err = err,
                   .progress = progress};
  // Every command's first operand is a FILE.
  if (operands.size() < command->at_least) return call.Refuse("missing FILE");
  if (operands.size() > command->at_most) return call.Refuse(command->too_many);
  for (const GivenOption& option : parsed.options) {
    call.options.emplace_back(option.option->name, option.value);
  }
  const int status = command->run(call);
  // A command that writes its output itself keeps its status as it is; for the others a failed
  // flush replaces it with kExitTrouble.
  return command->writes_itself ? status : Flushed(status, out, err);
}

}  // namespace cardfile::tool
