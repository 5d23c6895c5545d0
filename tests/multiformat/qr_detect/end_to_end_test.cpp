// Finder search plus triple fitting on rendered QR Code symbols: each image must turn into one
// "QRCode" detection with the right text and a polygon on the symbol's corners.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "multiformat/geometry/grid.h"
#include "multiformat/qr/layout.h"
#include "multiformat/qr_detect/curved.h"
#include "qr_detect_support.h"

namespace brontive::multiformat::qr_detect {
namespace {

using testing::Canvas;
using Corners = std::vector<std::array<float, 2>>;

// zint renders 8 pixels per module with a quiet zone of 4 modules.
constexpr float kRenderModule = 8.0f;
constexpr float kRenderQuiet = 32.0f;

Corners upright_corners(int dim) {
    const float lo = kRenderQuiet, hi = kRenderQuiet + kRenderModule * static_cast<float>(dim);
    return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
}

// The corners after ImageMagick's -rotate (clockwise on screen) about the image centre, the
// canvas growing to the rotated bounding box.
Corners rotated_corners(int dim, float degrees, float old_size, float new_size) {
    const double a = degrees * std::numbers::pi / 180.0;
    Corners out;
    for (const auto& p : upright_corners(dim)) {
        const double x = p[0] - old_size / 2, y = p[1] - old_size / 2;
        out.push_back({static_cast<float>(x * std::cos(a) - y * std::sin(a) + new_size / 2),
                       static_cast<float>(x * std::sin(a) + y * std::cos(a) + new_size / 2)});
    }
    return out;
}

Corners perspective_corners(int dim, float w, float h) {
    // The four control-point pairs that the fixture script passes to -distort Perspective.
    const auto map = homography({Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}},
                                {Point{10, 6}, Point{w - 18, 20}, Point{w - 4, h - 10}, Point{22, h - 2}});
    Corners out;
    for (const auto& p : upright_corners(dim)) {
        const Point q = map_point(*map, p[0], p[1]);
        out.push_back({q.x, q.y});
    }
    return out;
}

struct Case {
    const char* file;
    std::size_t binary;  // image of the binary cache: 0 Otsu, 2 its inverse
    const char* text;
    int dim;
    Corners corners;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class QrDetectEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(QrDetectEndToEnd, DecodesWithPolygonOnTheCorners) {
    const Case& c = GetParam();
    const tools::Image gray = testing::load_gray(c.file);
    ASSERT_GT(gray.width, 0u);
    binarization::Images images(gray.pixels, gray.width, gray.height);
    const auto step = std::max<std::uint64_t>(1, gray.height / 600);
    const auto with_runs = images.get_with_runs(c.binary, step);
    const auto out = testing::search_and_fit(with_runs.image, gray.width, gray.height,
                                             &with_runs.runs, false);
    ASSERT_EQ(out.detections.size(), 1u) << c.file << ": " << out.candidates << " candidates";
    const Detection& d = out.detections[0];
    EXPECT_EQ(d.format, "QRCode");
    EXPECT_EQ(d.text, c.text);
    ASSERT_TRUE(d.bytes.has_value());
    EXPECT_EQ(std::string(d.bytes->begin(), d.bytes->end()), c.text);
    EXPECT_GE(d.support, 2u);
    EXPECT_EQ(d.error, 0.0f);
    EXPECT_FALSE(d.reader_initialization);
    testing::expect_corners(d.polygon, c.corners, kRenderModule / 2);
    // A clean rendering decodes on the first triple that the order offers.
    EXPECT_EQ(out.triples_tried, 1u) << out.candidates << " candidates";
    // An earlier transform of the same triple may have located the symbol without decoding it
    // (under perspective the parallelogram fit misses); such a region lies on the detection.
    for (const regions::Region& r : out.regions.regions) {
        EXPECT_GE(regions::region_coverage(r.quad, d.polygon), 0.7f);
    }
}

const char* const kV1 = "HELLO QR";
const char* const kV3 = "https://example.com/qr-detect?t=42";
const char* const kV7 = "Version seven symbol, long enough to need alignment and version blocks: 0123456789";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, QrDetectEndToEnd,
    ::testing::Values(Case{"upright-v1.png", 0, kV1, 21, upright_corners(21)},
                      Case{"upright-v3.png", 0, kV3, 29, upright_corners(29)},
                      Case{"rotated-v3.png", 0, kV3, 29, rotated_corners(29, 23, 296, 390)},
                      Case{"rotated-v7.png", 0, kV7, 45, rotated_corners(45, -31, 424, 584)},
                      Case{"perspective-v3.png", 0, kV3, 29, perspective_corners(29, 296, 296)},
                      Case{"mirrored-v3.png", 0, kV3, 29, upright_corners(29)},
                      Case{"negated-v3.png", 2, kV3, 29, upright_corners(29)}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& ch : name) {
            if (ch == '-' || ch == '.') ch = '_';
        }
        return name;
    });

TEST(QrDetectEndToEnd, LightOnDarkNeedsTheInverseImage) {
    const tools::Image gray = testing::load_gray("negated-v3.png");
    binarization::Images images(gray.pixels, gray.width, gray.height);
    const auto plain = images.get(0);
    const auto out = testing::search_and_fit(plain, gray.width, gray.height, nullptr, false);
    EXPECT_TRUE(out.detections.empty());
}

// Draws a module matrix at 8 pixels per module inside a 4-module quiet zone, optionally with
// the rows bowed by amplitude × tent of the column position (peak at the middle).
Canvas draw_symbol(const std::vector<std::vector<std::uint8_t>>& m, float amplitude) {
    const auto dim = static_cast<std::int64_t>(m.size());
    const auto side = static_cast<std::uint64_t>((dim + 8) * 8);
    Canvas canvas(side, side);
    for (std::uint64_t y = 0; y < side; ++y) {
        for (std::uint64_t x = 0; x < side; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / kRenderModule - 4.0f;
            float w = (static_cast<float>(y) + 0.5f) / kRenderModule - 4.0f;
            const float g = (u - 3.5f) / static_cast<float>(dim - 7);
            const float tent = g < 0.5f ? g / 0.5f : (1.0f - g) / 0.5f;
            w -= amplitude * tent;
            const auto col = static_cast<std::int64_t>(std::floor(u));
            const auto row = static_cast<std::int64_t>(std::floor(w));
            if (col >= 0 && row >= 0 && col < dim && row < dim) canvas.px[y * side + x] = m[row][col];
        }
    }
    return canvas;
}

TEST(QrDetectEndToEnd, BentSymbolDecodesOnlyWithBentRecovery) {
    const auto modules = testing::load_modules("v3-modules.txt");
    ASSERT_EQ(modules.size(), 29u);
    const Canvas bent = draw_symbol(modules, 1.5f);

    const auto flat = testing::search_and_fit(bent.px, bent.width, bent.height, nullptr, false);
    EXPECT_TRUE(flat.detections.empty());

    const auto out = testing::search_and_fit(bent.px, bent.width, bent.height, nullptr, true);
    ASSERT_EQ(out.detections.size(), 1u) << out.candidates << " candidates";
    EXPECT_EQ(out.detections[0].text, "Bent and damaged grids");
    testing::expect_corners(out.detections[0].polygon, upright_corners(29), kRenderModule / 2);
    EXPECT_EQ(out.triples_tried, 1u);
    EXPECT_GE(out.counters.bent, 1);
    EXPECT_FALSE(out.counters.curved_budget);
}

TEST(QrDetectEndToEnd, UncorrectableSymbolLeavesARegion) {
    auto modules = testing::load_modules("v3-modules.txt");
    // Every data module inverted: function patterns and format stay, the codewords are lost.
    for (const qr::LayoutElement& e : qr::layout(3)) {
        modules[e.index / 29][e.index % 29] ^= 1;
    }
    const Canvas damaged = draw_symbol(modules, 0.0f);
    const auto out = testing::search_and_fit(damaged.px, damaged.width, damaged.height, nullptr, false);
    EXPECT_TRUE(out.detections.empty());
    ASSERT_EQ(out.regions.regions.size(), 1u);
    const regions::Region& r = out.regions.regions[0];
    EXPECT_EQ(r.name, "QRCode");
    EXPECT_TRUE(r.text.empty());
    EXPECT_EQ(r.score, 1.0f);
    EXPECT_GE(r.support, 2u);
    testing::expect_corners(r.quad, upright_corners(29), kRenderModule / 2);
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
