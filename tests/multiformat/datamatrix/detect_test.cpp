#include "multiformat/datamatrix/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image_io.h"
#include "support/fixture.h"
#include "multiformat/binarization/images.h"
#include "multiformat/geometry/hull.h"

namespace brontive::multiformat::dm_detect {
namespace {

struct Frame {
    std::vector<std::uint8_t> gray;
    std::uint64_t width = 0, height = 0;
};

Frame load(const std::string& name) {
    const tools::Image gray = test::load_gray_fixture("datamatrix/" + name);
    return {gray.pixels, gray.width, gray.height};
}

struct Case {
    const char* file;
    const char* text;
};

TEST(DataMatrixDetect, ReadsSymbolsInEveryPose) {
    const Case cases[] = {
        {"square.png", "Hello, world"},    {"rotated.png", "Rotated 30"},
        {"mirrored.png", "Mirror"},        {"negative.png", "Light on dark"},
        {"rectangle.png", "RECTANGLE"},    {"dmre.png", "DMRE 12x88"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Frame f = load(c.file);
        ASSERT_FALSE(f.gray.empty());
        binarization::Images images(f.gray, f.width, f.height);
        regions::Regions regions;
        const auto [found, truncated] = detect(f.width, f.height, regions, images);
        EXPECT_FALSE(truncated);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].format, "DataMatrix");
        EXPECT_EQ(found[0].text, c.text);
        ASSERT_TRUE(found[0].bytes.has_value());
        EXPECT_EQ(found[0].support, 1u);
        EXPECT_LE(found[0].error, 0.08f);
        // The outline lies on the symbol, inside the frame.
        for (int k = 0; k < 4; ++k) {
            EXPECT_GE(found[0].polygon[2 * k], -1.0f);
            EXPECT_LE(found[0].polygon[2 * k], static_cast<float>(f.width) + 1.0f);
        }
        EXPECT_FALSE(regions.regions.empty());
        EXPECT_EQ(regions.regions[0].name, "DataMatrix");
    }
}

TEST(DataMatrixDetect, BlankAndSolidFramesGiveNothing) {
    for (std::uint8_t fill : {std::uint8_t{255}, std::uint8_t{0}}) {
        std::vector<std::uint8_t> gray(64 * 48, fill);
        // A filled dark rectangle on white is too solid to be a symbol.
        if (fill == 0) {
            std::fill(gray.begin(), gray.end(), 255);
            for (int y = 10; y < 30; ++y)
                for (int x = 10; x < 40; ++x) gray[y * 64 + x] = 0;
        }
        binarization::Images images(gray, 64, 48);
        regions::Regions regions;
        const auto [found, truncated] = detect(64, 48, regions, images);
        EXPECT_TRUE(found.empty());
        EXPECT_FALSE(truncated);
        EXPECT_TRUE(regions.regions.empty());
    }
}

void expect_same_components(const std::vector<Component>& a, const std::vector<Component>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].first_pixel, b[i].first_pixel);
        EXPECT_EQ(a[i].pixels, b[i].pixels);
        EXPECT_EQ(a[i].min_x, b[i].min_x);
        EXPECT_EQ(a[i].max_x, b[i].max_x);
        EXPECT_EQ(a[i].max_y, b[i].max_y);
        ASSERT_EQ(a[i].rows.size(), b[i].rows.size());
        for (std::size_t r = 0; r < a[i].rows.size(); ++r) {
            EXPECT_EQ(a[i].rows[r].row, b[i].rows[r].row);
            EXPECT_EQ(a[i].rows[r].start, b[i].rows[r].start);
            EXPECT_EQ(a[i].rows[r].end, b[i].rows[r].end);
        }
    }
}

TEST(DataMatrixDetect, LabellingMethodsAgree) {
    const Frame f = load("rotated.png");
    std::vector<std::uint8_t> binary(f.gray.size());
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = f.gray[i] < 128;
    bool abandoned = true;
    const auto by_runs = label_by_runs(binary, f.width, f.height, abandoned);
    ASSERT_FALSE(abandoned);
    const auto by_filling = label_by_filling(binary, f.width, f.height);
    ASSERT_FALSE(by_runs.empty());
    expect_same_components(by_runs, by_filling);
    // A checkerboard has a run per dark pixel: run labelling gives up, filling does not.
    const std::uint64_t w = 600, h = 600;
    std::vector<std::uint8_t> checker(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) checker[y * w + x] = (x + y) % 2;
    label_by_runs(checker, w, h, abandoned);
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(label(checker, w, h).size(), 1u);  // one diagonal-connected component
}

// Rows of long light and dark runs of every length, at every offset from the row start and in
// widths that are no multiple of eight or 64, with bytes whose other bits vary: both labellings
// read bit 0 alone, packed 64 columns to a word.
TEST(DataMatrixDetect, LabellingMethodsAgreeOnLongRuns) {
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const std::uint64_t w : {23u, 31u, 64u, 67u, 203u}) {
        const std::uint64_t h = 48;
        std::vector<std::uint8_t> image(w * h);
        for (std::uint64_t y = 0; y < h; ++y) {
            bool dark = next() % 2 == 0;
            for (std::uint64_t x = 0; x < w;) {
                const std::uint64_t run = 1 + next() % 40;
                for (std::uint64_t k = 0; k < run && x < w; ++k, ++x) {
                    image[y * w + x] = static_cast<std::uint8_t>((next() & 0xFEu) | (dark ? 1u : 0u));
                }
                dark = !dark;
            }
        }
        bool abandoned = true;
        const auto by_runs = label_by_runs(image, w, h, abandoned);
        ASSERT_FALSE(abandoned);
        const auto by_filling = label_by_filling(image, w, h);
        EXPECT_FALSE(by_runs.empty()) << w;
        SCOPED_TRACE(w);
        expect_same_components(by_runs, by_filling);
    }
}

// Random pixels at several densities: short runs and branching components everywhere, with
// stretches that reach both row ends in widths that are no multiple of eight.
TEST(DataMatrixDetect, LabellingMethodsAgreeOnNoise) {
    std::uint32_t state = 777;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const std::uint32_t percent : {30u, 50u, 65u, 80u}) {
        for (const std::uint64_t w : {9u, 61u, 63u, 64u, 65u, 128u, 203u}) {
            const std::uint64_t h = 57;
            std::vector<std::uint8_t> image(w * h);
            for (auto& b : image) b = static_cast<std::uint8_t>((next() & 0xFEu) | (next() % 100 < percent ? 1u : 0u));
            bool abandoned = true;
            const auto by_runs = label_by_runs(image, w, h, abandoned);
            ASSERT_FALSE(abandoned);
            SCOPED_TRACE(testing::Message() << percent << "% of " << w);
            expect_same_components(by_runs, label_by_filling(image, w, h));
        }
    }
}

// The run labelling gives up past 16,384 runs on a frame this small, or when the runs of the
// first quarter or half of the rows project past 1.25 times that: one run on either side of each
// limit, with bytes whose other bits are clear and with bytes whose other bits are all set (the
// runs are counted 64 columns a step, from bit 0 alone).
TEST(DataMatrixDetect, RunLabellingGivesUpExactlyPastItsBudget) {
    const std::uint64_t w = 512, h = 256;  // 131,072 pixels: the budget is its floor, 16,384 runs
    struct Case {
        std::uint64_t first_row;  // rows of 256 one-pixel runs from here
        std::uint64_t full_rows;
        std::uint64_t extra_row;  // one more run in this row, or none when h
        bool abandoned;
        std::uint8_t other_bits;  // set on every byte, light or dark
    };
    const Case cases[] = {
        {192, 64, h, false, 0x00},    // 16,384 runs in the last quarter
        {192, 64, 100, true, 0x00},   // 16,385
        {0, 20, h, false, 0x00},      // 5,120 in the first quarter: 64 x 5 x 16,384 = 4 x 256 x 5,120
        {0, 20, 20, true, 0x00},      // 5,121
        {192, 64, h, false, 0xFE},
        {192, 64, 100, true, 0xFE},
        {0, 20, h, false, 0xFE},
        {0, 20, 20, true, 0xFE},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(w * h, c.other_bits);
        const auto dark = static_cast<std::uint8_t>(c.other_bits | 1u);
        for (std::uint64_t y = c.first_row; y < c.first_row + c.full_rows; ++y)
            for (std::uint64_t x = 0; x < w; x += 2) image[y * w + x] = dark;
        if (c.extra_row < h) image[c.extra_row * w] = dark;  // an empty row
        bool abandoned = !c.abandoned;
        label_by_runs(image, w, h, abandoned);
        EXPECT_EQ(abandoned, c.abandoned) << c.first_row << " " << c.extra_row << " " << int{c.other_bits};
        // The fill labelling finds the same components either way.
        if (!abandoned) expect_same_components(label_by_runs(image, w, h, abandoned), label_by_filling(image, w, h));
    }
}

// A component of contiguous rows from (start, end) pairs, the first at row y0.
Component component_of_rows(std::uint64_t y0, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rows) {
    Component c;
    c.min_x = UINT64_MAX;
    c.min_y = y0;
    c.max_y = y0 + rows.size() - 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        c.rows.push_back({y0 + i, rows[i].first, rows[i].second});
        c.min_x = std::min(c.min_x, rows[i].first);
        c.max_x = std::max(c.max_x, rows[i].second - 1);
        c.pixels += rows[i].second - rows[i].first;
    }
    return c;
}

// The component hull leaves out the row ends that cannot be its corners before it is taken: the
// same points as the hull of every row end, for straight (collinear), ragged and one-pixel sides,
// for very few rows, far from the origin, and where the float tests would not be exact: too far
// out, or too large.
TEST(DataMatrixDetect, ComponentHullIsTheHullOfEveryRowEnd) {
    std::mt19937 random(2026);
    struct Case {
        const char* name;
        std::uint64_t rows, x0, y0, width, ragged;  // ragged: the most a side moves from row to row
        bool one_pixel;                              // every other row a single pixel
    };
    const Case cases[] = {
        {"rectangle", 40, 10, 5, 30, 0, false},   {"ragged", 120, 50, 7, 60, 3, false},
        {"jagged", 300, 200, 0, 150, 12, false},  {"one-pixel rows", 60, 30, 3, 20, 2, true},
        {"two rows", 2, 5, 5, 9, 1, false},        {"three rows", 3, 5, 5, 2, 1, true},
        {"far away", 80, 4000000, 3000000, 40, 2, false},
        {"past exact half-pixel floats", 80, 9000001, 5, 40, 2, false},
        {"too large", 3000, 100, 0, 3500, 40, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
            std::int64_t left = static_cast<std::int64_t>(k.x0), right = left + static_cast<std::int64_t>(k.width);
            for (std::uint64_t i = 0; i < k.rows; ++i) {
                if (k.ragged > 0) {
                    const auto step = [&] { return static_cast<std::int64_t>(random() % (2 * k.ragged + 1)) - static_cast<std::int64_t>(k.ragged); };
                    left = std::max<std::int64_t>(0, left + step());
                    right = std::max(left + 1, right + step());
                }
                if (k.one_pixel && i % 2 == 1) {
                    rows.emplace_back(static_cast<std::uint64_t>(left), static_cast<std::uint64_t>(left) + 1);
                } else {
                    rows.emplace_back(static_cast<std::uint64_t>(left), static_cast<std::uint64_t>(right));
                }
            }
            const Component c = component_of_rows(k.y0, rows);
            std::vector<qr_detect::Point> ends;
            for (const auto& r : c.rows) {
                const float y = static_cast<float>(r.row) + 0.5f;
                ends.push_back({static_cast<float>(r.start) + 0.5f, y});
                ends.push_back({static_cast<float>(r.end) - 0.5f, y});
            }
            const auto expected = hull(ends);
            const auto got = component_hull(c);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].x, expected[i].x) << i;
                EXPECT_EQ(got[i].y, expected[i].y) << i;
            }
        }
    }
}

TEST(DataMatrixDetect, SmallComponentsAreFiltered) {
    // An 8-pixel-wide or 6-row-high hollow box, or one of under 30 pixels, is ignored.
    auto box = [](std::uint64_t bw, std::uint64_t bh) {
        std::vector<std::uint8_t> img(40 * 40, 0);
        for (std::uint64_t y = 5; y < 5 + bh; ++y)
            for (std::uint64_t x = 5; x < 5 + bw; ++x)
                img[y * 40 + x] = (y == 5 || y == 4 + bh || x == 5 || x == 4 + bw);
        return img;
    };
    EXPECT_EQ(label(box(10, 8), 40, 40).size(), 1u);  // 32 pixels
    EXPECT_TRUE(label(box(8, 12), 40, 40).empty());    // too narrow
    EXPECT_TRUE(label(box(12, 6), 40, 40).empty());    // too low
    EXPECT_TRUE(label(box(9, 7), 40, 40).empty());     // 28 pixels
}

// The square fixture with everything inside its finder and timing border inverted: the border
// still matches perfectly, the data no longer corrects.
Frame spoiled_square() {
    Frame f = load("square.png");
    std::uint64_t x0 = f.width, y0 = f.height, x1 = 0, y1 = 0;
    for (std::uint64_t y = 0; y < f.height; ++y) {
        for (std::uint64_t x = 0; x < f.width; ++x) {
            if (f.gray[y * f.width + x] < 128) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    }
    const std::uint64_t module = 4;
    for (std::uint64_t y = y0 + module; y + module <= y1; ++y) {
        for (std::uint64_t x = x0 + module; x + module <= x1; ++x) {
            f.gray[y * f.width + x] = static_cast<std::uint8_t>(255 - f.gray[y * f.width + x]);
        }
    }
    return f;
}

TEST(DataMatrixDetect, UndecodableSymbolLeavesARegion) {
    Frame f = spoiled_square();
    binarization::Images images(f.gray, f.width, f.height);
    regions::Regions regions;
    const auto [found, truncated] = detect(f.width, f.height, regions, images);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(truncated);
    ASSERT_FALSE(regions.regions.empty());
    EXPECT_EQ(regions.regions[0].name, "DataMatrix");
    EXPECT_EQ(regions.regions[0].support, 1u);
    EXPECT_GE(regions.regions[0].score, 0.92f);
    EXPECT_LE(regions.regions[0].score, 1.0f);
}

TEST(DataMatrixDetect, ShapeCapSetsOverflow) {
    // Many undecodable symbols side by side: after about 25 shapes the proposal cap stops the
    // search, which the region list reports as an overflow.
    const Frame one = spoiled_square();
    const std::uint64_t across = 8, down = 6;
    Frame f;
    f.width = one.width * across;
    f.height = one.height * down;
    f.gray.resize(f.width * f.height);
    for (std::uint64_t y = 0; y < f.height; ++y) {
        for (std::uint64_t x = 0; x < f.width; ++x) {
            f.gray[y * f.width + x] = one.gray[(y % one.height) * one.width + x % one.width];
        }
    }
    binarization::Images images(f.gray, f.width, f.height);
    regions::Regions regions;
    const auto [found, truncated] = detect(f.width, f.height, regions, images);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(truncated);
    EXPECT_TRUE(regions.overflow);
    EXPECT_GE(regions.regions.size(), 20u);
    EXPECT_LT(regions.regions.size(), across * down);
}

}  // namespace
}  // namespace brontive::multiformat::dm_detect
