// The console side of a run: the lines a user types and the pieces of the
// transcript the program answers with.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace cardfile::testsupport {

inline constexpr std::string_view kRoomFile = "flr-room.tst";
inline constexpr std::string_view kBanner = "Creating new instances\r\n";
// The handle a created file gets: the program holds only its standard ones.
inline constexpr int kFirstHandle = 3;
inline constexpr int kNoHandle = -1;
// What a terminal shows when a typed character is taken back.
inline const std::string kRubout = "\b \b";

// One room as typed, as echoed or as stored, depending on use.
struct RoomLines {
  std::string name;
  std::string file;
  std::array<std::string, 3> messages;
};

// Hall, Kitchen and Attic with message files h.msg, k.msg, a.msg.
std::vector<RoomLines> StandardRooms();
// The fifteen lines of a scenario, each followed by line_end.
std::string InputOf(const std::vector<RoomLines>& rooms, std::string_view line_end = "\n");

// The two lines of a file creation, and the refusal when handle is -1.
std::string CreationReport(std::string_view name, int handle);
// What a first run shows before its first input: the banner, the room file's
// creation and the prompt for the first room's name.
std::string FirstPrompt();
std::string RoomPrompts(std::string_view name_echo, std::string_view file_echo);

// One room's part of the dialogue: its prompts, the creation of its message
// file and the echo of its messages.
std::string RoomDialogue(const RoomLines& echoed, const RoomLines& shown, int handle);

// Everything before the listing: banner, room file creation, and per room the
// prompts, the creation of its message file and the echo of its messages.
// shown: what the program stored, which the creation report names.
std::string Dialogue(int room_file_handle, const std::vector<RoomLines>& echoed,
                     const std::vector<RoomLines>& shown, const std::vector<int>& handles);
// The same, for rooms typed without editing keys.
std::string Dialogue(int room_file_handle, const std::vector<RoomLines>& rooms,
                     const std::vector<int>& handles);

std::string ListedRoom(std::string_view date, std::string_view name, std::string_view file);
std::string ListedMessages(std::string_view date, const std::vector<std::string>& texts);
// A listing in which every room's message file holds just that room's messages.
std::string Listing(std::string_view date, const std::vector<RoomLines>& shown);

// What a failed open of a card file reports: the open and the six loads.
std::string OpenFailure();

}  // namespace cardfile::testsupport
