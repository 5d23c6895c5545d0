// Internals of the one-line linear decoder shared by its symbology files: the per-line context,
// the collector of one start's outcome and the per-symbology entry points and matchers.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "multiformat/linear/linear.h"
#include "support/numeric.h"

namespace brontive::multiformat::linear {

// Constants shared by every matcher: a module narrower than kMinModule samples is rejected; a
// character is accepted when its error is below kMaxCharError and at least kMinMargin better
// than the runner-up; kNoMatch stands for no match.
inline constexpr float kMinModule = 0.65f;
inline constexpr float kMaxCharError = 0.23f;
inline constexpr float kMinMargin = 0.012f;
inline constexpr float kNoMatch = 10.0f;

// One line being decoded.
struct Line {
    std::span<const float> w;
    std::uint32_t mask = 0;
    bool emit_unconfirmed = false;
    bool* truncated = nullptr;

    std::size_t size() const { return w.size(); }
    bool has(std::uint32_t bits) const { return (mask & bits) != 0; }
    void set_truncated() const { *truncated = true; }
    // The width of run i, which the caller has checked to exist.
    float operator[](std::size_t i) const { return w[i]; }
    // The runs [from, from + count); the caller has checked that they exist.
    std::span<const float> runs(std::size_t from, std::size_t count) const {
        return w.subspan(from, count);
    }
};

// What the tries at one start produced: the first confirmed read (which ends the tries) and
// the first unconfirmed one, kept in case nothing confirms.
struct Attempt {
    std::optional<Read> confirmed;
    std::optional<Read> unconfirmed;

    bool done() const { return confirmed.has_value(); }
    // Ready for the next start; one attempt serves a whole line, since a fresh one costs the
    // zeroing of both reads at every start.
    void clear() {
        confirmed.reset();
        unconfirmed.reset();
    }
    void offer(Read read) {
        if (read.confirmed) {
            if (!confirmed) confirmed = std::move(read);
        } else if (!unconfirmed) {
            unconfirmed = std::move(read);
        }
    }
};

// A located symbol whose check failed: only its place and match quality are reported.
Read unconfirmed_read(std::string_view format, std::size_t first, std::size_t end, float error);

// A character value with its match error.
struct Match {
    int value = 0;
    float error = kNoMatch;
};

// A wide/narrow classification: one bit per run, wide = 1, first run highest.
struct WidePattern {
    unsigned bits = 0;
    float error = kNoMatch;
};

// The best of errors offered in index order (lowest, lower index winning a tie; the first one
// offered stands until one compares below it) and the lowest of all the others. A NaN never
// compares below anything, so it never enters the runner-up, and a replaced best is never NaN.
class BestOf {
public:
    void offer(float e) { offer_at(seen_, e); }

    // The error of entry i, past every entry offered so far. Entries passed over count as offered
    // with kNoMatch: at entry 0 that is what the best starts as, and after it kNoMatch never
    // compares below the best or the runner-up (neither exceeds it), so they change nothing and a
    // matcher need not score them.
    void offer_at(std::size_t i, float e) {
        seen_ = i + 1;
        if (i == 0) {
            best_error_ = e;
        } else if (e < best_error_) {
            if (best_error_ < second_) second_ = best_error_;
            best_ = i;
            best_error_ = e;
        } else if (e < second_) {
            second_ = e;
        }
    }

    // The best as a character value when it is good enough and clearly better than every other.
    std::optional<Match> accepted(int first_value) const {
        if (seen_ != 0 && best_error_ < kMaxCharError && second_ - best_error_ > kMinMargin)
            return Match{first_value + static_cast<int>(best_), best_error_};
        return std::nullopt;
    }

private:
    std::size_t seen_ = 0;
    std::size_t best_ = 0;
    float best_error_ = kNoMatch;
    float second_ = kNoMatch;
};

// Picks the best of `errors` (lowest, lower index winning a tie) and accepts it when it is good
// enough and clearly better than every other entry.
std::optional<Match> pick_best(std::span<const float> errors, int first_value);

// Error of runs against module counts at module u: the sum of deviations over `total`, or
// kNoMatch when any run is off by more than one module. Defined here: the matchers of every
// symbology file call it once per candidate pattern.
inline float pattern_error(std::span<const float> runs, std::span<const std::uint8_t> modules, float u,
                           float total) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const float dev = std::fabs(runs[i] - u * static_cast<float>(modules[i]));
        if (!(dev <= u)) return kNoMatch;
        sum += dev;
    }
    return sum / total;
}

// The comparators of a sorting network for N values: the best known ones for the five, seven and
// nine runs the matchers sort, N rounds of neighbour exchanges otherwise.
template <std::size_t N>
constexpr auto kSortingNetwork = [] {
    using Pair = std::array<std::uint8_t, 2>;
    if constexpr (N == 5) {
        return std::array<Pair, 9>{{{0, 1}, {3, 4}, {2, 4}, {2, 3}, {0, 3}, {0, 2}, {1, 4}, {1, 3}, {1, 2}}};
    } else if constexpr (N == 7) {
        return std::array<Pair, 16>{{{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6}, {0, 1}, {2, 5},
                                     {3, 4}, {1, 2}, {4, 6}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 6}}};
    } else if constexpr (N == 9) {
        return std::array<Pair, 25>{{{0, 3}, {1, 7}, {2, 5}, {4, 8}, {0, 7}, {2, 4}, {3, 8}, {5, 6}, {0, 2},
                                     {1, 3}, {4, 5}, {7, 8}, {1, 4}, {3, 6}, {5, 7}, {0, 1}, {2, 4}, {3, 5},
                                     {6, 8}, {2, 3}, {4, 5}, {6, 7}, {1, 2}, {3, 4}, {5, 6}}};
    } else {
        std::array<Pair, N * (N - 1) / 2> pairs{};
        std::size_t k = 0;
        for (std::size_t round = 0; round < N; ++round)
            for (std::size_t i = round % 2; i + 1 < N; i += 2)
                pairs[k++] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1)};
        return pairs;
    }
}();

// Whether the network sorts every input: it does when it sorts every input of zeros and ones.
template <std::size_t N>
constexpr bool sorts_every_input() {
    for (std::uint32_t input = 0; input < (1u << N); ++input) {
        std::array<int, N> v{};
        for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<int>((input >> i) & 1u);
        for (const auto& [i, j] : kSortingNetwork<N>)
            if (v[j] < v[i]) std::swap(v[i], v[j]);
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (v[i] > v[i + 1]) return false;
    }
    return true;
}

// A float's bits as a signed integer that orders as the float's total order: negative floats
// have their other bits flipped. The map is its own inverse.
constexpr std::int32_t total_order_bits(std::int32_t bits) { return bits ^ ((bits >> 31) & 0x7FFFFFFF); }

// Puts the lower of two keys first (by conditional moves, not a branch).
inline void order_keys(std::int32_t& a, std::int32_t& b) {
    const bool swap = b < a;
    const std::int32_t low = swap ? b : a;
    b = swap ? a : b;
    a = low;
}

// Sorts runs into total order, giving the array std::sort with total_order_less gives. That sort
// orders by a double key, which ranks every float as its own bits do here but for a signalling
// NaN (made quiet on the way to double): arithmetic never makes one, and a NaN run fails every
// classification of the sorted runs wherever it goes. Equal keys are equal floats, so the order
// of ties cannot show. The callers sort a handful of runs at almost every start of every line,
// where the comparisons of an insertion sort are a coin toss for the branch predictor: a sorting
// network on the integer keys takes no branch.
template <std::size_t N>
void sort_total_order(std::array<float, N>& runs) {
    static_assert(sorts_every_input<N>());
    std::array<std::int32_t, N> keys;
    for (std::size_t i = 0; i < N; ++i) keys[i] = total_order_bits(std::bit_cast<std::int32_t>(runs[i]));
    for (const auto& [i, j] : kSortingNetwork<N>) order_keys(keys[i], keys[j]);
    for (std::size_t i = 0; i < N; ++i) runs[i] = std::bit_cast<float>(total_order_bits(keys[i]));
}

// EAN/UPC digit of four runs (first run first) in set A (parity 0) or set B (parity 1), after
// moving `gain` modules of width from runs 0 and 2 to runs 1 and 3.
std::optional<Match> digit(std::span<const float> runs, int parity, float gain);

// Code 128 symbol value among [lo, hi) of six runs.
std::optional<Match> c128_match(std::span<const float> runs, int lo, int hi);

struct Code128Text {
    std::string text;  // UTF-8
    bool gs1 = false;
};

// Text of a Code 128 value sequence: start value, then the data values (no check, no stop).
std::optional<Code128Text> c128_text(std::span<const int> values);

// Narrow/wide classification of runs with exactly k wide ones; `sorted` is a sorted copy.
std::optional<WidePattern> wide_bits_sorted(std::span<const float> runs,
                                            std::span<const float> sorted, int k);

// Code 39 symbol whose start character begins at `index` (nine runs from it exist), with
// `gain` taken from every bar and given to every space before classification.
std::optional<Read> code39_with_gain(std::span<const float> widths, std::size_t index, float gain,
                                     bool& truncated);

// x >= factor * r for r the least of `runs` (at least one) in total order, as the quiet tests
// compare it.
bool at_least_times_narrowest(float x, float factor, std::span<const float> runs);

// Codabar value (0-19) of seven runs.
std::optional<Match> codabar_one(std::span<const float> runs);

// Symbology tries at start s; each offers what it finds to the attempt.
void decode_retail(const Line& line, std::size_t s, Attempt& attempt);
void decode_code128(const Line& line, std::size_t s, Attempt& attempt);
void decode_code39(const Line& line, std::size_t s, Attempt& attempt);
void decode_code93(const Line& line, std::size_t s, Attempt& attempt);
void decode_itf(const Line& line, std::size_t s, Attempt& attempt);
void decode_codabar(const Line& line, std::size_t s, Attempt& attempt);

// DataBar Expanded and DataBar rows lying whole on this line. They are tried at every start,
// without the quiet pre-test, Expanded first and each only while nothing confirmed.
void decode_databar_rows(const Line& line, std::size_t s, Attempt& attempt);

}  // namespace brontive::multiformat::linear
