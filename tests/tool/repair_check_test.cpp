// Repair's result is what check calls sound: on every damaged file of a
// table (the damage recipes, the recorded inputs, and damage done at seeded
// random places to a file of forty cards, stray bytes between cards among
// it), a repair that salvaged something leaves a file that check calls
// sound, and a second repair of it finds nothing to mend and changes no
// byte.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CardImage.h"
#include "tests/support/DamageRecipes.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tool/CommandLine.h"

namespace cardfile {
namespace {

namespace fs = std::filesystem;
using testsupport::CardImage;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct ToolRun {
  int status = 0;
  std::string out;
};

ToolRun Tool(std::vector<std::string_view> args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.status = tool::RunTool(args, in, out, err);
  run.out = out.str() + err.str();
  return run;
}

struct Damaged {
  std::string name;
  std::string bytes;
};

// Forty messages and rooms, then damage at places a seed picks: stray bytes
// put between two cards or into one, a stretch overwritten with noise or
// zeros, the file cut short.
std::vector<Damaged> SeededDamage(int count) {
  CardImage sound;
  for (int i = 0; i < 40; ++i) {
    if (i % 10 == 9) {
      sound.AddRoom("room " + std::to_string(i), "r" + std::to_string(i) + ".msg");
    } else {
      sound.AddMessage("message " + std::to_string(i));
    }
  }
  const std::string base = sound.Bytes();
  std::mt19937 random(20261224);
  std::vector<Damaged> files;
  for (int i = 0; i < count; ++i) {
    std::string bytes = base;
    const auto at = [&](std::size_t low) {
      return std::uniform_int_distribution<std::size_t>(low, bytes.size() - 1)(random);
    };
    const auto length = [&](std::size_t most) {
      return std::uniform_int_distribution<std::size_t>(1, most)(random);
    };
    std::string what;
    switch (i % 4) {
      case 0: {
        const std::size_t where = at(21);
        const std::size_t stray = length(30);
        bytes.insert(where, std::string(stray, static_cast<char>(random() & 0xFF)));
        what = "stray bytes";
        break;
      }
      case 1: {
        const std::size_t where = at(0);
        const std::size_t stretch = std::min(length(40), bytes.size() - where);
        for (std::size_t k = 0; k < stretch; ++k) bytes[where + k] = static_cast<char>(random());
        what = "noise";
        break;
      }
      case 2: {
        const std::size_t where = at(0);
        const std::size_t stretch = std::min(length(60), bytes.size() - where);
        bytes.replace(where, stretch, std::string(stretch, '\0'));
        what = "zeros";
        break;
      }
      default:
        bytes.resize(at(1));
        what = "cut";
        break;
    }
    files.push_back({"seeded-" + std::to_string(i) + "-" + what, bytes});
  }
  return files;
}

std::vector<Damaged> DamagedFiles() {
  std::vector<Damaged> files;
  for (const testsupport::DamageRecipe& recipe : testsupport::DamageRecipes()) {
    CardImage file = testsupport::ThreeMessages();
    recipe.damage(file);
    files.push_back({"recipe-" + std::string(recipe.name), file.Bytes()});
  }
  for (const auto& entry : fs::directory_iterator(fs::path(CARDFILE_GOLDEN_DIR) / "inputs")) {
    files.push_back({"input-" + entry.path().filename().string(), ReadFile(entry.path())});
  }
  for (Damaged& seeded : SeededDamage(240)) files.push_back(std::move(seeded));
  return files;
}

TEST(RepairAndCheck, ARepairedFileIsSoundAndASecondRepairChangesNothing) {
  testsupport::WorkDir dir;
  int repaired = 0;
  int salvaged_nothing = 0;
  for (const Damaged& file : DamagedFiles()) {
    SCOPED_TRACE(file.name);
    WriteFile("f", file.bytes);
    const ToolRun repair = Tool({"repair", "--no-backup", "f"});
    ASSERT_TRUE(repair.status == 0 || repair.status == 1) << repair.out;
    if (repair.status == 1) {
      ++salvaged_nothing;
      EXPECT_EQ(ReadFile("f"), file.bytes) << "nothing salvaged, yet written";
      continue;
    }
    ++repaired;
    const ToolRun check = Tool({"check", "f"});
    EXPECT_EQ(check.status, 0) << "repaired:\n" << repair.out << "check:\n" << check.out;
    const std::string once = ReadFile("f");
    const ToolRun again = Tool({"repair", "f"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("nothing to repair"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile("f"), once) << "a second repair changed the file";
    EXPECT_FALSE(fs::exists("f.bak")) << "a second repair made a backup";
  }
  EXPECT_GE(repaired, 200);
  std::cout << repaired << " files repaired and then sound, " << salvaged_nothing
            << " with nothing to salvage\n";
}

// --quiet gives the counts in one line where a repair would tell every
// field it sets: a repair of a big file prints a line, not gigabytes.
TEST(RepairAndCheck, QuietRepairCountsTheFieldsItSets) {
  testsupport::WorkDir dir;
  const Damaged stray = SeededDamage(1)[0];
  WriteFile("f", stray.bytes);
  const ToolRun told = Tool({"repair", "--dry-run", "f"});
  ASSERT_EQ(told.status, 0) << told.out;
  std::size_t fields = 0;
  for (std::size_t at = 0; (at = told.out.find(": set ", at)) != std::string::npos; ++at) ++fields;
  ASSERT_GT(fields, 10u);
  const std::string verdict = told.out.substr(told.out.rfind("f: dry run: would be repaired, "));
  const ToolRun quiet = Tool({"repair", "--quiet", "--no-backup", "f"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "f: repaired, " +
                           verdict.substr(31, verdict.find("; nothing written") - 31) + ", " +
                           std::to_string(fields) + " fields set\n");
  EXPECT_EQ(Tool({"check", "f"}).status, 0);
}

}  // namespace
}  // namespace cardfile
