// load's parser against simdjson's On Demand parser, side by side in one
// run, on the dump of a file of 10^6 cards (CARDFILE_BENCH_LOAD_CARDS for
// another count): the lines read into cards (BM_LoadLines), the same through
// simdjson's stream of documents (BM_LoadStream), and whole loads into a
// file through the writer (BM_Load). Every parser runs the same record
// layer (tool/LoadDump.h), and before the first figure each one's cards are
// compared with the tool's, line by line.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/CardReader.h"
#include "cardfile/CardWriter.h"
#include "tool/DumpJson.h"
#include "tool/JsonLine.h"
#include "tool/LoadDump.h"

#if CARDFILE_BENCH_SIMDJSON
#include "bench/SimdjsonRecords.h"
#endif

namespace {

using namespace cardfile;
namespace fs = std::filesystem;

// simdjson reads up to this many bytes past a document's end.
constexpr std::size_t kPadding = 64;

// The cards of the dump: mostly messages, every tenth a room, some texts
// with stale bytes behind their NUL, some with quotes and backslashes, some
// that are not UTF-8 (and come as bytes).
NewCard CardNumber(std::int64_t i) {
  const std::string n = std::to_string(i);
  NewCard card;
  if (i % 10 == 9) {
    card = NewCard::Place("room " + n, "room" + n + ".msg");
    auto& place = std::get<PlaceBodyRecord>(card.body);
    place.first_ptr = static_cast<FilePos>(i * 42);
    place.last_ptr = static_cast<FilePos>(i * 42 + 21);
    if (i % 50 == 49) place.list[static_cast<std::size_t>(i) % kListSize] = std::byte{1};
  } else if (i % 13 == 0) {
    card = NewCard::Message("caf\xe9 " + n);
  } else if (i % 11 == 0) {
    card = NewCard::Message("say \"hi\" \\ " + n);
  } else {
    card = NewCard::Message("message number " + n);
    if (i % 7 == 0) std::get<MessageBodyRecord>(card.body).bodytext[3] = '\0';  // stale behind
  }
  card.datestamp =
      DateStamp{static_cast<std::uint16_t>(40000 + i % 3000), static_cast<std::uint16_t>(i % 1440),
                static_cast<std::uint16_t>(i % 60000)};
  return card;
}

// A directory of its own, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "cardfile-load-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TempDir& Dir() {
  static TempDir dir;
  return dir;
}

std::int64_t Cards() {
  const char* set = std::getenv("CARDFILE_BENCH_LOAD_CARDS");
  return set != nullptr ? std::atoll(set) : 1000000;
}

// The dump, as `cardfile dump --json` writes it, with room for simdjson's
// padding behind it; and its lines.
struct Dump {
  std::string text;  // text.size() - kPadding bytes of lines, then the padding
  std::vector<std::string_view> lines;
  std::string_view all() const { return std::string_view(text).substr(0, text.size() - kPadding); }
};

const Dump& TheDump() {
  static const Dump dump = [] {
    Dump made;
    const std::string source = (Dir().path() / "source.msg").string();
    auto writer = CardWriter::Open(source, WriterOpen::kCreateNew);
    if (!writer) return made;
    auto batch = writer->StartBatch();
    if (!batch) return made;
    for (std::int64_t i = 0; i < Cards(); ++i) {
      if (!batch->Add(CardNumber(i))) return made;
    }
    if (!batch->Commit()) return made;
    auto reader = CardReader::Open(source);
    if (!reader) return made;
    std::ostringstream out;
    if (!tool::DumpJson(*reader, out)) return made;
    fs::remove(source);
    made.text = std::move(out).str();
    made.text.append(kPadding, ' ');
    std::string_view rest = made.all();
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      made.lines.push_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return made;
  }();
  return dump;
}

// The bytes of a card, to compare two parsers' cards.
std::string Bytes(const NewCard& card) {
  std::string bytes(card.startflag.begin(), card.startflag.end());
  if (card.datestamp) {
    bytes += std::to_string(card.datestamp->date) + "." + std::to_string(card.datestamp->minutes) +
             "." + std::to_string(card.datestamp->millis);
  }
  if (const auto* message = std::get_if<MessageBodyRecord>(&card.body)) {
    bytes.append(message->bodytext.begin(), message->bodytext.end());
  } else {
    const auto& place = std::get<PlaceBodyRecord>(card.body);
    bytes.append(place.name.begin(), place.name.end());
    bytes.append(place.file_name.begin(), place.file_name.end());
    bytes += std::to_string(place.first_ptr) + "." + std::to_string(place.last_ptr);
    for (const std::byte b : place.list) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

using ReadLine =
    std::function<tool::LineResult<std::optional<NewCard>>(std::string_view, std::size_t)>;

// The tool's own parser, as load runs it.
ReadLine OwnParser() {
  auto parser = std::make_shared<tool::JsonLine>();
  return [parser](std::string_view line, std::size_t) { return tool::ReadRecord(*parser, line); };
}

// The cards of every line of the dump, for the comparison.
std::vector<std::string> CardsOf(const ReadLine& read, std::string* why) {
  const Dump& dump = TheDump();
  std::vector<std::string> cards;
  for (const std::string_view line : dump.lines) {
    const std::size_t capacity =
        static_cast<std::size_t>(dump.text.data() + dump.text.size() - line.data());
    auto record = read(line, capacity);
    if (!record) {
      *why = record.why();
      return {};
    }
    if (*record) cards.push_back(Bytes(**record));
  }
  return cards;
}

// Whether read gives the tool's cards for every line; says why not.
bool SameCards(benchmark::State& state, const ReadLine& read) {
  static const std::vector<std::string> own = [] {
    std::string why;
    return CardsOf(OwnParser(), &why);
  }();
  std::string why;
  if (own.size() != static_cast<std::size_t>(Cards())) {
    state.SkipWithError("the dump or the tool's parser failed");
    return false;
  }
  if (CardsOf(read, &why) != own) {
    state.SkipWithError(("other cards than the tool's: " + why).c_str());
    return false;
  }
  return true;
}

void Report(benchmark::State& state, std::int64_t cards) {
  state.SetItemsProcessed(state.iterations() * cards);
  state.counters["ns_per_card"] =
      benchmark::Counter(static_cast<double>(state.iterations() * cards),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Lines into cards: the parser's part of a load, without reading the input
// and without the writer.
void BM_LoadLines(benchmark::State& state, const ReadLine& read) {
  if (!SameCards(state, read)) return;
  const Dump& dump = TheDump();
  const char* end = dump.text.data() + dump.text.size();
  std::int64_t cards = 0;
  for (auto _ : state) {
    cards = 0;
    for (const std::string_view line : dump.lines) {
      auto record = read(line, static_cast<std::size_t>(end - line.data()));
      if (!record) {
        state.SkipWithError(record.why().c_str());
        return;
      }
      if (*record) {
        ++cards;
        benchmark::DoNotOptimize(**record);
      }
    }
  }
  Report(state, cards);
}

// The input as a stream, without a copy.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// A whole load into a new file: the input read a line at a time, each line
// into its card, the card into the writer's batch, and the commit. With
// read empty, the tool's own LoadDump.
void BM_Load(benchmark::State& state, const ReadLine& read) {
  if (read && !SameCards(state, read)) return;
  const Dump& dump = TheDump();
  const std::string target = (Dir().path() / "loaded.msg").string();
  std::uint64_t cards = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    ViewBuffer buffer(dump.all());
    std::istream in(&buffer);
    state.ResumeTiming();
    auto writer = CardWriter::Open(target, WriterOpen::kCreateNew);
    if (!writer) {
      state.SkipWithError("cannot create the file");
      return;
    }
    if (!read) {
      const tool::LoadReport loaded = tool::LoadDump(*writer, in, "-");
      if (!loaded.ok()) {
        state.SkipWithError(("the load failed: " + loaded.why).c_str());
        return;
      }
      cards = loaded.cards;
      continue;
    }
    // LoadDump's loop, with the other parser; the line keeps room for its
    // padding.
    auto batch = writer->StartBatch();
    if (!batch) {
      state.SkipWithError("cannot start the batch");
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (line.capacity() < line.size() + kPadding) line.reserve(line.size() + kPadding);
      auto record = read(line, line.capacity());
      if (!record) {
        state.SkipWithError(record.why().c_str());
        return;
      }
      if (*record && !batch->Add(**record)) {
        state.SkipWithError("the batch failed");
        return;
      }
    }
    Result<Appended> committed = batch->Commit();
    if (!committed) {
      state.SkipWithError("the load failed");
      return;
    }
    cards = committed->cards;
  }
  Report(state, static_cast<std::int64_t>(cards));
}

#if CARDFILE_BENCH_SIMDJSON
ReadLine Simdjson(std::shared_ptr<bench::SimdjsonRecords> records) {
  return [records](std::string_view line, std::size_t capacity) {
    return records->Read(line, capacity);
  };
}

// The dump as one stream of documents, simdjson's own way through JSON
// Lines: what it costs at the least, though load could not report a line's
// number or refuse text behind an object this way.
void BM_LoadStream(benchmark::State& state, std::shared_ptr<bench::SimdjsonRecords> records) {
  if (!SameCards(state, Simdjson(records))) return;
  const Dump& dump = TheDump();
  std::int64_t cards = 0;
  for (auto _ : state) {
    cards = 0;
    const tool::LineResult<> read = records->ReadMany(dump.all(), dump.text.size(),
                                                      [&cards](const std::optional<NewCard>& card) {
                                                        if (card) {
                                                          ++cards;
                                                          benchmark::DoNotOptimize(*card);
                                                        }
                                                      });
    if (!read) {
      state.SkipWithError(read.why().c_str());
      return;
    }
  }
  Report(state, cards);
}
#endif

[[maybe_unused]] const bool g_registered = [] {
  std::vector<std::pair<std::string, ReadLine>> parsers = {{"own", OwnParser()}};
#if CARDFILE_BENCH_SIMDJSON
  for (const bool every_field : {false, true}) {
    for (std::shared_ptr<bench::SimdjsonRecords> records :
         {std::shared_ptr<bench::SimdjsonRecords>(bench::MakeBaselineSimdjson(every_field)),
          std::shared_ptr<bench::SimdjsonRecords>(bench::MakeHaswellSimdjson(every_field))}) {
      const std::string name = records->Name();
      parsers.emplace_back(name, Simdjson(records));
      benchmark::RegisterBenchmark(("BM_LoadStream/" + name).c_str(), BM_LoadStream, records)
          ->Unit(benchmark::kMillisecond);
    }
  }
#endif
  for (const auto& [name, read] : parsers) {
    benchmark::RegisterBenchmark(("BM_LoadLines/" + name).c_str(), BM_LoadLines, read)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Load/" + name).c_str(), BM_Load,
                                 name == "own" ? ReadLine() : read)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
