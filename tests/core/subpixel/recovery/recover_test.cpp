/*
 * Checks the size gate for model fitting and the recovery step that tries a candidate quad along
 * both of its axes. Rendered or blank images are paired with a fresh candidate, and recover
 * changes that candidate and the caller's budget in place. The results are then read back from the
 * observations, the work counters and the budget that is left. The expected costs rest on a pass
 * needing 17 units before it may start, even when it ends up spending fewer.
 */
#include "core/subpixel/recovery/recover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/lowres/photo/ean_render.h"
#include "core/modes.h"

namespace brontive::subpixel {
namespace {

namespace cs = candidate_scanner;
namespace render = lowres::photo::testing;
using Candidate = cs::Candidate<cs::kVeryHigh>;

// A rectangle of length l and height h turned by `degrees` about (100, 100).
Quad rectangle(double l, double h, double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    // The unit vector a runs along the length and n along the height. At 0 degrees a 60 x 20
    // rectangle has the corners (100, 100), (160, 100), (160, 120), (100, 120), in that order.
    const Point a{std::cos(t), std::sin(t)}, n{-std::sin(t), std::cos(t)};
    const Point o{100, 100};
    return Quad{{o, Point{o.x + l * a.x, o.y + l * a.y}, Point{o.x + l * a.x + h * n.x, o.y + l * a.y + h * n.y},
                 Point{o.x + h * n.x, o.y + h * n.y}}};
}

TEST(SubpixelWindow, SizesCornersAndTurning) {
    struct Case {
        Quad quad;
        bool fits;
    };
    const Quad skew = [] {
        Quad q = rectangle(60, 20, 0);
        // Moving the far side by 0.06 pixels keeps the length at 60 and the height at almost
        // exactly 20, so only a check of the corner angles can refuse this quad.
        q[2].x += 0.06;
        q[3].x += 0.06;
        return q;
    }();
    const Quad reversed = render::mirrored(rectangle(60, 20, 0));
    Quad nan_corner = rectangle(60, 20, 0);
    // Comparisons with NaN are false, so a gate that only asked whether a side is too short or too
    // long would let this corner through.
    nan_corner[2].y = NAN;
    // Both ranges include their ends: 28.5 to 114 for the length, which is 0.3 to 1.2 pixels for
    // each of 95 modules, and 12 to 160 for the height. The cases 0.01 outside pin each limit.
    for (const Case& c : {Case{rectangle(28.5, 12, 0), true}, Case{rectangle(114, 12, 0), true},
                          Case{rectangle(60, 160, 0), true}, Case{rectangle(28.49, 20, 0), false},
                          Case{rectangle(114.01, 20, 0), false}, Case{rectangle(60, 11.99, 0), false},
                          Case{rectangle(40, 160.01, 0), false}, Case{rectangle(80, 30, 37), true},
                          Case{rectangle(80, 30, -123), true}, Case{skew, false}, Case{reversed, false},
                          Case{nan_corner, false},
                          // 114 x 160 is the right size but needs a window of 138 x 184 pixels.
                          Case{rectangle(114, 160, 0), false}}) {
        EXPECT_EQ(fits_model_window(c.quad), c.fits) << c.quad[1].x - c.quad[0].x << " x " << c.quad[3].y - c.quad[0].y;
    }
}

Candidate candidate_over(const Quad& quad, std::uint64_t runs = 20) {
    // The default of 20 runs is enough to pass recover's gate, while the budget test passes 3 to
    // be turned away.
    Candidate c = Candidate::make(0, quad);
    c.work.max_run_count = runs;
    return c;
}

std::vector<std::uint8_t> blank(std::uint64_t w, std::uint64_t h) { return std::vector<std::uint8_t>(w * h, 200); }

TEST(SubpixelRecovery, GateAndBudget) {
    std::vector<std::uint8_t> pixels = blank(260, 260);
    const sampling::ImageView image{pixels.data(), pixels.size(), 260, 260, 1, 260};
    // A square fits along both axes; a blank image reads nothing, so a pass costs 15 fits.
    const Quad square = rectangle(40, 40, 0);
    struct Case {
        std::uint64_t budget;
        std::uint64_t runs;
        bool error;
        bool track;
        std::uint64_t left;
        std::uint64_t fits;
        std::uint64_t pending;
    };
    // Two passes of 15 fits take 64 down to 34. From 30, the first pass leaves 15, which is under
    // the 17 a pass must have available, so the second is counted as pending. With 16 neither
    // starts, and with 17 one runs and leaves 2. Too few runs, a sampling error or an existing
    // track stop the work before any cost, and nothing is then pending.
    for (const Case& c : {Case{64, 20, false, false, 34, 30, 0}, Case{30, 20, false, false, 15, 15, 1},
                          Case{16, 20, false, false, 16, 0, 2}, Case{17, 20, false, false, 2, 15, 1},
                          Case{64, 3, false, false, 64, 0, 0}, Case{64, 20, true, false, 64, 0, 0},
                          Case{64, 20, false, true, 64, 0, 0}}) {
        Candidate cand = candidate_over(square, c.runs);
        cand.sampling_error = c.error;
        if (c.track) cand.tracks.push_back(cs::Track{});
        std::uint64_t budget = c.budget;
        recover(image, cand, budget);
        EXPECT_EQ(budget, c.left) << c.budget;
        EXPECT_EQ(cand.work.run_decoder_calls, c.fits) << c.budget;
        EXPECT_EQ(cand.work.retry_paths, c.fits) << c.budget;
        EXPECT_EQ(cand.work.retry_paths_pending, c.pending) << c.budget;
        EXPECT_TRUE(cand.observations.empty());
        EXPECT_EQ(cand.work.conflicts, 0u);
    }
}

struct Symbol {
    render::Ean13 ean;
    render::Rendered image;
};

Symbol tiny(const char* id, double module, double angle) {
    Symbol s{render::zint_symbol(id), {}};
    // At 0.8 pixels per module the symbol is 95 * 0.8 = 76 pixels long, inside the gate's range.
    // The height of 24 is under the minimum length of 28.5, so the other axis cannot start a pass.
    render::Layout layout{.module = module, .height = 24, .angle = angle};
    layout.supersample = 24;
    s.image = render::render(s.ean.modules, layout);
    return s;
}

TEST(SubpixelRecovery, ConfirmedReadsBecomeTwoWholeLines) {
    // Below one pixel per module, turned so that rows see different phases of the modules.
    for (const auto& [id, module, angle] : {std::tuple{"ean13_example", 0.8, 8.0}, std::tuple{"ean13_lead0", 0.6, -12.0}}) {
        const Symbol s = tiny(id, module, angle);
        Candidate cand = candidate_over(s.image.symbol);
        std::uint64_t budget = 64;
        recover(s.image.view(), cand, budget);
        // Pass 1 sees a 24 px length and is refused for its shape, without cost.
        EXPECT_EQ(budget, 64u - kPassUnits) << id;
        // A pass that reads uses its full allowance, whereas a blank image stops at 15.
        EXPECT_EQ(cand.work.run_decoder_calls, kPassUnits);
        EXPECT_EQ(cand.work.accepted_paths, 2u);
        EXPECT_EQ(cand.work.conflicts, 0u);
        ASSERT_EQ(cand.observations.size(), 2u) << id;
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& o = cand.observations[i];
            EXPECT_EQ(o.axis, 0u);
            // The two lines lie symmetrically about the middle, 0.275 to either side of 0.5, and
            // span the whole axis from 0 to 1.
            EXPECT_EQ(o.offset, i == 0 ? 0.225 : 0.775);
            EXPECT_EQ(o.start, 0.0);
            EXPECT_EQ(o.end, 1.0);
            // The float literal matters, because 0.1f and the double 0.1 are different values and
            // an exact comparison with the latter would fail.
            EXPECT_EQ(o.mean_error, 0.1f);
            EXPECT_EQ(o.digits, s.ean.digits);
            EXPECT_FALSE(o.veto || o.invalid || o.secondary);
        }
    }
}

TEST(SubpixelRecovery, ExistingObservationsOfTheAxisVeto) {
    const Symbol s = tiny("ean13_lead3", 0.8, 10.0);
    struct Case {
        std::uint64_t axis;
        bool same_digits;
        bool veto;
        bool invalid;
        bool accepted;
    };
    // Different digits block the read only on its own axis, 0; the same disagreement on axis 1 is
    // ignored. Matching digits on axis 0 still block it when the earlier observation is a veto or
    // invalid.
    for (const Case& c : {Case{0, false, false, false, false}, Case{1, false, false, false, true},
                          Case{0, true, false, false, true}, Case{0, true, true, false, false},
                          Case{0, true, false, true, false}}) {
        Candidate cand = candidate_over(s.image.symbol);
        auto existing = cs::line_observation<cs::kVeryHigh>(c.axis, 0.5, 0.1, 0.9);
        existing.digits = s.ean.digits;
        if (!c.same_digits) existing.digits[12] = static_cast<std::uint8_t>((existing.digits[12] + 1) % 10);
        existing.veto = c.veto;
        existing.invalid = c.invalid;
        cand.observations.push_back(existing);
        // Exactly one pass fits, and it is spent in the refused cases too, since a conflict only
        // shows once the symbol has been read.
        std::uint64_t budget = 17;
        recover(s.image.view(), cand, budget);
        EXPECT_EQ(budget, 0u);
        // An accepted read adds two lines to the existing one, making 3; a refused read adds none
        // and counts one conflict.
        EXPECT_EQ(cand.observations.size(), c.accepted ? 3u : 1u) << c.axis << c.same_digits << c.veto << c.invalid;
        EXPECT_EQ(cand.work.conflicts, c.accepted ? 0u : 1u);
        EXPECT_EQ(cand.observations.front(), existing);
    }
}

}  // namespace
}  // namespace brontive::subpixel
