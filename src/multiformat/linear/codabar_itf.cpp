// Interleaved 2 of 5 and Codabar: the two-width symbologies tried last at a start.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "multiformat/linear/detail.h"
#include "multiformat/linear/tables.h"
#include "support/numeric.h"

namespace brontive::multiformat::linear {

namespace {

constexpr std::size_t kItfMaxDigits = 80;
constexpr std::size_t kCodabarMaxData = 128;
constexpr int kCodabarFirstStartStop = 16;

template <std::size_t N>
int index_of(const std::array<std::uint8_t, N>& table, unsigned bits) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == bits) return static_cast<int>(i);
    return -1;
}

// Codabar value of each seven-bit wide/narrow word, -1 for the words no character has.
constexpr std::array<std::int8_t, 128> kCodabarValue = [] {
    std::array<std::int8_t, 128> value{};
    value.fill(-1);
    for (std::size_t i = tables::kCodabar.size(); i-- > 0;)
        value[tables::kCodabar[i]] = static_cast<std::int8_t>(i);
    return value;
}();

int codabar_value(unsigned bits) { return bits < kCodabarValue.size() ? kCodabarValue[bits] : -1; }

// Every start/stop character has three wide runs, so no two-wide reading is one.
static_assert([] {
    for (std::size_t i = kCodabarFirstStartStop; i < tables::kCodabar.size(); ++i)
        if (std::popcount(static_cast<unsigned>(tables::kCodabar[i])) != 3) return false;
    return true;
}());

// The runs' seven values in total order.
std::array<float, 7> codabar_sorted(std::span<const float> runs) {
    std::array<float, 7> sorted{};
    std::copy(runs.begin(), runs.end(), sorted.begin());
    sort_total_order(sorted);
    return sorted;
}

// Every start/stop character has a wide fourth run (its middle space), and those whose sixth run
// is narrow have wide second and seventh runs.
constexpr bool start_stops_have_wide_runs() {
    const auto wide = [](unsigned bits, std::size_t run) { return ((bits >> (6 - run)) & 1u) != 0; };
    for (std::size_t i = kCodabarFirstStartStop; i < tables::kCodabar.size(); ++i) {
        const unsigned bits = tables::kCodabar[i];
        if (!wide(bits, 3) || (!wide(bits, 5) && !(wide(bits, 1) && wide(bits, 6)))) return false;
    }
    return true;
}
static_assert(start_stops_have_wide_runs());

// Whether the three-wide reading of seven runs certainly leaves run k narrow (or fails): three
// other runs at least as wide put the fourth and fifth widest at or above it, so their mean, the
// reading's threshold, is too (rounding keeps the order), and a run is wide only above it. A NaN
// run fails the reading wherever it sorts.
bool stays_narrow_among_three(std::span<const float> runs, std::size_t k) {
    int wider = 0;
    for (std::size_t j = 0; j < 7; ++j) wider += j != k && runs[j] >= runs[k] ? 1 : 0;
    return wider >= 3;
}

// codabar_one when it gives a start/stop character, nothing otherwise. The three-wide reading
// is classified first: unless it is a start/stop, neither reading can be one. Most starts leave
// a run narrow that every start/stop has wide, which a few comparisons find without the sort.
std::optional<Match> codabar_start_stop(std::span<const float> runs) {
    const auto first = runs.first(7);
    if (stays_narrow_among_three(first, 3)) return std::nullopt;
    if (stays_narrow_among_three(first, 5) &&
        (stays_narrow_among_three(first, 1) || stays_narrow_among_three(first, 6)))
        return std::nullopt;
    const std::array<float, 7> sorted = codabar_sorted(first);
    const auto three = wide_bits_sorted(first, sorted, 3);
    if (!three) return std::nullopt;
    const int value = codabar_value(three->bits);
    if (value < kCodabarFirstStartStop) return std::nullopt;
    // The two-wide reading, tried first in codabar_one, keeps a tie and is never a start/stop.
    if (const auto two = wide_bits_sorted(first, sorted, 2); two && codabar_value(two->bits) >= 0) {
        if (!(three->error < two->error)) return std::nullopt;
    }
    return Match{value, three->error};
}

// Five runs (two wide) as one ITF digit.
std::optional<Match> itf_digit(const std::array<float, 5>& runs) {
    std::array<float, 5> sorted = runs;
    sort_total_order(sorted);
    const auto pattern = wide_bits_sorted(runs, sorted, 2);
    if (!pattern) return std::nullopt;
    const int value = index_of(tables::kItf, pattern->bits);
    if (value < 0) return std::nullopt;
    return Match{value, pattern->error};
}

// The ITF stop (wide bar, narrow space, narrow bar), its bar at three or at two modules.
bool itf_stop(std::span<const float> runs) {
    static constexpr std::array<std::uint8_t, 3> kWide3 = {3, 1, 1};
    static constexpr std::array<std::uint8_t, 3> kWide2 = {2, 1, 1};
    const float total = runs[0] + runs[1] + runs[2];
    for (const auto& [pattern, modules] : {std::pair{std::span<const std::uint8_t>(kWide3), 5.0f},
                                           std::pair{std::span<const std::uint8_t>(kWide2), 4.0f}}) {
        const float u = total / modules;
        if (u >= kMinModule && pattern_error(runs, pattern, u, total) < 0.18f) return true;
    }
    return false;
}

// How far the runs of a two-width symbol may stray from one narrow and one wide width each for
// its bars and its spaces.
struct WidthLimits {
    float min_ratio;      // wide over narrow mean, bars and spaces alike
    float max_ratio;
    float tolerance;      // a run's distance to its class mean, in narrow means (at least kMinModule)
    float max_deviation;  // the distances' sum over the symbol's width
};

constexpr WidthLimits kCodabarWidths{1.4f, 4.1f, 0.75f, 0.19f};
// ITF's digits are checked one pair at a time against ratios of 1.45 to 3.8, which the five
// runs of one digit can meet by chance; over the whole symbol, bars and spaces must keep to one
// narrow and one wide width each.
constexpr WidthLimits kItfWidths{1.45f, 3.8f, 0.75f, 0.19f};

// A run that consistent_widths counts with the narrow class.
constexpr bool kNarrowRun = false;

// The class means (narrow bar, wide bar, narrow space, wide space) when the whole symbol keeps
// to one narrow and one wide width for its bars and for its spaces; nothing otherwise. `runs`
// calls its argument with each run's width, whether it is a space and whether it is wide.
// Characters are classified one by one against their own runs, so a line whose widths drift or
// a symbol of another pattern can give each character a valid pattern while the symbol as a
// whole has none.
template <typename Runs>
std::optional<std::array<float, 4>> consistent_widths(const Runs& runs, const WidthLimits& limits) {
    std::array<float, 4> sums{};
    std::array<int, 4> counts{};
    float total = 0.0f;
    runs([&](float v, bool space, bool wide) {
        const std::size_t cls = (space ? 2u : 0u) + (wide ? 1u : 0u);
        sums[cls] += v;
        ++counts[cls];
        total += v;
    });
    std::array<float, 4> mean{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (counts[i] == 0) return std::nullopt;
        mean[i] = sums[i] / static_cast<float>(counts[i]);
    }
    const float bar_ratio = mean[1] / mean[0];
    const float space_ratio = mean[3] / mean[2];
    if (!(bar_ratio >= limits.min_ratio && bar_ratio <= limits.max_ratio && space_ratio >= limits.min_ratio &&
          space_ratio <= limits.max_ratio))
        return std::nullopt;
    const float bar_tolerance = std::fmax(limits.tolerance * mean[0], kMinModule);
    const float space_tolerance = std::fmax(limits.tolerance * mean[2], kMinModule);
    float dev_sum = 0.0f;
    bool within = true;
    runs([&](float v, bool space, bool wide) {
        const float dev = std::fabs(v - mean[(space ? 2u : 0u) + (wide ? 1u : 0u)]);
        if (!(dev <= (space ? space_tolerance : bar_tolerance))) within = false;
        dev_sum += dev;
    });
    if (!within || !(dev_sum / total <= limits.max_deviation)) return std::nullopt;
    return mean;
}

}  // namespace

bool at_least_times_narrowest(float x, float factor, std::span<const float> runs) {
    // Apart from a negative NaN, which comes first and fails the comparison, the least run in
    // total order is the numerically least non-NaN one, or a NaN when all are: the value the
    // fold of exact_fmin gives, but for the sign of a zero, which no comparison sees. The rare
    // negative NaN is looked for only where the comparison holds.
    float narrowest = std::numeric_limits<float>::quiet_NaN();
    for (float r : runs) narrowest = exact_fmin(narrowest, r);
    if (!(x >= factor * narrowest)) return false;
    return std::none_of(runs.begin(), runs.end(), [](float r) { return std::isnan(r) && std::signbit(r); });
}

std::optional<Match> codabar_one(std::span<const float> runs) {
    if (runs.size() < 7) return std::nullopt;
    const auto first = runs.first(7);
    const std::array<float, 7> sorted = codabar_sorted(first);
    std::optional<Match> best;
    for (const int wide : {2, 3}) {
        const auto pattern = wide_bits_sorted(first, sorted, wide);
        if (!pattern) continue;
        const int value = codabar_value(pattern->bits);
        if (value < 0) continue;
        // The two-wide reading, tried first, keeps a tie.
        if (!best || pattern->error < best->error) best = Match{value, pattern->error};
    }
    return best;
}

void decode_itf(const Line& line, std::size_t s, Attempt& attempt) {
    static constexpr std::array<std::uint8_t, 4> kStart = {1, 1, 1, 1};
    const std::size_t n = line.size();
    if (s == 0 || s + 4 > n) return;
    const auto start = line.runs(s, 4);
    const float total = start[0] + start[1] + start[2] + start[3];
    const float m = total / 4.0f;
    if (!(m >= kMinModule)) return;
    // The quiet space first: one comparison, and it refuses most starts.
    if (s >= 2 && !(line[s - 1] >= 7.0f * m)) return;
    if (!(pattern_error(start, kStart, m, total) <= 0.18f)) return;
    if (s + 7 > n) return;

    std::string digits;
    float error_sum = 0.0f;
    // The wide/narrow pattern of every digit, in reading order.
    std::array<unsigned, kItfMaxDigits> patterns{};
    for (std::size_t p = s + 4;; p += 10) {
        if (digits.size() >= kItfMaxDigits) {
            line.set_truncated();
            return;
        }
        if (digits.size() >= 4 && itf_stop(line.runs(p, 3))) {
            const std::size_t end = p + 3;
            const bool lead_ok = line[s - 1] >= (s == 1 ? 0.5f : 7.0f) * m;
            const bool trail_ok = end == n || line[end] >= (end + 1 == n ? 0.5f : 7.0f) * m;
            // The start's four narrow runs and every digit's runs; the stop's wide bar may be
            // printed at two modules, so the stop is left out.
            const auto runs = [&](auto&& visit) {
                for (std::size_t i = 0; i < 4; ++i) visit(line[s + i], i % 2 == 1, kNarrowRun);
                for (std::size_t d = 0; d < digits.size(); ++d) {
                    const std::size_t first = s + 4 + 10 * (d / 2) + d % 2;
                    for (std::size_t i = 0; i < 5; ++i)
                        visit(line[first + 2 * i], d % 2 == 1, ((patterns[d] >> (4 - i)) & 1u) != 0);
                }
            };
            if (lead_ok && trail_ok && !consistent_widths(runs, kItfWidths)) return;
            if (lead_ok && trail_ok) {
                Read read;
                read.error = error_sum / static_cast<float>(digits.size());
                read.text = std::move(digits);
                read.format = "ITF";
                read.first = s;
                read.end = end;
                read.confirmed = true;
                attempt.offer(std::move(read));
                return;
            }
            // Without its quiet zones this is no stop: read on as a digit pair.
        }
        if (p + 10 > n) return;
        std::array<float, 5> bars{}, spaces{};
        for (std::size_t i = 0; i < 5; ++i) {
            bars[i] = line[p + 2 * i];
            spaces[i] = line[p + 2 * i + 1];
        }
        const auto first = itf_digit(bars);
        if (!first) return;
        const auto second = itf_digit(spaces);
        if (!second) return;
        patterns[digits.size()] = tables::kItf[static_cast<std::size_t>(first->value)];
        digits.push_back(static_cast<char>('0' + first->value));
        patterns[digits.size()] = tables::kItf[static_cast<std::size_t>(second->value)];
        digits.push_back(static_cast<char>('0' + second->value));
        error_sum += first->error + second->error;
        if (p + 13 > n) return;
    }
}

void decode_codabar(const Line& line, std::size_t s, Attempt& attempt) {
    const std::size_t n = line.size();
    if (s == 0 || s + 7 > n) return;
    const auto start_runs = line.runs(s, 7);
    // The quiet zone first: it is far cheaper than classifying the start and refuses most starts.
    if (s >= 2 && !at_least_times_narrowest(line[s - 1], 5.0f, start_runs)) return;
    const auto start = codabar_start_stop(start_runs);
    if (!start) return;

    // The start, at most kCodabarMaxData data characters and the stop.
    std::array<int, kCodabarMaxData + 2> values_store;
    std::size_t count = 0;
    values_store[count++] = start->value;
    float error_sum = start->error;
    std::string text;
    std::size_t c = s + 8;
    for (;; c += 8) {
        if (c + 7 > n) return;
        if (text.size() >= kCodabarMaxData) {
            line.set_truncated();
            return;
        }
        const auto ch = codabar_one(line.runs(c, 7));
        if (!ch) return;
        error_sum += ch->error;
        values_store[count++] = ch->value;
        if (ch->value >= kCodabarFirstStartStop) break;
        text.push_back(tables::kCodabarAlphabet[static_cast<std::size_t>(ch->value)]);
    }
    if (text.size() < 3) return;
    const std::span<const int> values(values_store.data(), count);

    // Characters that match one by one must also agree on one narrow and one wide width for
    // the bars and for the spaces over the whole symbol.
    const auto runs = [&](auto&& visit) {
        for (std::size_t k = 0; k < values.size(); ++k) {
            const unsigned bits = tables::kCodabar[static_cast<std::size_t>(values[k])];
            for (std::size_t j = 0; j < 7; ++j)
                visit(line[s + 8 * k + j], j % 2 == 1, ((bits >> (6 - j)) & 1u) != 0);
        }
    };
    const auto mean = consistent_widths(runs, kCodabarWidths);
    if (!mean) return;

    const std::size_t end = c + 7;
    if (!quiet(line.w, s, end, ((*mean)[0] + (*mean)[2]) / 2.0f)) return;

    Read read;
    read.text = std::move(text);
    read.format = "Codabar";
    read.first = s;
    read.end = end;
    read.error = error_sum / static_cast<float>(values.size());
    read.confirmed = true;
    attempt.offer(std::move(read));
}

}  // namespace brontive::multiformat::linear
