/*
 * Checks that LineEditor.h compiles and that Classify answers kStore for 'a'.
 */
#include <gtest/gtest.h>

#include "frame/LineEditor.h"

TEST(Smoke, Builds) { EXPECT_EQ(cardfile::Classify({}, 'a'), cardfile::KeyAction::kStore); }
