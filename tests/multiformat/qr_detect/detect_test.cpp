// The QR detector over a frame's binary images: plain symbols, symbols with one or two finders
// painted out (single- and two-finder recovery), mirrored, dim, several and structured-append
// symbols, and a symbol located but too damaged to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image_io.h"
#include "support/fixture.h"
#include "multiformat/binarization/images.h"
#include "multiformat/qr_detect/detect.h"
#include "multiformat/qr_detect/partial.h"
#include "multiformat/qr_detect/ring.h"
#include "multiformat/qr_detect/single.h"

namespace brontive::multiformat::qr_detect {
namespace {

// zint --scale 3 draws 6 pixels per module, after a 4-module quiet zone.
constexpr std::uint32_t kModule = 6;
constexpr std::uint32_t kQuiet = 24;

tools::Image load(const std::string& name) {
    return test::load_gray_fixture("qr_driver/" + name);
}

enum Corner : unsigned { kTopLeft = 1, kTopRight = 2, kBottomLeft = 4 };

// Paints the finder (with its separator) at each corner in `mask` white.
void cover_finders(tools::Image& g, unsigned dim, unsigned mask) {
    auto paint = [&](std::uint32_t mx, std::uint32_t my) {
        for (std::uint32_t y = kQuiet + my * kModule; y < kQuiet + (my + 8) * kModule; ++y) {
            for (std::uint32_t x = kQuiet + mx * kModule; x < kQuiet + (mx + 8) * kModule; ++x) {
                g.pixels[y * g.width + x] = 255;
            }
        }
    };
    if (mask & kTopLeft) paint(0, 0);
    if (mask & kTopRight) paint(dim - 8, 0);
    if (mask & kBottomLeft) paint(0, dim - 8);
}

void mirror(tools::Image& g) {
    for (std::uint32_t y = 0; y < g.height; ++y) {
        std::reverse(g.pixels.begin() + y * g.width, g.pixels.begin() + (y + 1) * g.width);
    }
}

struct Outcome {
    std::vector<Detection> detections;
    bool truncated = false;
    regions::Regions regions;
};

Outcome detect(const tools::Image& g, bool six = false, bool extended = false) {
    Outcome out;
    binarization::Images images(g.pixels, g.width, g.height);
    auto [d, t] = detect_with_recovery(g.width, g.height, out.regions, images, six, extended);
    out.detections = std::move(d);
    out.truncated = t;
    return out;
}

std::vector<std::string> texts(const Outcome& o) {
    std::vector<std::string> out;
    for (const Detection& d : o.detections) out.push_back(d.text);
    return out;
}

struct CoverCase {
    const char* file;
    unsigned dim;
    unsigned covered;
    bool mirrored;
    const char* text;  // nullptr: nothing may be read
};

TEST(QrDetectDriver, SymbolsWithCoveredFinders) {
    const CoverCase cases[] = {
        {"v7.png", 45, 0, false, "One finder is enough from version 7 upward"},
        // Only the top-right finder: the version block beside it gives the size.
        {"v7.png", 45, kTopLeft | kBottomLeft, false, "One finder is enough from version 7 upward"},
        // Only the bottom-left finder, whose version block is the transposed copy.
        {"v7.png", 45, kTopLeft | kTopRight, false, "One finder is enough from version 7 upward"},
        {"v7.png", 45, kTopLeft | kBottomLeft, true, "One finder is enough from version 7 upward"},
        // Two finders: side pairs and the diagonal pair.
        {"v10.png", 57, kBottomLeft, false, "Version ten symbol, two finders visible"},
        {"v10.png", 57, kTopLeft, false, "Version ten symbol, two finders visible"},
        {"v2.png", 25, kBottomLeft, false, "Two finders"},
        {"v2.png", 25, kTopRight, false, "Two finders"},
        {"v2.png", 25, kTopLeft, false, "Two finders"},
        {"v2.png", 25, kTopLeft, true, "Two finders"},
        // Below version 7 there is no version block: one finder cannot give the size.
        {"v2.png", 25, kTopLeft | kBottomLeft, false, nullptr},
    };
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " covered " + std::to_string(c.covered) +
                     (c.mirrored ? " mirrored" : ""));
        tools::Image g = load(c.file);
        cover_finders(g, c.dim, c.covered);
        if (c.mirrored) mirror(g);
        const Outcome o = detect(g);
        if (!c.text) {
            EXPECT_TRUE(o.detections.empty());
            continue;
        }
        ASSERT_EQ(o.detections.size(), 1u);
        const Detection& d = o.detections[0];
        EXPECT_EQ(d.format, "QRCode");
        EXPECT_EQ(d.text, c.text);
        EXPECT_GT(d.support, 0u);
        // The polygon lies on the symbol's outer corners, whatever order the reading gave them.
        const float lo = kQuiet, hi = kQuiet + static_cast<float>(c.dim * kModule);
        for (int k = 0; k < 4; ++k) {
            const float x = d.polygon[2 * k], y = d.polygon[2 * k + 1];
            EXPECT_TRUE(std::min(std::abs(x - lo), std::abs(x - hi)) < 4.0f) << x;
            EXPECT_TRUE(std::min(std::abs(y - lo), std::abs(y - hi)) < 4.0f) << y;
        }
    }
}

TEST(QrDetectDriver, DimSeveralAndStructuredAppendSymbols) {
    EXPECT_EQ(texts(detect(load("low-contrast.png"))), std::vector<std::string>{"Low contrast"});

    auto several = texts(detect(load("several.png")));
    std::sort(several.begin(), several.end());
    EXPECT_EQ(several, (std::vector<std::string>{"First of three", "Second of three",
                                                 "Third of three"}));

    const Outcome sa = detect(load("structured-append.png"));
    ASSERT_EQ(sa.detections.size(), 2u);
    std::vector<std::pair<std::uint64_t, std::string>> parts;
    for (const Detection& d : sa.detections) {
        ASSERT_TRUE(d.structured_append.has_value());
        EXPECT_EQ(d.structured_append->count, 2u);
        EXPECT_TRUE(d.structured_append->parity.has_value());
        EXPECT_FALSE(d.structured_append->id.has_value());
        parts.emplace_back(d.structured_append->index, d.text);
    }
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts[0], (std::pair<std::uint64_t, std::string>{1, "Structured "}));
    EXPECT_EQ(parts[1], (std::pair<std::uint64_t, std::string>{2, "append"}));
    EXPECT_EQ(sa.detections[0].structured_append->parity, sa.detections[1].structured_append->parity);
}

TEST(QrDetectDriver, LightOnDarkSymbolReadsFromInverseImages) {
    tools::Image g = load("v7.png");
    for (auto& p : g.pixels) p = static_cast<std::uint8_t>(255 - p);
    EXPECT_EQ(texts(detect(g)), std::vector<std::string>{"One finder is enough from version 7 upward"});
}

TEST(QrDetectDriver, DamagedSymbolLeavesARegionOnly) {
    for (const bool six : {false, true}) {
        const Outcome o = detect(load("damaged.png"), six, six);
        EXPECT_TRUE(o.detections.empty());
        ASSERT_FALSE(o.regions.regions.empty());
        EXPECT_EQ(o.regions.regions[0].name, "QRCode");
        EXPECT_GT(o.regions.regions[0].score, 0.79f);
    }
}

TEST(QrDetectDriver, UniformAndTinyFramesFindNothing) {
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{64, 48}, {1, 1}, {300, 2}}) {
        tools::Image g;
        g.width = w;
        g.height = h;
        g.channels = 1;
        g.pixels.assign(std::size_t{w} * h, 200);
        for (const bool six : {false, true}) {
            const Outcome o = detect(g, six, six);
            EXPECT_TRUE(o.detections.empty());
            EXPECT_FALSE(o.truncated);
            EXPECT_TRUE(o.regions.regions.empty());
        }
    }
}

TEST(QrSingleFinder, VersionWords) {
    EXPECT_EQ(single::version_word(7), 0x07C94u);
    EXPECT_EQ(single::version_word(8), 0x085BCu);
    EXPECT_EQ(single::version_word(40), 0x28C69u);
    EXPECT_EQ(single::version_word(6), 0u);
    EXPECT_EQ(single::version_of_word(0x07C94u), 7u);
    EXPECT_EQ(single::version_of_word(0x07C95u), std::nullopt);  // one wrong bit is no version
    for (std::uint32_t v = 7; v <= 40; ++v) EXPECT_EQ(single::version_of_word(single::version_word(v)), v);
}

TEST(QrSingleFinder, DecodeAttemptLimitIsCallWide) {
    tools::Image g = load("v7.png");
    binarization::Images images(g.pixels, g.width, g.height);
    const auto bin = images.get(0);
    single::Counters counters;
    counters.decodes = single::kMaxDecodeAttempts;
    bool truncated = false;
    const Homography identity = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(single::decode_transform(bin, g.width, g.height, 1, 45, identity, 0.0f, counters,
                                          truncated));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(counters.decodes, single::kMaxDecodeAttempts);
}

TEST(QrSingleFinder, AnExhaustedBudgetStopsAfterAFinderWithoutOutlineWhereTheWalkSaysSo) {
    // Only the top-right finder is left; its version block and header would be read before the
    // exhausted budget refuses the decode, which reports the recovery truncated.
    tools::Image g = load("v7.png");
    cover_finders(g, 45, kTopLeft | kBottomLeft);
    binarization::Images images(g.pixels, g.width, g.height);
    const auto bin = images.get(0);
    const FinderSearch found = find_finders(bin, g.width, g.height);
    ASSERT_FALSE(found.candidates.empty());
    const FinderCandidate& finder = found.candidates[0];
    ASSERT_TRUE(finder.outline);
    // A lone outline-less candidate far from the symbol comes first.
    const std::vector<FinderCandidate> candidates = {FinderCandidate{2, std::nullopt, 3.0f, 3.0f, 1.0f}, finder};
    struct Case {
        const char* walk;
        VariantWalk rules;
        bool truncated;
    };
    for (const Case& c : {Case{"multi-format", VariantWalk{}, true},
                          Case{"front end", VariantWalk{.single_check_after_every_finder = true}, false}}) {
        single::Counters counters;
        counters.decodes = single::kMaxDecodeAttempts;
        std::vector<Detection> detections;
        std::vector<FinderCandidate> used;
        EXPECT_EQ(single::recover(bin, g.width, g.height, candidates, detections, used, counters, c.rules),
                  c.truncated)
            << c.walk;
        EXPECT_TRUE(detections.empty());
        EXPECT_EQ(counters.decodes, single::kMaxDecodeAttempts);
    }
}

// A finder drawn with 5-pixel modules, dark centre at (cx, cy) in pixel-corner coordinates.
std::vector<std::uint8_t> drawn_finder(std::uint64_t w, std::uint64_t h, int cx, int cy) {
    std::vector<std::uint8_t> px(w * h, 0);
    for (int r = -3; r <= 3; ++r) {
        for (int c = -3; c <= 3; ++c) {
            if (std::max(std::abs(r), std::abs(c)) == 2) continue;
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 5; ++x) {
                    px[(cy + 5 * r - 2 + y) * w + (cx + 5 * c - 2 + x)] = 1;
                }
            }
        }
    }
    return px;
}

TEST(QrFinderRing, OuterSquareOfADrawnFinder) {
    const auto px = drawn_finder(100, 100, 50, 50);
    const Point c{50.5f, 50.5f};
    const auto quad = ring::ring_square_quad(px, 100, 100, c, Point{5, 0}, Point{0, 5});
    ASSERT_TRUE(quad.has_value());
    const float expected[4][2] = {{-17.5f, -17.5f}, {17.5f, -17.5f}, {17.5f, 17.5f}, {-17.5f, 17.5f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR((*quad)[k].x, c.x + expected[k][0], 1e-3f);
        EXPECT_NEAR((*quad)[k].y, c.y + expected[k][1], 1e-3f);
    }
}

// The fill marks pixels as it queues them and takes the moments as it goes: it holds only its
// front, never the ring's points, whatever the ring's size.
TEST(QrFinderRing, FillKeepsOnlyItsFront) {
    for (int module : {5, 12}) {
        const std::uint64_t side = 20 * static_cast<std::uint64_t>(module);
        const int span = 7 * module, x0 = 6 * module;  // the finder's square, from (x0, x0)
        std::vector<std::uint8_t> px(side * side, 0);
        for (int j = 0; j < span; ++j)
            for (int i = 0; i < span; ++i) {
                const int ring = std::min(std::min(i, span - 1 - i), std::min(j, span - 1 - j)) / module;
                if (ring != 1) px[static_cast<std::size_t>((x0 + j) * static_cast<int>(side) + x0 + i)] = 1;
            }
        ring::FillStats stats;
        const float m = static_cast<float>(module);
        const float centre = static_cast<float>(x0) + static_cast<float>(span) / 2.0f;
        const Point c{centre, centre};
        const auto quad = ring::ring_square_quad(px, side, side, c, Point{m, 0}, Point{0, m}, &stats);
        ASSERT_TRUE(quad.has_value()) << module;
        const std::uint64_t ring_pixels = 24u * static_cast<std::uint64_t>(module * module);
        EXPECT_EQ(stats.filled, ring_pixels) << module;
        EXPECT_LT(stats.peak_queued, ring_pixels / 8) << module;
        EXPECT_NEAR((*quad)[0].x, c.x - 3.5f * m, 1e-3f);
        EXPECT_NEAR((*quad)[2].y, c.y + 3.5f * m, 1e-3f);
    }
}

TEST(QrFinderRing, Rejections) {
    const auto px = drawn_finder(100, 100, 50, 50);
    const Point c{50.5f, 50.5f};
    // Zero steps, a non-finite centre, a short image.
    EXPECT_FALSE(ring::ring_square_quad(px, 100, 100, c, Point{0, 0}, Point{0, 0}));
    EXPECT_FALSE(ring::ring_square_quad(px, 100, 100, Point{std::numeric_limits<float>::quiet_NaN(), 50}, Point{5, 0}, Point{0, 5}));
    EXPECT_FALSE(ring::ring_square_quad(std::span(px).first(9999), 100, 100, c, Point{5, 0}, Point{0, 5}));
    // The window (28 pixels around the centre) must fit inside the image.
    const auto near_edge = drawn_finder(100, 100, 20, 50);
    EXPECT_FALSE(ring::ring_square_quad(near_edge, 100, 100, Point{20.5f, 50.5f}, Point{5, 0},
                                        Point{0, 5}));
    // A ring joined to other dark pixels reaches the window border from every seed.
    auto joined = px;
    for (int x = 0; x < 100; ++x) joined[35 * 100 + x] = 1;
    for (int y = 0; y < 100; ++y) joined[y * 100 + 33] = 1;
    for (int y = 0; y < 100; ++y) joined[y * 100 + 67] = 1;
    for (int x = 0; x < 100; ++x) joined[66 * 100 + x] = 1;
    EXPECT_FALSE(ring::ring_square_quad(joined, 100, 100, c, Point{5, 0}, Point{0, 5}));
    // A centre given two modules off: the filled ring's centroid is too far from it.
    EXPECT_FALSE(ring::ring_square_quad(px, 100, 100, Point{60.5f, 50.5f}, Point{5, 0},
                                        Point{0, 5}));
}

TEST(QrTwoFinder, PitchAndFinderErrors) {
    const auto px = drawn_finder(100, 100, 50, 50);
    FinderCandidate f;
    f.hits = 5;
    f.x = 50.5f;
    f.y = 50.5f;
    f.module = 5.0f;
    EXPECT_EQ(partial::pitch(f), 0.0f);
    EXPECT_EQ(partial::finder_errors(px, 100, 100, f), 49u);
    f.outline = std::array<Point, 4>{Point{43, 43}, Point{58, 43}, Point{58, 58}, Point{43, 58}};
    EXPECT_FLOAT_EQ(partial::pitch(f), 5.0f);
    EXPECT_EQ(partial::finder_errors(px, 100, 100, f), 0u);
    // Read on a blank image only the light ring agrees.
    const std::vector<std::uint8_t> blank(100 * 100, 0);
    EXPECT_EQ(partial::finder_errors(blank, 100, 100, f), 49u - 16u);
}

TEST(QrTwoFinder, TooFewEligibleFinders) {
    const std::vector<std::uint8_t> blank(100 * 100, 0);
    std::vector<Detection> detections;
    std::vector<FinderCandidate> used;
    regions::Regions regions;
    FinderCandidate f;
    f.hits = 5;
    f.module = 5.0f;
    f.outline = std::array<Point, 4>{Point{43, 43}, Point{58, 43}, Point{58, 58}, Point{43, 58}};
    EXPECT_FALSE(partial::recover(blank, 100, 100, {f}, detections, used, regions));
    EXPECT_TRUE(detections.empty());
}

TEST(QrTwoFinder, AtMostTwelveFindersArePaired) {
    // Finders a pitch apart never pair (closer than 10 pitches), so only the count of eligible
    // finders can make the call report truncation.
    const std::vector<std::uint8_t> blank(200 * 200, 0);
    for (const std::size_t n : {std::size_t{12}, std::size_t{13}}) {
        std::vector<FinderCandidate> list;
        for (std::size_t i = 0; i < n; ++i) {
            FinderCandidate f;
            f.hits = 3;
            f.module = 5.0f;
            f.x = 50.5f + 5.0f * static_cast<float>(i);
            f.y = 50.5f;
            const float x0 = f.x - 7.5f, x1 = f.x + 7.5f;
            f.outline = std::array<Point, 4>{Point{x0, 43}, Point{x1, 43}, Point{x1, 58}, Point{x0, 58}};
            list.push_back(f);
        }
        std::vector<Detection> detections;
        std::vector<FinderCandidate> used;
        regions::Regions regions;
        EXPECT_EQ(partial::recover(blank, 200, 200, list, detections, used, regions), n > 12) << n;
        EXPECT_TRUE(detections.empty());
        EXPECT_TRUE(regions.regions.empty());
    }
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
