// Uses the installed card-file library as any outside program would: makes a
// message file in the current directory, appends messages to it, and checks
// what the listing shows and what the header card says. Exits 1 on a mismatch.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <cardfile/FirstCard.h>
#include <cardfile/MsgCard.h>
#include <cardfile/Objects.h>
#include <cardfile/RoomCard.h>

namespace {

constexpr std::string_view kFileName = "consumer.msg";
// The last text fills the field: it is stored without a NUL.
const std::vector<std::string> kTexts{"first", "a second message", "twenty-one characters"};

int g_failures = 0;

void Expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  ++g_failures;
}

template <std::size_t N>
void Store(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
}

// The library writes its console text straight to descriptor 1.
template <class Work>
std::string CaptureOutput(Work work) {
  const char* const capture = "console.out";
  const int saved = dup(1);
  const int fd = open(capture, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (saved < 0 || fd < 0 || dup2(fd, 1) < 0) {
    std::perror("consumer: cannot redirect standard output");
    std::exit(1);
  }
  close(fd);
  work();
  dup2(saved, 1);
  close(saved);
  std::ifstream in(capture, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main() {
  using namespace cardfile;

  std::unique_ptr<RoomCard> room;
  std::unique_ptr<MessageCard> message;
  New(room);
  New(message);
  Store(room->file_name, kFileName);

  const std::string created = CaptureOutput([&] { room->CreateMsgFile(); });
  Expect(created.find("File already exists!") == std::string::npos,
         "the message file was not created: " + created);

  for (const std::string& text : kTexts) {
    Store(message->bodytext, text);
    room->AddMessage(*message);
  }

  const std::string listing = CaptureOutput([&] { room->ListMessages(); });
  const std::regex line(R"( [ 0-9]{2,3}-[ 0-9]{2}-[ 0-9]{2} ([^\r\n]*)\r\n)");
  std::vector<std::string> shown;
  std::size_t matched = 0;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
       it != std::sregex_iterator(); ++it) {
    if (static_cast<std::size_t>(it->position()) != matched) break;
    matched += static_cast<std::size_t>(it->length());
    shown.push_back((*it)[1].str());
  }
  Expect(matched == listing.size(), "unexpected listing text: " + listing);
  Expect(shown == kTexts, "the listing does not show the appended messages in order: " + listing);

  FirstCard file;
  file.OpenFile(kFileName);
  const auto card_length = static_cast<FilePos>(kMessageCardLength);
  const auto expected_tail = kHeaderCardSize + static_cast<FilePos>(kTexts.size()) * card_length;
  Expect(file.HoldsSoundFile(), "the message file is not a sound card file");
  Expect(file.TailByte == expected_tail, "TailByte is " + std::to_string(file.TailByte) +
                                             ", expected " + std::to_string(expected_tail));
  Expect(file.TailCard == expected_tail - card_length, "TailCard does not name the last card");
  file.CloseFile();

  if (g_failures != 0) return 1;
  std::printf("consumer: %zu messages appended and listed\n", kTexts.size());
  return 0;
}
