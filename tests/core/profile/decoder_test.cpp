#include "core/profile/decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/ean/blurred.h"
#include "core/ean/symbols.h"
#include "core/modes.h"

namespace brontive::profile {
namespace {

using test::digits_of;
using test::render_profile;

// Runs a 512-sample profile through the entry of one core.
template <const Mode& M>
struct Core {
    static TracedDecode run(const std::vector<float>& p) {
        if constexpr (M.variable_max == 0) {
            return decode_with_blur_trace<M>(p);
        } else {
            TracedDecode r;
            decode_impl_length<M>(r.decode, p, p.size(), 0, r.trace);
            return r;
        }
    }
};

template <class C>
class ProfileDecoder : public ::testing::Test {};
using Cores = ::testing::Types<Core<kLow>, Core<kMedium>, Core<kHigh>, Core<kVeryHigh>>;
TYPED_TEST_SUITE(ProfileDecoder, Cores);

// Dark pulses [a, b) on a light profile.
std::vector<float> pulses(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& dark) {
    std::vector<float> p(n, 0.0f);
    for (auto [a, b] : dark)
        for (std::size_t i = a; i < b && i < n; ++i) p[i] = 1.0f;
    return p;
}

TYPED_TEST(ProfileDecoder, ReadsSharpSymbolsForwardAndReversed) {
    for (const auto& s : test::ean13_symbols()) {
        // Fractional module width and offset: 2.9 samples per module.
        const double start = 118.3, end = start + 95 * 2.9;
        auto p = render_profile(s.modules, 512, start, end, 0.0, 0.05, 0.9);
        auto r = TypeParam::run(p);
        ASSERT_EQ(r.decode.status, kReadForward) << s.id;
        EXPECT_EQ(r.decode.digits, s.digits);
        EXPECT_LE(r.decode.mean_error, 0.1f);
        EXPECT_GE(r.decode.margin, 0.02f);
        EXPECT_NEAR(r.decode.span[0], start - 0.5, 1.0);
        EXPECT_NEAR(r.decode.span[1], end - 0.5, 1.0);
        EXPECT_FALSE(r.decode.error);
        EXPECT_EQ(r.trace.conflict, 0u);

        std::reverse(p.begin(), p.end());
        auto rev = TypeParam::run(p);
        ASSERT_EQ(rev.decode.status, kReadReversed) << s.id;
        EXPECT_EQ(rev.decode.digits, s.digits);
        EXPECT_EQ(rev.decode.span, r.decode.span);
        EXPECT_EQ(rev.decode.mean_error, r.decode.mean_error);
    }
}

TYPED_TEST(ProfileDecoder, ReadsBlurredSymbolsWithTheTemplates) {
    int blurred_reads = 0;
    for (const auto& s : test::ean13_symbols()) {
        // Three samples per module, blurred by 0.65 module.
        auto p = render_profile(s.modules, 512, 113.0, 113.0 + 95 * 3, 0.65 * 3);
        auto r = TypeParam::run(p);
        EXPECT_GT(r.trace.blur_candidates, 0u) << s.id;
        EXPECT_EQ(r.trace.blur_levels, 3 * r.trace.blur_candidates);
        ASSERT_EQ(r.decode.status, kReadForward) << s.id;
        EXPECT_EQ(r.decode.digits, s.digits);
        blurred_reads += r.trace.blurred_decodes > 0;
    }
    EXPECT_GT(blurred_reads, 0);
}

TYPED_TEST(ProfileDecoder, WideSymbolUsesTheFirstLeftAndLastRightEdges) {
    // The symbol fills nearly the whole profile, so more than ten bars start in the first 35 %
    // and end in the last 35 %: only the first ten rising and the last ten falling crossings
    // include the symbol's outer edges.
    const auto s = test::ean13_symbols().front();
    auto p = render_profile(s.modules, 512, 8.0, 8.0 + 95 * 5.2, 0.0);
    auto r = TypeParam::run(p);
    ASSERT_EQ(r.decode.status, kReadForward);
    EXPECT_EQ(r.decode.digits, s.digits);
    EXPECT_EQ(r.trace.edge_pairs, 200u);
    EXPECT_EQ(r.trace.fitted_pairs, 8u);
}

TYPED_TEST(ProfileDecoder, EdgeCountsOfBothDirections) {
    struct Case {
        std::vector<std::pair<std::size_t, std::size_t>> dark;
        std::uint64_t pairs, fitted;
    };
    const std::vector<Case> cases = {
        // Rising at 180 is past the left limit (h <= 179); reversed, the fall at 332 is short
        // of the right limit (h >= 333): no pair either way.
        {{{180, 400}}, 0, 0},
        // Rising at 179 and, reversed, falling at 333: one pair each way.
        {{{179, 400}}, 2, 2},
        // Forward 3 left x 1 right, reversed 1 x 3.
        {{{10, 20}, {30, 40}, {50, 450}}, 6, 6},
        // Crossings at every position around the ends of the four-sample steps of the scans:
        // rising at 176..179 below the left limit, falling at 333..336 above the right one.
        {{{176, 334}, {337, 338}, {339, 340}}, 6, 6},
        {{{177, 333}, {335, 336}, {338, 339}}, 6, 6},
        {{{178, 336}}, 2, 2},
        {{{179, 335}}, 2, 2},
        // Twelve rising crossings two samples apart and one more: only the first ten count.
        {{{10, 11}, {12, 13}, {14, 15}, {16, 17}, {18, 19}, {20, 21}, {22, 23}, {24, 25}, {26, 27}, {28, 29},
          {30, 31}, {32, 33}, {50, 462}},
         20,
         8},
        // Forward and reversed 5 x 5.
        {{{10, 12}, {20, 22}, {30, 32}, {40, 42}, {50, 462}, {470, 472}, {480, 482}, {490, 492}, {500, 502}},
         50,
         8},
    };
    for (const auto& c : cases) {
        auto r = TypeParam::run(pulses(512, c.dark));
        EXPECT_EQ(r.decode.status, kNoRead);
        EXPECT_EQ(r.trace.edge_pairs, c.pairs) << c.dark.front().first;
        EXPECT_EQ(r.trace.fitted_pairs, c.fitted) << c.dark.front().first;
    }
}

TYPED_TEST(ProfileDecoder, RejectsBadInputBeforeAnyWork) {
    const auto s = test::ean13_symbols().front();
    const auto good = render_profile(s.modules, 512, 110.0, 400.0);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.01f,
                      -0.0001f}) {
        auto p = good;
        p[300] = bad;
        auto r = TypeParam::run(p);
        EXPECT_EQ(r.decode.status, kRejected);
        EXPECT_EQ(r.decode.error, Error::Value);
        EXPECT_EQ(r.trace.edge_pairs, 0u);
    }
    auto negative_zero = good;
    negative_zero[0] = -0.0f;
    EXPECT_EQ(TypeParam::run(negative_zero).decode.status, kReadForward);
    for (std::size_t n : {511u, 513u, 0u}) {
        std::vector<float> p(n, std::numeric_limits<float>::quiet_NaN());  // length is tested first
        auto r = TypeParam::run(p);
        EXPECT_EQ(r.decode.status, kRejected);
        EXPECT_EQ(r.decode.error, Error::Length);
    }
}

TYPED_TEST(ProfileDecoder, WrongCheckDigitReadsNothing) {
    const auto modules = ean::encode(digits_of("5901234123458"));
    auto r = TypeParam::run(render_profile(modules, 512, 110.0, 110.0 + 95 * 3.1));
    EXPECT_EQ(r.decode.status, kNoRead);
    EXPECT_EQ(r.trace.conflict, 0u);
    EXPECT_TRUE(r.trace.conflicts.empty());
}

TEST(ProfileDecoderLengths, VariableLengthRangeOfEachCore) {
    struct Case {
        std::size_t n;
        bool medium, very_high;
    };
    const std::vector<Case> cases = {{75, false, false}, {76, true, true},     {384, true, true},
                                     {385, false, true}, {1536, false, true}, {1537, false, false}};
    for (const auto& c : cases) {
        const std::vector<float> p(c.n, 0.0f);
        ProfileDecode out;
        BlurTrace trace;
        decode_impl_length<kMedium>(out, p, c.n, 1, trace);
        EXPECT_EQ(out.status, c.medium ? kNoRead : kRejected) << c.n;
        decode_impl_length<kHigh>(out, p, c.n, 1, trace);
        EXPECT_EQ(out.status, c.medium ? kNoRead : kRejected) << c.n;
        decode_impl_length<kVeryHigh>(out, p, c.n, 1, trace);
        EXPECT_EQ(out.status, c.very_high ? kNoRead : kRejected) << c.n;
        if (out.status == kRejected) {
            EXPECT_EQ(out.error, Error::Length);
        }
    }
    // 512 samples are not a variable length in the medium core, and an unknown length mode or an
    // n beyond the samples is refused.
    const std::vector<float> p512(512, 0.0f);
    ProfileDecode out;
    BlurTrace trace;
    decode_impl_length<kMedium>(out, p512, 512, 1, trace);
    EXPECT_EQ(out.status, kRejected);
    decode_impl_length<kMedium>(out, p512, 512, 2, trace);
    EXPECT_EQ(out.status, kRejected);
    decode_impl_length<kVeryHigh>(out, std::span<const float>(p512).first(300), 400, 1, trace);
    EXPECT_EQ(out.status, kRejected);
    EXPECT_EQ(out.error, Error::Length);
}

TEST(ProfileDecoderLengths, ShortProfilesReadInModeOne) {
    const auto s = test::ean13_symbols()[3];
    auto p = render_profile(s.modules, 300, 35.4, 35.4 + 95 * 2.4, 0.0, 0.1, 0.8);
    ProfileDecode out;
    BlurTrace trace;
    decode_impl_length<kHigh>(out, p, p.size(), 1, trace);
    ASSERT_EQ(out.status, kReadForward);
    EXPECT_EQ(out.digits, s.digits);
    // The trace accumulates over calls.
    const auto pairs = trace.edge_pairs;
    decode_impl_length<kHigh>(out, p, p.size(), 1, trace);
    EXPECT_EQ(trace.edge_pairs, 2 * pairs);
}

// A profile whose three-point module samples show one symbol and whose module centres show the
// level-0 blur of another: 12 samples per module, the centre pair carrying the blurred value.
std::vector<float> two_faced(const ean::Digits& plain, const ean::Digits& blurred, std::size_t n, std::size_t s0) {
    const auto a = ean::encode(plain);
    const auto b = ean::encode(blurred);
    const auto& k = ean::blurred::BLUR_KERNELS[0];
    const float w[5] = {k.far, k.near, k.centre, k.near, k.far};
    std::vector<float> p(n, 0.0f);
    for (int m = 0; m < 95; ++m) {
        float v = 0.0f;
        for (int d = -2; d <= 2; ++d) {
            const int j = m + d;
            v += w[d + 2] * ((j >= 0 && j < 95) ? b[static_cast<std::size_t>(j)] : 0.0f);
        }
        for (std::size_t i = 0; i < 12; ++i)
            p[s0 + 12 * static_cast<std::size_t>(m) + i] = (i == 5 || i == 6) ? v : a[static_cast<std::size_t>(m)];
    }
    return p;
}

TEST(ProfileDecoderConflicts, PlainAndBlurredDecodesThatDisagreeEndTheCall) {
    const auto a = digits_of("5901234123457");
    const auto b = digits_of("4006381333931");
    struct Case {
        bool reversed;
        std::array<float, 2> span;  // forward coordinates
    };
    for (const Case& c : {Case{false, {69.5f, 1209.5f}}, Case{true, {89.5f, 1229.5f}}}) {
        auto p = two_faced(a, b, 1300, 70);
        if (c.reversed) std::reverse(p.begin(), p.end());
        ProfileDecode out;
        BlurTrace trace;
        decode_impl_length<kVeryHigh>(out, p, p.size(), 1, trace);
        EXPECT_EQ(out.status, kNoRead);
        EXPECT_EQ(trace.conflict, 1u);
        ASSERT_EQ(trace.conflicts.size(), 1u);
        EXPECT_EQ(trace.conflicts[0], c.span);
        EXPECT_GE(trace.blurred_decodes, 1u);
    }
    // The same construction with one symbol on both faces reads it.
    auto same = two_faced(a, a, 1300, 70);
    ProfileDecode out;
    BlurTrace trace;
    decode_impl_length<kVeryHigh>(out, same, same.size(), 1, trace);
    EXPECT_EQ(out.status, kReadForward);
    EXPECT_EQ(out.digits, a);
    EXPECT_EQ(trace.conflict, 0u);
}

TEST(ProfileModuleSample, InterpolatesClampsAndReverses) {
    std::vector<float> ramp(101);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 100.0f;
    // Modules 0.5 samples wide from 10.0: module k centres at 10.25 + 0.5k; the three points
    // average to the centre on a ramp.
    for (std::size_t k : {0u, 40u, 94u}) {
        const float c = 10.0f + 0.5f * (static_cast<float>(k) + 0.5f);
        EXPECT_NEAR(module_sample(ramp, 101, k, false, 10.0f, 57.5f), c / 100.0f, 1e-6f);
        EXPECT_NEAR(module_sample(ramp, 101, k, true, 10.0f, 57.5f), (100.0f - c) / 100.0f, 1e-6f);
    }
    // Beyond the ends every point clamps to the first or last sample.
    EXPECT_EQ(module_sample(ramp, 101, 0, false, -500.0f, -405.0f), 0.0f);
    EXPECT_EQ(module_sample(ramp, 101, 94, false, 1000.0f, 1095.0f), 1.0f);
    // Non-finite edges and bad arguments stay inside the profile.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float v = module_sample(ramp, 101, 3, false, nan, 20.0f);
    EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
    EXPECT_EQ(module_sample(ramp, 101, 95, false, 0.0f, 95.0f), 0.0f);
    EXPECT_EQ(module_sample(ramp, 0, 3, false, 0.0f, 95.0f), 0.0f);
    EXPECT_NEAR(module_sample(ramp, 500, 94, false, 0.0f, 950.0f), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace brontive::profile
