#include "core/transition/cluster_repair.h"

#include <gtest/gtest.h>

#include "core/multi_profile/window_search.h"
#include "core/run_ean/ean_widths.h"
#include "support/error.h"

namespace brontive::transition {
namespace {

using multi_profile::Reads;
using RunList = std::vector<multi_profile::Run>;

// A profile built from stretches of equal samples.
struct Stretch {
    std::size_t length;
    float value;
};

std::vector<float> profile_of(const std::vector<Stretch>& stretches) {
    std::vector<float> p;
    for (const auto& s : stretches) p.insert(p.end(), s.length, s.value);
    return p;
}

RunList runs_of(const std::vector<float>& profile) {
    RunList runs;
    multi_profile::append_runs(profile.size(), [&](std::size_t j) { return profile[j] >= 0.5f; }, runs);
    return runs;
}

// Regular runs of width `w` around a middle part, enough of them to fix the quartile width.
std::vector<Stretch> framed(std::size_t w, const std::vector<Stretch>& middle, std::size_t pairs = 6) {
    std::vector<Stretch> s;
    for (std::size_t k = 0; k < pairs; ++k) {
        s.push_back({w, 0.0f});
        s.push_back({w, 1.0f});
    }
    s.push_back({w, 0.0f});
    s.insert(s.end(), middle.begin(), middle.end());
    for (std::size_t k = 0; k < pairs; ++k) {
        s.push_back({w, 1.0f});
        s.push_back({w, 0.0f});
    }
    return s;
}

std::size_t offset_of(const std::vector<Stretch>& stretches, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < index; ++k) at += stretches[k].length;
    return at;
}

ClusterScan scan(const std::vector<Stretch>& stretches) {
    const auto profile = profile_of(stretches);
    return find_clusters(profile, runs_of(profile));
}

TEST(ClusterRepair, TriggerAndThinness) {
    struct Case {
        std::size_t regular, wide, thin;
        bool repaired;
    };
    // A wide bar, a thin space, then a regular bar that the cluster joins it to.
    for (const Case c : {Case{12, 3, 1, false}, Case{12, 4, 1, true}, Case{20, 9, 3, false}, Case{20, 10, 3, true},
                         Case{10, 30, 2, false}, Case{10, 30, 1, true}}) {
        SCOPED_TRACE(::testing::Message() << c.regular << " " << c.wide << " " << c.thin);
        const auto s = framed(c.regular, {{c.wide, 1.0f}, {c.thin, 0.0f}, {c.regular, 1.0f}});
        const auto result = scan(s);
        if (!c.repaired) {
            EXPECT_TRUE(result.relabels.empty());
            continue;
        }
        const std::uint64_t from = offset_of(s, 14);
        ASSERT_EQ(result.relabels, (std::vector<Relabel>{{from, from + c.thin, true}}));
        EXPECT_EQ(result.pixels, c.thin);
    }
}

TEST(ClusterRepair, MixedClusterBecomesADarkStretchBesideTheBar) {
    struct Case {
        bool bar_first;
        float thin_space, thin_bar;
        std::uint64_t split;  // from the cluster's start
    };
    // Darkness 1.4 and exactly 1.5; the split point itself is rounded, halves away from zero.
    for (const Case c : {Case{true, 0.2f, 0.6f, 1}, Case{true, 0.25f, 0.625f, 2}, Case{false, 0.2f, 0.6f, 2},
                         Case{false, 0.25f, 0.625f, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.bar_first << " " << c.thin_space);
        // bar, thin space, thin bar of two samples, wide space; or mirrored.
        const std::vector<Stretch> middle =
            c.bar_first ? std::vector<Stretch>{{12, 1.0f}, {1, c.thin_space}, {2, c.thin_bar}, {12, 0.0f}}
                        : std::vector<Stretch>{{12, 0.0f}, {2, c.thin_bar}, {1, c.thin_space}, {12, 1.0f}};
        auto s = framed(12, middle);
        if (!c.bar_first) s.erase(s.begin());  // keep the colours alternating
        const std::size_t wide = c.bar_first ? 13 : 12;
        const std::uint64_t from = offset_of(s, wide + 1);
        const auto result = scan(s);
        ASSERT_EQ(result.relabels, (std::vector<Relabel>{{from, from + c.split, c.bar_first},
                                                         {from + c.split, from + 3, !c.bar_first}}));
        EXPECT_EQ(result.pixels, 3u);
    }
}

TEST(ClusterRepair, FourThinRunsAreClosedByTheNextWhateverItsWidth) {
    const std::vector<Stretch> cluster = {{12, 1.0f}, {1, 0.0f}, {1, 1.0f}, {1, 0.0f}, {1, 1.0f}};
    auto thin_close = cluster;
    thin_close.push_back({1, 0.0f});
    thin_close.push_back({12, 1.0f});
    // Closed by a thin space: too narrow to close a cluster of the other colour.
    EXPECT_TRUE(scan(framed(12, thin_close)).relabels.empty());

    auto wide_close = cluster;
    wide_close.push_back({12, 0.0f});
    const auto s = framed(12, wide_close);
    const std::uint64_t from = offset_of(s, 14);
    const auto result = scan(s);
    EXPECT_EQ(result.relabels, (std::vector<Relabel>{{from, from + 2, true}, {from + 2, from + 4, false}}));
    EXPECT_EQ(result.pixels, 4u);
}

TEST(ClusterRepair, ClusterAtTheEndOfTheListIsLeftAlone) {
    auto s = framed(12, {}, 6);
    s.push_back({12, 1.0f});
    s.push_back({1, 0.0f});
    s.push_back({1, 1.0f});
    const auto profile = profile_of(s);
    const auto runs = runs_of(profile);
    const auto result = find_clusters(profile, runs);
    EXPECT_TRUE(result.relabels.empty());
    // Every position up to the third run from the end is examined, and no further.
    EXPECT_EQ(result.examined, runs.size() - 2);
}

TEST(ClusterRepair, ScanJumpsToTheClosingRun) {
    const auto s = framed(12, {{12, 1.0f}, {1, 0.0f}, {12, 1.0f}});
    const auto profile = profile_of(s);
    const auto runs = runs_of(profile);
    const auto result = find_clusters(profile, runs);
    ASSERT_EQ(result.relabels.size(), 1u);
    EXPECT_EQ(result.examined, runs.size() - 3);
}

Reads given_reads() {
    Reads r;
    r.reads = {{10, 105, 0.01f, 0.4f, run_ean::testing::kExample}};
    r.observations = {{10, 105, 0.01f, 0.4f, run_ean::testing::kExample, true}};
    r.conflicts = {{300, 400}};
    r.windows = 1, r.measured = 2, r.guard_consistent = 3, r.bias_corrected = 4, r.bias_guard_consistent = 5,
    r.decode_attempts = 6, r.conflicted = 7;
    r.observations_dropped = true;
    r.truncated = true;
    return r;
}

TEST(ClusterRepair, WithoutClustersTheGivenReadsComeBackWithoutSearchCounts) {
    for (const auto& stretches : {std::vector<Stretch>{{40, 0.0f}, {40, 1.0f}}, framed(12, {})}) {
        const auto profile = profile_of(stretches);
        const auto runs = runs_of(profile);
        const ClusterRepair repair = decode_clustered_reusing(profile, 64, given_reads(), runs);
        Reads expected = given_reads();
        expected.windows = expected.measured = expected.guard_consistent = 0;
        expected.bias_corrected = expected.bias_guard_consistent = expected.decode_attempts = 0;
        EXPECT_EQ(repair.reads, expected);
        EXPECT_EQ(repair.examined, runs.size() < 3 ? 0 : runs.size() - 2);
        EXPECT_EQ(repair.removed_runs, 0u);
        EXPECT_EQ(repair.pixels, 0u);
    }
}

// The example symbol at 12 samples per module with a ragged edge on a two-module bar: its last
// three samples threshold as a one-sample space and a two-sample bar.
struct Ragged {
    std::vector<float> profile;
    std::vector<float> repaired;  // the profile as the repair should relabel it
};

Ragged ragged_symbol() {
    const auto w = run_ean::testing::ideal_widths(run_ean::testing::kExample);
    std::size_t target = 0;
    for (std::size_t k = 4; k + 1 < w.size(); k += 2) {
        if (w[k] == 2 && w[k + 1] >= 2) {
            target = k;
            break;
        }
    }
    EXPECT_NE(target, 0u);
    Ragged r;
    r.profile.assign(130, 0.0f);
    std::size_t edge = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
        const auto n = static_cast<std::size_t>(w[k]) * 12;
        if (k == target) edge = r.profile.size() + n - 3;
        r.profile.insert(r.profile.end(), n, k % 2 == 0 ? 1.0f : 0.0f);
    }
    r.profile.insert(r.profile.end(), 130, 0.0f);
    r.repaired = r.profile;
    r.profile[edge] = 0.3f;
    r.profile[edge + 1] = 0.9f;
    r.profile[edge + 2] = 0.9f;
    // Darkness 2.1: two dark samples next to the bar, then space.
    r.repaired[edge + 1] = 1.0f;
    r.repaired[edge + 2] = 0.0f;
    return r;
}

TEST(ClusterRepair, RepairedSymbolReads) {
    const Ragged r = ragged_symbol();
    const auto runs = runs_of(r.profile);
    const Reads plain = multi_profile::decode_positions_mode(runs, 64, false, false);
    ASSERT_TRUE(plain.reads.empty());

    const ClusterRepair repair = decode_clustered_reusing(r.profile, 64, given_reads(), runs);
    EXPECT_EQ(repair.pixels, 3u);
    EXPECT_EQ(repair.removed_runs, 2u);
    EXPECT_GT(repair.examined, 0u);
    // The given reads play no part: the result is the search over the relabelled runs.
    EXPECT_EQ(repair.reads, multi_profile::decode_positions_mode(runs_of(r.repaired), 64, false, false));
    ASSERT_EQ(repair.reads.reads.size(), 1u);
    EXPECT_EQ(repair.reads.reads[0].digits, run_ean::testing::kExample);
}

TEST(ClusterRepair, RunsOfAnotherProfileAreABug) {
    const Ragged r = ragged_symbol();
    auto runs = runs_of(r.profile);
    runs.back().end += 1;
    EXPECT_THROW(decode_clustered_reusing(r.profile, 64, Reads{}, runs), InternalError);
    const std::vector<float> shorter(r.profile.begin(), r.profile.end() - 10);
    EXPECT_THROW(find_clusters(shorter, runs_of(r.profile)), InternalError);
}

}  // namespace
}  // namespace brontive::transition
