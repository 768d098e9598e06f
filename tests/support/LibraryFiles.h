// Card files written by the card classes themselves, as the program writes
// them, for tests that read them back with something else.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardfile/TimeDate.h"
#include "tests/support/ScratchDir.h"

namespace cardfile::testsupport {

// A room file of two rooms, Kitchen and Hall, named prefix + "rooms.tst" and
// so on (prefix: a directory and '/', or empty for the working directory); Kitchen's message file
// holds "Kettle is on" and then "Back" (typed over it, so "e is on" stays
// behind its NUL); Hall's message file is empty.
struct TwoRoomFiles {
  std::string rooms;
  std::string kitchen;
  std::string hall;
  std::vector<DateStamp> room_stamps;     // in the order appended
  std::vector<DateStamp> message_stamps;  // Kitchen's, in the order appended
};
TwoRoomFiles WriteTwoRoomFiles(const std::string& prefix);
inline TwoRoomFiles WriteTwoRoomFiles(const ShortTempDir& dir) {
  return WriteTwoRoomFiles(dir.Path(""));
}

// A fixture with the two-room files in a directory of its own.
class LibraryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TwoRoomFiles files = WriteTwoRoomFiles(dir_);
    rooms_ = files.rooms;
    kitchen_ = files.kitchen;
    room_stamps_ = files.room_stamps;
    message_stamps_ = files.message_stamps;
  }

  ShortTempDir dir_;
  std::string rooms_;
  std::string kitchen_;
  std::vector<DateStamp> room_stamps_;
  std::vector<DateStamp> message_stamps_;
};

}  // namespace cardfile::testsupport
