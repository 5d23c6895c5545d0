// The very-high conflict pre-pass over a rendered symbol: the residual of a digit pattern against
// a profile, and a thin false read inside a stronger one dropped before grouping.
#include "core/frame/conflict.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "../candidate_scanner/retail_images.h"
#include "core/modes.h"

namespace brontive::frame {
namespace {

using candidate_scanner::Candidate;
using candidate_scanner::kVeryHigh;
using candidate_scanner::Track;
namespace testing = candidate_scanner::testing;

struct Picture {
    testing::RetailSymbol symbol;
    testing::Rendered image;
};

Picture picture() {
    Picture p{testing::retail_symbol("ean13_example"), {}};
    testing::Layout layout;
    layout.module = 2.0;
    layout.height = 60;
    layout.quiet = 10;
    layout.supersample = 2;
    p.image = testing::render_symbol(p.symbol, layout);
    return p;
}

candidate_scanner::Digits other_digits(candidate_scanner::Digits d) {
    d[6] = static_cast<std::uint8_t>((d[6] + 3) % 10);
    d[12] = static_cast<std::uint8_t>((d[12] + 1) % 10);
    return d;
}

TEST(PatternResidual, TheTrueDigitsExplainTheBars) {
    const Picture p = picture();
    const Quad& s = p.image.symbol;
    std::array<double, 384> profile{};
    const double y = (s[0].y + s[3].y) / 2;
    for (std::size_t k = 0; k < 384; ++k) {
        const double x = s[0].x + (s[1].x - s[0].x) * (static_cast<double>(k) + 0.5) / 384 - 0.5;
        profile[k] = 255.0 - p.image.view().bilinear(x, y);
    }
    const auto digits = p.symbol.digits();
    const double own = conflict::pattern_residual(profile, digits);
    EXPECT_LT(own, 0.2);
    EXPECT_GT(conflict::pattern_residual(profile, other_digits(digits)), own + 0.04);
    // Read the other way round the pattern fits as well.
    std::array<double, 384> reversed{};
    for (std::size_t k = 0; k < 384; ++k) reversed[k] = profile[383 - k];
    EXPECT_NEAR(conflict::pattern_residual(reversed, digits), own, 1e-12);

    auto bad = digits;
    bad[3] = 10;
    EXPECT_TRUE(std::isinf(conflict::pattern_residual(profile, bad)));
    std::array<double, 384> flat{};
    for (std::size_t k = 0; k < 384; ++k) flat[k] = 100 + (k % 2) * 7.0;  // sum of squares 4704
    EXPECT_TRUE(std::isinf(conflict::pattern_residual(flat, digits)));
}

Track track(const Quad& polygon, std::uint64_t support, const candidate_scanner::Digits& digits) {
    Track t;
    t.polygon = polygon;
    t.support = support;
    t.digits = digits;
    return t;
}

// A one-pixel read across the middle of a well supported symbol, with other digits: the
// stronger read's bars decode again there, so the thin one goes and the frame keeps the symbol.
// A neighbour not three times as strong is not re-decoded; the pattern test, dearer, drops the
// thin read instead. Without pixels the pair stays a conflict and the frame keeps nothing.
TEST(ConflictPrePass, DropsAThinFalseReadInsideAStrongerOne) {
    const Picture p = picture();
    const Quad& s = p.image.symbol;
    const double mid = (s[0].y + s[3].y) / 2;
    const Quad thin{{Point{s[0].x, mid - 0.75}, Point{s[1].x, mid - 0.75}, Point{s[1].x, mid + 0.75},
                     Point{s[0].x, mid + 0.75}}};
    struct Case {
        std::uint64_t strong_support;
        bool pixels;
        bool kept;
        bool pattern_test;
    };
    for (const Case& c : {Case{24, true, true, false}, Case{24, false, false, false}, Case{23, true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.strong_support) + (c.pixels ? " with pixels" : " without"));
        std::vector<Candidate<kVeryHigh>> cs;
        cs.push_back(Candidate<kVeryHigh>::make(0, Quad::full_frame(p.image.width, p.image.height)));
        cs.back().tracks = {track(s, c.strong_support, p.symbol.digits())};
        cs.push_back(Candidate<kVeryHigh>::make(1, Quad::full_frame(p.image.width, p.image.height)));
        cs.back().tracks = {track(thin, 8, other_digits(p.symbol.digits()))};
        const auto frame = reconcile_image(c.pixels ? p.image.view() : sampling::ImageView{}, std::move(cs),
                                           multi_scan::ScanPolicy<kVeryHigh>{});
        if (c.kept) {
            ASSERT_EQ(frame.barcodes.size(), 1u);
            EXPECT_EQ(frame.barcodes[0].digits, p.symbol.digits());
            EXPECT_EQ(frame.barcodes[0].candidate_indices, std::vector<std::uint64_t>{0});
            EXPECT_EQ(frame.conflicting, 0u);
            EXPECT_GE(frame.source_pixels, c.pattern_test ? 2304u : 1536u);
            EXPECT_EQ(frame.comparisons >= 2520, c.pattern_test);
        } else {
            EXPECT_TRUE(frame.barcodes.empty());
        }
    }
}

}  // namespace
}  // namespace brontive::frame
