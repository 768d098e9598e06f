// Writes the inputs of the golden test of `cardfile` into a directory: the
// card files that the tool's tests build, files written by the card classes,
// and the fuzz corpus, each seed whole and split into the files it holds.
// Run once to make tests/tool/golden/inputs; the files are kept as they came
// out, so the golden outputs never depend on today's clock or helpers.
//
//   cardfile_golden_inputs OUT_DIR CORPUS_DIR

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/CardImage.h"
#include "tests/support/DamageRecipes.h"
#include "tests/support/Files.h"
#include "tests/support/LibraryFiles.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::DamageRecipe;
using testsupport::DamageRecipes;
using testsupport::ReadFile;
using testsupport::SetTextKeepingTail;
using testsupport::ThreeMessages;
using testsupport::WriteFile;
namespace fs = std::filesystem;

fs::path g_out;

void Put(const std::string& name, const CardImage& file) {
  WriteFile(g_out / name, file.Bytes());
}

// As the tests' fixture of files written by the card classes, with names
// relative to the output directory.
void LibraryFiles() {
  const fs::path previous = fs::current_path();
  fs::current_path(g_out);
  testsupport::WriteTwoRoomFiles("");
  fs::current_path(previous);
}

void DamagedFiles() {
  for (const DamageRecipe& recipe : DamageRecipes()) {
    CardImage file = ThreeMessages();
    recipe.damage(file);
    Put("damaged-" + std::string(recipe.name) + ".tst", file);
  }
}

void CraftedFiles() {
  Put("three_messages.tst", ThreeMessages());
  Put("two_messages.tst", CardImage::Messages({"one", "two"}));
  Put("empty.tst", CardImage());

  CardImage escapes;
  escapes.AddRoom("\x1b]0;owned\x07", "a\"b\\c.tst");
  escapes.AddMessage(std::string_view("\x1b[2J\x7f\xff!\0stale", 14));
  escapes.AddMessage("exactly twenty-one ch");
  escapes.AddMessage(std::string_view("tab\there\nnew\rline", 17));
  Put("escapes.tst", escapes);

  CardImage odd;
  odd.AddRoom("Attic", "attic.tst");
  odd.Put32(21 + 21 + 93, 0x01020000);
  odd.AddCard(std::string(5, '\0'), std::string(13, '\0'));
  Put("odd_body.tst", odd);

  CardImage mixed;
  mixed.AddRoom("Hall", "hall.tst").AddMessage("hello").AddRoom("Cellar", "cellar.tst");
  Put("mixed.tst", mixed);

  // What an append leaves that was cut off after its card header.
  CardImage cut = ThreeMessages();
  const CardImage longer = ThreeMessages().AddMessage("four");
  cut.Put32(110, 147);
  cut.Append(longer.Bytes().substr(147, 21));
  Put("append_cut_off_after_header.tst", cut);

  Put("start_flag_full.tst", [] {
    CardImage f;
    f.AddCard("ABCDE", std::string(21, 'z'));
    return f;
  }());
}

// A seed of the fuzzer holds files as records: a 16-bit little-endian length
// and the bytes; 0xFFFF leaves a file out.
void CorpusFiles(const fs::path& corpus) {
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(corpus)) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  const char* const names[] = {"room", "m0", "m1", "m2", "m3"};
  for (const fs::path& seed : seeds) {
    const std::string bytes = ReadFile(seed);
    const std::string stem = "corpus-" + seed.filename().string();
    WriteFile(g_out / stem, bytes);
    std::size_t at = 0;
    for (const char* name : names) {
      if (at + 2 > bytes.size()) break;
      const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                                   static_cast<unsigned char>(bytes[at + 1]) << 8);
      at += 2;
      if (length == 0xFFFF) continue;
      const std::size_t count = std::min(length, bytes.size() - at);
      WriteFile(g_out / (stem + "." + name), bytes.substr(at, count));
      at += count;
    }
  }
}

}  // namespace
}  // namespace cardfile

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cardfile_golden_inputs OUT_DIR CORPUS_DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  cardfile::g_out = fs::absolute(argv[1]);
  fs::create_directories(cardfile::g_out);
  cardfile::LibraryFiles();
  cardfile::DamagedFiles();
  cardfile::CraftedFiles();
  cardfile::CorpusFiles(argv[2]);
  return 0;
}
