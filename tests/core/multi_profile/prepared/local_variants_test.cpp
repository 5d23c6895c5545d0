/*
 * Renders synthetic EAN-13 profiles, decodes them with decode_local_variants_validated and
 * compares the outcome with reads assembled by hand from separate searches. The decoder fills the
 * PreparedRuns passed to it, and the expected value is then built from those same run lists, so
 * the decode call has to come first. Comparing whole Reads values also pins the work counters that
 * the merges add up, not just the digits.
 */
#include "core/multi_profile/prepared/local_variants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/local_signal/profiles.h"
#include "core/multi_profile/window_search.h"
#include "core/transition/merge_reads.h"

namespace brontive::multi_profile {
namespace {

using local_test::digits_of;
using local_test::has_read;
using local_test::modules_of;
using local_test::Print;
using local_test::render;

const Digits kFixtureDigits = digits_of("5901234123457");

Reads search(const std::vector<Run>& runs, bool bias) {
    return decode_positions_mode(std::span<const Run>(runs), 64, bias, false);
}

// Whole samples per module and edges on sample boundaries: every sample is 0 or 1.
std::vector<float> crisp_symbol() {
    Print p;
    p.module = 2.0;
    p.offset = 0.0;
    return render(modules_of("ean13_example"), p);
}

TEST(LocalVariants, IdenticalListsAreSearchedOnceAndCountedTwice) {
    const std::vector<float> profile = crisp_symbol();
    for (const bool bias : {false, true}) {
        PreparedRuns prepared;
        const Reads reads = decode_local_variants_validated(profile, 64, bias, prepared);
        ASSERT_TRUE(prepared.identical);
        // One is counted per pair of searches, so the biased pass adds a second: 1 without bias, 2
        // with it.
        EXPECT_EQ(prepared.reused, bias ? 2u : 1u);
        ASSERT_EQ(reads.reads.size(), 1u);
        EXPECT_EQ(reads.reads[0].digits, kFixtureDigits);

        // The same merges over real second searches give the same result.
        Reads expected = transition::merge_reads(search(prepared.integer_runs, false),
                                                 search(prepared.integer_runs, false), 64);
        // The biased results are folded in one at a time, not merged with each other first.
        if (bias) {
            expected = transition::merge_reads(std::move(expected), search(prepared.integer_runs, true), 64);
            expected = transition::merge_reads(std::move(expected), search(prepared.integer_runs, true), 64);
        }
        EXPECT_EQ(reads, expected);
        const Reads single = search(prepared.integer_runs, false);
        // Without this, the doubling checks below would also pass as 0 == 2 * 0.
        EXPECT_GT(single.windows, 0u);
        EXPECT_EQ(reads.windows % 2, 0u);
        if (!bias) {
            EXPECT_EQ(reads.windows, 2 * single.windows);
            EXPECT_EQ(reads.decode_attempts, 2 * single.decode_attempts);
        }
    }
}

TEST(LocalVariants, SubsampleRunsAreSearchedWhenTheListsDiffer) {
    Print p;
    p.module = 2.7;
    p.blur = 0.8;
    const std::vector<float> profile = render(modules_of("ean13_example"), p);
    PreparedRuns prepared;
    const Reads reads = decode_local_variants_validated(profile, 64, false, prepared);
    EXPECT_FALSE(prepared.identical);
    EXPECT_EQ(prepared.reused, 0u);
    EXPECT_TRUE(has_read(reads, kFixtureDigits));
    const Reads expected = transition::merge_reads(
        decode_positions_mode(std::span<const SubsampleRun>(prepared.subsample_runs), 64, false, false),
        search(prepared.integer_runs, false), 64);
    EXPECT_EQ(reads, expected);
}

TEST(LocalVariants, ThinRunRepairRecoversABarSplitByAGreyBlip) {
    const std::string modules = modules_of("ean13_example");
    // The first four-module bar of the symbol, split in the middle by one mid-grey sample.
    const std::size_t bar = modules.find("01111") + 1;
    // A failed find gives npos, and adding 1 wraps it to 0, so the guard compares with npos + 1
    // rather than npos.
    ASSERT_NE(bar, std::string::npos + 1);
    Print p;
    p.module = 4.0;
    p.offset = 0.0;
    std::vector<float> profile = render(modules, p);
    // Quiet zone plus module index, times 4 samples per module, is the bar's first sample. The bar
    // is 16 samples wide, so adding 8 leaves 8 dark samples before the blip and 7 after it.
    const auto middle = static_cast<std::size_t>((p.quiet + static_cast<double>(bar)) * p.module) + 8;
    ASSERT_EQ(profile[middle], 1.0f);
    profile[middle] = 0.45f;

    PreparedRuns prepared;
    const Reads reads = decode_local_variants_validated(profile, 64, false, prepared);
    // The unrepaired list yields nothing, so the read found below can only come from the repaired
    // runs.
    EXPECT_TRUE(search(prepared.integer_runs, false).reads.empty());
    EXPECT_TRUE(has_read(reads, kFixtureDigits));
    // The runs kept for later decodings are the unrepaired ones.
    EXPECT_EQ(prepared.integer_runs.size(), 61u + 2u);

    // With the blip out of the mid-grey band nothing joins it.
    profile[middle] = 0.35f;
    EXPECT_FALSE(has_read(decode_local_variants_validated(profile, 64, false, prepared), kFixtureDigits));
}

}  // namespace
}  // namespace brontive::multi_profile
