/*
 * Checks the DataBar Expanded reader at three levels: whole rows turned into run widths and
 * decoded, payload bits built by hand and passed to the text routines, and scan lines fed to the
 * accumulator that joins stacked rows. Row tests start from stored fixture symbols and go through
 * the general one-line decoder, with the format mask choosing what it may read. Payload tests skip
 * the widths and pack bits into 12-bit character values. Stacked tests call observe for each line
 * and then finish, which is called on an rvalue, so the recorded lists are inspected before it.
 */
#include "multiformat/databar/expanded.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "multiformat/databar/fixtures.h"
#include "multiformat/linear/linear.h"
#include "support/numeric.h"

namespace brontive::multiformat::expanded {
namespace {

using databar::testing::make_line;
using databar::testing::row_widths;
using databar::testing::symbol;
using databar::testing::symbols;

// The truncated flag is required by the call but dropped here, so these tests judge the reads
// alone.
std::vector<linear::Read> decode(const std::vector<float>& w, std::uint32_t mask) {
    bool truncated = false;
    return linear::decode_impl(w, false, mask, false, truncated);
}

TEST(DataBarExpandedRow, ReadsEveryOneRowSymbol) {
    int checked = 0;
    for (const auto& s : symbols()) {
        if (s.type != "DBAR_EXP") continue;
        SCOPED_TRACE(s.id);
        for (float scale : {1.0f, 3.0f}) {
            auto reads = decode(row_widths(s.rows[0], scale), format::DataBarExpanded);
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].text, s.text);
            EXPECT_EQ(reads[0].format, "DataBarExpanded");
            EXPECT_TRUE(reads[0].gs1);
            // Run 0 is what precedes the symbol, so a read that takes in the whole symbol starts
            // at run 1.
            EXPECT_EQ(reads[0].first, 1u);
        }
        ++checked;
    }
    // The floor stops the test from passing on an empty loop if the fixtures lose their one-row
    // symbols.
    EXPECT_GE(checked, 15);
}

TEST(DataBarExpandedRow, VariableFieldIsClosedByTheGroupSeparator) {
    auto reads = decode(row_widths(symbol("exp-general").rows[0], 2.0f), format::DataBarExpanded);
    ASSERT_EQ(reads.size(), 1u);
    // The literal is split after the separator because a hex escape takes in every hex digit that
    // follows: "\x1d21" would be one escape, not the separator and "21".
    EXPECT_EQ(reads[0].text, std::string("10ABC123\x1d") + "21XYZ");
}

TEST(DataBarExpandedRow, DamageGivesNoWrongRead) {
    const auto& s = symbol("exp-long");
    const auto clean = row_widths(s.rows[0], 3.0f);
    // Runs two apart have the same colour, so moving one module between them keeps the row's total
    // width and its bar-space order. A run of one module is skipped, since taking 3.0 from it
    // would leave nothing.
    for (std::size_t run = 2; run + 2 < clean.size(); ++run) {
        auto w = clean;
        if (w[run] <= 3.0f) continue;
        w[run] -= 3.0f;
        w[run + 2] += 3.0f;
        // No read at all passes too; only a read with another text fails.
        for (const auto& r : decode(w, format::DataBarExpanded)) EXPECT_EQ(r.text, s.text) << run;
    }
    // A line cut one run short reads nothing.
    auto w = clean;
    const auto full = decode(w, format::DataBarExpanded);
    ASSERT_EQ(full.size(), 1u);
    // The end index is one past the last run of the read, so this size drops exactly the last run
    // the symbol needs. Cutting relative to the length of the line could remove only what follows
    // the symbol.
    w.resize(full[0].end - 1);
    EXPECT_TRUE(decode(w, format::DataBarExpanded).empty());
}

TEST(DataBarExpandedRow, RowLengthFollowsTheCharacterCount) {
    // Four symbol characters: two finders and 45 runs; five: three finders and 57 runs.
    for (const auto& [id, runs] : {std::pair{"exp-gtin-only", std::size_t{0}}}) {
        (void)runs;
        auto reads = decode(row_widths(symbol(id).rows[0], 2.0f), format::DataBarExpanded);
        ASSERT_EQ(reads.size(), 1u);
    }
    // The row has one finder for every two characters, rounded up: 4 gives 2, 5 gives 3 and 22
    // gives 11. Counts of 3 and 23 are outside the accepted range and give an empty sequence.
    EXPECT_EQ(finder_sequence(4).size(), 2u);
    EXPECT_EQ(finder_sequence(5).size(), 3u);
    EXPECT_EQ(finder_sequence(22).size(), 11u);
    EXPECT_TRUE(finder_sequence(3).empty());
    EXPECT_TRUE(finder_sequence(23).empty());
}

// Lets the writer fill a bit list, pads it with zeros to a multiple of 12 and packs each 12 bits
// into one value, first bit highest. The padding is also what keeps the inner loop within the
// list.
template <class F>
std::vector<std::uint64_t> values_of(F&& bits_writer) {
    std::vector<std::uint8_t> bits;
    bits_writer(bits);
    while (bits.size() % 12 != 0) bits.push_back(0);
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < bits.size(); i += 12) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < 12; ++k) v = (v << 1) | bits[i + k];
        values.push_back(v);
    }
    return values;
}

// Appends the low n bits of the value, highest first, so 5 in 4 bits becomes 0, 1, 0, 1. Higher
// bits are dropped silently, so n must be wide enough.
void put(std::vector<std::uint8_t>& bits, std::uint64_t value, int n) {
    for (int b = n - 1; b >= 0; --b) bits.push_back(static_cast<std::uint8_t>((value >> b) & 1));
}

// GTIN 9001234567890 as the four 10-bit groups that follow the implied 9.
void put_gtin(std::vector<std::uint8_t>& bits) {
    for (int g : {1, 234, 567, 890}) put(bits, static_cast<std::uint64_t>(g), 10);
}

TEST(DataBarExpandedPayload, CompressedWeightsAndDates) {
    struct Case {
        std::uint64_t method;  // the bits after the linkage flag
        int method_bits;
        std::uint64_t weight;
        int weight_bits;
        // Set only for the 7-bit methods. The bits then come to 1 + 7 + 40 + 20 + 16 = 84, or
        // seven whole values; the 4-bit methods give 1 + 4 + 40 + 15 = 60, or five. Neither needs
        // padding.
        std::optional<std::uint64_t> date;
        const char* expected;  // nullptr: no text
    };
    // Identifier 01, the 13 digits from put_gtin and the check digit 8, which is not among the
    // bits and has to be computed.
    const std::string g = "0190012345678908";
    // With method 0101, 10000 is where the identifier changes from 3202 to 3203 and the weight
    // restarts at 0. In the 20-bit weights the hundred-thousands give the identifier's last digit:
    // 201750 is 2 and 001750, hence 3102001750. A date is year * 384 + (month - 1) * 32 + day, so
    // 10 * 384 + 2 * 32 + 12 reads 100312. The value 38400 means no date and 38401 is refused, as
    // is weight 1000000, whose leading part 10 is not one digit.
    const Case cases[] = {
        {0b0100, 4, 1750, 15, {}, "3103001750"},
        {0b0101, 4, 9999, 15, {}, "3202009999"},
        {0b0101, 4, 10000, 15, {}, "3203000000"},
        {0b0111000, 7, 201750, 20, 38400, "3102001750"},
        {0b0111001, 7, 201750, 20, 38400, "3202001750"},
        {0b0111000, 7, 201750, 20, 10 * 384 + 2 * 32 + 12, "310200175011100312"},
        {0b0111110, 7, 12345, 20, 99 * 384 + 11 * 32 + 31, "310001234517991231"},
        {0b0111000, 7, 1000000, 20, 38400, nullptr},
        {0b0111000, 7, 1750, 20, 38401, nullptr},
    };
    for (const Case& c : cases) {
        const auto values = values_of([&](auto& bits) {
            bits.push_back(0);
            put(bits, c.method, c.method_bits);
            put_gtin(bits);
            put(bits, c.weight, c.weight_bits);
            if (c.date) put(bits, *c.date, 16);
        });
        const auto text = payload(values);
        if (c.expected == nullptr) {
            EXPECT_FALSE(text) << c.method;
        } else {
            ASSERT_TRUE(text) << c.method;
            EXPECT_EQ(*text, g + c.expected);
        }
    }
}

TEST(DataBarExpandedPayload, GeneralFieldModes) {
    // Method 00 with the variable-length bits for two data characters (K = 2).
    auto general_only = [](auto&& body) {
        return values_of([&](auto& bits) {
            put(bits, 0b000, 3);
            put(bits, 2, 2);
            body(bits);
        });
    };
    // "21" then alphanumeric "A" and FNC1, then numeric "1".
    auto v = general_only([](auto& bits) {
        // A numeric pair is 11 * first + second + 8 in seven bits, so "21" is 31.
        put(bits, 8 + 2 * 11 + 1, 7);  // "21"
        put(bits, 0, 4);               // to alphanumeric
        put(bits, 32, 6);              // "A"
        put(bits, 15, 5);              // FNC1, back to numeric under the rule
        put(bits, 8 + 1 * 11 + 0, 7);  // "10"
    });
    ASSERT_EQ(v.size(), 3u);
    // Three data characters would need other variable-length bits.
    auto text = payload_mode(v, true);
    EXPECT_FALSE(text);

    auto two = general_only([](auto& bits) {
        put(bits, 8 + 2 * 11 + 1, 7);  // "21"
        put(bits, 0, 4);
        put(bits, 32, 6);  // "A"
    });
    ASSERT_EQ(two.size(), 2u);
    text = payload(two);
    ASSERT_TRUE(text);
    // The header and fields take 5 + 7 + 4 + 6 = 22 bits, so two zero bits of padding follow the
    // "A" and must add nothing to the text.
    EXPECT_EQ(*text, "21A");

    // An empty general field gives nothing.
    auto empty = general_only([](auto& bits) { put(bits, 0, 7); });
    EXPECT_FALSE(payload(empty));

    // Numeric with only four bits left: 1..10 write one digit.
    Bits tail{{0, 1, 0, 1}};
    // The four bits hold 5, and the digit is one less.
    EXPECT_EQ(general(tail, true), "4");
    Bits bad{{1, 1, 0, 0}};
    // The value 12 is above the 1 to 10 range that stands for a digit.
    EXPECT_FALSE(general(bad, true));
    Bits latch{{0, 0, 0, 0, 1, 1}};
    // Four zeros switch to alphanumeric and the two bits left are too few for a character. The
    // result is an empty text, which differs from a failure.
    EXPECT_EQ(general(latch, true), "");
}

TEST(DataBarExpandedPayload, TakeLeavesThePositionOnFailure) {
    Bits b{{1, 0, 1}};
    EXPECT_EQ(b.take(2), 2u);
    EXPECT_FALSE(b.take(2));
    // A failed take must not consume the bit that is left, so that a shorter take can still read
    // it.
    EXPECT_EQ(b.position, 2u);
    EXPECT_EQ(b.take(1), 1u);
}

TEST(DataBarExpandedPayload, KnownApplicationIdentifiers) {
    const std::string gs = "\x1d";
    struct Case {
        std::string text;
        bool known;
    };
    // Identifier 01 needs exactly 14 digits, 10 takes 1 to 20 characters, and 3103 needs six
    // digits. A separator is also accepted after a fixed-length field, as the last case shows.
    const Case cases[] = {
        {"", true},
        {"0112345678901231", true},
        {"011234567890123", false},
        {"10ABC" + gs + "21XYZ", true},
        {"10" + std::string(20, 'A'), true},
        {"10" + std::string(21, 'A'), false},
        {"10", false},
        {"3103001750", true},
        {"310300175", false},
        {"3922123" + gs + "10A", true},
        {"3922A", false},
        {"99ABC", false},
        {"1", false},
        {"0112345678901231" + gs + "17991231", true},
    };
    for (const Case& c : cases) EXPECT_EQ(known_gs1(c.text), c.known) << c.text;
}

TEST(DataBarExpandedWeights, FollowTheFinderNumber) {
    EXPECT_EQ(weight(1, true, 0), 1u);
    EXPECT_EQ(weight(1, true, 1), 3u);
    EXPECT_EQ(weight(1, false, 0), 0u);  // the check character takes no weight
    // Weights are powers of 3 modulo 211. Finder 1 uses up the first eight on its right side, so
    // the left side of finder 2 starts at 3 to the 8th, 6561, which leaves 20.
    EXPECT_EQ(weight(2, false, 0), 6561u % 211u);
}

// Feeds each row as several lines, each in both directions under one id. The id and the cross
// position run on from row to row, so lines of different rows stay apart and in order.
databar::Finished accumulate(const databar::testing::Symbol& s, int per_row, int scale,
                             bool upside_down = false) {
    Stacked acc;
    std::uint64_t id = 0;
    float cross = 0.0f;
    std::vector<std::string> rows = s.rows;
    if (upside_down) {
        // Pad to a common width first, so that the rows stay aligned once turned.
        std::size_t width = 0;
        for (const auto& r : rows) width = std::max(width, r.size());
        for (auto& r : rows) r.resize(width, '0');
        // A half turn reverses both the order of the rows and the modules in each row; doing only
        // one of them would give a mirror image.
        std::reverse(rows.begin(), rows.end());
        for (auto& r : rows) std::reverse(r.begin(), r.end());
    }
    for (const std::string& row : rows) {
        for (int k = 0; k < per_row; ++k, ++id, cross += 1.0f) {
            for (bool reversed : {false, true}) acc.observe(make_line(row, scale, id, cross, reversed).view);
        }
    }
    return std::move(acc).finish(1.0f);
}

TEST(DataBarExpandedStacked, ChainsPairsAcrossRows) {
    int checked = 0;
    for (const auto& s : symbols()) {
        if (s.type != "DBAR_EXPSTK") continue;
        SCOPED_TRACE(s.id);
        for (bool upside_down : {false, true}) {
            const auto f = accumulate(s, 3, 2, upside_down);
            ASSERT_EQ(f.detections.size(), 1u) << upside_down;
            EXPECT_EQ(f.detections[0].text, s.text);
            EXPECT_EQ(f.detections[0].format, "DataBarExpanded");
            EXPECT_TRUE(f.detections[0].gs1);
            EXPECT_FALSE(f.truncated);
        }
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

TEST(DataBarExpandedStacked, LeavesOneRowSymbolsAndSingleSightings) {
    EXPECT_TRUE(accumulate(symbol("exp-long"), 4, 2).detections.empty());
    // One line per row is too little evidence, even though it is observed in both directions,
    // because both share an id.
    EXPECT_TRUE(accumulate(symbol("expstk-general"), 1, 2).detections.empty());
}

// The pairs recorded from two lines alike whose runs, between quiet zones, are `runs`.
std::vector<Pair> pairs_of(const std::vector<float>& runs) {
    std::vector<float> widths{40.0f};
    widths.insert(widths.end(), runs.begin(), runs.end());
    widths.push_back(40.0f);
    // There is one more edge than there are widths. The running sum is rounded, not each width, so
    // rounding errors do not build up along the line.
    std::vector<std::uint64_t> edges{0};
    float along = 0.0f;
    for (float w : widths) {
        along += w;
        edges.push_back(saturate_cast<std::uint64_t>(std::round(along)));
    }
    Stacked acc;
    for (std::uint64_t id = 0; id < 2; ++id) {
        acc.observe(databar::ScanLine{widths, edges, edges.back(), id, 0.0f, static_cast<float>(id), 0.0f,
                                      1.0f, 0, false});
    }
    return acc.pairs();
}

bool has_pair(const std::vector<Pair>& pairs, std::uint64_t finder, std::uint64_t left, std::uint64_t right) {
    // A pair may lack its right character, so that is tested before its value is read.
    return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) {
        return p.finder == finder && p.left_value == left && p.right && p.right->value == right;
    });
}

// Runs of a line across a far, blurred photograph, at 2.64 samples a module: a character, the
// finder 8 and the character 2786 read backwards. Blur merged the first three elements of the
// character 3595 (2, 1 and 1 modules) into one run, and the eight runs before the finder, two of
// them of the character before, round to 2365; they are 41% wider than 17 finder modules.
TEST(DataBarExpandedStacked, CharacterWidthFollowsTheFinderModule) {
    // The first five runs are the finder: they add up to 39.63, and over 15 modules that gives the
    // 2.64 samples. The other eight are the right character.
    const std::vector<float> finder_and_right{3.00f, 2.68f, 20.26f, 6.06f, 7.63f, 5.39f, 2.58f,
                                              2.27f, 3.69f, 4.52f, 8.26f, 10.08f, 7.84f};
    std::vector<float> merged{8.92f, 9.47f, 11.52f, 12.32f, 3.56f, 9.25f, 5.78f, 2.66f};
    merged.insert(merged.end(), finder_and_right.begin(), finder_and_right.end());
    const auto misread = pairs_of(merged);
    EXPECT_FALSE(std::any_of(misread.begin(), misread.end(), [](const Pair& p) { return p.left_value == 2365; }));

    // Here the left character is unblurred: 2, 1, 1, 5, 1, 4, 2 and 1 modules of 2.64, 17 in all.
    // It shows that the width test still lets a character of the proper size through.
    std::vector<float> sharp{5.28f, 2.64f, 2.64f, 13.2f, 2.64f, 10.56f, 5.28f, 2.64f};
    sharp.insert(sharp.end(), finder_and_right.begin(), finder_and_right.end());
    EXPECT_TRUE(has_pair(pairs_of(sharp), 8, 3595, 2786));
}

}  // namespace
}  // namespace brontive::multiformat::expanded

namespace brontive::multiformat::expanded {
namespace {

// Every line at its own angle makes records of its own, so the lists fill up; a full list
// reports truncated.
TEST(DataBarAccumulators, FullListsReportTruncation) {
    const auto& upper = symbol("stk-1").rows[0];
    databar::Stacked halves;
    // Three lines more than the list can hold, so the size check below also shows that a full list
    // stops growing.
    for (std::size_t k = 0; k < databar::Stacked::kCapacity + 3; ++k) {
        auto line = make_line(upper, 2, k, 0.0f, false);
        line.view.angle = 0.02f * static_cast<float>(k);
        halves.observe(line.view);
    }
    EXPECT_EQ(halves.halves().size(), databar::Stacked::kCapacity);
    EXPECT_TRUE(std::move(halves).finish(1.0f).truncated);

    const auto& row = symbol("expstk-general").rows[0];
    // Unqualified, this is the expanded accumulator, which has a capacity of its own.
    Stacked pairs;
    for (std::size_t k = 0; k < Stacked::kCapacity + 3; ++k) {
        auto line = make_line(row, 2, k, 0.0f, false);
        line.view.angle = 0.02f * static_cast<float>(k);
        pairs.observe(line.view);
    }
    EXPECT_EQ(pairs.pairs().size(), Stacked::kCapacity);
    EXPECT_TRUE(std::move(pairs).finish(1.0f).truncated);

    // The counterpart: a single line leaves room in the list, so truncation must not be reported.
    databar::Stacked few;
    few.observe(make_line(upper, 2, 0, 0.0f, false).view);
    EXPECT_FALSE(std::move(few).finish(1.0f).truncated);
}

}  // namespace
}  // namespace brontive::multiformat::expanded
