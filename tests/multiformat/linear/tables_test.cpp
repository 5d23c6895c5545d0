// The symbol tables checked against the standards' structure and, entry by entry, against the
// zint-generated symbols: every character of every generated symbol must be exactly one table
// entry with the expected meaning, and the generated symbols together must use every entry.
#include "multiformat/linear/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "multiformat/linear/detail.h"
#include "multiformat/linear/symbols.h"

namespace brontive::multiformat::linear {
namespace {

using testing::module_runs;
using testing::Symbol;
using testing::symbols;

// The pointers refer to elements of the static vector that symbols() returns, so they stay valid
// for the whole test run.
std::vector<const Symbol*> of_format(std::string_view format) {
    std::vector<const Symbol*> out;
    for (const Symbol& s : symbols())
        if (s.format == format) out.push_back(&s);
    return out;
}

// Compares N runs starting at index `at` with a table entry, module for module. These are unscaled
// fixture runs, so no tolerance is needed.
template <std::size_t N>
bool same_widths(const std::vector<int>& runs, std::size_t at, const std::array<std::uint8_t, N>& w) {
    // Too few runs left counts as a mismatch, so callers may probe near the end of a symbol
    // without reading past it.
    if (at + N > runs.size()) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (runs[at + i] != w[i]) return false;
    return true;
}

// Wide/narrow bits of `count` runs of a two-width symbol printed by zint (narrow = 1 module).
unsigned wide_bits(const std::vector<int>& runs, std::size_t at, std::size_t count) {
    // The first run ends up in the highest bit, the order the tables use: runs 1 2 1 1 give binary
    // 0100. The checked at() throws if the symbol is too short, which fails the test.
    unsigned bits = 0;
    for (std::size_t i = 0; i < count; ++i) bits = (bits << 1) | (runs.at(at + i) >= 2 ? 1u : 0u);
    return bits;
}

// A table that is read backwards, from pattern to index, must not hold the same pattern twice, or
// the index would be ambiguous.
template <typename T, std::size_t N>
bool all_distinct(const std::array<T, N>& a) {
    std::set<T> seen(a.begin(), a.end());
    return seen.size() == N;
}

// ---- structure -----------------------------------------------------------------------------

TEST(LinearTables, Structure) {
    // Sets L and G share one set here: 20 entries at the end mean that no pattern stands for two
    // digits and that none belongs to both sets, so a pattern gives the digit and its parity bit
    // together.
    std::set<std::array<std::uint8_t, 4>> ean;
    for (std::size_t d = 0; d < 10; ++d) {
        EXPECT_EQ(std::accumulate(tables::kEanL[d].begin(), tables::kEanL[d].end(), 0), 7);
        ean.insert(tables::kEanL[d]);
        ean.insert(tables::kEanG[d]);
    }
    EXPECT_EQ(ean.size(), 20u);
    EXPECT_TRUE(all_distinct(tables::kEan13Parity));
    EXPECT_TRUE(all_distinct(tables::kUpcEParity));
    EXPECT_TRUE(all_distinct(tables::kAddOn5Parity));
    for (std::size_t i = 0; i < 10; ++i) {
        // Three of the six digits come from set G. The complement used for number system 1
        // therefore has three as well.
        EXPECT_EQ(std::popcount(static_cast<unsigned>(tables::kUpcEParity[i])), 3);
        EXPECT_EQ(std::popcount(static_cast<unsigned>(tables::kAddOn5Parity[i])), 2);
        EXPECT_EQ(tables::kEan13Parity[i] & 0x20, 0);  // the first left digit is always set A
    }

    // Each character has six runs that add up to 11 modules. The full stop pattern has a seventh
    // run and adds up to 13.
    EXPECT_TRUE(all_distinct(tables::kCode128));
    for (const auto& w : tables::kCode128) {
        EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), 11);
        EXPECT_EQ((w[0] + w[2] + w[4]) % 2, 0);  // bar modules are even
    }
    EXPECT_EQ(std::accumulate(tables::kCode128StopFull.begin(), tables::kCode128StopFull.end(), 0), 13);

    EXPECT_TRUE(all_distinct(tables::kCode93));
    for (const auto& w : tables::kCode93) EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), 9);

    // Three of the nine elements are wide. The start/stop pattern is kept out of the table, so a
    // lookup of a data character can never return it.
    EXPECT_TRUE(all_distinct(tables::kCode39));
    for (unsigned p : tables::kCode39) {
        EXPECT_EQ(std::popcount(p), 3);
        EXPECT_NE(p, tables::kCode39StartStop);
    }
    EXPECT_TRUE(all_distinct(tables::kCodabar));
    for (unsigned p : tables::kCodabar) EXPECT_TRUE(std::popcount(p) == 2 || std::popcount(p) == 3);
    EXPECT_TRUE(all_distinct(tables::kItf));
    // Two of the five elements of a digit are wide.
    for (unsigned p : tables::kItf) EXPECT_EQ(std::popcount(p), 2);

    // The alphabets run parallel to the pattern tables: the index of a pattern is also the index
    // of its character, so both must have the same length.
    EXPECT_EQ(tables::kCode39Alphabet.size(), tables::kCode39.size());
    EXPECT_EQ(tables::kCodabarAlphabet.size(), tables::kCodabar.size());
}

// ---- EAN / UPC -----------------------------------------------------------------------------

struct RetailCoverage {
    // Coverage is collected over all symbols and compared with the full counts at the end of the
    // test, so a table entry that no fixture uses is noticed.
    std::set<std::pair<int, char>> digits;  // (digit, 'L' / 'G' / 'R')
    std::set<int> leading, upce, add_on2, add_on5;
};

// Sets L and R have the same run widths and differ only in which runs are bars, so both are
// compared with kEanL. R is still recorded under its own letter to show that each digit was also
// seen in the right half.
void check_digit(const std::vector<int>& runs, std::size_t at, int d, char set, RetailCoverage& cov,
                 const std::string& id) {
    const auto& widths = set == 'G' ? tables::kEanG[static_cast<std::size_t>(d)]
                                    : tables::kEanL[static_cast<std::size_t>(d)];
    EXPECT_TRUE(same_widths(runs, at, widths)) << id << " digit at run " << at;
    cov.digits.insert({d, set});
}

// Checks an add-on that follows a main symbol of `main_end` runs. Run main_end is the space
// between the two, the next three runs are the add-on guard, and the first digit begins at
// main_end + 4.
void check_add_on(const std::vector<int>& runs, std::size_t main_end, const std::string& add_on,
                  RetailCoverage& cov, const std::string& id) {
    const std::size_t count = add_on.size();
    // Each digit has four runs and each gap between digits two, which makes 6 * count - 2. After a
    // main part of 59 runs, a two-digit add-on ends at 59 + 1 + 3 + 10 = 73 runs and a five-digit
    // one at 91.
    ASSERT_EQ(runs.size(), main_end + 1 + 3 + 6 * count - 2) << id;
    EXPECT_TRUE(same_widths(runs, main_end + 1, std::array<std::uint8_t, 3>{1, 1, 2})) << id;
    std::vector<int> d;
    for (char c : add_on) d.push_back(c - '0');
    unsigned parity;
    if (count == 2) {
        // The remainder is itself the two-bit pattern of sets: 45 mod 4 is 1, binary 01, so the
        // first digit is from L and the second from G. It is worked out here and not taken from
        // the tables' own helper.
        parity = static_cast<unsigned>((10 * d[0] + d[1]) % 4);
        cov.add_on2.insert(static_cast<int>(parity));
    } else {
        // The check is not printed as a digit; it only selects the sets. For 12345 the sum is 3 *
        // 9 + 9 * 6 = 81, so the check is 1.
        const int sum = (3 * (d[0] + d[2] + d[4]) + 9 * (d[1] + d[3])) % 10;
        parity = tables::kAddOn5Parity[static_cast<std::size_t>(sum)];
        cov.add_on5.insert(sum);
    }
    for (std::size_t j = 0; j < count; ++j) {
        // The highest of the `count` bits belongs to the first digit.
        const bool g = ((parity >> (count - 1 - j)) & 1u) != 0;
        const std::size_t at = main_end + 4 + 6 * j;
        check_digit(runs, at, d[j], g ? 'G' : 'L', cov, id);
        // The separator of one space and one bar stands between digits only; none follows the last
        // digit.
        if (j + 1 < count) {
            EXPECT_TRUE(same_widths(runs, at + 4, std::array<std::uint8_t, 2>{1, 1})) << id;
        }
    }
}

// Walks each EAN/UPC symbol by fixed run positions. For EAN-13 these are the guard at 0, six
// digits of four runs from 3, the centre guard at 27, six digits from 32 and the end guard at 56,
// which makes 59 runs.
TEST(LinearTables, RetailAgainstGeneratedSymbols) {
    RetailCoverage cov;
    const std::array<std::uint8_t, 3> guard3 = {1, 1, 1};
    const std::array<std::uint8_t, 5> guard5 = {1, 1, 1, 1, 1};
    const std::array<std::uint8_t, 6> guard6 = {1, 1, 1, 1, 1, 1};
    for (const Symbol& s : symbols()) {
        const auto runs = module_runs(s.modules);
        std::vector<int> d;
        for (char c : s.text) d.push_back(c - '0');
        if (s.format == "EAN13" || s.format == "UPCA") {
            // A UPC-A has the bars of an EAN-13 with leading digit 0. With the 0 put in front,
            // both formats share the same indices.
            if (s.format == "UPCA") d.insert(d.begin(), 0);
            ASSERT_EQ(d.size(), 13u) << s.id;
            // The leading digit has no bars of its own; it shows only in the choice of L or G for
            // the six left digits.
            const unsigned parity = tables::kEan13Parity[static_cast<std::size_t>(d[0])];
            cov.leading.insert(d[0]);
            EXPECT_TRUE(same_widths(runs, 0, guard3)) << s.id;
            for (std::size_t i = 0; i < 6; ++i) {
                // Bit 5 is the first left digit and bit 0 the sixth.
                const bool g = ((parity >> (5 - i)) & 1u) != 0;
                check_digit(runs, 3 + 4 * i, d[1 + i], g ? 'G' : 'L', cov, s.id);
            }
            EXPECT_TRUE(same_widths(runs, 27, guard5)) << s.id;
            for (std::size_t i = 0; i < 6; ++i) check_digit(runs, 32 + 4 * i, d[7 + i], 'R', cov, s.id);
            EXPECT_TRUE(same_widths(runs, 56, guard3)) << s.id;
            if (s.add_on != "-") check_add_on(runs, 59, s.add_on, cov, s.id);
            else EXPECT_EQ(runs.size(), 59u) << s.id;
        } else if (s.format == "EAN8") {
            ASSERT_EQ(d.size(), 8u) << s.id;
            // EAN-8 carries no hidden digit, so its left half uses set L throughout. The positions
            // are 3 + 16 = 19 for the centre guard, 24 for the right half and 40 for the end
            // guard.
            for (std::size_t i = 0; i < 4; ++i) check_digit(runs, 3 + 4 * i, d[i], 'L', cov, s.id);
            EXPECT_TRUE(same_widths(runs, 19, guard5)) << s.id;
            for (std::size_t i = 0; i < 4; ++i) check_digit(runs, 24 + 4 * i, d[4 + i], 'R', cov, s.id);
            EXPECT_TRUE(same_widths(runs, 40, guard3)) << s.id;
            if (s.add_on != "-") check_add_on(runs, 43, s.add_on, cov, s.id);
        } else if (s.format == "UPCE") {
            // The text has eight digits, but only d[1] to d[6] are printed as bars. The number
            // system d[0] and the check digit d[7] are both carried by the parity pattern.
            ASSERT_EQ(d.size(), 8u) << s.id;
            const unsigned ns0 = tables::kUpcEParity[static_cast<std::size_t>(d[7])];
            // Number system 1 swaps L and G in every position, which flips all six bits: 0x38
            // would become 0x07.
            const unsigned parity = d[0] == 0 ? ns0 : (ns0 ^ 0x3Fu);
            // One key for each pair of number system and check digit, such as 17 for system 1 with
            // check digit 7. Two systems with ten check digits give the 20 expected below.
            cov.upce.insert(d[0] * 10 + d[7]);
            for (std::size_t i = 0; i < 6; ++i) {
                const bool g = ((parity >> (5 - i)) & 1u) != 0;
                check_digit(runs, 3 + 4 * i, d[1 + i], g ? 'G' : 'L', cov, s.id);
            }
            EXPECT_TRUE(same_widths(runs, 27, guard6)) << s.id;
            if (s.add_on != "-") check_add_on(runs, 33, s.add_on, cov, s.id);
        }
    }
    // Ten digits in each of the three sets L, G and R.
    EXPECT_EQ(cov.digits.size(), 30u);
    EXPECT_EQ(cov.leading.size(), 10u);
    EXPECT_EQ(cov.upce.size(), 20u);
    EXPECT_EQ(cov.add_on2.size(), 4u);
    EXPECT_EQ(cov.add_on5.size(), 10u);
}

// A UPC-E of number system 1 (check digit not 0) prints the very bars an EAN-13 begins with: the
// guard, the same six digits in the parities of an EAN-13 leading digit, and the centre guard.
TEST(LinearTables, UpcEOfNumberSystemOneStartsAnEan13) {
    // Counted so that the test cannot pass when no fixture reaches the comparison below.
    std::size_t starts = 0;
    for (const Symbol* s : of_format("UPCE")) {
        const std::string& t = s->text;
        ASSERT_EQ(t.size(), 8u) << s->id;
        const bool starts_ean13 = tables::upce_starts_ean13(t);
        // Both directions are tested: the helper must also answer no for the other UPC-E symbols.
        EXPECT_EQ(starts_ean13, t[0] == '1' && t[7] != '0') << s->id;
        if (!starts_ean13) continue;
        ++starts;
        // The mask drops the high bits that the complement sets, leaving the six parity bits.
        const unsigned parity = ~tables::kUpcEParity[static_cast<std::size_t>(t[7] - '0')] & 0x3Fu;
        // The pattern must belong to some EAN-13 leading digit, otherwise these bars would not be
        // the start of an EAN-13.
        ASSERT_NE(std::find(tables::kEan13Parity.begin(), tables::kEan13Parity.end(), parity),
                  tables::kEan13Parity.end()) << s->id;
        std::vector<int> ean13 = {1, 1, 1};
        for (std::size_t i = 0; i < 6; ++i) {
            const bool g = ((parity >> (5 - i)) & 1u) != 0;
            const auto& w = (g ? tables::kEanG : tables::kEanL)[static_cast<std::size_t>(t[1 + i] - '0')];
            ean13.insert(ean13.end(), w.begin(), w.end());
        }
        // This makes 3 + 24 + 5 = 32 runs. A UPC-E has 33, its end guard being one run longer than
        // the centre guard of an EAN-13.
        ean13.insert(ean13.end(), {1, 1, 1, 1, 1});
        const auto runs = module_runs(s->modules);
        // std::equal reads as many runs from the symbol as ean13 holds, so the symbol must be long
        // enough.
        ASSERT_GT(runs.size(), ean13.size()) << s->id;
        EXPECT_TRUE(std::equal(ean13.begin(), ean13.end(), runs.begin())) << s->id;
    }
    EXPECT_GT(starts, 0u);
}

// Known two-digit add-ons: the value of the two digits mod 4 gives their sets (set A "L", set B
// "G"), first digit first.
TEST(LinearTables, TwoDigitAddOnSets) {
    // The table lists the letters outright instead of a formula, so it does not repeat the
    // arithmetic under test. For 86, 86 mod 4 is 2, binary 10, which reads GL.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"00", "LL"}, {"01", "LG"}, {"02", "GL"}, {"03", "GG"}, {"12", "LL"},
        {"07", "GG"}, {"24", "LL"}, {"45", "LG"}, {"86", "GL"}, {"99", "GG"},
    };
    for (const auto& [add_on, expected] : cases) {
        const unsigned parity = tables::add_on2_parity(add_on[0] - '0', add_on[1] - '0');
        std::string sets;
        // Bit 1 is the first digit and bit 0 the second.
        for (std::size_t j = 0; j < 2; ++j) sets.push_back(((parity >> (1 - j)) & 1u) != 0 ? 'G' : 'L');
        EXPECT_EQ(sets, expected) << add_on;
    }
}

// Known five-digit add-ons, one of every check: the digits weighted 3, 9, 3, 9, 3, summed, mod 10,
// and the sets (set A "L", set B "G") that check gives the five digits.
TEST(LinearTables, FiveDigitAddOnCheck) {
    struct Case {
        std::array<int, 5> digits;
        std::size_t check;
        std::string_view sets;
    };
    // Check 1 appears twice with different sums: 12345 gives 81 and 52495 gives 3 * 14 + 9 * 11 =
    // 141.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 0, "GGLLL"}, {{1, 2, 3, 4, 5}, 1, "GLGLL"}, {{5, 2, 4, 9, 5}, 1, "GLGLL"},
        {{2, 4, 6, 8, 0}, 2, "GLLGL"}, {{9, 9, 9, 9, 9}, 3, "GLLLG"}, {{0, 0, 0, 0, 8}, 4, "LGGLL"},
        {{1, 3, 5, 7, 9}, 5, "LLGGL"}, {{0, 0, 0, 0, 2}, 6, "LLLGG"}, {{9, 0, 0, 0, 0}, 7, "LGLGL"},
        {{0, 1, 0, 1, 0}, 8, "LGLLG"}, {{0, 0, 0, 0, 3}, 9, "LLGLG"},
    };
    for (const Case& c : cases) {
        std::string id;
        for (int d : c.digits) id.push_back(static_cast<char>('0' + d));
        EXPECT_EQ(tables::add_on5_check(c.digits), c.check) << id;
        const unsigned parity = tables::add_on5_parity(c.digits);
        std::string sets;
        // Bit 4 is the first digit, so the string reads in printing order.
        for (std::size_t j = 0; j < 5; ++j) sets.push_back(((parity >> (4 - j)) & 1u) != 0 ? 'G' : 'L');
        EXPECT_EQ(sets, c.sets) << id;
        // Digits held as bytes give the same.
        std::array<std::uint8_t, 5> bytes{};
        for (std::size_t j = 0; j < 5; ++j) bytes[j] = static_cast<std::uint8_t>(c.digits[j]);
        EXPECT_EQ(tables::add_on5_check(bytes), c.check) << id;
    }
}

// zint prints every five-digit add-on with the runs add_on5_runs gives for its digits.
TEST(LinearTables, FiveDigitAddOnRunsAgainstGeneratedSymbols) {
    std::set<std::size_t> checks;
    for (const Symbol& s : symbols()) {
        // Symbols without an add-on hold "-", of length 1, and are skipped here along with the
        // two-digit ones.
        if (s.add_on.size() != 5) continue;
        std::array<int, 5> d{};
        for (std::size_t j = 0; j < 5; ++j) d[j] = s.add_on[j] - '0';
        const auto runs = module_runs(s.modules);
        // Guards the unsigned subtraction below, which would wrap for a shorter symbol.
        ASSERT_GT(runs.size(), tables::kAddOn5Runs) << s.id;
        // The add-on is the last thing on the line. Counting back from the end finds it whatever
        // the run count of the main symbol.
        EXPECT_TRUE(same_widths(runs, runs.size() - tables::kAddOn5Runs, tables::add_on5_runs(d))) << s.id;
        checks.insert(tables::add_on5_check(d));
    }
    EXPECT_EQ(checks.size(), 10u);
}

// ---- Code 128 ------------------------------------------------------------------------------

// The value whose widths equal the six runs exactly; -1 when none, -2 when several.
int code128_value(const std::vector<int>& runs, std::size_t at) {
    // Goes from -1 to the value on the first match and to -2 on the second; any further match
    // leaves it at -2. The caller's check for v >= 0 thus refuses unknown and ambiguous patterns
    // alike.
    int found = -1;
    for (std::size_t v = 0; v < tables::kCode128.size(); ++v)
        if (same_widths(runs, at, tables::kCode128[v])) found = found == -1 ? static_cast<int>(v) : -2;
    return found;
}

TEST(LinearTables, Code128AgainstGeneratedSymbols) {
    std::set<int> used;
    for (const Symbol* s : of_format("Code128")) {
        const auto runs = module_runs(s->modules);
        // Six runs for each character and seven for the stop leave a remainder of 1.
        ASSERT_EQ(runs.size() % 6, 1u) << s->id;
        std::vector<int> values;
        // Ends before the seven-run stop. With 25 runs it reads the characters at 0, 6 and 12 and
        // leaves 18 to 24 for the stop check.
        for (std::size_t at = 0; at + 7 < runs.size(); at += 6) {
            const int v = code128_value(runs, at);
            ASSERT_GE(v, 0) << s->id << " at run " << at;
            values.push_back(v);
            used.insert(v);
        }
        EXPECT_TRUE(same_widths(runs, runs.size() - 7, tables::kCode128StopFull)) << s->id;
        // The stop is compared in its full seven-run form and never looked up in the loop, so it
        // has to be marked as used by hand.
        used.insert(tables::kCode128Stop);
        // The shortest symbol has a start, one data character and a check character.
        ASSERT_GE(values.size(), 3u);
        const int check = values.back();
        values.pop_back();
        // The start character counts once, and so does the first data character; after that the
        // weight rises by one for each position. Start 104 with the single value 33 gives 137, and
        // 137 mod 103 is 34.
        int sum = values[0];
        for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(i) * values[i];
        EXPECT_EQ(sum % 103, check) << s->id;
        // The check value has been popped by now, so c128_text receives the start character and
        // the data only.
        const auto text = c128_text(values);
        ASSERT_TRUE(text.has_value()) << s->id;
        EXPECT_EQ(text->text, s->text) << s->id;
        EXPECT_EQ(text->gs1, s->gs1) << s->id;
    }
    // zint never writes FNC2 (97) or FNC3 (96); every other value appears.
    for (int v = 0; v <= tables::kCode128Stop; ++v)
        if (v != 96 && v != 97) {
            EXPECT_TRUE(used.count(v)) << "value " << v << " not covered";
        }
}

// ---- Code 39 -------------------------------------------------------------------------------

TEST(LinearTables, Code39AgainstGeneratedSymbols) {
    std::set<int> used;
    for (const Symbol& s : symbols()) {
        // Selects by id and not by format, so symbols marked "-", which the decoder must not read,
        // still count towards table coverage.
        if (s.id.rfind("c39_", 0) != 0) continue;
        const auto runs = module_runs(s.modules);
        // Characters have nine runs with a one-run gap between them, so n characters make 10 * n -
        // 1 runs. Three characters have 29.
        ASSERT_EQ(runs.size() % 10, 9u) << s.id;
        const std::size_t chars = runs.size() / 10 + 1;
        EXPECT_EQ(wide_bits(runs, 0, 9), tables::kCode39StartStop) << s.id;
        EXPECT_EQ(wide_bits(runs, runs.size() - 9, 9), tables::kCode39StartStop) << s.id;
        std::string text;
        // Character 0 is the start and the last one the stop; both were compared above and are not
        // in the table.
        for (std::size_t k = 1; k + 1 < chars; ++k) {
            EXPECT_EQ(runs[10 * k - 1], 1) << s.id;  // inter-character gap
            const unsigned bits = wide_bits(runs, 10 * k, 9);
            const auto it = std::find(tables::kCode39.begin(), tables::kCode39.end(), bits);
            ASSERT_NE(it, tables::kCode39.end()) << s.id << " character " << k;
            const auto v = static_cast<std::size_t>(it - tables::kCode39.begin());
            text.push_back(tables::kCode39Alphabet[v]);
            used.insert(static_cast<int>(v));
        }
        // A symbol that must not be read has no expected text to rely on, so only its patterns are
        // checked.
        if (s.format != "-") {
            EXPECT_EQ(text, s.text) << s.id;
        }
    }
    EXPECT_EQ(used.size(), tables::kCode39.size());
}

// ---- Code 93 -------------------------------------------------------------------------------

TEST(LinearTables, Code93AgainstGeneratedSymbols) {
    std::set<int> used;
    for (const Symbol* s : of_format("Code93")) {
        const auto runs = module_runs(s->modules);
        // Six runs for each character, plus the single bar that closes the symbol.
        ASSERT_EQ(runs.size() % 6, 1u) << s->id;
        EXPECT_EQ(runs.back(), 1) << s->id;  // termination bar
        std::vector<int> values;
        for (std::size_t at = 0; at + 1 < runs.size(); at += 6) {
            int found = -1;
            for (std::size_t v = 0; v < tables::kCode93.size(); ++v)
                if (same_widths(runs, at, tables::kCode93[v])) {
                    // Reports a second entry that matches the same runs.
                    EXPECT_EQ(found, -1) << s->id;
                    found = static_cast<int>(v);
                }
            ASSERT_GE(found, 0) << s->id << " at run " << at;
            values.push_back(found);
            used.insert(found);
        }
        // Start, one data character, the check characters C and K, and stop. This also keeps the
        // index arithmetic on `body` below from wrapping.
        ASSERT_GE(values.size(), 5u);
        EXPECT_EQ(values.front(), tables::kCode93StartStop);
        EXPECT_EQ(values.back(), tables::kCode93StartStop);
        // C over the data, K over the data and C.
        const std::vector<int> body(values.begin() + 1, values.end() - 1);
        // Each pair names how many values of the body are involved, the check character being the
        // last of them, and the weight at which counting restarts. Weights begin at 1 next to the
        // check character and rise to the left. With a single data value 10, C is 10 and K is 2 *
        // 10 + 10 = 30.
        for (const auto& [count, max_weight] : {std::pair{body.size() - 1, 20}, std::pair{body.size(), 15}}) {
            int sum = 0;
            for (std::size_t i = 0; i + 1 < count; ++i)
                sum += body[i] * static_cast<int>((count - 2 - i) % static_cast<std::size_t>(max_weight) + 1);
            EXPECT_EQ(sum % 47, body[count - 1]) << s->id;
        }
    }
    EXPECT_EQ(used.size(), tables::kCode93.size());
}

// ---- Codabar and ITF -----------------------------------------------------------------------

TEST(LinearTables, CodabarAgainstGeneratedSymbols) {
    std::set<int> used;
    for (const Symbol& s : symbols()) {
        if (s.id.rfind("codabar_", 0) != 0) continue;
        const auto runs = module_runs(s.modules);
        // Seven runs for each character and one gap between characters make 8 * n - 1 runs.
        ASSERT_EQ(runs.size() % 8, 7u) << s.id;
        std::string text;
        const std::size_t chars = runs.size() / 8 + 1;
        for (std::size_t k = 0; k < chars; ++k) {
            const unsigned bits = wide_bits(runs, 8 * k, 7);
            const auto it = std::find(tables::kCodabar.begin(), tables::kCodabar.end(), bits);
            ASSERT_NE(it, tables::kCodabar.end()) << s.id << " character " << k;
            const auto v = static_cast<std::size_t>(it - tables::kCodabar.begin());
            used.insert(static_cast<int>(v));
            // Entries from 16 on are the start/stop characters. They must stand at both ends and
            // nowhere between, and they are left out of the text.
            const bool start_stop = v >= 16;
            EXPECT_EQ(start_stop, k == 0 || k + 1 == chars) << s.id;
            if (!start_stop) text.push_back(tables::kCodabarAlphabet[v]);
        }
        if (s.format != "-") {
            EXPECT_EQ(text, s.text) << s.id;
        }
    }
    EXPECT_EQ(used.size(), tables::kCodabar.size());
}

// Digits come in pairs, the first drawn in the bars and the second in the spaces between them, so
// ten runs hold two digits.
TEST(LinearTables, ItfAgainstGeneratedSymbols) {
    std::set<int> bar_digits, space_digits;
    for (const Symbol& s : symbols()) {
        if (s.id.rfind("itf_", 0) != 0) continue;
        const auto runs = module_runs(s.modules);
        // Four runs of start and three of stop surround the ten-run pairs.
        ASSERT_EQ((runs.size() - 7) % 10, 0u) << s.id;
        EXPECT_TRUE(same_widths(runs, 0, std::array<std::uint8_t, 4>{1, 1, 1, 1})) << s.id;
        EXPECT_TRUE(same_widths(runs, runs.size() - 3, std::array<std::uint8_t, 3>{3, 1, 1})) << s.id;
        std::string text;
        // Stops in front of the three stop runs: with 17 runs only the pair at 4 is read, since 14
        // + 3 is not below 17.
        for (std::size_t p = 4; p + 3 < runs.size(); p += 10) {
            unsigned bars = 0, spaces = 0;
            for (std::size_t i = 0; i < 5; ++i) {
                // Even offsets are bars and odd offsets spaces; both patterns are built in the
                // same pass, first element in the highest bit.
                bars = (bars << 1) | (runs[p + 2 * i] >= 2 ? 1u : 0u);
                spaces = (spaces << 1) | (runs[p + 2 * i + 1] >= 2 ? 1u : 0u);
            }
            const auto b = std::find(tables::kItf.begin(), tables::kItf.end(), bars);
            const auto w = std::find(tables::kItf.begin(), tables::kItf.end(), spaces);
            ASSERT_NE(b, tables::kItf.end()) << s.id;
            ASSERT_NE(w, tables::kItf.end()) << s.id;
            const int db = static_cast<int>(b - tables::kItf.begin());
            const int ds = static_cast<int>(w - tables::kItf.begin());
            text.push_back(static_cast<char>('0' + db));
            text.push_back(static_cast<char>('0' + ds));
            bar_digits.insert(db);
            space_digits.insert(ds);
        }
        if (s.format != "-") {
            EXPECT_EQ(text, s.text) << s.id;
        }
    }
    // Bars and spaces are counted apart, so every digit must have been seen in both roles.
    EXPECT_EQ(bar_digits.size(), 10u);
    EXPECT_EQ(space_digits.size(), 10u);
}

}  // namespace
}  // namespace brontive::multiformat::linear
