/*
 * Provides arithmetic modulo 929 and a Reed-Solomon decoder for errors and erasures built on it.
 * The decoder takes the known erasures out of the syndromes, finds the remaining errors with
 * Berlekamp-Massey and a root search, then merges both kinds into one position list. From there
 * erasures and errors are treated alike, and Forney's formula gives the amount to add to each
 * codeword. Unlike in a binary field, addition and subtraction differ here, so signs matter
 * throughout.
 */
#include "multiformat/reed_solomon/reed_prime.h"

#include <algorithm>
#include <vector>

namespace brontive::multiformat::reed_prime {

// Both operands are reduced first, so the product is at most 928 * 928 and cannot overflow for any
// input.
std::uint64_t field_mul(std::uint64_t a, std::uint64_t b) noexcept { return (a % kPrime) * (b % kPrime) % kPrime; }

// Square-and-multiply: exponent 5 (binary 101) multiplies in base and base^4. Exponent 0 gives 1,
// even for base 0.
std::uint64_t field_pow(std::uint64_t base, std::uint64_t exponent) noexcept {
    std::uint64_t result = 1;
    base %= kPrime;
    while (exponent != 0) {
        if (exponent & 1) result = result * base % kPrime;
        base = base * base % kPrime;
        exponent >>= 1;
    }
    return result;
}

// By Fermat's little theorem a^928 = 1 for nonzero a, so a^927 is the inverse. Zero has none and
// silently gives 0, so a divisor must be known to be nonzero beforehand.
std::uint64_t field_inv(std::uint64_t a) noexcept { return field_pow(a, kPrime - 2); }

std::uint64_t power_of_three(std::int64_t exponent) noexcept {
    constexpr std::int64_t order = static_cast<std::int64_t>(kPrime) - 1;
    std::int64_t reduced = exponent % order;
    // The remainder keeps the sign of the exponent: -1 becomes 927, and 3^927 = 310 is the inverse
    // of 3, since 3 * 310 = 930.
    if (reduced < 0) reduced += order;
    return field_pow(3, static_cast<std::uint64_t>(reduced));
}

namespace {

// Adding the prime first keeps the unsigned difference from wrapping: sub(2, 5) = 926.
std::uint64_t sub(std::uint64_t a, std::uint64_t b) noexcept { return (a + kPrime - b % kPrime) % kPrime; }

// Value of the polynomial whose coefficient of x^i is poly[i].
std::uint64_t eval_ascending(const std::vector<std::uint64_t>& poly, std::size_t degree, std::uint64_t x) {
    std::uint64_t acc = 0;
    // The cap lets a caller pass a degree beyond the stored coefficients, as correct does when it
    // passes a vector's size.
    std::size_t top = std::min(degree + 1, poly.size());
    for (std::size_t i = top; i-- > 0;) acc = (acc * x + poly[i]) % kPrime;
    return acc;
}

// S_j = C(3^j), j = 1 ... k, the codewords being coefficients from the highest power down.
std::vector<std::uint64_t> syndromes(std::span<const std::uint64_t> codewords, std::uint64_t k) {
    std::vector<std::uint64_t> s(k);
    for (std::uint64_t j = 1; j <= k; ++j) {
        std::uint64_t x = field_pow(3, j);
        std::uint64_t acc = 0;
        for (std::uint64_t c : codewords) acc = (acc * x + c) % kPrime;
        s[j - 1] = acc;
    }
    return s;
}

bool syndromes_vanish(std::span<const std::uint64_t> codewords, std::uint64_t k) {
    auto s = syndromes(codewords, k);
    return std::all_of(s.begin(), s.end(), [](std::uint64_t v) { return v == 0; });
}

// Positions i whose locator inverse 3^-(n-1-i) is a root of the connection polynomial.
std::vector<std::uint64_t> chien_search(const std::vector<std::uint64_t>& connection, std::size_t degree,
                                        std::size_t n) {
    std::vector<std::uint64_t> positions;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t x = power_of_three(-static_cast<std::int64_t>(n - 1 - i));
        if (eval_ascending(connection, degree, x) == 0) positions.push_back(i);
    }
    return positions;
}

}  // namespace

Correction correct(std::span<std::uint64_t> codewords, std::uint64_t check_count,
                   std::span<const std::uint64_t> erasures) {
    const std::uint64_t k = check_count;
    const std::size_t n = codewords.size();
    // Powers of 3 repeat after 928, so a longer word would have positions that share a locator.
    if (n > kPrime - 1 || k >= n || erasures.size() > k) return {};
    if (std::any_of(codewords.begin(), codewords.end(), [](std::uint64_t c) { return c >= kPrime; })) return {};

    const std::vector<std::uint64_t> s = syndromes(codewords, k);
    // A word that is already valid returns before the erasures are examined, so corrected is 0
    // even if some were listed. A check_count of 0 also ends here, with no syndromes to test.
    if (std::all_of(s.begin(), s.end(), [](std::uint64_t v) { return v == 0; })) return {true, 0};

    // Fold the known erasure locators out of the syndromes, leaving the errors' syndromes.
    std::vector<std::uint64_t> t = s;
    for (std::uint64_t p : erasures) {
        if (p >= n) return {};
        std::uint64_t x = power_of_three(static_cast<std::int64_t>(n - 1 - p));
        // An erased position adds a multiple of x^i to entry i, which this difference cancels, at
        // the price of one entry. Going upwards keeps t[i + 1] unmodified until it has been used.
        // With k = 8, two erasures leave 6 entries, enough for 3 errors.
        for (std::size_t i = 0; i + 1 < t.size(); ++i) t[i] = sub(t[i + 1], field_mul(x, t[i]));
        t.pop_back();
    }

    // Berlekamp-Massey: shortest connection polynomial generating t.
    std::vector<std::uint64_t> cx{1};
    std::vector<std::uint64_t> bx{1};
    std::size_t length = 0;
    std::size_t shift = 1;
    std::uint64_t prev_discrepancy = 1;
    for (std::size_t r = 0; r < t.size(); ++r) {
        std::uint64_t d = t[r];
        for (std::size_t i = 1; i <= length && i <= r; ++i) {
            if (i < cx.size()) d = (d + field_mul(cx[i], t[r - i])) % kPrime;
        }
        if (d == 0) {
            ++shift;
            continue;
        }
        std::vector<std::uint64_t> copy = cx;
        // Chosen so that subtracting the shifted bx cancels d; prev_discrepancy starts at 1 and is
        // only ever set to a nonzero d.
        std::uint64_t coef = field_mul(d, field_inv(prev_discrepancy));
        if (cx.size() < bx.size() + shift) cx.resize(bx.size() + shift, 0);
        for (std::size_t i = 0; i < bx.size(); ++i) cx[i + shift] = sub(cx[i + shift], field_mul(coef, bx[i]));
        if (2 * length <= r) {
            length = r + 1 - length;
            bx = std::move(copy);
            prev_discrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    // An error costs two check codewords and an erasure one: k = 8 just covers 2 erasures and 3
    // errors.
    if (k < erasures.size() + 2 * length) return {};

    std::vector<std::uint64_t> positions = chien_search(cx, length, n);
    if (positions.size() != length) return {};
    positions.insert(positions.end(), erasures.begin(), erasures.end());
    std::sort(positions.begin(), positions.end());
    // A position both erased and located must appear once; a repeated factor in Lambda would make
    // its derivative zero there and fail the block.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.size() > k) return {};
    const std::size_t w = positions.size();

    // Locator Lambda(x) = prod (1 - X_p x), ascending coefficients.
    std::vector<std::uint64_t> lambda{1};
    for (std::uint64_t p : positions) {
        std::uint64_t x = power_of_three(static_cast<std::int64_t>(n - 1 - p));
        std::vector<std::uint64_t> next(lambda.size() + 1, 0);
        // Multiplies lambda by (1 - X_p x): each coefficient stays in place and is also
        // subtracted, times X_p, one power higher.
        for (std::size_t i = 0; i < lambda.size(); ++i) {
            next[i] = (next[i] + lambda[i]) % kPrime;
            next[i + 1] = sub(next[i + 1], field_mul(x, lambda[i]));
        }
        lambda = std::move(next);
    }
    // Evaluator Omega(x) = S(x) Lambda(x) mod x^w, with S(x) = S_1 + S_2 x + ...
    std::vector<std::uint64_t> omega(w, 0);
    // Uses the full syndromes s, not the reduced t, because Lambda now covers the erasures too.
    for (std::size_t i = 0; i < w; ++i) {
        for (std::size_t j = 0; j <= i && j < lambda.size(); ++j) {
            if (i - j < s.size()) omega[i] = (omega[i] + field_mul(s[i - j], lambda[j])) % kPrime;
        }
    }
    std::vector<std::uint64_t> derivative(lambda.size() > 1 ? lambda.size() - 1 : 1, 0);
    for (std::size_t i = 0; i + 1 < lambda.size(); ++i) derivative[i] = field_mul(i + 1, lambda[i + 1]);

    for (std::uint64_t p : positions) {
        std::uint64_t v = power_of_three(-static_cast<std::int64_t>(n - 1 - p));
        std::uint64_t slope = eval_ascending(derivative, derivative.size(), v);
        if (slope == 0) return {};
        // Since the syndromes start at 3^1, this quotient is already the negated error, with no
        // further power of the locator, so it is added below.
        std::uint64_t value = field_mul(eval_ascending(omega, omega.size(), v), field_inv(slope));
        codewords[p] = (codewords[p] + value) % kPrime;
    }
    // Too many errors can still produce a plausible locator; recomputing all k syndromes rejects a
    // repair that is not a codeword.
    if (!syndromes_vanish(codewords, k)) return {};
    return {true, static_cast<std::uint64_t>(w)};
}

}  // namespace brontive::multiformat::reed_prime
