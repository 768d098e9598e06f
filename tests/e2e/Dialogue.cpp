/*
 * Builds the text a scenario types and the transcript expected back, both from the same room
 * lists, so a test can compare whole outputs byte for byte. InputOf gives the typed side. On the
 * answering side, Dialogue puts the banner and the room file's creation first and then appends one
 * RoomDialogue per room, while Listing gives the part printed after the last input. The functions
 * keep no state and only join strings.
 */
#include "tests/e2e/Dialogue.h"

#include <stdexcept>

namespace cardfile::testsupport {

std::vector<RoomLines> StandardRooms() {
  return {
      {"Hall", "h.msg", {"one", "two", "three"}},
      {"Kitchen", "k.msg", {"four", "five", "six"}},
      {"Attic", "a.msg", {"seven", "eight", "nine"}},
  };
}

std::string InputOf(const std::vector<RoomLines>& rooms, std::string_view line_end) {
  std::string input;
  for (const RoomLines& room : rooms) {
    input += room.name;
    input += line_end;
    input += room.file;
    input += line_end;
    // With "\n" the first standard room becomes "Hall\nh.msg\none\ntwo\nthree\n". The very last
    // line gets its line_end too, so a caller that wants an unended line has to cut it off.
    for (const std::string& message : room.messages) {
      input += message;
      input += line_end;
    }
  }
  return input;
}

std::string CreationReport(std::string_view name, int handle) {
  std::string handle_text = std::to_string(handle);
  // Right-aligns the handle in five columns: 3 becomes four blanks and "3", -1 becomes three
  // blanks and "-1". The size test keeps the unsigned subtraction from wrapping when the text is
  // longer than five.
  handle_text.insert(0, handle_text.size() < 5 ? 5 - handle_text.size() : 0, ' ');
  std::string report =
      "...     Name: " + std::string(name) + "\r\n...File Desc: " + handle_text + " \r\n";
  if (handle == kNoHandle) report += "File already exists!\r\n";
  return report;
}

std::string FirstPrompt() {
  return std::string(kBanner) + CreationReport(kRoomFile, kFirstHandle) + "Name of Room: ";
}

std::string RoomPrompts(std::string_view name_echo, std::string_view file_echo) {
  return "Name of Room: " + std::string(name_echo) +
         "\r\nMessage Filename: " + std::string(file_echo) + "\r\n";
}

std::string RoomDialogue(const RoomLines& echoed, const RoomLines& shown, int handle) {
  // The prompts repeat what was typed, but the creation report names the file as stored, so the
  // two differ once a name was edited or cut.
  std::string text = RoomPrompts(echoed.name, echoed.file) + CreationReport(shown.file, handle);
  // No line end follows a message, so the next room's prompt or the listing continues on the same
  // line.
  for (const std::string& message : echoed.messages) text += message;
  return text;
}

std::string Dialogue(int room_file_handle, const std::vector<RoomLines>& echoed,
                     const std::vector<RoomLines>& shown, const std::vector<int>& handles) {
  // The loop below indexes all three lists by the same r, so unequal lengths must stop here.
  if (echoed.size() != shown.size() || echoed.size() != handles.size()) {
    throw std::invalid_argument("one echo, one stored text and one handle per room");
  }
  std::string text = std::string(kBanner) + CreationReport(kRoomFile, room_file_handle);
  for (std::size_t r = 0; r < echoed.size(); ++r)
    text += RoomDialogue(echoed[r], shown[r], handles[r]);
  return text;
}

std::string Dialogue(int room_file_handle, const std::vector<RoomLines>& rooms,
                     const std::vector<int>& handles) {
  return Dialogue(room_file_handle, rooms, rooms, handles);
}

std::string ListedRoom(std::string_view date, std::string_view name, std::string_view file) {
  return std::string(date) + "Room: " + std::string(name) +
         "\r\nMessage File: " + std::string(file) + "\r\n";
}

std::string ListedMessages(std::string_view date, const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& message : texts) text += std::string(date) + message + "\r\n";
  return text;
}

std::string Listing(std::string_view date, const std::vector<RoomLines>& shown) {
  std::string text;
  for (const RoomLines& room : shown) {
    text += ListedRoom(date, room.name, room.file);
    // The fixed array of three is copied into a vector because ListedMessages takes any number of
    // texts.
    text += ListedMessages(date, {room.messages.begin(), room.messages.end()});
  }
  return text;
}

std::string OpenFailure() {
  // The literals join into one string without line ends between them, and number 1 occurs twice:
  // for the open and for the first load.
  return "FirstCard.OpenFile Crashola #1!  Unable to open file!"
         "FirstCard.OpenFile Crashola #1!  Unable to load HeadCard pointer!"
         "FirstCard.OpenFile Crashola #2!  Unable to load HeadByte pointer!"
         "FirstCard.OpenFile Crashola #3!  Unable to load TailCard pointer!"
         "FirstCard.OpenFile Crashola #4!  Unable to load TailByte pointer!"
         "FirstCard.OpenFile Crashola #5!  Unable to load FileType!"
         "FirstCard.OpenFile Crashola #6!  Unable to load MaxSize!";
}

}  // namespace cardfile::testsupport
