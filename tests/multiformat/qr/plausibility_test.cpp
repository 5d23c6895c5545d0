/*
 * Exercises two checks on a QR module grid: plausible_image_header, which reads modules through a
 * callback, and localization_score, which takes row-major bytes and gives an optional float. Apart
 * from the real symbol, cases start from bare(), with both format copies and both timing lines
 * intact, and spoil one part by an exact number of modules, so that a pass beside a failure pins a
 * limit. The header check accepts a single format copy three bits off; the score wants both copies
 * within two bits of one word.
 */
#include "multiformat/qr/plausibility.h"

#include <gtest/gtest.h>

#include <vector>

#include "../qr_detect/qr_detect_support.h"

namespace brontive::multiformat::qr {
namespace {

namespace d = plausibility_detail;

struct Matrix {
    std::uint64_t dim;
    std::vector<std::uint8_t> m;
    std::uint8_t& at(std::uint64_t x, std::uint64_t y) { return m[y * dim + x]; }
    auto sampler() const {
        // Captures this, so the matrix must outlive the sampler, and later edits to the modules
        // show through it.
        return [this](std::uint64_t x, std::uint64_t y) -> std::uint8_t { return m[y * dim + x]; };
    }
    void set_copy(const std::array<d::FormatCell, 15>& cells, std::uint16_t word) {
        for (std::size_t n = 0; n < 15; ++n) {
            at(d::coordinate(cells[n].x, dim), d::coordinate(cells[n].y, dim)) = (word >> n) & 1u;
        }
    }
    void flip_timing(int count) {
        // Touches row 6 only, so at most dim - 16 modules can flip: 13 at dim 29, 5 at dim 21.
        for (std::uint64_t l = 8; l <= dim - 9 && count > 0; ++l, --count) at(l, 6) ^= 1;
    }
};

// Only format copies (word 0) and timing patterns; everything else light.
Matrix bare(std::uint64_t dim) {
    Matrix mx{dim, std::vector<std::uint8_t>(dim * dim, 0)};
    mx.set_copy(d::kCopyA, kFormatWords[0]);
    mx.set_copy(d::kCopyB, kFormatWords[0]);
    for (std::uint64_t l = 8; l <= dim - 9; ++l) {
        mx.at(6, l) = mx.at(l, 6) = l % 2 == 0;
    }
    return mx;
}

Matrix symbol() {
    const auto rows = multiformat::qr_detect::testing::load_modules("v3-modules.txt");
    Matrix mx{rows.size(), {}};
    for (const auto& r : rows) mx.m.insert(mx.m.end(), r.begin(), r.end());
    return mx;
}

TEST(QrHeaderPlausibility, RealSymbolPlainAndMirrored) {
    Matrix mx = symbol();
    EXPECT_TRUE(plausible_image_header(mx.dim, mx.sampler()));
    Matrix t{mx.dim, multiformat::qr_detect::transpose_modules(mx.m, mx.dim)};
    EXPECT_TRUE(plausible_image_header(t.dim, t.sampler()));
    EXPECT_TRUE(localization_score(mx.m, mx.dim).has_value());
}

TEST(QrHeaderPlausibility, FormatDistanceThree) {
    Matrix mx = bare(29);
    mx.set_copy(d::kCopyB, 0);  // uniform: at least 5 from every word, read plainly or mirrored
    mx.set_copy(d::kCopyA, kFormatWords[0] ^ 0b111);
    EXPECT_TRUE(plausible_image_header(mx.dim, mx.sampler()));
    mx.set_copy(d::kCopyA, 0);
    EXPECT_FALSE(plausible_image_header(mx.dim, mx.sampler()));
}

TEST(QrHeaderPlausibility, TimingFortyPercent) {
    // dim 29: 26 timing samples, at most 10 wrong.
    Matrix mx = bare(29);
    // 10 of 26 is 38.5 percent wrong and 11 of 26 is 42.3, so the two cases straddle the 40
    // percent limit.
    mx.flip_timing(10);
    EXPECT_TRUE(plausible_image_header(mx.dim, mx.sampler()));
    Matrix worse = bare(29);
    worse.flip_timing(11);
    EXPECT_FALSE(plausible_image_header(worse.dim, worse.sampler()));
}

TEST(QrHeaderPlausibility, OutsideFormatModuleFailsAtOnce) {
    Matrix mx = bare(29);
    int timing_reads = 0;
    auto sampler = [&](std::uint64_t x, std::uint64_t y) -> std::uint8_t {
        // The cell (8, 0) belongs to the format area, so the check must give up before it samples
        // row or column 6.
        if (x == 8 && y == 0) return kModuleOutside;
        if (x == 6 || y == 6) ++timing_reads;
        return mx.m[y * mx.dim + x];
    };
    EXPECT_FALSE(plausible_image_header(mx.dim, sampler));
    EXPECT_EQ(timing_reads, 0);
    // A sampler that reads outside as light goes on.
    auto light = [&](std::uint64_t x, std::uint64_t y) -> std::uint8_t {
        return (x == 8 && y == 0) ? 0 : mx.m[y * mx.dim + x];
    };
    EXPECT_TRUE(plausible_image_header(mx.dim, light));
    EXPECT_FALSE(plausible_image_header(20, mx.sampler()));
}

TEST(QrLocalizationScore, TimingAgreementOnAVersionOneGrid) {
    EXPECT_EQ(localization_score(bare(21).m, 21), 1.0f);
    Matrix two = bare(21);
    // Dim 21 has 5 timing modules per line, 10 in all: two flips leave 8 of 10, three leave 7 and
    // no score.
    two.flip_timing(2);
    EXPECT_EQ(localization_score(two.m, 21), 0.8f);
    Matrix three = bare(21);
    three.flip_timing(3);
    EXPECT_FALSE(localization_score(three.m, 21));
}

TEST(QrLocalizationScore, BothCopiesWithinTwoOfOneWord) {
    Matrix mx = bare(21);
    mx.set_copy(d::kCopyA, kFormatWords[0] ^ 0b11);
    EXPECT_TRUE(localization_score(mx.m, 21));
    // Copy A is still within two bits here, so copy B alone causes the refusal.
    mx.set_copy(d::kCopyB, kFormatWords[0] ^ 0b111);
    EXPECT_FALSE(localization_score(mx.m, 21));
}

TEST(QrLocalizationScore, SizeRules) {
    // 400 bytes do fill a 20 × 20 grid, so the side itself is what gets refused.
    EXPECT_FALSE(localization_score(std::vector<std::uint8_t>(400, 0), 20));
    EXPECT_FALSE(localization_score(bare(21).m, 25));
    std::vector<std::uint8_t> longer = bare(21).m;
    longer.push_back(0);
    EXPECT_FALSE(localization_score(longer, 21));
}

}  // namespace
}  // namespace brontive::multiformat::qr
