// The vector forms of the rotated row sampling and of the quarter turn's gathering against their
// portable forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/pdf417/rotated_rows.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::pdf_localize {
namespace {

// The across terms are the parts of a position that stay constant along a row; the along arrays
// supply the part that changes with each sample.
struct Case {
    std::uint64_t width, height;
    double across_sin, across_cos;  // 0 keeps the positions exact, ties at .5 included
};

// Positions in [-0.5, side - 0.5) round into the image: exact halves (ties, rounded away from
// zero) and the numbers just below them, whole numbers, both zeros and numbers anywhere between.
double position(std::mt19937& random, std::uint64_t side) {
    const auto whole = static_cast<double>(random() % side);
    // Rounding away from zero takes whole + 0.5 to the next pixel, which must still exist: with
    // side 5, 3.5 gives 4, but 4.5 would give 5, outside the image.
    const bool half_inside = side > 1 && whole + 1 < static_cast<double>(side);
    switch (random() % 7) {
        case 0: return half_inside ? whole + 0.5 : whole;
        case 1: return whole;
        case 2: return random() % 2 ? 0.0 : -0.0;
        // Both stay just above -0.5 and round to zero, where -0.5 itself would round to -1.
        case 3: return random() % 2 ? -0.4999999 : -std::nextafter(0.5, 0.0);
        // Catches a form that rounds by adding 0.5 and truncating: for the number just below 0.5
        // that sum is already 1.0 in double arithmetic, though the right pixel is 0.
        case 4: return std::nextafter(whole + 0.5, 0.0);
        case 5: return std::nextafter(random() % 2 ? 0.5 : whole, 0.0);
        default: return whole + std::uniform_real_distribution<double>(-0.49, 0.49)(random);
    }
}

TEST(RotatedRowForms, SampledRowsAgree) {
    std::mt19937 random(140);
    // Covers a single pixel, exact and shifted positions, a two-row image, and 40000 columns,
    // which is past the range of a signed 16-bit index.
    const std::vector<Case> cases = {
        {1, 1, 0.0, 0.0}, {7, 5, 0.0, 0.0}, {64, 48, 0.0, 0.0}, {64, 48, 13.25, -7.5}, {300, 2, -120.125, 0.75},
        {40000, 1, 0.0, 0.0}};
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const Case& c : cases) {
            std::vector<std::uint8_t> pixels(c.width * c.height);
            for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
            for (const std::size_t n : test::kLengths) {
                // along_cos[i] - across_sin and across_cos + along_sin[i] are the positions.
                std::vector<double> along_cos(n), along_sin(n);
                for (std::size_t i = 0; i < n; ++i) {
                    along_cos[i] = position(random, c.width) + c.across_sin;
                    along_sin[i] = position(random, c.height) - c.across_cos;
                    // Adding and then subtracting the offset can lose the last bits. With 13.25,
                    // the number just above -0.5 becomes 12.75 and comes back as exactly -0.5,
                    // which rounds to -1. Such a sample is moved to position 0 so that no form
                    // reads outside the image.
                    if (!(std::round(along_cos[i] - c.across_sin) >= 0 &&
                          std::round(along_cos[i] - c.across_sin) < static_cast<double>(c.width))) {
                        along_cos[i] = c.across_sin;
                    }
                    if (!(std::round(c.across_cos + along_sin[i]) >= 0 &&
                          std::round(c.across_cos + along_sin[i]) < static_cast<double>(c.height))) {
                        along_sin[i] = -c.across_cos;
                    }
                }
                const RotatedRun run{pixels.data(), c.width, c.height, along_cos.data(), along_sin.data(),
                                     c.across_sin, c.across_cos};
                // Starting at 1 or 3 shifts the vector blocks against the arrays; a start equal to
                // n leaves an empty run.
                for (const std::size_t i0 : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
                    if (i0 > n) continue;
                    // Both buffers begin with the same fill, so entries that neither form writes
                    // compare equal.
                    std::vector<std::uint8_t> scalar(n, 255), vector(n, 255);
                    sample_rotated_run<simd::Scalar>(run, i0, n, scalar.data());
                    sample_rotated_run<Isa>(run, i0, n, vector.data());
                    ASSERT_TRUE(test::same_bits(scalar, vector)) << c.width << " x " << c.height << ", from " << i0;
                }
            }
        }
    });
}

TEST(RotatedRowForms, GatheredQuarterTurnRowsAgree) {
    std::mt19937 random(141);
    // Blocks of every height around the eight rows transposed at once, adjacent columns or not,
    // starting at the image's last column or inside it.
    for (const std::uint64_t step : {1, 2, 3, 7, 8, 9, 20}) {
        for (const std::uint64_t rows : {1, 7, 8, 9, 16, 31, 32}) {
            for (const std::size_t n : test::kLengths) {
                // The block spans (rows - 1) * step + 1 columns, and up to 8 spare ones are added:
                // 8 rows at step 3 need 22, so the width is 22 to 30.
                const std::uint64_t width = (rows - 1) * step + 1 + random() % 9;
                std::vector<std::uint8_t> pixels(width * n);
                for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
                // Moves the start left by no more than the spare columns. The last row's column,
                // last_column - (rows - 1) * step, therefore never drops below 0, which would wrap
                // around in unsigned arithmetic.
                const std::uint64_t last_column = width - 1 - random() % (width - (rows - 1) * step);
                const TurnedRows block{pixels.data(), width, last_column, step, rows, n};
                std::vector<std::uint8_t> expected(rows * n);
                for (std::uint64_t k = 0; k < rows; ++k) {
                    // Output row k is one image column read from top to bottom, and columns go
                    // leftward: with last_column 9 and step 3, row 2 is column 3.
                    for (std::uint64_t i = 0; i < n; ++i) expected[k * n + i] = pixels[i * width + last_column - k * step];
                }
                test::for_each_vector_form([&](auto form) {
                    std::vector<std::uint8_t> scalar(rows * n), vector(rows * n);
                    gather_turned_rows<simd::Scalar>(block, scalar.data());
                    gather_turned_rows<decltype(form)>(block, vector.data());
                    // Both forms are held against this independent result, so an error they share
                    // would show too.
                    ASSERT_EQ(scalar, expected) << "step " << step << ", " << rows << " rows of " << n;
                    ASSERT_EQ(vector, expected) << "step " << step << ", " << rows << " rows of " << n;
                });
            }
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat::pdf_localize
