/*
 * Checks how an Error is filled by MakeError and how Result hands out either a value or that
 * Error. Testing a Result as a bool tells which it holds, and asking for the other one throws.
 */
#include "cardfile/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <variant>

namespace cardfile {
namespace {

// With a nonzero system_error the text is the system's message for that errno; with 0 there is
// none to quote, and the text comes from the ErrorCode.
TEST(ResultTest, AnErrorCarriesTheSystemsWordsOrTheCodesOwn) {
  struct Case {
    ErrorCode code;
    int system_error;
    const char* text;
  };
  const Case cases[] = {
      {ErrorCode::kCannotOpen, ENOENT, "No such file or directory"},
      {ErrorCode::kCannotWrite, ENOSPC, "No space left on device"},
      {ErrorCode::kNotRegularFile, 0, "Not a regular file"},
  };
  for (const Case& c : cases) {
    const Error error = MakeError(c.code, "kitchen.tst", c.system_error, "append");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.file, "kitchen.tst");
    EXPECT_EQ(error.system_error, c.system_error);
    EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(error.step, "append");
  }
  // A call that names no step leaves it empty.
  EXPECT_EQ(MakeError(ErrorCode::kCannotRead, "x", EIO).step, "");
}

TEST(ResultTest, HoldsAValueOrAnError) {
  const Result<std::string> value = std::string("hall");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "hall");
  EXPECT_EQ(value->size(), 4u);

  const Result<std::string> failed = MakeError(ErrorCode::kCannotLock, "hall.tst", EAGAIN);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::kCannotLock);
  EXPECT_THROW(static_cast<void>(failed.value()), std::bad_variant_access);
}

// With no value to store, a default-constructed Result<void> means success, and asking it for an
// error throws a different exception from the one above.
TEST(ResultTest, WithoutAValueHoldsOnlyTheError) {
  const Result<void> done;
  EXPECT_TRUE(done);
  EXPECT_THROW(static_cast<void>(done.error()), std::bad_optional_access);

  const Result<void> failed = MakeError(ErrorCode::kCannotWrite, "hall.tst", ENOSPC, "write");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, "write");
}

}  // namespace
}  // namespace cardfile
