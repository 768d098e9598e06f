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
#include "tests/support/Files.h"
#include "tests/support/LibraryFiles.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ReadFile;
using testsupport::SetTextKeepingTail;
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

CardImage ThreeMessages() {
  return CardImage::Messages({"one", "two", "three"});
}

struct Damage {
  const char* name;
  void (*damage)(CardImage&);
};

void DamagedFiles() {
  const Damage damages[] = {
      {"backward_link", [](CardImage& f) { f.Put32(110, 21); }},
      {"backward_link_second", [](CardImage& f) { f.Put32(68, 21); }},
      {"self_link", [](CardImage& f) { f.Put32(68, 63); }},
      {"link_beyond_the_file_tail_4000",
       [](CardImage& f) {
         f.Put32(12, 4000);
         f.Put32(68, 3000);
       }},
      {"link_beyond_the_file", [](CardImage& f) { f.Put32(68, 5000); }},
      {"link_past_tail_byte",
       [](CardImage& f) {
         f.Append(std::string(100, 'x'));
         f.Put32(68, 200);
       }},
      {"card_cut_off", [](CardImage& f) { f.Resize(130); }},
      {"card_header_cut_off", [](CardImage& f) { f.Resize(115); }},
      {"head_card_inside_the_header_card", [](CardImage& f) { f.Put32(0, 4); }},
      {"header_card_cut_off_9", [](CardImage& f) { f.Resize(9); }},
      {"header_card_cut_off_10", [](CardImage& f) { f.Resize(10); }},
      {"no_bytes", [](CardImage& f) { f.Resize(0); }},
      {"head_card_0", [](CardImage& f) { f.Put32(0, 0); }},
      {"head_card_on_the_second_card", [](CardImage& f) { f.Put32(0, 63); }},
      {"tail_card_inside_the_header_card", [](CardImage& f) { f.Put32(8, 20); }},
      {"tail_card_past_tail_byte", [](CardImage& f) { f.Put32(8, 150); }},
      {"tail_card_is_tail_byte", [](CardImage& f) { f.Put32(8, 147); }},
      {"tail_card_too_close_to_tail_byte", [](CardImage& f) { f.Put32(8, 130); }},
      {"tail_card_not_the_last_card", [](CardImage& f) { f.Put32(8, 63); }},
      {"tail_byte_past_the_end", [](CardImage& f) { f.Put32(12, 189); }},
      {"tail_byte_inside_the_header_card",
       [](CardImage& f) {
         f.Put32(8, 21);
         f.Put32(12, 7);
       }},
      {"link_into_the_card", [](CardImage& f) { f.Put32(26, 50); }},
      {"link_leaves_a_gap",
       [](CardImage& f) {
         f.Insert(63, std::string(21, '\0'));
         f.Put32(26, 84);
         f.Put32(84 + 5, 126);
         f.Put32(126 + 9, 84);
         f.Put32(8, 126);
         f.Put32(12, 168);
       }},
      {"first_card_links_back", [](CardImage& f) { f.Put32(30, 63); }},
      {"wrong_prv_link", [](CardImage& f) { f.Put32(114, 63 + 42); }},
      {"bad_body_size", [](CardImage& f) { f.Put16(82, 20); }},
      {"card_past_tail_byte",
       [](CardImage& f) {
         f.Append(std::string(156, '\0'));
         f.Put16(105 + 19, 177);
       }},
      {"chain_ends_before_tail_byte", [](CardImage& f) { f.Put32(68, 0); }},
      {"many_problems",
       [](CardImage& f) {
         f.Put32(0, 63);
         f.Put32(72, 105);
         f.Put16(124, 300);
       }},
      {"linked_append_cut_off",
       [](CardImage& f) {
         f.Put32(110, 147);
         f.Append(std::string(30, 'x'));
       }},
      {"unlinked_append_cut_off", [](CardImage& f) { f.Append(std::string(21, 'x')); }},
      {"partial_card_past_tail_byte",
       [](CardImage& f) {
         f.Put32(110, 147);
         f.Append("partial card");
       }},
  };
  for (const Damage& d : damages) {
    CardImage file = ThreeMessages();
    d.damage(file);
    Put("damaged-" + std::string(d.name) + ".tst", file);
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
