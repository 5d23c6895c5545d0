// Reed-Solomon error correction over the binary extension fields GF(2^m), m = 1 … 16.
//
// One field implementation serves every matrix symbology: QR Code and Data Matrix correct bytes
// over GF(256) (`reed_solomon::Field`), Aztec and MaxiCode correct 4- to 12-bit words over
// smaller or larger fields (`reed_binary::Field`). Both are the same `GaloisField`; they differ
// only in the word type handed to `correct`.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brontive::multiformat::reed_solomon {

// Outcome of correcting one block: `ok` when the block now has all-zero syndromes, and the
// number of error positions that were found and changed.
struct Correction {
    bool ok = false;
    std::uint64_t corrected = 0;
};

// GF(2^m) built from a primitive polynomial (including its x^m term); alpha is the element x.
class GaloisField {
public:
    // Builds the exponent and logarithm tables. A polynomial of the wrong degree (an element
    // reaching 2^m while the tables are built) or m outside 1 … 16 is an internal invariant
    // failure.
    GaloisField(unsigned bits, std::uint64_t polynomial);

    unsigned bits() const noexcept { return bits_; }
    // n = 2^m - 1, the multiplicative order of alpha.
    std::uint32_t order() const noexcept { return order_; }

    // alpha^k for any k below 2 (n + 1): the table is doubled so sums of two logarithms need
    // no reduction.
    std::uint16_t exp(std::uint64_t k) const noexcept { return exp_[k]; }
    std::uint32_t log(std::uint16_t x) const noexcept { return log_[x]; }
    std::uint16_t multiply(std::uint16_t a, std::uint16_t b) const noexcept;
    // a / b; zero when a is zero. b must not be zero.
    std::uint16_t divide(std::uint16_t a, std::uint16_t b) const noexcept;

    // Value at x of the polynomial whose first coefficient is that of the highest power. An x
    // that is not a field element is an internal invariant failure.
    std::uint16_t eval(std::span<const std::uint16_t> coefficients, std::uint16_t x) const;

    // Corrects symbol errors (no erasures) in place. The last `check_count` words are the check
    // words; the generator's roots are alpha^first_root, alpha^(first_root + 1), …. Fails
    // without touching the words when check_count is 0 or not below the length, the block is
    // longer than n, or a word is not a field element. A failure after the error positions were
    // found may leave the words altered; callers then drop the whole symbol.
    Correction correct(std::span<std::uint8_t> words, std::uint64_t check_count,
                       std::uint64_t first_root) const;
    Correction correct(std::span<std::uint16_t> words, std::uint64_t check_count,
                       std::uint64_t first_root) const;

private:
    template <class Word>
    Correction correct_words(std::span<Word> words, std::uint64_t check_count,
                             std::uint64_t first_root) const;

    unsigned bits_;
    std::uint32_t order_;
    std::vector<std::uint16_t> exp_;  // 2^(m+1) entries
    std::vector<std::uint32_t> log_;  // 2^m entries; log_[0] is never used
};

// The byte-symbol field of QR Code (polynomial 285, first root 0) and Data Matrix (polynomial
// 301, first root 1).
class Field : public GaloisField {
public:
    // Only the low 16 bits of the polynomial are used; it must have degree 8.
    explicit Field(std::uint64_t polynomial);

    Correction correct(std::span<std::uint8_t> block, std::uint64_t check_count,
                       std::uint64_t first_root) const {
        return GaloisField::correct(block, check_count, first_root);
    }
};

}  // namespace brontive::multiformat::reed_solomon

namespace brontive::multiformat::reed_binary {

// The word-symbol fields of Aztec (m = 4, 6, 8, 10, 12) and MaxiCode (m = 6).
using Field = reed_solomon::GaloisField;
using reed_solomon::Correction;

}  // namespace brontive::multiformat::reed_binary
