/*
 * Tests the finder search from a measurement along one line up to the result for a whole image. A
 * dark start pixel is checked by cross for 1:1:3:1:1 runs along a row or column, FinderIndex
 * merges the hits into candidates, and isolated_finder_valid compares a candidate with the pixels.
 * Drawn canvases pin the limits of each step. Two plain reference versions, one of the cross check
 * and one of the whole search, are then compared with the real functions on seeded random images.
 */
#include "multiformat/qr_detect/finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "multiformat/binarization/images.h"
#include "multiformat/geometry/hull.h"
#include "multiformat/geometry/outline.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/numeric.h"

#include "qr_detect_support.h"

namespace brontive::multiformat::qr_detect {
namespace {

using testing::Canvas;

// One row holding dark/light runs of the given widths from x = start, the first run dark.
Canvas runs_row(std::uint64_t width, std::uint64_t start, std::initializer_list<int> runs) {
    Canvas c(width, 1);
    std::int64_t x = static_cast<std::int64_t>(start);
    bool dark = true;
    for (const int w : runs) {
        // Light runs only move x, which relies on a new Canvas starting out light.
        if (dark) c.fill(x, 0, w, 1);
        x += w;
        dark = !dark;
    }
    return c;
}

TEST(QrFinderCross, RunProportions) {
    // With exclusive ends the runs cover 10–17, 17–24, 24–45, 45–52 and 52–59. The start at 34 is
    // therefore inside the centre run, and the module is 49 / 7 = 7.
    const Canvas good = runs_row(100, 10, {7, 7, 21, 7, 7});
    const auto hit = cross(good.px, good.width, 1, 34, 0, false, 7.0f);
    ASSERT_TRUE(hit);
    EXPECT_FLOAT_EQ(hit->centre, (24.0f + 45.0f) / 2.0f);
    EXPECT_FLOAT_EQ(hit->module, 7.0f);

    // A thin centre: m = 30 / 7 and |2 − 3m| exceeds 1.8 m.
    const Canvas thin = runs_row(100, 10, {7, 7, 2, 7, 7});
    EXPECT_FALSE(cross(thin.px, thin.width, 1, 24, 0, false, 30.0f / 7.0f));
    // The start point must be dark.
    EXPECT_FALSE(cross(good.px, good.width, 1, 20, 0, false, 7.0f));
    // The measured module must lie within 0.4 … 2.5 of the expected one.
    EXPECT_FALSE(cross(good.px, good.width, 1, 34, 0, false, 2.7f));
    // The upper bound is inclusive: 7 / 2.8 = 2.5 passes, while 7 / 2.7 is about 2.59 and fails.
    EXPECT_TRUE(cross(good.px, good.width, 1, 34, 0, false, 2.8f));
    // Outside the image: nothing, and nothing read.
    EXPECT_FALSE(cross(good.px, good.width, 1, 100, 0, false, 7.0f));
    EXPECT_FALSE(cross(good.px, good.width, 1, 34, 1, false, 7.0f));
}

// The walks stop once a run is too long beside the centre to fit; the widest runs that still fit
// must be measured whole, on either side.
TEST(QrFinderCross, RunsAtTheWidestThatFit) {
    struct Case {
        std::initializer_list<int> runs;
        bool fits;
    };
    // For 6 5 4 4 4, m = 23 / 7 ≈ 3.29: the 6 is 2.71 off against a limit of 0.85 m ≈ 2.79, and
    // the centre is 5.86 short of 3 m against 1.8 m ≈ 5.91. Widening the 6 to 7 makes m ≈ 3.43 and
    // breaks both limits, 3.57 against 2.91 and 6.29 against 6.17.
    const Case cases[] = {
        {{6, 5, 4, 4, 4}, true},  // 1.5 centres
        {{5, 6, 4, 4, 4}, true},
        {{4, 4, 4, 5, 6}, true},
        {{4, 4, 4, 6, 5}, true},
        {{7, 5, 4, 4, 4}, false},
        {{4, 4, 4, 5, 7}, false},
    };
    for (const Case& c : cases) {
        const Canvas row = runs_row(60, 10, c.runs);
        const std::vector<int> w(c.runs);
        const auto centre_start = static_cast<std::uint64_t>(10 + w[0] + w[1]);
        // The expected module equals the measured one, so their ratio is 1 and only the run
        // proportions can reject a row.
        const float module = static_cast<float>(w[0] + w[1] + w[2] + w[3] + w[4]) / 7.0f;
        const auto hit = cross(row.px, row.width, 1, centre_start + 1, 0, false, module);
        ASSERT_EQ(hit.has_value(), c.fits) << w[0] << " " << w[1] << " " << w[3] << " " << w[4];
        if (hit) {
            EXPECT_FLOAT_EQ(hit->module, module);
        }
    }
}

TEST(QrFinderCross, PatternTouchingTheBorderFails) {
    // The outer dark run starts at 0, so nothing lies before it... and with the whole pattern
    // shifted left the centre run itself reaches column 0.
    const Canvas at_edge = runs_row(60, 0, {7, 7, 21, 7, 7});
    EXPECT_TRUE(cross(at_edge.px, at_edge.width, 1, 24, 0, false, 7.0f));
    Canvas centre_at_edge(60, 1);
    centre_at_edge.fill(0, 0, 10, 1);
    centre_at_edge.fill(13, 0, 3, 1);
    // Both runs left of the centre measure 0, so m = (0 + 0 + 10 + 3 + 3) / 7 ≈ 2.29, and 0 misses
    // it by more than 0.85 m ≈ 1.94.
    EXPECT_FALSE(cross(centre_at_edge.px, centre_at_edge.width, 1, 2, 0, false, 3.0f));
}

TEST(QrFinderCross, VerticalScanGivesARowCentre) {
    Canvas c(5, 60);
    c.fill(2, 5, 1, 4);
    c.fill(2, 13, 1, 12);
    c.fill(2, 29, 1, 4);
    // Scanning down column 2 makes the centre a y coordinate. The dark runs are 5–9, 13–25 and
    // 29–33, which gives (13 + 25) / 2 = 19 and a module of 28 / 7 = 4.
    const auto hit = cross(c.px, c.width, c.height, 2, 20, true, 4.0f);
    ASSERT_TRUE(hit);
    EXPECT_FLOAT_EQ(hit->centre, 19.0f);
    EXPECT_FLOAT_EQ(hit->module, 4.0f);
}

// The cross check as its contract states it, every run walked as far as the cap allows.
std::optional<CrossHit> reference_cross(const Canvas& c, std::uint64_t x, float expected) {
    // The cap cannot shorten a run that may pass: the widest centre is 3 m + 1.8 m = 4.8 m, and m
    // is at most 2.5 × expected, which makes 12 × expected.
    const std::uint64_t cap = static_cast<std::uint64_t>(std::ceil(12.0f * expected));
    auto dark = [&](std::uint64_t p) { return c.px[p] == 1; };
    if (!dark(x)) return std::nullopt;
    // The centre run is the half-open range from s to e, so its width is e - s and its middle is
    // (s + e) / 2.
    std::uint64_t s = x, e = x;
    while (s > 0 && x - s < cap && dark(s - 1)) --s;
    while (e < c.width && e - x < cap && dark(e)) ++e;
    auto run_left = [&](std::uint64_t& p, bool want) {
        std::uint64_t n = 0;
        while (p > 0 && n < cap && dark(p - 1) == want) ++n, --p;
        return n;
    };
    auto run_right = [&](std::uint64_t& p, bool want) {
        std::uint64_t n = 0;
        while (p < c.width && n < cap && dark(p) == want) ++n, ++p;
        return n;
    };
    std::uint64_t p = s;
    // Each call moves p, so the order matters: a is the light run beside the centre and b the dark
    // run beyond it. The right side starts again from e.
    const std::uint64_t a = run_left(p, false), b = run_left(p, true);
    p = e;
    const std::uint64_t cc = run_right(p, false), d = run_right(p, true);
    const auto f = [](std::uint64_t v) { return static_cast<float>(v); };
    const float centre = f(e - s);
    const float m = (f(b) + f(a) + centre + f(cc) + f(d)) / 7.0f;
    // With whole pixels this needs a total of at least 6, as 5 / 7 ≈ 0.71 is too small and 6 / 7 ≈
    // 0.86 is enough.
    if (m < 0.75f) return std::nullopt;
    const float t = 0.85f * m;
    const bool fit = std::fabs(f(b) - m) <= t && std::fabs(f(a) - m) <= t &&
                     std::fabs(centre - 3.0f * m) <= 1.8f * m && std::fabs(f(cc) - m) <= t &&
                     std::fabs(f(d) - m) <= t;
    if (!fit) return std::nullopt;
    const float ratio = m / expected;
    if (!(ratio >= 0.4f && ratio <= 2.5f)) return std::nullopt;
    return CrossHit{f(s + e) / 2.0f, m};
}

// The walks stop early once no run can pass; every row of random runs, read with expected
// modules down to and past the bounds, must give what the full walks give.
TEST(QrFinderCross, EarlyStopsAgreeWithTheFullWalks) {
    // The fixed seed repeats the same rows on each run of a build, so the row and position in a
    // failure message lead back to the case.
    std::mt19937 random(2024);
    auto below = [&](std::uint64_t n) { return static_cast<std::uint64_t>(random() % n); };
    int hits = 0;
    for (int row = 0; row < 3000; ++row) {
        Canvas c(120, 1);
        const std::uint64_t module = 1 + below(6);
        // Runs near 1:1:3:1:1 of some module, and random ones.
        std::uint64_t x = below(20);
        bool dark = below(2) == 0;
        while (x < c.width) {
            // About one run in three is 1 to 40 pixels wide. The others are one or three modules,
            // give or take a pixel.
            const std::uint64_t w = below(3) == 0 ? 1 + below(40) : module * (1 + 2 * below(2)) + below(3) - 1;
            if (dark) c.fill(static_cast<std::int64_t>(x), 0, static_cast<int>(std::min(w, c.width - x)), 1);
            // A width of 0 comes up when module is 1 and the offset is −1. Such a run still takes
            // one pixel, so x advances on each pass.
            x += std::max<std::uint64_t>(w, 1);
            dark = !dark;
        }
        // The factor goes from 0.3 to 3.25, so a pattern drawn true to its module gives ratios
        // from about 3.3 down to 0.31, past both bounds of 0.4 … 2.5.
        const float expected = static_cast<float>(module) * (0.3f + 0.05f * static_cast<float>(below(60)));
        for (std::uint64_t at = 0; at < c.width; at += 1 + below(4)) {
            const auto got = cross(c.px, c.width, 1, at, 0, false, expected);
            const auto want = reference_cross(c, at, expected);
            ASSERT_EQ(got.has_value(), want.has_value()) << row << " " << at << " " << expected;
            if (!want) continue;
            ++hits;
            // Compared without tolerance: the widths are small whole numbers that float adds
            // exactly, so stopping early is no reason for a rounding difference.
            EXPECT_EQ(got->centre, want->centre);
            EXPECT_EQ(got->module, want->module);
        }
    }
    EXPECT_GT(hits, 100);  // the rows hold patterns that pass
}

TEST(QrFinderIndex, MergesWithinTwoModulesPerAxis) {
    struct Case {
        float dx, dy, module;
        bool merges;
    };
    // At module 3 the limit is 6: an offset of 5.7 merges and 6 does not. It applies to each axis
    // alone, since 5.7 on both merges although the distance is about 8.06. With equal centres, a
    // module ratio of 2.4 merges and 2.5 does not.
    for (const Case& c : {Case{1.9f * 3, 0, 3, true}, Case{2.0f * 3, 0, 3, false},
                          Case{1.9f * 3, 1.9f * 3, 3, true}, Case{0, 0, 3 * 2.5f, false},
                          Case{0, 0, 3 * 2.4f, true}}) {
        FinderIndex index(200, 200);
        index.add_hit(100, 100, 3);
        index.add_hit(100 + c.dx, 100 + c.dy, c.module);
        EXPECT_EQ(index.candidates().size(), c.merges ? 1u : 2u) << c.dx << " " << c.dy << " " << c.module;
    }
}

TEST(QrFinderIndex, AveragesIntoTheFirstMatchAcrossCells) {
    FinderIndex index(200, 200);
    index.add_hit(30, 30, 2);   // cell (0, 0)
    index.add_hit(100, 100, 2);
    index.add_hit(33, 33, 2);  // moves the first candidate's centre into cell (1, 1)
    // The centre stands at (30 + 33) / 2 = 31.5, so this hit is 4.5 away: more than twice the
    // candidate's module of 2, less than twice its own 4, and it must still merge. Averages are
    // weighted by hits, giving (2 × 31.5 + 36) / 3 = 33.
    index.add_hit(36, 36, 4);
    ASSERT_EQ(index.candidates().size(), 2u);
    const FinderCandidate& c = index.candidates()[0];
    EXPECT_EQ(c.hits, 3u);
    EXPECT_FLOAT_EQ(c.x, 33.0f);
    EXPECT_FLOAT_EQ(c.module, (2.0f * 2.0f + 4.0f) / 3.0f);
    // Found again through its new cell.
    index.add_hit(34, 34, 3);
    EXPECT_EQ(index.candidates()[0].hits, 4u);
    EXPECT_EQ(index.candidates().size(), 2u);
}

TEST(QrFinderValidation, OutlineOnTheCentreSquarePassesAWrongPatternFails) {
    Canvas c(120, 120);
    // With its corner at (20, 20) and 10-pixel modules, the finder has its 3 × 3 centre from 40 to
    // 70 on both axes, which is the outline given to f, and its middle at 55.
    c.finder(20, 20, 10);
    FinderCandidate f{3, std::array<Point, 4>{Point{40, 40}, Point{70, 40}, Point{70, 70}, Point{40, 70}},
                      55, 55, 10};
    EXPECT_TRUE(isolated_finder_valid(c.px, c.width, c.height, f));

    Canvas solid(120, 120);
    solid.fill(20, 20, 70, 70);
    // The block has the finder's size but is dark where the light ring belongs.
    EXPECT_FALSE(isolated_finder_valid(solid.px, solid.width, solid.height, f));

    // Without an outline, or with one that admits no homography, a candidate passes.
    f.outline.reset();
    // The solid image has just failed with an outline, so passing here shows that the pattern
    // check depends on having one.
    EXPECT_TRUE(isolated_finder_valid(solid.px, solid.width, solid.height, f));
    f.outline = std::array<Point, 4>{Point{40, 40}, Point{40, 40}, Point{40, 40}, Point{40, 40}};
    EXPECT_TRUE(isolated_finder_valid(solid.px, solid.width, solid.height, f));
}

TEST(QrFinderSearch, DrawnFinderBecomesOneCandidateWithItsOutline) {
    Canvas c(80, 80);
    c.finder(20, 24, 4);
    const FinderSearch s = find_finders(c.px, c.width, c.height);
    ASSERT_EQ(s.candidates.size(), 1u);
    EXPECT_FALSE(s.cut);
    const FinderCandidate& f = s.candidates[0];
    EXPECT_GE(f.hits, 2u);
    EXPECT_NEAR(f.x, 34.0f, 0.5f);
    EXPECT_NEAR(f.y, 38.0f, 0.5f);
    EXPECT_NEAR(f.module, 4.0f, 0.5f);
    ASSERT_TRUE(f.outline);
    // The outline belongs to the 3 × 3 centre, not the whole finder: two modules in from (20, 24)
    // is (28, 32), and 12 pixels further is (40, 44). Corner 0 is the top left and corner 2 the
    // one opposite.
    EXPECT_EQ((*f.outline)[0].x, 28.0f);
    EXPECT_EQ((*f.outline)[0].y, 32.0f);
    EXPECT_EQ((*f.outline)[2].x, 40.0f);
    EXPECT_EQ((*f.outline)[2].y, 44.0f);
}

TEST(QrFinderSearch, EmptyUniformAndShortImagesGiveNothing) {
    Canvas blank(64, 64);
    EXPECT_TRUE(find_finders(blank.px, 64, 64).candidates.empty());
    Canvas dark(64, 64);
    dark.fill(0, 0, 64, 64);
    EXPECT_TRUE(find_finders(dark.px, 64, 64).candidates.empty());
    EXPECT_TRUE(find_finders(dark.px, 64, 65).candidates.empty());  // bytes short of the size
    EXPECT_TRUE(find_finders({}, 0, 0).candidates.empty());
}

TEST(QrFinderSearch, StripesGiveNoCandidates) {
    // Vertical stripes in 1:1:3:1:1 proportions: every row hits, but no column crosses a
    // finder, so the vertical cross-check drops every hit.
    Canvas c(80, 80);
    c.fill(10, 0, 4, 80);
    c.fill(18, 0, 12, 80);
    c.fill(34, 0, 4, 80);
    // The column through the middle stripe is dark from top to bottom, so the runs beside its
    // centre measure 0.
    EXPECT_TRUE(find_finders(c.px, c.width, c.height).candidates.empty());
}

TEST(QrFinderSearch, MoreThanTheCapIsCutToTheMostHit) {
    // 23 × 23 = 529 small finders, 16 pixels apart.
    Canvas c(23 * 16 + 2, 23 * 16 + 2);
    // A finder is 14 pixels wide, which leaves 2 light pixels to the next. The last one ends at 2
    // + 16 × 22 + 14 = 368, inside the 370-pixel canvas.
    for (int j = 0; j < 23; ++j) {
        for (int i = 0; i < 23; ++i) c.finder(2 + 16 * i, 2 + 16 * j, 2);
    }
    const FinderSearch s = find_finders(c.px, c.width, c.height);
    EXPECT_TRUE(s.cut);
    ASSERT_EQ(s.candidates.size(), kMaxFinderCandidates);
    for (std::size_t i = 1; i < s.candidates.size(); ++i) {
        EXPECT_GE(s.candidates[i - 1].hits, s.candidates[i].hits);
    }
}

// The finder search as its contract states it: every row of the step grid scanned afresh and
// every cross check walking the image afresh, then the pruning.
std::vector<FinderCandidate> reference_search(const Canvas& c) {
    const std::uint64_t width = c.width, height = c.height;
    FinderIndex index(width, height);
    std::vector<std::uint64_t> e;
    // Integer division keeps the step at 1 below 1200 rows; from there to 1799 rows it is 2.
    for (std::uint64_t y = 0; y < height; y += std::max<std::uint64_t>(1, height / 600)) {
        transition_offsets_into(std::span<const std::uint8_t>(c.px).subspan(y * width, width), e);
        // Six transitions in a row bound five runs. The window moves on by one transition at a
        // time and counts only when its first run is dark.
        for (std::size_t a = 0; a + 6 <= e.size(); ++a) {
            if (c.px[y * width + e[a]] != 1) continue;
            const auto f = [](std::uint64_t v) { return static_cast<float>(v); };
            const float m = f(e[a + 5] - e[a]) / 7.0f;
            if (!(m >= 0.75f)) continue;
            const float t = 0.85f * m;
            const float w[5] = {f(e[a + 1] - e[a]), f(e[a + 2] - e[a + 1]), f(e[a + 3] - e[a + 2]),
                                f(e[a + 4] - e[a + 3]), f(e[a + 5] - e[a + 4])};
            if (!(std::fabs(w[0] - m) <= t && std::fabs(w[1] - m) <= t && std::fabs(w[2] - 3.0f * m) <= 1.8f * m &&
                  std::fabs(w[3] - m) <= t && std::fabs(w[4] - m) <= t)) {
                continue;
            }
            const std::uint64_t x0 = e[a + 2] + (e[a + 3] - e[a + 2]) / 2;
            // The row only proposes a centre column. The vertical check finds y, and the
            // horizontal check then measures x again on that corrected row, expecting the vertical
            // module. A hit needs both and carries the mean of their modules.
            const auto v = cross(c.px, width, height, x0, y, kVertical, m);
            if (!v) continue;
            const auto row = std::min(saturate_cast<std::uint64_t>(std::floor(v->centre)), height - 1);
            const auto h = cross(c.px, width, height, x0, row, kHorizontal, v->module);
            if (h) index.add_hit(h->centre, v->centre, (v->module + h->module) / 2.0f);
        }
    }
    std::vector<FinderCandidate> out = index.take();
    std::erase_if(out, [&](const FinderCandidate& f) {
        return f.hits < 2 || !binarization::has_two_directions(c.px, width, height, f.x, f.y, 4.0f * f.module);
    });
    // The sort must be stable: candidates with equal hits keep the order of the index, which
    // decides who survives the cut and lets the test compare by position.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.hits > b.hits; });
    if (out.size() > kMaxFinderCandidates) out.resize(kMaxFinderCandidates);
    for (FinderCandidate& f : out) {
        const auto i = saturate_cast<std::int64_t>(std::floor(f.x)), j = saturate_cast<std::int64_t>(std::floor(f.y));
        if (i < 0 || j < 0 || static_cast<std::uint64_t>(i) >= width || static_cast<std::uint64_t>(j) >= height) continue;
        const auto ui = static_cast<std::uint64_t>(i), uj = static_cast<std::uint64_t>(j);
        // A light centre pixel has no dark component to trace. The candidate stays without an
        // outline, and the validity check at the end lets it pass.
        if (c.px[uj * width + ui] != 1) continue;
        // The box reaches half a finder plus 2 pixels from the centre pixel: module 4 gives 14 + 2
        // = 16, a box 33 pixels wide before clipping. Limiting the radius to width + height keeps
        // the sums below from overflowing for a huge module.
        const auto r = std::min(saturate_cast<std::uint64_t>(std::ceil(3.5f * f.module)), width + height) + 2;
        const component_geometry::Box box{ui > r ? ui - r : 0, uj > r ? uj - r : 0, std::min(ui + r + 1, width),
                                          std::min(uj + r + 1, height)};
        if (const auto points = component_geometry::outline(c.px, width, ui, uj, box, {4.0f, 20.0f * f.module * f.module})) {
            if (const auto q = dm_detect::quad(*points)) f.outline = *q;
        }
    }
    // This must follow the outline step, as a candidate without an outline passes unchecked. It
    // also follows the cut, so the places it frees are not refilled.
    std::erase_if(out, [&](const FinderCandidate& f) { return !isolated_finder_valid(c.px, width, height, f); });
    return out;
}

TEST(QrFinderSearch, SameCandidatesAsRowByRowFreshChecks) {
    // Finders among tall bars (checks of rows close together walk the same columns), images
    // whose rows repeat, noise, and images tall enough that only every second row is scanned.
    std::mt19937 random(606);
    int found = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const bool tall = trial % 5 == 4;
        Canvas c(60 + random() % 140, tall ? 1201 + random() % 300 : 40 + random() % 160);
        // In these trials the bars span the full height and no noise is added, so rows differ only
        // where a finder is drawn.
        const bool repeated = trial % 3 == 0;
        for (std::uint64_t x = random() % 8; x < c.width; x += 1 + random() % 9) {
            const auto w = static_cast<std::int64_t>(1 + random() % 7);
            const auto top = static_cast<std::int64_t>(repeated ? 0 : random() % c.height);
            c.fill(static_cast<std::int64_t>(x), top, w, static_cast<std::int64_t>(repeated ? c.height : random() % c.height));
            x += static_cast<std::uint64_t>(w);
        }
        for (int k = 0; k < 4; ++k) {
            const auto m = static_cast<std::int64_t>(1 + random() % 6);
            // The random pixel falls in the finder's middle module, so the pattern can hang over
            // any border. This and the bars that run past the bottom rely on Canvas clipping what
            // it draws.
            c.finder(static_cast<std::int64_t>(random() % c.width) - 3 * m, static_cast<std::int64_t>(random() % c.height) - 3 * m, m);
        }
        if (!repeated) {
            for (auto& v : c.px) {
                if (random() % 97 == 0) v ^= 1;
            }
        }
        const auto want = reference_search(c);
        const auto got = find_finders(c.px, c.width, c.height).candidates;
        ASSERT_EQ(got.size(), want.size()) << trial;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Equality is exact here too. The averages round according to the order of the hits,
            // so the search must add them in the same order as the reference.
            EXPECT_EQ(got[i].hits, want[i].hits) << trial;
            EXPECT_EQ(got[i].x, want[i].x) << trial;
            EXPECT_EQ(got[i].y, want[i].y) << trial;
            EXPECT_EQ(got[i].module, want[i].module) << trial;
            // Only the presence of an outline is compared, not its corners.
            ASSERT_EQ(got[i].outline.has_value(), want[i].outline.has_value()) << trial;
        }
        found += static_cast<int>(want.size());
    }
    // Guards against agreement on empty lists alone.
    EXPECT_GT(found, 40);
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
