#include "multiformat/datamatrix/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "image_io.h"
#include "support/fixture.h"
#include "multiformat/binarization/images.h"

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

TEST(DataMatrixDetect, LabellingMethodsAgree) {
    const Frame f = load("rotated.png");
    std::vector<std::uint8_t> binary(f.gray.size());
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = f.gray[i] < 128;
    bool abandoned = true;
    const auto by_runs = label_by_runs(binary, f.width, f.height, abandoned);
    ASSERT_FALSE(abandoned);
    const auto by_filling = label_by_filling(binary, f.width, f.height);
    ASSERT_EQ(by_runs.size(), by_filling.size());
    ASSERT_FALSE(by_runs.empty());
    for (std::size_t i = 0; i < by_runs.size(); ++i) {
        EXPECT_EQ(by_runs[i].first_pixel, by_filling[i].first_pixel);
        EXPECT_EQ(by_runs[i].pixels, by_filling[i].pixels);
        EXPECT_EQ(by_runs[i].min_x, by_filling[i].min_x);
        EXPECT_EQ(by_runs[i].max_x, by_filling[i].max_x);
        EXPECT_EQ(by_runs[i].max_y, by_filling[i].max_y);
        ASSERT_EQ(by_runs[i].rows.size(), by_filling[i].rows.size());
        for (std::size_t r = 0; r < by_runs[i].rows.size(); ++r) {
            EXPECT_EQ(by_runs[i].rows[r].start, by_filling[i].rows[r].start);
            EXPECT_EQ(by_runs[i].rows[r].end, by_filling[i].rows[r].end);
        }
    }
    // A checkerboard has a run per dark pixel: run labelling gives up, filling does not.
    const std::uint64_t w = 600, h = 600;
    std::vector<std::uint8_t> checker(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) checker[y * w + x] = (x + y) % 2;
    label_by_runs(checker, w, h, abandoned);
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(label(checker, w, h).size(), 1u);  // one diagonal-connected component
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
