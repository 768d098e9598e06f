// What a power cut leaves, workload by workload and level by level. Each
// workload runs once for real with its writes, syncs and name operations
// recorded (CrashStates.h); every crash state of every model is then laid
// out in a directory of its own and judged as a user meets it: `check` and
// the dump's walk as it is, `repair`, `check` again and the next append.
// The promises:
//
//   every level    a repair leaves a sound file that takes the next append,
//                  with every card from before the workload and no card the
//                  workload did not write;
//   ordered        the file is sound as it is, without a repair, and a batch
//                  or a load is in it whole or not at all;
//   durable        besides, every card reported appended is there.
//
// The card classes (one run of the program's scenario) write at level none;
// repair syncs its backup and its mend whatever the level. Each test prints
// its line of the table: the states tried per model, and how many broke the
// promise.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/CardRepair.h"
#include "cardfile/CardWriter.h"
#include "cardfile/FirstCard.h"
#include "tests/safety/CrashStates.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TextFields.h"
#include "tool/LoadDump.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using testsupport::CaptureOutput;
using testsupport::CardImage;
using testsupport::CardKind;
using testsupport::CrashState;
using testsupport::DirImage;
using testsupport::DiskOp;
using testsupport::DiskRecorder;
using testsupport::ReadFile;
using testsupport::WorkDir;
using testsupport::WriteFile;

const std::string kFile = "cards";
const fs::path kStateDir = "state";

std::string Numbered(std::string_view stem, std::size_t i) {
  return std::string(stem) + " " + std::to_string(i);
}

std::vector<std::string> Texts(std::string_view stem, std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) texts.push_back(Numbered(stem, i));
  return texts;
}

// ---- looking at a file as the tool does ----

struct Look {
  bool sound = false;
  // Bytes between two cards that hold no card, over which the chain leads
  // (a note): what a repair leaves where a card of the middle never
  // reached the disk.
  bool gap = false;
  std::string problem;                   // the check's first damage
  std::vector<std::string> texts;        // the dump's walk: message texts, room names
  std::vector<std::string> rooms_files;  // of each room card, its message file
  std::vector<FilePos> positions;        // of the cards of the walk
};

template <std::size_t N>
std::string Text(const std::array<char, N>& field) {
  return testsupport::TextOf(field);
}

Look LookAt(const std::string& bytes) {
  Look look;
  const CardReader reader = CardReader::FromBytes(std::as_bytes(std::span(bytes)));
  const Result<CheckSummary> check = reader.Check([&](const Finding& finding) {
    if (finding.kind != FindingClass::kDamage) {
      if (finding.text.find("leads over a gap") != std::string::npos) look.gap = true;
      return;
    }
    if (look.problem.empty()) {
      look.problem = "offset " + std::to_string(finding.offset) + ": " + finding.text;
    }
  });
  look.sound = check.ok() && check->Sound();
  if (!check.ok()) look.problem = check.error().text;
  CardCursor cards = reader.Cards();
  while (cards.Next()) {
    const ChainCard& card = cards.card();
    look.positions.push_back(card.position);
    if (const MessageBodyRecord* message = card.message()) {
      look.texts.push_back(Text(message->bodytext));
    } else if (const PlaceBodyRecord* place = card.place()) {
      look.texts.push_back(Text(place->name));
      look.rooms_files.push_back(Text(place->file_name));
    } else {
      look.texts.push_back("<a card of no known kind>");
    }
  }
  return look;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "\"" : ", \"") + text + "\"";
  return "[" + joined + "]";
}

// How the cards the workload appended may show.
enum class Fresh {
  // The first k of them, whole: what a file sound as it is holds.
  kFirstFew,
  // Any of them in their order, a text cut short where a write was torn
  // (a card header that reached the disk, the end of its text not).
  kSomeTorn,
};

// Empty when texts are old, then cards of fresh as how says; otherwise what
// is wrong. whole: all of fresh or none; at_least: as many of fresh.
std::string OldThenSomeNew(const std::vector<std::string>& texts,
                           const std::vector<std::string>& old,
                           const std::vector<std::string>& fresh, Fresh how, bool whole,
                           std::size_t at_least) {
  if (texts.size() < old.size() || !std::equal(old.begin(), old.end(), texts.begin())) {
    return "a card from before is lost: " + Joined(texts);
  }
  std::size_t next = 0;
  std::size_t count = 0;
  for (std::size_t i = old.size(); i < texts.size(); ++i) {
    if (how == Fresh::kFirstFew) {
      if (next >= fresh.size() || fresh[next] != texts[i]) {
        return "not the first of the cards appended: " + Joined(texts);
      }
    } else {
      while (next < fresh.size() && !fresh[next].starts_with(texts[i])) ++next;
      if (next == fresh.size()) {
        return "a card nobody wrote: \"" + texts[i] + "\" in " + Joined(texts);
      }
    }
    ++next;
    ++count;
  }
  if (whole && count != 0 && count != fresh.size()) {
    return std::to_string(count) + " of the " + std::to_string(fresh.size()) +
           " cards of one batch: " + Joined(texts);
  }
  if (count < at_least) {
    return std::to_string(at_least) + " cards were reported appended, " + std::to_string(count) +
           " are there";
  }
  return "";
}

// Whether the 21 bytes at position held no card header before the repair:
// zeros but for a link that a later append wrote into them, or past the
// end of the file. A card there is one the repair made up.
bool HeldNoCard(const std::string& before, FilePos position) {
  const auto at = static_cast<std::size_t>(position);
  if (at + kCardHeaderSize > before.size()) return true;
  for (std::size_t i = 0; i < kCardHeaderSize; ++i) {
    const bool link = i >= kNxtInfileOffset && i < kPrvInfileOffset;
    if (!link && before[at + i] != '\0') return false;
  }
  return true;
}

// Empty when no card of the chain of after lies where before held none.
std::string NoneMadeUp(const std::string& before, const Look& after) {
  for (const FilePos position : after.positions) {
    if (HeldNoCard(before, position)) {
      return "a card made up at " + std::to_string(position) + " from bytes that held none";
    }
  }
  return "";
}

// ---- the workloads ----

// A repair that tells nobody.
class Quiet final : public RepairListener {
 public:
  void Kept(const KeptCards&) override {}
  void Skipped(const RepairCut&) override {}
  void Changed(const RepairChange&) override {}
};

struct Judgement {
  std::string broken;  // empty: the promise holds
  // The repaired file is sound with a gap the chain leads over (see Look).
  bool gap = false;
  bool room_without_file = false;
};

struct Workload;
using Judge = std::function<Judgement(const Workload&, SyncLevel level, std::uint64_t reported)>;

struct Workload {
  std::string name;
  bool levels = true;  // false: the card classes or repair, which take none
  std::function<void()> prepare;
  std::function<void(SyncLevel)> run;
  Judge judge;
  std::vector<std::string> old;    // the cards of kFile before
  std::vector<std::string> fresh;  // the cards the workload appends to kFile
  bool whole = false;              // a batch: all or nothing
  std::string damaged;             // repair: the file as it was
};

void WriteOldCards(const std::vector<std::string>& texts) {
  CardImage image;
  for (const std::string& text : texts) image.AddMessage(text);
  WriteFile(kFile, image.Bytes());
}

// The promises for kFile after a writer's workload.
Judgement JudgeCardFile(const Workload& w, SyncLevel level, std::uint64_t reported) {
  const fs::path path = kStateDir / kFile;
  if (!fs::exists(path)) {
    if (!w.old.empty()) return {"the file is gone"};
    if (level == SyncLevel::kDurable && reported > 0) return {"reported made, but not there"};
    return {};
  }
  const std::string state = ReadFile(path);
  const Look as_is = LookAt(state);
  if (level != SyncLevel::kNone) {
    if (!as_is.sound) return {"damaged without a repair: " + as_is.problem};
    const std::uint64_t needed = level == SyncLevel::kDurable && !w.fresh.empty() ? reported : 0;
    const std::string wrong =
        OldThenSomeNew(as_is.texts, w.old, w.fresh, Fresh::kFirstFew, w.whole, needed);
    if (!wrong.empty()) return {"as it is: " + wrong};
  }
  Quiet quiet;
  const Result<RepairSummary> repaired = RepairCardFile(path.string(), {}, quiet);
  if (!repaired) return {"repair failed: " + repaired.error().text};
  if (repaired->verdict == RepairVerdict::kNothingToSalvage) return {"repair salvaged nothing"};
  Judgement judgement;
  const Look mended = LookAt(ReadFile(path));
  if (!mended.sound) return {"damaged after a repair: " + mended.problem};
  judgement.gap = mended.gap;
  if (std::string wrong = OldThenSomeNew(mended.texts, w.old, w.fresh, Fresh::kSomeTorn, false, 0);
      !wrong.empty()) {
    return {"after a repair: " + wrong};
  }
  if (std::string wrong = NoneMadeUp(state, mended); !wrong.empty()) return {wrong};
  auto writer = CardWriter::Open(path.string(), WriterOpen::kExisting, SyncLevel::kNone);
  if (!writer) return {"the next append cannot open it: " + writer.error().text};
  const Result<Appended> added = writer->Append(NewCard::Message("after"));
  if (!added) return {"the next append is refused: " + added.error().text};
  writer->Close();
  const Look next = LookAt(ReadFile(path));
  std::vector<std::string> expected = mended.texts;
  expected.push_back("after");
  if (!next.sound || next.texts != expected) {
    return {"after the next append: " + (next.sound ? Joined(next.texts) : next.problem)};
  }
  return judgement;
}

std::string DumpOf(const std::vector<std::string>& texts) {
  std::string dump = "{\"record\":\"header\",\"version\":1}\n";
  for (const std::string& text : texts) {
    dump +=
        "{\"record\":\"card\",\"complete\":true,\"datestamp\":[48743,845,9370],"
        "\"bodysize\":21,\"startflag\":\"MSG \",\"kind\":\"message\",\"text\":\"" +
        text + "\"}\n";
  }
  return dump + "{\"record\":\"end\",\"cards\":" + std::to_string(texts.size()) + "}\n";
}

// The program's scenario, as test.cpp runs it, with the texts typed: a
// floor of three rooms of three messages each.
constexpr int kRooms = 3;
constexpr int kMessagesPerRoom = 3;
const char* const kRoomFile = "flr-room.tst";

std::string MessageFileOf(int room) {
  return "room" + std::to_string(room) + ".msg";
}

void RunProgramScenario() {
  const testsupport::CardSet cards;
  CaptureOutput([&] {
    cards.floor->CreateRoomFile();
    for (int r = 0; r < kRooms; ++r) {
      testsupport::SetTextKeepingTail(cards.room->room_name,
                                      Numbered("room", static_cast<std::size_t>(r)));
      testsupport::SetTextKeepingTail(cards.room->file_name, MessageFileOf(r));
      cards.room->CreateMsgFile();
      cards.floor->AddRoom(*cards.room);
      for (int m = 0; m < kMessagesPerRoom; ++m) {
        testsupport::SetTextKeepingTail(
            cards.msg->bodytext,
            Numbered("msg", static_cast<std::size_t>(r) * 10 + static_cast<std::size_t>(m)));
        cards.room->AddMessage(*cards.msg);
      }
    }
  });
}

// Each card file of the program, repaired, sound, with none but its own
// cards, in their order, and taking the next append.
Judgement JudgeProgram(const Workload&, SyncLevel, std::uint64_t) {
  Judgement judgement;
  std::map<std::string, std::vector<std::string>> expected;
  expected[kRoomFile] = Texts("room", kRooms);
  for (int r = 0; r < kRooms; ++r) {
    for (int m = 0; m < kMessagesPerRoom; ++m) {
      expected[MessageFileOf(r)].push_back(
          Numbered("msg", static_cast<std::size_t>(r) * 10 + static_cast<std::size_t>(m)));
    }
  }
  for (const auto& [name, texts] : expected) {
    const fs::path path = kStateDir / name;
    if (!fs::exists(path)) continue;
    const std::string state = ReadFile(path);
    Quiet quiet;
    const Result<RepairSummary> repaired = RepairCardFile(path.string(), {}, quiet);
    if (!repaired) return {name + ": repair failed: " + repaired.error().text};
    if (repaired->verdict == RepairVerdict::kNothingToSalvage) {
      return {name + ": repair salvaged nothing"};
    }
    const Look mended = LookAt(ReadFile(path));
    if (!mended.sound) return {name + ": damaged after a repair: " + mended.problem};
    if (mended.gap) judgement.gap = true;
    if (std::string wrong = OldThenSomeNew(mended.texts, {}, texts, Fresh::kSomeTorn, false, 0);
        !wrong.empty()) {
      return {name + ": after a repair: " + wrong};
    }
    if (std::string wrong = NoneMadeUp(state, mended); !wrong.empty()) return {name + ": " + wrong};
    for (const std::string& file : mended.rooms_files) {
      if (!fs::exists(kStateDir / file)) judgement.room_without_file = true;
    }
    const CardKind kind = name == kRoomFile ? CardKind::kRoom : CardKind::kMessage;
    const testsupport::Captured next =
        CaptureOutput([&] { testsupport::AppendCard(path.string(), kind, "after"); });
    if (!next.err.empty()) return {name + ": the next append: " + next.err};
    const Look after = LookAt(ReadFile(path));
    if (!after.sound || after.texts.empty() || after.texts.back() != "after") {
      return {name +
              ": after the next append: " + (after.sound ? Joined(after.texts) : after.problem)};
    }
  }
  return judgement;
}

// A file with damage of each kind that the repair mends: a broken body size,
// a wrong prv_infile and a header card that ends the file too early.
std::string DamagedForRepair() {
  CardImage image = CardImage::Messages({"one", "two", "three", "four", "five", "six"});
  image.Put16(static_cast<std::size_t>(image.PositionOf(1)) + testsupport::kBodySizeAt, 23);
  image.Put32(static_cast<std::size_t>(image.PositionOf(3)) + testsupport::kPrevAt, 7);
  image.Put32(testsupport::kTailByteAt, image.PositionOf(2));
  return image.Bytes();
}

// Once a byte of the mend is on the disk, so is the backup, whole; and a
// second repair finishes the job.
Judgement JudgeRepair(const Workload& w, SyncLevel, std::uint64_t) {
  const fs::path path = kStateDir / kFile;
  if (!fs::exists(path)) return {"the file is gone"};
  const std::string now = ReadFile(path);
  const fs::path backup = kStateDir / (kFile + ".bak");
  if (now != w.damaged) {
    if (!fs::exists(backup)) return {"mended, and no backup"};
    if (ReadFile(backup) != w.damaged) {
      return {"mended, and the backup holds " + std::to_string(fs::file_size(backup)) + " bytes"};
    }
  }
  Quiet quiet;
  const Result<RepairSummary> again = RepairCardFile(path.string(), {}, quiet);
  if (!again) return {"the second repair failed: " + again.error().text};
  const Look mended = LookAt(ReadFile(path));
  if (!mended.sound) return {"damaged after a second repair: " + mended.problem};
  if (mended.texts != w.old) return {"after a second repair: " + Joined(mended.texts)};
  return {};
}

Workload CardFileWorkload(std::string name, std::vector<std::string> old,
                          std::vector<std::string> fresh) {
  Workload w;
  w.name = std::move(name);
  w.prepare = [old] {
    if (!old.empty()) WriteOldCards(old);
  };
  w.judge = JudgeCardFile;
  w.old = std::move(old);
  w.fresh = std::move(fresh);
  return w;
}

std::vector<Workload> Workloads() {
  std::vector<Workload> all;
  const std::vector<std::string> five = Texts("old", 5);
  {
    Workload w = CardFileWorkload("single appends", five, Texts("new", 3));
    w.run = [fresh = w.fresh](SyncLevel level) {
      auto writer = CardWriter::Open(kFile, WriterOpen::kExisting, level);
      ASSERT_TRUE(writer) << writer.error().text;
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_TRUE(writer->Append(NewCard::Message(fresh[i])));
        DiskRecorder::Reported(i + 1);
      }
    };
    all.push_back(w);
  }
  {
    Workload w = CardFileWorkload("a batch", five, Texts("batch", 30));
    w.whole = true;
    w.run = [fresh = w.fresh](SyncLevel level) {
      auto writer = CardWriter::Open(kFile, WriterOpen::kExisting, level);
      ASSERT_TRUE(writer) << writer.error().text;
      std::vector<NewCard> cards;
      for (const std::string& text : fresh) cards.push_back(NewCard::Message(text));
      ASSERT_TRUE(writer->Append(std::span<const NewCard>(cards)));
      DiskRecorder::Reported(fresh.size());
    };
    all.push_back(w);
  }
  {
    Workload w = CardFileWorkload("a load", five, Texts("load", 200));
    w.whole = true;
    w.run = [fresh = w.fresh](SyncLevel level) {
      auto writer = CardWriter::Open(kFile, WriterOpen::kCreate, level);
      ASSERT_TRUE(writer) << writer.error().text;
      std::istringstream in(DumpOf(fresh));
      const tool::LoadReport loaded = tool::LoadDump(*writer, in, "-");
      ASSERT_TRUE(loaded.ok());
      DiskRecorder::Reported(fresh.size());
    };
    all.push_back(w);
  }
  {
    Workload w = CardFileWorkload("a create", {}, {});
    w.run = [](SyncLevel level) {
      ASSERT_TRUE(CardWriter::Open(kFile, WriterOpen::kCreateNew, level));
      DiskRecorder::Reported(1);
    };
    all.push_back(w);
  }
  {
    Workload w;
    w.name = "a repair";
    w.levels = false;
    w.judge = JudgeRepair;
    w.old = {"one", "two", "three", "four", "five", "six"};
    w.damaged = DamagedForRepair();
    w.prepare = [damaged = w.damaged] { WriteFile(kFile, damaged); };
    w.run = [](SyncLevel) {
      Quiet quiet;
      const Result<RepairSummary> repaired = RepairCardFile(kFile, {}, quiet);
      ASSERT_TRUE(repaired) << repaired.error().text;
      ASSERT_EQ(repaired->verdict, RepairVerdict::kRepaired);
    };
    all.push_back(w);
  }
  {
    Workload w;
    w.name = "the program";
    w.levels = false;
    w.prepare = [] {};
    w.run = [](SyncLevel) { RunProgramScenario(); };
    w.judge = JudgeProgram;
    all.push_back(w);
  }
  return all;
}

const char* LevelName(SyncLevel level) {
  switch (level) {
    case SyncLevel::kNone:
      return "none";
    case SyncLevel::kOrdered:
      return "ordered";
    case SyncLevel::kDurable:
      return "durable";
  }
  return "?";
}

std::string Describe(const std::vector<DiskOp>& ops, const CrashState& state) {
  std::ostringstream out;
  out << state.model << ", cut before operation " << state.crash_point << " of " << ops.size()
      << ", kept:";
  for (const CrashState::Kept& kept : state.kept) {
    const DiskOp& op = ops[kept.op];
    out << ' ' << kept.op << '(';
    switch (op.kind) {
      case DiskOp::kWrite:
        out << "write " << op.bytes.size() << " at " << op.offset << " of file " << op.file;
        break;
      case DiskOp::kLink:
        out << "link " << op.name;
        break;
      case DiskOp::kRename:
        out << "rename " << op.name << " to " << op.to;
        break;
      case DiskOp::kUnlink:
        out << "unlink " << op.name;
        break;
      case DiskOp::kCreate:
        out << "create file " << op.file;
        break;
      default:
        out << "?";
    }
    if (kept.how == CrashState::Kept::kLengthOnly) out << ", its length only";
    if (kept.how == CrashState::Kept::kTorn) {
      out << ", blocks of " << kept.block << ":";
      for (const bool block : kept.blocks) out << (block ? '1' : '0');
    }
    out << ')';
  }
  return out.str();
}

testsupport::Sampling SamplingHere() {
  testsupport::Sampling sampling;
  // More random subsets for a longer look: CARDFILE_POWER_CUT_RANDOM=N.
  if (const char* random = std::getenv("CARDFILE_POWER_CUT_RANDOM")) {
    sampling.random = static_cast<std::size_t>(std::strtoul(random, nullptr, 10));
  }
  return sampling;
}

struct Case {
  std::size_t workload;
  SyncLevel level;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << Workloads()[c.workload].name << ", " << LevelName(c.level);
}

class PowerCut : public ::testing::TestWithParam<Case> {};

TEST_P(PowerCut, LeavesWhatTheLevelPromises) {
  const Workload w = Workloads()[GetParam().workload];
  const SyncLevel level = GetParam().level;
  WorkDir dir;
  w.prepare();
  std::vector<DiskOp> ops;
  DirImage before;
  {
    const DiskRecorder recorder;
    w.run(level);
    ops = recorder.ops();
    before = recorder.before();
  }
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // CARDFILE_POWER_CUT_OPS=1 shows what was recorded.
  if (std::getenv("CARDFILE_POWER_CUT_OPS") != nullptr) {
    CrashState all{"all", ops.size(), {}};
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].kind == DiskOp::kCreate || ops[i].kind == DiskOp::kWrite || ops[i].IsName()) {
        all.kept.emplace_back().op = i;
      }
    }
    std::cout << Describe(ops, all) << '\n';
  }
  const std::vector<CrashState> states = MakeCrashStates(ops, SamplingHere());
  std::map<std::string, std::pair<std::size_t, std::size_t>> table;  // model: tried, broken
  std::set<std::string> judged;
  std::size_t rooms_without_file = 0;
  std::size_t gaps = 0;
  int shown = 0;
  for (const CrashState& state : states) {
    const DirImage image = Replay(before, ops, state);
    const std::uint64_t reported = testsupport::ReportedBefore(ops, state.crash_point);
    // Each model counts the states it makes, also those another made too.
    if (!judged.insert(state.model + '\0' + Digest(image) + std::to_string(reported)).second) {
      continue;
    }
    testsupport::WriteImage(image, kStateDir);
    const Judgement judgement = w.judge(w, level, reported);
    auto& [tried, broken] = table[state.model];
    ++tried;
    if (judgement.room_without_file) ++rooms_without_file;
    if (judgement.gap) ++gaps;
    if (!judgement.broken.empty()) {
      ++broken;
      if (shown++ < 5) ADD_FAILURE() << judgement.broken << "\n  in " << Describe(ops, state);
    }
  }
  std::ostringstream line;
  line << "power cut: " << w.name << (w.levels ? std::string(", ") + LevelName(level) : "") << ": "
       << ops.size() << " operations;";
  for (const std::string& model : testsupport::CrashModels()) {
    const auto& [tried, broken] = table[model];
    line << ' ' << model << ' ' << tried;
    if (broken != 0) line << " (" << broken << " broken)";
    line << ';';
  }
  if (gaps != 0) line << " repaired with a gap the chain leads over in " << gaps << " states;";
  if (rooms_without_file != 0) {
    line << " a room card without its message file in " << rooms_without_file << " states;";
  }
  std::cout << line.str() << '\n';
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const std::vector<Workload> all = Workloads();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].levels) {
      cases.push_back({i, SyncLevel::kNone});
      continue;
    }
    for (const SyncLevel level : {SyncLevel::kNone, SyncLevel::kOrdered, SyncLevel::kDurable}) {
      cases.push_back({i, level});
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = Workloads()[info.param.workload].name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  if (Workloads()[info.param.workload].levels)
    name += std::string("_") + LevelName(info.param.level);
  return name;
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerCut, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace cardfile
