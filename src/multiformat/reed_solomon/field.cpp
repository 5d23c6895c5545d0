/*
 * Implements table-driven arithmetic in GF(2^m) and an errors-only Reed-Solomon decoder that uses
 * it. The constructor fills the tables through which multiplication and division work, and nothing
 * here changes them afterwards. Both public correct overloads end in one template: syndromes,
 * error locator by Berlekamp-Massey, root search over the block positions, then a linear system
 * for the error values. The block is written only after that system is solved, and success is
 * reported only once the recomputed syndromes are all zero.
 */
#include "multiformat/reed_solomon/field.h"

#include <algorithm>
#include <utility>

#include "support/error.h"

namespace brontive::multiformat::reed_solomon {

GaloisField::GaloisField(unsigned bits, std::uint64_t polynomial) : bits_(bits) {
    ensure(bits >= 1 && bits <= 16, "Galois field bit count outside 1..16");
    const std::uint32_t size = std::uint32_t{1} << bits;
    order_ = size - 1;
    exp_.assign(std::size_t{2} * size, 0);
    log_.assign(size, 0);
    std::uint64_t x = 1;
    for (std::uint32_t i = 0; i < order_; ++i) {
        // Must hold before x indexes log_, which has only size entries.
        ensure(x < size, "Galois field polynomial has the wrong degree");
        exp_[i] = static_cast<std::uint16_t>(x);
        log_[x] = i;
        x <<= 1;
        // The polynomial's own x^m term cancels the bit that overflowed: with m = 8 and polynomial
        // 285, 128 doubles to 256 and becomes 256 ^ 285 = 29.
        if (x & size) x ^= polynomial;
    }
    for (std::size_t i = order_; i < exp_.size(); ++i) exp_[i] = exp_[i - order_];
}

std::uint16_t GaloisField::multiply(std::uint16_t a, std::uint16_t b) const noexcept {
    // Zero has no logarithm; log_[0] holds 0, the logarithm of 1, so without this test zero would
    // multiply like 1.
    if (a == 0 || b == 0) return 0;
    return exp_[std::size_t{log_[a]} + log_[b]];
}

std::uint16_t GaloisField::divide(std::uint16_t a, std::uint16_t b) const noexcept {
    if (a == 0) return 0;
    // Adding n first keeps the index from going below zero; for nonzero operands it lies in 1 … 2n
    // - 1, inside the doubled table.
    return exp_[std::size_t{order_} + log_[a] - log_[b]];
}

std::uint16_t GaloisField::eval(std::span<const std::uint16_t> coefficients,
                                std::uint16_t x) const {
    ensure(x <= order_, "evaluation point is not a field element");
    if (coefficients.empty()) return 0;
    if (x == 0) return coefficients.back();
    std::uint16_t r = 0;
    for (std::uint16_t c : coefficients) r = static_cast<std::uint16_t>(multiply(r, x) ^ c);
    return r;
}

Correction GaloisField::correct(std::span<std::uint8_t> words, std::uint64_t check_count,
                                std::uint64_t first_root) const {
    return correct_words(words, check_count, first_root);
}

Correction GaloisField::correct(std::span<std::uint16_t> words, std::uint64_t check_count,
                                std::uint64_t first_root) const {
    return correct_words(words, check_count, first_root);
}

template <class Word>
Correction GaloisField::correct_words(std::span<Word> words, std::uint64_t check_count,
                                      std::uint64_t first_root) const {
    ensure(sizeof(Word) * 8 >= bits_, "Reed-Solomon words narrower than the field");
    const std::size_t len = words.size();
    const std::uint64_t n = order_;
    // Beyond n words two positions would share a locator, because alpha^n = 1, and an error could
    // not be placed.
    if (check_count == 0 || check_count >= len || len > n) return {};
    // Word values index log_ inside multiply, so one above n would read past the table.
    for (Word w : words) {
        if (w > n) return {};
    }
    const std::size_t k = static_cast<std::size_t>(check_count);
    // Reduced once here so that adding i below cannot overflow, however large first_root is.
    const std::uint64_t root = first_root % n;

    auto evaluate_block = [&](std::uint16_t x) {
        std::uint16_t r = 0;
        for (Word w : words) r = static_cast<std::uint16_t>(multiply(r, x) ^ w);
        return r;
    };
    auto syndromes = [&](std::vector<std::uint16_t>& s) {
        bool all_zero = true;
        for (std::size_t i = 0; i < k; ++i) {
            s[i] = evaluate_block(exp_[(i + root) % n]);
            all_zero = all_zero && s[i] == 0;
        }
        return all_zero;
    };

    std::vector<std::uint16_t> s(k);
    if (syndromes(s)) return {true, 0};

    // Berlekamp-Massey: the shortest error locator C that generates the syndromes.
    std::vector<std::uint16_t> c(k + 1, 0), b(k + 1, 0), t;
    c[0] = b[0] = 1;
    // l is the current number of assumed errors. b keeps the locator from before the last length
    // change, previous its discrepancy, and shift the power of x by which b is moved when it is
    // mixed into c.
    std::size_t l = 0, shift = 1;
    std::uint16_t previous = 1;
    for (std::size_t j = 0; j < k; ++j) {
        std::uint16_t d = s[j];
        for (std::size_t i = 1; i <= std::min(l, j); ++i) d ^= multiply(c[i], s[j - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        // Copied before the update, because b must receive the old locator if the length grows.
        t = c;
        const std::uint16_t factor = divide(d, previous);
        for (std::size_t h = 0; h + shift <= k; ++h) c[h + shift] ^= multiply(factor, b[h]);
        // The length grows only when j >= 2 l: a discrepancy at j = 0 makes l = 1, one at j = 1
        // only adjusts C, and one at j = 2 makes l = 2.
        if (j < 2 * l) {
            ++shift;
        } else {
            l = j + 1 - l;
            b = std::move(t);
            previous = d;
            shift = 1;
        }
    }
    // Each error costs two syndromes, so k = 10 can locate at most 5.
    if (l == 0 || 2 * l > k) return {};

    // Chien search: the positions whose inverse locator is a root of C.
    std::vector<std::size_t> positions;
    for (std::size_t p = 0; p < len; ++p) {
        const std::uint64_t e = (len - 1 - p) % n;
        // Word p is the coefficient of x^e, so its locator is alpha^e and the inverse is alpha^(n
        // - e). The outer reduction maps e = 0, the last word, to exponent 0.
        const std::uint16_t x = exp_[(n - e) % n];
        std::uint16_t v = 0;
        for (std::size_t i = l + 1; i-- > 0;) v = static_cast<std::uint16_t>(multiply(v, x) ^ c[i]);
        if (v == 0) positions.push_back(p);
    }
    // A locator of degree l must have l distinct roots inside the block; fewer mean that the
    // errors are not correctable.
    if (positions.size() != l) return {};

    // Error values from the syndrome equations, solved by Gauss-Jordan elimination.
    std::vector<std::vector<std::uint16_t>> m(l, std::vector<std::uint16_t>(l + 1));
    for (std::size_t i = 0; i < l; ++i) {
        const std::uint64_t power = (i + root) % n;
        for (std::size_t col = 0; col < l; ++col) {
            m[i][col] = exp_[(power * ((len - 1 - positions[col]) % n)) % n];
        }
        m[i][l] = s[i];
    }
    for (std::size_t col = 0; col < l; ++col) {
        // A zero may stand on the diagonal, so a lower row with a nonzero entry is swapped in; if
        // there is none the system is singular.
        std::size_t pivot_row = col;
        while (pivot_row < l && m[pivot_row][col] == 0) ++pivot_row;
        if (pivot_row == l) return {};
        std::swap(m[pivot_row], m[col]);
        // Copied because the first step of the next loop turns the pivot itself into 1.
        const std::uint16_t pivot = m[col][col];
        for (std::size_t e = col; e <= l; ++e) m[col][e] = divide(m[col][e], pivot);
        for (std::size_t r = 0; r < l; ++r) {
            const std::uint16_t factor = m[r][col];
            if (r == col || factor == 0) continue;
            for (std::size_t e = col; e <= l; ++e) m[r][e] ^= multiply(factor, m[col][e]);
        }
    }
    for (std::size_t i = 0; i < l; ++i) {
        words[positions[i]] = static_cast<Word>(words[positions[i]] ^ m[i][l]);
    }

    // The values came from the first l syndromes only; this checks all k.
    if (!syndromes(s)) return {};
    return {true, l};
}

// With m fixed at 8 the tables hold 512 and 256 entries and a block has at most 255 words.
Field::Field(std::uint64_t polynomial) : GaloisField(8, polynomial & 0xFFFF) {}

}  // namespace brontive::multiformat::reed_solomon
