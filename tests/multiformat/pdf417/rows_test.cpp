/*
 * Checks the reading of PDF417 rows along image rows and columns, from whole images down to the
 * votes behind a result. Fixture images and symbols drawn from chosen codewords go through
 * detect_axes, which returns the detections and separately fills a Regions with what was located,
 * so a symbol can be found there and still give no detection. The metadata and cell tests skip the
 * images: symbol_rows builds ideal Row values for group_metadata, and resolve_cells gets hand-made
 * votes. The last two tests cover LineEdges, which a scan fills and which is then queried by
 * direction, threshold mode and line index.
 */
#include "multiformat/pdf417/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "multiformat/pdf417/cluster_tables.h"
#include "multiformat/pdf417/gray_fixtures.h"
#include "multiformat/thresholds/thresholds.h"
#include "pdf417_test_support.h"

namespace brontive::multiformat::pdf417 {
namespace {

using testing::Gray;
using testing::kText;
using testing::load;

// One fixture image and the direction its symbol rows run in; the direction decides which polygon
// coordinates the test compares.
struct AxisCase {
    const char* file;
    bool columns;  // the symbol's rows run along image columns
};

class Pdf417Axes : public ::testing::TestWithParam<AxisCase> {};

TEST_P(Pdf417Axes, ReadsAxisAlignedSymbols) {
    Gray g = load(GetParam().file);
    regions::Regions regions;
    auto found = detect_axes(g.pixels, g.width, g.height, regions, 96);
    ASSERT_EQ(found.size(), 1u);
    const Detection& d = found[0];
    EXPECT_EQ(d.format, "PDF417");
    EXPECT_EQ(d.text, kText);
    ASSERT_TRUE(d.bytes.has_value());
    EXPECT_EQ(std::string(d.bytes->begin(), d.bytes->end()), kText);
    // An undamaged image must need no erasure and no correction at all, so the error is compared
    // exactly rather than within a tolerance.
    EXPECT_EQ(d.error, 0.0f);
    EXPECT_GE(d.support, 3u);
    EXPECT_FALSE(d.gs1);
    EXPECT_FALSE(d.structured_append.has_value());
    // The polygon is the bounding box of the rows read, within the image, in image order.
    const float w = static_cast<float>(g.width), h = static_cast<float>(g.height);
    // Corner 0 to 1 runs along the symbol's rows, corner 0 to 3 across them.
    const int along_axis = GetParam().columns ? 1 : 0;
    // The polygon is flat x, y pairs, so corner i sits at 2 * i and 2 * i + 1. With columns set,
    // along_axis is 1 and this compares the y of corners 0 and 1 (indices 1 and 3); the next check
    // then compares the x of corners 0 and 3 (indices 0 and 6).
    EXPECT_LT(d.polygon[along_axis], d.polygon[2 + along_axis]);
    EXPECT_LT(d.polygon[1 - along_axis], d.polygon[6 + 1 - along_axis]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(d.polygon[2 * i], 0.0f);
        EXPECT_LE(d.polygon[2 * i], w);
        EXPECT_GE(d.polygon[2 * i + 1], 0.0f);
        EXPECT_LE(d.polygon[2 * i + 1], h);
    }
    const float along = d.polygon[2 + along_axis] - d.polygon[along_axis];
    // The bound scales with the image side along the rows and allows 8 pixels more: a side of 400
    // asks for more than 352.
    EXPECT_GT(along, 0.9f * (GetParam().columns ? h : w) - 8.0f);  // spans start to stop
    ASSERT_FALSE(regions.regions.empty());
    EXPECT_EQ(regions.regions[0].name, "PDF417");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Pdf417Axes,
                         ::testing::Values(AxisCase{"text_upright.png", false}, AxisCase{"text_rot180.png", false},
                                           AxisCase{"text_rot90.png", true}, AxisCase{"compact_upright.png", false},
                                           AxisCase{"compact_rot90.png", true}));

TEST(Pdf417Axes, NothingInAnEmptyOrShortImage) {
    Gray g = load("blank.png");
    regions::Regions regions;
    EXPECT_TRUE(detect_axes(g.pixels, g.width, g.height, regions, 500).empty());
    EXPECT_TRUE(regions.regions.empty());
    std::vector<std::uint8_t> few(10, 0);
    // The pixel count is checked against width * height before any line is read: 10 bytes cannot
    // hold 100 x 100 pixels, so the answer is empty rather than a read past the end.
    EXPECT_TRUE(detect_axes(few, 100, 100, regions, 96).empty());  // fewer bytes than pixels
    EXPECT_TRUE(detect_axes(few, 0, 0, regions, 96).empty());
}

// --- Symbols drawn from chosen codeword matrices.

using testing::draw_symbol;
using testing::SymbolSpec;
using testing::symbol_words;

// "PDF417 DRAWN" in text compaction: Alpha values P D F then Mixed 4 1 7, space, Alpha D R A W N.
const std::vector<std::uint64_t> kDrawnData = {15 * 30 + 3, 5 * 30 + 28, 4 * 30 + 1, 7 * 30 + 26,
                                               28 * 30 + 3, 17 * 30 + 0, 22 * 30 + 13};
// Each codeword packs two values as 30 * first + second, so 15 * 30 + 3 = 453 is P and D. The
// value 28 switches to Mixed in the second codeword and back to Alpha in the fifth; twelve
// characters and two switches make the fourteen values of seven codewords. Changing the text means
// changing both constants.
const std::string kDrawnText = "PDF417 DRAWN";

std::vector<Detection> read_drawing(const testing::Drawing& d, regions::Regions& regions) {
    return detect_axes(d.pixels, d.width, d.height, regions, 96);
}

TEST(Pdf417Drawn, FullAndCompactSymbolsRead) {
    for (bool compact : {false, true}) {
        // Nine rows of four columns at level 2: 36 cells, of which 2^(2 + 1) = 8 are check
        // codewords.
        SymbolSpec spec{9, 4, 2, compact, {}};
        regions::Regions regions;
        auto found = read_drawing(draw_symbol(symbol_words(kDrawnData, spec), spec), regions);
        ASSERT_EQ(found.size(), 1u) << compact;
        EXPECT_EQ(found[0].text, kDrawnText);
        EXPECT_EQ(found[0].error, 0.0f);
        // The many lines that cross one symbol must merge into a single region, not one per line
        // or per threshold.
        EXPECT_EQ(regions.regions.size(), 1u);
    }
}

TEST(Pdf417Drawn, ErasedCellsUpToTheCheckCount) {
    // 9 x 4 cells with 16 check codewords. Cells drawn in a foreign cluster are never voted for.
    SymbolSpec spec{9, 4, 3, false, {}};
    const auto words = symbol_words(kDrawnData, spec);
    // The count of check codewords and one more, so both sides of the erasure limit are tried.
    for (std::uint64_t erased : {16u, 17u}) {
        spec.foreign_cells.clear();
        // Gives the odd cells 1, 3, 5 up to 33 for seventeen erasures. Cell 0, the length
        // descriptor, is never among them.
        for (std::uint64_t i = 0; i < erased; ++i) spec.foreign_cells.push_back(1 + (i * 2) % 35);
        std::sort(spec.foreign_cells.begin(), spec.foreign_cells.end());
        spec.foreign_cells.erase(std::unique(spec.foreign_cells.begin(), spec.foreign_cells.end()),
                                 spec.foreign_cells.end());
        // Guards the formula above: a repeated cell would leave fewer erasures than the loop count
        // claims, and the expected error and outcome below would no longer fit.
        ASSERT_EQ(spec.foreign_cells.size(), erased);
        regions::Regions regions;
        auto found = read_drawing(draw_symbol(words, spec), regions);
        if (erased <= 16) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].text, kDrawnText);
            // Each erased cell adds one to the error, so sixteen erasures are reported as exactly
            // 16.
            EXPECT_EQ(found[0].error, static_cast<float>(erased));
        } else {
            EXPECT_TRUE(found.empty());
            ASSERT_EQ(regions.regions.size(), 1u);  // located all the same
            EXPECT_EQ(regions.regions[0].name, "PDF417");
        }
    }
}

TEST(Pdf417Drawn, WrongCodewordsUpToHalfTheCheckCount) {
    SymbolSpec spec{9, 4, 3, false, {}};
    const auto clean = symbol_words(kDrawnData, spec);
    // A wrong codeword costs two check codewords, one to find its place and one to find its value,
    // so the 16 of level 3 repair eight of them where they repaired sixteen erasures.
    for (std::size_t errors : {8u, 9u}) {
        auto words = clean;
        // Adds 100 to 108 modulo 929, which always gives a different but valid codeword. It is
        // drawn in the proper cluster, so it wins its cell's vote and reaches the correction as an
        // error, not as an erasure. The indices 3, 6 up to 27 stay within the 36 cells and touch
        // both data and check codewords.
        for (std::size_t i = 0; i < errors; ++i) words[3 + 3 * i] = (words[3 + 3 * i] + 100 + i) % 929;
        regions::Regions regions;
        auto found = read_drawing(draw_symbol(words, spec), regions);
        if (errors == 8) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].text, kDrawnText);
            EXPECT_EQ(found[0].error, 8.0f);
        } else {
            EXPECT_TRUE(found.empty());
            EXPECT_EQ(regions.regions.size(), 1u);
        }
    }
}

TEST(Pdf417Drawn, ContentRules) {
    SymbolSpec spec{6, 3, 1, false, {}};
    // A data sequence with what the reader should make of it. An empty descriptor leaves the
    // length to symbol_words; a value forces that one into the symbol.
    struct Case {
        std::vector<std::uint64_t> data;
        std::optional<std::uint64_t> descriptor;
        bool decodes;
        bool reader_init;
    };
    // The symbol has 6 * 3 = 18 cells and 4 check codewords at level 1, so the matching length
    // descriptor is 14 and the forced 10 contradicts it.
    const std::vector<Case> cases = {
        {{921, 1}, std::nullopt, true, true},                // reader initialisation
        {{1, 928, 111, 100, 1}, std::nullopt, false, false},  // Macro PDF417 control block
        {{1}, 10, false, false},                              // length descriptor disagrees
        {{1}, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        regions::Regions regions;
        auto found = read_drawing(draw_symbol(symbol_words(c.data, spec, c.descriptor), spec), regions);
        // Asserted before the split on decodes: content that is refused must not remove the
        // located region.
        EXPECT_EQ(regions.regions.size(), 1u);
        if (!c.decodes) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        // Codeword 1 is 0 * 30 + 1, the Alpha values of A and B. The reader initialisation
        // codeword ahead of it sets the flag and adds nothing to the text.
        EXPECT_EQ(found[0].text, "AB");
        EXPECT_EQ(found[0].reader_initialization, c.reader_init);
    }
}

TEST(Pdf417Drawn, TwoLineReadingsAreNotASymbol) {
    // Only a few pixel lines of the first symbol row are kept: two readings are dropped, three are
    // located (but cannot be decoded from one symbol row).
    SymbolSpec spec{6, 3, 1, false, {}};
    const auto d = draw_symbol(symbol_words({1}, spec), spec, 2, 3);
    const std::uint64_t first = 2 * 2;  // below the quiet zone
    for (std::uint64_t lines : {2u, 3u}) {
        auto cut = d;
        for (std::uint64_t y = 0; y < cut.height; ++y) {
            if (y >= first && y < first + lines) continue;
            std::fill_n(cut.pixels.begin() + static_cast<std::ptrdiff_t>(y * cut.width), cut.width, 255);
        }
        regions::Regions regions;
        EXPECT_TRUE(detect_axes(cut.pixels, cut.width, cut.height, regions, 500).empty());
        // Three agreeing lines are the least that count as a symbol; one line fewer leaves no
        // region either.
        EXPECT_EQ(regions.regions.size(), lines == 2 ? 0u : 1u) << lines;
    }
}

// --- Group metadata and cell voting on synthetic rows.

// The rows of a symbol as a perfect reader would see them.
std::vector<Row> symbol_rows(std::uint64_t rows, std::uint64_t columns, std::uint64_t level, bool compact,
                             const std::vector<std::uint64_t>& words) {
    std::vector<Row> out;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t base = 30 * (r / 3);
        const std::uint64_t k = r % 3;
        // The three indicator values, one per cluster, repeat every three rows on top of 30 * (r /
        // 3). For 12 rows, 4 columns and level 2 they are 3, 8 and 3; row 7 has base 60 and
        // cluster 1, so its left indicator is 68.
        const std::uint64_t left[3] = {(rows - 1) / 3, 3 * level + (rows - 1) % 3, columns - 1};
        // The same values shifted by one cluster, so a row with both indicators carries two
        // different kinds. Row 7 of the example has 60 + 3 = 63 on the right.
        const std::uint64_t right[3] = {columns - 1, (rows - 1) / 3, 3 * level + (rows - 1) % 3};
        Row row;
        row.cluster = k;
        row.left = base + left[k];
        // A compact symbol has no right indicator, so the field stays unset and each row gives
        // only one vote.
        if (!compact) row.right = base + right[k];
        for (std::uint64_t c = 0; c < columns; ++c) row.codewords.emplace_back(words[r * columns + c]);
        row.start = 10;
        row.end = 200;
        row.line = static_cast<float>(r);
        out.push_back(row);
    }
    return out;
}

TEST(Pdf417Metadata, FromIndicators) {
    std::vector<std::uint64_t> words(12 * 4, 0);
    for (bool compact : {false, true}) {
        auto rows = symbol_rows(12, 4, 2, compact, words);
        for (bool strict : {false, true}) {
            auto m = group_metadata(rows, strict);
            ASSERT_TRUE(m.has_value());
            // Undoes the indicator arithmetic: 3 and 8 % 3 = 2 give 3 * 3 + 2 + 1 = 12 rows, 8 / 3
            // = 2 is the level and so 8 check codewords, and 3 + 1 gives 4 columns.
            EXPECT_EQ(*m, (Metadata{12, 4, 8}));
        }
    }
    // Rows of one cluster only: the other kinds have no votes without right indicators.
    auto rows = symbol_rows(12, 4, 2, true, words);
    // Keeps rows 0, 3, 6 and 9, whose left indicators all tell the same thing, a third of the row
    // count. However many such rows agree, the level and the columns stay unknown.
    std::vector<Row> cluster0;
    for (const Row& r : rows) {
        if (r.cluster == 0) cluster0.push_back(r);
    }
    EXPECT_FALSE(group_metadata(cluster0, false));
    // A single vote per kind is enough loosely, not strictly.
    std::vector<Row> three(rows.begin(), rows.begin() + 3);
    EXPECT_TRUE(group_metadata(three, false));
    // The first three compact rows cover the three clusters once each, so every kind has a value
    // but none has a second vote to confirm it.
    EXPECT_FALSE(group_metadata(three, true));
}

TEST(Pdf417Metadata, RejectsImpossibleGeometry) {
    // Sized for the largest case, 90 * 30 = 2700 cells, since symbol_rows indexes the words by row
    // and column. The contents play no part in the metadata.
    std::vector<std::uint64_t> words(90 * 30, 0);
    // 90 rows by 30 columns exceeds 928 codewords.
    EXPECT_FALSE(group_metadata(symbol_rows(90, 30, 2, false, words), false));
    // Level 8 needs more than 512 cells.
    EXPECT_FALSE(group_metadata(symbol_rows(30, 10, 8, false, words), false));
    // The accepted counterpart: 30 * 20 = 600 cells hold the 512 check codewords of level 8 with
    // room for data, where 30 * 10 = 300 cannot.
    EXPECT_TRUE(group_metadata(symbol_rows(30, 20, 8, false, words), false));
}

TEST(Pdf417Cells, MajorityLargerOnTiesAndErasures) {
    // Each map goes from codeword to its number of votes. Cell 0 has a clear winner, cell 1 a tie
    // that the larger codeword takes, and cell 2 no votes at all.
    std::vector<std::map<std::uint64_t, std::uint64_t>> cells(4);
    cells[0] = {{5, 2}, {7, 1}};
    cells[1] = {{5, 1}, {7, 1}};
    cells[3] = {{900, 3}};
    std::vector<std::uint64_t> erasures;
    auto out = resolve_cells(cells, erasures);
    // A cell without votes still gets a value, 0, so the output keeps one codeword per cell; only
    // the erasure list tells it from a real 0.
    EXPECT_EQ(out, (std::vector<std::uint64_t>{5, 7, 0, 900}));
    EXPECT_EQ(erasures, (std::vector<std::uint64_t>{2}));
}

TEST(Pdf417Lines, KeptEdgesAreThoseOfTheLinesThresholded) {
    // An axis scan keeps each line's edges under the index of the line it read, rows and columns
    // apart (a column read downwards), for the localisation to use instead of thresholding again.
    for (const char* file : {"text_upright.png", "text_rot90.png"}) {
        Gray g = load(file);
        regions::Regions regions;
        LineEdges edges;
        detect_axes(g.pixels, g.width, g.height, regions, 96, &edges);
        for (const bool columns : {false, true}) {
            const std::uint64_t lines = columns ? g.width : g.height;
            const std::uint64_t along = columns ? g.height : g.width;
            std::uint64_t kept = 0;
            for (std::uint64_t mode : {kThresholdOtsu, kThresholdLocalMean}) {
                // Runs two past the last line, so an entry filed under an index outside the image
                // is caught by the assertion instead of passing unseen.
                for (std::uint64_t index = 0; index < lines + 2; ++index) {
                    const auto line = edges.find(columns, mode, index);
                    if (!line) continue;
                    ASSERT_LT(index, lines) << file;
                    ++kept;
                    std::vector<std::uint8_t> samples(along), binary;
                    for (std::uint64_t k = 0; k < along; ++k) {
                        // A column is gathered with a stride of the image width, top to bottom; a
                        // row is contiguous.
                        samples[k] = g.pixels[columns ? k * g.width + index : index * g.width + k];
                    }
                    std::vector<std::uint64_t> offsets;
                    threshold_into(samples, mode, binary);
                    transition_offsets_into(binary, offsets);
                    // The form of std::equal with both ends also compares the lengths, so a
                    // missing or extra edge fails too.
                    EXPECT_TRUE(std::equal(line->offsets.begin(), line->offsets.end(), offsets.begin(), offsets.end()))
                        << file << (columns ? " column " : " row ") << index << " mode " << mode;
                    // The offsets say where the colour changes but not which colour comes first,
                    // so the colours at both ends are kept beside them and checked here.
                    EXPECT_EQ(line->first_dark, binary.front() != 0) << file << " line " << index;
                    EXPECT_EQ(line->last_dark, binary.back() != 0) << file << " line " << index;
                }
            }
            // Without this the loops above would pass on an empty store. The count takes both
            // threshold modes together, for each direction.
            EXPECT_GT(kept, 96u) << file << (columns ? " columns" : " rows");
        }
    }
}

TEST(Pdf417Lines, FirstKeptEdgesHold) {
    const std::vector<std::uint64_t> first{0, 3, 7, 10}, second{0, 5, 10};
    LineEdges edges;
    edges.keep(false, kThresholdOtsu, 4, {first, true, false});
    // Differs from the first entry in its offsets and both flags, so if it replaced any part, one
    // of the checks on the row below would fail.
    edges.keep(false, kThresholdOtsu, 4, {second, false, true});  // the same line again: ignored
    // Shares index 4 with the row above; only direction and mode keep the two apart.
    edges.keep(true, kThresholdLocalMean, 4, {second, false, true});
    edges.keep(false, 2, 1, {second, false, false});  // modes the localisation does not use
    // Empty offsets are the same as no entry: looking up index 6 later finds nothing.
    edges.keep(false, kThresholdOtsu, 6, {{}, false, false});
    const auto row = edges.find(false, kThresholdOtsu, 4);
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(std::equal(row->offsets.begin(), row->offsets.end(), first.begin(), first.end()));
    EXPECT_TRUE(row->first_dark);
    EXPECT_FALSE(row->last_dark);
    const auto column = edges.find(true, kThresholdLocalMean, 4);
    ASSERT_TRUE(column.has_value());
    EXPECT_TRUE(std::equal(column->offsets.begin(), column->offsets.end(), second.begin(), second.end()));
    EXPECT_TRUE(column->last_dark);
    // Each lookup misses for its own reason: the mode or the direction has no entry at index 4,
    // index 3 was passed over, index 6 was kept empty, 99 lies past everything kept, and mode 2 is
    // not stored.
    for (const auto& [columns, mode, index] : std::vector<std::tuple<bool, std::uint64_t, std::uint64_t>>{
             {false, kThresholdLocalMean, 4}, {true, kThresholdOtsu, 4}, {false, kThresholdOtsu, 3},
             {false, kThresholdOtsu, 6}, {false, kThresholdOtsu, 99}, {false, 2, 1}}) {
        EXPECT_FALSE(edges.find(columns, mode, index).has_value()) << columns << " " << mode << " " << index;
    }
}

}  // namespace
}  // namespace brontive::multiformat::pdf417
