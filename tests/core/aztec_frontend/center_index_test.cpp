#include "core/aztec_frontend/center_index.h"

#include <gtest/gtest.h>

namespace brontive::aztec_frontend::center_index {
namespace {

TEST(AztecFrontendCenterIndex, EarliestMatchAbsorbsAndEntriesChangeCells) {
    Index index(100, 100);
    index.insert(10.0f, 10.0f, 2.0f, 3.0f);
    index.insert(11.0f, 10.0f, 2.0f, 3.0f);
    index.insert(12.0f, 10.0f, 4.0f, 3.0f);
    ASSERT_EQ(index.entries().size(), 1u);
    EXPECT_EQ(index.entries()[0].hits, 3u);
    EXPECT_FLOAT_EQ(index.entries()[0].x, 11.0f);
    EXPECT_FLOAT_EQ(index.entries()[0].module, 8.0f / 3.0f);

    // Two entries in reach: the first one made takes the observation, though the other is nearer.
    Index two(100, 100);
    two.insert(40.0f, 40.0f, 2.0f, 2.0f);
    two.insert(43.0f, 40.0f, 2.0f, 2.0f);
    two.insert(42.5f, 40.0f, 2.0f, 2.6f);
    ASSERT_EQ(two.entries().size(), 2u);
    EXPECT_EQ(two.entries()[0].hits, 2u);
    EXPECT_EQ(two.entries()[1].hits, 1u);

    // 31.6 and 33.0 merge to 32.3, in the next cell column, where a later observation finds it.
    Index moving(100, 100);
    moving.insert(31.6f, 5.0f, 1.0f, 3.0f);
    moving.insert(33.0f, 5.0f, 1.0f, 3.0f);
    EXPECT_FLOAT_EQ(moving.entries()[0].x, 32.3f);
    moving.insert(35.2f, 5.0f, 1.0f, 3.0f);
    ASSERT_EQ(moving.entries().size(), 1u);
    EXPECT_EQ(moving.entries()[0].hits, 3u);

    // Off-frame observations and empty frames use the border cells.
    Index empty(0, 0);
    empty.insert(-5.0f, 500.0f, 1.0f, 2.0f);
    empty.insert(-4.0f, 500.0f, 1.0f, 2.0f);
    ASSERT_EQ(empty.entries().size(), 1u);
    EXPECT_EQ(empty.entries()[0].hits, 2u);
}

}  // namespace
}  // namespace brontive::aztec_frontend::center_index
