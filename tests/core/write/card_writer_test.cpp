// The writer: the bytes it puts on disk are the card classes' bytes, it
// shares files with them and with other opens, it holds the header card's
// lock only for one append or batch, and every failure is a value.
#include "cardfile/CardWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/FileAccess.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "frame/SystemCalls.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The same date, minutes and millis as the sample stamp of the test support, so that a file from
// the writer can be compared byte for byte with a CardImage.
constexpr DateStamp kSample{testsupport::kSampleStamp.date, testsupport::kSampleStamp.minutes,
                            testsupport::kSampleStamp.millis};

// Takes and returns the card by value, so a factory call can be wrapped in place. A test that
// compares whole files needs it: a card without a stamp gets one from the clock.
NewCard Stamped(NewCard card) {
  card.datestamp = kSample;
  return card;
}

class CardWriterTest : public testsupport::InWorkDir {};

// Appends a message as the program does: through a room card.
void ClassAppend(const std::string& file, std::string_view text) {
  // The target file is named only through the room card's file_name field; AddMessage gets nothing
  // but the message. Both cards come from New and go back through Dispose.
  std::unique_ptr<RoomCard> room;
  std::unique_ptr<MessageCard> msg;
  New(room);
  New(msg);
  testsupport::SetTextPadded(room->file_name, file);
  testsupport::SetTextPadded(msg->bodytext, text);
  room->AddMessage(*msg);
  Dispose(room);
  Dispose(msg);
}

// Mixes both kinds of card, so that the positions and links must follow bodies of different
// lengths.
TEST_F(CardWriterTest, WritesTheBytesOfTheFormat) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreateNew);
  ASSERT_TRUE(writer) << writer.error().text;
  ASSERT_TRUE(writer->Append(Stamped(NewCard::Message("first"))));
  ASSERT_TRUE(writer->Append(Stamped(NewCard::Place("hall", "hall.msg"))));
  const auto third = writer->Append(Stamped(NewCard::Message("a text longer than the field")));
  ASSERT_TRUE(third);
  // The header card takes 21 bytes, the first message 42 and the room card 198, so the third card
  // starts at 261 and the file ends 42 bytes later, at 303.
  EXPECT_EQ(third->first, 21 + 42 + 198);
  EXPECT_EQ(third->tail_byte, 21 + 42 + 198 + 42);
  CardImage expected;
  // The message field holds 21 characters. The longer text is cut there, after "than th", and the
  // append still succeeds.
  expected.AddMessage("first").AddRoom("hall", "hall.msg").AddMessage("a text longer than th");
  EXPECT_EQ(ReadFile("log"), expected.Bytes());
}

// The cards carry fixed stamps, since two clock readings could make the files differ for a reason
// that has nothing to do with batching.
TEST_F(CardWriterTest, ABatchWritesWhatSingleAppendsWrite) {
  std::vector<NewCard> cards;
  for (const char* text : {"one", "two", "three"}) cards.push_back(Stamped(NewCard::Message(text)));
  auto single = CardWriter::Open("single", WriterOpen::kCreateNew);
  auto batch = CardWriter::Open("batch", WriterOpen::kCreateNew);
  ASSERT_TRUE(single && batch);
  // The first round starts from an empty file, the second must link its first card to the last one
  // of the round before.
  for (int round = 0; round < 2; ++round) {
    for (const NewCard& card : cards) ASSERT_TRUE(single->Append(card));
    const auto added = batch->Append(std::span<const NewCard>(cards));
    ASSERT_TRUE(added) << added.error().text;
    EXPECT_EQ(added->cards, 3u);
  }
  EXPECT_EQ(ReadFile("batch"), ReadFile("single"));
}

// A spool of more cards than its blocks hold, of both kinds, with stale bytes
// and stamps of their own and without, gives the bytes of the same batch
// from memory; nothing is in the file until it goes in whole.
TEST_F(CardWriterTest, ASpoolAppendsWhatTheSameBatchFromMemoryAppends) {
  std::vector<NewCard> cards;
  // Every seventh card, from 3 on, is a room card: 714 rooms of 198 bytes and 4286 messages of 42,
  // about 321,000 bytes in all.
  for (int i = 0; i < 5000; ++i) {
    NewCard card = i % 7 == 3 ? NewCard::Place("room " + std::to_string(i), "r.msg")
                              : NewCard::Message("text " + std::to_string(i));
    // Puts a stray byte at a changing place in the list block, which must reach the file as it is
    // and not be cleared on the way through the spool.
    if (auto* place = std::get_if<PlaceBodyRecord>(&card.body)) {
      place->list[static_cast<std::size_t>(i) % place->list.size()] = std::byte{0x5A};
    }
    // Changes one character of the start flag from card to card, so a flag rebuilt from the card's
    // kind instead of copied would show in the comparison.
    card.startflag[3] = static_cast<char>('a' + i % 26);
    cards.push_back(i % 2 == 0 ? Stamped(card) : card);
  }
  // The odd cards get a second fixed stamp before either file sees them. Left without one, they
  // would take the clock's, and the two files could differ.
  for (NewCard& card : cards) {
    if (!card.datestamp) card.datestamp = DateStamp{1, 2, 30};
  }
  auto memory = CardWriter::Open("memory", WriterOpen::kCreateNew);
  auto spooled = CardWriter::Open("spooled", WriterOpen::kCreateNew);
  ASSERT_TRUE(memory && spooled);
  ASSERT_TRUE(memory->Append(std::span<const NewCard>(cards)));
  Result<CardSpool> spool = CardSpool::Open("spooled");
  ASSERT_TRUE(spool) << spool.error().text;
  for (const NewCard& card : cards) ASSERT_TRUE(spool->Add(card));
  EXPECT_EQ(spool->cards(), cards.size());
  // Adding to the spool must not touch the card file: it still holds just its header card until
  // Append takes the whole spool.
  EXPECT_EQ(ReadFile("spooled"), testsupport::kEmptyCardFile);
  const Result<Appended> added = spooled->Append(*spool);
  ASSERT_TRUE(added) << added.error().text;
  EXPECT_EQ(added->cards, cards.size());
  EXPECT_EQ(ReadFile("spooled"), ReadFile("memory"));
}

TEST_F(CardWriterTest, ABatchWithoutStampsTakesOneClockReading) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreate);
  ASSERT_TRUE(writer);
  // Copies of one card without a datestamp, so the writer has to supply the time for all 50.
  std::vector<NewCard> cards(50, NewCard::Message("same stamp"));
  ASSERT_TRUE(writer->Append(std::span<const NewCard>(cards)));
  const auto chain = ReadChain(ReadFile("log"));
  ASSERT_TRUE(chain.sound()) << chain.problem;
  ASSERT_EQ(chain.cards.size(), 50u);
  // Minutes and millis of each card are held against the first card's; a clock read again in the
  // middle of the batch could move on between two cards.
  for (const auto& card : chain.cards) {
    EXPECT_EQ(card.minutes, chain.cards[0].minutes);
    EXPECT_EQ(card.millis, chain.cards[0].millis);
  }
}

TEST_F(CardWriterTest, ALongBatchGoesOutInBlocksAndStaysInvisibleUntilCommitted) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreate);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Append(NewCard::Message("before")));
  auto batch = writer->StartBatch();
  ASSERT_TRUE(batch);
  constexpr int kCards = 40000;  // over a megabyte
  for (int i = 0; i < kCards; ++i) {
    ASSERT_TRUE(batch->Add(NewCard::Message(std::to_string(i))));
  }
  // A reader that comes now sees only the card before.
  const auto chain_before = ReadChain(ReadFile("log"), testsupport::Tail::kCutOff);
  // Blocks of the open batch may already lie behind the tail byte, which is why this read uses
  // kCutOff. The read after Commit goes without it and so expects a file that ends with its last
  // card.
  EXPECT_TRUE(chain_before.sound()) << chain_before.problem;
  EXPECT_EQ(chain_before.MessageTexts(), std::vector<std::string>{"before"});
  const auto committed = batch->Commit();
  ASSERT_TRUE(committed) << committed.error().text;
  EXPECT_EQ(committed->cards, static_cast<std::uint64_t>(kCards));
  const auto chain = ReadChain(ReadFile("log"));
  ASSERT_TRUE(chain.sound()) << chain.problem;
  // One more than the batch, for the card "before". The texts count from 0, so the last one is
  // 39999.
  ASSERT_EQ(chain.cards.size(), static_cast<std::size_t>(kCards + 1));
  EXPECT_EQ(chain.cards.back().MessageText(), std::to_string(kCards - 1));
}

TEST_F(CardWriterTest, SharesTheFileWithTheCardClasses) {
  FirstCard created;
  // Captures whatever CreateFile prints, to keep it out of the test's own output.
  testsupport::CaptureOutput([&] { created.CreateFile("mixed"); });
  // The writer stays open while the classes append to the same file. Its second append comes out
  // right only if it starts from the header card as it is now, not from a tail remembered from its
  // first.
  auto writer = CardWriter::Open("mixed");
  ASSERT_TRUE(writer);
  ClassAppend("mixed", "class 1");
  ASSERT_TRUE(writer->Append(NewCard::Message("writer 1")));
  ClassAppend("mixed", "class 2");
  ASSERT_TRUE(writer->Append(NewCard::Message("writer 2")));
  const auto chain = ReadChain(ReadFile("mixed"));
  ASSERT_TRUE(chain.sound()) << chain.problem;
  EXPECT_EQ(chain.MessageTexts(),
            (std::vector<std::string>{"class 1", "writer 1", "class 2", "writer 2"}));
}

TEST_F(CardWriterTest, HoldsTheHeaderCardLockOnlyForAnAppendOrABatch) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreate);
  ASSERT_TRUE(writer);
  // A second open of the file, because open file description locks belong to the open and not to
  // the process: through this descriptor the test conflicts with the writer even though both run
  // in one process.
  const int other = open("log", O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const auto header_free = [other] {
    // The braces zero the whole struct, and l_pid must be 0 for the F_OFD commands.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 21;
    // F_OFD_SETLK does not wait. A failure here means that another open holds a lock on some of
    // the 21 bytes of the header card.
    if (fcntl(other, F_OFD_SETLK, &lock) != 0) return false;
    // The probe gives its own lock back at once; kept, it would stand in the way of the writer's
    // next append.
    lock.l_type = F_UNLCK;
    fcntl(other, F_OFD_SETLK, &lock);
    return true;
  };
  ASSERT_TRUE(writer->Append(NewCard::Message("one")));
  EXPECT_TRUE(header_free());
  {
    auto batch = writer->StartBatch();
    ASSERT_TRUE(batch);
    EXPECT_FALSE(header_free());
    // The writer's own appends would slip through its own lock.
    const auto inside = writer->Append(NewCard::Message("inside"));
    // A lock never conflicts with the open that holds it, so the writer has to notice the running
    // batch itself. It answers with EDEADLK, as waiting for its own batch would never end.
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().code, ErrorCode::kCannotLock);
    EXPECT_EQ(inside.error().system_error, EDEADLK);
  }
  // The batch left its scope without Commit or Abandon, and its end alone must free the lock.
  EXPECT_TRUE(header_free());
  close(other);
}

TEST_F(CardWriterTest, AnAbandonedBatchLeavesTheFileAsItWasAndTheNextAppendTakesOver) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreate);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Append(Stamped(NewCard::Message("kept"))));
  const std::string before = ReadFile("log");
  {
    auto batch = writer->StartBatch();
    ASSERT_TRUE(batch);
    ASSERT_TRUE(batch->Add(NewCard::Message("dropped 1")));
    ASSERT_TRUE(batch->Add(NewCard::Message("dropped 2")));
    batch->Abandon();
  }
  // Only the header card is compared here, since bytes of the dropped cards may still lie behind
  // the tail.
  EXPECT_EQ(ReadFile("log").substr(0, 21), before.substr(0, 21));
  ASSERT_TRUE(writer->Append(Stamped(NewCard::Message("next"))));
  // Now the whole file counts. Two cards make 21 + 84 = 105 bytes; the dropped pair reached up to
  // 147, so any remainder of it would show.
  EXPECT_EQ(ReadFile("log"), CardImage::Messages({"kept", "next"}).Bytes());
}

// One way for Open to fail: make puts something under the name "target" first, the rest is how to
// open it and the error to expect. The text in what is also compared in the loop, so renaming a
// case can change which path it opens.
struct OpenCase {
  const char* what;
  std::function<void()> make;
  WriterOpen how;
  ErrorCode code;
  int system_error;
};

TEST_F(CardWriterTest, RefusalsOfTheOpenAreValues) {
  const OpenCase cases[] = {
      {"a missing name", [] {}, WriterOpen::kExisting, ErrorCode::kCannotOpen, ENOENT},
      {"a directory", [] { std::filesystem::create_directory("target"); }, WriterOpen::kCreate,
       ErrorCode::kIsDirectory, EISDIR},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("target", 0600), 0); }, WriterOpen::kExisting,
       ErrorCode::kNotRegularFile, 0},
      {"a name taken", [] { WriteFile("target", testsupport::kEmptyCardFile); },
       WriterOpen::kCreateNew, ErrorCode::kFileExists, EEXIST},
      {"a missing directory", [] {}, WriterOpen::kCreate, ErrorCode::kCannotCreate, ENOENT},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, as a directory or FIFO under the same name would change
    // the outcome of the next one.
    std::filesystem::remove_all("target");
    c.make();
    // This case needs a path whose parent does not exist; all others use "target", the name that
    // make works on.
    const std::string name = std::string(c.what) == "a missing directory" ? "no/such" : "target";
    const auto opened = CardWriter::Open(name, c.how);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, c.code);
    // 0 means that no system error belongs to the refusal, as with the FIFO, which is turned away
    // for its kind.
    EXPECT_EQ(opened.error().system_error, c.system_error);
    EXPECT_EQ(opened.error().file, name);
    EXPECT_FALSE(opened.error().text.empty());
    EXPECT_FALSE(opened.error().step.empty());
  }
}

TEST_F(CardWriterTest, ADamagedFileIsRefusedAndLeftAlone) {
  CardImage image = CardImage::Messages({"a", "b"});
  // The two messages end at byte 105, so a tail byte of 999 points far behind the end of the file.
  image.Put32(testsupport::kTailByteAt, 999);
  WriteFile("bad", image.Bytes());
  auto writer = CardWriter::Open("bad");
  // Open still succeeds: the damage is found by the append, in its "check" step, before anything
  // is written.
  ASSERT_TRUE(writer);
  const auto added = writer->Append(NewCard::Message("c"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, ErrorCode::kDamagedFile);
  EXPECT_EQ(added.error().step, "check");
  EXPECT_EQ(ReadFile("bad"), image.Bytes());
}

TEST_F(CardWriterTest, ABatchPastTheLargestPositionIsRefusedWhole) {
  // A header card near the end of what a position can name, over a sparse
  // file of that length.
  constexpr std::int32_t kTail = 0x7FFFFFFF - 60;
  CardImage image = CardImage::Messages({"a"});
  // The header card has to agree with itself and with the file's length, or the append would be
  // refused as damaged instead. So the last card is said to start 42 bytes, one message, before
  // the tail.
  image.Put32(testsupport::kTailCardAt, kTail - 42).Put32(testsupport::kTailByteAt, kTail);
  WriteFile("far", image.Bytes());
  // Extends the file with a hole, so that about 2 GB of length take hardly any disk space.
  std::filesystem::resize_file("far", static_cast<std::uintmax_t>(kTail));
  auto writer = CardWriter::Open("far");
  ASSERT_TRUE(writer);
  // From the tail, 60 bytes are left up to the largest 32-bit position, 0x7FFFFFFF.
  const std::vector<NewCard> two(2, NewCard::Message("x"));  // 84 bytes: one fits, two do not
  const auto added = writer->Append(std::span<const NewCard>(two));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, ErrorCode::kPositionTooLarge);
  // The unchanged length shows that the first card, which would have fitted, was not written
  // either.
  EXPECT_EQ(std::filesystem::file_size("far"), static_cast<std::uintmax_t>(kTail));
  // Reads just the header card, as ReadFile would bring the whole 2 GB into memory.
  std::string header(21, '\0');
  const int fd = open("far", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(pread(fd, header.data(), header.size(), 0), 21);
  close(fd);
  EXPECT_EQ(header, image.Bytes().substr(0, 21));
}

// Fails as the system call does, with -1 and errno set, and leaves the file alone.
long FailingPwrite(int, const void*, std::size_t, long long) {
  errno = ENOSPC;
  return -1;
}

TEST_F(CardWriterTest, AFailedWriteIsAValueAndNothingIsPrintedOrLost) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreate);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Append(Stamped(NewCard::Message("kept"))));
  const std::string before = ReadFile("log");
  const std::uint16_t status = IoStatus();
  testsupport::OutputFile out;
  // Starts out as a success, so the check after the block passes only if the append has put an
  // error in its place.
  Result<Appended> added = Appended{};
  {
    // Both streams go to one file whose contents must stay empty. The block ends before the
    // checks, so that the real calls are back for reading the file and a failed check can print.
    const testsupport::Redirect to_out(STDOUT_FILENO, out.fd());
    const testsupport::Redirect to_err(STDERR_FILENO, out.fd());
    SystemCalls calls = PosixSystemCalls();
    calls.pwrite = FailingPwrite;
    const testsupport::SystemCallsGuard guard(calls);
    added = writer->Append(NewCard::Message("lost"));
  }
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, ErrorCode::kCannotWrite);
  EXPECT_EQ(added.error().step, "write");
  EXPECT_EQ(added.error().system_error, ENOSPC);
  EXPECT_EQ(added.error().text, "No space left on device");
  EXPECT_EQ(out.Contents(), "");
  // The card classes' I/O status must stay as it was, since the writer reports a failure only
  // through its result.
  EXPECT_EQ(IoStatus(), status);
  EXPECT_EQ(ReadFile("log"), before);
  // The same writer goes on after the failure, and the exact bytes show that the lost card left
  // neither a gap nor a link.
  ASSERT_TRUE(writer->Append(Stamped(NewCard::Message("next"))));
  EXPECT_EQ(ReadFile("log"), CardImage::Messages({"kept", "next"}).Bytes());
}

TEST_F(CardWriterTest, AClosedWriterRefusesAppends) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreate);
  ASSERT_TRUE(writer);
  CardWriter moved = std::move(*writer);
  // The moved-from writer is used on purpose: it must answer kClosed, just as one does after
  // Close.
  EXPECT_EQ(writer->Append(NewCard::Message("x")).error().code, ErrorCode::kClosed);
  moved.Close();
  EXPECT_EQ(moved.Append(NewCard::Message("x")).error().code, ErrorCode::kClosed);
  EXPECT_EQ(ReadFile("log"), testsupport::kEmptyCardFile);
}

TEST_F(CardWriterTest, TheReaderReadsWhatItWrote) {
  auto writer = CardWriter::Open("log", WriterOpen::kCreate);
  ASSERT_TRUE(writer);
  for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(writer->Append(NewCard::Message(text)));
  auto reader = CardReader::Open("log");
  ASSERT_TRUE(reader);
  CardCursor cards = reader->Cards();
  std::vector<std::string> texts;
  while (cards.Next()) texts.emplace_back(FieldText(cards.card().message()->bodytext));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
  // Next returning false ends the loop but does not say why; stop tells whether the chain was read
  // to its end.
  EXPECT_TRUE(cards.stop()->Complete());
}

}  // namespace
}  // namespace cardfile
