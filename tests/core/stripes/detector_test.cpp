// End-to-end passes of the stripe detector on drawn EAN-13 symbols: turned, blurred, several in
// one frame, scaled down, and frames without any bars.
#include "core/stripes/detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "../lowres/photo/ean_render.h"
#include "core/modes.h"

namespace brontive::stripes {
namespace {

namespace photo = lowres::photo::testing;

// A one-byte-per-pixel frame stored row after row, so the row stride equals the width. view()
// borrows the vector's memory, so the canvas must stay alive and unresized while a view of it is
// in use.
struct Canvas {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    sampling::ImageView view() const { return {pixels.data(), pixels.size(), width, height, 1, width}; }
};

Canvas blank(std::uint64_t w, std::uint64_t h, std::uint8_t value = 215) {
    return Canvas{w, h, std::vector<std::uint8_t>(w * h, value)};
}

// Copies a rendered symbol into the canvas at (x, y); returns its quadrilateral there.
Quad paste(Canvas& canvas, const photo::Rendered& r, std::uint64_t x, std::uint64_t y) {
    // Whatever would fall beyond the right or bottom edge is cut off, so a symbol placed too far
    // out loses bars instead of writing past the vector.
    for (std::uint64_t row = 0; row < r.height && y + row < canvas.height; ++row)
        for (std::uint64_t col = 0; col < r.width && x + col < canvas.width; ++col)
            canvas.pixels[(y + row) * canvas.width + x + col] = r.pixels[row * r.width + col];
    // The corners move by the same offset as the pixels but are not clipped. A symbol that was cut
    // off would still get its full outline, so callers leave room for the whole rendering.
    Quad q = r.symbol;
    for (Point& p : q.corners) p = Point{p.x + static_cast<double>(x), p.y + static_cast<double>(y)};
    return q;
}

// Halfway along the diagonal from corner 0 to corner 2, which is the true centre for any rectangle
// or parallelogram, however it is turned.
Point centre(const Quad& q) { return Point{(q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2}; }

// Takes the cross product of each side with the vector from its start to m. With y pointing down
// and corners running top left, top right, bottom right, bottom left, an inner point gives no
// negative value; the reverse corner order would refuse inner points. For (0,0), (10,0), (10,5),
// (0,5), the point (5,2) gives 20, 25, 30 and 25, while (5,-1) already gives -10 on the first
// side. Points on the outline count as inside.
bool inside(const Quad& q, Point m) {
    for (std::size_t k = 0; k < 4; ++k) {
        const Point& a = q[k];
        const Point& b = q[(k + 1) % 4];
        if ((b.x - a.x) * (m.y - a.y) - (b.y - a.y) * (m.x - a.x) < 0) return false;
    }
    return true;
}

// Direction of the side from corner 0 to corner 1, in radians. Proposals must have that side
// across the bars, in reading direction, for the comparison in found to mean anything.
double axis(const Quad& q) { return std::atan2(q[1].y - q[0].y, q[1].x - q[0].x); }

// A proposal that sits on the symbol and reads along it.
bool found(const StripeSet& set, const Quad& symbol, double tolerance_degrees = 4.0) {
    // Only the proposal's centre and direction are tested, not its size, so a band covering part
    // of the symbol's height also counts. One match is enough, and extra proposals elsewhere do no
    // harm.
    for (const Envelope& e : set.proposals)
        if (inside(symbol, centre(e.quad)) &&
            axis_difference(axis(e.quad), axis(symbol)) <= tolerance_degrees * std::numbers::pi / 180.0)
            return true;
    return false;
}

// Checks the limits that hold for every result, whatever was drawn: at most 24 proposals, finite
// corners and scores from 0 to 0.99. An empty set passes, so tests that expect a symbol call found
// as well.
void expect_finite(const StripeSet& set) {
    EXPECT_LE(set.proposals.size(), 24u);
    for (const Envelope& e : set.proposals) {
        for (const Point& p : e.quad.corners) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_GE(e.score, 0.0);
        EXPECT_LE(e.score, 0.99);
    }
}

template <class ModeTag>
class StripeDetector : public ::testing::Test {};

// Typed tests take a list of types, while a mode is a value; this wraps the value so that a test
// can read it back as TypeParam::mode.
template <Mode M>
struct Core {
    static constexpr Mode mode = M;
};
using Cores = ::testing::Types<Core<kLow>, Core<kMedium>, Core<kHigh>, Core<kVeryHigh>>;
TYPED_TEST_SUITE(StripeDetector, Cores);

// The observer pass each core carries.
template <Mode M>
StripeResult observed(Detector& detector, const sampling::ImageView& image, const GroupObserver& observer) {
    // The condition depends on M, so the branch not taken is never instantiated and a core need
    // not offer both entries. The comparison with plain detect further down relies on nearest
    // resampling and the default limit giving the same pass as that entry.
    if constexpr (M.has_detect_grid)
        return detect_grid<M>(detector, image, raster::Resampling::Nearest, observer, raster::kDefaultLimit);
    else
        return detect_with_observer<M>(image, observer);
}

TYPED_TEST(StripeDetector, FindsTurnedAndBlurredSymbols) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = photo::zint_symbol("ean13_example");
    struct Case {
        double angle, module, blur, noise;
    };
    // The cases mix direction, bar width, blur and noise instead of trying every combination. Each
    // gets its own Detector, so no case can lean on buffers left by the one before.
    for (const Case c : {Case{0, 2.0, 0, 0}, Case{17, 2.0, 0.8, 0}, Case{45, 2.5, 0, 6}, Case{90, 2.0, 1.0, 0},
                         Case{-33, 1.8, 0.6, 4}, Case{160, 2.2, 0, 0}}) {
        photo::Layout layout;
        layout.angle = c.angle;
        layout.module = c.module;
        layout.height = 60;
        layout.blur = c.blur;
        layout.noise = c.noise;
        layout.supersample = 3;
        const auto r = photo::render(symbol.modules, layout);
        Detector detector;
        const auto result = detect<M>(detector, r.view());
        ASSERT_TRUE(result.has_value());
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << " blur " << c.blur);
        EXPECT_TRUE(found(*result, r.symbol)) << result->proposals.size() << " proposals";
        expect_finite(*result);
        EXPECT_GT(result->groups_found, 0u);
    }
}

TYPED_TEST(StripeDetector, FindsEverySymbolOfAFrame) {
    constexpr Mode M = TypeParam::mode;
    const auto a = photo::zint_symbol("ean13_lead3");
    const auto b = photo::zint_symbol("ean13_lead7");
    photo::Layout la;
    la.module = 2.0;
    la.height = 50;
    la.supersample = 3;
    // Copied before the angle and blur are set, so the second symbol shares module, height and
    // supersampling with the first, which itself stays unturned and sharp.
    photo::Layout lb = la;
    lb.angle = 70;
    lb.blur = 0.7;
    Canvas canvas = blank(760, 560);
    // The two symbols lie apart in the frame. Since found wants a proposal's centre inside the
    // given outline, a single proposal cannot satisfy both checks.
    const Quad qa = paste(canvas, photo::render(a.modules, la), 10, 20);
    const Quad qb = paste(canvas, photo::render(b.modules, lb), 420, 140);
    Detector detector;
    const auto result = detect<M>(detector, canvas.view());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(found(*result, qa));
    EXPECT_TRUE(found(*result, qb));
    expect_finite(*result);
}

TYPED_TEST(StripeDetector, LargeFramesAreReducedAndProposalsComeBackInSourcePixels) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = photo::zint_symbol("ean13_lead5");
    photo::Layout layout;
    layout.module = 5.0;
    layout.height = 160;
    layout.angle = 8;
    layout.supersample = 2;
    Canvas canvas = blank(1700, 700);
    const Quad q = paste(canvas, photo::render(symbol.modules, layout), 500, 150);
    Detector detector;
    const auto result = detect<M>(detector, canvas.view());
    ASSERT_TRUE(result.has_value());
    // The longer side, 1700, is brought down to 768, a factor of about 0.452, and the height
    // follows in proportion.
    EXPECT_EQ(detector.width, 768u);
    EXPECT_EQ(detector.height, 316u);  // round(700 * 768 / 1700)
    // q is in canvas pixels, so this also checks the scaling back: a corner at x = 500 lies near
    // 226 in the raster, and a proposal left in raster pixels would miss the symbol.
    EXPECT_TRUE(found(*result, q));
}

TYPED_TEST(StripeDetector, FramesWithoutBarsGiveNothing) {
    constexpr Mode M = TypeParam::mode;
    // 3 x 3 passes while a side of 2 is refused in the next test. The 900-wide frame is over 768,
    // so it goes through the reduction too.
    for (const auto& canvas : {blank(3, 3), blank(200, 120, 128), blank(900, 40, 0)}) {
        Detector detector;
        const auto result = detect<M>(detector, canvas.view());
        // A frame without bars is a success with an empty set, not an error; callers have to tell
        // the two apart.
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->proposals.empty());
        EXPECT_FALSE(result->truncated);
        EXPECT_EQ(result->dropped, 0u);
        EXPECT_EQ(result->groups_found, 0u);
        // The cells stay in the detector after the pass and can be read here. An even fill has no
        // gradients, so none of them may be marked.
        for (const Cell& cell : detector.cells) EXPECT_FALSE(cell.stripe);
        if constexpr (M.has_border_evidence) {
            EXPECT_EQ(border_stripe_evidence<M>(detector), 0u);
        }
    }
}

TYPED_TEST(StripeDetector, TooSmallFramesFailEveryEntryAndLeaveTheDetector) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = photo::zint_symbol("ean13_lead1");
    photo::Layout layout;
    layout.supersample = 2;
    const auto good = photo::render(symbol.modules, layout);
    // One side is too small in each frame while the other is large, so width and height must each
    // be checked on their own; a test of the pixel count would let both through.
    for (const auto& tiny : {blank(2, 1000), blank(1000, 2)}) {
        Detector detector;
        // A successful pass first fills the detector, which gives the refused calls below
        // something they could damage.
        ASSERT_TRUE(detect<M>(detector, good.view()).has_value());
        const auto width = detector.width;
        const auto cells = detector.cells.size();
        const auto result = detect<M>(detector, tiny.view());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), sampling::Error::Dimensions);
        // The observer fails the test if it is called at all: the size has to be refused before
        // any group is examined.
        const auto seen = observed<M>(detector, tiny.view(), [](const GroupDecision&) { ADD_FAILURE(); });
        ASSERT_FALSE(seen.has_value());
        EXPECT_EQ(seen.error(), sampling::Error::Dimensions);
        if constexpr (M.has_detect_secondary) {
            EXPECT_FALSE(detect_secondary<M>(detector, tiny.view()).has_value());
        }
        // This form takes no detector from the caller, so the missing result is all there is to
        // check.
        if constexpr (M.has_fresh_detect) {
            EXPECT_FALSE(detect<M>(tiny.view()).has_value());
        }
        // Read after all the refused calls, so one comparison covers every entry that was handed
        // this detector. It still has the shape of the good frame.
        EXPECT_EQ(detector.width, width);
        EXPECT_EQ(detector.cells.size(), cells);
    }
}

TYPED_TEST(StripeDetector, ObserverHearsEveryExaminedGroupAndChangesNothing) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = photo::zint_symbol("ean13_lead8");
    photo::Layout layout;
    layout.angle = 25;
    layout.module = 2.0;
    layout.height = 50;
    layout.supersample = 3;
    const auto r = photo::render(symbol.modules, layout);
    // Two detectors keep the passes apart; with a shared one, the second pass could be affected by
    // what the first had left.
    Detector plain_detector, observed_detector;
    const auto plain = detect<M>(plain_detector, r.view());
    std::vector<GroupDecision> heard;
    const auto seen = observed<M>(observed_detector, r.view(), [&](const GroupDecision& d) { heard.push_back(d); });
    ASSERT_TRUE(plain.has_value() && seen.has_value());
    // One decision per fitted group, numbered from 0 without gaps in the order heard. Rejected
    // groups are reported as well, so this count can exceed the number of accepted ones.
    ASSERT_EQ(heard.size(), plain->groups_fitted);
    for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i].group, i);
    // Without an accepted group, the comparison below could hold merely because both sets were
    // empty.
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                            [](const GroupDecision& d) { return d.reason == kReasonAccepted; }));
    ASSERT_EQ(seen->proposals.size(), plain->proposals.size());
    for (std::size_t i = 0; i < plain->proposals.size(); ++i) {
        // Corners and scores are compared exactly, not within a tolerance, because listening must
        // not alter the arithmetic at all.
        EXPECT_EQ(seen->proposals[i].quad, plain->proposals[i].quad);
        EXPECT_EQ(seen->proposals[i].score, plain->proposals[i].score);
    }
}

TYPED_TEST(StripeDetector, NothingOfAnEarlierFrameSurvives) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = photo::zint_symbol("ean13_lead2");
    photo::Layout big;
    big.module = 3.0;
    big.height = 90;
    big.angle = -12;
    big.supersample = 2;
    photo::Layout small;
    small.module = 1.8;
    small.height = 40;
    small.angle = 50;
    small.supersample = 3;
    // The first frame is drawn with wider, taller bars than the second, so buffers that were not
    // resized or cleared would carry remains into the second pass.
    const auto first = photo::render(symbol.modules, big);
    const auto second = photo::render(symbol.modules, small);
    Detector reused, fresh;
    ASSERT_TRUE(detect<M>(reused, first.view()).has_value());
    const auto again = detect<M>(reused, second.view());
    const auto alone = detect<M>(fresh, second.view());
    ASSERT_TRUE(again.has_value() && alone.has_value());
    EXPECT_EQ(reused.width, fresh.width);
    // Comparing the whole vectors covers length as well as content, so leftover pixels at the end
    // would show up too.
    EXPECT_EQ(reused.gray, fresh.gray);
    ASSERT_EQ(again->proposals.size(), alone->proposals.size());
    for (std::size_t i = 0; i < alone->proposals.size(); ++i) EXPECT_EQ(again->proposals[i].quad, alone->proposals[i].quad);
    EXPECT_EQ(again->groups_found, alone->groups_found);
}

TYPED_TEST(StripeDetector, ColourFramesReadLikeTheirGray) {
    constexpr Mode M = TypeParam::mode;
    photo::Layout layout;
    layout.angle = -20;
    layout.module = 3.0;
    layout.height = 60;
    layout.blur = 0.5;
    layout.supersample = 3;
    const auto r = photo::render(photo::zint_symbol("ean13_lead0").modules, layout);
    for (const std::uint64_t channels : {3u, 4u}) {
        // The three colour bytes are overwritten with the gray value. With four channels, the
        // fourth keeps the fill: pixel 2 takes bytes 8 to 10 and byte 11 stays 0x5a, which must
        // not influence the result.
        std::vector<std::uint8_t> colour(r.pixels.size() * channels, 0x5a);
        for (std::size_t i = 0; i < r.pixels.size(); ++i)
            for (std::uint64_t k = 0; k < 3; ++k) colour[i * channels + k] = r.pixels[i];
        const sampling::ImageView view{colour.data(), colour.size(), r.width, r.height, channels, r.width * channels};
        // A view that says its colours are equal reads the byte alone, and must find the same.
        sampling::ImageView marked = view;
        marked.equal_colours = true;
        Detector a, b, c;
        const auto gray = detect<M>(a, r.view());
        const auto rgb = detect<M>(b, view);
        const auto equal = detect<M>(c, marked);
        ASSERT_TRUE(gray.has_value() && rgb.has_value() && equal.has_value());
        ASSERT_EQ(gray->proposals.size(), rgb->proposals.size());
        ASSERT_EQ(equal->proposals.size(), rgb->proposals.size());
        for (std::size_t i = 0; i < gray->proposals.size(); ++i) {
            // Exact equality demands that three equal colour bytes turn back into precisely that
            // gray value; a rounding difference in the conversion could move a corner.
            EXPECT_EQ(gray->proposals[i].quad, rgb->proposals[i].quad);
            EXPECT_EQ(equal->proposals[i].quad, rgb->proposals[i].quad);
        }
        EXPECT_TRUE(found(*rgb, r.symbol));
    }
}

// The grid pass takes the caller's resampling and size limit.
TEST(StripeDetectorGrid, CallersLimitAndResampling) {
    photo::Layout layout;
    layout.angle = 12;
    layout.module = 3.0;
    layout.height = 80;
    layout.supersample = 2;
    const auto r = photo::render(photo::zint_symbol("ean13_lead3").modules, layout);
    // Taken from the rendered size, so the frame is always larger than the limit and has to be
    // reduced, whatever size the layout produces.
    const double limit = 0.6 * static_cast<double>(std::max(r.width, r.height));
    std::uint64_t decisions = 0;
    Detector detector;
    const auto result = detect_grid<kHigh>(detector, r.view(), raster::Resampling::Bilinear,
                                           [&](const GroupDecision&) { ++decisions; }, limit);
    ASSERT_TRUE(result.has_value());
    // The limit may be fractional and the longer side is rounded to it: a side of 401 gives 240.6
    // and so 241.
    EXPECT_EQ(std::max(detector.width, detector.height), static_cast<std::uint64_t>(std::round(limit)));
    EXPECT_EQ(decisions, result->groups_fitted);
    EXPECT_TRUE(found(*result, r.symbol));
}

TEST(StripeDetectorSecondary, BilinearPassAtSixHundredForty) {
    const auto symbol = photo::zint_symbol("ean13_lead4");
    photo::Layout layout;
    layout.module = 4.0;
    layout.height = 120;
    layout.angle = 30;
    layout.blur = 1.0;
    layout.supersample = 2;
    Canvas canvas = blank(1280, 900);
    const Quad q = paste(canvas, photo::render(symbol.modules, layout), 300, 100);
    Detector detector;
    const auto result = detect_secondary<kVeryHigh>(detector, canvas.view());
    ASSERT_TRUE(result.has_value());
    // This pass has a smaller limit than the main one: 1280 x 900 is halved to 640 x 450, which
    // leaves modules of 4 pixels about 2 wide.
    EXPECT_EQ(detector.width, 640u);
    EXPECT_EQ(detector.height, 450u);
    EXPECT_TRUE(found(*result, q));
}

TEST(StripeDetectorFresh, SameAsAPassOnTheCallersDetector) {
    const auto symbol = photo::zint_symbol("ean13_lead6");
    photo::Layout layout;
    layout.angle = 5;
    layout.module = 2.0;
    layout.supersample = 3;
    const auto r = photo::render(symbol.modules, layout);
    Detector detector;
    const auto own = detect<kLow>(detector, r.view());
    const auto fresh = detect<kLow>(r.view());
    ASSERT_TRUE(own.has_value() && fresh.has_value());
    ASSERT_EQ(own->proposals.size(), fresh->proposals.size());
    for (std::size_t i = 0; i < own->proposals.size(); ++i) EXPECT_EQ(own->proposals[i].quad, fresh->proposals[i].quad);
    // Makes sure that the equality above was not between two empty sets.
    EXPECT_TRUE(found(*fresh, r.symbol));
}

// Vertical bars touching the top edge set only the top flag; the same bars turned a quarter set
// only a side flag. The bars stay clear of the other two sides, where the cells at their ends
// (whose gradients run along the bars) would count as bars running the other way.
TEST(StripeBorderEvidence, FlagsTheSidesTheBarsReach) {
    // Draws bars 3 pixels wide with gaps of 3. `along` counts across the bars and picks bar or
    // gap, while `across` runs down their length and is limited to [from, to).
    auto bars = [](std::uint64_t w, std::uint64_t h, bool vertical, std::uint64_t from, std::uint64_t to) {
        Canvas c = blank(w, h);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                const std::uint64_t along = vertical ? x : y, across = vertical ? y : x;
                // Integer division numbers the strips and even ones are dark: 64 / 3 = 21 leaves
                // pixels 64 and 65 light, and 66 to 68 form the first bar. The limits 64 and 236
                // keep 64 pixels clear on either side.
                if (across >= from && across < to && along >= 64 && along < 236 && (along / 3) % 2 == 0) c.pixels[y * w + x] = 30;
            }
        return c;
    };
    struct Case {
        bool vertical;
        std::uint64_t from, to;
        std::uint32_t expected;
    };
    // `to` is exclusive, so 300 reaches the last row or column. Bars from 100 to 200 touch no side
    // and give 0, while full-length bars set two flags at once, combined as bits.
    for (const Case c : {Case{true, 0, 120, kBorderTop}, Case{true, 150, 300, kBorderBottom},
                         Case{true, 100, 200, 0u}, Case{false, 0, 120, kBorderLeft},
                         Case{false, 180, 300, kBorderRight}, Case{true, 0, 300, kBorderTop | kBorderBottom}}) {
        const Canvas canvas = bars(300, 300, c.vertical, c.from, c.to);
        Detector detector;
        // The evidence is read from what this pass leaves in the detector, so detect has to run
        // first. At 300 pixels a side the frame is not reduced.
        ASSERT_TRUE(detect<kLow>(detector, canvas.view()).has_value());
        EXPECT_EQ(border_stripe_evidence<kLow>(detector), c.expected) << c.vertical << " " << c.from << ".." << c.to;
    }
    // A detector that has never run a pass must report no side.
    EXPECT_EQ(border_stripe_evidence<kLow>(Detector{}), 0u);
}

}  // namespace
}  // namespace brontive::stripes
