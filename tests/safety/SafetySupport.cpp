#include "SafetySupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cardfile/Objects.h"
#include "tests/support/LittleEndianBytes.h"

namespace cardfile::safety {

using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::PutLe32;

CardSet::CardSet() {
  New(floor);
  New(room);
  New(msg);
}

StartGate::StartGate() : read_end_(-1), write_end_(-1) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  read_end_ = ends[0];
  write_end_ = ends[1];
}

StartGate::~StartGate() {
  if (read_end_ >= 0) close(read_end_);
  if (write_end_ >= 0) close(write_end_);
}

void StartGate::Wait() {
  // The gate opens when the last write end closes, so the child's own must go.
  close(write_end_);
  write_end_ = -1;
  char byte = 0;
  while (read(read_end_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void StartGate::Open() {
  close(write_end_);
  write_end_ = -1;
}

pid_t Spawn(const std::function<int()>& body, int in_fd, int out_fd, int err_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (in_fd >= 0) dup2(in_fd, STDIN_FILENO);
  if (out_fd < 0) out_fd = open("/dev/null", O_WRONLY);
  dup2(out_fd, STDOUT_FILENO);
  if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
  _exit(body());
}

int WaitFor(pid_t pid, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (done < 0 && errno != EINTR) return kHung;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
}

std::string ProgramPath() {
  const char* path = std::getenv("CARDFILE_TEST_PROGRAM");
  return path == nullptr ? std::string() : std::string(path);
}

std::string HeaderCardBytes(std::int32_t head_card, std::int32_t head_byte, std::int32_t tail_card,
                            std::int32_t tail_byte) {
  std::string bytes;
  PutLe32(bytes, head_card);
  PutLe32(bytes, head_byte);
  PutLe32(bytes, tail_card);
  PutLe32(bytes, tail_byte);
  bytes.push_back('\0');  // FileType
  PutLe32(bytes, 0);      // MaxSize
  return bytes;
}

std::string MessageCardBytes(std::int32_t nxt, std::int32_t prv, std::string_view text) {
  std::string bytes("MSG \0", 5);
  PutLe32(bytes, nxt);
  PutLe32(bytes, prv);
  bytes.append("\x67\xBE\x4D\x03\x9A\x24", 6);  // 7 March 1995, 14:05:09.37
  bytes.append("\x15\x00", 2);
  std::string body(text.substr(0, 21));
  body.resize(21, '\0');
  return bytes + body;
}

std::string Card::Field(std::size_t offset, std::size_t width) const {
  if (offset >= body.size()) return {};
  const std::string field = body.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

std::vector<std::string> CardFile::MessageTexts() const {
  std::vector<std::string> texts;
  for (const Card& card : cards) texts.push_back(card.MessageText());
  return texts;
}

std::vector<std::string> CardFile::RoomNames() const {
  std::vector<std::string> names;
  for (const Card& card : cards) names.push_back(card.RoomName());
  return names;
}

CardFile ReadCardFile(const std::string& bytes, Tail tail) {
  CardFile file;
  auto fail = [&file](const std::string& why) {
    file.problem = why;
    return file;
  };
  const auto length = static_cast<std::int64_t>(bytes.size());
  if (length < kHeaderCardSize) return fail("shorter than a header card");
  file.head_card = Le32At(bytes, 0);
  file.tail_card = Le32At(bytes, 8);
  file.tail_byte = Le32At(bytes, 12);
  std::ostringstream header;
  header << "HeadCard " << file.head_card << ", TailCard " << file.tail_card << ", TailByte "
         << file.tail_byte << ", length " << length;
  if (file.head_card != kHeaderCardSize || Le32At(bytes, 4) != kHeaderCardSize) {
    return fail("header card does not start the chain at 21: " + header.str());
  }
  if (file.tail_byte > length || (tail == Tail::kAtEnd && file.tail_byte != length)) {
    return fail("TailByte is not where the file ends: " + header.str());
  }
  if (file.tail_card == kHeaderCardSize && file.tail_byte == kHeaderCardSize) return file;

  // Forward from HeadCard.
  std::int32_t pos = file.head_card;
  std::int32_t previous = 0;
  for (;;) {
    std::ostringstream where;
    where << "card at " << pos << " (" << header.str() << "): ";
    if (pos < kHeaderCardSize || std::int64_t{pos} + kCardHeaderSize > file.tail_byte) {
      return fail(where.str() + "not inside the file");
    }
    Card card;
    card.pos = pos;
    const auto at = static_cast<std::size_t>(pos);
    card.startflag = bytes.substr(at, 5);
    card.nxt = Le32At(bytes, at + 5);
    card.prv = Le32At(bytes, at + 9);
    card.bodysize = Le16At(bytes, at + 19);
    const std::int64_t end = std::int64_t{pos} + kCardHeaderSize + card.bodysize;
    if (end > file.tail_byte) return fail(where.str() + "its body passes TailByte");
    card.body = bytes.substr(at + static_cast<std::size_t>(kCardHeaderSize), card.bodysize);
    if (card.prv != previous) return fail(where.str() + "prv_infile does not name the card before");
    file.cards.push_back(card);
    const bool last = card.nxt == 0 || (tail == Tail::kCutOff && card.nxt == file.tail_byte);
    if (last) {
      if (pos != file.tail_card) return fail(where.str() + "the chain ends before TailCard");
      if (end != file.tail_byte)
        return fail(where.str() + "the last card does not end at TailByte");
      break;
    }
    if (card.nxt != end) return fail(where.str() + "nxt_infile does not lead to the next card");
    previous = pos;
    pos = card.nxt;
  }

  // Backward from TailCard: the same cards, in reverse.
  std::size_t index = file.cards.size();
  for (std::int32_t back = file.tail_card; back != 0;) {
    if (index == 0) return fail("prv_infile walk from TailCard is longer than the chain");
    --index;
    if (file.cards[index].pos != back) return fail("prv_infile walk from TailCard strays");
    back = file.cards[index].prv;
  }
  if (index != 0) return fail("prv_infile walk from TailCard stops short of HeadCard");
  return file;
}

std::string ExactlyOnce(std::vector<std::string> seen, std::vector<std::string> expected) {
  std::map<std::string, int> count;
  for (const auto& text : expected) --count[text];
  for (const auto& text : seen) ++count[text];
  std::ostringstream report;
  for (const auto& [text, balance] : count) {
    if (balance < 0) report << "missing \"" << text << "\" x" << -balance << "; ";
    if (balance > 0) report << "extra \"" << text << "\" x" << balance << "; ";
  }
  return report.str();
}

}  // namespace cardfile::safety
