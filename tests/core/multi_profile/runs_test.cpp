#include "core/multi_profile/runs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "core/multi_profile/run_lists.h"
#include "core/profile/error.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multi_profile {
namespace {

// Runs the splitter of one core, whichever form it has; cores without a cap ignore `cap`.
template <Mode M>
std::optional<profile::Error> split(const std::vector<float>& profile, std::uint64_t cap, std::vector<multi_profile::Run>& runs) {
    if constexpr (M.split_checks_cap) {
        return sample_runs<M>(profile, cap, runs);
    } else {
        return sample_runs<M>(profile, runs);
    }
}


template <class T>
class SampleRuns : public ::testing::Test {};
TYPED_TEST_SUITE(SampleRuns, testing::AllModes);

std::vector<float> alternating(std::size_t n) {
    std::vector<float> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = i % 2 == 0 ? 0.0f : 1.0f;
    return p;
}

TYPED_TEST(SampleRuns, LengthBounds) {
    constexpr Mode M = TypeParam::value;
    struct Case {
        std::size_t n;
        bool ok;
    };
    for (const Case c : {Case{0, false}, Case{63, false}, Case{64, true}, Case{4096, true}, Case{4097, false}}) {
        SCOPED_TRACE(c.n);
        std::vector<multi_profile::Run> runs;
        auto failure = split<M>(alternating(c.n), 64, runs);
        if (c.ok) {
            EXPECT_FALSE(failure.has_value());
            EXPECT_EQ(runs.size(), c.n);
        } else {
            EXPECT_EQ(failure, profile::Error::Length);
        }
    }
}

TYPED_TEST(SampleRuns, CapIsRangeCheckedOnlyWhereTheSplitterTakesOne) {
    constexpr Mode M = TypeParam::value;
    const auto profile = alternating(100);
    for (std::uint64_t cap : {0u, 1u, 64u, 65u}) {
        SCOPED_TRACE(cap);
        std::vector<multi_profile::Run> runs;
        auto failure = split<M>(profile, cap, runs);
        const bool in_range = cap >= 1 && cap <= 64;
        if (M.split_checks_cap && !in_range) {
            EXPECT_EQ(failure, profile::Error::Length);
        } else {
            EXPECT_FALSE(failure.has_value());
        }
    }
}

TYPED_TEST(SampleRuns, SampleValues) {
    constexpr Mode M = TypeParam::value;
    struct Case {
        float value;
        std::optional<profile::Error> failure;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case c : {Case{1.0000001f, profile::Error::Value}, Case{-0.0000001f, profile::Error::Value},
                         Case{inf, profile::Error::Value}, Case{-inf, profile::Error::Value},
                         Case{nan, profile::Error::Value}, Case{-0.0f, std::nullopt}, Case{1.0f, std::nullopt},
                         Case{0.0f, std::nullopt}}) {
        SCOPED_TRACE(c.value);
        std::vector<float> profile(80, 0.25f);
        profile[77] = c.value;
        std::vector<multi_profile::Run> runs;
        EXPECT_EQ(split<M>(profile, 64, runs), c.failure);
    }
    // The length is tested first.
    std::vector<float> short_bad(63, nan);
    std::vector<multi_profile::Run> runs;
    EXPECT_EQ(split<M>(short_bad, 64, runs), profile::Error::Length);
}

TYPED_TEST(SampleRuns, HalfIsDark) {
    constexpr Mode M = TypeParam::value;
    std::vector<float> profile(64, 0.0f);
    for (std::size_t i = 10; i < 20; ++i) profile[i] = 0.5f;
    for (std::size_t i = 30; i < 40; ++i) profile[i] = 0.4999f;
    std::vector<multi_profile::Run> runs;
    ASSERT_FALSE(split<M>(profile, 64, runs).has_value());
    EXPECT_EQ(runs, (std::vector<multi_profile::Run>{{0, 10, false}, {10, 20, true}, {20, 64, false}}));
}

TYPED_TEST(SampleRuns, ConstantProfileIsOneRun) {
    constexpr Mode M = TypeParam::value;
    std::vector<multi_profile::Run> runs;
    ASSERT_FALSE(split<M>(std::vector<float>(200, 0.9f), 64, runs).has_value());
    EXPECT_EQ(runs, (std::vector<multi_profile::Run>{{0, 200, true}}));
}

TYPED_TEST(SampleRuns, RandomProfilesTileAndAlternate) {
    constexpr Mode M = TypeParam::value;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> length(64, 4096);
    std::vector<multi_profile::Run> runs;
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> profile(length(rng));
        for (auto& v : profile) v = value(rng);
        ASSERT_FALSE(split<M>(profile, 64, runs).has_value());
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().start, 0u);
        EXPECT_EQ(runs.back().end, profile.size());
        for (std::size_t k = 0; k < runs.size(); ++k) {
            ASSERT_LT(runs[k].start, runs[k].end);
            if (k > 0) {
                ASSERT_EQ(runs[k].start, runs[k - 1].end);
                ASSERT_NE(runs[k].dark, runs[k - 1].dark);
            }
            for (std::uint64_t s = runs[k].start; s < runs[k].end; ++s) ASSERT_EQ(profile[s] >= 0.5f, runs[k].dark);
        }
    }
}

TYPED_TEST(SampleRuns, ReusesTheListAndKeepsItOnFailure) {
    constexpr Mode M = TypeParam::value;
    std::vector<multi_profile::Run> runs;
    ASSERT_FALSE(split<M>(alternating(64), 64, runs).has_value());
    ASSERT_EQ(runs.size(), 64u);
    const auto before = runs;

    auto bad = alternating(64);
    bad[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(split<M>(bad, 64, runs), profile::Error::Value);
    EXPECT_EQ(runs, before);
    EXPECT_EQ(split<M>(alternating(10), 64, runs), profile::Error::Length);
    EXPECT_EQ(runs, before);

    // A later success replaces the list instead of appending to it.
    ASSERT_FALSE(split<M>(std::vector<float>(64, 0.0f), 64, runs).has_value());
    EXPECT_EQ(runs, (std::vector<multi_profile::Run>{{0, 64, false}}));
}

// A profile of n samples drawn from `values`, with long runs as well as short ones: a sample
// keeps its predecessor's value except about one time in `change`.
std::vector<float> random_profile(std::mt19937& random, std::size_t n, std::span<const float> values,
                                  unsigned change) {
    std::vector<float> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = i > 0 && random() % change != 0 ? p[i - 1] : values[random() % values.size()];
    return p;
}

// Where the plain sample-by-sample walk from `from` ends the run on the side `above` of `level`.
std::size_t walked_end(const std::vector<float>& p, std::size_t from, bool above, float level) {
    std::size_t end = from;
    while (end < p.size() && (p[end] >= level) == above) ++end;
    return end;
}

// Every start, both classes, profiles of every length about the four-sample steps, with NaN,
// exactly 0.5 and the values just below it: the run ends where the plain sample-by-sample walk
// ends, also when the start is at or past the end.
TEST(RunEnd, MatchesTheSampleBySampleWalk) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {0.0f, 1.0f, 0.5f, std::nextafter(0.5f, 0.0f), nan, -0.0f, 0.75f};
    std::mt19937 random(7);
    for (std::size_t n = 0; n <= 19; ++n) {
        for (int trial = 0; trial < 40; ++trial) {
            const std::vector<float> p = random_profile(random, n, values, 4);
            for (std::size_t from = 0; from <= n + 1; ++from) {
                for (const bool dark : {false, true}) {
                    EXPECT_EQ(run_end(p, from, dark), walked_end(p, from, dark, 0.5f))
                        << "length " << n << " from " << from << " dark " << dark;
                }
            }
        }
    }
}

// The quartile test without sorting against the sorted widths: random lists of up to 33 runs
// with repeated widths, and every value about the quartile itself.
TEST(RunWidthQuartile, CountingAgreesWithTheSortedRank) {
    std::mt19937 random(31);
    EXPECT_FALSE(below_lower_quartile_width({}, 5));
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t m = 1 + random() % 33;
        std::vector<multi_profile::Run> runs;
        std::vector<std::uint64_t> widths;
        std::uint64_t at = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const std::uint64_t w = 1 + random() % 9;
            runs.push_back({at, at + w, k % 2 == 1});
            widths.push_back(w);
            at += w;
        }
        std::sort(widths.begin(), widths.end());
        const std::uint64_t quartile = widths[m / 4];
        for (std::uint64_t v = 0; v <= 10; ++v) {
            EXPECT_EQ(below_lower_quartile_width(runs, v), v < quartile) << "m " << m << " v " << v;
        }
    }
}

// At levels other than 0.5 (the extrema pass walks to the mid-level of two extrema), both forms
// end the run where the sample-by-sample walk at that level does, the level itself and its
// neighbours included, from every start.
TEST(RunEndAt, BothFormsMatchTheWalkAtAnyLevel) {
    std::mt19937 random(29);
    for (const float level : {0.3f, 0.5f, 0.8125f}) {
        const float values[] = {0.0f, 1.0f, level, std::nextafter(level, 0.0f), std::nextafter(level, 1.0f), 0.5f};
        for (const std::size_t n : {3u, 8u, 13u, 16u, 29u}) {
            const std::vector<float> p = random_profile(random, n, values, 3);
            for (std::size_t from = 0; from <= n + 1; ++from) {
                for (const bool above : {false, true}) {
                    const std::size_t expected = walked_end(p, from, above, level);
                    EXPECT_EQ(run_end_at<simd::Scalar>(p, from, above, level), expected)
                        << "level " << level << " length " << n << " from " << from;
                    EXPECT_EQ(run_end_at(p, from, above, level), expected)
                        << "level " << level << " length " << n << " from " << from;
                }
            }
        }
    }
}

// The vector form of the run walk against the portable one: profiles of runs on either side of
// 0.5 with NaNs of both signs, infinities, zeros and the neighbours of 0.5 among them, at every
// misaligned start, from every sample and past the end, for both classes; and the run lists the
// two walks split whole profiles into.
TEST(RunEndForms, AgreeFromEveryStart) {
    std::mt19937 random(53);
    const std::vector<float> edges = test::edge_values<float>({0.5f});
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const std::size_t longest : {1u, 4u, 13u}) {
                for (const std::size_t offset : test::kOffsets) {
                    const std::vector<float> buffer =
                        test::placed(test::two_class_profile(random, n, longest, edges, 7), offset);
                    const std::span<const float> p(buffer.data() + offset, n);
                    for (std::size_t from = 0; from <= n + 1; ++from) {
                        for (const bool dark : {false, true}) {
                            ASSERT_EQ(run_end<simd::Scalar>(p, from, dark), run_end<Isa>(p, from, dark))
                                << "length " << n << " offset " << offset << " from " << from << " dark " << dark;
                        }
                    }
                    std::vector<multi_profile::Run> scalar, vector;
                    append_profile_runs<simd::Scalar>(p, scalar);
                    append_profile_runs<Isa>(p, vector);
                    ASSERT_EQ(scalar, vector) << "length " << n << " offset " << offset;
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::multi_profile
