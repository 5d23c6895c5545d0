/*
 * Follows a row of gray samples through the retail barcode recovery path, first step by step and
 * then as a whole. The profile functions sharpen a row and split it into runs with fractional
 * widths; the linear decoder uses those widths to find where a symbol starts, and the template
 * decoder then reads digits from the gray samples at that place. recovery_gray covers the path
 * from row to reads under a cap on template decodes. Synthetic rows check exact values, while
 * blurred EAN-8 images check that the known text comes back.
 */
#include "multiformat/retail_gray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "image_io.h"
#include "multiformat/linear/linear.h"
#include "multiformat/retail_profile.h"

namespace brontive::multiformat {
namespace {

// Loads a test image, converts it to gray and copies the row at half its height. A failed load is
// reported by a non-fatal check, so the function still runs on.
std::vector<std::uint8_t> middle_row(const std::string& name) {
    tools::Image image;
    std::string error;
    EXPECT_TRUE(tools::load_image(std::string(BRONTIVE_TEST_DATA_DIR) + "/databar/" + name, image, error))
        << error;
    const tools::Image gray = tools::to_gray(image);
    const std::size_t y = gray.height / 2;
    return {gray.pixels.begin() + y * gray.width, gray.pixels.begin() + (y + 1) * gray.width};
}

TEST(RetailProfile, SharpenKeepsFlatRowsAndClipsOvershoot) {
    const std::vector<std::uint8_t> flat(20, 117);
    EXPECT_EQ(retail_profile::sharpen_row(flat), flat);
    EXPECT_TRUE(retail_profile::sharpen_row({}).empty());
    std::vector<std::uint8_t> step(10, 0);
    for (std::size_t i = 5; i < 10; ++i) step[i] = 255;
    const auto s = retail_profile::sharpen_row(step);
    EXPECT_EQ(s[4], 0);    // undershoot clips to black
    EXPECT_EQ(s[5], 255);  // overshoot clips to white
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[9], 255);
    // A buffer kept from a longer line gives the same result, with nothing left over.
    std::vector<std::uint8_t> reused(flat.size(), 9);
    retail_profile::sharpen_row_into(step, reused);
    EXPECT_EQ(reused, s);
}

TEST(RetailProfile, RunsFollowExtremaWithSubSampleEdges) {
    const std::vector<std::uint8_t> flat(30, 200);
    auto p = retail_profile::runs(flat);
    // A row without edges is one run over its full length, and its samples count as light (0).
    ASSERT_EQ(p.widths.size(), 1u);
    EXPECT_FLOAT_EQ(p.widths[0], 30.0f);
    EXPECT_EQ(p.boundaries, (std::vector<std::uint64_t>{0, 30}));
    EXPECT_EQ(p.binary, std::vector<std::uint8_t>(30, 0));

    auto empty = retail_profile::runs({});
    EXPECT_TRUE(empty.widths.empty());
    // Boundaries hold one entry more than widths, so an empty row still has the leading 0.
    EXPECT_EQ(empty.boundaries, (std::vector<std::uint64_t>{0}));

    // Light, dark, light with the edges half-way between samples 3/4 and 7/8.
    const std::vector<std::uint8_t> row{200, 200, 200, 200, 0, 0, 0, 0, 200, 200, 200, 200};
    p = retail_profile::runs(row);
    // The edges lie at 3.5 and 7.5, which gives 3.5, 7.5 - 3.5 = 4 and 12 - 7.5 = 4.5. Boundaries
    // are whole sample indices instead: 4 and 8 are the first samples of the new runs.
    ASSERT_EQ(p.widths.size(), 3u);
    EXPECT_EQ(p.boundaries, (std::vector<std::uint64_t>{0, 4, 8, 12}));
    EXPECT_FLOAT_EQ(p.widths[0], 3.5f);
    EXPECT_FLOAT_EQ(p.widths[1], 4.0f);
    EXPECT_FLOAT_EQ(p.widths[2], 4.5f);
    EXPECT_EQ(p.binary[4], 1);
    EXPECT_EQ(p.binary[3], 0);

    // Wiggles below the hysteresis are not edges.
    const std::vector<std::uint8_t> noisy{100, 105, 99, 104, 99, 105, 100};
    EXPECT_EQ(retail_profile::runs(noisy).widths.size(), 1u);
}

TEST(RetailGrayTemplates, BankHoldsNormalisedDigits) {
    const auto& bank = retail_gray::templates::bank();
    ASSERT_EQ(bank.size(), 150u);
    for (std::size_t i = 0; i < bank.size(); ++i) {
        // The bank is laid out in groups of ten, digits 0 to 9 in order, so 150 entries make 15
        // groups and the digit follows from the index.
        EXPECT_EQ(bank[i].digit, i % 10);
        float sum = 0.0f, squares = 0.0f;
        for (float v : bank[i].samples) {
            sum += v;
            squares += v * v;
        }
        // Zero mean and unit energy make a plain dot product of two such vectors their
        // correlation, independent of brightness and contrast.
        EXPECT_NEAR(sum, 0.0f, 1e-4f);
        EXPECT_NEAR(squares, 1.0f, 1e-4f);
    }
    std::array<float, retail_gray::kSamples> flat;
    flat.fill(3.0f);
    // A constant vector has no contrast to scale by: normalize returns 0 and leaves zeros, with no
    // division by zero.
    EXPECT_FLOAT_EQ(retail_gray::normalize(flat), 0.0f);
    EXPECT_FLOAT_EQ(flat[0], 0.0f);
}

TEST(RetailGrayRecovery, BlurredEan8IsRecovered) {
    const auto row = middle_row("ean8-blur.png");
    const auto got = recovery_gray(row, 64);
    ASSERT_FALSE(got.reads.empty());
    for (const auto& r : got.reads) {
        EXPECT_EQ(r.text, "96385074");
        EXPECT_LE(r.error, 0.14f);
        EXPECT_LT(r.start, r.end);
        // Positions are fractional, and a start up to half a sample before index 0 is accepted.
        EXPECT_GE(r.start, -0.5);
        EXPECT_LE(r.end, static_cast<double>(row.size()));
    }
}

TEST(RetailGrayRecovery, UnverifiedReadsAreReadFromTheGraySamples) {
    // At one pixel per module the blur leaves the widths ambiguous: the width decoder only
    // locates the symbol and the templates read it.
    const auto row = middle_row("ean8-blur-small.png");
    const auto got = recovery_gray(row, 64);
    ASSERT_EQ(got.reads.size(), 1u);
    EXPECT_EQ(got.reads[0].text, "96385074");
    EXPECT_LT(got.reads[0].error, 0.05f);
    EXPECT_GE(got.decodes, 1u);
    // One decode allowed: the first unverified read takes it, later ones are dropped.
    const auto one = recovery_gray(row, 1);
    EXPECT_EQ(one.decodes, 1u);
    EXPECT_LE(one.reads.size(), 1u);
}

TEST(RetailGrayRecovery, LimitsAreHonoured) {
    const auto row = middle_row("ean8-blur.png");
    EXPECT_TRUE(recovery_gray(row, 0).reads.empty());
    EXPECT_EQ(recovery_gray(std::vector<std::uint8_t>(63, 255), 64).decodes, 0u);
    EXPECT_EQ(recovery_gray(std::vector<std::uint8_t>(4097, 255), 64).decodes, 0u);
    const auto one = recovery_gray(row, 1);
    EXPECT_LE(one.decodes, 1u);
}

TEST(RetailGrayDecode, ReadsDigitsFromTheGrayProfile) {
    const auto row = middle_row("ean8-blur.png");
    const auto p = retail_profile::runs(row);
    bool truncated = false;
    // Widths carry no colour, so the decoder has to be told whether the first run is dark; from
    // there the runs alternate.
    const bool first_dark = p.binary.front() == 1;
    auto reads = linear::decode_impl(p.widths, first_dark, linear::kEan8, true, truncated);
    ASSERT_FALSE(reads.empty());
    // reads[0].first is the index of the symbol's first run within the widths, not a sample
    // position.
    const auto got = retail_gray::decode(row, p.widths, reads[0].first, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "96385074");

    // Too few runs, a short row, or digits squeezed below seven samples give nothing.
    EXPECT_FALSE(retail_gray::decode(row, std::span<const float>(p.widths).first(reads[0].first + 42),
                                     reads[0].first, false));
    EXPECT_FALSE(retail_gray::decode(std::vector<std::uint8_t>(1, 0), p.widths, reads[0].first, false));
    // Four runs of 1.5 samples give a digit 6 samples, below the seven it needs.
    std::vector<float> squeezed(p.widths.size(), 1.5f);
    EXPECT_FALSE(retail_gray::decode(row, squeezed, reads[0].first, false));
    // A start index equal to the number of runs leaves nothing to read.
    EXPECT_FALSE(retail_gray::decode(row, p.widths, p.widths.size(), false));
}

}  // namespace
}  // namespace brontive::multiformat
