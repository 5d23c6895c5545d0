// EAN-13, UPC-A, EAN-8 and UPC-E with their two- and five-digit add-ons.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "multiformat/linear/detail.h"
#include "multiformat/linear/module_fits.h"
#include "multiformat/linear/tables.h"

namespace brontive::multiformat::linear {

namespace {

constexpr std::array<int, 3> kGuard3 = {1, 1, 1};
constexpr std::array<int, 5> kGuard5 = {1, 1, 1, 1, 1};
constexpr std::array<int, 6> kGuard6 = {1, 1, 1, 1, 1, 1};
constexpr float kMaxGuardError = 0.25f;

struct Kind {
    int digits;         // encoded digits
    std::size_t runs;   // runs from the first guard bar to the end of the end guard
    bool middle_guard;  // EAN-13/UPC-A and EAN-8 have one; UPC-E does not
};

constexpr Kind kKind12{12, 59, true};
constexpr Kind kKind8{8, 43, true};
constexpr Kind kKind6{6, 33, false};

// EAN-8 gets more gain tries: its short halves give the guard estimate less to go on.
constexpr std::array<float, 2> kGains2 = {0.0f, 0.0f};
constexpr std::array<float, 6> kGains8 = {0.0f, 0.0f, 0.25f, -0.25f, 0.5f, -0.5f};

// The retail modulo-10 check: weight 1 on the last (check) digit, 3 on the one before, and so on.
bool mod10_holds(std::span<const int> digits) {
    int sum = 0;
    int weight = 1;
    for (std::size_t i = digits.size(); i-- > 0;) {
        sum += digits[i] * weight;
        weight = 4 - weight;
    }
    return sum % 10 == 0;
}

std::string to_text(std::span<const int> digits) {
    std::string text;
    text.reserve(digits.size());
    for (int d : digits) text.push_back(static_cast<char>('0' + d));
    return text;
}

template <std::size_t N>
int index_of(const std::array<std::uint8_t, N>& table, unsigned value) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<int>(i);
    return -1;
}

// kDigitFitting[set][i][fits]: the digits of set A (0) or B (1) whose run i has a module count k
// with bit k - 1 of `fits` (see ModuleFits).
using DigitSets = std::array<std::array<std::uint16_t, 16>, 4>;
constexpr std::array<DigitSets, 2> kDigitFitting = [] {
    std::array<DigitSets, 2> fitting{};
    for (std::size_t set = 0; set < 2; ++set) {
        const auto& table = set == 0 ? tables::kEanL : tables::kEanG;
        for (std::size_t i = 0; i < 4; ++i)
            for (unsigned fits = 0; fits < 16; ++fits)
                for (std::size_t d = 0; d < 10; ++d)
                    if ((fits >> (table[d][i] - 1u)) & 1u) fitting[set][i][fits] |= static_cast<std::uint16_t>(1u << d);
    }
    return fitting;
}();
static_assert([] {
    for (const auto& pattern : tables::kEanL)
        for (std::uint8_t k : pattern)
            if (k < 1 || k > 4) return false;
    return true;
}());

// One digit matched in set A, and also in set B when `both` is set. Set B wins only when it
// matches strictly better; when `margin` is positive, a digit that both sets match within
// `margin` of each other is refused.
// choose_digit's `both`: set B as well as set A.
constexpr bool kBothSets = true;

struct Chosen {
    int value;
    float error;
    bool set_b;
};

std::optional<Chosen> choose_digit(std::span<const float> runs, float gain, bool both, float margin = 0.0f) {
    const auto a = digit(runs, 0, gain);
    std::optional<Match> b;
    if (both) b = digit(runs, 1, gain);
    if (a && b) {
        if (margin > 0.0f && !(std::fabs(a->error - b->error) > margin)) return std::nullopt;
        if (a->error > b->error) return Chosen{b->value, b->error, true};
        return Chosen{a->value, a->error, false};
    }
    if (a) return Chosen{a->value, a->error, false};
    if (b) return Chosen{b->value, b->error, true};
    return std::nullopt;
}

// Expands the eight UPC-E digits (number system, six digits, check) to the twelve of UPC-A.
std::array<int, 12> expand_upce(std::span<const int, 8> e) {
    const int ns = e[0], d1 = e[1], d2 = e[2], d3 = e[3], d4 = e[4], d5 = e[5], d6 = e[6];
    std::array<int, 12> a{};
    if (d6 <= 2) a = {ns, d1, d2, d6, 0, 0, 0, 0, d3, d4, d5, 0};
    else if (d6 == 3) a = {ns, d1, d2, d3, 0, 0, 0, 0, 0, d4, d5, 0};
    else if (d6 == 4) a = {ns, d1, d2, d3, d4, 0, 0, 0, 0, 0, d5, 0};
    else a = {ns, d1, d2, d3, d4, d5, 0, 0, 0, 0, d6, 0};
    a[11] = e[7];
    return a;
}

// Trailing quiet zone of at least `modules` (half a module for the line's last run; none
// needed when the symbol ends the line).
bool trailing_quiet(const Line& line, std::size_t end, float m, float modules) {
    const std::size_t n = line.size();
    if (end >= n) return end == n;
    return line[end] >= (end + 1 == n ? 0.5f : modules) * m;
}

// A two-digit add-on's digit sets are its only check (two bits), and a bar edge a module off
// turns a digit of one set into another digit of the other set with nearly the same match: such
// a digit must say clearly which set it is in. (Five digits carry a check in their sets.)
constexpr float kAddOnSetMargin = 0.03f;

// How far a separator between add-on digits may stray from one module of space and one of bar.
// Hard edges (steps of a pixel) each lie anywhere within a pixel: at one and a half pixels a
// module a separator comes out two pixels and one, a third off on average.
constexpr float kSeparatorError = 0.23f;
constexpr float kHardEdgedSeparatorError = 0.34f;

// Two- or five-digit add-on behind a main symbol ending at `end`; m is the main module and
// gain the gain value under which the main symbol decoded.
std::optional<std::string> find_add_on(const Line& line, std::size_t end, float m, float gain,
                                       float separator_error = kSeparatorError) {
    const std::size_t n = line.size();
    if (end >= n || end + 14 > n) return std::nullopt;
    const float gap = line[end];
    if (!(gap >= 4.0f * m && gap <= 30.0f * m)) return std::nullopt;

    const auto guard = line.runs(end + 1, 3);
    const float guard_width = guard[0] + guard[1] + guard[2];
    const float mg = guard_width / 4.0f;
    if (!(mg >= kMinModule)) return std::nullopt;
    if (!(pattern_error(guard, tables::kAddOnGuard, mg, guard_width) <= 0.23f)) return std::nullopt;

    for (const int count : {5, 2}) {
        const std::size_t a = end + 2 + 6 * static_cast<std::size_t>(count);
        if (a > n) continue;
        if (a < n && !trailing_quiet(line, a, m, 4.0f)) continue;
        if (count == 2 && a < n && reaches_five_digits(line.w, end + 1, a, m)) continue;

        std::array<int, 5> digits{};
        unsigned parity = 0;
        bool ok = true;
        for (int j = 0; j < count && ok; ++j) {
            const std::size_t at = end + 4 + 6 * static_cast<std::size_t>(j);
            const auto d = choose_digit(line.runs(at, 4), -gain, kBothSets, count == 2 ? kAddOnSetMargin : 0.0f);
            if (!d) {
                ok = false;
                break;
            }
            digits[j] = d->value;
            parity = (parity << 1) | (d->set_b ? 1u : 0u);
            if (j + 1 < count) {
                const auto sep = line.runs(at + 4, 2);
                const float width = sep[0] + sep[1];
                const float ms = width / 2.0f;
                ok = ms >= kMinModule && pattern_error(sep, tables::kAddOnSeparator, ms, width) <= separator_error;
            }
        }
        if (!ok) continue;

        const unsigned sets =
            count == 2 ? tables::add_on2_parity(digits[0], digits[1]) : tables::add_on5_parity(digits);
        if (parity != sets) continue;
        return to_text(std::span<const int>(digits.data(), static_cast<std::size_t>(count)));
    }
    return std::nullopt;
}

// Outcome of decoding one kind under one gain value.
enum class Outcome { kNone, kUnconfirmed, kConfirmed };

Outcome decode_digits(const Line& line, std::size_t s, float m, const Kind& kind, float gain,
                      Attempt& attempt) {
    const std::size_t end = s + kind.runs;
    const int half = kind.digits / 2;
    std::array<int, 13> digits{};  // room for the implied leading digit of EAN-13
    unsigned parity = 0;
    float error_sum = 0.0f;
    for (int i = 0; i < kind.digits; ++i) {
        const bool right = kind.middle_guard && i >= half;
        const std::size_t at = s + 3 + 4 * static_cast<std::size_t>(i) + (right ? 5 : 0);
        // Set B occurs only in the left half of EAN-13 and throughout UPC-E.
        const bool both = (kind.digits == 12 && i < 6) || kind.digits == 6;
        const auto d = choose_digit(line.runs(at, 4), right ? gain : -gain, both);
        if (!d) return Outcome::kNone;
        digits[static_cast<std::size_t>(i)] = d->value;
        if (both) parity = (parity << 1) | (d->set_b ? 1u : 0u);
        error_sum += d->error;
    }
    const float error = error_sum / static_cast<float>(kind.digits);

    std::string_view format;
    std::string text;
    bool check_ok = false;
    if (kind.digits == 12) {
        const int leading = index_of(tables::kEan13Parity, parity);
        if (leading < 0) return Outcome::kNone;
        std::array<int, 13> full{};
        full[0] = leading;
        std::copy_n(digits.begin(), 12, full.begin() + 1);
        check_ok = mod10_holds(full);
        if (line.has(format::UPCA) && leading == 0) {
            format = "UPCA";
            text = to_text(std::span<const int>(full).subspan(1));
        } else if (line.has(format::EAN13)) {
            format = "EAN13";
            text = to_text(full);
        } else {
            return Outcome::kNone;
        }
    } else if (kind.digits == 8) {
        format = "EAN8";
        check_ok = mod10_holds(std::span<const int>(digits.data(), 8));
        text = to_text(std::span<const int>(digits.data(), 8));
    } else {
        format = "UPCE";
        int number_system = 0;
        int check = index_of(tables::kUpcEParity, parity);
        if (check < 0) {
            number_system = 1;
            check = index_of(tables::kUpcEParity, parity ^ 0x3Fu);
        }
        if (check < 0) return Outcome::kNone;
        std::array<int, 8> full{};
        full[0] = number_system;
        std::copy_n(digits.begin(), 6, full.begin() + 1);
        full[7] = check;
        check_ok = mod10_holds(expand_upce(full));
        text = to_text(full);
        // A short UPC-E is easily found inside other symbols: only one followed by a clear
        // space is worth reporting as a failed check.
        if (!check_ok && !(end < line.size() && line[end] >= 7.0f * m)) return Outcome::kNone;
    }

    if (!check_ok) {
        attempt.offer(unconfirmed_read(format, s, end, error));
        return Outcome::kUnconfirmed;
    }

    std::optional<std::string> add_on;
    if (line.has(format::kAddOnSearch | format::kAddOnRequired)) add_on = find_add_on(line, end, m, gain);
    if (!add_on && line.has(format::kAddOnRequired)) {
        attempt.offer(unconfirmed_read(format, s, end, error));
        return Outcome::kUnconfirmed;
    }

    Read read;
    read.text = std::move(text);
    read.add_on = std::move(add_on);
    read.format = format;
    read.first = s;
    read.end = end;
    read.error = error;
    read.confirmed = true;
    attempt.offer(std::move(read));
    return Outcome::kConfirmed;
}

// Tries one kind at start s; true when it produced a confirmed read.
bool try_kind(const Line& line, std::size_t s, float m, float guard_gain, const Kind& kind,
              Attempt& attempt) {
    const std::size_t end = s + kind.runs;
    if (end > line.size()) return false;
    if (!trailing_quiet(line, end, m, 4.0f)) return false;
    if (kind.middle_guard) {
        const std::size_t middle = s + 3 + 4 * static_cast<std::size_t>(kind.digits / 2);
        if (!(error_adjusted(line.runs(middle, 5), kGuard5) <= kMaxGuardError)) return false;
        if (!(error_adjusted(line.runs(end - 3, 3), kGuard3) <= kMaxGuardError)) return false;
    } else if (!(error_adjusted(line.runs(end - 6, 6), kGuard6) <= kMaxGuardError)) {
        return false;
    }

    std::span<const float> gains = kind.digits == 8 ? std::span<const float>(kGains8)
                                                    : std::span<const float>(kGains2);
    for (std::size_t i = 0; i < gains.size(); ++i) {
        // The first try uses the gain the start guard suggests.
        const float gain = i == 0 ? guard_gain : gains[i];
        if (decode_digits(line, s, m, kind, gain, attempt) == Outcome::kConfirmed) return true;
    }
    return false;
}

}  // namespace

bool reaches_five_digits(std::span<const float> widths, std::size_t first, std::size_t quiet, double module) {
    if (first > quiet || quiet >= widths.size()) return false;
    double extent = 0.0;
    for (std::size_t k = first; k < quiet; ++k) extent += widths[k];
    if (five_digit_add_on_length(extent / module)) return true;
    extent += widths[quiet];
    for (std::size_t k = quiet + 1; k + 1 < widths.size(); k += 2) {
        extent += widths[k];
        if (widths[k + 1] >= 4.0 * module && five_digit_add_on_length(extent / module)) return true;
        extent += widths[k + 1];
        if (extent > 52.0 * module) break;
    }
    return false;
}

std::optional<std::string> add_on_after(std::span<const float> widths, std::size_t end, float module,
                                        bool hard_edges) {
    bool truncated = false;
    const Line line{widths, 0, kConfirmedOnly, &truncated};
    return find_add_on(line, end, module, 0.0f, hard_edges ? kHardEdgedSeparatorError : kSeparatorError);
}

std::optional<Match> digit(std::span<const float> runs, int parity, float gain) {
    if (runs.size() < 4) return std::nullopt;
    const float total = runs[0] + runs[1] + runs[2] + runs[3];
    const float x = gain * (total / 7.0f);
    const std::array<float, 4> adj = {runs[0] - x, runs[1] + x, runs[2] - x, runs[3] + x};
    const float adj_total = adj[0] + adj[1] + adj[2] + adj[3];
    const float m = adj_total / 7.0f;
    if (!(m >= kMinModule)) return std::nullopt;
    const std::size_t set = parity == 0 ? 0 : 1;
    const auto& table = set == 0 ? tables::kEanL : tables::kEanG;
    // As in c128_match: each run is compared with the four module counts once, by the comparison
    // pattern_error makes, and only the digits whose every run holds are scored.
    const ModuleFits<> fits(m);
    unsigned candidates = (1u << 10) - 1;
    for (std::size_t i = 0; i < 4; ++i) candidates &= kDigitFitting[set][i][fits(adj[i])];
    BestOf best;
    for (unsigned bits = candidates; bits != 0; bits &= bits - 1) {
        const auto d = static_cast<std::size_t>(std::countr_zero(bits));
        best.offer_at(d, pattern_error(adj, table[d], m, adj_total));
    }
    return best.accepted(0);
}

void decode_retail(const Line& line, std::size_t s, Attempt& attempt) {
    const std::size_t n = line.size();
    if (s == 0 || s + 3 > n) return;
    const float m = (line[s] + line[s + 1] + line[s + 2]) / 3.0f;
    if (!(line[s - 1] >= (s == 1 ? 0.5f : 4.0f) * m)) return;
    if (!(error_adjusted(line.runs(s, 3), kGuard3) <= kMaxGuardError)) return;
    // By how many modules the bars look too wide, judged from the start guard.
    const float bars = (line[s] + line[s + 2]) / 2.0f;
    const float space = line[s + 1];
    const float g = std::clamp((bars - space) / (bars + space), -0.45f, 0.45f);
    if (!std::isfinite(g)) return;

    if (line.has(format::EAN13 | format::UPCA) && try_kind(line, s, m, g, kKind12, attempt)) return;
    if (line.has(format::EAN8) && try_kind(line, s, m, g, kKind8, attempt)) return;
    if (line.has(format::UPCE)) try_kind(line, s, m, g, kKind6, attempt);
}

}  // namespace brontive::multiformat::linear
