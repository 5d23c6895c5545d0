// Reed-Solomon error and erasure correction over the prime field GF(929), the code that
// protects PDF417 codeword matrices.
#pragma once

#include <cstdint>
#include <span>

namespace brontive::multiformat::reed_prime {

inline constexpr std::uint64_t kPrime = 929;

struct Correction {
    bool ok = false;
    // Positions repaired: located errors plus erasures, each counted once. 0 on failure.
    std::uint64_t corrected = 0;
};

// Corrects `codewords` in place. The vector is the received word in symbol order (data first,
// then the `check_count` check codewords), so codeword i is the coefficient of x^(n-1-i) and a
// valid word vanishes at 3^1 ... 3^check_count. `erasures` lists positions whose values are
// unknown (ascending). On failure the vector may already be partly changed and must be
// discarded.
Correction correct(std::span<std::uint64_t> codewords, std::uint64_t check_count,
                   std::span<const std::uint64_t> erasures);

// Field helpers, exposed for the tests and for the encoder used by them.
std::uint64_t field_mul(std::uint64_t a, std::uint64_t b) noexcept;
std::uint64_t field_pow(std::uint64_t base, std::uint64_t exponent) noexcept;
std::uint64_t field_inv(std::uint64_t a) noexcept;  // a^927; 0 stays 0
// 3^e for any signed exponent, taken modulo the order 928 of the generator.
std::uint64_t power_of_three(std::int64_t exponent) noexcept;

}  // namespace brontive::multiformat::reed_prime
