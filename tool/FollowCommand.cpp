#include "tool/FollowCommand.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/BlockWriter.h"
#include "tool/CommandLine.h"
#include "tool/Commands.h"
#include "tool/DumpJson.h"
#include "tool/DumpText.h"
#include "tool/ExitStatus.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

// The lines of every follower, each card's whole and at once, in the order
// they come; and the count that ends the follow.
class FollowOutput final {
 public:
  FollowOutput(std::ostream& out, std::ostream& err, std::optional<std::uint64_t> count,
               const FollowStop& stop)
      : out_(out), err_(err), left_(count), stop_(stop) {}

  // Writes lines unless the count is used up or out has failed; false once
  // the follow is over, and then every follower is asked to stop. They go
  // out with the next Flush, or before it when out's buffer is full.
  bool Put(std::string_view lines) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (failed_ || (left_ && *left_ == 0)) return false;
    char* const room = block_.Room(lines.size());
    std::memcpy(room, lines.data(), lines.size());
    block_.Written(room + lines.size());
    if (!Written()) return false;
    if (left_ && --*left_ == 0) {
      stop_.Request();
      return false;
    }
    return true;
  }

  // Hands over what Put took: a follower does so before it waits, so that
  // every card is out as soon as it came, and a follower that catches up
  // with many cards writes them a block at a time.
  bool Flush() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (failed_) return false;
    block_.Flush();
    errno = 0;
    out_.flush();
    return Written();
  }

  // The message of a follow that ended, after the lines written before it.
  int Report(const Error& error) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (error.code == ErrorCode::kStopped) return kExitSound;
    if (failed_) return kExitSound;  // what ends the follow is out's failure
    block_.Flush();
    ReportFailure(error, out_, err_);
    return error.code == ErrorCode::kDamagedFile ? kExitDamaged : kExitTrouble;
  }

  // Whether out took what it was given; when not, the follow is over.
  bool Written() {
    NoteWriteFailure(out_);
    if (out_) return true;
    failed_ = true;
    stop_.Request();
    return false;
  }

  // Answers status, or trouble when out failed for another reason than a
  // reader gone away (EPIPE), which ends a follow as SIGPIPE does.
  int Finish(int status) {
    if (!failed_) {
      block_.Flush();
      errno = 0;
      out_.flush();
      NoteWriteFailure(out_);
      if (out_) return status;
    }
    const int reason = WriteFailureReason();
    if (reason == EPIPE) return status;
    err_ << "cardfile: standard output: write error";
    if (reason != 0) err_ << ": " << std::strerror(reason);
    err_ << '\n';
    return kExitTrouble;
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
  // A block at a time, as the dump writes.
  BlockWriter block_{out_};
  std::optional<std::uint64_t> left_;
  FollowStop stop_;
  bool failed_ = false;
};

// How one file's cards become lines: the dump's, each line after the
// file's name when several files are followed.
class CardLines final {
 public:
  CardLines(std::string_view file, bool json, bool named)
      : prefix_(named && !json ? ShownName(file) + ": " : std::string()) {
    if (json) records_ = std::make_unique<CardRecordWriter>(file);
    room_.resize(json ? records_->Room() : kCardLinesRoom);
  }

  std::string_view Of(const ChainCard& card) {
    char* const start = room_.data();
    char* const end = records_ ? records_->Put(card, start) : PutCardLines(card, start);
    const std::string_view lines(start, static_cast<std::size_t>(end - start));
    if (prefix_.empty()) return lines;
    named_.clear();
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t line_end = lines.find('\n', at);
      const std::size_t next = line_end == std::string_view::npos ? lines.size() : line_end + 1;
      named_ += prefix_;
      named_ += lines.substr(at, next - at);
      at = next;
    }
    return named_;
  }

 private:
  std::string prefix_;
  std::unique_ptr<CardRecordWriter> records_;
  std::vector<char> room_;
  std::string named_;
};

int FollowOne(CardFollower& follower, CardLines& lines, FollowOutput& output) {
  for (;;) {
    // The cards at hand without a wait; before the wait, out gets them.
    bool handed = follower.Next(std::chrono::milliseconds(0));
    if (!handed && !follower.error()) handed = output.Flush() && follower.Next();
    if (!handed) break;
    if (!output.Put(lines.Of(follower.card()))) break;
  }
  output.Flush();
  return follower.error() ? output.Report(*follower.error()) : kExitSound;
}

}  // namespace

int FollowFiles(std::span<const std::string_view> files, const FollowCommandOptions& options,
                std::ostream& out, std::ostream& err) {
  Result<FollowStop> stop = FollowStop::Make();
  if (!stop) return ReportFailure(stop.error(), out, err);
  // A signal asks for the end, which comes after the line being written.
  const StopOnSignals on_signals(*stop, {SIGINT, SIGTERM, SIGPIPE});
  FollowOutput output(out, err, options.count, *stop);

  int worst = kExitSound;
  std::vector<CardFollower> followers;
  std::vector<std::unique_ptr<CardLines>> lines;
  for (const std::string_view file : files) {
    if (file == "-") {
      out.flush();
      err << "cardfile: -: standard input cannot be followed\n";
      worst = kExitTrouble;
      continue;
    }
    FollowOptions follow;
    follow.from = options.from;
    follow.interval = options.interval;
    follow.stop = *stop;
    Result<CardFollower> follower = CardFollower::Open(file, std::move(follow));
    if (!follower) {
      worst = std::max(worst, ReportFailure(follower.error(), out, err));
      continue;
    }
    followers.push_back(std::move(*follower));
    lines.push_back(std::make_unique<CardLines>(file, options.json, files.size() > 1));
  }

  if (followers.size() == 1) {
    worst = std::max(worst, FollowOne(followers[0], *lines[0], output));
  } else {
    std::vector<int> status(followers.size(), kExitSound);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < followers.size(); ++i) {
      threads.emplace_back([&, i] { status[i] = FollowOne(followers[i], *lines[i], output); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const int s : status) worst = std::max(worst, s);
  }
  return output.Finish(worst);
}

std::optional<FollowFrom> StartOf(const CommandCall& call, int& refused) {
  std::optional<FollowFrom> start;
  int given = call.Has("--from-start") ? 1 : 0;
  if (given != 0) start = FollowFrom::FirstCard();
  for (const std::string_view option : {std::string_view("--from"), std::string_view("--after")}) {
    const std::optional<std::string_view> value = call.Value(option);
    if (!value) continue;
    ++given;
    const std::optional<FilePos> position = ParsePosition(*value);
    if (!position) {
      refused = call.Refuse(std::string(option) + " takes a file position, not '" +
                            ShownName(*value) + "'");
      return std::nullopt;
    }
    start = option == "--from" ? FollowFrom::Card(*position) : FollowFrom::After(*position);
  }
  if (given > 1) {
    refused = call.Refuse(call.command.name == "follow" ? "one of --from-start, --from and --after"
                                                        : "one of --from and --after");
    return std::nullopt;
  }
  if (start && start->where != FollowFrom::Where::kFirstCard && call.operands.size() > 1) {
    refused = call.Refuse("a position is a card of one FILE");
    return std::nullopt;
  }
  return start;
}

int Follow(const CommandCall& call) {
  int refused = kExitSound;
  const std::optional<FollowFrom> start = StartOf(call, refused);
  if (refused != kExitSound) return refused;
  FollowCommandOptions follow;
  follow.json = call.Has("--json");
  if (start) follow.from = *start;
  if (const std::optional<std::string_view> count = call.Value("--count")) {
    follow.count = ParseCount(*count);
    if (!follow.count) {
      return call.Refuse("--count takes a number of cards from 1 on, not '" + ShownName(*count) +
                         "'");
    }
  }
  if (const std::optional<std::string_view> interval = call.Value("--interval")) {
    const std::optional<std::chrono::milliseconds> every = ParseSeconds(*interval);
    if (!every) {
      return call.Refuse("--interval takes seconds above 0, to the millisecond, not '" +
                         ShownName(*interval) + "'");
    }
    follow.interval = *every;
  }
  return FollowFiles(call.operands, follow, call.out, call.err);
}

std::optional<FilePos> ParsePosition(std::string_view text) {
  FilePos value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || fraction.size() > 3 ||
      (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction) || whole.size() > 9) return std::nullopt;
  long long millis = 0;
  for (const char c : whole) millis = millis * 10 + (c - '0');
  millis *= 1000;
  long long scale = 100;
  for (const char c : fraction) {
    millis += (c - '0') * scale;
    scale /= 10;
  }
  if (millis == 0) return std::nullopt;
  return std::chrono::milliseconds(millis);
}

}  // namespace cardfile::tool
