#include "multiformat/aztec/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "multiformat/aztec/decode.h"
#include "multiformat/aztec/rendered.h"
#include "multiformat/aztec/ring.h"
#include "multiformat/aztec/symbols.h"
#include "multiformat/binarization/images.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/error.h"
#include "image_io.h"
#include "support/fixture.h"

namespace brontive::multiformat::aztec_detect {
namespace {

tools::Image load_gray(const std::string& name) {
    return test::load_gray_fixture("aztec/" + name + ".png");
}

struct Frame {
    std::vector<Detection> detections;
    bool truncated = false;
    regions::Regions regions;
};

Frame scan(const tools::Image& gray) {
    Frame f;
    binarization::Images images(gray.pixels, gray.width, gray.height);
    auto [detections, truncated] = detect(gray.width, gray.height, f.regions, images);
    f.detections = std::move(detections);
    f.truncated = truncated;
    return f;
}

// A binary image drawn from a module matrix: `scale` pixels per module, `margin` light pixels
// around it.
struct Drawn {
    std::vector<std::uint8_t> pixels;
    std::uint64_t width = 0;
};

Drawn draw(const aztec::testing::Symbol& s, std::uint64_t scale, std::uint64_t margin) {
    Drawn d;
    d.width = s.n * scale + 2 * margin;
    d.pixels.assign(d.width * d.width, 0);
    for (std::uint64_t y = 0; y < s.n * scale; ++y)
        for (std::uint64_t x = 0; x < s.n * scale; ++x)
            d.pixels[(y + margin) * d.width + x + margin] = s.modules[(y / scale) * s.n + x / scale];
    return d;
}

BinaryImage view(const Drawn& d) {
    return BinaryImage{d.pixels, d.width, d.width,
                       [&d](std::uint64_t y, std::vector<std::uint64_t>& out) {
                           transition_offsets_into(
                               std::span(d.pixels).subspan(y * d.width, d.width), out);
                       },
                       [](float, float, float) { return true; }};
}

float centre_x(const Quad& q) { return (q[0] + q[2] + q[4] + q[6]) / 4.0f; }
float centre_y(const Quad& q) { return (q[1] + q[3] + q[5] + q[7]) / 4.0f; }

TEST(AztecDetect, ReadsRenderedSymbols) {
    const auto cases = aztec::testing::rendered_symbols();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto gray = load_gray(c.file);
        const Frame f = scan(gray);
        ASSERT_EQ(f.detections.size(), 1u);
        const Detection& d = f.detections[0];
        EXPECT_EQ(d.format, "Aztec");
        EXPECT_EQ(d.text, c.text);
        EXPECT_GE(d.support, 1u);
        // The polygon surrounds the symbol, which the fixtures place near the image centre.
        EXPECT_NEAR(centre_x(d.polygon), gray.width / 2.0f, 0.04f * gray.width);
        EXPECT_NEAR(centre_y(d.polygon), gray.height / 2.0f, 0.04f * gray.height);
        EXPECT_GT(area(d.polygon), 0.3f * gray.width * gray.height * 0.3f);
    }
}

TEST(AztecDetect, MirroredSymbolKeepsImageOrderPolygon) {
    const auto upright = scan(load_gray("compact_upright"));
    ASSERT_EQ(upright.detections.size(), 1u);
    const auto mirrored = scan(load_gray("full_mirrored"));
    ASSERT_EQ(mirrored.detections.size(), 1u);
    // Corners follow each other around the outline (no crossed quadrilateral).
    for (const auto* f : {&upright, &mirrored}) {
        const Quad& q = f->detections[0].polygon;
        EXPECT_NEAR(area(q), std::fabs(signed_area(q)), 1e-3f);
        EXPECT_GT(area(q), 1000.0f);
    }
}

TEST(AztecDetect, EveryOrientationOfDrawnSymbols) {
    for (const char* name : {"compact1", "full2", "rune5"}) {
        const auto& s = aztec::testing::symbol(name);
        const std::string expected = aztec::decode_matrix(s.modules, s.n)->text;
        for (unsigned k = 0; k < 4; ++k) {
            for (bool mirror : {false, true}) {
                SCOPED_TRACE(std::string(name) + " k " + std::to_string(k) + " mirror " +
                             std::to_string(mirror));
                aztec::testing::Symbol seen{s.n, std::vector<std::uint8_t>(s.modules.size())};
                for (std::uint64_t r = 0; r < s.n; ++r)
                    for (std::uint64_t c = 0; c < s.n; ++c)
                        seen.modules[aztec::oriented_index(s.n, r, c, k, mirror)] =
                            s.modules[r * s.n + c];
                const Drawn d = draw(seen, 5, 20);
                regions::Regions regions;
                std::vector<Detection> detections;
                bool truncated = false;
                detect_image(view(d), regions, detections, truncated);
                ASSERT_EQ(detections.size(), 1u);
                EXPECT_EQ(detections[0].text, expected);
                // Polygon corners on the grid's corners.
                const float lo = 20.0f, hi = 20.0f + 5.0f * static_cast<float>(s.n);
                for (int i = 0; i < 8; ++i) {
                    const float v = detections[0].polygon[i];
                    EXPECT_TRUE(std::fabs(v - lo) < 2.0f || std::fabs(v - hi) < 2.0f) << v;
                }
            }
        }
    }
}

TEST(AztecDetect, UndecodableSymbolLeavesARegion) {
    const auto& s = aztec::testing::symbol("full4");
    aztec::testing::Symbol broken = s;
    // Wipe the outer data layers; the core with its mode message stays.
    for (std::uint64_t r = 0; r < s.n; ++r)
        for (std::uint64_t c = 0; c < s.n; ++c)
            if (r < 6 || c < 6 || r >= s.n - 6 || c >= s.n - 6)
                broken.modules[r * s.n + c] = ((r * 7 + c * 3) % 5) < 2;
    const Drawn d = draw(broken, 4, 16);
    regions::Regions regions;
    std::vector<Detection> detections;
    bool truncated = false;
    detect_image(view(d), regions, detections, truncated);
    EXPECT_TRUE(detections.empty());
    ASSERT_EQ(regions.regions.size(), 1u);
    EXPECT_EQ(regions.regions[0].name, "Aztec");
    EXPECT_GE(regions.regions[0].support, 1u);
    EXPECT_FLOAT_EQ(regions.regions[0].score, 1.0f);
}

TEST(AztecDetect, CompactSymbolWithTwoWrongRingModulesIsNotReadAsARune) {
    // Two wrong mode-ring modules at these places put the 11 × 11 core of any compact symbol
    // within reach of the rune code as well; the symbol must be read, not a three-digit rune.
    for (const char* name : {"compact2", "compact3"}) {
        const auto& s = aztec::testing::symbol(name);
        const std::string expected = aztec::decode_matrix(s.modules, s.n)->text;
        for (const auto& pair : aztec::testing::kAmbiguousPairs) {
            SCOPED_TRACE(std::string(name) + " bits " + std::to_string(pair[0]) + "," +
                         std::to_string(pair[1]));
            aztec::testing::Symbol hurt = s;
            for (std::uint64_t b : pair) hurt.modules[aztec::testing::ring_module(s.n, b)] ^= 1;
            const Drawn d = draw(hurt, 4, 16);
            regions::Regions regions;
            std::vector<Detection> detections;
            bool truncated = false;
            detect_image(view(d), regions, detections, truncated);
            ASSERT_EQ(detections.size(), 1u);
            EXPECT_EQ(detections[0].text, expected);
        }
    }
}

TEST(AztecDetect, MaxiCodeBullseyeIsNoRune) {
    // The MaxiCode bull's-eye at about 25 pixels a ring sometimes passes the rune's orientation
    // marks and check words at the module centres, but not a little off them.
    for (const auto& row : test::read_table("maxicode/set/manifest.tsv", 4)) {
        SCOPED_TRACE(row[0]);
        const Frame f = scan(test::load_gray_fixture("maxicode/set/" + row[0]));
        EXPECT_TRUE(f.detections.empty()) << f.detections[0].text;
    }
}

TEST(AztecDetect, BlankAndTinyFrames) {
    for (std::uint32_t side : {1u, 2u, 40u}) {
        tools::Image gray{side, side, 1, std::vector<std::uint8_t>(side * side, 200)};
        const Frame f = scan(gray);
        EXPECT_TRUE(f.detections.empty());
        EXPECT_FALSE(f.truncated);
        EXPECT_TRUE(f.regions.regions.empty());
    }
}

TEST(AztecDetect, NoiseAndDamageDoNotUpsetTheSearch) {
    // Random binary frames hold no symbol, so nothing is read from them; a symbol under growing
    // random damage reads as its own text or not at all, never as another text.
    std::uint32_t state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 6; ++round) {
        Drawn d;
        d.width = 61 + static_cast<std::uint64_t>(round) * 7;
        d.pixels.resize(d.width * d.width);
        for (auto& p : d.pixels) p = (next() % 3) == 0;
        regions::Regions regions;
        std::vector<Detection> detections;
        bool truncated = false;
        detect_image(view(d), regions, detections, truncated);
        EXPECT_TRUE(detections.empty()) << "noise frame " << round << " read " << detections[0].text;
    }
    const auto& s = aztec::testing::symbol("full4");
    const std::string expected = "Mixed: a@b.c\\d_e|f~g ^h `i";  // its zint input
    int read = 0, unread = 0;
    for (int damage : {0, 2, 4, 8, 16, 50, 100, 150, 200, 250, 300, 350, 400}) {
        aztec::testing::Symbol hurt = s;
        for (int i = 0; i < damage; ++i) hurt.modules[next() % hurt.modules.size()] ^= 1;
        const Drawn d = draw(hurt, 3, 12);
        regions::Regions regions;
        std::vector<Detection> detections;
        bool truncated = false;
        detect_image(view(d), regions, detections, truncated);
        if (damage == 0) {
            ASSERT_EQ(detections.size(), 1u);
        }
        EXPECT_LE(detections.size(), 1u) << damage;
        for (const Detection& det : detections) EXPECT_EQ(det.text, expected) << damage;
        (detections.empty() ? unread : read) += 1;
    }
    EXPECT_GT(read, 1);  // some damage is repaired
    EXPECT_GT(unread, 0);
}

TEST(AztecDetect, CrossCheck) {
    // A row through a bull's-eye of 3-pixel modules: 1 1 0 1 0 [1] 0 1 0 1 1 in modules.
    const std::vector<int> modules{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    std::vector<std::uint8_t> row;
    for (int m : modules)
        for (int i = 0; i < 3; ++i) row.push_back(static_cast<std::uint8_t>(m));
    const std::uint64_t w = row.size();
    const auto hit = cross(row, w, 1, 16, 0, false, 3.0f);
    ASSERT_TRUE(hit.has_value());
    EXPECT_FLOAT_EQ(hit->center, 16.5f);
    EXPECT_FLOAT_EQ(hit->module, 3.0f);
    // A light start pixel, or an estimate that makes the runs too long, fail.
    EXPECT_FALSE(cross(row, w, 1, 14, 0, false, 3.0f).has_value());
    EXPECT_FALSE(cross(row, w, 1, 16, 0, false, 0.6f).has_value());
    // The outermost light runs must exist: cut off at the image border, the check fails.
    const std::vector<std::uint8_t> cut(row.begin() + 9, row.end());
    EXPECT_FALSE(cross(cut, cut.size(), 1, 7, 0, false, 3.0f).has_value());
    // Vertically, through a column of the same pattern.
    const auto column = cross(row, 1, w, 0, 16, true, 3.0f);
    ASSERT_TRUE(column.has_value());
    EXPECT_FLOAT_EQ(column->center, 16.5f);
}

TEST(AztecDetect, CentreIndexMergesWithinRadius) {
    center_index::Index index(100, 100);
    index.insert(10.0f, 10.0f, 2.0f, 3.0f);
    index.insert(12.8f, 10.0f, 4.0f, 3.0f);  // 2.8 away: merges
    ASSERT_EQ(index.entries().size(), 1u);
    EXPECT_EQ(index.entries()[0].hits, 2u);
    EXPECT_FLOAT_EQ(index.entries()[0].x, 11.4f);
    EXPECT_FLOAT_EQ(index.entries()[0].module, 3.0f);
    index.insert(14.4f, 10.0f, 2.0f, 3.0f);  // exactly 3 from the merged centre: separate
    EXPECT_EQ(index.entries().size(), 2u);
    // Entries that move across a cell border are still found there.
    center_index::Index moving(100, 100);
    moving.insert(31.0f, 5.0f, 1.0f, 4.0f);
    moving.insert(34.0f, 5.0f, 1.0f, 4.0f);  // centre moves to 32.5, the next cell
    moving.insert(35.0f, 5.0f, 1.0f, 4.0f);
    ASSERT_EQ(moving.entries().size(), 1u);
    EXPECT_EQ(moving.entries()[0].hits, 3u);
}

TEST(AztecDetect, TemplateAndReferenceErrors) {
    const auto& s = aztec::testing::symbol("full10");
    const Drawn d = draw(s, 3, 10);
    const float c = 10.0f + 3.0f * static_cast<float>(s.n) / 2.0f;
    // The bull's-eye's 9 × 9 core seen through an exact similarity.
    const Homography core{3, 0, c - 13.5f, 0, 3, c - 13.5f, 0, 0};
    EXPECT_EQ(template_error(d.pixels, d.width, d.width, core, 81), 0u);
    const Homography off{3, 0, c - 12.0f, 0, 3, c - 13.5f, 0, 0};
    EXPECT_EQ(template_error(d.pixels, d.width, d.width, off, 5), 6u);
    const Homography outside{3, 0, -20.0f, 0, 3, 0, 0, 0};
    EXPECT_EQ(template_error(d.pixels, d.width, d.width, outside, 81), 81u);

    const Homography whole{3, 0, 10, 0, 3, 10, 0, 0};
    EXPECT_LT(reference_error(d.pixels, d.width, d.width, whole, s.n), 0.01f);
    const Homography shifted_grid{3, 0, 11.5f, 0, 3, 10, 0, 0};
    EXPECT_GT(reference_error(d.pixels, d.width, d.width, shifted_grid, s.n), 0.2f);
    EXPECT_THROW(reference_error(d.pixels, d.width, d.width, whole, 153), InternalError);
}

// Columns of dark runs from one pixel to far longer than any estimate allows, walked row by row
// as the row search does (every row, or a step of a few), with estimates that change from call
// to call: what earlier rows taught the column memo must never change an answer.
TEST(AztecDetect, ColumnMemoKeepsEveryVerticalCrossSection) {
    const std::uint64_t w = 24, h = 160;
    std::vector<std::uint8_t> px(w * h, 0);
    std::mt19937 random(7);
    for (std::uint64_t x = 0; x < w; ++x) {
        // Runs of random length up to 2, 8 or 60 pixels, light and dark in turn, or stripes of
        // 3 or 6 pixels a run: those pass at an estimate whose longest run is exactly theirs,
        // after estimates too small for them have failed there.
        const std::uint64_t longest = x % 4 == 0 ? 2 : x % 4 == 1 ? 8 : x % 4 == 2 ? 60 : 0;
        bool dark = x % 2 == 0;
        for (std::uint64_t y = 0; y < h;) {
            const std::uint64_t run = longest == 0 ? 3 * (1 + x / 4 % 2) : 1 + random() % longest;
            for (std::uint64_t k = 0; k < run && y < h; ++k, ++y) px[y * w + x] = dark ? 1 : 0;
            dark = !dark;
        }
    }
    const BinaryPixels image{px, w};
    // Rows taken in turn at a small estimate, whose failures the memo learns, and at the one
    // probed, so that a stretch learnt can meet an estimate that takes it.
    const float estimates[] = {0.3f, 0.5f, 0.7f, 1.0f, 2.0f, 3.4f, 6.0f, 15.0f};
    for (const std::uint64_t step : {1u, 3u, 8u, 9u, 20u}) {
        for (const float small : {0.3f, 1.0f}) {
            for (const float probed : estimates) {
                DarkColumns columns(w);
                for (std::uint64_t y = 0; y < h; y += step) {
                    const float z = (y / step) % 2 == 0 ? small : probed;
                    for (std::uint64_t x = 0; x < w; ++x) {
                        const auto want = cross_section(image, w, h, x, y, kVertical, z);
                        const auto got = cross_section(image, w, h, x, y, kVertical, z, &columns);
                        ASSERT_EQ(got.has_value(), want.has_value())
                            << x << "," << y << " step " << step << " estimate " << z;
                        if (!want) continue;
                        EXPECT_EQ(got->center, want->center);
                        EXPECT_EQ(got->module, want->module);
                    }
                }
            }
        }
    }
}

// The count of wrong bull's-eye modules as its contract states it, module by module: nothing
// inside the image but a mismatch count, stopped just past the limit.
std::uint64_t reference_template_error(const Drawn& d, const Homography& t, std::uint64_t limit) {
    std::uint64_t wrong = 0;
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; k < 9; ++k) {
            const float u = static_cast<float>(k) + 0.5f, v = static_cast<float>(i) + 0.5f;
            float x = t[0] * u + t[1] * v + t[2], y = t[3] * u + t[4] * v + t[5];
            if (t[6] != 0.0f || t[7] != 0.0f) {
                const float q = t[6] * u + t[7] * v + 1.0f;
                x /= q;
                y /= q;
            }
            const auto size = static_cast<float>(d.width);
            if (!(x >= 0.0f && y >= 0.0f && x < size && y < size)) return 81;
            const bool dark = d.pixels[static_cast<std::uint64_t>(y) * d.width +
                                       static_cast<std::uint64_t>(x)] != 0;
            const bool expected = std::max(std::abs(i - 4), std::abs(k - 4)) % 2 == 0;
            if (dark != expected && ++wrong > limit) return limit + 1;
        }
    }
    return wrong;
}

// Turned, scaled and shifted grids over a drawn symbol, many of them reaching past the image by
// less than a module or by a whole corner, with and without a projective part.
TEST(AztecDetect, TemplateErrorOverTurnedAndClippedGrids) {
    const auto& s = aztec::testing::symbol("full10");
    const Drawn d = draw(s, 3, 4);
    const float size = static_cast<float>(d.width);
    std::mt19937 random(11);
    auto uniform = [&](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(random() % 10000) / 10000.0f;
    };
    std::uint64_t clipped = 0, kept = 0;
    for (int n = 0; n < 400; ++n) {
        const float angle = uniform(0.0f, 6.2831853f), scale = uniform(1.5f, 5.0f);
        const float c = scale * std::cos(angle), sn = scale * std::sin(angle);
        const float tx = uniform(-10.0f, size - 5.0f), ty = uniform(-10.0f, size - 5.0f);
        const bool projective = n % 4 == 3;
        const Homography t{c, -sn, tx, sn, c, ty, projective ? 0.002f : 0.0f, 0.0f};
        for (const std::uint64_t limit : {std::uint64_t{3}, std::uint64_t{81}}) {
            const std::uint64_t want = reference_template_error(d, t, limit);
            EXPECT_EQ(template_error(d.pixels, d.width, d.width, t, limit), want) << n;
            (want == 81 ? clipped : kept) += 1;
        }
    }
    EXPECT_GT(clipped, 50u);  // the cases that leave the image are really met
    EXPECT_GT(kept, 200u);
}

TEST(AztecDetect, ReferenceGridPoints) {
    const auto& g = reference_points::grid(37);
    // 81 bull's-eye modules; the centre row and column beyond radius 8 (4 × 11 modules); the
    // lines 16 modules out lie outside a 37-module symbol's ±18 only at its very edge rows.
    std::uint64_t bulls = 0;
    for (const auto& p : g) {
        const float dx = std::fabs(p.x - 18.5f), dy = std::fabs(p.y - 18.5f);
        if (std::fmax(dx, dy) < 5.0f) ++bulls;
    }
    EXPECT_EQ(bulls, 81u);
    EXPECT_EQ(&g, &reference_points::grid(37));
    // Points in row-major order.
    for (std::size_t i = 1; i < g.size(); ++i)
        EXPECT_TRUE(g[i - 1].y < g[i].y || (g[i - 1].y == g[i].y && g[i - 1].x < g[i].x));
    // Counted by hand, with rows and columns numbered -h … h from the centre: 81 bull's-eye
    // modules; the centre row and column from 8 out, 2 × 2 × (h - 7); the rows and columns ±16
    // whole, less what the lines share. h = 18: 81 + 44 + 4 × 37 - 4 - 4 = 265 (the ±16 lines
    // cross the centre lines at 4 points and each other at 4). h = 28: 81 + 84 + 4 × 57 - 8 = 385.
    EXPECT_EQ(g.size(), 265u);
    EXPECT_EQ(reference_points::grid(57).size(), 385u);
    // Every point, and so every ring of the bull's-eye and every grid line, is a module of that
    // colour in zint's symbols.
    for (const char* name : {"full10", "full23", "full32"}) {
        const auto& s = aztec::testing::symbol(name);
        std::uint64_t dark = 0;
        for (const auto& p : reference_points::grid(s.n)) {
            const auto x = static_cast<std::uint64_t>(p.x), y = static_cast<std::uint64_t>(p.y);
            ASSERT_EQ(p.dark, s.modules[y * s.n + x] != 0) << name << " at " << x << "," << y;
            dark += p.dark;
        }
        // The bull's-eye's dark rings 0, 2 and 4 hold 1 + 16 + 32 modules.
        std::uint64_t dark_core = 0;
        for (const auto& p : reference_points::grid(s.n)) {
            const float dx = std::fabs(p.x - s.n / 2.0f), dy = std::fabs(p.y - s.n / 2.0f);
            if (std::fmax(dx, dy) < 5.0f) dark_core += p.dark;
        }
        EXPECT_EQ(dark_core, 49u) << name;
        EXPECT_GT(dark, dark_core) << name;
    }
}

}  // namespace
}  // namespace brontive::multiformat::aztec_detect
