#include "core/sampling/shear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bar_images.h"
#include "core/modes.h"
#include "core/sampling/transform.h"
#include "support/error.h"

namespace brontive::shear {
namespace {

using sampling::testing::GrayImage;

// Vertical bars from x = left over the pattern's length, whose top end follows
// y = top + slope * (x - centre) and whose bottom end lies `height` below it.
struct ShearedBlock {
    double left = 70;
    double top = 90;
    double height = 70;
    double slope = 0;
    double module = 3;
    std::vector<int> modules = sampling::testing::sample_modules();

    double length() const { return sampling::testing::pattern_length(modules, module); }
    double centre() const { return left + length() / 2; }
    double top_at(double x) const { return top + slope * (x - centre()); }

    GrayImage draw(std::uint64_t w = 420, std::uint64_t h = 260) const {
        GrayImage image(w, h);
        const auto runs = sampling::testing::bar_runs(modules, module);
        sampling::testing::paint(image, [&](double x, double y) {
            const double t = top_at(x);
            return y >= t && y <= t + height && sampling::testing::in_runs(runs, x - left);
        });
        return image;
    }

    // An upright box a little larger than the block, first edge along the bars' length.
    Quad loose_box() const {
        const double l = left - 6, r = left + length() + 6;
        const double t = std::min(top_at(l), top_at(r)) - 6;
        const double b = std::max(top_at(l), top_at(r)) + height + 6;
        return Quad{{Point{l, t}, Point{r, t}, Point{r, b}, Point{l, b}}};
    }
};

double edge_slope(const Point& a, const Point& b) { return (b.y - a.y) / (b.x - a.x); }

// Each mode's entry: the plain form ignores `strict`.
template <sampling::CoreMode M>
std::optional<Envelope> refine_in(const sampling::ImageView& image, const Quad& quad, bool strict) {
    if constexpr (M.shear_strict_switch)
        return refine_envelope<M>(image, quad, strict);
    else
        return refine<M>(image, quad);
}

// Which entry each mode offers.
template <sampling::CoreMode M>
concept HasPlainRefine = requires(const sampling::ImageView& v, const Quad& q) { refine<M>(v, q); };
template <sampling::CoreMode M>
concept HasStrictRefine = requires(const sampling::ImageView& v, const Quad& q) { refine_envelope<M>(v, q, true); };
static_assert(HasPlainRefine<sampling::kLow> && !HasStrictRefine<sampling::kLow>);
static_assert(!HasPlainRefine<sampling::kMedium> && HasStrictRefine<sampling::kMedium>);
static_assert(!HasPlainRefine<sampling::kHigh> && HasStrictRefine<sampling::kHigh>);
static_assert(!HasPlainRefine<sampling::kVeryHigh> && HasStrictRefine<sampling::kVeryHigh>);

TEST(SamplingShear, ShearedBlockRefinesToItsSlantedEnds) {
    ShearedBlock block;
    block.slope = 0.6;
    const GrayImage image = block.draw();
    const Quad box = block.loose_box();
    const auto check = [&](const std::optional<Envelope>& e, const char* mode) {
        ASSERT_TRUE(e) << mode;
        const Quad& q = e->quad;
        EXPECT_NEAR(edge_slope(q[0], q[1]), 0.6, 0.04) << mode;
        EXPECT_NEAR(edge_slope(q[3], q[2]), 0.6, 0.04) << mode;
        // The edge lines lie on the bars near their ends: the quantiles of the edge positions
        // (8% and 92%) sit a little inside the ink.
        const double x = block.centre();
        const double top = q[0].y + edge_slope(q[0], q[1]) * (x - q[0].x);
        const double bottom = q[3].y + edge_slope(q[3], q[2]) * (x - q[3].x);
        EXPECT_GT(top, block.top_at(x)) << mode;
        EXPECT_LT(top, block.top_at(x) + 0.2 * block.height) << mode;
        EXPECT_LT(bottom, block.top_at(x) + block.height) << mode;
        EXPECT_GT(bottom, block.top_at(x) + 0.8 * block.height) << mode;
        // The corners lie 0.58 box lengths before and after the centre along the bars' normal n,
        // which is perpendicular to the refined side edges.
        const double hx = q[3].x - q[0].x, hy = q[3].y - q[0].y;
        const double hl = std::hypot(hx, hy);
        const Point n{hy / hl, -hx / hl};
        EXPECT_LT(std::fabs(n.y), 0.1) << mode;
        const double along_top = (q[1].x - q[0].x) * n.x + (q[1].y - q[0].y) * n.y;
        const double along_bottom = (q[2].x - q[3].x) * n.x + (q[2].y - q[3].y) * n.y;
        EXPECT_NEAR(along_top, 1.16 * (box[1].x - box[0].x), 1e-6) << mode;
        EXPECT_NEAR(along_bottom, 1.16 * (box[1].x - box[0].x), 1e-6) << mode;
        EXPECT_GT(e->score, 0.8) << mode;
        EXPECT_LE(e->score, 1.0) << mode;
        EXPECT_TRUE(scan::transform(q)) << mode;
    };
    check(refine_in<sampling::kLow>(image.view(), box, false), "low");
    check(refine_in<sampling::kMedium>(image.view(), box, true), "medium strict");
    check(refine_in<sampling::kHigh>(image.view(), box, true), "high strict");
    check(refine_in<sampling::kVeryHigh>(image.view(), box, false), "very high");
}

TEST(SamplingShear, UprightBlockOnlyWithoutStrict) {
    ShearedBlock block;
    const GrayImage image = block.draw();
    const Quad box = block.loose_box();
    const auto loose = refine_envelope<sampling::kMedium>(image.view(), box, false);
    ASSERT_TRUE(loose);
    EXPECT_NEAR(edge_slope(loose->quad[0], loose->quad[1]), 0.0, 0.02);
    EXPECT_NEAR(edge_slope(loose->quad[3], loose->quad[2]), 0.0, 0.02);
    EXPECT_TRUE(refine<sampling::kLow>(image.view(), box));
    EXPECT_FALSE(refine_envelope<sampling::kMedium>(image.view(), box, true));
    EXPECT_FALSE(refine_envelope<sampling::kVeryHigh>(image.view(), box, true));
}

TEST(SamplingShear, GivesUpWithoutEvidence) {
    ShearedBlock block;
    const GrayImage image = block.draw();
    const Quad box = block.loose_box();
    // The same bars under a box whose first edge runs along them: the bars' normal is far
    // from the first edge.
    const Quad turned{{box[1], box[2], box[3], box[0]}};
    EXPECT_FALSE(refine<sampling::kLow>(image.view(), turned));

    const GrayImage uniform(420, 260);
    EXPECT_FALSE(refine<sampling::kLow>(uniform.view(), box));

    // Too short or too low a box is refused before any pixel is read: the view is broken
    // on purpose, and reading it would throw.
    const sampling::ImageView broken{};
    EXPECT_FALSE(refine<sampling::kLow>(broken, Quad{{Point{0, 0}, Point{47.9, 0}, Point{47.9, 30}, Point{0, 30}}}));
    EXPECT_FALSE(refine<sampling::kLow>(broken, Quad{{Point{0, 0}, Point{60, 0}, Point{60, 11.9}, Point{0, 11.9}}}));
    EXPECT_THROW((void)refine<sampling::kLow>(broken, Quad{{Point{0, 0}, Point{60, 0}, Point{60, 20}, Point{0, 20}}}),
                 InternalError);
    // A quadrilateral without a transform, and one entirely outside the image.
    EXPECT_FALSE(refine<sampling::kLow>(image.view(), Quad{{box[0], box[2], box[1], box[3]}}));
    EXPECT_FALSE(refine<sampling::kLow>(
        image.view(), Quad{{Point{1000, 1000}, Point{1300, 1000}, Point{1300, 1080}, Point{1000, 1080}}}));
}

TEST(SamplingShear, Quantile) {
    std::vector<double> v{3, 1, 2};
    EXPECT_EQ(quantile(v, 0.5), 2.0);
    v = {3, 1, 2};
    EXPECT_EQ(quantile(v, 0.25), 1.5);
    v = {3, 1, 2};
    EXPECT_EQ(quantile(v, 1.0), 3.0);
    v = {3, 1, 2};
    EXPECT_EQ(quantile(v, 0.0), 1.0);
    std::vector<double> one{7.5};
    EXPECT_EQ(quantile(one, 0.92), 7.5);
    std::vector<double> none;
    EXPECT_THROW((void)quantile(none, 0.5), InternalError);
    std::vector<double> many{9, 0, 8, 1, 7, 2, 6, 3, 5, 4};
    EXPECT_NEAR(quantile(many, 0.72), 6.48, 1e-12);
}

TEST(SamplingShear, Line) {
    const std::vector<double> xs{0, 1, 2}, ys{1, 3, 5}, w{1, 1, 1};
    const auto fit = line(xs, ys, w);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->first, 2.0);
    EXPECT_EQ(fit->second, 1.0);
    const std::vector<double> same_x{4, 4, 4};
    EXPECT_FALSE(line(same_x, ys, w));
    // One wild point among many is down-weighted by the robust passes.
    std::vector<double> px, py, pw;
    for (int i = 0; i < 20; ++i) {
        px.push_back(i);
        py.push_back(0.5 * i + 2 + (i % 2 ? 0.1 : -0.1));
        pw.push_back(1);
    }
    py[7] += 40;
    const auto robust = line(px, py, pw);
    ASSERT_TRUE(robust);
    EXPECT_NEAR(robust->first, 0.5, 0.01);
    EXPECT_NEAR(robust->second, 2.0, 0.3);  // a plain least-squares fit is off by 3.4
}

TEST(SamplingShear, GradientNeedsAFullNeighbourhood) {
    GrayImage image(20, 10);
    for (std::uint64_t r = 0; r < 10; ++r)
        for (std::uint64_t c = 10; c < 20; ++c) image.at(c, r) = 30;
    EXPECT_FALSE(gradient(image.view(), 0.4, 5));   // nearest column 0
    EXPECT_TRUE(gradient(image.view(), 0.5, 5));    // 0.5 rounds to column 1
    EXPECT_TRUE(gradient(image.view(), 20 - 1.6, 5));
    EXPECT_FALSE(gradient(image.view(), 20 - 1.5, 5));
    EXPECT_FALSE(gradient(image.view(), 5, -0.5));  // rounds away from zero to -1
    EXPECT_FALSE(gradient(image.view(), std::nan(""), 5));
    const auto g = gradient(image.view(), 9.6, 5);  // pixel 10: columns 9 and 11 differ
    ASSERT_TRUE(g);
    EXPECT_EQ(g->first, 4 * (30.0 - 230.0));
    EXPECT_EQ(g->second, 0.0);
}

}  // namespace
}  // namespace brontive::shear
