/*
 * Checks the QR decoder from its tables up to whole module matrices. The constants and codeword
 * layouts are tested first, since decode_matrix and the damage helpers here rest on them. The
 * decoding tests then take symbols from one shared fixture table, change copies of their modules
 * (codewords, format copies, version blocks, remainder modules or random places) and expect the
 * symbol's own text or no result. Matrices are row by row, one byte per module, with index row *
 * dim + column.
 */
#include "multiformat/qr/decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <thread>

#include "multiformat/qr/layout.h"
#include "multiformat/qr/tables.h"
#include "qr_fixtures.h"
#include "support/damage.h"
#include "support/error.h"

namespace brontive::multiformat::qr {
namespace {

using testing::load_table_symbols;
using testing::TableSymbol;
using testing::transpose;

// Loaded on first use and kept for the whole run, so the references that find_symbol hands out
// stay valid. Tests must copy a symbol's modules before changing them.
const std::vector<TableSymbol>& symbols() {
    static const std::vector<TableSymbol> all = load_table_symbols();
    return all;
}

// Returns the first match, whatever its mask; tests that depend on the mask read it from the
// symbol. A missing entry throws and so fails the calling test.
const TableSymbol& find_symbol(std::uint64_t version, unsigned level) {
    for (const auto& s : symbols()) {
        if (s.version == version && s.level == level) return s;
    }
    throw std::runtime_error("fixture missing");
}

// Inverts all eight modules of codeword k of the interleaved codeword stream.
void flip_codeword(std::vector<std::uint8_t>& m, std::uint64_t version, std::size_t k) {
    // The layout lists the data modules in reading order, so codeword k is elements 8 * k to 8 * k
    // + 7: codeword 3 is elements 24 to 31. Inverting modules inverts the unmasked bits too, so
    // the codeword is always wrong whatever the mask. The caller keeps k below size / 8.
    const auto& elements = LAYOUTS[version];
    for (std::size_t i = 8 * k; i < 8 * k + 8; ++i) m[elements[i].index] ^= 1;
}

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(QrTables, FormatWords) {
    // Entry 0 has only zero data and check bits, so what remains is the fixed pattern that is
    // XORed over each format word.
    EXPECT_EQ(kFormatWords[0], 0x5412);
    EXPECT_EQ(kFormatWords[31], 0x2BED);
    for (unsigned i = 0; i < 32; ++i) {
        for (unsigned j = i + 1; j < 32; ++j) {
            // A distance of 7 between any two words is what makes up to three wrong bits
            // repairable: such a word is still at least four bits from every other one.
            EXPECT_GE(std::popcount(static_cast<unsigned>(kFormatWords[i] ^ kFormatWords[j])), 7);
        }
        // At least five dark and five light bits in each word put an all-light or all-dark copy
        // out of reach of the three-bit limit. The format tests below rely on this when they blank
        // one copy.
        EXPECT_GE(std::popcount(static_cast<unsigned>(kFormatWords[i])), 5);
        EXPECT_GE(std::popcount(static_cast<unsigned>(kFormatWords[i] ^ 0x7FFF)), 5);
    }
}

TEST(QrTables, AlignmentPositions) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(alignment_positions(1), V{});
    EXPECT_EQ(alignment_positions(2), (V{6, 18}));
    EXPECT_EQ(alignment_positions(7), (V{6, 22, 38}));
    // Version 32 is the standard's exception to the usual spacing, so it needs a check of its own.
    EXPECT_EQ(alignment_positions(32), (V{6, 34, 60, 86, 112, 138}));
    EXPECT_EQ(alignment_positions(36), (V{6, 24, 50, 76, 102, 128, 154}));
    EXPECT_EQ(alignment_positions(40), (V{6, 30, 58, 86, 114, 142, 170}));
    // The last centre lies 7 modules before the edge: version 7 has dimension 45 and ends at 38,
    // which is 4 * 7 + 10.
    for (std::uint64_t v = 2; v <= 40; ++v) EXPECT_EQ(alignment_positions(v).back(), 4 * v + 10);
    EXPECT_EQ(alignment_positions(41), V{});
}

// The widths change between versions 9 and 10 and between 26 and 27, so the probes sit on those
// borders.
TEST(QrTables, CountWidthsByVersionClass) {
    EXPECT_EQ(count_bits(CountMode::kNumeric, 9), 10u);
    EXPECT_EQ(count_bits(CountMode::kNumeric, 10), 12u);
    EXPECT_EQ(count_bits(CountMode::kNumeric, 27), 14u);
    EXPECT_EQ(count_bits(CountMode::kAlphanumeric, 26), 11u);
    EXPECT_EQ(count_bits(CountMode::kByte, 1), 8u);
    EXPECT_EQ(count_bits(CountMode::kByte, 40), 16u);
    EXPECT_EQ(count_bits(CountMode::kKanji, 27), 12u);
}

TEST(QrLayout, LengthsAndDistinctDataModules) {
    // 26 codewords of 8 bits. Version 2 has 44 codewords and 7 remainder modules, 44 * 8 + 7 =
    // 359, and the layout includes the remainder.
    EXPECT_EQ(layout(1).size(), 208u);
    EXPECT_EQ(layout(2).size(), 359u);
    EXPECT_EQ(layout(7).size(), 1568u);
    EXPECT_EQ(layout(40).size(), 29648u);
    for (std::uint64_t v : {1u, 6u, 7u, 21u, 32u, 40u}) {
        const auto& l = LAYOUTS[v];
        std::set<std::uint16_t> seen;
        for (const auto& e : l) seen.insert(e.index);
        // A set as large as the layout means no module is listed twice; a repeated one would be
        // read into two bits and a flip would undo itself.
        EXPECT_EQ(seen.size(), l.size()) << v;
        const std::uint64_t dim = 4 * v + 17;
        // The first data module is the bottom-right corner; the next is its left neighbour.
        EXPECT_EQ(l[0].index, dim * dim - 1);
        EXPECT_EQ(l[1].index, dim * dim - 2);
    }
    // Mask bit 0 is (row + column) even.
    for (const auto& e : LAYOUTS[1]) {
        // Index 440 in a symbol of dimension 21 is row 20, column 20; the sum 40 is even, so mask
        // 0 inverts that module and its bit is set.
        const unsigned r = e.index / 21, c = e.index % 21;
        EXPECT_EQ(e.mask_bits & 1, (r + c) % 2 == 0 ? 1 : 0);
    }
}

TEST(QrLayout, SharedTableIsBuiltOnceAcrossThreads) {
    std::vector<const std::vector<LayoutElement>*> seen(8);
    std::vector<std::thread> threads;
    // The vector has its eight slots before any thread starts and each thread writes only its own,
    // so the only shared state under test is the table. The joins come before the addresses are
    // compared.
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = &LAYOUTS[23]; });
    for (auto& th : threads) th.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->size(), layout(23).size());
    // Versions outside 1 to 40 throw instead of indexing past the table.
    EXPECT_THROW(LAYOUTS[0], InternalError);
    EXPECT_THROW(LAYOUTS[41], InternalError);
}

// Every version at every level (the longest digit string zint fits), plus every mask and level
// at versions 1, 7 and 40. These symbols check the block table, the masks and the layouts.
TEST(QrDecodeMatrix, EveryZintTableSymbol) {
    ASSERT_EQ(symbols().size(), 232u);
    std::set<std::pair<std::uint64_t, unsigned>> entries;
    std::set<std::pair<std::uint64_t, unsigned>> masks;
    for (const auto& s : symbols()) {
        auto p = decode_matrix(s.modules, s.dim);
        ASSERT_TRUE(p.has_value()) << "version " << s.version << " level " << s.level;
        EXPECT_EQ(p->text, s.text) << "version " << s.version << " level " << s.level;
        EXPECT_EQ(p->bytes, as_bytes(s.text));
        // Zero corrections matter as much as the text: a small mistake in a mask or layout could
        // be repaired by the check codewords and go unnoticed.
        EXPECT_EQ(p->corrected, 0u);
        EXPECT_FALSE(p->gs1);
        EXPECT_FALSE(p->reader_initialization);
        EXPECT_FALSE(p->structured_append.has_value());
        entries.insert({s.version, s.level});
        masks.insert({s.version, s.mask});
    }
    // 40 versions times 4 levels. The table is larger because versions 1, 7 and 40 repeat with
    // other masks.
    EXPECT_EQ(entries.size(), 160u);
    for (std::uint64_t v : {1u, 7u, 40u})
        for (unsigned m = 0; m < 8; ++m) EXPECT_TRUE(masks.count({v, m})) << v << " " << m;
}

TEST(QrDecodeMatrix, MirroredSymbolsDecodeOnlyAfterTransposing) {
    for (const auto& s : symbols()) {
        if (s.version != 1 && s.version != 7 && s.version != 40) continue;
        const auto mirrored = transpose(s.modules, s.dim);
        // The decoder does not try the mirrored reading itself; a caller that may hold a mirrored
        // symbol has to transpose it and call again.
        EXPECT_FALSE(decode_matrix(mirrored, s.dim).has_value()) << s.version << " " << s.mask;
        auto p = decode_matrix(transpose(mirrored, s.dim), s.dim);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->text, s.text);
    }
}

TEST(QrDecodeMatrix, CorrectsUpToHalfTheCheckCodewordsPerBlockAndSumsThem) {
    // Version 7-L has two blocks of 20 check codewords; the first codewords of the stream
    // alternate between the two blocks.
    const TableSymbol& s = find_symbol(7, kLevelL);
    // The table is indexed by level and then by version - 1, so version 7 is entry 6.
    ASSERT_EQ(kBlockTable[kLevelL][6].blocks, 2);
    ASSERT_EQ(kBlockTable[kLevelL][6].check, 20);
    auto m = s.modules;
    // Codewords 0 to 19 alternate between the blocks, which puts ten errors in each, exactly the
    // half of 20 that can be repaired. The reported count is the sum over both blocks.
    for (std::size_t k = 0; k < 20; ++k) flip_codeword(m, 7, k);
    auto p = decode_matrix(m, s.dim);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, s.text);
    EXPECT_EQ(p->corrected, 20u);
    // Codeword 20 is even and falls to block 0. One block past its limit must fail the whole
    // symbol although the other is still repairable.
    flip_codeword(m, 7, 20);  // an eleventh error in block 0
    EXPECT_FALSE(decode_matrix(m, s.dim).has_value());

    // Errors in the last (check) codewords of a version 40-H symbol, many blocks at once.
    const TableSymbol& big = find_symbol(40, kLevelH);
    auto mb = big.modules;
    const std::size_t total = LAYOUTS[40].size() / 8;
    // The check codewords are interleaved over the 81 blocks, so the last 81 * 3 = 243 of the
    // stream are three errors in each block.
    for (std::size_t k = total - 81 * 3; k < total; ++k) flip_codeword(mb, 40, k);
    auto pb = decode_matrix(mb, big.dim);
    ASSERT_TRUE(pb.has_value());
    EXPECT_EQ(pb->text, big.text);
    EXPECT_EQ(pb->corrected, 81u * 3);
}

TEST(QrDecodeMatrix, RandomDamageGivesTheTextOrNothing) {
    // Modules flipped anywhere (function patterns and format words included) in symbols of every
    // level: the symbol's own text or nothing, never another text. The damage grows past what
    // the check codewords repair, so both outcomes occur. Noise is no symbol at all.
    std::uint32_t state = 2024;
    // A linear generator that wraps at 32 bits, so each run sees the same damage. The shift drops
    // the lowest bits, which repeat with very short periods and would make poor coin flips for the
    // noise.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    test::DamageSweep sweep;
    for (const TableSymbol& s : symbols()) {
        if (s.version > 10) continue;
        for (int round = 0; round < 20; ++round) {
            auto m = s.modules;
            const int flips = 3 * (round + 1);
            // The same module can be drawn twice and turn back, so the flip count, 3 in the first
            // round to 60 in the last, is an upper bound on the damage.
            for (int i = 0; i < flips; ++i) m[next() % m.size()] ^= 1;
            sweep.take(decode_matrix(m, s.dim), s.text,
                       "version " + std::to_string(s.version) + " level " + std::to_string(s.level) + " with " +
                           std::to_string(flips) + " flips");
        }
    }
    sweep.expect_both_outcomes();
    for (std::uint64_t version : {1u, 2u, 7u, 20u}) {
        const std::uint64_t dim = 4 * version + 17;
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::uint8_t> noise(dim * dim);
            for (auto& m : noise) m = static_cast<std::uint8_t>(next() & 1);
            const auto p = decode_matrix(noise, dim);
            // The message is evaluated only when the check fails, that is when p holds a value, so
            // reading p->text here is valid.
            EXPECT_FALSE(p.has_value()) << "version " << version << " trial " << trial << " read " << p->text;
        }
    }
}

void set_copy_a(std::vector<std::uint8_t>& m, std::uint16_t word) {
    // Row and column of each format bit, highest bit first, around the top left finder. Row 8
    // column 6 and row 6 column 8 are skipped because they belong to the timing patterns.
    const int cells[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                              {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
    for (int i = 0; i < 15; ++i) m[cells[i][0] * 21 + cells[i][1]] = (word >> (14 - i)) & 1;
}

void set_copy_b(std::vector<std::uint8_t>& m, std::uint16_t word) {
    // Bits 14 to 8 go up column 8 from row 20 to row 14, then bits 7 to 0 go right along row 8
    // from column 13 to 20. Row 13 of column 8, the module that is always dark, is left alone. The
    // 21 ties both helpers to version 1.
    for (int k = 0; k < 7; ++k) m[(20 - k) * 21 + 8] = (word >> (14 - k)) & 1;
    for (int k = 0; k < 8; ++k) m[8 * 21 + 13 + k] = (word >> (7 - k)) & 1;
}

TEST(QrDecodeMatrix, FormatCopiesAndTheDistanceRule) {
    const TableSymbol& s = find_symbol(1, kLevelM);
    const unsigned index = 0 * 8 + s.mask;  // level M has indicator 0
    const std::uint16_t word = kFormatWords[index];
    {
        auto m = s.modules;  // copy A destroyed by three bits, copy B all light
        // Three flipped bits are the most that is accepted. The blank copy B is at least five bits
        // from every word, so it can neither help nor compete.
        set_copy_a(m, word ^ 0b100000100000001);
        set_copy_b(m, 0);
        auto p = decode_matrix(m, 21);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->text, s.text);
        set_copy_b(m, 0x7FFF);  // all dark
        EXPECT_TRUE(decode_matrix(m, 21).has_value());
    }
    {
        auto m = s.modules;  // copy A destroyed, copy B alone is exact
        set_copy_a(m, 0);
        EXPECT_TRUE(decode_matrix(m, 21).has_value());
    }
    {
        auto m = s.modules;  // four wrong bits in both copies
        // Four bits are flipped in each copy, at opposite ends of the word. The copies are not
        // combined bit by bit, so neither one comes within three bits of the true word.
        set_copy_a(m, word ^ 0b000000000001111);
        set_copy_b(m, word ^ 0b111100000000000);
        EXPECT_FALSE(decode_matrix(m, 21).has_value());
    }
    {
        auto m = s.modules;  // equally near two different words
        set_copy_a(m, word ^ 1);
        // Each copy is one bit from its own word, and the words differ. With nothing to prefer one
        // over the other, the result is none rather than the first found. The modulo keeps the
        // index within the 32 words.
        set_copy_b(m, kFormatWords[(index + 1) % 32] ^ 1);
        EXPECT_FALSE(decode_matrix(m, 21).has_value());
    }
    EXPECT_EQ(nearest_format(kFormatWords[5], 0), 5u);
    // Distances 3 and 4 to the same word: the nearer copy decides. In the next check both are at 4
    // and no word is accepted.
    EXPECT_EQ(nearest_format(kFormatWords[5] ^ 0b111, kFormatWords[5] ^ 0b1111), 5u);
    EXPECT_EQ(nearest_format(kFormatWords[5] ^ 0b1111, kFormatWords[5] ^ 0b11110000), std::nullopt);
}

TEST(QrDecodeMatrix, VersionComesFromTheDimensionAlone) {
    const TableSymbol& s = find_symbol(7, kLevelQ);
    auto m = s.modules;
    const std::uint64_t dim = s.dim;
    for (std::uint64_t r = 0; r < 6; ++r) {
        // The two version blocks, 6 x 3 modules beside the finders: columns 34 to 36 for dimension
        // 45, and the same cells transposed. One is made all light and the other all dark, so
        // neither holds a version.
        for (std::uint64_t c = dim - 11; c < dim - 8; ++c) {
            m[r * dim + c] = 0;
            m[c * dim + r] = 1;
        }
    }
    auto p = decode_matrix(m, dim);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, s.text);
}

TEST(QrDecodeMatrix, RemainderModulesNeverMatter) {
    const TableSymbol& s = find_symbol(2, kLevelL);
    auto m = s.modules;
    const auto& l = LAYOUTS[2];
    ASSERT_EQ(l.size() - (l.size() / 8) * 8, 7u);
    // Flips elements 352 to 358, the seven modules after the last full codeword. Since they belong
    // to no codeword, even the correction count must stay 0.
    for (std::size_t i = (l.size() / 8) * 8; i < l.size(); ++i) m[l[i].index] ^= 1;
    auto p = decode_matrix(m, s.dim);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->corrected, 0u);
    EXPECT_EQ(p->text, s.text);
}

TEST(QrDecodeMatrix, AnyNonzeroModuleCountsAsDark) {
    const TableSymbol& s = find_symbol(3, kLevelH);
    auto m = s.modules;
    // Dark becomes 2, so a decoder that looked at the lowest bit or compared with 1 would see a
    // blank symbol.
    for (auto& b : m) b = static_cast<std::uint8_t>(b * 2);  // 0 and 2
    auto p = decode_matrix(m, s.dim);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, s.text);
}

TEST(QrDecodeMatrix, RejectsBadShapesWithoutReading) {
    const std::vector<std::uint8_t> none;
    // Valid dimensions are 4 * version + 17. Here 17 would be version 0 and 181 version 41, while
    // 20, 22 and 178 fall between versions. Each matrix has the matching size, so only the
    // dimension can be refused.
    for (std::uint64_t dim : {0u, 17u, 20u, 22u, 178u, 181u}) {
        std::vector<std::uint8_t> m(dim * dim, 0);
        EXPECT_FALSE(decode_matrix(m, dim).has_value()) << dim;
    }
    const TableSymbol& s = find_symbol(1, kLevelL);
    auto longer = s.modules;
    longer.push_back(0);
    EXPECT_FALSE(decode_matrix(longer, 21).has_value());
    // One module short of 441. The size must match exactly, as the longer copy above is refused
    // too.
    EXPECT_FALSE(decode_matrix(std::span(s.modules).first(440), 21).has_value());
    EXPECT_FALSE(decode_matrix(none, 21).has_value());
    // A blank or solid matrix has no format word nearby.
    EXPECT_FALSE(decode_matrix(std::vector<std::uint8_t>(441, 0), 21).has_value());
    EXPECT_FALSE(decode_matrix(std::vector<std::uint8_t>(441, 1), 21).has_value());
}

}  // namespace
}  // namespace brontive::multiformat::qr
