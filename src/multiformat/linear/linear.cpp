// The frame of the one-line decoder (start positions, order of tries, confirmation) and the
// matchers that several symbologies share.
//
// Every acceptance test below is written so that a NaN width fails it: widths come straight
// from image sampling and are not trusted.
#include "multiformat/linear/linear.h"

#include <algorithm>
#include <cmath>

#include "multiformat/linear/detail.h"

namespace brontive::multiformat::linear {

namespace {

// Fewest runs a line needs before any selected symbology could fit on it.
std::size_t minimum_runs(std::uint32_t mask) {
    if ((mask & ~(format::Set::kRetail | format::Set::kAddOnPolicy)) != 0) return 16;
    if ((mask & format::UPCE) != 0) return 33;
    if ((mask & format::EAN8) != 0) return 43;
    return 59;
}

// Code 128 is also tried behind a space narrower than twice the first bar, as long as that
// space still holds its own (shorter) quiet zone.
bool code128_gap_holds(const Line& line, std::size_t s) {
    if (s < 2 || s + 6 > line.size()) return false;
    float sum = 0.0f;
    for (float v : line.runs(s, 6)) sum += v;
    return line[s - 1] >= 2.5f * (sum / 11.0f);
}

}  // namespace

std::vector<Read> decode_impl(std::span<const float> widths, bool first_is_bar, std::uint32_t mask,
                              bool emit_unconfirmed, bool& truncated) {
    std::vector<Read> reads;
    const std::size_t n = widths.size();
    const std::size_t bar_parity = first_is_bar ? 0 : 1;
    const std::size_t r = minimum_runs(mask);
    std::size_t s = bar_parity;
    if (n < r + s) return reads;

    const Line line{widths, mask, emit_unconfirmed, &truncated};
    // The symbologies asked for, tested once per line rather than after every call at every start.
    const bool retail = line.has(format::Set::kRetail);
    const bool code128 = line.has(format::Code128);
    const bool code39 = line.has(format::Code39);
    const bool code93 = line.has(format::Code93);
    const bool databars = line.has(format::Set::kDataBars);
    const bool itf = line.has(format::ITF);
    const bool codabar = line.has(format::Codabar);
    Attempt attempt;
    while (s + r <= n) {
        // Cheap quiet pre-test: a symbol's first bar follows a space at least twice as wide.
        const bool p = s == 0 ? false : (s == 1 ? true : widths[s - 1] >= 2.0f * widths[s]);

        attempt.clear();
        if (p && retail) decode_retail(line, s, attempt);
        if (!attempt.done() && code128 && (p || code128_gap_holds(line, s))) decode_code128(line, s, attempt);
        if (!attempt.done() && code39 && (p || s == 0)) decode_code39(line, s, attempt);
        if (!attempt.done() && code93 && p) decode_code93(line, s, attempt);
        if (!attempt.done() && databars) decode_databar_rows(line, s, attempt);
        if (!attempt.done() && itf && p) decode_itf(line, s, attempt);
        if (!attempt.done() && codabar && p) decode_codabar(line, s, attempt);

        if (attempt.confirmed) {
            const std::size_t end = attempt.confirmed->end;
            reads.push_back(std::move(*attempt.confirmed));
            // Resume at the first bar at or after the symbol's end (always past s).
            s = (end % 2 == bar_parity) ? end : end + 1;
        } else {
            if (attempt.unconfirmed && emit_unconfirmed) reads.push_back(std::move(*attempt.unconfirmed));
            s += 2;
        }
    }
    return reads;
}

bool quiet(std::span<const float> widths, std::size_t start, std::size_t end, float module) {
    const std::size_t n = widths.size();
    if (start == 0 || start > n) return false;
    const float before = start == 1 ? 0.5f : 5.0f;
    if (!(widths[start - 1] >= module * before)) return false;
    if (end == n) return true;
    if (end > n) return false;
    const float after = end + 1 == n ? 0.5f : 5.0f;
    return widths[end] >= module * after;
}

float error_adjusted(std::span<const float> widths, std::span<const int> pattern) {
    const std::size_t k = pattern.size();
    if (k == 0 || widths.size() < k) return kNoMatch;
    float total = 0.0f;
    int modules = 0;
    for (std::size_t i = 0; i < k; ++i) {
        total += widths[i];
        modules += pattern[i];
    }
    if (modules <= 0) return kNoMatch;
    float t = total / static_cast<float>(modules);
    if (!(t >= kMinModule)) return kNoMatch;

    // Excess u of the runs at even positions over those at odd ones (ink spread).
    float u = 0.0f;
    const bool all_ones = std::all_of(pattern.begin(), pattern.end(), [](int p) { return p == 1; });
    if (k % 2 == 0) {
        float v = 0.0f;
        for (std::size_t i = 0; i < k; ++i) {
            const float d = widths[i] - t * static_cast<float>(pattern[i]);
            v += (i % 2 == 0) ? d : -d;
        }
        u = std::clamp(v / static_cast<float>(k), -t / 2.0f, t / 2.0f);
    } else if (all_ones) {
        float even = 0.0f, odd = 0.0f;
        for (std::size_t i = 0; i < k; ++i) (i % 2 == 0 ? even : odd) += widths[i];
        even /= static_cast<float>((k + 1) / 2);
        odd /= static_cast<float>(k / 2);
        t = (even + odd) / 2.0f;
        u = std::clamp((even - odd) / 2.0f, -t / 2.0f, t / 2.0f);
    }

    float sum = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
        const float nominal = t * static_cast<float>(pattern[i]);
        const float e = (i % 2 == 0) ? std::fabs(widths[i] - nominal - u)
                                     : std::fabs(widths[i] - nominal + u);
        if (!(e <= t)) return kNoMatch;
        sum += e;
    }
    return (0.1f * std::fabs(u) + sum) / total;
}

Read unconfirmed_read(std::string_view format, std::size_t first, std::size_t end, float error) {
    Read read;
    read.format = format;
    read.first = first;
    read.end = end;
    read.error = error;
    return read;
}

std::optional<Match> pick_best(std::span<const float> errors, int first_value) {
    BestOf best;
    for (float e : errors) best.offer(e);
    return best.accepted(first_value);
}

std::optional<WidePattern> wide_bits_sorted(std::span<const float> runs,
                                            std::span<const float> sorted, int k) {
    const std::size_t count = runs.size();
    if (k <= 0 || sorted.size() != count || static_cast<std::size_t>(k) >= count)
        return std::nullopt;
    const std::size_t narrow_count = count - static_cast<std::size_t>(k);
    float narrow = 0.0f, wide = 0.0f;
    for (std::size_t i = 0; i < narrow_count; ++i) narrow += sorted[i];
    for (std::size_t i = narrow_count; i < count; ++i) wide += sorted[i];
    narrow /= static_cast<float>(narrow_count);
    wide /= static_cast<float>(k);
    if (!(narrow >= kMinModule)) return std::nullopt;
    const float ratio = wide / narrow;
    if (!(ratio >= 1.45f && ratio <= 3.8f)) return std::nullopt;

    const float threshold = (sorted[narrow_count - 1] + sorted[narrow_count]) / 2.0f;
    WidePattern out;
    float dev_sum = 0.0f, total = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const bool is_wide = runs[i] > threshold;
        const float dev = std::fabs(runs[i] - (is_wide ? wide : narrow));
        if (!(dev <= 0.9f * narrow)) return std::nullopt;
        out.bits = (out.bits << 1) | (is_wide ? 1u : 0u);
        dev_sum += dev;
        total += runs[i];
    }
    out.error = dev_sum / total;
    return out;
}

}  // namespace brontive::multiformat::linear
