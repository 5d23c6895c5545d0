// Bridging two thin reads of one tall linear symbol.
#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/fast_linear/recovery.h"
#include "engine/fast_linear/images.h"
#include "engine/modes.h"

namespace brontive::fast_linear::recovery {
namespace {

using testing::Drawn;
using testing::TestImage;

using testing::TallCode128;

// Tries the path with the flag off and, only if that gives nothing, with it on. Both tries draw on
// the same budget, so the second has just what the first left over.
template <Mode M>
std::optional<read::Polygon> bridge(const TallCode128& t, const read::Read& a, const read::Read& b,
                                    BridgeBudget& budget) {
    Sampler<M> sampler;
    auto p = decode_bridge_path<M>(a, b, t.image.view(), sampler, budget, false, 2.0f);
    if (!p) p = decode_bridge_path<M>(a, b, t.image.view(), sampler, budget, true, 2.0f);
    return p;
}

// Corners are compared by position, so the right outline with another starting corner fails.
void expect_corners(const read::Polygon& got, const Quad& want) {
    const Quad q = Quad::from_coordinates(got);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(q[i].x, want[i].x, 1e-9) << "corner " << i;
        EXPECT_NEAR(q[i].y, want[i].y, 1e-9) << "corner " << i;
    }
}

template <class T>
class FastLinearBridge : public ::testing::Test {};
// Typed tests take types, not values, so each mode is wrapped in a struct whose constant the tests
// read back as TypeParam::mode.
struct Medium {
    static constexpr Mode mode = kMedium;
};
struct High {
    static constexpr Mode mode = kHigh;
};
struct VeryHigh {
    static constexpr Mode mode = kVeryHigh;
};
using RecoveryModes = ::testing::Types<Medium, High, VeryHigh>;
TYPED_TEST_SUITE(FastLinearBridge, RecoveryModes);

// The strips cover -50 to -48 and 20 to 22, and the joined polygon must run between their outer
// edges, -50 to 22. The angle of 0.3 checks that this also holds for a tilted symbol.
TYPED_TEST(FastLinearBridge, JoinsTwoStripsOfOneSymbolIntoTheOuterEdges) {
    for (double angle : {0.0, 0.3}) {
        const TallCode128 t(angle);
        const read::Read top = testing::strip_read(t.d, "c128_hello", -50, -48);
        const read::Read bottom = testing::strip_read(t.d, "c128_hello", 20, 22);
        BridgeBudget budget;
        const auto p = bridge<TypeParam::mode>(t, top, bottom, budget);
        ASSERT_TRUE(p) << "angle " << angle;
        expect_corners(*p, t.d.strip(-50, 22));
        EXPECT_LT(budget.lines, 256u);

        // B read from the other end: its corners are turned first, the result is the same.
        read::Read turned = bottom;
        const Quad b = Quad::from_coordinates(bottom.polygon);
        // Starting from corner 2 is a half turn: the outline stays the same, but the read runs the
        // opposite way.
        turned.polygon = Quad{{b[2], b[3], b[0], b[1]}}.coordinates();
        BridgeBudget second;
        const auto q = bridge<TypeParam::mode>(t, top, turned, second);
        ASSERT_TRUE(q) << "angle " << angle;
        expect_corners(*q, t.d.strip(-50, 22));
    }
}

// After each refusal the budget still stands at its starting 256 lines and 262,144 samples, which
// shows that the geometry is checked before anything is paid for.
TYPED_TEST(FastLinearBridge, RefusesWithoutSpendingWhenTheGeometryDoesNotFit) {
    const TallCode128 t;
    const read::Read top = testing::strip_read(t.d, "c128_hello", -60, -58);
    struct Case {
        const char* name;
        read::Read other;
    };
    read::Read shifted = testing::strip_read(t.d, "c128_hello", 20, 22);
    {
        Quad q = Quad::from_coordinates(shifted.polygon);
        for (Point& p : q.corners) p.x += 0.06 * t.d.length;  // along the scan direction
        shifted.polygon = q.coordinates();
    }
    read::Read shorter = testing::strip_read(t.d, "c128_hello", 20, 22);
    {
        Quad q = Quad::from_coordinates(shorter.polygon);
        // Corners 0 and 3 stay put and the other two move, giving a length ratio of 0.84, just
        // under the limit of 0.85.
        q[1].x = q[0].x + 0.84 * t.d.length;
        q[2].x = q[3].x + 0.84 * t.d.length;
        shorter.polygon = q.coordinates();
    }
    // From -58 to 40 even the facing edges are 98 apart, over the limit of 96. The other two cases
    // start at 20, only 78 away, so distance is not what refuses them.
    const read::Read far = testing::strip_read(t.d, "c128_hello", 40, 41);  // 100 pixels apart
    const std::vector<Case> cases = {{"displaced along the bars' normal", shifted},
                                     {"length ratio below 0.85", shorter},
                                     {"over 96 pixels apart", far}};
    for (const Case& c : cases) {
        BridgeBudget budget;
        Sampler<TypeParam::mode> sampler;
        EXPECT_FALSE(decode_bridge_path<TypeParam::mode>(top, c.other, t.image.view(), sampler, budget, false, 2.0f))
            << c.name;
        EXPECT_EQ(budget.lines, 256u) << c.name;
        EXPECT_EQ(budget.samples, 262'144u) << c.name;
    }

    // A read shorter than 24 pixels is never bridged; 24 itself is measured.
    read::Read tiny_a = top, tiny_b = top;
    tiny_a.polygon = Quad{{Point{10, 10}, Point{33.9, 10}, Point{33.9, 11}, Point{10, 11}}}.coordinates();
    tiny_b.polygon = Quad{{Point{10, 20}, Point{33.9, 20}, Point{33.9, 21}, Point{10, 21}}}.coordinates();
    BridgeBudget budget;
    Sampler<TypeParam::mode> sampler;
    EXPECT_FALSE(decode_bridge_path<TypeParam::mode>(tiny_a, tiny_b, t.image.view(), sampler, budget, false, 2.0f));
    EXPECT_EQ(budget.lines, 256u);
    // Both widths give no polygon, so only the budget tells them apart: 33.9 - 10 = 23.9 leaves
    // all 256 lines, while 34 - 10 = 24 uses some.
    tiny_a.polygon = Quad{{Point{10, 10}, Point{34, 10}, Point{34, 11}, Point{10, 11}}}.coordinates();
    tiny_b.polygon = Quad{{Point{10, 20}, Point{34, 20}, Point{34, 21}, Point{10, 21}}}.coordinates();
    EXPECT_FALSE(decode_bridge_path<TypeParam::mode>(tiny_a, tiny_b, t.image.view(), sampler, budget, false, 2.0f));
    EXPECT_LT(budget.lines, 256u);
}

TYPED_TEST(FastLinearBridge, FailsOnABlankGapAnExhaustedBudgetOrAnotherFormat) {
    // Two short symbols one above the other with blank paper between them.
    TallCode128 t(0.0, 40.0);
    const Drawn lower = testing::draw_symbol(t.image, "c128_hello", 220, 250, 2.0, 40.0);
    const read::Read top = testing::strip_read(t.d, "c128_hello", -5, -3);
    read::Read bottom = testing::strip_read(lower, "c128_hello", 3, 5);
    BridgeBudget budget;
    EXPECT_FALSE(bridge<TypeParam::mode>(t, top, bottom, budget));

    const TallCode128 tall;
    const read::Read a = testing::strip_read(tall.d, "c128_hello", -60, -58);
    const read::Read b = testing::strip_read(tall.d, "c128_hello", 20, 22);
    // The samples run short here, not the lines. The count is still 1535 after both tries of the
    // helper, so a budget too small to go on is left as it was, not partly spent.
    BridgeBudget poor{1535, 256};
    EXPECT_FALSE(bridge<TypeParam::mode>(tall, a, b, poor));
    EXPECT_EQ(poor.samples, 1535u);

    read::Read ean_a = a, ean_b = b;
    // Both formats change together, so the refusal comes from the format itself and not from a
    // mismatch between the reads. The full sample count shows that it comes before any sampling.
    ean_a.format = ean_b.format = "EAN13";
    BridgeBudget other;
    EXPECT_FALSE(bridge<TypeParam::mode>(tall, ean_a, ean_b, other));
    EXPECT_EQ(other.samples, 262'144u);
}

}  // namespace
}  // namespace brontive::fast_linear::recovery
