/*
 * Checks the reading of blurred EAN-13 samples, from the constant tables up to the final decode.
 * blur_modules turns a 0/1 module pattern into 95 blurred values using the library's own kernels,
 * so those kernels are first pinned separately against the error function. Templates, guard fits
 * and whole decodes are then compared with such renderings. The refusal tests call read_levels
 * next to decode_blurred to show that a level did read and was turned down afterwards. The blend
 * tests count the cases they meet, because a sweep that met none would otherwise pass without
 * testing anything.
 */
#include "core/ean/blurred.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/ean/symbols.h"

namespace brontive::ean::blurred {
namespace {

using test::digits_of;

// The symbol blurred with a level's kernel (spaces outside the symbol), one value per module.
std::vector<float> blur_modules(const ModuleSamples& modules, std::size_t level) {
    // The index is not checked, so level must be below LEVELS.
    const auto& k = BLUR_KERNELS[level];
    const float w[5] = {k.far, k.near, k.centre, k.near, k.far};
    std::vector<float> out(95);
    for (int i = 0; i < 95; ++i) {
        float v = 0.0f;
        for (int d = -2; d <= 2; ++d) {
            const int j = i + d;
            // The kernel is symmetric, so it makes no difference whether it is applied forwards or
            // mirrored. Modules beyond either end add 0, so module 0 only collects from modules 0,
            // 1 and 2.
            v += w[d + 2] * ((j >= 0 && j < 95) ? modules[static_cast<std::size_t>(j)] : 0.0f);
        }
        out[static_cast<std::size_t>(i)] = v;
    }
    return out;
}

// Picks the seven guard modules in the order of GUARD_TEMPLATES, giving bar, space, bar, space,
// bar, space, bar. The samples must reach the highest index in GUARD_MODULES; nothing checks this
// here.
GuardSamples guards_of(const std::vector<float>& samples) {
    GuardSamples g{};
    for (std::size_t i = 0; i < 7; ++i) g[i] = samples[GUARD_MODULES[i]];
    return g;
}

TEST(EanBlurred, KernelsAreNormalisedGaussianCellIntegrals) {
    for (std::size_t l = 0; l < LEVELS; ++l) {
        const double s = std::array<double, 3>{0.45, 0.65, 0.85}[l];
        EXPECT_EQ(BLUR_SIGMAS[l], static_cast<float>(s));
        // Area of a unit-variance-scaled Gaussian over the one-module cell centred k modules away,
        // as half the difference of the error function at the cell's two edges.
        auto cell = [&](double k) {
            return 0.5 * (std::erf((k + 0.5) / (s * std::sqrt(2.0))) - std::erf((k - 0.5) / (s * std::sqrt(2.0))));
        };
        // Only five cells are kept, so their sum is slightly below 1. Dividing by it makes centre
        // + 2 near + 2 far equal 1, and an even area keeps its level. The division is done in
        // double and rounded once, which is what lets the float comparisons be exact.
        const double total = cell(0) + 2 * cell(1) + 2 * cell(2);
        EXPECT_EQ(BLUR_KERNELS[l].centre, static_cast<float>(cell(0) / total)) << l;
        EXPECT_EQ(BLUR_KERNELS[l].near, static_cast<float>(cell(1) / total)) << l;
        EXPECT_EQ(BLUR_KERNELS[l].far, static_cast<float>(cell(2) / total)) << l;
    }
}

TEST(EanBlurred, TemplatesReproduceTheKnownValues) {
    // Digit 0 in set L is 0001101 and the entries are its modules 1 to 5. Module 1 has a bar two
    // modules away on both sides, module 3 and the end of the preceding pattern, so it gets 2 x
    // far = 0.000858. Module 4 gets near + centre + far = 0.8667.
    const Template l0 = {0.0008581f, 0.1332603f, 0.8663107f, 0.8667397f, 0.2660915f};
    const Template l2 = {0.0745874f, 0.2774596f, 0.6852468f, 0.7225405f, 0.5176254f};
    for (std::size_t i = 0; i < 5; ++i) {
        // The known values have 7 digits; two float steps cover their rounding.
        EXPECT_NEAR(DIGIT_TEMPLATES[0][0][0][i], l0[i], 1.2e-7) << i;
        EXPECT_NEAR(DIGIT_TEMPLATES[2][0][0][i], l2[i], 1.2e-7) << i;
    }
    // One row per level: outer bar, space, middle bar. At level 0 a space has bars on both sides,
    // 2 x near = 0.2657. An outer bar has another bar two modules away on one side only, centre +
    // far = 0.7339; a middle bar has one on both sides, centre + 2 far = 0.7343.
    const float guard[3][3] = {{0.7339085f, 0.2656624f, 0.7343376f},
                               {0.5687601f, 0.4207906f, 0.5792094f},
                               {0.4823746f, 0.4803317f, 0.5196683f}};
    for (std::size_t l = 0; l < LEVELS; ++l) {
        const auto& t = GUARD_TEMPLATES[l];
        EXPECT_NEAR(t[0], guard[l][0], 1e-7);
        EXPECT_NEAR(t[6], guard[l][0], 1e-7);
        for (std::size_t i : {1u, 3u, 5u}) EXPECT_NEAR(t[i], guard[l][1], 1e-7);
        EXPECT_NEAR(t[2], guard[l][2], 1e-7);
        EXPECT_NEAR(t[4], guard[l][2], 1e-7);
    }
}

TEST(EanBlurred, TemplatesMatchBlurredSymbols) {
    // Every inner character module of a blurred generated symbol equals its template entry, and
    // the blurred guards equal the guard templates.
    for (const auto& s : test::ean13_symbols()) {
        for (std::size_t l = 0; l < LEVELS; ++l) {
            const auto b = blur_modules(s.modules, l);
            for (std::size_t p = 0; p < 12; ++p) {
                // The leading digit has no character of its own: it chooses L or G for the six
                // left positions. The right positions use set 2, and position p shows digits[p +
                // 1].
                const std::size_t set = p >= 6 ? 2 : code_set_index(left_set(s.digits[0], p));
                const auto& t = DIGIT_TEMPLATES[l][set][s.digits[p + 1]];
                // Leaving out the first and last module means the kernel reaches only one module
                // into a neighbour. That module is fixed, a bar before and a space after a left
                // character, and the reverse on the right, so one template serves whatever digits
                // are adjacent.
                for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(b[character_start(p) + 1 + i], t[i], 1.2e-7);
            }
            const auto g = guards_of(b);
            for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(g[i], GUARD_TEMPLATES[l][i], 1.2e-7);
        }
    }
}

TEST(EanBlurred, GuardFitPerLevel) {
    auto at1 = guard_fit(GUARD_TEMPLATES[1], 1);
    ASSERT_TRUE(at1);
    EXPECT_EQ(*at1, 0.0f);
    auto at2 = guard_fit(GUARD_TEMPLATES[1], 2);
    ASSERT_TRUE(at2);
    // The result is a mean square: outer bars differ by 0.0864 and the other five modules by
    // 0.0595, so (2 x 0.00746 + 5 x 0.00355) / 7 = 0.00466.
    EXPECT_NEAR(*at2, 0.004664f, 1e-6f);
    EXPECT_FALSE(guard_fit(GUARD_TEMPLATES[1], 0));  // every module within 0.2, but the mean is 0.025

    EXPECT_TRUE(guard_fit(GUARD_TEMPLATES[0], 0));
    EXPECT_FALSE(guard_fit(GUARD_TEMPLATES[0], 1));
    EXPECT_FALSE(guard_fit(GUARD_TEMPLATES[0], 2));
    // Level 3 is one past the last level and must give no fit rather than read beyond the table.
    EXPECT_FALSE(guard_fit(GUARD_TEMPLATES[0], 3));

    const GuardSamples sharp = {1, 0, 1, 0, 1, 0, 1};
    // Even the sharpest level is too far away: its bars are about 0.266 below 1, more than the 0.2
    // allowed for one module.
    for (std::size_t l = 0; l < LEVELS; ++l) EXPECT_FALSE(guard_fit(sharp, l));
    EXPECT_FALSE(blurred_guard_possible(sharp));
}

TEST(EanBlurred, GuardModuleDeviationLimit) {
    for (std::size_t module = 0; module < 7; ++module) {
        auto near = GUARD_TEMPLATES[1];
        // Bars are lowered and spaces raised, as a loss of contrast would do. One deviation of
        // 0.19 adds 0.0361 to the sum over seven modules; 0.21 below lies just past the limit of
        // 0.2.
        near[module] += module % 2 ? 0.19f : -0.19f;
        auto fit = guard_fit(near, 1);
        ASSERT_TRUE(fit) << module;
        EXPECT_NEAR(*fit, 0.0361f / 7.0f, 1e-6f);
        auto far = GUARD_TEMPLATES[1];
        far[module] += module % 2 ? 0.21f : -0.21f;
        EXPECT_FALSE(guard_fit(far, 1)) << module;
    }
}

TEST(EanBlurred, GuardPossibleNeedsSamplesInRange) {
    EXPECT_TRUE(blurred_guard_possible(GUARD_TEMPLATES[2]));
    // NaN compares false with both bounds, so a check that only looks for values below 0 or above
    // 1 would let it through.
    for (float bad : {-0.0001f, 1.0001f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
        // Every level fits with the other six samples; the one bad sample must still refuse it.
        for (std::size_t module = 0; module < 7; ++module) {
            auto g = GUARD_TEMPLATES[2];
            g[module] = bad;
            EXPECT_FALSE(blurred_guard_possible(g)) << bad << " at " << module;
        }
    }
}

TEST(EanBlurred, BlurredRenderingsDecodeAtTheirLevel) {
    // Stronger blur brings the digit templates closer together, so the margin that can be demanded
    // shrinks with the level.
    const float min_margins[3] = {0.14f, 0.05f, 0.02f};
    for (const auto& s : test::ean13_symbols()) {
        for (std::size_t l = 0; l < LEVELS; ++l) {
            const auto b = blur_modules(s.modules, l);
            auto r = decode_blurred(b);
            ASSERT_TRUE(r) << s.id << " level " << l;
            EXPECT_EQ(r->digits, s.digits);
            EXPECT_EQ(r->sigma, BLUR_SIGMAS[l]);
            // Rendering and template may differ by about 1e-7 per module; squared, that is near
            // 1e-14 and well inside this tolerance.
            EXPECT_NEAR(r->mean_error, 0.0f, 1e-12f);
            EXPECT_NEAR(r->guard_error, 0.0f, 1e-12f);
            EXPECT_GE(r->min_margin, min_margins[l]) << s.id << " level " << l;
            EXPECT_GE(r->parity_margin, 0.0002f);
            if (l == 0) {
                // The guards of a level-0 rendering fit no other level, so there is no rival to
                // measure a gap against and it stays infinite.
                EXPECT_EQ(r->level_gap, std::numeric_limits<float>::infinity());
            }
        }
        // Sharp samples fit no blurred guard.
        EXPECT_FALSE(decode_blurred(std::vector<float>(s.modules.begin(), s.modules.end())));
    }
}

TEST(EanBlurred, WrongCheckDigitAndBadInputGiveNothing) {
    const auto bad_check = blur_modules(encode(digits_of("5901234123458")), 0);
    const auto levels = read_levels(bad_check);
    // The level itself reads without error, so the refusal that follows comes from the check
    // digit: the weighted sum is 91 instead of 90.
    ASSERT_EQ(levels.count, 1u);
    EXPECT_NEAR(levels.fits[0].mean_error, 0.0f, 1e-12f);
    EXPECT_FALSE(decode_blurred(bad_check));

    auto good = blur_modules(encode(digits_of("5901234123457")), 0);
    ASSERT_TRUE(decode_blurred(good));
    EXPECT_FALSE(decode_blurred(std::span<const float>(good).first(94)));
    auto longer = good;
    longer.push_back(0.0f);
    EXPECT_FALSE(decode_blurred(longer));
    // Module 2 is neither a compared guard nor a character module: only its range counts.
    auto edge = good;
    // Negative zero compares equal to zero and therefore counts as in range.
    edge[2] = -0.0f;
    EXPECT_TRUE(decode_blurred(edge));
    for (float bad : {-0.0001f, 1.0001f, std::numeric_limits<float>::quiet_NaN()}) {
        edge[2] = bad;
        EXPECT_FALSE(decode_blurred(edge)) << bad;
    }
}

TEST(EanBlurred, LevelsTooCloseToTellApartGiveNothing) {
    // Blends of the level-1 and level-2 renderings: wherever both levels fit with combined
    // errors closer than 0.0002, there is no read; where one level is clearly better there is.
    const auto s = test::ean13_symbols().front();
    const auto b1 = blur_modules(s.modules, 1);
    const auto b2 = blur_modules(s.modules, 2);
    int close = 0, clear = 0;
    for (int step = 0; step <= 100; ++step) {
        const float t = static_cast<float>(step) / 100.0f;
        std::vector<float> mix(95);
        // The blend runs from pure level 1 at t = 0 to pure level 2 at t = 1, so the better level
        // changes somewhere on the way and the errors come close there.
        for (std::size_t i = 0; i < 95; ++i) mix[i] = (1 - t) * b1[i] + t * b2[i];
        const auto levels = read_levels(mix);
        const auto r = decode_blurred(mix);
        if (levels.count == 2 &&
            std::fabs(levels.fits[0].combined_error - levels.fits[1].combined_error) < 0.0002f) {
            ++close;
            EXPECT_FALSE(r) << t;
        } else if (r) {
            ++clear;
            EXPECT_EQ(r->digits, s.digits);
            EXPECT_GE(r->level_gap, 0.0002f);
        }
    }
    // Both outcomes must occur, or one of the branches above was never tested.
    EXPECT_GT(close, 0);
    EXPECT_GT(clear, 0);
}

// The limits a level's reading must meet to count as acceptable in the disagreement test. They are
// written out again here, so they have to follow any change to the decoder's limits.
bool meets_thresholds(const LevelFit& f) {
    return f.mean_error <= 0.01f && f.min_margin >= 0.001f && f.parity_margin >= 0.0002f;
}

bool check_digit(const Digits& d) {
    unsigned sum = 0;
    // Weights alternate 1, 3 from the leading digit. For 5901234123457 the sum is 24 + 3 x 22 =
    // 90, which passes.
    for (std::size_t i = 0; i < 13; ++i) sum += d[i] * (i % 2 ? 3u : 1u);
    return sum % 10 == 0;
}

TEST(EanBlurred, LevelsReadingDifferentDigitsGiveNothing) {
    // Blends of one symbol blurred at level 1 and another at level 2: where both levels read
    // acceptably but differently, there is no read, even when the chosen level would pass every
    // other test.
    const auto a = blur_modules(encode(digits_of("5901234123457")), 1);
    // Both numbers have valid check digits and differ only in the last two digits, so the check
    // digit cannot settle which level is right.
    const auto b = blur_modules(encode(digits_of("5901234123464")), 2);
    int contradicted = 0;
    for (int step = 0; step <= 100; ++step) {
        const float t = static_cast<float>(step) / 100.0f;
        std::vector<float> mix(95);
        for (std::size_t i = 0; i < 95; ++i) mix[i] = (1 - t) * a[i] + t * b[i];
        const auto levels = read_levels(mix);
        if (levels.count != 2) continue;
        const auto& f0 = levels.fits[0];
        const auto& f1 = levels.fits[1];
        // On equal errors the first level is kept.
        const auto& chosen = f1.combined_error < f0.combined_error ? f1 : f0;
        // These conditions rule out the other grounds for refusal, namely weak fits, too small a
        // gap and a wrong check digit, so a missing read can be put down to the two levels
        // disagreeing.
        if (meets_thresholds(f0) && meets_thresholds(f1) && f0.digits != f1.digits &&
            std::fabs(f0.combined_error - f1.combined_error) >= 0.0002f && check_digit(chosen.digits)) {
            ++contradicted;
            EXPECT_FALSE(decode_blurred(mix)) << t;
        }
    }
    EXPECT_GT(contradicted, 0);
}

}  // namespace
}  // namespace brontive::ean::blurred
