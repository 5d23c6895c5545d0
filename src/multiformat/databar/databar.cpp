// Every acceptance test is written so that a NaN width fails it: widths come from image
// sampling and are not trusted.
#include "multiformat/databar/databar.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "support/numeric.h"

namespace brontive::multiformat::databar {

namespace {

// One character group: first value, the count that multiplies the outer index, module totals
// of the odd and even elements and the widest odd element (the widest even one is 9 minus it).
struct Group {
    std::uint64_t start;
    // The number of even compositions in an outer-style group and of odd ones in an inner-style
    // group: the size of the low place when a value is split into two indices.
    std::uint64_t count;
    unsigned odd_total;
    unsigned even_total;
    unsigned widest_odd;
};

// A group ends where the next starts. The second holds 80 odd compositions of 10 times 10 even
// ones of 6, so 161 + 800 gives the next start, 961.
constexpr std::array<Group, 5> kOuterGroups{{{0, 1, 12, 4, 8},
                                             {161, 10, 10, 6, 6},
                                             {961, 34, 8, 8, 4},
                                             {2015, 70, 6, 10, 3},
                                             {2715, 126, 4, 12, 1}}};
// One past the last value: 2715 + 1 × 126.
constexpr std::uint64_t kOuterEnd = 2841;

constexpr std::array<Group, 4> kInnerGroups{{{0, 4, 5, 10, 2},
                                             {336, 20, 7, 8, 4},
                                             {1036, 48, 9, 6, 6},
                                             {1516, 81, 11, 4, 8}}};
// Also the radix that joins an outer and an inner value into one pair value, so it must agree with
// the literal 1597 in read_row and Stacked::observe.
constexpr std::uint64_t kInnerEnd = 1597;

constexpr std::array<Group, 5> kExpandedGroups{{{0, 4, 12, 5, 7},
                                                {348, 20, 10, 7, 5},
                                                {1388, 52, 8, 9, 4},
                                                {2948, 104, 6, 11, 3},
                                                {3988, 204, 4, 13, 1}}};
// This cuts the last group short: 204 even compositions exist there, but only the first 108 get
// values, 3988 to 4095.
constexpr std::uint64_t kExpandedEnd = 4096;

// The widths of each pattern sum to 15 modules and end in two single ones. The order is part of
// the code: a pattern's index goes into the checksum comparison of symbol_text, so rows must not
// be rearranged.
constexpr std::array<Pattern, 9> kFinders{{{3, 8, 2, 1, 1},
                                           {3, 5, 5, 1, 1},
                                           {3, 3, 7, 1, 1},
                                           {3, 1, 9, 1, 1},
                                           {2, 7, 4, 1, 1},
                                           {2, 5, 6, 1, 1},
                                           {2, 3, 8, 1, 1},
                                           {1, 5, 7, 1, 1},
                                           {1, 3, 9, 1, 1}}};
constexpr FinderSet kFinderSet{kFinders};

// A 13-digit number, optionally with kLinkage added. The two pairs can express somewhat more than
// this, so symbol_text has to test the limit.
constexpr std::uint64_t kMaxValue = 19999999999999ull;
constexpr std::uint64_t kLinkage = 10000000000000ull;

// Interleaves the two compositions into the order in which the runs lie in the image. For outer
// value 0, odd 1 1 2 8 and even 1 1 1 1 become widths 1 1 1 1 2 1 8 1.
Character make_character(std::uint64_t value, const Composition& odd, const Composition& even) {
    Character c;
    c.value = value;
    for (std::size_t k = 0; k < 4; ++k) {
        c.widths[2 * k] = odd[k];
        c.widths[2 * k + 1] = even[k];
    }
    // Four bits per width suffice because no width exceeds 8. The first width lands in the highest
    // bits, and lookup_character must pack its key the same way: the example above gives
    // 0x11112181.
    for (std::uint8_t w : c.widths) c.key = (c.key << 4) | w;
    return c;
}

// Outer-style groups index the odd composition in the high place; inner-style ones the even.
constexpr bool kInnerStyle = true;
constexpr bool kOuterStyle = false;

// Turns the numbering of each group into a table keyed by widths. A composition's number is its
// position in the list from `compositions`, so the order of that list decides the values.
template <std::size_t N>
Table build(const std::array<Group, N>& groups, std::uint64_t end, bool inner, bool odd_single,
            bool even_single) {
    Table table;
    for (std::size_t g = 0; g < N; ++g) {
        const Group& group = groups[g];
        const std::uint64_t next = g + 1 < N ? groups[g + 1].start : end;
        const auto odd = compositions(group.odd_total, group.widest_odd, odd_single);
        const auto even = compositions(group.even_total, 9 - group.widest_odd, even_single);
        for (std::size_t vo = 0; vo < odd.size(); ++vo) {
            for (std::size_t ve = 0; ve < even.size(); ++ve) {
                // The index in the low place must stay below the count, or two pairs of
                // compositions would get the same value.
                if (inner ? vo >= group.count : ve >= group.count) continue;
                // Outer style in the second outer group: vo = 79 and ve = 9 give 161 + 790 + 9 =
                // 960. Inner style in the second inner group: ve = 34 and vo = 19 give 336 + 680 +
                // 19 = 1035. Both are the last value before the next group.
                const std::uint64_t value =
                    inner ? group.start + ve * group.count + vo : group.start + vo * group.count + ve;
                if (value >= next) continue;
                table.push_back(make_character(value, odd[vo], even[ve]));
            }
        }
    }
    // lookup_character searches by binary search, which needs this order. Keys are unique: groups
    // differ in their odd total, and within a group each pair of compositions occurs once.
    std::stable_sort(table.begin(), table.end(),
                     [](const Character& a, const Character& b) { return a.key < b.key; });
    return table;
}

struct Tables {
    Table outer;
    Table inner;
};

// Builds both tables on the first call, with concurrent callers waiting for it. The static storage
// keeps the returned reference valid afterwards.
const Tables& omni_tables() {
    static std::once_flag once;
    static Tables tables;
    std::call_once(once, [] {
        tables.outer = build(kOuterGroups, kOuterEnd, kOuterStyle, kAnyWidths, kNeedsSingle);
        tables.inner = build(kInnerGroups, kInnerEnd, kInnerStyle, kNeedsSingle, kAnyWidths);
    });
    return tables;
}

// Written as a `<=` that must hold, so a NaN in any argument gives false.
bool within(float x, float module, float tolerance) {
    return std::fabs(x - module) <= tolerance;
}

// Thin bars (ink spread, or a threshold off the grey middle) widen each space by what its bars
// lose, and rounded from such widths a character can come out as another of the same module
// count. A bar and its neighbouring space keep their summed width, so the measured pairs must
// fit the character's own pairs, on average within kPairTolerance modules.
constexpr float kPairTolerance = 0.5f;

// Needs at least 8 widths, which a successful lookup_character has already established. If every
// bar loses 0.4 modules to its spaces, all seven pairs still measure the same.
bool pairs_fit(std::span<const float> widths, const Character& c, unsigned modules) {
    const float unit = sum8(widths) / static_cast<float>(modules);
    float deviation = 0.0f;
    // The seven pairs overlap, so one misplaced module counts several times. Moving a module from
    // element 2 to element 4 puts pairs 1-2, 2-3, 3-4 and 4-5 off by one each: 4 / 7 = 0.57 on
    // ideal widths, which is refused.
    for (std::size_t i = 0; i + 1 < 8; ++i) {
        const float pair = static_cast<float>(c.widths[i] + c.widths[i + 1]);
        deviation += std::fabs((widths[i] + widths[i + 1]) / unit - pair);
    }
    // The quotient is NaN when a width is, and the comparison then refuses the character.
    return deviation / 7.0f <= kPairTolerance;
}

// Plain repeated multiplication, enough for exponents up to 31. Reducing at each step keeps the
// products under 79 × 79 here.
std::uint64_t pow_mod(std::uint64_t base, unsigned exponent, std::uint64_t mod) {
    std::uint64_t r = 1 % mod;
    for (unsigned k = 0; k < exponent; ++k) r = r * base % mod;
    return r;
}

}  // namespace

// Lists the ways to write `total` as four widths from 1 to `widest`, in ascending lexicographic
// order. Callers use the position as a number, so the loop order must not change. Total 5 with
// widest 2 gives 1112, 1121, 1211, 2111, numbered 0 to 3.
std::vector<Composition> compositions(unsigned total, unsigned widest, bool needs_single) {
    std::vector<Composition> out;
    for (unsigned a = 1; a <= widest; ++a) {
        for (unsigned b = 1; b <= widest; ++b) {
            for (unsigned c = 1; c <= widest; ++c) {
                // Tested before the subtraction, which is unsigned and would wrap for a sum above
                // the total.
                if (a + b + c >= total) continue;
                const unsigned d = total - a - b - c;
                if (d < 1 || d > widest) continue;
                // The skipped compositions take no number, so this filter also shifts the
                // positions of those after them.
                if (needs_single && a != 1 && b != 1 && c != 1 && d != 1) continue;
                out.push_back({std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)});
            }
        }
    }
    return out;
}

const Table& outer_table() { return omni_tables().outer; }
const Table& inner_table() { return omni_tables().inner; }

const Table& expanded_table() {
    static std::once_flag once;
    static Table table;
    // A flag of its own, so that reading only the other symbols never builds this larger table.
    std::call_once(once, [] { table = build(kExpandedGroups, kExpandedEnd, kOuterStyle, kNeedsSingle, kAnyWidths); });
    return table;
}

std::span<const Pattern> finders() { return kFinders; }

// Returns the pattern with the smallest deviation among those whose five elements each lie within
// one module of the measurement. The caller supplies `total`, the sum of the five widths, and the
// module `m` derived from it, so that neither is computed twice.
std::optional<FinderMatch> match_finder_of_module(std::span<const float> widths, const FinderSet& patterns,
                                                  bool reversed, float total, float m) {
    // Accepts widths from 0 to 2m and refuses NaN.
    auto narrow = [&](float x) { return std::fabs(x - m) <= m; };
    // Where every pattern has single modules there, a width that is not narrow fails each
    // pattern's own element test (m * 1 is m, so it is that very comparison). The pair every
    // pattern of the set needs is tested first: the other one then mostly need not be.
    const std::size_t r = reversed ? 1 : 0;
    const bool trailing = narrow(widths[3]) && narrow(widths[4]);
    if (patterns.single_trail[r] && !trailing) return std::nullopt;
    const bool leading = narrow(widths[0]) && narrow(widths[1]);
    // Widths that are narrow at neither end match nothing, whatever the set holds, so this suits
    // patterns with two single modules at one end.
    if ((patterns.single_lead[r] && !leading) || (!leading && !trailing)) return std::nullopt;

    // Every pattern at once, element by element, without a branch: a pattern whose two first
    // (or last) elements are single modules needs no test against `leading` (`trailing`) of its
    // own, since m * 1 is m and its element tests below are those very comparisons. Each lane
    // adds its deviations in element order, as one pattern alone would.
    constexpr std::size_t kLanes = FinderSet::kMaxPatterns;
    const auto& values = patterns.values[r];
    std::array<float, kLanes> deviation{};
    std::array<std::uint32_t, kLanes> off{};
    const auto add_elements = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const float w = widths[i];
            for (std::size_t p = 0; p < kLanes; ++p) {
                const float d = std::fabs(w - m * values[i][p]);
                // A failure sticks for the remaining elements. A NaN deviation is not `<= m`, so
                // it sets the flag too.
                off[p] |= d <= m ? 0u : 1u;
                deviation[p] += d;
            }
        }
    };
    // Mostly no pattern holds, which one test of all lanes finds (those past `count` always
    // fail). The middle element tells most patterns apart, so the test also follows it: the
    // elements past it could not make a failed pattern hold.
    const auto none_holds = [&] {
        // The flags are 0 or 1, so the AND stays 1 only when all lanes have failed.
        std::uint32_t none = 1;
        for (std::size_t p = 0; p < kLanes; ++p) none &= off[p];
        return none != 0;
    };
    add_elements(0, 3);
    if (none_holds()) return std::nullopt;
    add_elements(3, 5);
    if (none_holds()) return std::nullopt;
    std::optional<FinderMatch> best;
    for (std::size_t p = 0; p < patterns.count; ++p) {
        if (off[p] != 0) continue;
        // The error is a share of the finder's width, independent of scale. With m = 2, pattern 3
        // 8 2 1 1 expects 6 16 4 2 2; measured 7 15 4 2 2 deviates by 2, and 2 / 30 is about
        // 0.067.
        const float error = deviation[p] / total;
        // On equal errors the lower index stays.
        if (!best || error < best->error) best = FinderMatch{p, error};
    }
    return best;
}

std::optional<FinderMatch> match_finder(std::span<const float> widths,
                                        std::span<const Pattern> patterns, bool reversed) {
    // Sets of at most kMaxPatterns, the best of each taken over only when strictly better.
    std::optional<FinderMatch> best;
    for (std::size_t from = 0; from < patterns.size(); from += FinderSet::kMaxPatterns) {
        const FinderSet set(patterns.subspan(from));
        const auto part = match_finder(widths, set, reversed);
        // The set counts from its own start, so `from` is added back to give an index into the
        // caller's list.
        if (part && (!best || part->error < best->error)) best = FinderMatch{from + part->index, part->error};
    }
    return best;
}

// Rounds eight runs to whole modules, repairs the rounding until the sum is `modules`, finds those
// widths in the table and then measures how well the runs fit them. Runs of a character printed in
// mirror order must be turned round first, with `backwards`.
std::optional<CharacterMatch> lookup_character(std::span<const float> widths, unsigned modules,
                                               const Table& table) {
    if (widths.size() < 8) return std::nullopt;
    const float total = sum8(widths);
    const float m = total / static_cast<float>(modules);
    // Negated so that a NaN module is refused along with one under 0.65 units of width.
    if (!(m >= 0.65f)) return std::nullopt;

    std::array<float, 8> exact{};
    std::array<int, 8> rounded{};
    int sum = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        exact[i] = widths[i] / m;
        if (!std::isfinite(exact[i])) return std::nullopt;
        // No table width lies outside 1 to 8, and the bounds also keep each rounded width within
        // its four key bits.
        rounded[i] = std::clamp(saturate_cast<int>(std::round(exact[i])), 1, 8);
        sum += rounded[i];
    }
    const int target = static_cast<int>(modules);
    // More than two modules of rounding error is taken as no character rather than repaired.
    if (std::abs(sum - target) > 2) return std::nullopt;
    // Each pass moves one width by one module, the one whose rounding lost or gained most. Exact
    // 1.4 1.3 1.2 1.1 3 1 6 1 rounds to a sum of 15 for 16 modules; the first has the largest
    // residue, 0.4, and becomes 2.
    while (sum != target) {
        const bool grow = sum < target;
        int pick = -1;
        float best = 0.0f;
        for (int i = 0; i < 8; ++i) {
            // Widths already at the limit are passed over, so the repair keeps the range 1 to 8.
            if (grow ? rounded[i] > 7 : rounded[i] < 2) continue;
            const float residue = grow ? exact[i] - rounded[i] : rounded[i] - exact[i];
            // With `>=`, a later element wins a tie.
            if (pick < 0 || residue >= best) {
                pick = i;
                best = residue;
            }
        }
        if (pick < 0) return std::nullopt;
        rounded[pick] += grow ? 1 : -1;
        sum += grow ? 1 : -1;
    }

    std::uint32_t key = 0;
    for (int r : rounded) key = (key << 4) | static_cast<std::uint32_t>(r);
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const Character& c, std::uint32_t k) { return c.key < k; });
    // Not every set of widths with the right sum is a character: lower_bound may stop at a
    // neighbouring key, or at the end.
    if (it == table.end() || it->key != key) return std::nullopt;

    const float unit = total / static_cast<float>(target);
    if (!(unit >= 0.65f)) return std::nullopt;
    float deviation = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) {
        // Compared with the character found, not with the raw rounding: no run may be more than
        // one module off, even when the summed error would pass.
        const float d = std::fabs(widths[i] - unit * it->widths[i]);
        if (!(d <= unit)) return std::nullopt;
        deviation += d;
    }
    const float error = deviation / total;
    if (!(error < 0.22f)) return std::nullopt;
    return CharacterMatch{*it, error};
}

// Copies runs `last` down to `last` - 7, so `last` must be at least 7 and inside the span.
std::array<float, 8> backwards(std::span<const float> runs, std::size_t last) {
    std::array<float, 8> out{};
    for (std::size_t k = 0; k < 8; ++k) out[k] = runs[last - k];
    return out;
}

// Weights the widths by powers of 3 modulo 79: exponents 0 to 7 for the outer character and 8 to
// 15 for the inner one, 16 higher in the right half. For example 3^4 = 81 counts as 2. The sum is
// left unreduced; symbol_text reduces both halves together.
std::uint64_t checksum_part(const Character& outer, const Character& inner, bool right_half) {
    const unsigned base = right_half ? 16 : 0;
    std::uint64_t sum = 0;
    for (unsigned e = 0; e < 8; ++e) {
        sum += outer.widths[e] * pow_mod(3, base + e, 79);
        sum += inner.widths[e] * pow_mod(3, base + 8 + e, 79);
    }
    return sum;
}

// Joins two halves into the text if their finders confirm the checksum. Both the one-row and the
// stacked reader end here, so the halves must be passed as left and right, not in the order they
// were found.
std::optional<std::string> symbol_text(std::uint64_t left_part, std::uint64_t right_part,
                                       std::size_t left_finder, std::size_t right_finder,
                                       std::uint64_t left_pair, std::uint64_t right_pair) {
    std::uint64_t c = (left_part + right_part) % 79;
    // The 79 remainders map to 0 … 80 without 8 and 72. The second step must see the result of the
    // first: 7 stays 7, 8 becomes 9, 70 becomes 71, and 71 goes through 72 to 73.
    if (c > 7) ++c;
    if (c > 71) ++c;
    if (c != 9 * left_finder + right_finder) return std::nullopt;
    // 4537077 is 2841 × 1597, the number of values one pair can take. The largest result is about
    // 2.06 × 10^13, far from overflowing 64 bits.
    std::uint64_t value = 4537077ull * left_pair + right_pair;
    if (value > kMaxValue) return std::nullopt;
    // The text is the same with or without this addend. Removing it also leaves a number that fits
    // the 13 digits.
    if (value >= kLinkage) value -= kLinkage;
    std::string digits(13, '0');
    // Filled from the right, so short values keep their leading zeros.
    for (std::size_t i = 13; i-- > 0;) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < 13; ++i) {
        const unsigned d = static_cast<unsigned>(digits[12 - i] - '0');
        // Weights alternate 3, 1, 3 … starting at the rightmost digit. For 2001234567890 the sum
        // is 91.
        sum += d * (i % 2 == 0 ? 3 : 1);
    }
    // The outer remainder turns 10 into 0 when the sum is a multiple of ten. A sum of 91 gives 9.
    const unsigned check = (10 - sum % 10) % 10;
    return "01" + digits + static_cast<char>('0' + check);
}

// From `s` the 45 runs are: guard bar, left outer 1-8, left finder 9-13, left inner 14-21, right
// inner 22-29, right finder 30-34, right outer 35-42, two guards. Left inner and right outer are
// read backwards, and any failed step ends the attempt.
std::optional<linear::Read> read_row(std::span<const float> w, std::size_t s) {
    if (s + 45 > w.size()) return std::nullopt;
    // The guard bars against the left finder's module before any matching: the tests decide
    // alike in either order, and these are the cheapest.
    const auto left_runs = w.subspan(s + 9);
    if (!finder_module_holds(left_runs)) return std::nullopt;
    const float g = sum5(left_runs) / 15.0f;
    if (!within(w[s], g, g) || !within(w[s + 43], g, g) || !within(w[s + 44], g, g)) return std::nullopt;
    const auto left_finder = match_finder_of_module(left_runs, kFinderSet, kPatternOrder, sum5(left_runs), g);
    if (!left_finder || !(left_finder->error < 0.15f)) return std::nullopt;
    // The right finder is matched through its own widths, not through `g`, so the module may
    // differ between the two ends.
    const auto right_finder = match_finder(w.subspan(s + 30), kFinderSet, kReversed);
    if (!right_finder || !(right_finder->error < 0.15f)) return std::nullopt;

    const auto lo = lookup_character(w.subspan(s + 1), 16, outer_table());
    if (!lo) return std::nullopt;
    const auto li_runs = backwards(w, s + 21);
    const auto li = lookup_character(li_runs, 15, inner_table());
    if (!li) return std::nullopt;
    const auto ro_runs = backwards(w, s + 42);
    const auto ro = lookup_character(ro_runs, 16, outer_table());
    if (!ro) return std::nullopt;
    const auto ri = lookup_character(w.subspan(s + 22), 15, inner_table());
    if (!ri) return std::nullopt;

    // Only the checksum stands behind a row read on one line, and about one misread row in
    // eighty meets it: a character rounded wrong from thin bars is refused here first.
    if (!pairs_fit(w.subspan(s + 1), lo->character, 16) || !pairs_fit(li_runs, li->character, 15) ||
        !pairs_fit(ro_runs, ro->character, 16) || !pairs_fit(w.subspan(s + 22), ri->character, 15))
        return std::nullopt;

    const std::uint64_t left_part = checksum_part(lo->character, li->character, kLeftHalf);
    const std::uint64_t right_part = checksum_part(ro->character, ri->character, kRightHalf);
    // Pair values put the outer character in the high place, with 1597 inner values below it.
    auto text = symbol_text(left_part, right_part, left_finder->index, right_finder->index,
                            1597 * lo->character.value + li->character.value,
                            1597 * ro->character.value + ri->character.value);
    if (!text) return std::nullopt;

    linear::Read read;
    read.text = std::move(*text);
    read.format = "DataBar";
    read.first = s;
    read.end = s + 45;
    read.error = (left_finder->error + right_finder->error + lo->error + li->error + ro->error +
                  ri->error) /
                 6.0f;
    read.confirmed = true;
    read.gs1 = true;
    return read;
}

// Positions along the scan direction of the edges bounding runs `first` to `end` - 1. `end` is
// itself used as an edge index, so it must lie inside the list.
std::optional<std::pair<float, float>> extent(const ScanLine& line, std::size_t first,
                                              std::size_t end) {
    if (first > end || end >= line.edges.size()) return std::nullopt;
    const auto at = [&](std::size_t k) { return static_cast<float>(line.edges[k]); };
    const float length = static_cast<float>(line.length);
    // A reversed line counts its edges from the far end. Mirroring swaps the two, which keeps the
    // lower position first: with length 100, edges 20 and 60 become start + 40 and start + 80.
    if (line.reversed) return std::pair{line.start + (length - at(end)), line.start + (length - at(first))};
    return std::pair{line.start + at(first), line.start + at(end)};
}

// Rotates a position `a` along the scan line and `c` across it into image coordinates, with the
// angle in radians.
std::pair<float, float> to_image(float a, float c, float angle) {
    const float cs = std::cos(angle), sn = std::sin(angle);
    return {a * cs - c * sn, a * sn + c * cs};
}

// The corners go round the outline, along the top and back along the bottom, so the polygon does
// not cross itself.
Quad rectangle(float low, float high, float top, float bottom, float angle) {
    const auto p0 = to_image(low, top, angle);
    const auto p1 = to_image(high, top, angle);
    const auto p2 = to_image(high, bottom, angle);
    const auto p3 = to_image(low, bottom, angle);
    return {p0.first, p0.second, p1.first, p1.second, p2.first, p2.second, p3.first, p3.second};
}

// A detection repeats a kept one when the text is equal and its centre falls in the upright
// bounding box of the kept polygon. The same text elsewhere in the image counts as another symbol.
bool repeats(const std::vector<Detection>& out, const std::string& text, const Quad& quad) {
    const float cx = (quad[0] + quad[2] + quad[4] + quad[6]) / 4.0f;
    const float cy = (quad[1] + quad[3] + quad[5] + quad[7]) / 4.0f;
    for (const Detection& d : out) {
        if (d.text != text) continue;
        const auto& p = d.polygon;
        const float x0 = std::fmin(std::fmin(p[0], p[2]), std::fmin(p[4], p[6]));
        const float x1 = std::fmax(std::fmax(p[0], p[2]), std::fmax(p[4], p[6]));
        const float y0 = std::fmin(std::fmin(p[1], p[3]), std::fmin(p[5], p[7]));
        const float y1 = std::fmax(std::fmax(p[1], p[3]), std::fmax(p[5], p[7]));
        if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) return true;
    }
    return false;
}

void Stacked::observe(const ScanLine& line) {
    const std::span<const float> w = line.widths;
    const std::size_t n = w.size();
    std::vector<Half> found;
    // Each row's guard bars are tested against the finder's module before the finder is matched:
    // the tests decide alike in either order, and the guards refuse most places far more cheaply.
    const auto guard = [](float x, float m) { return within(x, m, 0.65f * m); };
    const auto add_half = [&](bool right_half, const FinderMatch& f, const CharacterMatch& outer,
                              const CharacterMatch& inner, std::size_t first_run, std::size_t end_run) {
        Half h;
        h.side = right_half ? 1 : 0;
        h.finder = f.index;
        h.pair_value = inner.character.value + 1597 * outer.character.value;
        h.checksum_part = checksum_part(outer.character, inner.character, right_half);
        h.first_run = first_run;
        h.end_run = end_run;
        h.error = (f.error + outer.error + inner.error) / 3.0f;
        found.push_back(h);
    };
    // Starts at the first dark run and steps by two, so `i` is always a bar. The bound covers the
    // 23 runs of an upper row; the lower row needs 25 and is tested separately.
    for (std::size_t i = line.first_dark ? 0 : 1; i + 22 < n; i += 2) {
        // Upper row: guard bar, outer character, finder, inner character, guard bar.
        const auto upper = w.subspan(i + 9);
        const float upper_module = sum5(upper) / 15.0f;
        if (finder_module_holds(upper) && guard(w[i], upper_module) && guard(w[i + 22], upper_module)) {
            const auto f = match_finder_of_module(upper, kFinderSet, kPatternOrder, sum5(upper), upper_module);
            // The outer lookup waits for a finder under the error limit and the inner one for the
            // outer, so most places cost no table search.
            const auto outer = f && f->error < 0.15f ? lookup_character(w.subspan(i + 1), 16, outer_table())
                                                     : std::nullopt;
            const auto inner_runs = backwards(w, i + 21);
            const auto inner = outer ? lookup_character(inner_runs, 15, inner_table()) : std::nullopt;
            // A hit does not end this step: the same place is still tried as a lower row.
            if (outer && inner) add_half(kLeftHalf, *f, *outer, *inner, i, i + 23);
        }
        // Lower row: guard bar, guard space, inner character, reversed finder, outer character,
        // an unexamined run, guard bar.
        if (i + 25 > n) continue;
        // The finder begins one run later than in the upper row because two guard runs come first.
        // The inner character is runs 2-9, the finder 10-14 and the outer character 15-22, read
        // backwards.
        const auto lower = w.subspan(i + 10);
        if (!finder_module_holds(lower)) continue;
        const float m = sum5(lower) / 15.0f;
        if (!guard(w[i], m) || !guard(w[i + 24], m) || !guard(w[i + 1], m)) continue;
        const auto f = match_finder_of_module(lower, kFinderSet, kReversed, sum5(lower), m);
        if (!f || !(f->error < 0.15f)) continue;
        const auto outer_runs = backwards(w, i + 22);
        const auto outer = lookup_character(outer_runs, 16, outer_table());
        if (!outer) continue;
        const auto inner = lookup_character(w.subspan(i + 2), 15, inner_table());
        if (!inner) continue;
        add_half(kRightHalf, *f, *outer, *inner, i, i + 25);
    }
    for (const Half& h : found) merge(h, line);
}

// Adds a half seen on one line to the half it continues, or starts a new one. Halves with the same
// side, finder and value stay separate when they do not continue each other, as with two equal
// symbols in one image.
void Stacked::merge(const Half& found, const ScanLine& line) {
    const auto span = extent(line, found.first_run, found.end_run);
    if (!span) return;
    const auto [low, high] = *span;
    // The tolerance is a fifth of the half's own length, so it scales with the symbol.
    const float tolerance = 0.2f * (high - low);
    for (Half& r : halves_) {
        if (r.side != found.side || r.finder != found.finder || r.pair_value != found.pair_value)
            continue;
        if (!continues(r, line, low, high, tolerance)) continue;
        extend(r, line, low, high);
        return;
    }
    // When the list is full, new halves are dropped while known ones still grow, since this test
    // comes after the search.
    if (halves_.size() >= kCapacity) return;
    Half h = found;
    h.lines = 1;
    h.last_line_id = line.line_id;
    h.low = low;
    h.high = high;
    h.first_cross = h.last_cross = line.cross;
    h.angle = line.angle;
    halves_.push_back(h);
}

// Pairs left with right halves by geometry first and by checksum last, then empties the list. Call
// it once, after the last line has been observed.
Finished Stacked::finish(float step) && {
    Finished result;
    // Set as soon as the list is full, even if no half was turned away.
    result.truncated = halves_.size() >= kCapacity;
    for (const Half& l : halves_) {
        // A half seen on a single line is not used.
        if (l.side != 0 || l.lines < 2) continue;
        for (const Half& r : halves_) {
            if (r.side != 1 || r.lines < 2) continue;
            const float wl = l.high - l.low, wr = r.high - r.low;
            const float w = std::fmin(wl, wr);
            const float overlap = std::fmin(l.high, r.high) - std::fmax(l.low, r.low);
            // The halves must share at least three quarters of the narrower one's length and run
            // almost parallel. The negated tests also refuse NaN.
            if (!(overlap >= 0.75f * w) || !(std::fabs(l.angle - r.angle) <= 0.01f)) continue;
            const float first_max = std::fmax(l.first_cross, r.first_cross);
            const float last_min = std::fmin(l.last_cross, r.last_cross);
            if (!(first_max >= last_min - step)) continue;
            const float gap = std::fmax(0.0f, first_max - last_min);
            if (!(gap <= 1.5f * w) || !(std::fabs(wl / wr - 1.0f) <= 0.25f)) continue;
            auto text = symbol_text(l.checksum_part, r.checksum_part, l.finder, r.finder,
                                    l.pair_value, r.pair_value);
            if (!text) continue;
            // Half a step is added above and below, as the first and last lines stand for strips
            // one step wide.
            const float top = std::fmin(l.first_cross, r.first_cross) - step / 2.0f;
            const float bottom = std::fmax(l.last_cross, r.last_cross) + step / 2.0f;
            const Quad quad = rectangle(std::fmin(l.low, r.low), std::fmax(l.high, r.high), top,
                                        bottom, l.angle);
            // Several pairs can describe one symbol; the first found is kept.
            if (repeats(result.detections, *text, quad)) continue;
            Detection d;
            d.format = "DataBar";
            d.text = std::move(*text);
            d.polygon = quad;
            d.support = l.lines + r.lines;
            d.error = (l.error + r.error) / 2.0f;
            d.gs1 = true;
            result.detections.push_back(std::move(d));
        }
    }
    halves_.clear();
    halves_.shrink_to_fit();
    return result;
}

}  // namespace brontive::multiformat::databar
