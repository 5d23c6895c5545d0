// Code 128: symbol values from six runs, the check character and the code-set text rules.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "multiformat/linear/detail.h"
#include "multiformat/linear/module_fits.h"
#include "multiformat/linear/tables.h"

namespace brontive::multiformat::linear {

namespace {

constexpr std::size_t kMaxSymbolCharacters = 256;  // start character included
constexpr int kFnc1 = 102;
constexpr int kShift = 98;
constexpr int kCodeC = 99;
constexpr int kCodeB = 100;  // FNC4 in code set B
constexpr int kCodeA = 101;  // FNC4 in code set A

void append_latin1(std::string& out, unsigned byte) {
    if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
    } else {
        out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
}

// A set of symbol values, bit v of word v / 64 standing for value v.
using ValueSet = std::array<std::uint64_t, 2>;

constexpr std::size_t kElements = 6;
constexpr unsigned kWidest = 4;  // modules of the widest element

static_assert(tables::kCode128.size() <= 128 && kWidest == 4);
static_assert([] {
    for (const auto& pattern : tables::kCode128)
        for (std::uint8_t m : pattern)
            if (m < 1 || m > kWidest) return false;
    return true;
}());

// kFitting[i][fits]: the values whose element i has a module count k with bit k - 1 of `fits`.
constexpr std::array<std::array<ValueSet, 1u << kWidest>, kElements> kFitting = [] {
    std::array<std::array<ValueSet, 1u << kWidest>, kElements> fitting{};
    for (std::size_t i = 0; i < kElements; ++i) {
        for (unsigned fits = 0; fits < (1u << kWidest); ++fits) {
            for (std::size_t v = 0; v < tables::kCode128.size(); ++v) {
                if ((fits >> (tables::kCode128[v][i] - 1u)) & 1u) fitting[i][fits][v / 64] |= 1ull << (v % 64);
            }
        }
    }
    return fitting;
}();

// The values [lo, hi), 0 <= lo <= hi <= 128.
ValueSet value_range(std::size_t lo, std::size_t hi) {
    ValueSet set{};
    for (std::size_t w = 0; w < set.size(); ++w) {
        const std::size_t from = std::clamp(lo, 64 * w, 64 * w + 64) - 64 * w;
        const std::size_t to = std::clamp(hi, 64 * w, 64 * w + 64) - 64 * w;
        const auto below = [](std::size_t k) { return k >= 64 ? ~0ull : (1ull << k) - 1; };
        set[w] = below(to) & ~below(from);
    }
    return set;
}

// The first three elements of every start character, in modules.
constexpr std::array<std::uint8_t, 3> kStartLead = {2, 1, 1};
static_assert([] {
    for (int v = tables::kCode128StartA; v < tables::kCode128Stop; ++v)
        for (std::size_t i = 0; i < kStartLead.size(); ++i)
            if (tables::kCode128[static_cast<std::size_t>(v)][i] != kStartLead[i]) return false;
    return true;
}());

}  // namespace

std::optional<Match> c128_match(std::span<const float> runs, int lo, int hi) {
    if (runs.size() < 6 || lo < 0 || hi > static_cast<int>(tables::kCode128.size()) || lo >= hi)
        return std::nullopt;
    float total = 0.0f;
    for (std::size_t i = 0; i < 6; ++i) total += runs[i];
    const float u = total / 11.0f;
    if (!(u >= kMinModule)) return std::nullopt;
    // pattern_error refuses a value at the first run off its module count by more than a module,
    // and most values are refused so. Each run is compared with the four module counts once, by
    // the comparison pattern_error makes, and only the values whose every run holds are scored:
    // a refused one would be offered as kNoMatch, which changes nothing in BestOf.
    ValueSet candidates = value_range(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
    const ModuleFits<> fits(u);
    for (std::size_t i = 0; i < kElements; ++i) {
        const unsigned of_run = fits(runs[i]);
        candidates[0] &= kFitting[i][of_run][0];
        candidates[1] &= kFitting[i][of_run][1];
        if ((candidates[0] | candidates[1]) == 0) return std::nullopt;
    }
    BestOf best;
    for (std::size_t w = 0; w < candidates.size(); ++w) {
        for (std::uint64_t bits = candidates[w]; bits != 0; bits &= bits - 1) {
            const std::size_t v = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
            best.offer_at(v - static_cast<std::size_t>(lo), pattern_error(runs, tables::kCode128[v], u, total));
        }
    }
    return best.accepted(lo);
}

std::optional<Code128Text> c128_text(std::span<const int> values) {
    if (values.empty()) return std::nullopt;
    enum class Set { kA, kB, kC };
    Set set;
    switch (values[0]) {
        case tables::kCode128StartA: set = Set::kA; break;
        case tables::kCode128StartB: set = Set::kB; break;
        case tables::kCode128StartC: set = Set::kC; break;
        default: return std::nullopt;
    }

    Code128Text out;
    bool shift = false;         // next character from the other of sets A and B
    bool fnc4_single = false;   // next character extended
    bool fnc4_latch = false;    // extended mode
    for (std::size_t i = 1; i < values.size(); ++i) {
        const int v = values[i];
        if (v == kFnc1) {
            // FNC1 first marks GS1 data; later it separates fields.
            if (i == 1) out.gs1 = true;
            else out.text.push_back('\x1D');
            continue;
        }
        if (set == Set::kC) {
            if (v < 100) {
                out.text.push_back(static_cast<char>('0' + v / 10));
                out.text.push_back(static_cast<char>('0' + v % 10));
            } else if (v == kCodeB) {
                set = Set::kB;
            } else if (v == kCodeA) {
                set = Set::kA;
            } else {
                return std::nullopt;
            }
            continue;
        }
        if (v < 96) {
            const bool in_a = (set == Set::kA) != shift;
            unsigned byte = (in_a && v >= 64) ? static_cast<unsigned>(v - 64)
                                              : static_cast<unsigned>(v + 32);
            if (fnc4_latch != fnc4_single) byte += 128;
            append_latin1(out.text, byte);
            shift = false;
            fnc4_single = false;
            continue;
        }
        const bool fnc4 = (set == Set::kB && v == kCodeB) || (set == Set::kA && v == kCodeA);
        if (fnc4) {
            // One FNC4 extends the next character; two in a row toggle extended mode.
            if (fnc4_single) {
                fnc4_latch = !fnc4_latch;
                fnc4_single = false;
            } else {
                fnc4_single = true;
            }
        } else if (v == kShift) {
            shift = true;
        } else if (v == kCodeC) {
            set = Set::kC;
        } else if (v == kCodeB) {
            set = Set::kB;
        } else if (v == kCodeA) {
            set = Set::kA;
        } else {
            // FNC2, FNC3 and start values have no place in the text.
            return std::nullopt;
        }
    }
    if (shift || fnc4_single || out.text.empty()) return std::nullopt;
    return out;
}

void decode_code128(const Line& line, std::size_t s, Attempt& attempt) {
    const std::size_t n = line.size();
    if (s == 0 || s + 6 > n) return;
    // The quiet space first: it needs no matching and refuses most starts.
    float sum6 = 0.0f;
    for (float v : line.runs(s, 6)) sum6 += v;
    const float m = sum6 / 11.0f;
    if (s != 1 && !(line[s - 1] >= 2.5f * m)) return;
    // c128_match refuses a start whose first runs do not fit the module counts every start
    // character begins with, by this very comparison at its own module (the same sum over 11);
    // these few comparisons refuse most starts without the matching.
    const ModuleFits<> fits(m);
    for (std::size_t i = 0; i < kStartLead.size(); ++i)
        if (((fits(line[s + i]) >> (kStartLead[i] - 1u)) & 1u) == 0) return;
    const auto start = c128_match(line.runs(s, 6), tables::kCode128StartA, tables::kCode128Stop);
    if (!start) return;

    std::array<int, kMaxSymbolCharacters> values_store;
    std::size_t count = 0;
    values_store[count++] = start->value;
    float error_sum = start->error;
    for (std::size_t c = s + 6;; c += 6) {
        if (c + 7 > n) return;
        if (count >= kMaxSymbolCharacters) {
            line.set_truncated();
            return;
        }
        const auto ch = c128_match(line.runs(c, 6), 0, tables::kCode128Stop + 1);
        if (!ch) return;
        error_sum += ch->error;
        if (ch->value >= tables::kCode128StartA && ch->value < tables::kCode128Stop) return;
        if (ch->value != tables::kCode128Stop) {
            values_store[count++] = ch->value;
            continue;
        }

        // Stop: the full seven-element pattern, both quiet zones, and the check character.
        const auto stop = line.runs(c, 7);
        float stop_width = 0.0f;
        for (float v : stop) stop_width += v;
        const float ms = stop_width / 13.0f;
        if (!(ms >= kMinModule)) return;
        if (!(pattern_error(stop, tables::kCode128StopFull, ms, stop_width) <= kMaxCharError)) return;
        if (!(line[s - 1] >= (s == 1 ? 0.5f : 2.5f) * m)) return;
        const std::size_t end = c + 7;
        if (end < n && !(line[end] >= (end + 1 == n ? 0.5f : 2.5f) * m)) return;
        if (count < 3) return;

        const int check = values_store[count - 1];
        const std::span<const int> values(values_store.data(), count - 1);
        long sum = values[0];
        for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<long>(i) * values[i];
        const float error = error_sum / static_cast<float>(values.size());
        if (sum % 103 != check) {
            attempt.offer(unconfirmed_read("Code128", s, end, error));
            return;
        }
        auto text = c128_text(values);
        if (!text) return;
        Read read;
        read.text = std::move(text->text);
        read.format = "Code128";
        read.first = s;
        read.end = end;
        read.error = error;
        read.confirmed = true;
        read.gs1 = text->gs1;
        attempt.offer(std::move(read));
        return;
    }
}

}  // namespace brontive::multiformat::linear
