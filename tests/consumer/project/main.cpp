// Uses the installed card-file library as any outside program would. It
// keeps the library's text in a log of its own through a console sink, makes
// a message file in the current directory, appends messages to it, lists
// them, and reads the file back with the public reader; it shows that nothing
// reached its own standard output and error meanwhile. Exits 1 on a mismatch.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <cardfile/CardReader.h>
#include <cardfile/ConsoleSink.h>
#include <cardfile/FirstCard.h>
#include <cardfile/MsgCard.h>
#include <cardfile/Objects.h>
#include <cardfile/RoomCard.h>

namespace {

constexpr std::string_view kFileName = "consumer.msg";
// The last text fills the field: it is stored without a NUL.
const std::vector<std::string> kTexts{"first", "a second message", "twenty-one characters"};

std::vector<std::string> g_failures;

void Expect(bool ok, const std::string& what) {
  if (!ok) g_failures.push_back(what);
}

template <std::size_t N>
void Store(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
}

// The program's own log: what the library would have written to the console
// and to standard error.
class LogSink final : public cardfile::ConsoleSink {
 public:
  void WriteConsoleText(std::string_view bytes) override { console.append(bytes); }
  void WriteDiagnosticText(std::string_view bytes) override { diagnostics.append(bytes); }
  bool ReadConsoleByte(char&) override { return false; }

  std::string console;
  std::string diagnostics;
};

// Points descriptor fd at an unnamed file while it lives, so that anything
// written there shows afterwards.
class Watched final {
 public:
  explicit Watched(int fd) : fd_(fd), saved_(dup(fd)) {
    char name[] = "/tmp/consumer-XXXXXX";
    file_ = mkstemp(name);
    if (file_ >= 0) unlink(name);
    if (saved_ < 0 || file_ < 0 || dup2(file_, fd_) < 0) {
      std::perror("consumer: cannot watch a descriptor");
      std::exit(2);
    }
  }
  ~Watched() { Restore(); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // Puts the descriptor back and answers how many bytes reached it.
  off_t Restore() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
    return file_ >= 0 ? lseek(file_, 0, SEEK_END) : 0;
  }

 private:
  int fd_;
  int saved_;
  int file_ = -1;
};

void Run(LogSink& log) {
  using namespace cardfile;
  std::unique_ptr<RoomCard> room;
  std::unique_ptr<MessageCard> message;
  New(room);
  New(message);
  Store(room->file_name, kFileName);

  room->CreateMsgFile();
  Expect(log.console.find("...     Name: consumer.msg") != std::string::npos,
         "CreateFile's lines did not reach the log: " + log.console);
  Expect(log.console.find("File already exists!") == std::string::npos,
         "the message file was not created: " + log.console);

  for (const std::string& text : kTexts) {
    Store(message->bodytext, text);
    room->AddMessage(*message);
  }

  log.console.clear();
  room->ListMessages();
  const std::regex line(R"( [ 0-9]{2,3}-[ 0-9]{2}-[ 0-9]{2} ([^\r\n]*)\r\n)");
  std::vector<std::string> shown;
  for (auto it = std::sregex_iterator(log.console.begin(), log.console.end(), line);
       it != std::sregex_iterator(); ++it) {
    shown.push_back((*it)[1].str());
  }
  Expect(shown == kTexts, "the listing does not show the messages in order: " + log.console);

  // A diagnostic goes to the log as well: a file that does not exist.
  Store(room->file_name, "missing.msg");
  room->ListMessages();
  Expect(log.diagnostics.find("FirstCard.OpenFile Crashola #1!") != std::string::npos,
         "a diagnostic did not reach the log: " + log.diagnostics);

  auto opened = CardReader::Open(kFileName);
  if (!opened) {
    Expect(false, "the reader cannot open the file: " + opened.error().text);
    return;
  }
  std::vector<std::string> read;
  CardCursor cards = opened->Cards();
  while (cards.Next()) {
    if (const MessageBodyRecord* body = cards.card().message()) {
      read.emplace_back(FieldText(body->bodytext));
    }
  }
  Expect(!cards.error() && cards.stop() && cards.stop()->Complete(),
         "the reader's walk did not reach the end of the chain");
  Expect(read == kTexts, "the reader does not see the appended messages in order");
  std::vector<Finding> findings;
  const auto check = opened->Check([&](const Finding& f) { findings.push_back(f); });
  Expect(check && check->Sound() && check->cards == kTexts.size() && findings.empty(),
         "the reader's check does not find the file sound");
}

}  // namespace

int main() {
  LogSink log;
  cardfile::ConsoleSinkScope scope(log);
  Watched out(1);
  Watched err(2);
  Run(log);
  const off_t written_out = out.Restore();
  const off_t written_err = err.Restore();
  Expect(written_out == 0, std::to_string(written_out) + " bytes reached standard output");
  Expect(written_err == 0, std::to_string(written_err) + " bytes reached standard error");

  for (const std::string& failure : g_failures)
    std::fprintf(stderr, "consumer: %s\n", failure.c_str());
  if (!g_failures.empty()) return 1;
  std::printf("consumer: %zu messages appended, listed and read back; nothing on fds 1 and 2\n",
              kTexts.size());
  return 0;
}
