/*
 * Checks the window search over run lists and the one-call decoder built on it. A test lays out
 * quiet zones and symbol widths with Line, turns them into integer runs, sub-sample runs or a
 * darkness profile, and compares the resulting reads, observations and counters with values worked
 * out from the layout. The counters separate the stages: a window can be counted without being
 * measured, measured without being decoded, and decoded without leaving a read. The helpers
 * between the tests distort ideal widths just enough to land on one side of a limit. The typed
 * tests at the end repeat the path from samples to reads for the four modes, whose decoders differ
 * in how they treat the cap.
 */
#include "core/multi_profile/window_search.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "core/multi_profile/run_lists.h"
#include "core/run_ean/ean_widths.h"
#include "core/run_ean/evidence.h"

namespace brontive::multi_profile {
namespace {

using run_ean::testing::ideal_widths;
using run_ean::testing::kExample;
using run_ean::testing::spread;
using testing::Line;

std::vector<float> reversed(std::vector<float> w) {
    std::reverse(w.begin(), w.end());
    return w;
}

// Ideal widths with one unit moved from the first to the second element of one character, so
// that the symbol still reads, with a small error, over the same span.
std::vector<float> nudged(std::vector<float> w, float by) {
    // Elements 0 to 2 are the start guard, so 3 and 4 are the first space and bar of the first
    // character. The sum stays the same; `by` must be less than the width of element 3 to keep
    // that width positive.
    w[3] -= by;
    w[4] += by;
    return w;
}

// The example at five samples per module with every bar two samples wider and every space two
// narrower: an ink spread of 0.4 module in whole samples.
std::vector<float> inked_by_two_samples() { return spread(run_ean::testing::scaled(ideal_widths(kExample), 5.0f), 2.0f); }

// Replaces only the thirteenth digit, in a copy. The result has a failing check digit only if
// `check` differs from the right one.
Digits with_check(Digits d, std::uint8_t check) {
    d[12] = check;
    return d;
}

// The two flags are bias correction and short-quiet mode, both off here. The overloads let a test
// pass whole-sample or fractional runs in the same way.
Reads plain(const std::vector<multi_profile::Run>& runs, std::uint64_t cap = 64) { return decode_positions_mode(runs, cap, false, false); }
Reads plain(const std::vector<SubsampleRun>& runs, std::uint64_t cap = 64) {
    return decode_positions_mode(runs, cap, false, false);
}

TEST(WindowSearch, ReadsZintSymbolsInBothDirections) {
    for (const auto& symbol : run_ean::testing::zint_ean13_symbols()) {
        for (double scale : {1.0, 2.0, 3.0}) {
            SCOPED_TRACE(::testing::Message() << symbol.id << " x" << scale);
            for (bool mirrored : {false, true}) {
                const auto w = mirrored ? reversed(symbol.widths) : symbol.widths;
                const auto runs = Line().space(10 * scale).symbol(w, scale).space(10 * scale).integer();
                // One space, 59 symbol elements (3 + 24 + 5 + 24 + 3) and one space: exactly one
                // window.
                ASSERT_EQ(runs.size(), 61u);
                const Reads r = plain(runs);
                ASSERT_EQ(r.reads.size(), 1u) << "mirrored " << mirrored;
                EXPECT_EQ(r.reads[0].digits, symbol.digits);
                // Positions count from sample centres, so an edge before sample 10 lies at 9.5. At
                // scale 2 the symbol covers samples 20 to 209 and the span is 19.5 to 209.5, the
                // same for a mirrored symbol.
                EXPECT_EQ(r.reads[0].start, 10 * scale - 0.5);
                EXPECT_EQ(r.reads[0].end, 105 * scale - 0.5);
                EXPECT_FLOAT_EQ(r.reads[0].mean_error, 0.0f);
                EXPECT_FLOAT_EQ(r.reads[0].min_margin, 0.5f);
                // A real symbol never reads backwards, so one direction leaves one observation.
                ASSERT_EQ(r.observations.size(), 1u);
                EXPECT_TRUE(r.observations[0].check_ok);
                EXPECT_EQ(r.observations[0].digits, symbol.digits);
                EXPECT_EQ(r.windows, 1u);
                EXPECT_EQ(r.measured, 1u);
                EXPECT_EQ(r.guard_consistent, 1u);
                // One window is tried in both reading directions, hence two attempts for one read.
                EXPECT_EQ(r.decode_attempts, 2u);
                EXPECT_EQ(r.bias_corrected, 0u);
                EXPECT_TRUE(r.conflicts.empty());
                EXPECT_FALSE(r.truncated || r.observations_dropped);
            }
        }
    }
}

TEST(WindowSearch, WindowPositions) {
    const auto full = Line().space(10).symbol(ideal_widths(kExample)).space(10).integer();
    // One run short of a window: the empty result.
    const std::vector<multi_profile::Run> sixty(full.begin(), full.end() - 1);
    EXPECT_EQ(plain(sixty), Reads{});

    // A leading bar: position 0 is followed by a space and is no window; position 1 is.
    auto shifted = Line().space(4).bar(5).space(10).symbol(ideal_widths(kExample)).space(10).integer();
    // Line can only start with a space, so a list that starts with a bar is made by dropping the
    // first of 63 runs. The others keep their positions, so the list now starts at 4 and not at 0.
    shifted.erase(shifted.begin());
    ASSERT_EQ(shifted.size(), 62u);
    ASSERT_TRUE(shifted[0].dark);
    const Reads r = plain(shifted);
    EXPECT_EQ(r.windows, 1u);
    ASSERT_EQ(r.reads.size(), 1u);
    EXPECT_EQ(r.reads[0].digits, kExample);
}

// Whole-sample widths of the example symbol shrunk to `span` samples by narrowing its widest
// elements.
std::vector<float> squeezed(std::size_t span) {
    // Each step takes one sample from the first of the widest elements. The 59 elements hold 95 -
    // 59 = 36 samples above one each, so the 20 steps down to 75 leave every element at least one
    // sample wide. A span below 59 would break that.
    auto w = ideal_widths(kExample);
    float total = 95;
    while (total > static_cast<float>(span)) {
        auto widest = std::max_element(w.begin(), w.end());
        *widest -= 1;
        total -= 1;
    }
    return w;
}

// 76 samples over 95 modules are 0.8 sample per module, 75 are about 0.79. Both windows are
// counted, but the narrower one is dropped before it is measured. The quiet zones are wide enough
// that the span alone decides.
TEST(WindowSearch, ModuleFloor) {
    for (std::size_t span : {75u, 76u}) {
        SCOPED_TRACE(span);
        const Reads r = plain(Line().space(20).symbol(squeezed(span)).space(20).integer());
        EXPECT_EQ(r.windows, 1u);
        EXPECT_EQ(r.measured, span >= 76 ? 1u : 0u);
    }
}

TEST(WindowSearch, PlainModeNeedsSevenModuleQuietZones) {
    struct Case {
        double leading, trailing;
        bool measured;
    };
    // One module is one unit here, so the zones are given directly in modules. Exactly 7 passes,
    // and 6.99 on either side is enough to drop the window however wide the other side is. Such
    // widths need sub-sample runs, since integer() demands whole ones.
    for (const Case c : {Case{7, 7, true}, Case{6.99, 20, false}, Case{20, 6.99, false}, Case{7, 40, true}}) {
        SCOPED_TRACE(::testing::Message() << c.leading << " / " << c.trailing);
        const Reads r = plain(Line().space(c.leading).symbol(ideal_widths(kExample)).space(c.trailing).subsample());
        EXPECT_EQ(r.measured, c.measured ? 1u : 0u);
        EXPECT_EQ(r.reads.size(), c.measured ? 1u : 0u);
    }
}

Reads short_quiet(const std::vector<SubsampleRun>& runs) { return decode_positions_mode(runs, 64, false, true); }

TEST(WindowSearch, ShortQuietModeLeavesFullQuietZonesToThePlainMode) {
    const auto runs = Line().space(10).symbol(ideal_widths(kExample)).space(10).subsample();
    const Reads r = short_quiet(runs);
    EXPECT_EQ(r.windows, 1u);
    // The window is still counted above; it is turned away before measuring, so no decode is spent
    // on it.
    EXPECT_EQ(r.measured, 0u);
    EXPECT_TRUE(r.reads.empty());
}

TEST(WindowSearch, ShortQuietModeReadsOneSidedWindowsOnlyFromTheWideSide) {
    const auto w = ideal_widths(kExample);
    // Leading quiet zone 10 modules, trailing 2 and then more runs: one-sided.
    const Reads forward = short_quiet(Line().space(10).symbol(w).space(2).bar(3).space(20).subsample());
    // The 63 runs offer two places for a window, positions 0 and 2. The second would take the
    // one-module space inside the start guard as its leading quiet zone and is not measured.
    EXPECT_EQ(forward.measured, 1u);
    ASSERT_EQ(forward.reads.size(), 1u);
    EXPECT_EQ(forward.reads[0].digits, kExample);
    EXPECT_EQ(forward.observations.size(), 1u);

    // The same line mirrored: the reversed direction reads it.
    const Reads mirrored = short_quiet(Line().space(20).bar(3).space(2).symbol(reversed(w)).space(10).subsample());
    // Here the wide zone is at the right end, which is the front when the line is read in reverse.
    ASSERT_EQ(mirrored.reads.size(), 1u);
    EXPECT_EQ(mirrored.reads[0].digits, kExample);

    // Ending the line in the short quiet zone leaves the window without a class.
    const Reads at_end = short_quiet(Line().space(10).symbol(w).space(2).subsample());
    EXPECT_EQ(at_end.windows, 1u);
    EXPECT_EQ(at_end.measured, 0u);
}

TEST(WindowSearch, ShortQuietModeWantsTheWiderQuietZoneInFront) {
    struct Case {
        double leading, trailing;
        bool mirrored;
        bool read;
    };
    // Even windows read in either direction; ordinary ones only with 6 modules before the
    // symbol in the reading direction (a mirrored symbol is read in the reversed direction).
    for (const Case c : {Case{5, 5, false, true}, Case{5, 5, true, true}, Case{6.5, 3.5, false, true},
                         Case{6.5, 3.5, true, false}, Case{3.5, 6.5, false, false}, Case{3.5, 6.5, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.leading << " / " << c.trailing << " mirrored " << c.mirrored);
        const auto w = c.mirrored ? reversed(ideal_widths(kExample)) : ideal_widths(kExample);
        const Reads r = short_quiet(Line().space(c.leading).symbol(w).space(c.trailing).subsample());
        EXPECT_EQ(r.measured, 1u);
        // Both directions count as attempts in every case, so a refused direction shows in the
        // reads and not in this counter.
        EXPECT_EQ(r.decode_attempts, 2u);
        // With 6.5 / 3.5 and a mirrored symbol, the digits only come out in the reversed
        // direction, and there 3.5 modules lie in front, fewer than the 6 required, so nothing is
        // read.
        ASSERT_EQ(r.reads.size(), c.read ? 1u : 0u);
        if (c.read) {
            EXPECT_EQ(r.reads[0].digits, kExample);
        }
    }
}

TEST(WindowSearch, GuardTestOnlyCounts) {
    for (float first_bar : {1.6f, 1.7f}) {
        SCOPED_TRACE(first_bar);
        auto w = ideal_widths(kExample);
        w[0] = first_bar;
        const Reads r = plain(Line().space(10).symbol(w).space(10).subsample());
        EXPECT_EQ(r.measured, 1u);
        // At 1.7 the guard test fails, yet both attempts are still made: the test feeds a counter
        // and does not hold back the decoder.
        EXPECT_EQ(r.decode_attempts, 2u);
        // The exact comparison of floats holds because first_bar is a copy of the same literal.
        const bool within = first_bar == 1.6f;
        EXPECT_EQ(r.guard_consistent, within ? 1u : 0u);
        EXPECT_EQ(r.reads.size(), within ? 1u : 0u);
    }
}

TEST(WindowSearch, ShortQuietModeIsStricterForOneSidedWindows) {
    // Bars widened by 0.2 module: a clean read, but not clean enough for a one-sided window.
    const auto w = spread(ideal_widths(kExample), 0.2f);
    const auto evidence = run_ean::decode_visual_evidence(w);
    ASSERT_TRUE(evidence.has_value());
    // These conditions keep the example in the band where the two kinds of window differ: an error
    // above 0.035 but no more than 0.06. Outside it, the expectations below would no longer show
    // the stricter rule for one-sided windows.
    ASSERT_GT(evidence->mean_error, 0.035f);
    ASSERT_LE(evidence->mean_error, 0.06f);
    ASSERT_GE(evidence->min_margin, 0.2f);

    // Guard module 3.2 / 3; trailing quiet 4 is 3.75 of them: an ordinary window.
    const Reads ordinary = short_quiet(Line().space(12).symbol(w).space(4).subsample());
    EXPECT_EQ(ordinary.measured, 1u);
    ASSERT_EQ(ordinary.reads.size(), 1u);
    EXPECT_EQ(ordinary.reads[0].digits, kExample);

    // The trailing zone is now 2 / (3.2 / 3) = 1.875 guard modules with more runs behind it. The
    // same widths are decoded as before, but the result is kept neither as a read nor as an
    // observation.
    const Reads one_sided = short_quiet(Line().space(12).symbol(w).space(2).bar(3).space(20).subsample());
    EXPECT_EQ(one_sided.measured, 1u);
    EXPECT_EQ(one_sided.decode_attempts, 2u);
    EXPECT_TRUE(one_sided.reads.empty());
    EXPECT_TRUE(one_sided.observations.empty());
}

TEST(WindowSearch, BiasCorrection) {
    const auto ideal = Line().space(10).symbol(ideal_widths(kExample)).space(10).subsample();
    // No bias to remove: the window is measured but not decoded.
    const Reads unbiased = decode_positions_mode(ideal, 64, true, false);
    // With correction on, decoding depends on there being a bias to take off, so exact widths cost
    // no attempt and give no read in this mode.
    EXPECT_EQ(unbiased.measured, 1u);
    EXPECT_EQ(unbiased.bias_corrected, 0u);
    EXPECT_EQ(unbiased.decode_attempts, 0u);
    EXPECT_TRUE(unbiased.reads.empty());

    // Ink spread of 0.35 module is beyond the decoder until it is corrected.
    const auto inked = Line().space(10).symbol(spread(ideal_widths(kExample), 0.35f)).space(10).subsample();
    const Reads raw = decode_positions_mode(inked, 64, false, false);
    EXPECT_EQ(raw.decode_attempts, 2u);
    EXPECT_TRUE(raw.reads.empty());
    EXPECT_TRUE(raw.observations.empty());

    const Reads corrected = decode_positions_mode(inked, 64, true, false);
    EXPECT_EQ(corrected.measured, 1u);
    // The raw guard bars and space are 1.35, 0.65 and 1.35 modules, which still pass the guard
    // test although the symbol does not decode uncorrected.
    EXPECT_EQ(corrected.guard_consistent, 1u);
    EXPECT_EQ(corrected.bias_corrected, 1u);
    EXPECT_EQ(corrected.bias_guard_consistent, 1u);
    ASSERT_EQ(corrected.reads.size(), 1u);
    EXPECT_EQ(corrected.reads[0].digits, kExample);
    // The spread is the same on all bars and spaces, so removing it gives back the ideal widths up
    // to float rounding; hence a tolerance and not an exact zero.
    EXPECT_NEAR(corrected.reads[0].mean_error, 0.0f, 1e-6f);
}

// The spread at which the example with a wrong check digit decodes with a mean error in the
// given range.
float spread_for(const Digits& digits, float above, float at_most) {
    // Tries spreads in steps of 0.005 module and returns the first that fits. Spreads that do not
    // decode are skipped, and a margin of at least 0.1 is required as well. The range excludes
    // `above` and includes `at_most`, so neighbouring ranges do not share an error value.
    for (float s = 0.0f; s < 0.4f; s += 0.005f) {
        auto e = run_ean::decode_visual_evidence(spread(ideal_widths(digits), s));
        if (e && e->mean_error > above && e->mean_error <= at_most && e->min_margin >= 0.1f) return s;
    }
    // The failure is recorded but does not stop the caller, which goes on with a spread of 0, that
    // is, with ideal widths.
    ADD_FAILURE() << "no spread gives a mean error in (" << above << ", " << at_most << "]";
    return 0.0f;
}

TEST(WindowSearch, CheckDigitFailuresAreObservedOnlyWhenClean) {
    const Digits wrong = with_check(kExample, 8);
    const float clean = spread_for(wrong, 0.04f, 0.06f);
    const Reads observed = plain(Line().space(10).symbol(spread(ideal_widths(wrong), clean)).space(10).subsample());
    EXPECT_TRUE(observed.reads.empty());
    ASSERT_EQ(observed.observations.size(), 1u);
    EXPECT_FALSE(observed.observations[0].check_ok);
    EXPECT_EQ(observed.observations[0].digits, wrong);

    // Same digits, with the error moved past 0.06. spread_for has already shown that these widths
    // decode, so the empty lists below come from the limit on the error and not from a failed
    // decode.
    const float rough = spread_for(wrong, 0.06f, 0.12f);
    const Reads dropped = plain(Line().space(10).symbol(spread(ideal_widths(wrong), rough)).space(10).subsample());
    EXPECT_TRUE(dropped.reads.empty());
    EXPECT_TRUE(dropped.observations.empty());
    EXPECT_EQ(dropped.decode_attempts, 2u);
}

// Run lists from several lines laid over each other, so that windows overlap on the line.
std::vector<SubsampleRun> overlaid(const std::vector<std::pair<Line, double>>& lines) {
    // The parts are appended, not merged or sorted: positions can jump back at a joint, and two
    // spaces meet there. Each line's runs stay together and start with a space, so its own window
    // is found as if it stood alone.
    std::vector<SubsampleRun> runs;
    for (const auto& [line, origin] : lines) {
        const auto part = line.subsample(origin);
        runs.insert(runs.end(), part.begin(), part.end());
    }
    return runs;
}

Line framed(const std::vector<float>& symbol) { return Line().space(10).symbol(symbol).space(10); }

TEST(WindowSearch, OverlappingReadsWithOtherDigitsAreWithdrawn) {
    const auto symbols = run_ean::testing::zint_ean13_symbols();
    ASSERT_GE(symbols.size(), 3u);
    const Reads r = plain(overlaid({{framed(symbols[0].widths), 0.0},
                                    {framed(symbols[1].widths), 5.0},
                                    {framed(symbols[2].widths), 200.0}}));
    // The first two symbols cover 9.5 to 104.5 and 14.5 to 109.5, so they overlap; the third
    // starts at 209.5, clear of both. Withdrawing a read does not remove its observation, so all
    // three stay listed.
    EXPECT_EQ(r.observations.size(), 3u);
    EXPECT_EQ(r.conflicted, 2u);
    EXPECT_EQ(r.conflicts, (std::vector<Span>{{9.5, 104.5}, {14.5, 109.5}}));
    ASSERT_EQ(r.reads.size(), 1u);
    EXPECT_EQ(r.reads[0].digits, symbols[2].digits);
}

TEST(WindowSearch, EqualReadsKeepTheLowerError) {
    const auto ideal = ideal_widths(kExample);
    const auto rough = nudged(ideal, 0.3f);
    const auto rough_evidence = run_ean::decode_evidence(rough);
    ASSERT_TRUE(rough_evidence.has_value());
    ASSERT_GT(rough_evidence->mean_error, 0.0f);
    // The rough copy comes first in the list, so keeping the exact one shows that the lower error
    // decides and not the order of arrival.
    const Reads r = plain(overlaid({{framed(rough), 0.0}, {framed(ideal), 0.0}}));
    EXPECT_EQ(r.conflicted, 0u);
    // Two observations: equal digits and span, but different errors are kept once.
    EXPECT_EQ(r.observations.size(), 1u);
    EXPECT_FLOAT_EQ(r.observations[0].mean_error, 0.0f);
    ASSERT_EQ(r.reads.size(), 1u);
    EXPECT_FLOAT_EQ(r.reads[0].mean_error, 0.0f);
}

// Five distinct symbols in a row, one of them mirrored.
Line five_symbols() {
    // Needs at least five symbols in the table. Symbol k starts at 10 + 105k, sharing each
    // 10-module zone with its neighbour, and the line is 535 units long, within the splitter's
    // bounds of 64 and 4096 samples.
    const auto symbols = run_ean::testing::zint_ean13_symbols();
    Line line;
    line.space(10);
    for (std::size_t k = 0; k < 5; ++k) {
        line.symbol(k == 2 ? reversed(symbols[k].widths) : symbols[k].widths);
        line.space(10);
    }
    return line;
}

TEST(WindowSearch, CapKeepsTheFirstReadsOnTheLine) {
    const auto symbols = run_ean::testing::zint_ean13_symbols();
    const auto runs = five_symbols().integer();
    const Reads four = plain(runs, 4);
    EXPECT_TRUE(four.truncated);
    ASSERT_EQ(four.reads.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(four.reads[k].digits, symbols[k].digits);
        // The starts are 9.5, 114.5, 219.5 and 324.5. The third symbol is mirrored, yet its start
        // is still the left edge on the line, not the edge where reading begins.
        EXPECT_EQ(four.reads[k].start, 9.5 + 105.0 * static_cast<double>(k));
    }
    const Reads five = plain(runs, 5);
    // Reaching the cap exactly is not truncation; the flag needs a read that was left out.
    EXPECT_FALSE(five.truncated);
    EXPECT_EQ(five.reads.size(), 5u);
}

TEST(WindowSearch, SubsampleRunsOnWholeEdgesMatchIntegerRuns) {
    Line line = five_symbols();
    // Adds a symbol with ink spread and a narrow trailing zone, so that the bias and short-quiet
    // paths have something to work on. Its widths are whole, for instance 5 + 2 = 7 for a narrow
    // bar and 5 - 2 = 3 for a narrow space, as integer() requires.
    line.symbol(inked_by_two_samples()).space(3).bar(2).space(30);
    const auto runs = line.integer();
    for (bool bias : {false, true}) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "bias " << bias << " short quiet " << quiet);
            const Reads integer = decode_positions_mode(runs, 64, bias, quiet);
            // Compares the whole result for equality, with no tolerance on errors or positions, so
            // arithmetic that differs between the two run types would show here.
            EXPECT_EQ(decode_positions_mode(testing::as_subsample(runs), 64, bias, quiet), integer);
        }
    }
}

// The one-call decoder of each core.
template <Mode M>
Expected<Reads, profile::Error> decode(const std::vector<float>& profile, std::uint64_t cap, bool bias) {
    // The condition depends on M, so only the call that fits the mode is instantiated. Where the
    // decoder takes no cap, `cap` has no effect.
    if constexpr (M.decode_takes_cap) {
        return decode_mode<M>(profile, cap, bias);
    } else {
        return decode_mode<M>(profile, bias);
    }
}


template <class T>
class DecodeMode : public ::testing::Test {};
TYPED_TEST_SUITE(DecodeMode, testing::AllModes);

TYPED_TEST(DecodeMode, DecodesTheRunsOfAProfile) {
    constexpr Mode M = TypeParam::value;
    const Line line = five_symbols();
    const auto result = decode<M>(line.profile(), 64, false);
    ASSERT_TRUE(result.has_value());
    // Splitting and searching in one call must give the same result as searching the known runs;
    // the cap of 64 matches the default of plain().
    EXPECT_EQ(*result, plain(line.integer()));
    EXPECT_EQ(result->reads.size(), 5u);
}

TYPED_TEST(DecodeMode, ReportsTheSplitError) {
    constexpr Mode M = TypeParam::value;
    auto too_short = decode<M>(std::vector<float>(63, 0.0f), 64, false);
    ASSERT_FALSE(too_short.has_value());
    EXPECT_EQ(too_short.error(), profile::Error::Length);

    auto profile = five_symbols().profile();
    // Sample 3 lies in the leading quiet zone, outside all symbols. One bad sample there still
    // fails the whole call instead of giving partial reads.
    profile[3] = std::numeric_limits<float>::quiet_NaN();
    auto bad = decode<M>(profile, 64, false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), profile::Error::Value);
}

TYPED_TEST(DecodeMode, CapHandling) {
    constexpr Mode M = TypeParam::value;
    const auto profile = five_symbols().profile();
    if constexpr (M.decode_takes_cap) {
        const auto four = decode<M>(profile, 4, false);
        ASSERT_TRUE(four.has_value());
        EXPECT_EQ(four->reads.size(), 4u);
        EXPECT_TRUE(four->truncated);
        // A cap of 0 tells the cores apart: an error where the splitter checks the range, an empty
        // but truncated result where only the search sees the cap, and all five reads where no cap
        // is taken.
        const auto none = decode<M>(profile, 0, false);
        if constexpr (M.split_checks_cap) {
            ASSERT_FALSE(none.has_value());
            EXPECT_EQ(none.error(), profile::Error::Length);
        } else {
            // The splitter of this core does not range-check the cap.
            ASSERT_TRUE(none.has_value());
            EXPECT_TRUE(none->reads.empty());
            EXPECT_TRUE(none->truncated);
        }
    } else {
        const auto all = decode<M>(profile, 0, false);
        ASSERT_TRUE(all.has_value());
        EXPECT_EQ(all->reads.size(), 5u);
    }
}

TYPED_TEST(DecodeMode, BiasReachesTheSearch) {
    constexpr Mode M = TypeParam::value;
    // The guard is 7 + 3 + 7 = 17 samples, a guard module of about 5.67, so 40 samples make about
    // 7.06 modules, just over the seven that are needed. Narrower zones could lose the window for
    // a reason other than bias.
    const auto profile = Line().space(40).symbol(inked_by_two_samples()).space(40).profile();
    const auto raw = decode<M>(profile, 64, false);
    ASSERT_TRUE(raw.has_value());
    // A spread of 0.4 module is too much for the uncorrected decoder, so the read below can only
    // come from the flag being passed on to the search.
    EXPECT_TRUE(raw->reads.empty());
    const auto corrected = decode<M>(profile, 64, true);
    ASSERT_TRUE(corrected.has_value());
    EXPECT_EQ(corrected->bias_corrected, 1u);
    ASSERT_EQ(corrected->reads.size(), 1u);
    EXPECT_EQ(corrected->reads[0].digits, kExample);
}

}  // namespace
}  // namespace brontive::multi_profile
