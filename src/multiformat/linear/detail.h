// Internals of the one-line linear decoder shared by its symbology files: the per-line context,
// the collector of one start's outcome and the per-symbology entry points and matchers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// Sorts runs into total order exactly as std::sort with total_order_less does (the same
// comparisons decide, so the same order comes out), each run's key computed once.
template <std::size_t N>
void sort_total_order(std::array<float, N>& runs) {
    struct Keyed {
        std::int64_t key;
        float value;
    };
    std::array<Keyed, N> keyed;
    for (std::size_t i = 0; i < N; ++i) keyed[i] = {total_order_key(runs[i]), runs[i]};
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < N; ++i) runs[i] = keyed[i].value;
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
