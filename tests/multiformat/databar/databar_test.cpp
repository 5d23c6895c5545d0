#include "multiformat/databar/databar.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <set>
#include <vector>

#include "multiformat/databar/expanded.h"
#include "multiformat/linear/linear.h"
#include "multiformat/databar/fixtures.h"
#include "support/widths.h"

namespace brontive::multiformat::databar {
namespace {

using testing::make_line;
using testing::row_widths;
using testing::symbol;
using testing::symbols;

struct TableCase {
    const Table* table;
    unsigned modules;
    std::size_t size;
};

TEST(DataBarTables, EveryValueOnceWithItsModuleCount) {
    for (const TableCase& c : {TableCase{&outer_table(), 16, 2841}, TableCase{&inner_table(), 15, 1597},
                               TableCase{&expanded_table(), 17, 4096}}) {
        ASSERT_EQ(c.table->size(), c.size);
        std::set<std::uint64_t> values;
        for (std::size_t i = 0; i < c.table->size(); ++i) {
            const Character& ch = (*c.table)[i];
            unsigned sum = 0;
            for (std::uint8_t w : ch.widths) {
                EXPECT_GE(w, 1);
                EXPECT_LE(w, 8);
                sum += w;
            }
            EXPECT_EQ(sum, c.modules);
            if (i > 0) {
                EXPECT_LT((*c.table)[i - 1].key, ch.key);
            }
            values.insert(ch.value);
        }
        EXPECT_EQ(values.size(), c.size);
        EXPECT_EQ(*values.rbegin(), c.size - 1);
    }
}

TEST(DataBarTables, CompositionsAreLexicographicAndHonourTheSingleRule) {
    const auto all = compositions(8, 5, false);
    const auto single = compositions(8, 5, true);
    EXPECT_EQ(all.front(), (Composition{1, 1, 1, 5}));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    for (const Composition& c : single) {
        EXPECT_TRUE(c[0] == 1 || c[1] == 1 || c[2] == 1 || c[3] == 1);
    }
    EXPECT_LT(single.size(), all.size());
    // 2,2,2,2 is the only composition of 8 without a 1 at widest 2.
    EXPECT_EQ(compositions(8, 2, false).size(), 1u);
    EXPECT_TRUE(compositions(8, 2, true).empty());
}

TEST(DataBarSymbolRule, LinkageFlagIsDroppedAndOverflowRejected) {
    const std::uint64_t linkage = 10000000000000ull;
    auto text = symbol_text(0, 0, 0, 0, linkage / 4537077, linkage % 4537077);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "01" + std::string(14, '0'));
    const std::uint64_t over = 20000000000000ull;
    EXPECT_FALSE(symbol_text(0, 0, 0, 0, over / 4537077, over % 4537077));
    // A checksum that names other finders fails.
    EXPECT_FALSE(symbol_text(0, 1, 0, 0, 0, 0));
    EXPECT_TRUE(symbol_text(0, 1, 0, 1, 0, 0));
}

TEST(DataBarLookup, RoundingIsCorrectedByAtMostTwoModules) {
    const Character& c = outer_table()[100];
    std::array<float, 8> w{};
    for (std::size_t i = 0; i < 8; ++i) w[i] = 3.0f * c.widths[i];
    auto exact = lookup_character(w, 16, outer_table());
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->character.value, c.value);
    EXPECT_FLOAT_EQ(exact->error, 0.0f);
    // Too few samples per module.
    std::array<float, 8> thin{};
    for (std::size_t i = 0; i < 8; ++i) thin[i] = 0.6f * c.widths[i];
    EXPECT_FALSE(lookup_character(thin, 16, outer_table()));
    // NaN widths never match.
    w[3] = std::nanf("");
    EXPECT_FALSE(lookup_character(w, 16, outer_table()));
}

TEST(DataBarFinder, EqualErrorsKeepTheEarlierPattern) {
    const std::array<Pattern, 2> same{{{3, 8, 2, 1, 1}, {3, 8, 2, 1, 1}}};
    const std::array<float, 5> w{6, 16, 4, 2, 2};
    auto m = match_finder(w, same, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->index, 0u);
    EXPECT_FLOAT_EQ(m->error, 0.0f);
    EXPECT_FALSE(match_finder(std::span<const float>(w).first(4), same, false));
    auto r = match_finder(std::array<float, 5>{2, 2, 4, 16, 6}, finders(), true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->index, 0u);
}

// Lists longer than one side-by-side set are matched set by set: the index counts from the
// list's start and a tie across sets keeps the earlier pattern.
TEST(DataBarFinder, LongListsKeepIndicesAndTies) {
    const Pattern wrong{3, 8, 2, 1, 1};
    const Pattern right{2, 5, 6, 1, 1};
    struct Case {
        std::size_t size;
        std::vector<std::size_t> right_at;
        std::size_t expected;
    };
    const std::array<float, 5> w{4, 10, 12, 2, 2};
    for (const Case& c : {Case{14, {13}, 13}, Case{13, {12}, 12}, Case{25, {14, 24}, 14},
                          Case{14, {2, 12}, 2}, Case{12, {11}, 11}}) {
        std::vector<Pattern> patterns(c.size, wrong);
        for (std::size_t k : c.right_at) patterns[k] = right;
        const auto m = match_finder(w, patterns, false);
        ASSERT_TRUE(m) << c.size;
        EXPECT_EQ(m->index, c.expected) << c.size;
        EXPECT_FLOAT_EQ(m->error, 0.0f);
    }
}

// A pattern opening (closing) on two single modules fits only where those widths are narrow,
// whichever end of the widths is narrow.
TEST(DataBarFinder, SingleModuleEndsNeedNarrowWidths) {
    const std::span<const Pattern> pairs = expanded::finders();
    struct Case {
        std::array<float, 5> w;
        bool reversed;
        std::optional<std::size_t> expected;
    };
    for (const Case& c : {Case{{2, 2, 8, 16, 2}, false, 1}, Case{{2, 16, 8, 2, 2}, false, 0},
                          Case{{2, 16, 8, 2, 2}, true, 1}, Case{{6, 2, 8, 16, 2}, false, std::nullopt},
                          Case{{6, 4, 16, 2, 2}, false, 6},
                          Case{{2, 2, 18, 4, 4}, false, 11}, Case{{2, 2, 18, 4, 4}, true, 10}}) {
        const auto m = match_finder(c.w, pairs, c.reversed);
        ASSERT_EQ(m.has_value(), c.expected.has_value()) << c.w[0] << " " << c.reversed;
        if (m) {
            EXPECT_EQ(m->index, *c.expected);
        }
        const FinderSet set(pairs);
        const auto again = match_finder(c.w, set, c.reversed);
        ASSERT_EQ(again.has_value(), m.has_value());
        if (again) {
            EXPECT_EQ(again->index, m->index);
            EXPECT_EQ(again->error, m->error);
        }
    }
}

// Pattern by pattern: every element within one module, the error the deviations' sum (in
// element order) over the total, the lowest error and the earlier pattern on a tie. Every
// pattern of both lists opens or closes on two single modules, so the side-by-side matcher's
// narrow-end tests refuse nothing this does not.
std::optional<FinderMatch> pattern_by_pattern(std::span<const float> w, std::span<const Pattern> patterns,
                                              bool reversed) {
    if (w.size() < 5) return std::nullopt;
    const float total = w[0] + w[1] + w[2] + w[3] + w[4];
    const float m = total / 15.0f;
    if (!(m >= 0.65f)) return std::nullopt;
    std::optional<FinderMatch> best;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        float deviation = 0.0f;
        bool holds = true;
        for (std::size_t i = 0; i < 5; ++i) {
            const float d = std::fabs(w[i] - m * static_cast<float>(patterns[p][reversed ? 4 - i : i]));
            holds = holds && d <= m;
            deviation += d;
        }
        if (!holds) continue;
        const float error = deviation / total;
        if (!best || error < best->error) best = FinderMatch{p, error};
    }
    return best;
}

TEST(DataBarFinder, SideBySideAgreesWithPatternByPattern) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> inputs = {
        {2, 2, 2, 2, 2},  // m of 2/3: just above the minimum, every narrow test on its boundary
        {1, 1, 1, 1, 1},
        {2, 2, 4, 16, 6, 9, 9},  // widths past the fifth are not looked at
        {6, 16, 4, 2},           // too few widths
        {nan, 16, 4, 2, 2},
        {6, 16, 4, 2, nan},
        {inf, 16, 4, 2, 2},
        {-0.0f, 2, 8, 16, 2},
        {0.0f, 2, 8, 16, 2},
        {6, 16, 4, -0.0f, 2},
        {-2, 16, 4, 2, 2},
        {3e38f, 3e38f, 1, 1, 1},  // the total overflows
    };
    std::vector<Pattern> all(finders().begin(), finders().end());
    all.insert(all.end(), expanded::finders().begin(), expanded::finders().end());
    // Every pattern in both orders at two scales, as it is and with a width moved; noise.
    for (const Pattern& pattern : all) {
        for (const bool backwards : {false, true}) {
            std::vector<float> modules;
            for (std::size_t i = 0; i < 5; ++i) modules.push_back(pattern[backwards ? 4 - i : i]);
            for (const float scale : {2.0f, 3.3f}) test::add_pattern_widths(inputs, modules, scale);
        }
    }
    test::add_noise_widths(inputs, 4000, 5, 12, 5);
    std::size_t matched = 0;
    for (const std::span<const Pattern> patterns : {finders(), expanded::finders()}) {
        const FinderSet set(patterns);
        for (const bool reversed : {false, true}) {
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const auto fast = match_finder(inputs[i], set, reversed);
                const auto plain = pattern_by_pattern(inputs[i], patterns, reversed);
                ASSERT_EQ(fast.has_value(), plain.has_value()) << i << " " << reversed;
                if (!fast) continue;
                ++matched;
                EXPECT_EQ(fast->index, plain->index) << i;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(fast->error), std::bit_cast<std::uint32_t>(plain->error)) << i;
            }
        }
    }
    EXPECT_GT(matched, 400u);  // the table reaches the matches, not only the refusals
}

std::vector<linear::Read> decode(const std::vector<float>& w, std::uint32_t mask) {
    bool truncated = false;
    return linear::decode_impl(w, false, mask, false, truncated);
}

TEST(DataBarRow, ReadsEveryOneRowSymbol) {
    int checked = 0;
    for (const auto& s : symbols()) {
        if (s.type != "DBAR_OMN") continue;
        SCOPED_TRACE(s.id);
        for (float scale : {1.0f, 2.5f, 4.0f}) {
            auto reads = decode(row_widths(s.rows[0], scale), format::DataBar);
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].text, s.text);
            EXPECT_EQ(reads[0].format, "DataBar");
            EXPECT_TRUE(reads[0].gs1);
            EXPECT_EQ(reads[0].first, 1u);
            EXPECT_EQ(reads[0].end, 46u);
        }
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

// The one-line decoder tries neither row reader at a start whose finder, from run s + 9,
// fails the module test: neither reader may read a row there, so skipping them changes nothing.
TEST(DataBarRow, NoRowWhereTheFinderModuleTestFails) {
    std::vector<std::vector<float>> lines;
    for (const auto& s : symbols()) {
        if (s.type != "DBAR_OMN" && s.type != "DBAR_EXP") continue;
        for (float scale : {0.6f, 0.66f, 0.7f, 1.0f, 2.5f}) lines.push_back(row_widths(s.rows[0], scale));
    }
    std::mt19937 random(3);
    std::uniform_real_distribution<float> width(0.3f, 3.0f);
    for (int k = 0; k < 200; ++k) {
        std::vector<float> w(60);
        for (float& x : w) x = width(random);
        lines.push_back(w);
    }
    std::size_t refused = 0, read = 0;
    for (const auto& w : lines) {
        for (std::size_t s = 0; s < w.size(); ++s) {
            const bool holds = s + 9 <= w.size() && finder_module_holds(std::span<const float>(w).subspan(s + 9));
            const bool omni = read_row(w, s).has_value();
            const bool expanded = expanded::read_row(w, s).has_value();
            if (!holds) {
                ++refused;
                EXPECT_FALSE(omni || expanded) << s;
            }
            read += (omni ? 1 : 0) + (expanded ? 1 : 0);
        }
    }
    EXPECT_GT(refused, 1000u);
    EXPECT_GT(read, 40u);  // rows of both kinds read where the test holds
}

TEST(DataBarRow, DamagedSymbolsGiveNoWrongRead) {
    const auto& s = symbol("omn-1");
    const auto clean = row_widths(s.rows[0], 3.0f);
    // Swap a module between two elements of each character in turn: the character fails to
    // match, changes the checksum, or is still matched as itself (one such swap is), never a
    // different text.
    for (std::size_t run = 2; run + 2 < 46; ++run) {
        auto w = clean;
        if (w[run] <= 3.0f) continue;
        w[run] -= 3.0f;
        w[run + 2] += 3.0f;
        for (const auto& r : decode(w, format::DataBar)) EXPECT_EQ(r.text, s.text) << run;
    }
    // A guard wider than twice the finder module fails; exactly twice passes.
    auto w = clean;
    w[45] = 6.0f;
    EXPECT_EQ(decode(w, format::DataBar).size(), 1u);
    w[45] = 6.5f;
    EXPECT_TRUE(decode(w, format::DataBar).empty());
    // The whole row must lie on the line.
    w = clean;
    w.resize(46);
    EXPECT_EQ(decode(w, format::DataBar).size(), 1u);
    w.resize(45);
    EXPECT_TRUE(decode(w, format::DataBar).empty());
}

// Bars thinner than their modules and spaces as much wider keep every bar-space pair: a row
// still reads so. On a curved label's line (bars about 0.4 modules thin), two characters had
// rounded to others and the checksum held; their pairs do not fit.
TEST(DataBarRow, ThinBarsReadRightOrNotAtAll) {
    for (const auto& s : symbols()) {
        if (s.type != "DBAR_OMN") continue;
        auto w = row_widths(s.rows[0], 4.0f);
        for (std::size_t i = 1; i + 1 < w.size(); ++i) w[i] += i % 2 == 1 ? -1.2f : 1.2f;
        const auto reads = decode(w, format::DataBar);
        ASSERT_EQ(reads.size(), 1u) << s.id;
        EXPECT_EQ(reads[0].text, s.text);
    }
    const std::vector<float> curved{
        148.26f, 1.02f,  9.16f,  8.84f,  9.18f,  23.21f, 24.05f, 4.09f,  26.09f, 4.04f,  27.64f, 38.52f,
        47.64f,  5.31f,  12.72f, 14.70f, 12.97f, 5.62f,  12.91f, 34.02f, 22.80f, 5.83f,  32.31f, 34.41f,
        22.68f,  5.71f,  13.05f, 24.42f, 12.67f, 5.58f,  21.97f, 5.42f,  12.34f, 57.31f, 27.76f, 20.57f,
        18.47f,  3.98f,  10.51f, 11.31f, 9.75f,  17.16f, 15.21f, 20.74f, 8.24f,  2.70f,  135.12f};
    for (const auto& r : decode(curved, format::DataBar)) EXPECT_EQ(r.text, "0173788311781776");
}

TEST(DataBarRow, NeedsNoQuietZone) {
    // A bar and a one-module space right before the guard: the retail and wide-narrow
    // symbologies skip such a start, both DataBar roads do not.
    for (const char* id : {"omn-1", "exp-general"}) {
        const auto clean = row_widths(symbol(id).rows[0], 3.0f);
        std::vector<float> w{30.0f, 3.0f, 3.0f};
        w.insert(w.end(), clean.begin() + 1, clean.end());
        const auto reads = decode(w, format::DataBar | format::DataBarExpanded);
        ASSERT_EQ(reads.size(), 1u) << id;
        EXPECT_EQ(reads[0].first, 3u);
        EXPECT_EQ(reads[0].text, symbol(id).text);
    }
}

// Feeds every row of a stacked symbol to the accumulator, `per_row` lines per row, each line
// in both directions.
template <class Accumulator>
Finished accumulate(const testing::Symbol& s, int per_row, int scale) {
    Accumulator acc;
    std::uint64_t id = 0;
    float cross = 0.0f;
    for (const std::string& row : s.rows) {
        for (int k = 0; k < per_row; ++k, ++id, cross += 1.0f) {
            for (bool reversed : {false, true}) {
                const auto line = make_line(row, scale, id, cross, reversed);
                acc.observe(line.view);
            }
        }
    }
    return std::move(acc).finish(1.0f);
}

TEST(DataBarStacked, PairsHalvesOnDifferentRows) {
    int checked = 0;
    for (const auto& s : symbols()) {
        if (s.type != "DBAR_STK" && s.type != "DBAR_OMNSTK") continue;
        SCOPED_TRACE(s.id);
        const Finished f = accumulate<Stacked>(s, 3, 2);
        ASSERT_EQ(f.detections.size(), 1u);
        EXPECT_EQ(f.detections[0].text, s.text);
        EXPECT_EQ(f.detections[0].format, "DataBar");
        EXPECT_EQ(f.detections[0].support, 6u);
        EXPECT_TRUE(f.detections[0].gs1);
        EXPECT_FALSE(f.truncated);
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

TEST(DataBarStacked, HalvesSeenOnceOrOnTheSameRowsDoNotPair) {
    const auto& s = symbol("stk-1");
    EXPECT_TRUE(accumulate<Stacked>(s, 1, 2).detections.empty());

    // Both halves on the same lines: a one-row symbol is the one-line decoder's.
    Stacked acc;
    for (std::uint64_t id = 0; id < 4; ++id) {
        for (bool reversed : {false, true}) {
            acc.observe(make_line(symbol("omn-1").rows[0], 2, id, float(id), reversed).view);
        }
    }
    EXPECT_TRUE(std::move(acc).finish(1.0f).detections.empty());

    // The same line id twice counts once.
    Stacked again;
    const auto& row = s.rows[0];
    for (int k = 0; k < 3; ++k) again.observe(make_line(row, 2, 7, 0.0f, false).view);
    ASSERT_EQ(again.halves().size(), 1u);
    EXPECT_EQ(again.halves()[0].lines, 1u);
}

TEST(DataBarStacked, ShortLinesYieldNoHalf) {
    Stacked acc;
    std::vector<float> w(22, 2.0f);
    std::vector<std::uint64_t> edges(23);
    for (std::size_t k = 0; k < edges.size(); ++k) edges[k] = 2 * k;
    acc.observe(ScanLine{w, edges, 44, 0, 0, 0, 0, 1, 1, false});
    EXPECT_TRUE(acc.halves().empty());
    // Mismatched edges are ignored rather than read past.
    acc.observe(ScanLine{symbol("stk-1").rows.empty() ? w : w, {}, 0, 0, 0, 0, 0, 1, 1, false});
    EXPECT_TRUE(acc.halves().empty());
}

}  // namespace
}  // namespace brontive::multiformat::databar
