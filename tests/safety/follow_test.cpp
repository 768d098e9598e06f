// Followers while many programs append: every follower sees every card
// once, in chain order, whoever appended it; and a follower killed at any
// moment and started again after the last card it wrote out misses none
// and repeats none.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardFollower.h"
#include "cardfile/CardReader.h"
#include "cardfile/CardWriter.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/JsonRecord.h"
#include "tests/tool/ToolTestSupport.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ExactlyOnce;
using testsupport::InputKind;
using testsupport::ParseRecord;
using testsupport::RunCardfileWithInput;
using testsupport::RunExecutable;
using testsupport::RunningCardfile;
using testsupport::SpawnChild;
using testsupport::StartGate;
using testsupport::TempDir;
using testsupport::TestProgramPath;
using testsupport::WaitForChild;

constexpr auto kLong = 60s;  // only a fault waits this long

// A card as a follower or the dump shows it.
struct Seen {
  std::int64_t position = 0;
  std::string text;
  friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& seen, std::ostream* os) {
  *os << seen.position << " \"" << seen.text << "\"";
}

std::vector<Seen> Chain(const std::string& file) {
  std::vector<Seen> chain;
  Result<CardReader> reader = CardReader::Open(file);
  EXPECT_TRUE(reader) << reader.error().text;
  if (!reader) return chain;
  CardCursor cards = reader->Cards();
  while (cards.Next()) {
    const MessageBodyRecord* message = cards.card().message();
    chain.push_back({cards.card().position,
                     message == nullptr ? "?" : std::string(FieldText(message->bodytext))});
  }
  EXPECT_TRUE(cards.stop() && cards.stop()->Complete());
  return chain;
}

// The cards of follow --json's lines; a last line cut off is left out.
std::vector<Seen> FromJson(const std::string& lines) {
  std::vector<Seen> seen;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;  // no line end: cut off
    const auto record = ParseRecord(line);
    if (!record || !record->Has("position") || !record->Has("text")) {
      ADD_FAILURE() << "not a card record: " << line;
      continue;
    }
    seen.push_back({(*record)["position"].Int(), (*record)["text"].text});
  }
  return seen;
}

// The cards of follow's text lines.
std::vector<Seen> FromText(const std::string& lines) {
  std::vector<Seen> seen;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    long long position = 0;
    if (std::sscanf(line.c_str(), "card at %lld:", &position) == 1) {
      seen.push_back({position, ""});
    } else if (line.starts_with("  message: \"") && line.ends_with("\"") && !seen.empty()) {
      seen.back().text = line.substr(12, line.size() - 13);
    } else {
      ADD_FAILURE() << "not a line of a card: " << line;
    }
  }
  return seen;
}

std::vector<std::string> TextsOf(const std::vector<Seen>& cards) {
  std::vector<std::string> texts;
  for (const Seen& card : cards) texts.push_back(card.text);
  return texts;
}

void CreateEmpty(const std::string& file) {
  auto made = CardWriter::Open(file, WriterOpen::kCreateNew);
  ASSERT_TRUE(made) << made.error().text;
}

// Eight writers of three kinds: the program, fed three rooms whose message
// file is the shared one; `cardfile append`, fed lines; and the library's
// writer, in batches. Three followers: two of the tool's, in text and in
// JSON, and one of the library's.
TEST(FollowersWhileWritersAppend, EachSeesEveryCardOnceInChainOrder) {
  constexpr int kPrograms = 3;      // 3 rooms of 3 messages each
  constexpr int kAppenders = 3;     // kLines lines each
  constexpr int kBatchWriters = 2;  // kBatches batches of kBatch cards
  constexpr int kLines = 30;
  constexpr int kBatches = 10;
  constexpr int kBatch = 3;
  constexpr int kCards = kPrograms * 9 + kAppenders * kLines + kBatchWriters * kBatches * kBatch;
  const fs::path program = TestProgramPath();
  ASSERT_FALSE(program.empty()) << "CARDFILE_TEST_PROGRAM is not set";

  TempDir dir;
  const std::string file = (dir / "s.msg").string();
  CreateEmpty(file);
  std::vector<std::string> expected;

  // Forked before any thread runs; each waits for the gate.
  StartGate gate;
  std::vector<pid_t> batch_writers;
  for (int w = 0; w < kBatchWriters; ++w) {
    for (int b = 0; b < kBatches * kBatch; ++b)
      expected.push_back("b" + std::to_string(w) + "-" + std::to_string(b));
    batch_writers.push_back(SpawnChild(
        [&gate, &file, w] {
          gate.Wait();
          auto writer = CardWriter::Open(file);
          if (!writer) return 3;
          for (int b = 0; b < kBatches; ++b) {
            std::vector<NewCard> batch;
            for (int c = 0; c < kBatch; ++c) {
              batch.push_back(
                  NewCard::Message("b" + std::to_string(w) + "-" + std::to_string(b * kBatch + c)));
            }
            if (!writer->Append(batch)) return 4;
          }
          return 0;
        },
        -1, -1, -1));
  }

  const std::string count = std::to_string(kCards);
  RunningCardfile json({"follow", "--json", "--from-start", "--count", count, file});
  RunningCardfile text({"follow", "--from-start", "--count", count, file});
  Result<CardFollower> library = CardFollower::Open(file, [] {
    FollowOptions options;
    options.from = FollowFrom::FirstCard();
    return options;
  }());
  ASSERT_TRUE(library) << library.error().text;
  std::vector<Seen> library_seen;
  std::thread library_thread([&] {
    while (library_seen.size() < static_cast<std::size_t>(kCards) && library->Next(kLong)) {
      library_seen.push_back(
          {library->card().position, std::string(FieldText(library->card().message()->bodytext))});
    }
  });

  std::vector<std::thread> writers;
  std::vector<int> statuses(kPrograms + kAppenders, -1);
  for (int p = 0; p < kPrograms; ++p) {
    const fs::path own = dir / ("p" + std::to_string(p));
    fs::create_directory(own);
    std::string input;
    for (int r = 0; r < 3; ++r) {
      input += "Room" + std::to_string(r) + "\n../s.msg\n";
      for (int m = 0; m < 3; ++m) {
        const std::string tag = "p" + std::to_string(p) + "-" + std::to_string(r * 3 + m);
        input += tag + "\n";
        expected.push_back(tag);
      }
    }
    writers.emplace_back([&, own, input, p] {
      statuses[static_cast<std::size_t>(p)] =
          RunExecutable(program, {program.string()}, {.input = input, .dir = own}).ExitCode();
    });
  }
  for (int a = 0; a < kAppenders; ++a) {
    std::string input;
    for (int l = 0; l < kLines; ++l) {
      const std::string tag = "a" + std::to_string(a) + "-" + std::to_string(l);
      input += tag + "\n";
      expected.push_back(tag);
    }
    writers.emplace_back([&, input, a] {
      statuses[static_cast<std::size_t>(kPrograms + a)] =
          RunCardfileWithInput({"append", file}, input, InputKind::kPipe).status;
    });
  }
  gate.Open();
  for (std::thread& writer : writers) writer.join();
  for (std::size_t w = 0; w < statuses.size(); ++w) EXPECT_EQ(statuses[w], 0) << "writer " << w;
  for (const pid_t child : batch_writers) EXPECT_EQ(WaitForChild(child), 0);

  library_thread.join();
  EXPECT_EQ(json.Wait(kLong), 0) << json.err();
  EXPECT_EQ(text.Wait(kLong), 0) << text.err();
  EXPECT_EQ(json.err(), "");
  EXPECT_EQ(text.err(), "");

  const std::vector<Seen> chain = Chain(file);
  ASSERT_EQ(chain.size(), static_cast<std::size_t>(kCards));
  EXPECT_EQ(ExactlyOnce(TextsOf(chain), expected), "");
  EXPECT_EQ(FromJson(json.out()), chain);
  EXPECT_EQ(FromText(text.out()), chain);
  EXPECT_EQ(library_seen, chain);
}

// The tool's follow, writing its JSON lines into a file, is killed at
// random moments while a writer appends, and started again after the last
// card in the file each time; at the end one more run takes what is left.
TEST(FollowerKilledAndStartedAgain, MissesNothingAndRepeatsNothing) {
  constexpr int kKills = 8;
  TempDir dir;
  const std::string file = (dir / "s.msg").string();
  const std::string out = (dir / "seen.jsonl").string();
  CreateEmpty(file);
  testsupport::WriteFile(out, "");

  // The writer appends until the test closes its end of this pipe.
  int finish[2];
  ASSERT_EQ(pipe2(finish, O_CLOEXEC), 0);
  const pid_t writer = SpawnChild(
      [&finish, &file] {
        close(finish[1]);
        auto opened = CardWriter::Open(file);
        if (!opened) return 3;
        for (int c = 0;;) {
          pollfd told{finish[0], POLLIN, 0};
          if (poll(&told, 1, 0) > 0) return 0;
          // Now one card, now a few at once, with pauses between.
          std::vector<NewCard> cards;
          for (int n = 1 + c % 4; n > 0; --n) {
            cards.push_back(NewCard::Message("c" + std::to_string(c++)));
          }
          if (!opened->Append(cards)) return 4;
          std::this_thread::sleep_for(1ms);
        }
      },
      -1, -1, -1);
  close(finish[0]);

  // What the follower wrote out so far: the last whole line is its saved
  // position; a line cut off by the kill is dropped.
  const auto saved = [&out] {
    std::string written = testsupport::ReadFile(out);
    written.resize(written.rfind('\n') == std::string::npos ? 0 : written.rfind('\n') + 1);
    testsupport::WriteFile(out, written);
    return FromJson(written);
  };
  const auto args_after = [](const std::vector<Seen>& seen) {
    std::vector<std::string> args{"follow", "--json"};
    if (seen.empty()) {
      args.push_back("--from-start");
    } else {
      args.insert(args.end(), {"--after", std::to_string(seen.back().position)});
    }
    return args;
  };
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> pause(5, 40);
  for (int kill = 0; kill < kKills; ++kill) {
    std::vector<std::string> args = args_after(saved());
    args.push_back(file);
    const int fd = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RunningCardfile run(args, ".", fd);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(kLong), -SIGKILL) << run.err();
  }
  close(finish[1]);
  EXPECT_EQ(WaitForChild(writer), 0);

  const std::vector<Seen> chain = Chain(file);
  const std::vector<Seen> seen = saved();
  ASSERT_LE(seen.size(), chain.size());
  if (seen.size() < chain.size()) {
    std::vector<std::string> args = args_after(seen);
    args.insert(args.end(), {"--count", std::to_string(chain.size() - seen.size()), file});
    const int fd = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RunningCardfile last(args, ".", fd);
    close(fd);
    EXPECT_EQ(last.Wait(kLong), 0) << last.err();
  }
  EXPECT_GT(chain.size(), 100u);
  EXPECT_EQ(FromJson(testsupport::ReadFile(out)), chain);
}

}  // namespace
}  // namespace cardfile
