/*
 * Checks that the two profile decoder errors used here read as their bare kind names, through
 * debug_text and through a stream.
 */
#include "core/profile/error.h"

#include <sstream>

#include <gtest/gtest.h>

namespace brontive::profile {
namespace {

TEST(ProfileError, DebugTextIsTheKindsName) {
    EXPECT_EQ(debug_text(Error::Length), "Length");
    EXPECT_EQ(debug_text(Error::Value), "Value");
    std::ostringstream out;
    out << Error::Length << ' ' << Error::Value;
    EXPECT_EQ(out.str(), "Length Value");
}

}  // namespace
}  // namespace brontive::profile
