/*
 * Keeps a table of named functions that each spoil a card image, and hands them out singly by name
 * or as a whole. A caller builds the image with ThreeMessages, picks a function and applies it to
 * that image. Offsets are worked out from the image's own positions, so a recipe expects an image
 * whose three cards are still in place.
 */
#include "tests/support/DamageRecipes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace cardfile::testsupport {
namespace {

// Where a field of the card added index-th lies.
std::size_t FieldOf(const CardImage& f, std::size_t index, std::size_t offset) {
  // index counts from 0: FieldOf(f, 1, kNextAt) is 63 + 5 = 68, in the second card.
  return static_cast<std::size_t>(f.PositionOf(index)) + offset;
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in
// DamageRecipe. Names must stay unique, as Recipe stops at the first match.
constexpr DamageRecipe kRecipes[] = {
    {"backward_link", [](CardImage& f) { f.Put32(FieldOf(f, 2, kNextAt), f.PositionOf(0)); }},
    {"backward_link_second",
     [](CardImage& f) { f.Put32(FieldOf(f, 1, kNextAt), f.PositionOf(0)); }},
    {"self_link", [](CardImage& f) { f.Put32(FieldOf(f, 1, kNextAt), f.PositionOf(1)); }},
    {"link_beyond_the_file_tail_4000",
     [](CardImage& f) {
       // With TailByte at 4000, a link to 3000 passes a comparison with TailByte; only the file's
       // real length of 147 shows it wrong.
       f.Put32(kTailByteAt, 4000);
       f.Put32(FieldOf(f, 1, kNextAt), 3000);
     }},
    {"link_beyond_the_file", [](CardImage& f) { f.Put32(FieldOf(f, 1, kNextAt), 5000); }},
    {"link_past_tail_byte",
     [](CardImage& f) {
       // The file grows to 247 bytes while TailByte stays 147, so 200 lies inside the file yet
       // past the last card.
       f.Append(std::string(100, 'x'));
       f.Put32(FieldOf(f, 1, kNextAt), 200);
     }},
    // 4 of the third card's 21 body bytes.
    {"card_cut_off", [](CardImage& f) { f.Resize(FieldOf(f, 2, kCardHeaderLength) + 4); }},
    // 10 of its card header's 21.
    {"card_header_cut_off", [](CardImage& f) { f.Resize(FieldOf(f, 2, 10)); }},
    {"head_card_inside_the_header_card", [](CardImage& f) { f.Put32(kHeadCardAt, 4); }},
    {"header_card_cut_off_9", [](CardImage& f) { f.Resize(9); }},
    {"header_card_cut_off_10", [](CardImage& f) { f.Resize(10); }},
    {"no_bytes", [](CardImage& f) { f.Resize(0); }},
    {"head_card_0", [](CardImage& f) { f.Put32(kHeadCardAt, 0); }},
    {"head_card_on_the_second_card", [](CardImage& f) { f.Put32(kHeadCardAt, f.PositionOf(1)); }},
    {"tail_card_inside_the_header_card",
     [](CardImage& f) { f.Put32(kTailCardAt, kHeaderCardLength - 1); }},
    {"tail_card_past_tail_byte", [](CardImage& f) { f.Put32(kTailCardAt, f.TailByte() + 3); }},
    {"tail_card_is_tail_byte", [](CardImage& f) { f.Put32(kTailCardAt, f.TailByte()); }},
    // Less than a card header below TailByte.
    {"tail_card_too_close_to_tail_byte",
     [](CardImage& f) { f.Put32(kTailCardAt, f.TailByte() - kCardHeaderLength + 4); }},
    {"tail_card_not_the_last_card", [](CardImage& f) { f.Put32(kTailCardAt, f.PositionOf(1)); }},
    // A message card past the end of the file.
    {"tail_byte_past_the_end",
     [](CardImage& f) { f.Put32(kTailByteAt, f.TailByte() + kMessageCardLength); }},
    {"tail_byte_inside_the_header_card",
     [](CardImage& f) {
       f.Put32(kTailCardAt, f.PositionOf(0));
       f.Put32(kTailByteAt, 7);
     }},
    // Into the first card's own body.
    {"link_into_the_card", [](CardImage& f) { f.Put32(FieldOf(f, 0, kNextAt), 50); }},
    // The second and third cards moved on by 21 bytes, their links kept but
    // those that lead to the moved cards.
    {"link_leaves_a_gap",
     [](CardImage& f) {
       constexpr std::int32_t kGap = 21;
       // All three are worked out before the bytes shift: 63 becomes 84, 105 becomes 126 and 147
       // becomes 168.
       const std::int32_t second = f.PositionOf(1) + kGap;
       const std::int32_t third = f.PositionOf(2) + kGap;
       const std::int32_t tail_byte = f.TailByte() + kGap;
       // Must precede the writes below: before the insert, 126 + 9 would fall in the third card's
       // old body.
       f.Insert(static_cast<std::size_t>(f.PositionOf(1)), std::string(kGap, '\0'));
       f.Put32(FieldOf(f, 0, kNextAt), second);
       f.Put32(static_cast<std::size_t>(second) + kNextAt, third);
       // The second card's own prv_infile needs no change, as the first card stays at 21.
       f.Put32(static_cast<std::size_t>(third) + kPrevAt, second);
       f.Put32(kTailCardAt, third);
       f.Put32(kTailByteAt, tail_byte);
     }},
    {"first_card_links_back",
     [](CardImage& f) { f.Put32(FieldOf(f, 0, kPrevAt), f.PositionOf(1)); }},
    {"wrong_prv_link", [](CardImage& f) { f.Put32(FieldOf(f, 2, kPrevAt), f.PositionOf(2)); }},
    {"bad_body_size", [](CardImage& f) { f.Put16(FieldOf(f, 1, kBodySizeAt), 20); }},
    // The third card says it is a room card; the bytes of one are there.
    {"card_past_tail_byte",
     [](CardImage& f) {
       // The 156 added bytes bring the file to 303, just where a third card with a 177-byte body
       // ends (105 + 21 + 177). Only TailByte, still 147, is overrun.
       f.Append(std::string(kRoomBodyLength - kMessageBodyLength, '\0'));
       f.Put16(FieldOf(f, 2, kBodySizeAt), kRoomBodyLength);
     }},
    {"chain_ends_before_tail_byte", [](CardImage& f) { f.Put32(FieldOf(f, 1, kNextAt), 0); }},
    {"many_problems",
     [](CardImage& f) {
       f.Put32(kHeadCardAt, f.PositionOf(1));
       f.Put32(FieldOf(f, 1, kPrevAt), f.PositionOf(2));
       f.Put16(FieldOf(f, 2, kBodySizeAt), 300);
     }},
    {"linked_append_cut_off",
     [](CardImage& f) {
       // Links to 147, where 30 bytes follow: more than a card header's 21, less than a message
       // card's 42.
       f.Put32(FieldOf(f, 2, kNextAt), f.TailByte());
       f.Append(std::string(30, 'x'));
     }},
    {"unlinked_append_cut_off", [](CardImage& f) { f.Append(std::string(21, 'x')); }},
    {"partial_card_past_tail_byte",
     [](CardImage& f) {
       f.Put32(FieldOf(f, 2, kNextAt), f.TailByte());
       f.Append("partial card");
     }},
};

}  // namespace

// Literal numbers in the recipes, such as 50, 200 and 3000, are chosen against this layout.
CardImage ThreeMessages() {
  return CardImage::Messages({"one", "two", "three"});
}

// The span views the static table itself, so it stays valid for the whole run.
std::span<const DamageRecipe> DamageRecipes() {
  return kRecipes;
}

Damaging Recipe(std::string_view name) {
  for (const DamageRecipe& recipe : kRecipes) {
    if (recipe.name == name) return recipe.damage;
  }
  throw std::out_of_range("no damage recipe " + std::string(name));
}

}  // namespace cardfile::testsupport
