// The low-resolution recovery of a small candidate that no scan line could read.
#include "core/lowres/recover.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../candidate_scanner/retail_images.h"
#include "core/modes.h"

namespace brontive::lowres {
namespace {

using candidate_scanner::Candidate;
using candidate_scanner::kMedium;
constexpr auto M = kMedium;

TEST(LowresRecover, FitsAnEan13OfAboutOnePixelPerModule) {
    candidate_scanner::testing::Layout layout;
    layout.module = 1.0;
    layout.height = 36;
    layout.quiet = 10;
    const auto image =
        candidate_scanner::testing::render_symbol(candidate_scanner::testing::retail_symbol("ean13_example"), layout);
    // A candidate of about 103 x 40 px around the symbol whose lines read nothing.
    auto c = Candidate<M>::make(0, photo::testing::grown(image.symbol, 4, 2));
    c.work.paths = 6;
    c.work.guard_pass = 1;
    association::Budget budget{200000, 2000000};
    std::uint64_t units = 2;
    recover(image.view(), c, units, budget);
    ASSERT_FALSE(c.tracks.empty());
    for (const auto& t : c.tracks) {
        EXPECT_EQ(t.digits, candidate_scanner::testing::retail_symbol("ean13_example").digits());
        EXPECT_EQ(t.axis, 0u);
    }
    EXPECT_EQ(units, 1u);  // orientation 1 (40 px long) is too short to be tried
    EXPECT_EQ(c.work.accepted_paths, 2u);
    // A candidate with tracks is left alone.
    recover(image.view(), c, units, budget);
    EXPECT_EQ(units, 1u);
}

TEST(LowresRecover, RefusesNoiseAndRespectsItsGates) {
    std::vector<std::uint8_t> pixels(140 * 80);
    std::mt19937 rng(5);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(rng() % 256);
    const sampling::ImageView view{pixels.data(), pixels.size(), 140, 80, 1, 140};
    const Quad quad{{Point{20, 20}, Point{120, 20}, Point{120, 60}, Point{20, 60}}};
    auto c = Candidate<M>::make(0, quad);
    c.work.paths = 3;
    c.work.guard_pass = 1;
    association::Budget budget{200000, 2000000};
    std::uint64_t units = 2;
    recover(view, c, units, budget);
    EXPECT_TRUE(c.tracks.empty());
    EXPECT_EQ(c.work.accepted_paths, 0u);

    // Without units, a candidate that would be tried only counts a pending retry.
    std::uint64_t none = 0;
    auto pending = Candidate<M>::make(0, quad);
    pending.work.paths = 3;
    pending.work.guard_pass = 1;
    recover(view, pending, none, budget);
    EXPECT_EQ(pending.work.retry_paths_pending, 1u);
    // Every line low-contrast, no guard pass, or two failed check digits: untouched.
    for (auto change : {+[](Candidate<M>& x) { x.work.low_contrast = 3; }, +[](Candidate<M>& x) { x.work.guard_pass = 0; },
                        +[](Candidate<M>& x) { x.work.invalid_visual_seen = 2; }}) {
        auto gated = Candidate<M>::make(0, quad);
        gated.work.paths = 3;
        gated.work.guard_pass = 1;
        change(gated);
        std::uint64_t zero = 0;
        recover(view, gated, zero, budget);
        EXPECT_EQ(gated.work.retry_paths_pending, 0u);
    }
}

}  // namespace
}  // namespace brontive::lowres
