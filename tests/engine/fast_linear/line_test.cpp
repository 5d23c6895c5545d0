// The line reader of the fast linear path on rendered symbols, in every mode.
#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/fast_linear/candidate.h"
#include "engine/fast_linear/images.h"
#include "engine/fast_linear/modes.h"
#include "engine/modes.h"

namespace brontive::fast_linear {
namespace {
using testing::Drawn;
using testing::TestImage;

template <class T>
class FastLinearLine : public ::testing::Test {
protected:
    static constexpr Mode M = T::mode;
    Sampler<M> sampler;

    void sweep(Candidate& c) {
        for (double o : kStandardOffsets) sample_line_density<M>(c, sampler, false, o);
    }
};
TYPED_TEST_SUITE(FastLinearLine, testing::AllModes);

struct SymbolCase {
    const char* id;
    std::uint32_t formats;
    const char* format;
    const char* text;
};

TYPED_TEST(FastLinearLine, ThirteenLinesGiveOneReadOnEveryLineInEitherDirection) {
    const std::vector<SymbolCase> cases = {
        {"c128_hello", format::Code128, "Code128", "Hello, World!"},
        {"ean13_lead1", format::EAN13, "EAN13", "1234567890128"},
        {"itf_digits", format::ITF, "ITF", "0123456789"},
    };
    for (const SymbolCase& sc : cases) {
        for (double angle : {0.0, 0.5}) {
            TestImage image(360, 300, 235);
            const Drawn d = testing::draw_symbol(image, sc.id, 180, 150, 1.5, 60.0, angle);
            for (bool turned : {false, true}) {
                Quad q = d.outline();
                if (turned) q = Quad{{q[1], q[0], q[3], q[2]}};  // read from the symbol's end
                Candidate c = testing::candidate(image.view(), q, format::Set::kLinear & ~format::DataBarExpanded);
                c.formats = sc.formats;
                this->sweep(c);
                ASSERT_EQ(c.reads.size(), 1u) << sc.id << " angle " << angle << " turned " << turned;
                const LineRead& r = c.reads[0];
                EXPECT_EQ(r.read.format, sc.format);
                EXPECT_EQ(r.read.text, sc.text);
                EXPECT_EQ(r.read.support, 13u) << sc.id;
                EXPECT_EQ(r.lines, (std::uint64_t{1} << 13) - 1);
                EXPECT_EQ(r.plain_lines, r.lines);
                EXPECT_EQ(c.offsets.size(), 13u);
                EXPECT_NEAR(r.start, 0.0, 0.02) << sc.id;
                EXPECT_NEAR(r.end, 1.0, 0.02) << sc.id;
                EXPECT_DOUBLE_EQ(r.offset_min, 0.08);
                EXPECT_DOUBLE_EQ(r.offset_max, 0.92);
                EXPECT_DOUBLE_EQ(r.offset_last, 0.92);
                EXPECT_EQ(r.last_line, 12u);
                EXPECT_EQ(r.read.polygon, q.coordinates());
                EXPECT_EQ(r.read.axis, std::optional<std::uint64_t>(0));
            }
        }
    }
}

TYPED_TEST(FastLinearLine, NothingIsRecordedWithoutFormatsOrContrast) {
    TestImage image(300, 120, 235);
    const Drawn d = testing::draw_symbol(image, "c128_hello", 150, 60, 1.5, 60.0);
    Candidate none = testing::candidate(image.view(), d.outline(), 0);
    this->sweep(none);
    EXPECT_TRUE(none.reads.empty());
    EXPECT_TRUE(none.offsets.empty());

    // A step of exactly 8 gray levels is a line; 7 is flat.
    for (int step : {7, 8}) {
        Sampler<TestFixture::M> fresh;
        TestImage flat(300, 120, 100);
        for (std::uint64_t y = 0; y < 120; ++y)
            for (std::uint64_t x = 150; x < 300; ++x) flat.set(x, y, static_cast<std::uint8_t>(100 + step));
        // The extended line stays inside the image, which reads white beyond its border.
        const Quad inside{{Point{40, 10}, Point{260, 10}, Point{260, 110}, Point{40, 110}}};
        Candidate c = testing::candidate(flat.view(), inside, format::Code128);
        sample_line_density<TestFixture::M>(c, fresh, false, 0.5);
        EXPECT_TRUE(c.reads.empty());
        EXPECT_EQ(!fresh.widths.empty(), step == 8) << step;  // thresholded only with contrast
    }
}

TYPED_TEST(FastLinearLine, RepeatedLinesAddNoSupportAndOffsetsStopAt64) {
    TestImage image(300, 200, 235);
    const Drawn d = testing::draw_symbol(image, "c128_hello", 150, 100, 1.5, 150.0);
    Candidate c = testing::candidate(image.view(), d.outline(), format::Code128);
    sample_line_density<TestFixture::M>(c, this->sampler, false, 0.5);
    sample_line_density<TestFixture::M>(c, this->sampler, false, 0.5);
    ASSERT_EQ(c.reads.size(), 1u);
    EXPECT_EQ(c.reads[0].read.support, 1u);
    EXPECT_EQ(c.offsets.size(), 1u);

    // 64 distinct offsets fill the list; a 65th line is read but recorded nowhere.
    for (int i = 1; i < 64; ++i) sample_line_density<TestFixture::M>(c, this->sampler, false, 0.5 + 0.001 * i);
    EXPECT_EQ(c.offsets.size(), 64u);
    EXPECT_EQ(c.reads[0].read.support, 64u);
    EXPECT_EQ(c.reads[0].lines, ~std::uint64_t{0});
    sample_line_density<TestFixture::M>(c, this->sampler, false, 0.3);
    EXPECT_EQ(c.offsets.size(), 64u);
    EXPECT_EQ(c.reads[0].read.support, 64u);
    EXPECT_DOUBLE_EQ(c.reads[0].offset_min, 0.5);
}

TYPED_TEST(FastLinearLine, AShortItfNeedsQuietZonesTheLineCanSee) {
    // Each line reaches 15 % of the quad's length past the symbol: 6.75 modules of quiet zone
    // on a quad that fits the symbol, less than the 7 a short ITF must show inside the image.
    struct Case {
        const char* id;
        double cx;     // the symbols are 2 pixels per module
        double extra;  // pixels the quad reaches past the symbol
        bool read;
        double right = 0.0;  // pixels the quad reaches past the symbol's end only
    };
    const std::vector<Case> cases = {
        {"itf_1234", 120, 10.0, true},
        {"itf_1234", 120, 0.0, false},
        {"itf_digits", 120, 0.0, true},  // six digits or more are not tested
        {"itf_1234", 50, 0.0, false, 0.0},  // the line starts outside the image, but ends inside
        {"itf_1234", 50, 0.0, true, 10.0},  // ... with a full quiet zone on the right
    };
    for (const Case& k : cases) {
        TestImage image(240, 100, 235);
        const Drawn d = testing::draw_symbol(image, k.id, k.cx, 50, 2.0, 60.0);
        Quad q = d.outline(k.extra);
        q[1].x += k.right;
        q[2].x += k.right;
        Candidate c = testing::candidate(image.view(), q, format::ITF);
        this->sweep(c);
        EXPECT_EQ(!c.reads.empty(), k.read) << k.id << " at " << k.cx << " extra " << k.extra << " right " << k.right;
    }
    // Texture right next to the symbol: no quiet zone at all.
    TestImage image(240, 100, 235);
    const Drawn d = testing::draw_symbol(image, "itf_1234", 120, 50, 2.0, 60.0);
    stripes::testing::draw_bars(image, 20, 20, d.cx - d.length / 2 - 4, 80, 8.0);
    Candidate c = testing::candidate(image.view(), d.outline(10.0), format::ITF);
    this->sweep(c);
    EXPECT_TRUE(c.reads.empty());
}

TYPED_TEST(FastLinearLine, RetailTextFollowsTheRequestedFormats) {
    TestImage image(240, 100, 235);
    const Drawn zero = testing::draw_symbol(image, "ean13_lead0", 120, 50, 2.0, 60.0);
    struct Case {
        std::uint32_t formats;
        const char* format;  // nullptr: nothing read
        const char* text;
    };
    const std::vector<Case> cases = {{format::EAN13 | format::UPCA, "UPCA", "123456789012"},
                                     {format::EAN13, "EAN13", "0123456789012"},
                                     {format::UPCA, "UPCA", "123456789012"}};
    for (const Case& k : cases) {
        Candidate c = testing::candidate(image.view(), zero.outline(), k.formats);
        this->sweep(c);
        ASSERT_EQ(c.reads.size(), 1u) << k.formats;
        EXPECT_EQ(c.reads[0].read.format, k.format);
        EXPECT_EQ(c.reads[0].read.text, k.text);
    }
    TestImage other(240, 100, 235);
    const Drawn one = testing::draw_symbol(other, "ean13_lead1", 120, 50, 2.0, 60.0);
    Candidate c = testing::candidate(other.view(), one.outline(), format::UPCA);
    this->sweep(c);
    EXPECT_TRUE(c.reads.empty());
}

TYPED_TEST(FastLinearLine, VariantsTheModeDoesNotKnowAreRefused) {
    const TestImage image(100, 50, 235);
    for (const Variant v : {Variant::contrast(0.0f), Variant::color_limited(1), Variant::inverted(),
                            Variant::contrast_wide(), Variant::band_limited(1.0), Variant::highpass(1.0f),
                            Variant::deghost(false)}) {
        Candidate c = testing::candidate(image.view(), Quad::full_frame(100, 50), format::Code128, v);
        const bool known = (TestFixture::M.kinds & kind_bit(v.kind)) != 0;
        if (known)
            EXPECT_NO_THROW(sample_line_density<TestFixture::M>(c, this->sampler, false, 0.5));
        else
            EXPECT_THROW(sample_line_density<TestFixture::M>(c, this->sampler, false, 0.5), InternalError);
    }
}

// What only some modes do: inverted polarity, colour sampling, the medium sampling table.
TEST(FastLinearLineModes, InvertedSymbolsReadOnlyUnderTheInvertedVariant) {
    TestImage image(240, 100, 235);
    const Drawn d = testing::draw_symbol(image, "c128_12345", 120, 50, 2.0, 60.0);
    for (std::uint8_t& p : image.pixels) p = static_cast<std::uint8_t>(255 - p);
    auto read_count = [&](auto& sampler, auto mode_tag, Variant v) {
        constexpr Mode M = decltype(mode_tag)::mode;
        Candidate c = testing::candidate(image.view(), d.outline(), format::Code128, v);
        for (double o : kStandardOffsets) sample_line_density<M>(c, sampler, false, o);
        return c.reads.empty() ? 0u : c.reads[0].read.support;
    };
    Sampler<kMedium> medium;
    Sampler<kHigh> high;
    EXPECT_EQ(read_count(medium, testing::ModeTag<kMedium>{}, Variant::inverted()), 13u);
    EXPECT_EQ(read_count(medium, testing::ModeTag<kMedium>{}, Variant::contrast(0.0f)), 0u);
    EXPECT_EQ(read_count(high, testing::ModeTag<kHigh>{}, Variant::inverted()), 13u);
}

TEST(FastLinearLineModes, ColourSamplingReadsInkTheGrayHides) {
    // Yellow bars on white: hardly darker in gray, dark in the third byte.
    TestImage gray(240, 100, 235);
    const Drawn d = testing::draw_symbol(gray, "c128_12345", 120, 50, 2.0, 60.0);
    TestImage colour(240, 100, 255, 3);
    for (std::uint64_t i = 0; i < 240 * 100; ++i) {
        const std::uint8_t ink = gray.pixels[i];
        colour.pixels[3 * i + 2] = ink;
    }
    Sampler<kHigh> high;
    Candidate c = testing::candidate(colour.view(), d.outline(), format::Code128, Variant::color_limited(1));
    for (double o : kStandardOffsets) sample_line_density<kHigh>(c, high, false, o);
    // The gray source hardly shows the bars, so the lines' reads stay apart.
    ASSERT_FALSE(c.reads.empty());
    for (const LineRead& r : c.reads) EXPECT_EQ(r.read.text, "12345");
    // On a one-channel image colour sampling gives nothing.
    Candidate g = testing::candidate(gray.view(), d.outline(), format::Code128, Variant::color_limited(1));
    for (double o : kStandardOffsets) sample_line_density<kHigh>(g, high, false, o);
    EXPECT_TRUE(g.reads.empty());
}

TEST(FastLinearLineModes, MediumSamplesRestoredEan13OnlyLinesCoarsely) {
    // A flat line keeps the sampler's sample count of the request.
    const TestImage blank(1200, 60, 235);
    Sampler<kMedium> sampler;
    struct Case {
        Variant variant;
        std::uint32_t formats;
        bool dense;
        std::uint64_t samples;
    };
    // The extended line is 1.3 x 1199 = 1558.7 pixels long.
    const std::vector<Case> cases = {
        {Variant::deghost(false), format::EAN13, false, 768},
        {Variant::deghost(false), format::EAN13 | format::EAN8, false, 2339},
        {Variant::contrast(1.0f), format::EAN13, false, 768},
        {Variant::contrast(0.0f), format::EAN13, false, 2339},
        {Variant::contrast_wide(), format::EAN13, false, 1536},
        {Variant::band_limited(1.0), format::EAN13 | format::Code128, false, 1536},
        {Variant::deghost(false), format::EAN13, true, 4096},
    };
    for (const Case& k : cases) {
        Candidate c = testing::candidate(blank.view(), Quad::full_frame(1200, 60), k.formats, k.variant);
        sample_line_density<kMedium>(c, sampler, k.dense, 0.5);
        EXPECT_EQ(sampler.sample_count, k.samples) << static_cast<int>(k.variant.kind);
    }
    Sampler<kLow> low;
    Candidate c = testing::candidate(blank.view(), Quad::full_frame(1200, 60), format::EAN13, Variant::deghost(false));
    sample_line_density<kLow>(c, low, false, 0.5);
    EXPECT_EQ(low.sample_count, 2339u);
}

}  // namespace
}  // namespace brontive::fast_linear
