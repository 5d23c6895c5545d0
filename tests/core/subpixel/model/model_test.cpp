#include "core/subpixel/model/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/ean/ean.h"
#include "core/lowres/photo/ean_render.h"

namespace brontive::subpixel::model {
namespace {

namespace render = lowres::photo::testing;

// The distribution function of a box of width a plus a box of width b plus a Gaussian, by plain
// numerical integration over the two boxes.
double numeric_cdf(double x, double a, double b, double sigma) {
    constexpr int kSteps = 400;
    double total = 0;
    for (int i = 0; i < kSteps; ++i) {
        const double y1 = a * ((i + 0.5) / kSteps - 0.5);
        for (int j = 0; j < kSteps; ++j) {
            const double y2 = b * ((j + 0.5) / kSteps - 0.5);
            const double z = x - y1 - y2;
            total += sigma > 0 ? 0.5 * std::erfc(-z / (sigma * std::sqrt(2.0))) : (z >= 0 ? 1.0 : 0.0);
        }
    }
    return total / (double(kSteps) * kSteps);
}

TEST(SubpixelFootprint, UnblurredBoxAndTrapezoid) {
    // Horizontal axis: a unit box.
    for (double x : {-0.7, -0.5, -0.2, 0.0, 0.25, 0.5, 0.9}) EXPECT_DOUBLE_EQ(blurred_cdf(x, 1.0, 0.0, 0.0), std::clamp(x + 0.5, 0.0, 1.0)) << x;
    EXPECT_DOUBLE_EQ(blurred_cdf(0.3, 0.0, 1.0, 0.0), 0.8);  // either order
    // 45 degrees: a triangle of half-width sqrt(2)/2.
    const double w = std::sqrt(2.0) / 2;
    EXPECT_DOUBLE_EQ(blurred_cdf(0.0, w, w, 0.0), 0.5);
    EXPECT_NEAR(blurred_cdf(-w / 2, w, w, 0.0), 0.125, 1e-15);
    EXPECT_EQ(blurred_cdf(-w, w, w, 0.0), 0.0);
    EXPECT_EQ(blurred_cdf(w + 0.01, w, w, 0.0), 1.0);
    // A general trapezoid against the integral.
    for (double x : {-0.6, -0.3, 0.1, 0.45}) EXPECT_NEAR(blurred_cdf(x, 0.9, 0.4, 0.0), numeric_cdf(x, 0.9, 0.4, 0.0), 1e-4) << x;
}

TEST(SubpixelFootprint, BlurredAgreesWithTheIntegral) {
    struct Case {
        double a, b, sigma;
    };
    for (const Case& c : {Case{1.0, 0.0, 0.3}, Case{0.94, 0.34, 0.15}, Case{0.71, 0.71, 0.5}, Case{1.0, 0.0, 0.5},
                          Case{0.8, 0.6, 0.3}}) {
        for (double x = -2.5; x <= 2.5; x += 0.37) {
            const double f = blurred_cdf(x, c.a, c.b, c.sigma);
            EXPECT_NEAR(f, numeric_cdf(x, c.a, c.b, c.sigma), 2e-5) << x << " " << c.a << " " << c.b << " " << c.sigma;
            EXPECT_NEAR(f + blurred_cdf(-x, c.a, c.b, c.sigma), 1.0, 1e-6);
        }
        EXPECT_NEAR(blurred_cdf(-40, c.a, c.b, c.sigma), 0.0, 1e-9);
        EXPECT_NEAR(blurred_cdf(40, c.a, c.b, c.sigma), 1.0, 1e-9);
    }
}

TEST(SubpixelFootprint, DegenerateFootprintIsAStep) {
    EXPECT_EQ(blurred_cdf(-0.1, 0.0, 0.0, 0.0), 0.0);
    EXPECT_EQ(blurred_cdf(0.1, 0.0, 0.0, 0.0), 1.0);
    EXPECT_NEAR(blurred_cdf(0.0, 0.0, 0.0, 0.4), 0.5, 1e-7);
    EXPECT_FALSE(std::isnan(blurred_cdf(NAN, 1.0, 0.0, 0.0)));
}

struct SymbolImage {
    render::Ean13 symbol;
    render::Rendered image;
};

// The pixel model is exact for area coverage, so the renders sample coverage finely.
render::Layout fine(render::Layout layout) {
    layout.supersample = 24;
    return layout;
}

SymbolImage make(const char* id, const render::Layout& layout) {
    SymbolImage s{render::zint_symbol(id), {}};
    s.image = render::render(s.symbol.modules, fine(layout));
    return s;
}

FitParams plain() {
    FitParams p;
    p.use_sequence = false;
    return p;
}

struct ReadCase {
    const char* id;
    render::Layout layout;
    double sigma;
    bool mirror;
};

class SubpixelRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SubpixelRead, ReadsTinySymbols) {
    const ReadCase& c = GetParam();
    const SymbolImage s = make(c.id, c.layout);
    const Quad quad = c.mirror ? render::half_turned(s.image.symbol) : s.image.symbol;
    // Both decoders: the stretched module fit and the guard-calibrated sequence search.
    for (bool sequence : {false, true}) {
        FitParams params = plain();
        params.sigma = c.sigma;
        params.use_sequence = sequence;
        const auto digits = reconstruct_model(s.image.view(), quad, params);
        ASSERT_TRUE(digits.has_value()) << sequence;
        EXPECT_EQ(*digits, s.symbol.digits) << sequence;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SubpixelRead,
    // A slight turn lets the rows sample different phases of the modules; on an exactly
    // horizontal symbol below one pixel per module every row repeats the same too few values.
    ::testing::Values(ReadCase{"ean13_example", render::Layout{.module = 0.8, .height = 24, .angle = 8}, 0.0, false},
                      ReadCase{"ean13_lead0", render::Layout{.module = 0.6, .height = 30, .angle = 15}, 0.0, false},
                      ReadCase{"ean13_lead5", render::Layout{.module = 0.7, .height = 24, .angle = -10}, 0.0, true},
                      ReadCase{"ean13_lead3", render::Layout{.module = 0.9, .height = 30, .angle = 25}, 0.0, false},
                      ReadCase{"ean13_lead9", render::Layout{.module = 1.2, .height = 24}, 0.0, false},
                      ReadCase{"ean13_lead8", render::Layout{.module = 1.0, .height = 24, .angle = 5, .axis_blur = 0.5}, 0.5, false},
                      ReadCase{"ean13_lead6", render::Layout{.module = 0.8, .height = 30, .angle = 12, .axis_blur = 0.3}, 0.3, false},
                      ReadCase{"ean13_lead4", render::Layout{.module = 0.9, .height = 30, .angle = -7, .axis_blur = 0.15}, 0.15, true}));

TEST(SubpixelModel, RefusesWhatItCannotModel) {
    const SymbolImage s = make("ean13_lead2", render::Layout{.module = 0.8, .height = 24, .angle = 8});
    const FitParams params = plain();
    // A uniform patch: the stretch finds no contrast.
    std::vector<std::uint8_t> flat(s.image.pixels.size(), 200);
    const sampling::ImageView flat_view{flat.data(), flat.size(), s.image.width, s.image.height, 1, s.image.width};
    EXPECT_FALSE(reconstruct_model(flat_view, s.image.symbol, params));
    // Quiet zones outside the image: a view cropped to the symbol's columns has no background.
    const auto first = static_cast<std::uint64_t>(std::floor(s.image.symbol[0].x));
    const auto last = static_cast<std::uint64_t>(std::floor(s.image.symbol[1].x)) - 2;
    const sampling::ImageView cropped{s.image.pixels.data() + first, s.image.pixels.size() - first, last - first,
                                      s.image.height, 1, s.image.width};
    Quad shifted = s.image.symbol;
    for (Point& p : shifted.corners) p.x -= static_cast<double>(first);
    EXPECT_FALSE(reconstruct_model(cropped, shifted, params));
    // Degenerate and non-finite quadrilaterals, and settings outside their domain.
    EXPECT_FALSE(reconstruct_model(s.image.view(), Quad{}, params));
    Quad bad = s.image.symbol;
    bad[2].x = NAN;
    EXPECT_FALSE(reconstruct_model(s.image.view(), bad, params));
    FitParams negative = params;
    negative.sigma = -0.2;
    EXPECT_FALSE(reconstruct_model(s.image.view(), s.image.symbol, negative));
    // A symbol whose check digit fails is not reported.
    auto digits = s.symbol.digits;
    digits[12] = static_cast<std::uint8_t>((digits[12] + 1) % 10);
    const auto wrong = render::render(render::modules_of(ean::encode(digits)), fine(render::Layout{.module = 0.8, .height = 24, .angle = 8}));
    EXPECT_FALSE(reconstruct_model(wrong.view(), wrong.symbol, params));
    // The quad shifted by two modules: the decode or the rendering check fails.
    Quad off = s.image.symbol;
    for (Point& p : off.corners) p.x += 2 * 0.8;
    EXPECT_FALSE(reconstruct_model(s.image.view(), off, params));
}

TEST(SubpixelModel, SequenceDecoderRefusesAWideBand) {
    // The smallest admitted symbol, 0.3 pixels per module: blur 0.5 couples 18 modules per
    // pixel, more than the sequence search handles; without blur it reads.
    const SymbolImage s = make("ean13_lead3", render::Layout{.module = 0.3, .height = 40, .angle = 20});
    FitParams params;
    params.use_sequence = true;
    params.sigma = 0.5;
    EXPECT_FALSE(reconstruct_model(s.image.view(), s.image.symbol, params));
    params.sigma = 0.0;
    const auto digits = reconstruct_model(s.image.view(), s.image.symbol, params);
    ASSERT_TRUE(digits.has_value());
    EXPECT_EQ(*digits, s.symbol.digits);
}

TEST(SubpixelModel, GuardCalibrationNeedsContrast) {
    const SymbolImage s = make("ean13_lead2", render::Layout{.module = 0.8, .height = 24, .angle = 8});
    std::vector<std::uint8_t> flat(s.image.pixels.size(), 200);
    const sampling::ImageView flat_view{flat.data(), flat.size(), s.image.width, s.image.height, 1, s.image.width};
    FitParams params;
    params.use_sequence = true;
    EXPECT_FALSE(reconstruct_model(flat_view, s.image.symbol, params));
    // Ink barely darker than the paper: a gain below 0.1.
    const SymbolImage faint = make("ean13_lead2", render::Layout{.module = 0.8, .height = 24, .angle = 8, .ink = 200, .paper = 215});
    EXPECT_FALSE(reconstruct_model(faint.image.view(), faint.image.symbol, params));
    const SymbolImage clear = make("ean13_lead2", render::Layout{.module = 0.8, .height = 24, .angle = 8, .ink = 160, .paper = 215});
    EXPECT_TRUE(reconstruct_model(clear.image.view(), clear.image.symbol, params));
}

TEST(SubpixelModel, GammaMatchesTheImageEncoding) {
    // Intensities stored as linear^(1/2.2): the fit with gamma 2.2 undoes it.
    SymbolImage s = make("ean13_lead7", render::Layout{.module = 0.7, .height = 24, .angle = 9, .ink = 0, .paper = 255});
    for (std::uint8_t& v : s.image.pixels) v = static_cast<std::uint8_t>(std::lround(255 * std::pow(v / 255.0, 1 / 2.2)));
    FitParams params = plain();
    params.gamma = 2.2;
    const auto digits = reconstruct_model(s.image.view(), s.image.symbol, params);
    ASSERT_TRUE(digits.has_value());
    EXPECT_EQ(*digits, s.symbol.digits);
}

TEST(SubpixelModel, FixedBackgroundAndSteppedRows) {
    const SymbolImage s = make("ean13_lead1", render::Layout{.module = 1.0, .height = 30, .ink = 0, .paper = 255});
    FitParams params = plain();
    params.estimate_background = false;  // white paper is background 1.0 exactly
    auto digits = reconstruct_model(s.image.view(), s.image.symbol, params);
    ASSERT_TRUE(digits.has_value());
    EXPECT_EQ(*digits, s.symbol.digits);
    // Every second row is enough on a clean symbol; stepping columns would lose modules.
    params = plain();
    params.step = 2;
    digits = reconstruct_model(s.image.view(), s.image.symbol, params);
    ASSERT_TRUE(digits.has_value());
    EXPECT_EQ(*digits, s.symbol.digits);
}

}  // namespace
}  // namespace brontive::subpixel::model
