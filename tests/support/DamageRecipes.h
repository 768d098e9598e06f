// Damage done to a sound card file of three messages, one recipe a kind of
// damage, for every test that needs damaged files: the reader's walk and
// check, and the inputs of the tool's golden test. Written with CardImage's
// offsets, so each says which field it changes.
#pragma once

#include <span>
#include <string_view>

#include "tests/support/CardImage.h"

namespace cardfile::testsupport {

// Three messages, "one", "two" and "three", at 21, 63 and 105; TailByte 147.
// Their nxt_infile fields lie at 26, 68 and 110.
CardImage ThreeMessages();

using Damaging = void (*)(CardImage&);

struct DamageRecipe {
  std::string_view name;  // as the golden inputs name their files
  Damaging damage;
};

std::span<const DamageRecipe> DamageRecipes();
// The recipe of that name; throws std::out_of_range when there is none.
Damaging Recipe(std::string_view name);

}  // namespace cardfile::testsupport
