// The follower: where it starts, each new card once and in chain order as it
// comes, and what it does with each way a file can change under it: an
// append cut off, a repair, a file replaced, removed, damaged or written
// over; a stop from another thread or a signal; and a file system that
// tells of no change.
#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cardfile/CardFollower.h"
#include "cardfile/CardReader.h"
#include "cardfile/CardRepair.h"
#include "cardfile/CardWriter.h"
#include "frame/SystemCalls.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testsupport::CardHeaderBytes;
using testsupport::HeaderCardBytes;
using testsupport::kMessageFlag;
using testsupport::kSampleStamp;
using testsupport::MessageBody;
using testsupport::MessageCardBytes;
using testsupport::StampBytes;
using testsupport::SystemCallsGuard;
using testsupport::TempDir;

// Far longer than a card takes to come: only a fault waits this long.
constexpr auto kLong = 10s;
// Long enough for a card that was coming to have come.
constexpr auto kQuiet = 100ms;

std::string TextOf(const ChainCard& card) {
  const MessageBodyRecord* message = card.message();
  return message == nullptr ? std::string("?") : std::string(FieldText(message->bodytext));
}

// Writes bytes at offset in place, as another program's pwrite would: no
// truncation for the follower to see half done.
void Patch(const std::string& path, std::int64_t offset, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string Fixed32(std::int32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFFu);
  }
  return bytes;
}

FollowOptions From(FollowFrom from) {
  FollowOptions options;
  options.from = from;
  return options;
}

FollowOptions Stopped(const FollowStop& stop) {
  FollowOptions options;
  options.stop = stop;
  return options;
}

FollowOptions Every(std::chrono::milliseconds interval) {
  FollowOptions options;
  options.interval = interval;
  return options;
}

// A file of three messages, one at 21, two at 63, three at 105; TailByte 147.
class Follow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto writer = CardWriter::Open(file_, WriterOpen::kCreateNew);
    ASSERT_TRUE(writer) << writer.error().text;
    writer_.emplace(std::move(*writer));
    for (const char* text : {"one", "two", "three"}) Append(text);
  }

  // The file made again from nothing.
  void Afresh() {
    writer_.reset();
    std::filesystem::remove(file_);
    SetUp();
  }

  void Append(std::string_view text) {
    const Result<Appended> added = writer_->Append(NewCard::Message(text));
    ASSERT_TRUE(added) << added.error().text;
  }

  CardFollower Follower(FollowOptions options = {}) {
    Result<CardFollower> follower = CardFollower::Open(file_, std::move(options));
    if (!follower) {
      ADD_FAILURE() << follower.error().text;
      std::abort();
    }
    return std::move(*follower);
  }

  // The texts of the next count cards.
  static std::vector<std::string> Take(CardFollower& follower, std::size_t count) {
    std::vector<std::string> texts;
    while (texts.size() < count && follower.Next(kLong)) texts.push_back(TextOf(follower.card()));
    EXPECT_FALSE(follower.error()) << follower.error()->text;
    return texts;
  }

  static void ExpectNothingMore(CardFollower& follower) {
    EXPECT_FALSE(follower.Next(kQuiet)) << "card at " << follower.card().position;
    EXPECT_FALSE(follower.error()) << follower.error()->text;
  }

  // Waits for the follow to end with an error, and answers it.
  static Error EndOf(CardFollower& follower) {
    EXPECT_FALSE(follower.Next(kLong)) << "card at " << follower.card().position;
    if (!follower.error()) {
      ADD_FAILURE() << "no error";
      return {};
    }
    return *follower.error();
  }

  TempDir dir_;
  std::string file_ = (dir_ / "log.msg").string();
  std::optional<CardWriter> writer_;
};

TEST_F(Follow, StartsWhereItIsTold) {
  struct Case {
    const char* name;
    FollowFrom from;
    std::vector<std::string> handed;
  };
  const Case cases[] = {
      {"first card", FollowFrom::FirstCard(), {"one", "two", "three", "four"}},
      {"end", FollowFrom::End(), {"four"}},
      {"at the second card", FollowFrom::Card(63), {"two", "three", "four"}},
      {"at the first card", FollowFrom::Card(21), {"one", "two", "three", "four"}},
      {"after the second card", FollowFrom::After(63), {"three", "four"}},
      {"after the last card", FollowFrom::After(105), {"four"}},
  };
  std::vector<CardFollower> followers;
  for (const Case& c : cases) followers.push_back(Follower(From(c.from)));
  Append("four");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Take(followers[i], cases[i].handed.size()), cases[i].handed);
    EXPECT_EQ(followers[i].card().position, 147);
    ExpectNothingMore(followers[i]);
  }
}

TEST_F(Follow, RefusesAPositionThatIsNoCardOfTheChain) {
  struct Case {
    FollowFrom from;
    const char* text;
  };
  const Case cases[] = {
      {FollowFrom::Card(50),
       "No card of the chain at position 50: the first card past it is at 63"},
      {FollowFrom::After(0), "No card of the chain at position 0: the first card past it is at 21"},
      {FollowFrom::Card(147),
       "No card of the chain at position 147: the chain ends with the card at 105"},
      {FollowFrom::After(-42),
       "No card of the chain at position -42: the first card past it is at 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<CardFollower> follower = CardFollower::Open(file_, From(c.from));
    ASSERT_FALSE(follower);
    EXPECT_EQ(follower.error().code, ErrorCode::kNotInChain);
    EXPECT_EQ(follower.error().text, c.text);
    EXPECT_EQ(follower.error().file, file_);
  }
  testsupport::WriteFile(dir_ / "empty.msg", testsupport::kEmptyCardFile);
  const Result<CardFollower> empty =
      CardFollower::Open((dir_ / "empty.msg").string(), From(FollowFrom::Card(21)));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "No card of the chain at position 21: the file holds no card");
}

// Cards one at a time and in batches, from another thread while the
// follower waits: each once, in chain order, the chain's own.
TEST_F(Follow, HandsEachNewCardOnceInChainOrder) {
  CardFollower follower = Follower(From(FollowFrom::After(105)));
  EXPECT_TRUE(follower.told_of_changes());
  constexpr int kCards = 300;
  std::thread appender([this] {
    for (int i = 0; i < kCards;) {
      if (i % 3 == 0) {
        std::vector<NewCard> batch;
        for (int b = 0; b < 5; ++b) batch.push_back(NewCard::Message("c" + std::to_string(i++)));
        EXPECT_TRUE(writer_->Append(batch));
      } else {
        EXPECT_TRUE(writer_->Append(NewCard::Message("c" + std::to_string(i++))));
      }
    }
  });
  std::vector<std::string> texts;
  std::vector<FilePos> positions;
  while (texts.size() < kCards && follower.Next(kLong)) {
    texts.push_back(TextOf(follower.card()));
    positions.push_back(follower.card().position);
  }
  appender.join();
  ASSERT_FALSE(follower.error()) << follower.error()->text;
  ExpectNothingMore(follower);

  Result<CardReader> reader = CardReader::Open(file_);
  ASSERT_TRUE(reader);
  std::vector<std::string> chain;
  std::vector<FilePos> chain_positions;
  CardCursor cards = reader->Cards();
  while (cards.Next()) {
    chain.push_back(TextOf(cards.card()));
    chain_positions.push_back(cards.card().position);
  }
  chain.erase(chain.begin(), chain.begin() + 3);
  chain_positions.erase(chain_positions.begin(), chain_positions.begin() + 3);
  EXPECT_EQ(texts, chain);
  EXPECT_EQ(positions, chain_positions);
}

// An append killed after its card and its link, before the header card:
// the card lies past TailByte, and the next append writes over it.
TEST_F(Follow, NeverHandsBackTheBytesOfAnAppendCutOff) {
  CardFollower follower = Follower();
  Patch(file_, 147, MessageCardBytes(0, 105, "ghost"));
  Patch(file_, 105 + 5, Fixed32(147));
  ExpectNothingMore(follower);
  Append("real");
  EXPECT_THAT(Take(follower, 1), ElementsAre("real"));
  EXPECT_EQ(follower.card().position, 147);
  ExpectNothingMore(follower);
}

// A repair of damage the follower has passed, while a card that an append
// cut off lies past TailByte: the repair mends the links behind the
// follower and leaves that card out, as the header card vouches for the
// cards before it; the follow goes on, and the next append's card, written
// over it, comes once.
TEST_F(Follow, GoesOnAfterARepairUnderIt) {
  CardFollower follower = Follower();
  Patch(file_, 21 + 9, Fixed32(999));  // the first card's prv_infile
  Patch(file_, 63 + 9, Fixed32(999));  // the second's
  Patch(file_, 147, MessageCardBytes(0, 105, "cut off"));
  const Result<RepairReport> repaired = RepairCardFile(file_, {.backup = false});
  ASSERT_TRUE(repaired) << repaired.error().text;
  ASSERT_EQ(repaired->verdict, RepairVerdict::kRepaired);
  ExpectNothingMore(follower);
  Append("after");
  EXPECT_THAT(Take(follower, 1), ElementsAre("after"));
  EXPECT_EQ(follower.card().position, 147);
  ExpectNothingMore(follower);
}

TEST_F(Follow, SaysWhenTheFileIsReplacedOrRemoved) {
  struct Case {
    const char* name;
    void (*change)(const std::string& file, const std::string& other);
    ErrorCode code;
    const char* text;
  };
  const Case cases[] = {
      {"another file renamed over it",
       [](const std::string& file, const std::string& other) {
         ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
       },
       ErrorCode::kFileReplaced, "The file was replaced: another file has its name now"},
      {"removed",
       [](const std::string& file, const std::string&) { ASSERT_EQ(unlink(file.c_str()), 0); },
       ErrorCode::kFileRemoved, "The file was removed"},
      {"moved away",
       [](const std::string& file, const std::string& other) {
         ASSERT_EQ(std::rename(file.c_str(), (other + ".old").c_str()), 0);
       },
       ErrorCode::kFileRemoved, "The file was removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh();
    const std::string other = (dir_ / "other.msg").string();
    testsupport::WriteFile(other, testsupport::kEmptyCardFile);
    CardFollower follower = Follower();
    Append("last");
    c.change(file_, other);
    // The card appended before comes first.
    EXPECT_THAT(Take(follower, 1), ElementsAre("last"));
    const Error end = EndOf(follower);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.text, c.text);
    // For good.
    EXPECT_FALSE(follower.Next(0ms));
    EXPECT_EQ(follower.error()->code, c.code);
    std::filesystem::remove(other + ".old");
  }
}

// Damage that another program writes: the follow says where and which rule
// it breaks, and goes on once a repair mends it.
TEST_F(Follow, SaysWhereTheFileIsDamagedAndGoesOnOnceMended) {
  struct Case {
    const char* name;
    std::string card;  // at 147, linked from 105, taken in by the header card
    std::int32_t tail_byte;
    const char* text;
  };
  const Case cases[] = {
      {"prv_infile", MessageCardBytes(0, 21, "bad prv"), 189,
       "Damaged card file: offset 156: prv_infile is 21, but the card before it in the chain is at "
       "105"},
      {"body size",
       CardHeaderBytes(kMessageFlag, 0, 105, StampBytes(kSampleStamp), 300) + std::string(300, 'x'),
       468,
       "Damaged card file: offset 166: body size 300 is neither 21 (message) nor 177 (room or "
       "floor)"},
      {"TailByte past the end of the file", MessageCardBytes(0, 105, "short"), 500,
       "Damaged card file: offset 0: the header card (HeadCard 21, TailCard 147, TailByte 500) "
       "does not describe a card file of 189 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh();
    CardFollower follower = Follower();
    Patch(file_, 147, c.card);
    Patch(file_, 105 + 5, Fixed32(147));
    Patch(file_, 0, HeaderCardBytes(147, c.tail_byte));
    const Error damaged = EndOf(follower);
    EXPECT_EQ(damaged.code, ErrorCode::kDamagedFile);
    EXPECT_EQ(damaged.text, c.text);
    // Mended under it: the follow goes on after the last card it handed
    // back, with what the repair kept.
    const Result<RepairReport> repaired = RepairCardFile(file_, {.backup = false});
    ASSERT_TRUE(repaired) << repaired.error().text;
    Append("mended");
    // A card of a known size was kept and comes first.
    const std::vector<std::string> after = Take(follower, c.tail_byte == 468 ? 1 : 2);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "mended");
    ExpectNothingMore(follower);
  }
}

// A file written over in place, or cut back, under the follower: the cards
// it handed back are not the file's any more.
TEST_F(Follow, SaysWhenCardsHandedBackChangeUnderIt) {
  {
    SCOPED_TRACE("written over with a new card file");
    CardFollower follower = Follower();
    Patch(file_, 0, HeaderCardBytes(21, 21));
    const Error end = EndOf(follower);
    EXPECT_EQ(end.code, ErrorCode::kFileChanged);
    EXPECT_EQ(end.text,
              "The file changed under the follower: TailByte went back to 21, before the end of "
              "the card at 105 handed back last");
  }
  {
    SCOPED_TRACE("the last card's text written over");
    Afresh();
    CardFollower follower = Follower(From(FollowFrom::FirstCard()));
    EXPECT_THAT(Take(follower, 1), ElementsAre("one"));
    Append("four");
    // The rest of the look the follower took comes first, then the next.
    EXPECT_THAT(Take(follower, 3), ElementsAre("two", "three", "four"));
    Patch(file_, 147 + 21, MessageBody("cuatro"));
    Append("five");
    const Error end = EndOf(follower);
    EXPECT_EQ(end.code, ErrorCode::kFileChanged);
    EXPECT_EQ(end.text,
              "The file changed under the follower: the card at 147, handed back last, is no "
              "longer as it was");
  }
}

TEST_F(Follow, StopsFromAnotherThreadAtOnce) {
  CardFollower follower = Follower();
  std::thread stopper([&follower] {
    std::this_thread::sleep_for(50ms);
    follower.Stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(follower.Next());
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kLong / 2);
  ASSERT_TRUE(follower.error());
  EXPECT_EQ(follower.error()->code, ErrorCode::kStopped);
  // For good, even with cards to hand back.
  Append("late");
  EXPECT_FALSE(follower.Next(0ms));
  EXPECT_EQ(follower.error()->code, ErrorCode::kStopped);
}

// One stop for two followers, requested by a signal; the signal's own
// action comes back afterwards. An append's lock on the header card does not
// hold the stop up.
TEST_F(Follow, StopsOnASignalWhileTheHeaderCardIsLocked) {
  Result<FollowStop> stop = FollowStop::Make();
  ASSERT_TRUE(stop);
  CardFollower first = Follower(Stopped(*stop));
  CardFollower second = Follower(Stopped(*stop));
  Append("four");
  // An append that holds the header card, as a long repair would.
  const int locker = open(file_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(locker, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_len = 21;
  ASSERT_EQ(fcntl(locker, F_OFD_SETLK, &lock), 0);
  struct sigaction before {};
  sigaction(SIGUSR1, nullptr, &before);
  {
    const StopOnSignals on_signals(*stop, {SIGUSR1});
    std::thread signaller([] {
      std::this_thread::sleep_for(50ms);
      kill(getpid(), SIGUSR1);
    });
    EXPECT_FALSE(first.Next());
    signaller.join();
  }
  struct sigaction after {};
  sigaction(SIGUSR1, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_TRUE(stop->requested());
  ASSERT_TRUE(first.error());
  EXPECT_EQ(first.error()->code, ErrorCode::kStopped);
  EXPECT_FALSE(second.Next(0ms));
  EXPECT_EQ(second.error()->code, ErrorCode::kStopped);
  close(locker);
}

TEST_F(Follow, WaitsNoLongerThanItsTimeoutWhileAnAppendHoldsTheLock) {
  CardFollower follower = Follower();
  Append("four");
  const int locker = open(file_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(locker, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_len = 21;
  ASSERT_EQ(fcntl(locker, F_OFD_SETLK, &lock), 0);
  EXPECT_FALSE(follower.Next(kQuiet));
  EXPECT_FALSE(follower.error());
  close(locker);
  EXPECT_THAT(Take(follower, 1), ElementsAre("four"));
}

// Where nothing tells of changes, the follower looks at the interval: a
// local file the system will not watch, and a file system that other
// machines share, where each look makes the reader's coherence calls.
int g_fsyncs = 0;
int g_forced_stats = 0;

TEST_F(Follow, LooksAtTheIntervalWhereNothingTellsOfChanges) {
  struct Case {
    const char* name;
    bool fuse;
  };
  for (const Case c : {Case{"no inotify instance left", false}, Case{"FUSE", true}}) {
    SCOPED_TRACE(c.name);
    g_fsyncs = 0;
    g_forced_stats = 0;
    SystemCalls calls = PosixSystemCalls();
    calls.watch_init = [](int) {
      errno = EMFILE;
      return -1;
    };
    if (c.fuse) {
      calls.fstatfs = [](int fd, void* status) {
        const int done = PosixSystemCalls().fstatfs(fd, status);
        static_cast<struct statfs*>(status)->f_type = 0x65735546;
        return done;
      };
      calls.fsync = [](int fd) {
        ++g_fsyncs;
        return PosixSystemCalls().fsync(fd);
      };
      calls.statx = [](int fd, int flags, unsigned mask, void* status) {
        if ((flags & AT_STATX_FORCE_SYNC) != 0) ++g_forced_stats;
        return PosixSystemCalls().statx(fd, flags, mask, status);
      };
    }
    const SystemCallsGuard guard(calls);
    CardFollower follower = Follower(Every(20ms));
    EXPECT_FALSE(follower.told_of_changes());
    {
      // The writer as on a local file, which inotify would have told of.
      const SystemCallsGuard plain(PosixSystemCalls());
      Append("polled");
    }
    // Its looks keep their own time, however short the waits asked for.
    bool handed = false;
    for (int i = 0; i < 2000 && !handed && !follower.error(); ++i) handed = follower.Next(1ms);
    ASSERT_TRUE(handed);
    EXPECT_EQ(TextOf(follower.card()), "polled");
    const int looks_before = g_forced_stats;
    ExpectNothingMore(follower);
    if (c.fuse) {
      // A look every 20 ms for 100 ms, each with a forced statx under the
      // lock; only the first, at the open, a reader's fsync as well.
      EXPECT_GE(g_forced_stats - looks_before, 3);
      EXPECT_EQ(g_fsyncs, 1);
      // Damage that such a look finds is made sure of by a look with the
      // fsync before it is reported.
      {
        const SystemCallsGuard plain(PosixSystemCalls());
        Patch(file_, 189, MessageCardBytes(0, 21, "bad prv"));
        Patch(file_, 147 + 5, Fixed32(189));
        Patch(file_, 0, HeaderCardBytes(189, 231));
      }
      const Error damaged = EndOf(follower);
      EXPECT_EQ(damaged.code, ErrorCode::kDamagedFile);
      EXPECT_EQ(g_fsyncs, 2);
    }
    Afresh();
  }
}

}  // namespace
}  // namespace cardfile
