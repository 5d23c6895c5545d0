#include "multiformat/maxicode/detect.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "image_io.h"
#include "support/fixture.h"
#include "multiformat/binarization/images.h"

namespace brontive::multiformat::maxicode_detect {
namespace {

struct Frame {
    std::vector<std::uint8_t> gray;
    std::uint64_t width = 0, height = 0;
};

Frame load(const std::string& name) {
    const tools::Image gray = test::load_gray_fixture("maxicode/" + name);
    return {gray.pixels, gray.width, gray.height};
}

TEST(MaxiCodeDetect, ReadsUprightRotatedAndNegativeSymbols) {
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"plain.png", "Plain MaxiCode"},
        {"rotated.png", "Rotated MaxiCode"},
        {"negative.png", "Negative"},
        // Dot rows pitched closer than the bull's-eye implies, as small renderings round them.
        {"pitched.png", "Pitched rows"},
        {"pitched_rotated.png", "Pitched and turned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Frame f = load(c.file);
        ASSERT_FALSE(f.gray.empty());
        binarization::Images images(f.gray, f.width, f.height);
        regions::Regions regions;
        const auto [found, truncated] = detect(f.width, f.height, regions, images);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].format, "MaxiCode");
        EXPECT_EQ(found[0].text, c.text);
        ASSERT_TRUE(found[0].bytes.has_value());
        EXPECT_GE(found[0].support, 1u);
        EXPECT_FALSE(found[0].gs1);
        // The polygon is centred on the bull's-eye, near the middle of the frame.
        float cx = 0.0f;
        for (int k = 0; k < 4; ++k) cx += found[0].polygon[2 * k] / 4.0f;
        EXPECT_NEAR(cx, static_cast<float>(f.width) / 2.0f, static_cast<float>(f.width) / 8.0f);
        ASSERT_FALSE(regions.regions.empty());
        EXPECT_EQ(regions.regions[0].name, "MaxiCode");
        EXPECT_FALSE(truncated);  // at two pixels a module or less few poses fit, under both caps
    }
}

// Clean symbols with random texts in modes 2 to 6 at 22 to 28 pixels between dot rows, where the
// dots that touch the bull's-eye above and below it used to hide it from the cross check.
TEST(MaxiCodeDetect, ReadsEverySymbolOfTheDrawnSet) {
    const auto rows = test::read_table("maxicode/set/manifest.tsv", 4);
    ASSERT_GE(rows.size(), 30u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        const Frame f = load("set/" + row[0]);
        binarization::Images images(f.gray, f.width, f.height);
        regions::Regions regions;
        const auto [found, truncated] = detect(f.width, f.height, regions, images);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].text, test::from_hex(row[3]));
    }
}

TEST(MaxiCodeDetect, MirroredSymbolIsNotMisread) {
    // A mirror image is not a valid symbol: no orientation matches, so nothing is decoded, and
    // nothing is misread either.
    const Frame f = load("mirrored.png");
    binarization::Images images(f.gray, f.width, f.height);
    regions::Regions regions;
    const auto [found, truncated] = detect(f.width, f.height, regions, images);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(truncated);
}

TEST(MaxiCodeDetect, BlankFrameGivesNothing) {
    std::vector<std::uint8_t> gray(80 * 60, 255);
    binarization::Images images(gray, 80, 60);
    regions::Regions regions;
    const auto [found, truncated] = detect(80, 60, regions, images);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(truncated);
    EXPECT_TRUE(regions.regions.empty());
}

TEST(MaxiCodeDetect, RingRunTest) {
    auto runs = [](float centre, float outer_left, float outer_right) {
        std::array<float, 11> r{};
        r.fill(7.0f);
        r[5] = centre;
        r[0] = outer_left;
        r[10] = outer_right;
        return r;
    };
    // Ten runs of 7 and a centre of c give a mean of (70 + c) / 9.
    EXPECT_TRUE(ring_runs(runs(7.0f, 7.0f, 7.0f)));
    const float mean_at = 70.0f / (9.0f - 0.6f);  // centre exactly 0.6 × mean
    EXPECT_TRUE(ring_runs(runs(0.6f * mean_at + 1e-3f, 7.0f, 7.0f)));
    const float low = 70.0f / (9.0f - 0.59f);
    EXPECT_FALSE(ring_runs(runs(0.59f * low, 7.0f, 7.0f)));
    const float high = 70.0f / 6.0f;  // centre 3 × mean
    EXPECT_TRUE(ring_runs(runs(3.0f * high - 1e-3f, 7.0f, 7.0f)));
    // An outer ring merged with its neighbours on one side counts as the shorter one.
    EXPECT_TRUE(ring_runs(runs(7.0f, 30.0f, 7.0f)));
    // Merged on both sides (dots touching the ring above and below the bull's-eye), alike or
    // not, the outer runs count as the inner bands' width.
    EXPECT_TRUE(ring_runs(runs(10.0f, 15.0f, 15.0f)));
    EXPECT_TRUE(ring_runs(runs(10.0f, 15.0f, 19.0f)));
    EXPECT_EQ(ring_runs(runs(10.0f, 15.0f, 15.0f)), ring_runs(runs(10.0f, 7.0f, 7.0f)));
    EXPECT_FALSE(ring_runs(std::array<float, 11>{}));  // mean below one pixel
    auto uneven = runs(7.0f, 7.0f, 7.0f);
    uneven[3] = 14.0f;  // one ring twice as wide as the others
    EXPECT_FALSE(ring_runs(uneven));
}

TEST(MaxiCodeDetect, CrossCheckMeasuresTheBullseye) {
    // Column of a synthetic bull's-eye: five runs of 4 on each side of a light centre of 6.
    const std::uint64_t h = 60;
    std::vector<std::uint8_t> image(h, 0);
    std::uint64_t y = 5;
    for (int k = 0; k < 5; ++k, y += 4)
        for (int i = 0; i < 4; ++i) image[y + i] = (k % 2 == 0);
    const std::uint64_t centre_start = y;
    y += 6;
    for (int k = 0; k < 5; ++k, y += 4)
        for (int i = 0; i < 4; ++i) image[y + i] = (k % 2 == 0);
    // The column is an image one pixel wide.
    const auto result = cross(image, 1, h, 0, centre_start + 2, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_FLOAT_EQ(result->centre, static_cast<float>(centre_start) + 3.0f);
    EXPECT_FLOAT_EQ(result->unit, 46.0f / 9.0f);
    EXPECT_FLOAT_EQ(result->ratio, 6.0f / (46.0f / 9.0f));
    EXPECT_FALSE(cross(image, 1, h, 0, 5, true).has_value());  // starts on a dark pixel
    EXPECT_FALSE(cross(image, 1, h, 0, h, true).has_value());  // outside
}

// The cross check stops walking a column once the runs cannot pass the ring-run test; it must
// still measure every run that the test accepts, at its extremes too, and agree with the test on
// the runs it refuses.
TEST(MaxiCodeDetect, CrossCheckAgreesWithTheRingRunTest) {
    struct Case {
        std::array<int, 11> runs;  // dark outer run first, the sixth the light centre
        bool bullseye;
    };
    const Case cases[] = {
        {{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, true},
        {{4, 4, 4, 4, 4, 3, 4, 4, 4, 6, 4}, true},    // a band twice the centre
        {{4, 6, 4, 4, 4, 3, 4, 4, 4, 4, 4}, true},    // … on the other side
        {{4, 1, 4, 4, 4, 3, 4, 4, 4, 4, 4}, true},    // a band a quarter of the others
        {{4, 4, 4, 4, 4, 3, 4, 4, 1, 4, 4}, true},
        {{4, 2, 4, 4, 4, 19, 4, 4, 4, 4, 4}, true},   // a centre 9.5 times a band
        {{30, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, true},   // a long outer run
        {{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 30}, true},
        {{4, 4, 4, 4, 4, 3, 4, 4, 4, 8, 4}, false},   // a band past 2.5 centres
        {{4, 4, 4, 4, 8, 3, 4, 4, 4, 4, 4}, false},
        {{4, 4, 4, 4, 4, 4, 4, 4, 29, 4, 4}, false},  // a band past 7 times another
        {{4, 4, 30, 4, 4, 4, 4, 4, 4, 4, 4}, false},
        {{4, 1, 4, 4, 4, 20, 4, 4, 4, 4, 4}, false},  // a centre past 15 times a band
        // Outer runs past 1.5 band means, one or both, and past or within 1.5 times the other.
        {{30, 4, 4, 4, 4, 4, 4, 4, 4, 4, 30}, true},
        {{9, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6}, true},
        {{10, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6}, true},
        {{6, 4, 4, 4, 4, 4, 4, 4, 4, 4, 9}, true},
        {{6, 4, 4, 4, 4, 4, 4, 4, 4, 4, 10}, true},
        {{5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 7}, true},
        {{5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8}, true},
        {{5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 9}, true},
        {{8, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5}, true},
        {{7, 4, 5, 4, 4, 4, 4, 4, 5, 4, 7}, true},    // a fractional band mean
    };
    for (const Case& c : cases) {
        const std::uint64_t pad = 3;
        std::vector<std::uint8_t> image(pad, 0);
        std::array<float, 11> runs{};
        std::uint64_t centre_start = 0;
        for (std::size_t k = 0; k < c.runs.size(); ++k) {
            if (k == 5) centre_start = image.size();
            image.insert(image.end(), static_cast<std::size_t>(c.runs[k]), k % 2 == 0 ? 1 : 0);
            runs[k] = static_cast<float>(c.runs[k]);
        }
        image.insert(image.end(), pad, 0);
        const std::uint64_t h = image.size();
        const auto expected = ring_runs(runs);
        ASSERT_EQ(expected.has_value(), c.bullseye) << "run " << c.runs[5];
        for (const bool vertical : {true, false}) {
            const auto result = vertical ? cross(image, 1, h, 0, centre_start, true)
                                         : cross(image, h, 1, centre_start, 0, false);
            ASSERT_EQ(result.has_value(), c.bullseye) << "centre " << c.runs[5];
            if (!result) continue;
            EXPECT_EQ(result->unit, *expected);
            EXPECT_FLOAT_EQ(result->centre, static_cast<float>(centre_start) +
                                                static_cast<float>(c.runs[5]) / 2.0f);
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat::maxicode_detect
