// Code 39 (wide/narrow classification of nine runs) and Code 93 (six runs of nine modules with
// the C and K check characters and full ASCII).
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "multiformat/linear/detail.h"
#include "multiformat/linear/tables.h"
#include "support/numeric.h"

namespace brontive::multiformat::linear {

namespace {

constexpr std::size_t kCode39MaxData = 128;
constexpr std::size_t kCode93MaxValues = 256;

int code39_index(unsigned bits) {
    for (std::size_t i = 0; i < tables::kCode39.size(); ++i)
        if (tables::kCode39[i] == bits) return static_cast<int>(i);
    return -1;
}

// Nine runs from `from` with `gain` moved from the bars to the spaces, classified with three
// wide; also reports the narrowest adjusted run.
struct Classified {
    WidePattern pattern;
    float narrowest;
};

std::optional<Classified> classify39(std::span<const float> widths, std::size_t from, float gain) {
    std::array<float, 9> adj{};
    for (std::size_t i = 0; i < 9; ++i) adj[i] = widths[from + i] + (i % 2 == 0 ? -gain : gain);
    std::array<float, 9> sorted = adj;
    sort_total_order(sorted);
    const auto pattern = wide_bits_sorted(adj, sorted, 3);
    if (!pattern) return std::nullopt;
    // Code 39 carries no check character, so a run that sits nearer the other class's mean is
    // a coin toss between two characters (C and F differ only in which of two such runs is wide):
    // every narrow run must lie below the midpoint of the two means and every wide one above it.
    float narrow = 0.0f, wide = 0.0f;
    for (std::size_t i = 0; i < 6; ++i) narrow += sorted[i];
    for (std::size_t i = 6; i < 9; ++i) wide += sorted[i];
    const float middle = (narrow / 6.0f + wide / 3.0f) / 2.0f;
    if (!(sorted[5] < middle && sorted[6] > middle)) return std::nullopt;
    return Classified{*pattern, sorted[0]};
}

// Code 93 value of six runs.
std::optional<Match> code93_match(std::span<const float> runs) {
    float total = 0.0f;
    for (std::size_t i = 0; i < 6; ++i) total += runs[i];
    const float u = total / 9.0f;
    if (!(u >= kMinModule)) return std::nullopt;
    std::array<float, 48> errors{};
    for (std::size_t v = 0; v < errors.size(); ++v)
        errors[v] = pattern_error(runs, tables::kCode93[v], u, total);
    return pick_best(errors, 0);
}

// Weighted check of Code 93: weights 1..max_weight repeating from the rightmost value.
int code93_check(std::span<const int> values, int max_weight) {
    int sum = 0;
    int weight = 1;
    for (std::size_t i = values.size(); i-- > 0;) {
        sum += values[i] * weight;
        weight = weight == max_weight ? 1 : weight + 1;
    }
    return sum % 47;
}

std::optional<std::string> code93_text(std::span<const int> data) {
    std::string text;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int v = data[i];
        if (v < tables::kCode93ShiftDollar) {
            text.push_back(tables::kCode93Alphabet[static_cast<std::size_t>(v)]);
            continue;
        }
        if (v > tables::kCode93ShiftPlus || i + 1 == data.size()) return std::nullopt;
        const int next = data[++i];
        if (next < 10 || next > 35) return std::nullopt;  // the shifted value must be a letter
        const auto shift = static_cast<std::size_t>(v - tables::kCode93ShiftDollar);
        const int ascii = tables::kCode93FullAscii[shift][static_cast<std::size_t>(next - 10)];
        if (ascii < 0) return std::nullopt;
        text.push_back(static_cast<char>(ascii));
    }
    return text;
}

}  // namespace

std::optional<Read> code39_with_gain(std::span<const float> widths, std::size_t index, float gain,
                                     bool& truncated) {
    const std::size_t n = widths.size();
    if (index + 9 > n) return std::nullopt;
    const auto start = classify39(widths, index, gain);
    if (!start || start->pattern.bits != tables::kCode39StartStop) return std::nullopt;
    const float u = start->narrowest;
    if (index >= 2 && !(widths[index - 1] >= 5.0f * u)) return std::nullopt;

    float error_sum = start->pattern.error;
    std::string text;
    for (std::size_t c = index + 10;; c += 10) {
        if (c + 9 > n) return std::nullopt;
        if (text.size() >= kCode39MaxData) {
            truncated = true;
            return std::nullopt;
        }
        const auto ch = classify39(widths, c, gain);
        if (!ch) return std::nullopt;
        if (ch->pattern.bits == tables::kCode39StartStop) {
            const std::size_t e = c + 9;
            if (index == 1 && !(widths[0] >= 0.5f * u)) return std::nullopt;
            if (e < n && !(widths[e] >= (e + 1 == n ? 0.5f : 5.0f) * u)) return std::nullopt;
            if (text.size() < 2) return std::nullopt;
            Read read;
            read.error = (error_sum + ch->pattern.error) / static_cast<float>(text.size() + 2);
            read.text = std::move(text);
            read.format = "Code39";
            read.first = index;
            read.end = e;
            read.confirmed = true;
            return read;
        }
        const int value = code39_index(ch->pattern.bits);
        if (value < 0) return std::nullopt;
        text.push_back(tables::kCode39Alphabet[static_cast<std::size_t>(value)]);
        error_sum += ch->pattern.error;
        // A gap wider than three narrow elements means this is not one symbol.
        if (c + 9 >= n || !(widths[c + 9] <= 3.0f * u)) return std::nullopt;
    }
}

void decode_code39(const Line& line, std::size_t s, Attempt& attempt) {
    if (s + 9 > line.size()) return;
    const auto r = line.runs(s, 9);
    // Start character: narrow bars 0, 2, 8; wide bars 4, 6; wide space 1; narrow spaces 3, 5, 7.
    const float narrow_bar = std::max({r[0], r[2], r[8]});
    const float wide_bar = std::min(r[4], r[6]);
    const float narrow_space = std::max({r[3], r[5], r[7]});
    if (!(narrow_bar < wide_bar && narrow_space < r[1])) return;

    std::optional<Read> read;
    if (std::max(narrow_bar, narrow_space) < std::min(wide_bar, r[1]))
        read = code39_with_gain(line.w, s, 0.0f, *line.truncated);
    if (!read) {
        // Ink spread makes every bar wider (or narrower) by about the same amount; estimate it
        // from the narrow elements of the start character and take it back out.
        const float bn = (r[0] + r[2] + r[8]) / 3.0f;
        const float sn = (r[3] + r[5] + r[7]) / 3.0f;
        const float g = (bn - sn) / 2.0f;
        const float a = (bn + sn) / 2.0f;
        const float mag = std::fabs(g);
        if (mag >= 0.1f * a && mag <= 0.75f * a)
            read = code39_with_gain(line.w, s, g, *line.truncated);
    }
    if (read) attempt.offer(std::move(*read));
}

void decode_code93(const Line& line, std::size_t s, Attempt& attempt) {
    static constexpr std::array<std::uint8_t, 6> kStart = {1, 1, 1, 1, 4, 1};
    const std::size_t n = line.size();
    if (s == 0 || s + 6 > n) return;
    const auto start = line.runs(s, 6);
    float total = 0.0f;
    for (float v : start) total += v;
    const float m = total / 9.0f;
    if (!(m >= kMinModule)) return;
    // The quiet space first: one comparison, and it refuses most starts.
    if (s >= 2 && !(line[s - 1] >= 5.0f * m)) return;
    if (!(pattern_error(start, kStart, m, total) <= 0.2f)) return;
    if (s + 13 > n) return;

    std::vector<int> values;
    float error_sum = 0.0f;
    for (std::size_t c = s + 6;; c += 6) {
        if (c + 7 > n) return;
        if (values.size() >= kCode93MaxValues) {
            line.set_truncated();
            return;
        }
        const auto ch = code93_match(line.runs(c, 6));
        if (!ch) return;
        error_sum += ch->error;
        if (ch->value != tables::kCode93StartStop) {
            values.push_back(ch->value);
            continue;
        }

        if (values.size() < 3) return;
        if (!(line[s - 1] >= (s == 1 ? 0.5f : 5.0f) * m)) return;
        const std::size_t end = c + 7;
        if (end < n && !(line[end] >= (end + 1 == n ? 0.5f : 5.0f) * m)) return;
        if (!(std::fabs(line[c + 6] - m) <= 0.8f * m)) return;  // termination bar

        const float error = error_sum / static_cast<float>(values.size() + 1);
        const std::span<const int> all(values);
        const auto data = all.first(values.size() - 2);
        const bool checks_ok = code93_check(data, 20) == values[values.size() - 2] &&
                               code93_check(all.first(values.size() - 1), 15) == values.back();
        if (!checks_ok) {
            attempt.offer(unconfirmed_read("Code93", s, end, error));
            return;
        }
        auto text = code93_text(data);
        if (!text) return;
        Read read;
        read.text = std::move(*text);
        read.format = "Code93";
        read.first = s;
        read.end = end;
        read.error = error;
        read.confirmed = true;
        attempt.offer(std::move(read));
        return;
    }
}

}  // namespace brontive::multiformat::linear
