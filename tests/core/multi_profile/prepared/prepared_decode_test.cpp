/*
 * Exercises decoding from run lists that prepare_runs has already built: the paired short-quiet
 * search, the EAN-8 and UPC-E search that skips lists covered by an EAN-13 read, and the listing
 * of start bars. Helpers build a PreparedRuns, and the tests then compare the decoders' results
 * with explicit searches or with exact counts. The identical flag steers both decoders: when it is
 * set, one list is searched in place of two.
 */
#include "core/multi_profile/prepared/prepared_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using retail_short::ShortReads;

// Reference search over one list. The final true selects the short-quiet mode, which the tests of
// the local variants leave off.
Reads short_quiet(const PreparedRuns& p, bool subsample, bool bias) {
    return subsample ? decode_positions_mode(std::span<const SubsampleRun>(p.subsample_runs), 64, bias, true)
                     : decode_positions_mode(std::span<const Run>(p.integer_runs), 64, bias, true);
}

// An EAN-13 with quiet zones of five modules, which only the short-quiet search accepts.
PreparedRuns prepared_symbol(double module, double offset, double blur) {
    Print p;
    p.module = module;
    p.offset = offset;
    p.blur = blur;
    p.quiet = 5.0;
    PreparedRuns prepared;
    prepare_runs(render(modules_of("ean13_example"), p), prepared);
    return prepared;
}

TEST(PreparedShortQuiet, IdenticalListsSaveOneSearchPerPair) {
    for (const bool bias : {false, true}) {
        PreparedRuns prepared = prepared_symbol(2.0, 0.0, 0.0);
        ASSERT_TRUE(prepared.identical);
        // Starting at 3 shows that the decoder adds to the counter: one saved search gives 4, and
        // the biased pair makes it 5.
        prepared.reused = 3;  // raised, not reset
        const Reads reads = decode_prepared_short(prepared, 64, bias);
        EXPECT_EQ(prepared.reused, bias ? 5u : 4u);
        EXPECT_TRUE(has_read(reads, digits_of("5901234123457")));

        // The lists are equal here, so searching the integer list twice stands in for searching
        // both.
        Reads expected = transition::merge_reads(short_quiet(prepared, false, false), short_quiet(prepared, false, false), 64);
        if (bias)
            expected = transition::merge_reads(
                std::move(expected),
                transition::merge_reads(short_quiet(prepared, false, true), short_quiet(prepared, false, true), 64), 64);
        EXPECT_EQ(reads, expected);
        if (!bias) {
            const Reads single = short_quiet(prepared, false, false);
            // The counters must read as if both searches had run, although one was saved.
            EXPECT_EQ(reads.windows, 2 * single.windows);
            EXPECT_EQ(reads.measured, 2 * single.measured);
            EXPECT_EQ(reads.decode_attempts, 2 * single.decode_attempts);
        }
    }
}

TEST(PreparedShortQuiet, DifferentListsAreBothSearched) {
    PreparedRuns prepared = prepared_symbol(2.6, 0.35, 0.7);
    ASSERT_FALSE(prepared.identical);
    const Reads reads = decode_prepared_short(prepared, 64, true);
    EXPECT_EQ(prepared.reused, 0u);
    EXPECT_TRUE(has_read(reads, digits_of("5901234123457")));
    // Within each pair the integer list comes first and the subsample list second, the reverse of
    // the order expected from decode_local_variants_validated. The plain pair and the biased pair
    // are each merged before being joined.
    const Reads expected = transition::merge_reads(
        transition::merge_reads(short_quiet(prepared, false, false), short_quiet(prepared, true, false), 64),
        transition::merge_reads(short_quiet(prepared, false, true), short_quiet(prepared, true, true), 64), 64);
    EXPECT_EQ(reads, expected);
}

// Space, then alternating bars and spaces; the first bar rises from 0.3, so its interpolated
// edge lies about 0.21 samples before its integer edge.
PreparedRuns early_edge_runs() {
    std::vector<float> profile(10, 0.0f);
    profile.push_back(0.3f);
    // The last block (k = 39) is light and runs into the closing space. That leaves 41 runs, with
    // the 20 bars at odd indices 1 to 39.
    for (int k = 0; k < 40; ++k) profile.insert(profile.end(), 3, k % 2 == 0 ? 1.0f : 0.0f);
    profile.insert(profile.end(), 10, 0.0f);
    PreparedRuns prepared;
    prepare_runs(profile, prepared);
    return prepared;
}

// Only the span varies between callers, because coverage is judged by where a read starts and
// ends. The other fields are fixed filler.
Reads one_read(double start, double end) {
    Reads reads;
    reads.reads.push_back(ProfileRead{start, end, 0.0f, 0.5f, digits_of("5901234123457")});
    return reads;
}

TEST(PreparedShortCodes, SearchesOnlyTheListsNoEan13ReadCovers) {
    const PreparedRuns prepared = early_edge_runs();
    ASSERT_FALSE(prepared.identical);
    ASSERT_EQ(prepared.integer_runs[1].start, 11u);
    const double sub_first = prepared.subsample_runs[1].start;
    ASSERT_LT(sub_first, 11.0);
    // The last run is the closing space, so the last bar is the one before it and ends at sample
    // 128.
    const double last_end = static_cast<double>(prepared.integer_runs[prepared.integer_runs.size() - 2].end);
    const std::size_t bars = 20;  // bar runs after run 0

    struct Case {
        const char* what;
        // A read covers a list when it starts half a sample before the first bar and ends no more
        // than half a sample before the last bar's end. A start of 10.5 does this for the integer
        // edge at 11 but not for the interpolated one near 10.79, so just the subsample list is
        // searched. An end 0.6 short covers neither list.
        Reads ean13;
        // Bit mask of wanted kinds: 4 is EAN-8 and 8 is UPC-E. Asking for both still walks a list
        // once, and with neither bit set no list is searched.
        std::uint32_t kinds;
        std::uint64_t bar_runs;  // the short search counts each start bar once per list searched
        bool touched;            // the index buffer was refilled
    };
    const Case cases[] = {
        {"no EAN-13 read", Reads{}, 4, 2 * bars, true},
        {"read covering both", one_read(sub_first - 0.5, last_end - 0.5), 4, 0, false},
        {"read covering the integer bars only", one_read(10.5, last_end - 0.5), 8, bars, true},
        {"read ending short of the last bar", one_read(sub_first - 0.5, last_end - 0.6), 12, 2 * bars, true},
        {"no short kinds asked for", Reads{}, 1 | 2 | 16, 0, false},
    };
    for (const Case& c : cases) {
        // The 999 marks an untouched buffer: it survives when no list is searched and is gone once
        // the buffer has been refilled.
        std::vector<std::size_t> indices{999};
        const ShortReads found = short_from_existing(prepared, c.kinds, 64, c.ean13, indices);
        EXPECT_EQ(found.bar_runs, c.bar_runs) << c.what;
        EXPECT_TRUE(found.reads.empty()) << c.what;
        if (c.touched) {
            // The size stays at 20 even when two lists were searched, so the buffer is cleared for
            // each list and not extended.
            EXPECT_EQ(indices.size(), bars) << c.what;
            EXPECT_EQ(indices.front(), 1u) << c.what;
        } else {
            EXPECT_EQ(indices, std::vector<std::size_t>{999}) << c.what;
        }
    }

    // Identical lists are searched once.
    PreparedRuns same = prepared;
    // The two lists still differ in this copy. A count of 20 instead of 40 shows that the flag
    // decides, not a fresh comparison of the lists.
    same.identical = true;
    std::vector<std::size_t> indices;
    EXPECT_EQ(short_from_existing(same, 4, 64, Reads{}, indices).bar_runs, bars);
}

TEST(PreparedShortCodes, ReadsEan8AndUpcE) {
    struct Case {
        const char* id;
        const char* digits;
        std::uint32_t kind;
    };
    for (const Case c : {Case{"ean8", "96385074", 4}, Case{"upce_ns0_check5", "01234565", 8}}) {
        Print p;
        p.module = 2.4;
        p.blur = 0.6;
        PreparedRuns prepared;
        prepare_runs(render(modules_of(c.id), p), prepared);
        std::vector<std::size_t> indices;
        // Both kinds are requested, so the checks below also show that neither symbol is misread
        // as the other kind.
        const ShortReads found = short_from_existing(prepared, 4 | 8, 64, Reads{}, indices);
        ASSERT_FALSE(found.reads.empty()) << c.id;
        for (const auto& r : found.reads) {
            EXPECT_EQ(r.kind, c.kind) << c.id;
            for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(r.digits[k], c.digits[k] - '0') << c.id;
        }
        // Asking for the other kind only finds nothing.
        EXPECT_TRUE(short_from_existing(prepared, 12 - c.kind, 64, Reads{}, indices).reads.empty()) << c.id;
    }
}

TEST(BarRunIndices, ListsBarsAfterNonEmptyRunsInRange) {
    const std::vector<multi_profile::Run> bar_first{{0, 2, true}, {2, 3, false}, {3, 5, true}, {5, 6, false}, {6, 9, true}};
    std::vector<std::size_t> indices{42};
    // The bar at index 0 is left out because no run precedes it. The 42 stays in front, so this
    // function appends and callers must clear the vector themselves.
    bar_run_indices(bar_first, 0, bar_first.size(), indices);
    EXPECT_EQ(indices, (std::vector<std::size_t>{42, 2, 4}));

    indices.clear();
    // An end beyond the list is clamped, so 100 acts as 5 here.
    bar_run_indices(bar_first, 3, 100, indices);
    EXPECT_EQ(indices, (std::vector<std::size_t>{4}));
    indices.clear();
    // The end is exclusive, which drops bar 4. Bar 2 counts although the space before it lies
    // outside the range.
    bar_run_indices(bar_first, 2, 4, indices);
    EXPECT_EQ(indices, (std::vector<std::size_t>{2}));

    const std::vector<multi_profile::Run> after_empty{{0, 2, false}, {2, 2, false}, {2, 4, true}};
    indices.clear();
    // Run 1 covers [2, 2) and is empty, so the bar after it does not qualify as a start.
    bar_run_indices(after_empty, 1, 3, indices);
    EXPECT_TRUE(indices.empty());
}

}  // namespace
}  // namespace brontive::multi_profile
