// The class model: the type test over a chain of descriptors, the order in
// which owners and the objects they own come and go, and running out of heap.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/Console.h"
#include "cardfile/Frame.h"
#include "cardfile/Objects.h"
#include "tests/support/KindCases.h"
#include "tests/support/Sanitizers.h"

namespace cardfile {
namespace {

using testsupport::kAddressSanitizer;
using testsupport::KindCase;
using testsupport::KindCaseName;
using testsupport::KindTest;

// A chain one level deeper than the cards have, to test beyond the direct base.
const ClassDescriptor kGrandparent{nullptr, 8, "Grandparent"};
const ClassDescriptor kParent{&kGrandparent, 16, "Parent"};
const ClassDescriptor kChild{&kParent, 24, "Child"};

const std::vector<KindCase>& KindCases() {
  static const std::vector<KindCase> cases = {
      {"TwoLevelsUp", &kChild, &kGrandparent, true},
      {"OneLevelUp", &kChild, &kParent, true},
      {"GrandparentIsNotChild", &kGrandparent, &kChild, false},
  };
  return cases;
}

TEST_P(KindTest, Answers) {
  ExpectAnswer();
}

INSTANTIATE_TEST_SUITE_P(Frame, KindTest, ::testing::ValuesIn(KindCases()), KindCaseName);

// Small classes built the way the cards are: a root whose constructor runs
// first, owners whose constructors New() what they own and whose destructors
// Dispose() of it in the same order.
std::vector<std::string> g_events;

class Root {
 public:
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

 protected:
  explicit Root(std::string_view kind) : kind_(kind) { g_events.push_back("Root+ " + kind_); }
  ~Root() { g_events.push_back("Root- " + kind_); }

 private:
  std::string kind_;
};

class Handle final {  // stands for FirstCard: a root class of its own
 public:
  Handle() { g_events.emplace_back("Handle+"); }
  ~Handle() { g_events.emplace_back("Handle-"); }
};

class Leaf final : public Root {  // stands for MessageCard
 public:
  Leaf() : Root("Leaf") { g_events.emplace_back("Leaf+"); }
  ~Leaf() { g_events.emplace_back("Leaf-"); }
};

class Inner final : public Root {  // stands for RoomCard
 public:
  Inner() : Root("Inner") {
    g_events.emplace_back("Inner+ begin");
    New(handle);
    New(leaf);
    leaf_complete_in_constructor = leaf != nullptr;
    g_events.emplace_back("Inner+ end");
  }
  ~Inner() {
    g_events.emplace_back("Inner- begin");
    Dispose(handle);
    handle_cleared_by_dispose = handle == nullptr;
    Dispose(leaf);
    g_events.emplace_back("Inner- end");
  }

  std::unique_ptr<Leaf> leaf;
  std::unique_ptr<Handle> handle;
  bool leaf_complete_in_constructor = false;
  static inline bool handle_cleared_by_dispose = false;
};

class Outer final : public Root {  // stands for FloorCard
 public:
  Outer() : Root("Outer") {
    g_events.emplace_back("Outer+ begin");
    New(handle);
    New(inner);
    g_events.emplace_back("Outer+ end");
  }
  ~Outer() {
    g_events.emplace_back("Outer- begin");
    Dispose(handle);
    Dispose(inner);
    g_events.emplace_back("Outer- end");
  }

  std::unique_ptr<Inner> inner;
  std::unique_ptr<Handle> handle;
};

TEST(Lifecycle, CreatesRootFirstAndOwnedObjectsBeforeOwnerGoesOn) {
  g_events.clear();
  std::unique_ptr<Outer> outer;
  New(outer);
  const std::vector<std::string> expected = {
      "Root+ Outer", "Outer+ begin", "Handle+", "Root+ Inner", "Inner+ begin",
      "Handle+",     "Root+ Leaf",   "Leaf+",   "Inner+ end",  "Outer+ end",
  };
  EXPECT_EQ(g_events, expected);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(outer->inner, nullptr);
  EXPECT_NE(outer->handle, nullptr);
  EXPECT_NE(outer->inner->handle, nullptr);
  EXPECT_TRUE(outer->inner->leaf_complete_in_constructor);
  Dispose(outer);
}

TEST(Lifecycle, DisposesOwnClassFirstAndOwnedObjectsInOrder) {
  std::unique_ptr<Outer> outer;
  New(outer);
  g_events.clear();
  Inner::handle_cleared_by_dispose = false;
  Dispose(outer);
  const std::vector<std::string> expected = {
      "Outer- begin", "Handle-",    "Inner- begin", "Handle-",    "Leaf-",
      "Root- Leaf",   "Inner- end", "Root- Inner",  "Outer- end", "Root- Outer",
  };
  EXPECT_EQ(g_events, expected);
  EXPECT_EQ(outer, nullptr);
  EXPECT_TRUE(Inner::handle_cleared_by_dispose);
}

TEST(Lifecycle, DisposeOfNothingDoesNothing) {
  std::unique_ptr<Leaf> none;
  g_events.clear();
  Dispose(none);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(g_events.empty());
}

// Far more than any machine's address space, so no allocator can supply it.
struct Huge {
  std::array<std::byte, std::size_t{1} << 60> bytes;
};

// Where the tests put the object they made: an object nobody looks at may be
// optimized away with its allocation (clang does so at -O3), and then no
// allocation fails.
const void* volatile g_made = nullptr;

class HugeOwner final {
 public:
  HugeOwner() {
    New(huge);
    WriteDiagnostic("owner went on");
  }
  std::unique_ptr<Huge> huge;
};

constexpr const char* kStorageReport =
    "^Storage: --- allocerr\r\n\r\n--- HALTED\r\nModule Storage, Line [0-9]{4}\r\n"
    "PC Adrs = [0-9A-F]{4}:[0-9A-F]{4}\r\n$";

TEST(HeapExhaustionDeathTest, ReportsStorageAndEndsWithSeven) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's allocator reports a failed allocation and aborts "
                    "before any new-handler runs";
  }
  EXPECT_EXIT(
      {
        StartObjects();
        std::unique_ptr<Huge> huge;
        New(huge);
        g_made = huge.get();
        WriteDiagnostic("New returned");
      },
      ::testing::ExitedWithCode(kExitFatal), kStorageReport);
}

TEST(HeapExhaustionDeathTest, InsideAnOwnerStopsBeforeOuterNewReturns) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's allocator reports a failed allocation and aborts "
                    "before any new-handler runs";
  }
  EXPECT_EXIT(
      {
        StartObjects();
        std::unique_ptr<HugeOwner> owner;
        New(owner);
        g_made = owner.get();
        WriteDiagnostic("New returned");
      },
      ::testing::ExitedWithCode(kExitFatal), kStorageReport);
}

}  // namespace
}  // namespace cardfile
