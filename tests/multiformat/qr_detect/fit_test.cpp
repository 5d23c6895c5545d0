/*
 * Checks how three finder candidates become a decoded symbol, and when a triple is refused or the
 * budget ends the work. The fit tests on a real symbol threshold one gray fixture in upright(),
 * take its first three candidates and pass them to attempt(), with FitCounters preset where a
 * budget limit matters. The counters are also evidence: an unchanged attempt count shows that a
 * triple was refused before any sampling. Geometry and module helpers are checked on plain
 * numbers, and the last test sends noisy drawings through the whole search.
 */
#include "multiformat/qr_detect/fit.h"

#include <gtest/gtest.h>

#include "qr_detect_support.h"

namespace brontive::multiformat::qr_detect {
namespace {

// One input for attempt_triple: binary has a byte per pixel of gray, in the same order, so gray's
// width and height describe both.
struct Scene {
    tools::Image gray;
    std::vector<std::uint8_t> binary;
    std::array<FinderCandidate, 3> triple;
};

Scene upright() {
    Scene s;
    s.gray = testing::load_gray("upright-v3.png");
    s.binary.resize(s.gray.pixels.size());
    // 1 means dark: a gray value of 127 becomes 1, and 128 becomes 0.
    for (std::size_t i = 0; i < s.binary.size(); ++i) s.binary[i] = s.gray.pixels[i] < 128;
    const FinderSearch found = find_finders(s.binary, s.gray.width, s.gray.height);
    // The three finders lead the list (most hits); a few data-area look-alikes follow.
    EXPECT_GE(found.candidates.size(), 3u);
    // The size is tested again because a failed EXPECT_GE above does not leave the function.
    for (std::size_t i = 0; i < 3 && i < found.candidates.size(); ++i) s.triple[i] = found.candidates[i];
    return s;
}

// Holds what attempt_triple writes. Calls that share an Attempt also share its used finders and
// detections, so an earlier decode can block a later triple.
struct Attempt {
    TripleOutcome outcome;
    std::vector<Detection> detections;
    std::vector<FinderCandidate> used;
    regions::Regions regions;
};

// Runs with the default walk rules. The counters come from the caller, so a test can start near a
// limit or carry them over several calls.
TripleOutcome attempt(const Scene& s, Attempt& r, FitCounters& counters, bool extended = false) {
    r.outcome = attempt_triple(s.binary, s.gray.width, s.gray.height, s.triple, extended, r.used,
                               r.detections, r.regions, counters);
    return r.outcome;
}

TEST(QrTripleFit, SamplingBudget) {
    const Scene s = upright();
    {
        // The first transform takes attempt numbers 1198 … 1200 and decodes at the first.
        FitCounters counters{1197, 0, false};
        Attempt r;
        EXPECT_EQ(attempt(s, r, counters), TripleOutcome::kDecoded);
        EXPECT_EQ(counters.attempts, 1200u);
        EXPECT_EQ(r.detections.size(), 1u);
    }
    {
        // With all 1200 numbers taken no transform may start, and the outcome is kBudgetExhausted,
        // not kNotDecoded, which lets a caller stop trying further triples.
        FitCounters counters{1200, 0, false};
        Attempt r;
        EXPECT_EQ(attempt(s, r, counters), TripleOutcome::kBudgetExhausted);
        EXPECT_TRUE(r.detections.empty());
        EXPECT_TRUE(r.used.empty());
    }
}

TEST(QrTripleFit, ADecodeGivesBackTheUnusedAttemptsOnlyWhereTheWalkSaysSo) {
    const Scene s = upright();
    constexpr VariantWalk kReturning{.decode_returns_unused_attempts = true};
    // Start and expected are values of counters.attempts. A transform reserves three numbers: from
    // 1197 the reserving walk ends at 1200, while the returning walk hands back the two unused
    // ones and ends at 1198.
    struct Case {
        const char* walk;
        VariantWalk rules;
        std::uint64_t start, expected;
    };
    // The symbol decodes at the first offset of the first transform: attempt start + 1.
    for (const Case& c : {Case{"reserving", VariantWalk{}, 0, 3}, Case{"reserving", VariantWalk{}, 1197, 1200},
                          Case{"returning", kReturning, 0, 1}, Case{"returning", kReturning, 1197, 1198}}) {
        FitCounters counters{c.start, 0, false};
        Attempt r;
        EXPECT_EQ(attempt_triple(s.binary, s.gray.width, s.gray.height, s.triple, false, r.used, r.detections,
                                 r.regions, counters, c.rules),
                  TripleOutcome::kDecoded)
            << c.walk;
        EXPECT_EQ(counters.attempts, c.expected) << c.walk << " from " << c.start;
    }
}

TEST(QrTripleFit, BentBudgetOnlyStopsBentAttempts) {
    const Scene s = upright();
    // The bent budget is spent before the call. The flag then records that a bent attempt was
    // skipped, and the plain decode must still succeed.
    FitCounters counters{0, kMaxBentRecoveries, false};
    Attempt r;
    EXPECT_EQ(attempt(s, r, counters, true), TripleOutcome::kDecoded);
    EXPECT_TRUE(counters.curved_budget);
    EXPECT_EQ(counters.bent, kMaxBentRecoveries);

    FitCounters fresh;
    Attempt r2;
    EXPECT_EQ(attempt(s, r2, fresh, true), TripleOutcome::kDecoded);
    EXPECT_EQ(fresh.bent, 1);  // tried first, found the symbol flat, then the plain decode
    EXPECT_FALSE(fresh.curved_budget);
    EXPECT_EQ(fresh.attempts, 3u);
}

// Two separate guards keep a symbol from being read twice, the used finders and the centre of an
// earlier detection. Clearing one of them shows that the other works alone.
TEST(QrTripleFit, DecodedSymbolBlocksItsFindersAndItsCentre) {
    const Scene s = upright();
    FitCounters counters;
    Attempt r;
    ASSERT_EQ(attempt(s, r, counters), TripleOutcome::kDecoded);
    // An ASSERT, since the lines below index used and would read past its end if it were shorter.
    ASSERT_EQ(r.used.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.used[i].x, s.triple[i].x);
    const Detection& d = r.detections[0];
    // Support is that of the weakest finder: hits of 5, 4 and 6 would give 4.
    EXPECT_EQ(d.support, std::min({s.triple[0].hits, s.triple[1].hits, s.triple[2].hits}));
    EXPECT_FALSE(d.structured_append);
    EXPECT_FALSE(d.ean_add_on);

    // The same triple again: its finders are used.
    const std::uint64_t attempts = counters.attempts;
    EXPECT_EQ(attempt(s, r, counters), TripleOutcome::kNotDecoded);
    EXPECT_EQ(counters.attempts, attempts);
    // Without the used finders the symbol's centre still matches the detection.
    r.used.clear();
    EXPECT_EQ(attempt(s, r, counters), TripleOutcome::kNotDecoded);
    EXPECT_EQ(counters.attempts, attempts);
    EXPECT_EQ(r.detections.size(), 1u);
}

TEST(QrTripleFit, GeometryRejectsImplausibleTriples) {
    const Scene s = upright();
    FitCounters counters;
    for (const auto& triple : {
             // Legs far apart in length.
             std::array<FinderCandidate, 3>{FinderCandidate{3, std::nullopt, 60, 60, 8},
                                            FinderCandidate{3, std::nullopt, 240, 60, 8},
                                            FinderCandidate{3, std::nullopt, 60, 100, 8}},
             // Collinear.
             std::array<FinderCandidate, 3>{FinderCandidate{3, std::nullopt, 60, 60, 8},
                                            FinderCandidate{3, std::nullopt, 150, 60, 8},
                                            FinderCandidate{3, std::nullopt, 240, 60, 8}},
             // Legs shorter than 10 modules.
             std::array<FinderCandidate, 3>{FinderCandidate{3, std::nullopt, 60, 60, 8},
                                            FinderCandidate{3, std::nullopt, 130, 60, 8},
                                            FinderCandidate{3, std::nullopt, 60, 130, 8}},
             // Not a number anywhere.
             std::array<FinderCandidate, 3>{FinderCandidate{3, std::nullopt, NAN, 60, 8},
                                            FinderCandidate{3, std::nullopt, 240, 60, 8},
                                            FinderCandidate{3, std::nullopt, 60, 240, NAN}},
         }) {
        // The real image stays in place, so a refusal can only come from the replaced triple.
        Scene t = s;
        t.triple = triple;
        Attempt r;
        EXPECT_EQ(attempt(t, r, counters), TripleOutcome::kNotDecoded);
    }
    EXPECT_EQ(counters.attempts, 0u);
}

TEST(QrTripleGeometry, AngleLegAndVersionLimits) {
    const FinderCandidate tl{3, std::nullopt, 0, 0, 8};
    const FinderCandidate tr{3, std::nullopt, 200, 0, 8};
    // The leg is 200 pixels long for every cosine, as c² and 1 - c² add up to 1, so only the angle
    // varies between the two checks.
    auto bl_at_cosine = [](float c) {
        return FinderCandidate{3, std::nullopt, 200 * c, 200 * std::sqrt(1 - c * c), 8};
    };
    EXPECT_TRUE(triple_geometry(tl, tr, bl_at_cosine(0.5499f)));
    EXPECT_FALSE(triple_geometry(tl, tr, bl_at_cosine(0.5601f)));

    // Axis-aligned legs: M is the finders' mean module; legs of 10 M pass, 9.9 M do not.
    const FinderCandidate near_tr{3, std::nullopt, 80, 0, 8}, near_bl{3, std::nullopt, 0, 80, 8};
    // Finder centres lie 3.5 modules inside each edge, so a leg spans the dimension less 7. With a
    // dimension of 17 + 4 × version, a leg of 80 / 8 = 10 modules gives version 0.
    const auto g = triple_geometry(tl, near_tr, near_bl);
    ASSERT_TRUE(g);
    EXPECT_FLOAT_EQ(g->module, 8.0f);
    EXPECT_FLOAT_EQ(g->version, 0.0f);
    EXPECT_FALSE(triple_geometry(tl, FinderCandidate{3, std::nullopt, 79.2f, 0, 8}, near_bl));

    // Version 7 at 31 degrees: rows and columns see the modules longer, the slant undoes it.
    const float a = 31.0f * 3.14159265f / 180.0f, len = 38.0f * 6.0f;
    const FinderCandidate rtr{3, std::nullopt, len * std::cos(a), len * std::sin(a), 6.0f / std::cos(a)};
    const FinderCandidate rbl{3, std::nullopt, -len * std::sin(a), len * std::cos(a), 6.0f / std::cos(a)};
    const FinderCandidate rtl{3, std::nullopt, 0, 0, 6.0f / std::cos(a)};
    const auto r = triple_geometry(rtl, rtr, rbl);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->version, 7.0f, 0.01f);
}

// The estimate is rounded, then tried at distances 0, 1 and 2, the lower side first, and versions
// outside 1 to 40 are dropped. So 5.5 starts at 6, and 0.4 rounds to 0, of whose neighbours only 1
// and 2 remain.
TEST(QrTripleGeometry, VersionsAroundTheEstimate) {
    EXPECT_EQ(versions_to_try(0.4f), (std::vector<int>{1, 2}));
    EXPECT_EQ(versions_to_try(40.6f), (std::vector<int>{40, 39}));
    EXPECT_EQ(versions_to_try(5.5f), (std::vector<int>{6, 5, 7, 4, 8}));
    EXPECT_TRUE(versions_to_try(NAN).empty());
}

TEST(QrTripleFit, TransposeAndTemplateHelpers) {
    const std::vector<std::uint8_t> m = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(transpose_modules(m, 3), (std::vector<std::uint8_t>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    // Nine values are not a 2 × 2 square, so the input comes back unchanged.
    EXPECT_EQ(transpose_modules(m, 2), m);
    EXPECT_EQ(transpose_modules({}, 0), std::vector<std::uint8_t>{});

    testing::Canvas c(100, 100);
    c.finder(20, 20, 6);
    // The finder spans 7 × 6 = 42 pixels from 20, which puts its centre at 41; the two vectors are
    // one module step along each axis.
    EXPECT_EQ(finder_template_mismatches(c.px, 100, 100, {41, 41}, {6, 0}, {0, 6}), 0);
    // Far outside the image every point mismatches; the count stops at 21.
    EXPECT_EQ(finder_template_mismatches(c.px, 100, 100, {-500, -500}, {6, 0}, {0, 6}), 21);
    // These coefficients only scale by 2 and shift by (10, 20), so module corner 21 lands at x =
    // 52 and y = 62. Corners run from the top left through the top right.
    const Quad q = symbol_quad({2, 0, 10, 0, 2, 20, 0, 0}, 21);
    EXPECT_EQ(q, (Quad{10, 20, 52, 20, 52, 62, 10, 62}));
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect

namespace brontive::multiformat::qr_detect {
namespace {

TEST(QrTripleFit, NoiseAndCutOffFindersNeverBreakTheSearch) {
    // Finders on the borders, overlapping one another and in noise, every triple offered with
    // bent recovery on: the search must stay inside the image and inside its budgets, and read
    // nothing.
    std::uint32_t state = 12345;
    // Unsigned arithmetic wraps, and the seed is fixed, so every run draws the same images.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    std::size_t triples = 0;
    for (int round = 0; round < 4; ++round) {
        testing::Canvas c(160 + 13 * round, 150);
        // The top four bits are all zero for about one value in sixteen, which gives sparse dark
        // specks.
        for (auto& p : c.px) p = (next() >> 28) == 0;
        for (int k = 0; k < 8; ++k) {
            // Corners range from -30 to 169 across and -30 to 159 down, so finders may be cut off
            // at any border.
            const auto x = static_cast<std::int64_t>(next() % 200) - 30;
            const auto y = static_cast<std::int64_t>(next() % 190) - 30;
            c.finder(x, y, 1 + static_cast<std::int64_t>(next() % 5));
        }
        const auto out = testing::search_and_fit(c.px, c.width, c.height, nullptr, true);
        // The margin of 3 is the size of one transform's reservation.
        EXPECT_LE(out.counters.attempts, kMaxSamplingAttempts + 3);
        EXPECT_LE(out.counters.bent, kMaxBentRecoveries);
        for (const auto& r : out.regions.regions) EXPECT_EQ(r.name, "QRCode");
        // Finders without a symbol between them: nothing to read.
        EXPECT_TRUE(out.detections.empty()) << "round " << round << " read " << out.detections[0].text;
        triples += out.triples_tried;
    }
    EXPECT_GT(triples, 0u);  // the drawn finders did reach the fitting stage
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
