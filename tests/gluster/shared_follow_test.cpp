// Followers on one client of the GlusterFS volume that glusterbed.sh sets
// up, appends on the other: nothing tells the follower's client of those
// appends, so it looks at its interval, and each look must see the server's
// header card and cards. Every card appended through the first mount comes,
// once and in chain order, to the library's follower and to the tool's on
// the second.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardFollower.h"
#include "cardfile/CardReader.h"
#include "cardfile/CardWriter.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/JsonRecord.h"
#include "tests/tool/ToolTestSupport.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::AppendCard;
using testsupport::CardKind;
using testsupport::ParseRecord;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::RunningCardfile;
using testsupport::SpawnChild;
using testsupport::StartGate;
using testsupport::TempDir;
using testsupport::WaitForChild;

constexpr auto kLong = 120s;      // only a fault waits this long
constexpr int kWriterCards = 20;  // by the library's writer, in batches of 2
constexpr int kClassCards = 10;   // by the card classes, one open and close each

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

TEST(SharedVolumeFollow, AFollowerOnOneClientSeesEveryCardAppendedOnTheOther) {
  if (FromEnvironment("GLUSTERBED").empty()) {
    GTEST_SKIP() << "not on the GlusterFS test bed (glusterbed.sh)";
  }
  TempDir dir("cardfile-test-", FromEnvironment("GLUSTERBED_MOUNT_A"));
  const std::string name = dir.path().filename().string();
  const fs::path on_a = dir.path() / "log.msg";
  const fs::path on_b = fs::path(FromEnvironment("GLUSTERBED_MOUNT_B")) / name / "log.msg";
  {
    auto made = CardWriter::Open(on_a.string(), WriterOpen::kCreateNew);
    ASSERT_TRUE(made) << made.error().text;
  }

  // The appenders are forked before any thread of the test's runs.
  StartGate gate;
  const pid_t writer = SpawnChild(
      [&gate, &on_a] {
        gate.Wait();
        auto opened = CardWriter::Open(on_a.string());
        if (!opened) return 3;
        for (int c = 0; c < kWriterCards; c += 2) {
          const NewCard cards[] = {NewCard::Message("w" + std::to_string(c)),
                                   NewCard::Message("w" + std::to_string(c + 1))};
          if (!opened->Append(cards)) return 4;
        }
        return 0;
      },
      -1, -1, -1);
  // The card classes shorten every part of a name to 8 characters: they
  // append by the name in the directory.
  const pid_t classes = SpawnChild(
      [&gate, &dir] {
        if (chdir(dir.path().c_str()) != 0) return 3;
        gate.Wait();
        for (int c = 0; c < kClassCards; ++c) {
          AppendCard("log.msg", CardKind::kMessage, "k" + std::to_string(c));
        }
        return 0;
      },
      -1, -1, -1);

  constexpr int kCards = kWriterCards + kClassCards;
  RunningCardfile tool({"follow", "--json", "--from-start", "--interval", "0.05", "--count",
                        std::to_string(kCards), on_b.string()});
  FollowOptions options;
  options.from = FollowFrom::FirstCard();
  options.interval = 50ms;
  Result<CardFollower> follower = CardFollower::Open(on_b.string(), options);
  ASSERT_TRUE(follower) << follower.error().text;
  EXPECT_FALSE(follower->told_of_changes());
  gate.Open();

  std::vector<std::pair<std::int64_t, std::string>> seen;
  while (seen.size() < static_cast<std::size_t>(kCards) && follower->Next(kLong)) {
    seen.emplace_back(follower->card().position,
                      std::string(FieldText(follower->card().message()->bodytext)));
  }
  EXPECT_FALSE(follower->error()) << follower->error()->text;
  EXPECT_EQ(WaitForChild(writer, kLong), 0);
  EXPECT_EQ(WaitForChild(classes, kLong), 0);
  EXPECT_EQ(tool.Wait(kLong), 0) << tool.err();
  EXPECT_EQ(tool.err(), "");
  // Nothing more comes, and nothing was handed back twice.
  EXPECT_FALSE(follower->Next(200ms));
  EXPECT_FALSE(follower->error());

  // The chain as the brick holds it.
  const testsupport::CardChain chain =
      ReadChain(ReadFile(fs::path(FromEnvironment("GLUSTERBED_BRICK_A")) / name / "log.msg"));
  ASSERT_TRUE(chain.sound()) << chain.problem;
  std::vector<std::pair<std::int64_t, std::string>> expected;
  for (const testsupport::CardFields& card : chain.cards) {
    expected.emplace_back(card.position, card.MessageText());
  }
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kCards));
  EXPECT_EQ(seen, expected);
  std::vector<std::pair<std::int64_t, std::string>> from_tool;
  std::istringstream lines(tool.out());
  for (std::string line; std::getline(lines, line);) {
    const auto record = ParseRecord(line);
    ASSERT_TRUE(record) << line;
    from_tool.emplace_back((*record)["position"].Int(), (*record)["text"].text);
  }
  EXPECT_EQ(from_tool, expected);
}

}  // namespace
}  // namespace cardfile
