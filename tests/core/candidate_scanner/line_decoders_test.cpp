/*
 * Checks the two decoders that turn one sampled line into digits with a start, an end and a
 * direction. run_decode works on the runs of bars and spaces and slides a window over them, while
 * profile_decode works on the gray profile and accepts certain lengths in each mode. Both read
 * scanner.profile, which must be set before the call, and add their counts to the Work passed in.
 * The scanner keeps state between calls, such as the runs, the profile conflicts and, in some
 * modes, a cache of decoded profiles, so several tests reuse one scanner to check that old state
 * does no harm.
 */
#include "core/candidate_scanner/line_decoders.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/run_ean/ean_widths.h"
#include "modes.h"

namespace brontive::candidate_scanner {
namespace {

using run_ean::testing::ideal_widths;
using run_ean::testing::kExample;
using run_ean::testing::zint_ean13_symbols;
using testing::AllCores;
using testing::draw_runs;

// A new scanner and Work are made for each test, but they are shared by the calls within it, so
// counters add up there. Tests that compare exact counts per case use a local Work.
template <class C>
class CandidateLineDecoders : public ::testing::Test {
protected:
    static constexpr Mode M = C::mode;
    CandidateScanner<M> scanner;
    Work<M> work;
};
TYPED_TEST_SUITE(CandidateLineDecoders, AllCores);

// Works on its own copy, so the caller's line stays as it was.
std::vector<float> reversed(std::vector<float> p) {
    std::reverse(p.begin(), p.end());
    return p;
}

TYPED_TEST(CandidateLineDecoders, RunDecodeReadsEverySymbolBothWays) {
    for (const auto& symbol : zint_ean13_symbols()) {
        // 20 light samples, 95 modules of 2 samples, light up to 300.
        const std::vector<float> line = draw_runs(symbol.widths, 2, 20, 300);
        this->scanner.profile = line;
        LineDecode r = this->scanner.run_decode(this->work);
        ASSERT_TRUE(r.found) << symbol.id;
        EXPECT_EQ(r.direction, 0);
        EXPECT_EQ(r.digits, symbol.digits);
        // Edges lie between samples: the change from sample 19 to sample 20 is at 19.5.
        EXPECT_EQ(r.start, 19.5);
        EXPECT_EQ(r.end, 20 + 190 - 0.5);
        // The 59 runs of the symbol and the light run on either side.
        EXPECT_EQ(this->scanner.runs.size(), 61U);

        this->scanner.profile = reversed(line);
        r = this->scanner.run_decode(this->work);
        ASSERT_TRUE(r.found) << symbol.id;
        // The direction tells that the symbol was read backwards; start and end still rise along
        // the line.
        EXPECT_EQ(r.direction, 1);
        EXPECT_EQ(r.digits, symbol.digits);
        // Sample i moves to 299 - i, so the old end 209.5 becomes the start 89.5 and the old start
        // 19.5 becomes the end 279.5.
        EXPECT_EQ(r.start, 300 - 210 - 0.5);
        EXPECT_EQ(r.end, 300 - 20 - 0.5);
    }
}

TYPED_TEST(CandidateLineDecoders, RunDecodeWindowsAndQuietZones) {
    const std::vector<float> symbol = ideal_widths(kExample);
    struct Case {
        const char* name;
        std::vector<float> line;
        std::uint64_t windows, quiet;
        bool found;
    };
    // With 12 light samples of which 3 are overpainted, the line has 62 runs and 9 modules of
    // quiet remain. Of the two possible windows the first starts on a bar and is skipped.
    std::vector<float> leading_bar = draw_runs(symbol, 1, 12, 130);
    std::fill(leading_bar.begin(), leading_bar.begin() + 3, testing::kBar);  // run 0 is a bar
    // Without light on the left there are just 59 + 1 = 60 runs, one short of a window.
    std::vector<float> no_left_quiet = draw_runs(symbol, 1, 0, 130);         // 60 runs
    // The lines have one sample per module, so the lead is the left quiet zone in modules. The
    // right one is total - lead - 95: 25 for a total of 130 and 111 - 10 - 95 = 6 in the last
    // case.
    const Case cases[] = {
        {"61 runs: one window", draw_runs(symbol, 1, 10, 130), 1, 1, true},
        {"60 runs: none", no_left_quiet, 0, 0, false},
        {"window starting with a space is skipped", leading_bar, 1, 1, true},
        {"left quiet of 7 modules passes", draw_runs(symbol, 1, 7, 130), 1, 1, true},
        {"left quiet of 6 modules fails", draw_runs(symbol, 1, 6, 130), 1, 0, false},
        {"right quiet of 6 modules fails", draw_runs(symbol, 1, 10, 111), 1, 0, false},
    };
    for (const Case& c : cases) {
        Work<TestFixture::M> work;
        this->scanner.profile = c.line;
        const LineDecode r = this->scanner.run_decode(work);
        EXPECT_EQ(work.run_windows, c.windows) << c.name;
        EXPECT_EQ(work.quiet_pass, c.quiet) << c.name;
        EXPECT_EQ(work.guard_pass, c.quiet) << c.name;
        // A window that passes the quiet test is decoded twice, once in each direction. One that
        // fails costs no decoder call.
        EXPECT_EQ(work.run_decoder_calls, 2 * c.quiet) << c.name;
        EXPECT_EQ(r.found, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(r.digits, kExample) << c.name;
        }
    }
}

TYPED_TEST(CandidateLineDecoders, RunDecodeModuleBelowLimitFailsQuietTest) {
    // Every width 1 sample except 16 modules' worth merged away: 95 modules in 75 samples.
    std::vector<float> line(20, testing::kSpace);
    // The first 16 runs take 2 samples and the other 43 take 1, together 75.
    for (int i = 0; i < 59; ++i) line.insert(line.end(), i < 16 ? 2 : 1, i % 2 == 0 ? testing::kBar : testing::kSpace);
    line.resize(150, testing::kSpace);
    this->scanner.profile = line;
    const LineDecode r = this->scanner.run_decode(this->work);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(this->work.run_windows, 1U);
    // The quiet zones themselves are ample: 20 samples are about 25 modules on the left, so it is
    // the module size that fails.
    EXPECT_EQ(this->work.quiet_pass, 0U);  // module 75 / 95 = 0.79
}

TYPED_TEST(CandidateLineDecoders, RunDecodeCountsGuardsButDecodesRegardless) {
    // Bars widened and spaces narrowed by 0.7 module: the guards are off by 70 %.
    std::vector<float> widths = run_ean::testing::scaled(ideal_widths(kExample), 10);
    // At 10 samples per module, a bar of one module grows to 17 samples and a space of one module
    // shrinks to 3.
    widths = run_ean::testing::spread(widths, 7);
    // 120 samples are about 12 modules, so the quiet test passes and the guard test is reached.
    std::vector<float> line(120, testing::kSpace);
    for (std::size_t i = 0; i < widths.size(); ++i)
        line.insert(line.end(), static_cast<std::size_t>(widths[i]), i % 2 == 0 ? testing::kBar : testing::kSpace);
    line.resize(line.size() + 120, testing::kSpace);
    this->scanner.profile = line;
    // The result is ignored, as this test is about which stages run and not about whether such
    // distorted widths can be read.
    this->scanner.run_decode(this->work);
    EXPECT_EQ(this->work.quiet_pass, 1U);
    EXPECT_EQ(this->work.guard_pass, 0U);
    // The guard test is a statistic and not a filter: both directions are decoded although it
    // failed.
    EXPECT_EQ(this->work.run_decoder_calls, 2U);
}

TYPED_TEST(CandidateLineDecoders, RunDecodeTwoSymbolsOnALine) {
    const auto symbols = zint_ean13_symbols();
    const auto& a = symbols[0];
    const auto* b = &symbols[1];
    // Takes the last symbol whose digits differ from the first one. The assertion below stops the
    // test if the table holds none, since the second half needs a contradiction.
    for (const auto& s : symbols)
        if (s.digits != a.digits) b = &s;
    ASSERT_NE(a.digits, b->digits);
    // Each half has 240 samples with the symbol at 20 to 210. The 30 + 20 light samples between
    // the symbols give both of them 25 modules of quiet.
    auto two = [](const std::vector<float>& first, const std::vector<float>& second) {
        std::vector<float> line = draw_runs(first, 2, 20, 240);
        const std::vector<float> tail = draw_runs(second, 2, 20, 240);
        line.insert(line.end(), tail.begin(), tail.end());
        return line;
    };
    // The same digits twice (once mirrored): one read, the first window wins on equal error.
    this->scanner.profile = two(a.widths, std::vector<float>(a.widths.rbegin(), a.widths.rend()));
    LineDecode r = this->scanner.run_decode(this->work);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.digits, a.digits);
    EXPECT_EQ(r.direction, 0);
    EXPECT_EQ(r.start, 19.5);
    EXPECT_EQ(this->work.conflicts, 0U);
    // Different digits: the line contradicts itself.
    this->scanner.profile = two(a.widths, b->widths);
    r = this->scanner.run_decode(this->work);
    EXPECT_FALSE(r.found);
    // Direction 2 marks a contradiction and sets it apart from a line where nothing was found.
    EXPECT_EQ(r.direction, 2);
    // The counter was 0 after the first line, so this one conflict comes from the second.
    EXPECT_EQ(this->work.conflicts, 1U);
}

// The line profile of a symbol for profile_decode: 11 quiet modules on both sides.
std::vector<float> profile_line(const std::vector<float>& widths, std::size_t module, std::size_t total) {
    // For 512 samples and a module of 4 the lead is (512 - 380) / 2 = 66. The total must be at
    // least 95 * module, since the unsigned subtraction would wrap around otherwise.
    return draw_runs(widths, module, (total - 95 * module) / 2, total);
}

TYPED_TEST(CandidateLineDecoders, ProfileDecodeReadsAndReplaysIdenticalProfiles) {
    constexpr Mode M = TestFixture::M;
    const auto symbol = zint_ean13_symbols().front();
    this->scanner.profile = profile_line(symbol.widths, 4, 512);
    const LineDecode first = this->scanner.profile_decode(this->work);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.digits, symbol.digits);
    EXPECT_NEAR(first.start, 65.5, 1.0);
    EXPECT_NEAR(first.end, 65.5 + 380, 1.0);
    // A copy, because the next call adds to the same counters.
    const Work<M> once = this->work;
    EXPECT_EQ(once.forward_blur_calls, 1U);
    EXPECT_GT(once.profile_boundary_pairs, 0U);

    const LineDecode second = this->scanner.profile_decode(this->work);
    EXPECT_EQ(second, first);
    Work<M> twice = once;
    // A replay must count the same work as the first decode, so the counters do not reveal whether
    // the cache was used and are equal in modes with and without it.
    for_each_reported(twice, [](std::string_view, std::uint64_t& v) { v *= 2; });
    EXPECT_EQ(this->work, twice);
    if constexpr (M.profile_cache) {
        // Profiles of 512 samples use slot 0. The samples are stored with the result, as they are
        // the key that a later profile is compared with.
        ASSERT_TRUE(this->scanner.profile_cache[0].has_value());
        EXPECT_EQ(this->scanner.profile_cache[0]->samples, this->scanner.profile);
        EXPECT_FALSE(this->scanner.profile_cache[1].has_value());
    }

    // The mirrored line reads the same digits with its span in forward positions.
    this->scanner.profile = reversed(this->scanner.profile);
    const LineDecode back = this->scanner.profile_decode(this->work);
    ASSERT_TRUE(back.found);
    EXPECT_EQ(back.digits, symbol.digits);
    // Sample i moves to 511 - i, so start and end swap roles. The tolerance of 1 allows for edges
    // estimated from a blurred profile.
    EXPECT_NEAR(back.start, 511 - first.end, 1.0);
    EXPECT_NEAR(back.end, 511 - first.start, 1.0);
    EXPECT_LT(back.start, back.end);
}

TYPED_TEST(CandidateLineDecoders, ProfileDecodeLengthsOfEachCore) {
    constexpr Mode M = TestFixture::M;
    const auto symbol = zint_ean13_symbols().front();
    struct Case {
        std::size_t length, module;
        bool low, medium, high, very_high;
    };
    const Case cases[] = {
        {512, 4, true, true, true, true},     {384, 3, false, true, true, true},
        {300, 3, false, true, true, true},    {1000, 8, false, false, false, true},
        {1536, 12, false, false, false, true}, {1600, 12, false, false, false, false},
    };
    for (const Case& c : cases) {
        const bool accepted = M.effort == sampling::Effort::Low      ? c.low
                              : M.effort == sampling::Effort::Medium ? c.medium
                              : M.effort == sampling::Effort::High   ? c.high
                                                                     : c.very_high;
        EXPECT_EQ(profile_length_accepted<M>(c.length), accepted) << c.length;
        Work<M> work;
        // Leaves an old conflict behind to show that profile_decode clears the list at once, even
        // for a length it then rejects.
        this->scanner.profile_conflicts.push_back({1.0, 2.0});
        this->scanner.profile = profile_line(symbol.widths, c.module, c.length);
        const LineDecode r = this->scanner.profile_decode(work);
        EXPECT_TRUE(this->scanner.profile_conflicts.empty());
        EXPECT_EQ(r.found, accepted) << c.length;
        EXPECT_EQ(work.forward_blur_calls, accepted ? 1U : 0U) << c.length;
        if (!accepted) {
            // A rejected length must leave all counters at zero, so trying one costs nothing in
            // the statistics.
            EXPECT_EQ(work, Work<M>{}) << c.length;
        }
        if (r.found) {
            EXPECT_EQ(r.digits, symbol.digits) << c.length;
        }
    }
    if constexpr (M.profile_cache) {
        // The last accepted profile of each class stays in its slot.
        ASSERT_TRUE(this->scanner.profile_cache[0].has_value());
        EXPECT_EQ(this->scanner.profile_cache[0]->samples.size(), 512U);
        ASSERT_TRUE(this->scanner.profile_cache[1].has_value());
        // Lengths other than 512 share slot 1 and overwrite each other. VeryHigh ends with 1536,
        // while the other caching modes reject 1000 and 1536 and keep the 300 that replaced 384.
        EXPECT_EQ(this->scanner.profile_cache[1]->samples.size(),
                  M.effort == sampling::Effort::VeryHigh ? 1536U : 300U);
    }
}

TYPED_TEST(CandidateLineDecoders, ProfileDecodeWithoutSymbol) {
    constexpr Mode M = TestFixture::M;
    // A constant line has no edges, but its length is accepted, so the blur still runs once before
    // the decoder gives up.
    this->scanner.profile.assign(512, 0.1f);
    const LineDecode r = this->scanner.profile_decode(this->work);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(this->work.forward_blur_calls, 1U);
    // A cache slot keyed by another profile of the same length is not a hit.
    if constexpr (M.profile_cache) {
        const auto symbol = zint_ean13_symbols().front();
        this->scanner.profile = profile_line(symbol.widths, 4, 512);
        // The flat line has the same length and the same slot, so comparing lengths alone would
        // replay its failure here.
        EXPECT_TRUE(this->scanner.profile_decode(this->work).found);
    }
}

}  // namespace
}  // namespace brontive::candidate_scanner
