// An append must never write into a file that is not a sound card file: it
// would patch a garbage position inside someone's data.
#include <functional>
#include <string>

#include "cardfile/FirstCard.h"
#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/cards/CardsTestSupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::Capture;
using testsupport::Captured;
using testsupport::CardHeaderBytes;
using testsupport::HeaderCardBytes;
using testsupport::InWorkDir;
using testsupport::kMessageFlag;
using testsupport::Le32At;
using testsupport::MessageCardBytes;
using testsupport::Padded;
using testsupport::ReadFile;
using testsupport::SetTextKeepingTail;
using testsupport::StampBytes;
using testsupport::WriteFile;

// At namespace scope, the name can be used inside the appender lambdas without being captured.
constexpr char kTarget[] = "target.tst";

class DamagedFileAppendTest : public InWorkDir {};

// Each damaged file is offered to each kind of card, which makes 4 * 3 = 12 runs. In all of them
// the refusal must be the whole error output and the file must keep its bytes.
TEST_F(DamagedFileAppendTest, RefusesAndLeavesTheFileAsItWas) {
  struct File {
    std::string_view name;
    std::string bytes;
  };
  // Read as a header card, the text has "t: b" in bytes 12 to 15, a TailByte of about 1.6 billion.
  // The third file claims 105 bytes but has 63. The last one keeps its four pointers and FileType,
  // 4 * 4 + 1 = 17 bytes, and lacks only MaxSize.
  const File files[] = {
      {"plain text", "Shopping list: bread, milk, eggs, and some coffee.\n"},
      {"empty file", ""},
      {"TailByte beyond the end",
       HeaderCardBytes(21, 105) + MessageCardBytes(kNoCard, kNoCard, "only card")},
      {"header card shorter than 21 bytes", HeaderCardBytes(21, 21).substr(0, 17)},
  };

  struct Appender {
    std::string_view kind;
    std::string_view refusal;
    std::function<void()> append;
  };
  // Messages and rooms go through the card that owns their file, which opens it by name. The floor
  // card is saved directly, so that appender opens and closes the file itself.
  const Appender appenders[] = {
      {"message", "MessageCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
       [] {
         RoomCard room;
         SetTextKeepingTail(room.file_name, kTarget);
         MessageCard message;
         SetTextKeepingTail(message.bodytext, "never written");
         room.AddMessage(message);
       }},
      {"room", "RoomCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
       [] {
         FloorCard floor;
         SetTextKeepingTail(floor.file_name, kTarget);
         RoomCard room;
         SetTextKeepingTail(room.room_name, "Never");
         floor.AddRoom(room);
       }},
      {"floor", "FloorCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
       [] {
         FloorCard floor;
         FirstCard file;
         file.OpenFileForAppend(kTarget);
         floor.SaveSelf(file);
         file.CloseFile();
       }},
  };

  for (const File& file : files) {
    for (const Appender& appender : appenders) {
      SCOPED_TRACE(std::string(file.name) + ", " + std::string(appender.kind));
      // Written anew for each appender, so a file changed by one cannot affect the verdict on the
      // next.
      WriteFile(kTarget, file.bytes);
      const Captured appended = Capture(appender.append);
      EXPECT_EQ(appended.err, appender.refusal);
      EXPECT_EQ(appended.out, "");
      // A write at a garbage TailByte can leave a file of gigabytes: compare
      // sizes before reading it.
      ASSERT_EQ(std::filesystem::file_size(kTarget), file.bytes.size());
      EXPECT_EQ(ReadFile(kTarget), file.bytes);
    }
  }
}

// The TailByte decides where the next card goes, not the file size. Here the cards end at 63, 11
// stray bytes follow, and the 42-byte card written at 63 covers them, so the file ends at 63 + 42
// = 105.
TEST_F(DamagedFileAppendTest, BytesPastTheTailByteAreTakenOver) {
  // What an append cut off before its header card leaves behind.
  const std::string sound = HeaderCardBytes(21, 63) + MessageCardBytes(kNoCard, kNoCard, "kept");
  WriteFile(kTarget, sound + "half a card");
  RoomCard room;
  SetTextKeepingTail(room.file_name, kTarget);
  MessageCard message;
  SetTextKeepingTail(message.bodytext, "appended");
  const Captured appended = Capture([&] { room.AddMessage(message); });
  EXPECT_EQ(appended.err, "");

  const std::string file = ReadFile(kTarget);
  ASSERT_EQ(file.size(), 105u);
  // The new card is now the tail, and the old tail card at 21 must link forward to it; that link
  // is stored at 21 + 5 = 26.
  EXPECT_EQ(file.substr(0, 21), HeaderCardBytes(63, 105));
  EXPECT_EQ(Le32At(file, 26), 63);
  // The new card links back to 21 and has no successor. Its stamp is taken from the message object
  // after the append, since it cannot be known beforehand.
  EXPECT_EQ(file.substr(63), CardHeaderBytes(kMessageFlag, kNoCard, 21,
                                             StampBytes(message.datestamp), kMessageBodySize) +
                                 Padded("appended", 21));
}

}  // namespace
}  // namespace cardfile
