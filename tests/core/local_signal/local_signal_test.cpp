/*
 * Checks how a scan profile is rescaled to its local contrast and then decoded. The half-width of
 * the neighbourhood comes from the profile's run lengths, rescale() stretches samples between the
 * extremes found within it, and decode_reusing_validated() joins the reads of the rescaled profile
 * with those of a second decoder working on the raw extrema. Scratch holds the intermediate
 * results of these steps and is reused between calls, so the tests compare its contents as well as
 * the reads. Expected values come from a plain reimplementation or from running the stages one by
 * one, and random profiles use fixed seeds so that a failure repeats.
 */
#include "core/local_signal/local_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/local_signal/profiles.h"
#include "core/modes.h"
#include "core/multi_profile/prepared/local_variants.h"
#include "core/multi_profile/window_search.h"

namespace brontive::local_signal {
namespace {

using local_test::digits_of;
using local_test::has_read;
using local_test::modules_of;
using local_test::Print;
using local_test::render;
using multi_profile::Reads;

// The digits expected from the "ean13_example" symbol that drifting_symbol() renders.
const multi_profile::Digits kExample = digits_of("5901234123457");

// Plateaus of the given widths, alternating 0.1 and 0.9, light first.
std::vector<float> plateaus(const std::vector<std::size_t>& widths) {
    std::vector<float> out;
    // Neighbouring plateaus lie on opposite sides of 0.5, so n plateaus give n - 1 crossings and n
    // - 1 counted runs.
    for (std::size_t k = 0; k < widths.size(); ++k) out.insert(out.end(), widths[k], k % 2 == 0 ? 0.1f : 0.9f);
    return out;
}

std::vector<std::size_t> repeat(std::size_t count, std::size_t width) { return std::vector<std::size_t>(count, width); }

std::vector<std::size_t> concat(std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Below 20 crossings there is no half-width. Otherwise it is 6 times the run length at sorted
// position k, counted from 0, where k is a quarter of the runs: 3-sample runs give 18. Lengths
// from 43 up share one bin, and 6 x 43 = 258 is cut to 256, while 42 still gives its full 252.
TEST(LocalSignalHalfWidth, IsSixTimesTheLowerQuartileRunLength) {
    struct Case {
        const char* what;
        std::vector<std::size_t> widths;  // the last plateau is not counted as a run
        std::optional<std::uint64_t> half;
    };
    const Case cases[] = {
        {"19 crossings", repeat(20, 3), std::nullopt},
        {"20 crossings", repeat(21, 3), 18},
        {"one-sample runs", repeat(40, 1), 6},
        {"five-sample runs", repeat(40, 5), 30},
        {"long runs cap at bin 43", repeat(25, 50), 256},
        {"42-sample runs", repeat(25, 42), 252},
        // 20 counted runs, k = 5: five short ones are not more than a quarter, six are.
        {"five of twenty short", concat(repeat(5, 1), repeat(16, 50)), 256},
        {"six of twenty short", concat(repeat(6, 1), repeat(15, 50)), 6},
    };
    for (const Case& c : cases) EXPECT_EQ(neighbourhood_half_width(plateaus(c.widths)), c.half) << c.what;
    // An empty or one-sample profile has no crossing, so it falls under the same minimum.
    EXPECT_EQ(neighbourhood_half_width(std::vector<float>{}), std::nullopt);
    EXPECT_EQ(neighbourhood_half_width(std::vector<float>{0.7f}), std::nullopt);
}

// The rescaling written the slow way: extremes of the cut neighbourhood by a plain scan.
std::vector<float> rescaled_directly(const std::vector<float>& x, std::size_t h) {
    std::vector<float> out;
    for (std::size_t j = 0; j < x.size(); ++j) {
        // The index is unsigned, so j - h would wrap around near the start; the neighbourhood is
        // cut at the profile's ends instead.
        const std::size_t from = j >= h ? j - h : 0;
        const std::size_t to = std::min(x.size() - 1, j + h);
        const float lo = *std::min_element(x.begin() + from, x.begin() + to + 1);
        const float hi = *std::max_element(x.begin() + from, x.begin() + to + 1);
        const float range = hi - lo;
        // A range under 0.25 leaves the sample as it is, which also rules out a division by zero.
        // The next test compares floats exactly, so reordering this arithmetic can make it fail
        // through rounding alone.
        out.push_back(range >= 0.25f ? std::clamp((x[j] - lo) / range, 0.0f, 1.0f) : x[j]);
    }
    return out;
}

TEST(LocalSignalRescale, UsesTheExactExtremesOfEachCutNeighbourhood) {
    std::mt19937 rng(7);
    Scratch scratch;
    int rescaled = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Plateaus of random widths (so the quartile and the half-width vary), random levels,
        // noise, and now and then a stretch of low contrast.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 900)(rng);
        const std::size_t widest = std::uniform_int_distribution<std::size_t>(1, 60)(rng);
        std::uniform_int_distribution<std::size_t> width(1, widest);
        std::uniform_real_distribution<float> noise(-0.08f, 0.08f);
        // Contrasts from 0.1 up fall on both sides of the 0.25 limit, so stretched and untouched
        // samples both occur.
        const float contrast = std::uniform_real_distribution<float>(0.1f, 1.0f)(rng);
        std::vector<float> x;
        bool dark = false;
        while (x.size() < n) {
            // Cutting the last plateau makes the profile exactly n samples long; widths start at
            // 1, so the loop ends.
            const std::size_t w = std::min(width(rng), n - x.size());
            const float level = dark ? 0.5f + contrast / 2 : 0.5f - contrast / 2;
            for (std::size_t k = 0; k < w; ++k) x.push_back(std::clamp(level + noise(rng), 0.0f, 1.0f));
            dark = !dark;
        }
        rescale(x, scratch);
        const auto half = neighbourhood_half_width(x);
        // With too few crossings the profile must come through unchanged.
        if (!half) {
            EXPECT_EQ(scratch.normalized, x);
            continue;
        }
        ++rescaled;
        ASSERT_EQ(scratch.normalized, rescaled_directly(x, static_cast<std::size_t>(*half)))
            << "n " << n << " h " << *half;
        EXPECT_EQ(scratch.block_extrema.size(), n);
    }
    // Guards against a test that passes because nearly all trials took the early exit above.
    EXPECT_GT(rescaled, 100);
}

TEST(LocalSignalRescale, FlatStretchesKeepTheirValuesAndPatternsSpanTheFullRange) {
    // A bar pattern of weak contrast (0.3 .. 0.7) next to a flat noisy stretch (0.1 .. 0.2).
    std::vector<float> x;
    // 60 plateaus of 3 samples fill indices 0 to 179, and the flat stretch fills 180 to 299. It
    // stays below 0.5 and adds no short runs, so the half-width is 6 x 3 = 18.
    for (int k = 0; k < 60; ++k) x.insert(x.end(), 3, k % 2 == 0 ? 0.3f : 0.7f);
    for (int k = 0; k < 120; ++k) x.push_back(k % 3 == 0 ? 0.2f : 0.1f);
    Scratch scratch;
    rescale(x, scratch);
    ASSERT_EQ(neighbourhood_half_width(x), 18u);
    ASSERT_EQ(scratch.normalized.size(), x.size());
    // The last neighbourhood checked here ends at 149 + 18 = 167, inside the pattern, so its
    // extremes are exactly 0.3 and 0.7 and the samples map to 0 and 1.
    for (std::size_t j = 0; j < 150; ++j) EXPECT_EQ(scratch.normalized[j], x[j] < 0.5f ? 0.0f : 1.0f) << j;
    // From 198 on the neighbourhood starts at 180 or later and sees a range of 0.1, under the 0.25
    // limit. The samples between the two loops may see both stretches and are left unchecked.
    for (std::size_t j = 180 + 18; j < x.size(); ++j) EXPECT_EQ(scratch.normalized[j], x[j]) << j;
}

// An EAN-13 whose spaces darken from 0 to 0.55 and whose bars from 0.45 to 1 along the line: at
// 0.5 the bars vanish on the left and the spaces on the right.
std::vector<float> drifting_symbol() {
    Print p;
    p.module = 3.0;
    p.blur = 1.0;
    p.quiet = 20.0;
    // Before blur, bars and spaces stay 0.45 apart along the whole line (0.45 - 0 on the left, 1 -
    // 0.55 on the right), above the 0.25 that rescaling needs, though no single threshold
    // separates them.
    p.light_first = 0.0;
    p.light_last = 0.55;
    p.dark_first = 0.45;
    p.dark_last = 1.0;
    return render(modules_of("ean13_example"), p);
}

TEST(LocalSignalDecode, ReadsAcrossDriftingContrast) {
    const std::vector<float> profile = drifting_symbol();
    std::vector<multi_profile::Run> runs;
    ASSERT_FALSE(multi_profile::sample_runs<multi_profile::kMedium>(profile, 64, runs));
    // The baseline: decoding the plain runs finds nothing, so the reads below are owed to the
    // local passes.
    ASSERT_TRUE(multi_profile::decode_positions_mode(std::span<const multi_profile::Run>(runs), 64, false, false)
                    .reads.empty());

    Scratch scratch;
    const Reads reads = decode_reusing_validated(profile, 64, false, scratch);
    EXPECT_TRUE(has_read(reads, kExample));
    // Each half does it on its own: the rescaled profile and the raw extrema.
    EXPECT_TRUE(scratch.extrema_pass.ran);
    EXPECT_FALSE(scratch.extrema_pass.ambiguous);
    // This call is handed the same extrema_pass again, so the flags left by the combined decode
    // are checked before it.
    EXPECT_TRUE(has_read(multi_profile::extrema_runs::decode_extrema_validated(profile, 64, false, scratch.extrema_pass),
                         kExample));
    multi_profile::PreparedRuns prepared;
    // A separate PreparedRuns keeps the runs of the combined decode intact for the comparison that
    // follows.
    const Reads local = multi_profile::decode_local_variants_validated(scratch.normalized, 64, false, prepared);
    EXPECT_TRUE(has_read(local, kExample));
    EXPECT_EQ(prepared.integer_runs, scratch.prepared.integer_runs);
    // The two readings of the symbol differ slightly in span; the rescaled one is kept.
    ASSERT_EQ(reads.reads.size(), 1u);
    ASSERT_EQ(local.reads.size(), 1u);
    EXPECT_EQ(reads.reads[0], local.reads[0]);
}

TEST(LocalSignalDecode, NothingFoundStillCountsTheWorkOfBothDecoders) {
    // Runs of random widths with enough crossings for both decoders, but no symbol.
    std::mt19937 rng(11);
    std::vector<std::size_t> widths;
    for (int k = 0; k < 160; ++k) widths.push_back(std::uniform_int_distribution<std::size_t>(2, 9)(rng));
    const std::vector<float> profile = plateaus(widths);
    Scratch scratch;
    const Reads reads = decode_reusing_validated(profile, 64, true, scratch);
    EXPECT_TRUE(reads.reads.empty());

    Scratch other;
    // The two passes run by hand: the local decoder needs the rescaled samples, so rescale() comes
    // first, while the extrema decoder takes the raw profile.
    rescale(profile, other);
    const Reads local = multi_profile::decode_local_variants_validated(other.normalized, 64, true, other.prepared);
    const Reads extrema =
        multi_profile::extrema_runs::decode_extrema_validated(profile, 64, true, other.extrema_pass);
    // Without these two checks the sums below could hold as 0 = 0 + 0.
    EXPECT_GT(local.windows, 0u);
    EXPECT_GT(extrema.windows, 0u);
    EXPECT_EQ(reads.windows, local.windows + extrema.windows);
    EXPECT_EQ(reads.measured, local.measured + extrema.measured);
    EXPECT_EQ(reads.decode_attempts, local.decode_attempts + extrema.decode_attempts);
    EXPECT_EQ(scratch.extrema_pass.decoder_calls, extrema.decode_attempts);
}

TEST(LocalSignalDecode, AScratchCarriesNothingFromOneProfileToTheNext) {
    const std::vector<float> first = drifting_symbol();
    Print p;
    p.module = 2.3;
    p.blur = 0.7;
    const std::vector<float> second = render(modules_of("ean13_lead3"), p);
    // Ten plateaus give 9 crossings, fewer than the 20 needed, so results left over from the
    // larger first profile would show up here.
    const std::vector<float> plain = plateaus(repeat(10, 7));  // too few crossings to rescale

    for (const auto* profile : {&second, &plain}) {
        Scratch used;
        // Fills the scratch with the results of another symbol; it must then match a fresh one in
        // its reads and in its intermediate lists.
        decode_reusing_validated(first, 64, true, used);
        Scratch fresh;
        const Reads expected = decode_reusing_validated(*profile, 64, true, fresh);
        EXPECT_EQ(decode_reusing_validated(*profile, 64, true, used), expected);
        EXPECT_EQ(used.normalized, fresh.normalized);
        EXPECT_EQ(used.block_extrema.size(), fresh.block_extrema.size());
        EXPECT_EQ(used.prepared.integer_runs, fresh.prepared.integer_runs);
        EXPECT_EQ(used.prepared.subsample_runs, fresh.prepared.subsample_runs);
        EXPECT_EQ(used.prepared.reused, fresh.prepared.reused);
        EXPECT_EQ(used.extrema_pass.extrema, fresh.extrema_pass.extrema);
        EXPECT_EQ(used.extrema_pass.edge_runs, fresh.extrema_pass.edge_runs);
        EXPECT_EQ(used.extrema_pass.examined, fresh.extrema_pass.examined);
    }
    Scratch scratch;
    // Shows that the second profile does hold a readable symbol, so the comparison above was not
    // between two empty results.
    EXPECT_TRUE(has_read(decode_reusing_validated(second, 64, false, scratch), digits_of("3456789012340")));
}

TEST(LocalSignalDecode, OneSampleProfile) {
    Scratch scratch;
    const Reads reads = decode_reusing_validated(std::vector<float>{0.8f}, 64, true, scratch);
    EXPECT_TRUE(reads.reads.empty());
    EXPECT_EQ(scratch.normalized, std::vector<float>{0.8f});
    // 0.8 lies above 0.5, so the one sample forms a single dark run from 0 to 1.
    EXPECT_EQ(scratch.prepared.integer_runs, (std::vector<multi_profile::Run>{{0, 1, true}}));
    EXPECT_EQ(scratch.prepared.subsample_runs, (std::vector<multi_profile::SubsampleRun>{{0.0, 1.0, true}}));
    EXPECT_FALSE(scratch.extrema_pass.ran);

    // The scratch still holds the one-sample results, so an empty profile has to clear them rather
    // than return early and leave them.
    EXPECT_EQ(decode_reusing_validated(std::vector<float>{}, 64, true, scratch).reads.size(), 0u);
    EXPECT_TRUE(scratch.normalized.empty());
    EXPECT_TRUE(scratch.prepared.integer_runs.empty());
}

TEST(LocalSignalDecode, SurvivesSamplesItWasNeverMeantToSee) {
    // The caller validates its profiles; values outside [0, 1], infinities and NaNs must still
    // not upset anything.
    std::mt19937 rng(5);
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), -3.0f, 7.5f, 0.5f};
    // One scratch serves all trials, so odd values left by one profile are also present when the
    // next is decoded.
    Scratch scratch;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<float> profile;
        // Zero is included, so empty profiles can turn up between long ones.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 3000)(rng);
        for (std::size_t i = 0; i < n; ++i) {
            const bool strange = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
            profile.push_back(strange ? odd[std::uniform_int_distribution<int>(0, 5)(rng)]
                                      : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
        }
        EXPECT_NO_THROW(decode_reusing_validated(profile, 64, trial % 2 == 0, scratch));
        EXPECT_EQ(scratch.normalized.size(), n);
    }
}

}  // namespace
}  // namespace brontive::local_signal
