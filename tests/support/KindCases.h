// Rows of the class model's type test, IsKindOf: a class, a target and the
// answer, for the frame's own chain of classes and for the card classes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cardfile/Objects.h"

namespace cardfile::testsupport {

struct KindCase {
  const char* name;
  const ClassDescriptor* cls;
  const ClassDescriptor* target;
  bool expected;
};

// Names the row instead of dumping its bytes.
inline void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

class KindTest : public ::testing::TestWithParam<KindCase> {
 protected:
  void ExpectAnswer() const {
    EXPECT_EQ(IsKindOf(GetParam().cls, GetParam().target), GetParam().expected);
  }
};

// The row's name as the test's.
inline std::string KindCaseName(const ::testing::TestParamInfo<KindCase>& row) {
  return row.param.name;
}

}  // namespace cardfile::testsupport
