/*
 * Checks the Data Matrix decoder at two levels. Module matrices, one byte per module, go through
 * decode_matrix and read_codewords, with fixtures read intact, damaged or replaced by noise. Short
 * codeword lists written by hand go straight to decode_data, which skips placement and error
 * correction, so each encodation and each refusal can be tested on its own. In those lists an
 * absent result means the data was refused, and the expected texts are UTF-8.
 */
#include "multiformat/datamatrix/decode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "multiformat/datamatrix/symbols.h"
#include "support/damage.h"

namespace brontive::multiformat::datamatrix {
namespace {

using testing::Fixture;
using testing::load_fixtures;

// Takes ints so that computed values such as v / 256 can stand in the braces without a narrowing
// error; values past 255 would wrap.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Keeps a refusal (nullopt) distinct from a text, so EXPECT_FALSE on the result checks that the
// data was refused.
std::optional<std::string> text_of(std::initializer_list<int> values) {
    const auto payload = decode_data(bytes_of(values));
    if (!payload) return std::nullopt;
    return payload->text;
}

TEST(DataMatrixDecode, ReadsEveryZintSymbol) {
    const auto fixtures = load_fixtures();
    ASSERT_GE(fixtures.size(), 60u);
    std::set<std::pair<std::uint64_t, std::uint64_t>> sizes;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.label);
        ASSERT_EQ(f.modules.size(), f.rows * f.cols);
        const auto payload = decode_matrix(f.modules, f.cols, f.rows);
        ASSERT_TRUE(payload.has_value());
        sizes.insert({f.rows, f.cols});
        EXPECT_EQ(payload->text, f.text);
        EXPECT_EQ(payload->corrected, 0u);
        EXPECT_EQ(payload->gs1, f.flags.find('g') != std::string::npos);
        EXPECT_EQ(payload->reader_initialization, f.flags.find('r') != std::string::npos);
        // The flags start with "a=" for a structured append symbol; its file id begins after the
        // first six characters.
        if (f.flags.rfind("a=", 0) == 0) {
            ASSERT_TRUE(payload->structured_append.has_value());
            EXPECT_EQ(payload->structured_append->index, 2u);
            EXPECT_EQ(payload->structured_append->count, 3u);
            ASSERT_TRUE(payload->structured_append->id.has_value());
            EXPECT_EQ(*payload->structured_append->id, f.flags.substr(6));
            EXPECT_FALSE(payload->structured_append->parity.has_value());
        } else {
            EXPECT_FALSE(payload->structured_append.has_value());
        }
        // A nonzero latch names the codeword that must occur in the symbol. Without this check, a
        // fixture encoded in some other way would pass on its text alone. Only the data codewords
        // are searched, as a check codeword could equal the latch by chance.
        if (f.latch != 0) {
            const auto codewords = read_codewords(f.modules, f.cols, f.rows);
            ASSERT_TRUE(codewords.has_value());
            const SymbolSize* size = find_size(f.rows, f.cols);
            bool found = false;
            for (std::uint64_t j = 0; j < size->data_codewords; ++j) {
                found = found || (*codewords)[j] == f.latch;
            }
            EXPECT_TRUE(found) << "the symbol does not use the encodation under test";
        }
    }
    // The set holds distinct sizes, so equal counts mean that the fixtures cover the whole size
    // table.
    EXPECT_EQ(sizes.size(), kSymbolSizeCount);
}

TEST(DataMatrixDecode, CorrectsDamagedModulesAndCountsThem) {
    const auto fixtures = load_fixtures();
    for (const Fixture& f : fixtures) {
        if (f.label != "full24" && f.label != "size31" && f.label != "size30") continue;
        const auto clean = read_codewords(f.modules, f.cols, f.rows);
        SCOPED_TRACE(f.label);
        std::vector<std::uint8_t> damaged = f.modules;
        // A solid block of modules inside the data area spoils a handful of codewords.
        for (std::uint64_t r = 2; r < 5; ++r) {
            // XOR with 1 turns each of the nine modules to its opposite, so the damage is certain
            // whatever the symbol holds there.
            for (std::uint64_t c = 2; c < 5; ++c) damaged[r * f.cols + c] ^= 1;
        }
        const auto spoiled = read_codewords(damaged, f.cols, f.rows);
        int differ = 0;
        // The number of spoiled codewords serves only as the message if decoding fails.
        for (std::size_t i = 0; i < clean->size(); ++i) differ += (*clean)[i] != (*spoiled)[i];
        const auto payload = decode_matrix(damaged, f.cols, f.rows);
        ASSERT_TRUE(payload.has_value()) << differ;
        EXPECT_EQ(payload->text, f.text);
        EXPECT_GT(payload->corrected, 0u);
        // Far too much damage is refused, not misread.
        for (std::size_t i = 0; i < damaged.size(); i += 2) damaged[i] ^= 1;
        EXPECT_FALSE(decode_matrix(damaged, f.cols, f.rows).has_value());
    }
}

// One module short of 12 x 12, then a matching length for a size that does not exist, then nothing
// at all. decode_matrix takes columns before rows, while find_size takes rows first.
TEST(DataMatrixDecode, RejectsUnknownSizesAndWrongLengths) {
    std::vector<std::uint8_t> modules(144, 0);
    EXPECT_FALSE(decode_matrix(std::span(modules).first(143), 12, 12).has_value());
    std::vector<std::uint8_t> odd(12 * 14, 0);
    EXPECT_FALSE(decode_matrix(odd, 14, 12).has_value());
    EXPECT_FALSE(decode_matrix({}, 0, 0).has_value());
}

// The 1558 data codewords do not divide evenly among the ten blocks of this size, so block lengths
// differ, while each block has the same 62 check codewords.
TEST(DataMatrixDecode, LargestSymbolBlockLayout) {
    const SymbolSize* size = find_size(144, 144);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->data_codewords, 1558u);
    EXPECT_EQ(size->check_codewords / size->blocks, 62u);
    const SymbolSize* smallest = find_size(10, 10);
    ASSERT_NE(smallest, nullptr);
    EXPECT_EQ(smallest->data_codewords, 3u);
    EXPECT_EQ(smallest->check_codewords, 5u);
}

TEST(DataMatrixDecode, AsciiCodewords) {
    // Codewords 130 to 229 are digit pairs offset by 130, so these are the two ends of the range.
    EXPECT_EQ(text_of({130, 229}), "0099");
    // 66 stands for 65, and the upper shift adds 128: 193 is 0xC1.
    EXPECT_EQ(text_of({235, 66}), "\xC3\x81");  // upper shift: 0xC1 read as Latin-1
    EXPECT_EQ(text_of({66, 129, 0, 0}), "A");   // pad ends the data, the rest is ignored
    // An unlatch in ASCII is accepted as the last codeword and adds no text, but not with data
    // after it.
    EXPECT_EQ(text_of({66, 254}), "A");
    EXPECT_FALSE(text_of({66, 254, 66}));
    EXPECT_FALSE(text_of({66, 235}));  // upper shift pending at the end
    EXPECT_FALSE(text_of({129}));      // nothing written
    EXPECT_FALSE(text_of({}));
    for (int bad : {0, 242, 253, 255}) EXPECT_FALSE(text_of({66, bad})) << bad;
}

TEST(DataMatrixDecode, FunctionCodewords) {
    // In first place 232 marks the data as GS1 and writes nothing; further on, as in the next
    // case, it writes the separator 0x1D and leaves the mark unset.
    auto gs1 = decode_data(bytes_of({232, 131, 132}));
    ASSERT_TRUE(gs1);
    EXPECT_TRUE(gs1->gs1);
    EXPECT_EQ(gs1->text, "0102");
    auto separator = decode_data(bytes_of({66, 232, 67}));
    ASSERT_TRUE(separator);
    EXPECT_FALSE(separator->gs1);
    EXPECT_EQ(separator->text, "A\x1D" "B");
    EXPECT_EQ(separator->bytes, bytes_of({'A', 0x1D, 'B'}));

    // The macro codewords 236 and 237 wrap the text: a header goes before it and a trailer, 0x1E
    // 0x04, after the last character.
    EXPECT_EQ(text_of({236, 66}), "[)>\x1E" "05\x1D" "A\x1E\x04");
    EXPECT_EQ(text_of({237, 66}), "[)>\x1E" "06\x1D" "A\x1E\x04");

    auto init = decode_data(bytes_of({234, 66}));
    ASSERT_TRUE(init);
    EXPECT_TRUE(init->reader_initialization);
    // Reader initialization is accepted only as the first codeword.
    EXPECT_FALSE(text_of({66, 234}));

    // In 0x21 the high four bits, 2, give index 2 + 1 = 3, and the low four bits, 1, give count 17
    // - 1 = 16. The two file id codewords become three digits each.
    auto append = decode_data(bytes_of({233, 0x21, 1, 2, 66}));
    ASSERT_TRUE(append);
    ASSERT_TRUE(append->structured_append);
    EXPECT_EQ(append->structured_append->index, 3u);
    EXPECT_EQ(append->structured_append->count, 16u);
    EXPECT_EQ(append->structured_append->id, "001002");
    EXPECT_FALSE(text_of({66, 233, 0x21, 1, 2}));
    EXPECT_FALSE(text_of({233, 0x20, 1, 2, 66}));  // count bits 0
    EXPECT_FALSE(text_of({233, 0x21, 0, 2, 66}));  // file id outside 1..254
    EXPECT_FALSE(text_of({233, 0x21, 1}));
}

TEST(DataMatrixDecode, EciSegments) {
    // ECI 26 (UTF-8) then "é" carried in Base 256 as C3 A9; bytes keep the UTF-8 sequence.
    auto base = [](std::size_t q, int v) {
        // Base 256 codewords are masked by their position. q is the index in the whole codeword
        // list, counted from 0, so it must change if codewords are put in front. For base(4, 2):
        // 149 * 5 % 255 = 235, plus 1, plus 2 gives 238.
        return (v + (149 * static_cast<int>(q + 1)) % 255 + 1) % 256;
    };
    auto payload = decode_data(bytes_of({66, 241, 27, 231, base(4, 2), base(5, 0xC3),
                                         base(6, 0xA9)}));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->text, "A\xC3\xA9");
    EXPECT_EQ(payload->bytes, bytes_of({'A', 0xC3, 0xA9}));
    // The ECI value is its codeword minus one, so 27 means 26 and 0 means nothing.
    EXPECT_FALSE(text_of({241, 0, 66}));
    EXPECT_FALSE(text_of({66, 241}));
    EXPECT_FALSE(text_of({241, 27, 231, base(3, 1), base(4, 0xFF)}));  // not UTF-8
}

TEST(DataMatrixDecode, TripletEncodations) {
    // C40 "AB" + space: values 14, 15, 3 → 1600·14 + 40·15 + 3 + 1.
    const int v = 1600 * 14 + 40 * 15 + 3 + 1;
    // v is 23004, sent as the codewords 89 and 220. The added 1 keeps a valid pair from being 0,
    // which is refused below.
    EXPECT_EQ(text_of({230, v / 256, v % 256}), "AB ");
    EXPECT_EQ(text_of({239, v / 256, v % 256}), "ab ");
    EXPECT_EQ(text_of({230, 66}), "A");         // one codeword left is ASCII
    EXPECT_EQ(text_of({230, 254, 66}), "A");    // unlatch at once
    EXPECT_FALSE(text_of({230, 0, 0}));
    // 0xFA01 is 64001; three values of 39 give 1600 * 39 + 40 * 39 + 39 + 1 = 64000, the largest
    // valid pair.
    EXPECT_FALSE(text_of({230, 0xFA, 0x01}));   // pair above 64000
    // X12: CR, '*', '>' .
    const int x = 1600 * 0 + 40 * 1 + 2 + 1;
    EXPECT_EQ(text_of({238, x / 256, x % 256}), "\r*>");
    // C40 shift 2 then value 28 is not defined.
    const int bad = 1600 * 1 + 40 * 28 + 3 + 1;
    EXPECT_FALSE(text_of({230, bad / 256, bad % 256}));
    // Text shift 3, value 1 is 'A'; shift 2 then 30 is upper shift for the next character.
    const int t = 1600 * 2 + 40 * 1 + 3 + 1;
    EXPECT_EQ(text_of({239, t / 256, t % 256}), "A ");
    const int us = 1600 * 1 + 40 * 30 + 14 + 1;
    // Shift 2, upper shift, then 14 for 'A': 65 + 128 is 0xC1, as in the ASCII test.
    EXPECT_EQ(text_of({230, us / 256, us % 256}), "\xC3\x81");
}

TEST(DataMatrixDecode, Base256Lengths) {
    auto base = [](std::size_t q, int v) {
        return (v + (149 * static_cast<int>(q + 1)) % 255 + 1) % 256;
    };
    // Length 0: every remaining codeword, pads included.
    EXPECT_EQ(text_of({231, base(1, 0), base(2, 'x'), base(3, 129)}), "x\xC2\x81");
    // The length covers one byte, after which 66 is read as ASCII again.
    EXPECT_EQ(text_of({231, base(1, 1), base(2, 'x'), 66}), "xA");
    EXPECT_FALSE(text_of({231, base(1, 3), base(2, 'x')}));  // too few
    // Lengths from 250 up take two codewords. The mask at index 1 is 44, so 250 is stored as 294 -
    // 256 = 38.
    EXPECT_FALSE(text_of({231, base(1, 250)}));              // second length codeword missing
}

TEST(DataMatrixDecode, EdifactEndsAtSymbolEnd) {
    // "ABC" then unlatch (31): 6-bit values 1, 2, 3, 31 packed in three codewords.
    const std::uint32_t bits = (1u << 18) | (2u << 12) | (3u << 6) | 31u;
    // The packed bits are 0x420DF, giving the codewords 4, 32 and 223. The 66 after the unlatch is
    // ASCII again.
    EXPECT_EQ(text_of({240, int(bits >> 16), int((bits >> 8) & 255), int(bits & 255), 66}),
              "ABCA");
    EXPECT_EQ(text_of({66, 240}), "A");
}

TEST(DataMatrixDecode, RandomMatricesNeverMisbehave) {
    // Noise of every size is no symbol: nothing is read from it. Symbols with random damage read
    // as their own text or not at all, never as another text.
    std::uint32_t state = 12345;
    // The fixed seed makes every run repeat the same sequence. Callers shift the state right
    // because the low bits of such a generator repeat after short periods.
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (const SymbolSize& size : kSymbolSizes) {
        std::vector<std::uint8_t> noise(size.rows * size.cols);
        for (auto& m : noise) m = static_cast<std::uint8_t>(next() >> 16);  // any byte value
        const auto payload = decode_matrix(noise, size.cols, size.rows);
        // The message is built only when the check fails, which is when payload holds a value to
        // print.
        EXPECT_FALSE(payload.has_value()) << size.rows << "x" << size.cols << " read " << payload->text;
    }
    const auto fixtures = load_fixtures();
    test::DamageSweep sweep;
    for (int flips : {12, 40}) {
        for (const Fixture& f : fixtures) {
            std::vector<std::uint8_t> damaged = f.modules;
            // Two flips may hit the same module and cancel out, so the count is an upper limit on
            // the damage.
            for (int k = 0; k < flips; ++k) damaged[(next() >> 8) % damaged.size()] ^= 1;
            sweep.take(decode_matrix(damaged, f.cols, f.rows), f.text,
                       f.label + " with " + std::to_string(flips) + " flips");
        }
    }
    sweep.expect_both_outcomes();
    // Data codewords of every value in every position.
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<std::uint8_t> data(1 + (next() >> 16) % 40);
        for (auto& d : data) d = static_cast<std::uint8_t>(next() >> 20);
        // The same data is decoded twice, so a result that depended on anything but the input
        // could show up as a difference.
        test::expect_same_uncorrected_decode(decode_data(data), decode_data(data), trial);
    }
}

}  // namespace
}  // namespace brontive::multiformat::datamatrix
