/*
 * Tests error and erasure correction over the integers modulo kPrime, starting with the field
 * arithmetic that the decoder rests on. Random data words get check words from with_checks, are
 * altered by damage, and go through correct, which repairs the vector in place. The untouched
 * original is kept beside the damaged copy, as success means both an ok result and equality with
 * it. The governing rule is that erasures plus twice the errors may not exceed the number of check
 * words k.
 */
#include "multiformat/reed_solomon/reed_prime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "multiformat/pdf417/pdf417_test_support.h"

namespace brontive::multiformat::reed_prime {
namespace {

using pdf417::testing::with_checks;

// Returns data followed by k check words, so the word has data + k entries, with data values from
// 0 to 928.
std::vector<std::uint64_t> random_word(std::mt19937& rng, std::size_t data, std::size_t k) {
    std::uniform_int_distribution<std::uint64_t> value(0, 928);
    std::vector<std::uint64_t> d(data);
    for (auto& v : d) v = value(rng);
    return with_checks(d, k);
}

// Distinct positions, each given a value different from the original.
std::vector<std::uint64_t> damage(std::mt19937& rng, std::vector<std::uint64_t>& word, std::size_t count,
                                  const std::set<std::uint64_t>& avoid = {}) {
    std::uniform_int_distribution<std::size_t> where(0, word.size() - 1);
    std::uniform_int_distribution<std::uint64_t> delta(1, 928);
    std::set<std::uint64_t> chosen;
    // Draws again on a repeated or avoided position. The loop ends only if at least count
    // positions lie outside avoid.
    while (chosen.size() < count) {
        std::uint64_t p = where(rng);
        if (!avoid.count(p)) chosen.insert(p);
    }
    // A shift of 1 to 928 is never a multiple of the modulus, so the value surely changes.
    for (auto p : chosen) word[p] = (word[p] + delta(rng)) % kPrime;
    // The set makes the returned positions distinct and ascending.
    return {chosen.begin(), chosen.end()};
}

TEST(ReedPrime, FieldBasics) {
    EXPECT_EQ(field_pow(3, 928), 1u);
    for (std::uint64_t e = 1; e < 928; ++e) ASSERT_NE(field_pow(3, e), 1u) << e;  // 3 generates
    for (std::uint64_t a = 1; a < kPrime; ++a) ASSERT_EQ(field_mul(a, field_inv(a)), 1u);
    // Negative exponents wrap around the period of 928, so -1 stands for the inverse of 3.
    EXPECT_EQ(power_of_three(-1), field_inv(3));
    EXPECT_EQ(power_of_three(928 + 5), power_of_three(5));
}

TEST(ReedPrime, CleanWordIsUnchanged) {
    std::mt19937 rng(1);
    auto word = random_word(rng, 20, 8);
    auto copy = word;
    auto r = correct(word, 8, {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.corrected, 0u);
    EXPECT_EQ(word, copy);
}

struct Damage {
    std::size_t data;
    std::size_t k;
    std::size_t errors;
    std::size_t erasures;
};

class ReedPrimeCapacity : public ::testing::TestWithParam<Damage> {};

TEST_P(ReedPrimeCapacity, CorrectsUpToTheLimitAndNotBeyond) {
    const Damage d = GetParam();
    ASSERT_LE(d.erasures + 2 * d.errors, d.k);
    for (unsigned seed = 0; seed < 20; ++seed) {
        // Seeding from the trial number and k makes a failing trial repeatable.
        std::mt19937 rng(seed * 7919 + static_cast<unsigned>(d.k));
        const auto original = random_word(rng, d.data, d.k);

        // At the limit: every damage is repaired and counted once.
        auto word = original;
        auto erased = damage(rng, word, d.erasures);
        for (auto p : erased) word[p] = 0;  // an unread cell holds 0
        std::set<std::uint64_t> avoid(erased.begin(), erased.end());
        damage(rng, word, d.errors, avoid);
        // A cell whose original value was 0 is erased without becoming wrong, so such erasures are
        // left out of this count.
        std::size_t wrong_erasures = static_cast<std::size_t>(
            std::count_if(erased.begin(), erased.end(), [&](auto p) { return original[p] != 0; }));
        auto r = correct(word, d.k, erased);
        ASSERT_TRUE(r.ok) << "seed " << seed;
        EXPECT_EQ(word, original);
        // With no errors and erasures that all hit zeros, the word is still a codeword and the
        // count is not checked. Otherwise the declared erasures count in full, even those that hit
        // a 0.
        if (d.errors + wrong_erasures > 0) {
            EXPECT_EQ(r.corrected, d.erasures + d.errors);
        }

        // One error beyond the limit (or one more erasure when errors cannot grow): refused.
        word = original;
        std::size_t extra_errors = d.errors + 1;
        std::size_t erasures = d.erasures;
        // For k = 8 with 2 errors and 4 erasures, a third error would need 4 + 6 = 10, more than k
        // + 1 = 9. One more erasure is used instead: 5 + 4 = 9, just over the limit.
        if (erasures + 2 * extra_errors > d.k + 1) {
            extra_errors = d.errors;
            ++erasures;
        }
        erased = damage(rng, word, erasures);
        for (auto p : erased) word[p] = (original[p] + 1) % kPrime;  // surely wrong
        avoid = std::set<std::uint64_t>(erased.begin(), erased.end());
        damage(rng, word, extra_errors, avoid);
        // Happens for the cases with erasures alone, such as 3 erasures against k = 2; these must
        // be refused outright.
        if (erasures > d.k) {
            EXPECT_FALSE(correct(word, d.k, erased).ok);
            continue;
        }
        r = correct(word, d.k, erased);
        // Past the limit the damaged word may lie within reach of a different codeword, so success
        // is tolerated as long as it does not give back the original.
        EXPECT_TRUE(!r.ok || word != original) << "seed " << seed;
        if (!r.ok) {
            EXPECT_EQ(r.corrected, 0u);
        }
    }
}

// Each case uses its capacity in full, for example 44 + 2 * 10 = 64 and 300 + 2 * 106 = 512.
INSTANTIATE_TEST_SUITE_P(Levels, ReedPrimeCapacity,
                         ::testing::Values(Damage{10, 2, 1, 0}, Damage{10, 2, 0, 2}, Damage{30, 8, 4, 0},
                                           Damage{30, 8, 0, 8}, Damage{30, 8, 2, 4}, Damage{30, 8, 3, 2},
                                           Damage{40, 16, 5, 6}, Damage{200, 64, 32, 0},
                                           Damage{100, 64, 10, 44}, Damage{400, 512, 106, 300}));

TEST(ReedPrime, BeyondCapacityFailsWithoutClaimingSuccess) {
    // Deterministic seeds where one error too many must be detected, not miscorrected.
    for (unsigned seed = 0; seed < 30; ++seed) {
        std::mt19937 rng(seed);
        const auto original = random_word(rng, 40, 16);
        auto word = original;
        // Sixteen check words repair at most 8 errors of unknown position; 9 would need 18.
        damage(rng, word, 9);
        auto r = correct(word, 16, {});
        EXPECT_FALSE(r.ok) << "seed " << seed;
        EXPECT_EQ(r.corrected, 0u);
    }
}

TEST(ReedPrime, InputChecks) {
    std::mt19937 rng(3);
    auto word = random_word(rng, 10, 4);

    auto bad = word;
    bad[3] = 929;
    auto before = bad;
    EXPECT_FALSE(correct(bad, 4, {}).ok);
    EXPECT_EQ(bad, before);  // refused before touching anything

    std::vector<std::uint64_t> five{0, 1, 2, 3, 4};
    EXPECT_FALSE(correct(word, 4, five).ok);               // more erasures than check words
    EXPECT_FALSE(correct(word, word.size(), {}).ok);       // no data left
    // The word has 14 entries, so position 14 is the first one outside.
    std::vector<std::uint64_t> outside{word.size()};
    auto damaged = word;
    damaged[0] = (damaged[0] + 1) % kPrime;
    EXPECT_FALSE(correct(damaged, 4, outside).ok);         // erasure beyond the vector

    std::vector<std::uint64_t> huge(929, 0);
    EXPECT_FALSE(correct(huge, 4, {}).ok);                 // longer than the field allows
    // 3 has 928 distinct powers, which bounds the word length. The all-zero word is a codeword, so
    // it passes with nothing to repair.
    std::vector<std::uint64_t> longest(928, 0);
    EXPECT_TRUE(correct(longest, 4, {}).ok);
}

TEST(ReedPrime, ErasuresAtCapacityOnLongestWord) {
    std::mt19937 rng(11);
    const auto original = random_word(rng, 928 - 512, 512);
    auto word = original;
    std::vector<std::uint64_t> erased;
    for (std::uint64_t p = 0; p < 928; p += 2) {
        if (erased.size() == 464) break;
        erased.push_back(p);
        word[p] = (original[p] + 5) % kPrime;
    }
    // 464 erasures and 24 errors: 464 + 48 = 512.
    std::set<std::uint64_t> avoid(erased.begin(), erased.end());
    // The even positions are all erased, so these 24 errors land on odd ones.
    damage(rng, word, 24, avoid);
    auto r = correct(word, 512, erased);
    ASSERT_TRUE(r.ok);
    // Adding 5 made each erasure truly wrong, so the count is 464 + 24.
    EXPECT_EQ(r.corrected, 488u);
    EXPECT_EQ(word, original);
}

}  // namespace
}  // namespace brontive::multiformat::reed_prime
