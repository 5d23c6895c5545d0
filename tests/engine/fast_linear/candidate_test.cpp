// Refinement and confirmation of fast-path candidates.
#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/fast_linear/candidate.h"
#include "engine/fast_linear/images.h"
#include "engine/fast_linear/modes.h"
#include "engine/modes.h"

namespace brontive::fast_linear {
namespace {
using testing::TestImage;

// A 200 x 100 quad: H = 100 pixels.
const Quad kQuad{{Point{0, 0}, Point{200, 0}, Point{200, 100}, Point{0, 100}}};

LineRead line_read(std::string format, std::uint64_t support, double omin, double omax, double pitch = 2.0) {
    LineRead e;
    e.read.text = "TEXT";
    e.read.format = std::move(format);
    e.read.support = support;
    e.read.polygon = kQuad.coordinates();
    e.start = 0.1;
    e.end = 0.9;
    e.offset_min = omin;
    e.offset_max = omax;
    e.offset_last = omax;
    e.pitch = pitch;
    e.lines = (std::uint64_t{1} << support) - 1;
    e.plain_lines = e.lines;
    return e;
}

template <Mode M>
std::vector<read::Read> confirm(std::vector<LineRead> reads, bool confirmation, Variant v = Variant::contrast(0.0f),
                                std::uint32_t formats = format::Set::kLinear) {
    const TestImage image(10, 10, 235);
    Candidate c = testing::candidate(image.view(), kQuad, formats, v);
    c.reads = std::move(reads);
    std::vector<read::Read> plain, confirmed;
    append_confirmed<M>(std::move(c), confirmation, plain, confirmed);
    EXPECT_TRUE(confirmation ? plain.empty() : confirmed.empty());
    return confirmation ? confirmed : plain;
}

TEST(FastLinearConfirm, EachSymbologyAndVariantNeedsItsLines) {
    struct Case {
        const char* name;
        Variant variant;
        std::string format;
        std::uint64_t needed;  // without confirmation
    };
    const std::vector<Case> cases = {
        {"Code 128 plain", Variant::contrast(0.0f), "Code128", 2},
        {"ITF plain", Variant::contrast(0.0f), "ITF", 3},
        {"Codabar plain", Variant::contrast(0.0f), "Codabar", 3},
        {"ITF restored", Variant::contrast(1.5f), "ITF", 4},
        {"Code 39 deghost", Variant::deghost(true), "Code39", 4},
        {"Code 128 restored", Variant::highpass(1.5f), "Code128", 2},
        {"inverted Code 128", Variant::inverted(), "Code128", 4},
        {"colour Code 128", Variant::color_limited(2), "Code128", 4},
        {"plain colour sampling", Variant::color_limited(0), "Code128", 2},
    };
    for (const Case& k : cases) {
        const auto at = confirm<kMedium>({line_read(k.format, k.needed - 1, 0.2, 0.5)}, false, k.variant);
        EXPECT_TRUE(at.empty()) << k.name;
        const auto kept = confirm<kMedium>({line_read(k.format, k.needed, 0.2, 0.5)}, false, k.variant);
        ASSERT_EQ(kept.size(), 1u) << k.name;
        EXPECT_EQ(kept[0].support, k.needed) << k.name;
    }
}

TEST(FastLinearConfirm, PlainReadsCoverTheirLinesAndConfirmedOnesTheirClassSupport) {
    // Without confirmation: the polygon spans the read's ends and its lines, support unchanged.
    const auto plain = confirm<kLow>({line_read("Code128", 5, 0.2, 0.5)}, false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].support, 5u);
    EXPECT_EQ(plain[0].polygon, (read::Polygon{20, 20, 180, 20, 180, 50, 20, 50}));

    // With confirmation a read is reported with the support of its class (2 for Code 128), and
    // needs at least 3 lines, 4 when a dense line touched it.
    const auto confirmed = confirm<kLow>({line_read("Code128", 5, 0.2, 0.5)}, true);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].support, 2u);
    EXPECT_TRUE(confirm<kLow>({line_read("Code128", 2, 0.2, 0.5)}, true).empty());
    LineRead marked = line_read("Code128", 3, 0.2, 0.5);
    marked.marked = 1;
    EXPECT_TRUE(confirm<kLow>({marked}, true).empty());
    marked.read.support = 4;
    EXPECT_EQ(confirm<kLow>({marked}, true).size(), 1u);
    // Lines closer together than the read's pitch do not confirm it.
    EXPECT_TRUE(confirm<kLow>({line_read("Code128", 5, 0.2, 0.25, 6.0)}, true).empty());
    EXPECT_EQ(confirm<kLow>({line_read("Code128", 5, 0.2, 0.26, 6.0)}, true).size(), 1u);
}

TEST(FastLinearConfirm, MediumAsksFourLinesOfRestoredEan13OnlyReadsSeldomSeenPlain) {
    LineRead two_plain = line_read("EAN13", 3, 0.2, 0.5);
    two_plain.plain_lines = 0b011;
    LineRead three_plain = line_read("EAN13", 3, 0.2, 0.5);
    EXPECT_TRUE(confirm<kMedium>({two_plain}, false, Variant::contrast_wide(), format::EAN13).empty());
    EXPECT_EQ(confirm<kMedium>({three_plain}, false, Variant::contrast_wide(), format::EAN13).size(), 1u);
    // Other formats requested, another mode, or no restoration: 2 lines suffice.
    EXPECT_EQ(confirm<kMedium>({two_plain}, false, Variant::contrast_wide(), format::EAN13 | format::EAN8).size(), 1u);
    EXPECT_EQ(confirm<kLow>({two_plain}, false, Variant::deghost(false), format::EAN13).size(), 1u);
    EXPECT_EQ(confirm<kMedium>({two_plain}, false, Variant::contrast(0.0f), format::EAN13).size(), 1u);
}

template <class T>
class FastLinearRefine : public ::testing::Test {};
TYPED_TEST_SUITE(FastLinearRefine, testing::AllModes);

// Refinement on a blank image: lines are sampled (and counted) but read nothing.
TYPED_TEST(FastLinearRefine, SamplesExtraThenDenseLinesWithinTheScanCaps) {
    constexpr Mode M = TypeParam::mode;
    const TestImage image(220, 120, 235);
    Sampler<M> sampler;
    auto candidate = [&](std::vector<LineRead> reads) {
        Candidate c = testing::candidate(image.view(), kQuad, format::Codabar);
        c.reads = std::move(reads);
        c.offsets = {0.5};
        return c;
    };

    // A read with the support of its class needs nothing.
    Refinement state{100, 0, 100, 0};
    Candidate strong = candidate({line_read("Codabar", 2, 0.5, 0.5), line_read("Code128", 2, 0.5, 0.5)});
    EXPECT_EQ(refine<M>(strong, sampler, state), 0u);
    EXPECT_EQ(state.extra_lines, 0u);

    // Two weak reads on the same last line make one pair: 2 extra lines, then 2 + 13 dense ones.
    Candidate weak = candidate({line_read("Codabar", 2, 0.5, 0.5), line_read("ITF", 1, 0.5, 0.5)});
    EXPECT_EQ(refine<M>(weak, sampler, state), 17u);
    EXPECT_EQ(state.extra_lines, 2u);
    EXPECT_EQ(state.dense_lines, 15u);
    EXPECT_EQ(weak.mark, 1);

    // A pitch too wide for the quad's height gives no pair and nothing is sampled.
    Candidate wide = candidate({line_read("Codabar", 2, 0.5, 0.5, 12.0)});
    EXPECT_EQ(refine<M>(wide, sampler, state), 0u);

    // With 31 extra lines spent a pair samples only its lower line; the dense lines stop at 32.
    state.extra_lines = 31;
    Candidate last = candidate({line_read("Codabar", 2, 0.5, 0.5)});
    EXPECT_EQ(refine<M>(last, sampler, state), 1u + 14u);
    EXPECT_EQ(state.extra_lines, 32u);
    EXPECT_EQ(state.dense_lines, 29u);
    Candidate capped = candidate({line_read("Codabar", 2, 0.5, 0.5)});
    EXPECT_EQ(refine<M>(capped, sampler, state), 0u);
}

TYPED_TEST(FastLinearRefine, ExtraLinesThatConfirmARead) {
    constexpr Mode M = TypeParam::mode;
    // A tall Code 39 seen on two neighbouring lines: the extra lines make it three.
    TestImage image(300, 200, 235);
    const auto d = testing::draw_symbol(image, "c39_two", 150, 100, 2.0, 150.0);
    Sampler<M> sampler;
    Candidate c = testing::candidate(image.view(), d.outline(10.0), format::Code39);
    sample_line_density<M>(c, sampler, false, 0.5);
    sample_line_density<M>(c, sampler, false, 0.51);
    ASSERT_EQ(c.reads.size(), 1u);
    ASSERT_EQ(c.reads[0].read.support, 2u);
    Refinement state{131'072, 0, 131'072, 0};
    const std::uint64_t lines = refine<M>(c, sampler, state);
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(c.reads[0].read.support, 4u);
    std::vector<read::Read> plain, confirmed;
    append_confirmed<M>(std::move(c), lines != 0, plain, confirmed);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].text, "AB");
    EXPECT_EQ(confirmed[0].support, 3u);
}

}  // namespace
}  // namespace brontive::fast_linear
