/*
 * Tests the MaxiCode decoder at three levels: the placement map that assigns modules to codeword
 * bits, decode_matrix on whole module grids, and decode_codewords on words built by hand. The
 * grids come from text fixtures, where each line holds one symbol, and are read intact as well as
 * damaged. The hand-built words skip error correction, so their check words can stay zero and
 * single rules of the message syntax can be tried one at a time. The last test feeds noise,
 * damaged symbols and random codewords from a fixed seed, so a failure can be repeated.
 */
#include "multiformat/maxicode/decode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "multiformat/reed_solomon/field.h"
#include "support/damage.h"
#include "support/fixture.h"

namespace brontive::multiformat::maxicode {
namespace {

using Words = std::array<std::uint16_t, kCodewords>;

std::vector<std::uint8_t> parse_bits(const std::string& bits) {
    std::vector<std::uint8_t> out;
    for (char c : bits) out.push_back(static_cast<std::uint8_t>(c == '1'));
    return out;
}

TEST(MaxiCodePlacement, PlacesEveryCodewordBitExactlyOnce) {
    // Bits are numbered from 1 and 0 marks a module that carries none, hence the extra slot.
    std::vector<int> seen(kCodewords * 6 + 1, 0);
    for (std::size_t pos = 0; pos < kGridModules; ++pos) {
        const std::uint16_t n = kPlacement[pos];
        // Must stop the test here, because n is used as an index on the next line.
        ASSERT_LE(n, kCodewords * 6);
        if (n) ++seen[n];
        // Column 29 of an odd row lies outside the symbol.
        if ((pos / kGridColumns) % 2 == 1 && pos % kGridColumns == 29) {
            EXPECT_EQ(n, 0u);
        }
    }
    for (std::size_t n = 1; n < seen.size(); ++n) EXPECT_EQ(seen[n], 1) << n;
}

TEST(MaxiCodePlacement, GathersTheCodewordsOfZintSymbols) {
    std::ifstream in(brontive::test::data_path("maxicode/symbols.txt"));
    std::string line;
    int symbols = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Words expected{};
        for (auto& w : expected) fields >> w;
        std::string bits;
        fields >> bits;
        ASSERT_EQ(bits.size(), kGridModules);
        EXPECT_EQ(gather_codewords(parse_bits(bits)), expected) << "symbol " << symbols;
        ++symbols;
    }
    // A data file that cannot be opened yields no lines at all; this count turns that into a
    // failure.
    EXPECT_GE(symbols, 10);
}

// `flags` is "r" for a reader initialization symbol and starts with "a=" for one that is part of a
// structured append.
struct Fixture {
    std::string label, flags, text;
    std::vector<std::uint8_t> modules;
};

std::vector<Fixture> load() {
    std::ifstream in(brontive::test::data_path("maxicode/decode.txt"));
    std::vector<Fixture> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Fixture f;
        std::string hex, bits;
        fields >> f.label >> f.flags >> hex >> bits;
        // The text is stored as hex because it may hold spaces and control characters, which would
        // break the splitting into fields.
        f.text = test::from_hex(hex);
        f.modules = parse_bits(bits);
        out.push_back(std::move(f));
    }
    return out;
}

TEST(MaxiCodeDecode, ReadsZintSymbolsOfEveryMode) {
    const auto fixtures = load();
    ASSERT_GE(fixtures.size(), 15u);
    std::set<int> modes;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.label);
        const auto payload = decode_matrix(f.modules);
        ASSERT_TRUE(payload.has_value());
        // The low four bits of the first codeword are the mode. The modes are collected to prove
        // below that the fixtures cover 2 to 6.
        modes.insert(gather_codewords(f.modules)[0] & 15);
        EXPECT_EQ(payload->text, f.text);
        // Undamaged symbols must not report a correction.
        EXPECT_EQ(payload->corrected, 0u);
        EXPECT_FALSE(payload->gs1);
        EXPECT_EQ(payload->reader_initialization, f.flags == "r");
        if (f.flags.rfind("a=", 0) == 0) {
            ASSERT_TRUE(payload->structured_append.has_value());
            EXPECT_EQ(payload->structured_append->index, 2u);
            EXPECT_EQ(payload->structured_append->count, 3u);
            EXPECT_FALSE(payload->structured_append->id.has_value());
        } else {
            EXPECT_FALSE(payload->structured_append.has_value());
        }
    }
    EXPECT_EQ(modes, (std::set<int>{2, 3, 4, 5, 6}));
}

TEST(MaxiCodeDecode, CorrectsErrorsInEveryMessagePart) {
    for (const Fixture& f : load()) {
        if (f.label != "mode4" && f.label != "mode5" && f.label != "mode2") continue;
        SCOPED_TRACE(f.label);
        std::vector<std::uint8_t> damaged = f.modules;
        // Flip the modules of a few codewords: in the primary message and in both halves.
        for (std::uint16_t n : {1, 61, 127, 133, 500, 510, 700}) {
            for (std::size_t pos = 0; pos < kGridModules; ++pos) {
                if (kPlacement[pos] == n) damaged[pos] ^= 1;
            }
        }
        const auto payload = decode_matrix(damaged);
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(payload->text, f.text);
        EXPECT_EQ(payload->corrected, 7u);
        // Flipping 200 modules on top of that is more than the check words can repair, and the
        // decoder must then refuse rather than return a wrong text.
        for (std::size_t pos = 0; pos < 200; ++pos) damaged[pos] ^= 1;
        EXPECT_FALSE(decode_matrix(damaged).has_value());
    }
    EXPECT_FALSE(decode_matrix(std::vector<std::uint8_t>(989, 0)).has_value());
    // A blank grid gathers to zero codewords, which satisfy a Reed-Solomon code, so error
    // correction alone would not turn it away.
    EXPECT_FALSE(decode_matrix(std::vector<std::uint8_t>(kGridModules, 0)).has_value());
}

// Mode 4 codewords with the given data words (then pads 33); check words are not needed by
// decode_codewords.
Words mode4(std::initializer_list<int> data, int mode = 4) {
    // Data fills words 1 to 9 and goes on at word 20. Words 10 to 19 are the check words of the
    // primary message and stay zero.
    Words w{};
    w[0] = static_cast<std::uint16_t>(mode);
    std::vector<int> all(data);
    // Mode 5 has 68 data words in the secondary message where the other modes have 84.
    const std::size_t secondary = mode == 5 ? 68 : 84;
    std::size_t k = 0;
    for (std::size_t i = 1; i < 10; ++i) w[i] = static_cast<std::uint16_t>(k < all.size() ? all[k++] : 33);
    for (std::size_t i = 20; i < 20 + secondary; ++i) {
        w[i] = static_cast<std::uint16_t>(k < all.size() ? all[k++] : 33);
    }
    return w;
}

// A refusal gives nullopt and an empty message gives "", so the tests below can tell the two
// apart.
std::optional<std::string> text(std::initializer_list<int> data) {
    const auto payload = decode_codewords(mode4(data));
    if (!payload) return std::nullopt;
    return payload->text;
}

TEST(MaxiCodeDecode, CodeSetsShiftsAndLatches) {
    // Word 63 latches from set A to set B, while 59 in the next case changes the set for one
    // character only. From set B, 56 and 57 borrow two and three characters from set A.
    EXPECT_EQ(text({1, 63, 2}), "Ab");
    EXPECT_EQ(text({1, 59, 2, 3}), "AbC");
    EXPECT_EQ(text({63, 1, 56, 1, 2, 3}), "aABc");
    EXPECT_EQ(text({63, 1, 57, 1, 2, 3, 4}), "aABCd");
    // Word 60 written twice locks set C in until 58 returns to set A; written once, as in the next
    // case, it covers a single character.
    EXPECT_EQ(text({60, 60, 0, 1, 58, 1}), "\xC3\x80\xC3\x81" "A");
    EXPECT_EQ(text({60, 0, 0}), "\xC3\x80\r");
    // The length is given because the text begins with a NUL. The literal is split so that the A
    // is not taken as part of the hex escape.
    EXPECT_EQ(text({62, 62, 0, 30, 58, 1}), std::string("\0\x1B" "A", 3));
    EXPECT_EQ(text({61, 37, 1}), "\xC2\xA1" "A");
    // Word 31 packs nine digits into the next five words, 30 bits in all: 1 * 64 + 59 = 123,
    // filled up with zeros on the left.
    EXPECT_EQ(text({1, 31, 0, 0, 0, 1, 59}), "A000000123");
    EXPECT_EQ(text({}), "");  // nothing but pads
    // Five words of 63 make 1073741823, which has ten digits.
    EXPECT_FALSE(text({31, 63, 63, 63, 63, 63}));  // above nine digits
    EXPECT_FALSE(text({63, 55}));                   // not a function of set B
    EXPECT_FALSE(text({62, 62, 29}));
    EXPECT_FALSE(text({1, 33, 1}));                 // a pad followed by data
    Words trailing_shift = mode4({1});
    // Word 103 is the last data word, so this shift has no character left to act on.
    trailing_shift[103] = 59;
    EXPECT_FALSE(decode_codewords(trailing_shift));
    Words e_pads = mode4({62, 62, 1});
    // In set E the pad is 28 and not 33, so the pads that mode4 wrote after the three data words
    // are replaced.
    for (std::size_t i = 4; i < 10; ++i) e_pads[i] = 28;
    for (std::size_t i = 20; i < 104; ++i) e_pads[i] = 28;
    ASSERT_TRUE(decode_codewords(e_pads));
    EXPECT_EQ(decode_codewords(e_pads)->text, "\x01");
}

TEST(MaxiCodeDecode, EciAndStructuredAppend) {
    // ECI 26 then the UTF-8 bytes C3 A9 from set D (0xC3) … set C has 0xC3 at 3; 0xA9 in E.
    auto payload = decode_codewords(mode4({27, 26, 60, 3, 62, 44}));
    ASSERT_TRUE(payload);
    // The two bytes come from different code sets but are joined before the character set is
    // applied, so they form one UTF-8 character.
    EXPECT_EQ(payload->text, "\xC3\xA9");
    EXPECT_EQ(payload->bytes, (std::vector<std::uint8_t>{0xC3, 0xA9}));
    EXPECT_FALSE(text({27, 60}));
    EXPECT_FALSE(text({27, 62, 63, 63, 63}));  // above 999999

    // The word after 33 holds the position in its upper three bits and the count in its lower
    // three, both less one: 9 is 001 001, symbol 2 of 2. Below, 16 would be symbol 3 of 1 and 17
    // symbol 3 of 2, so both are refused.
    auto append = decode_codewords(mode4({33, 9, 1}));
    ASSERT_TRUE(append && append->structured_append);
    EXPECT_EQ(append->structured_append->index, 2u);
    EXPECT_EQ(append->structured_append->count, 2u);
    EXPECT_EQ(append->text, "A");
    EXPECT_FALSE(decode_codewords(mode4({33, 16, 1})));
    EXPECT_FALSE(decode_codewords(mode4({33, 17, 1})));
}

TEST(MaxiCodeDecode, ModeFlagsAndCarrierMessages) {
    auto six = decode_codewords(mode4({1}, 6));
    ASSERT_TRUE(six);
    EXPECT_TRUE(six->reader_initialization);
    Words high = mode4({1});
    // Sets a bit above the four mode bits.
    high[0] = 4 + 16;
    EXPECT_FALSE(decode_codewords(high));
    Words seven = mode4({1}, 7);
    EXPECT_FALSE(decode_codewords(seven));

    // Mode 2, postal code 1234 in five digits, country 840, class 1.
    auto carrier = [](std::uint64_t value, std::uint64_t length, std::uint64_t country,
                      std::uint64_t service, int mode) {
        // The stream is 60 bits, lowest first: 4 for the mode, 30 for the value, 6 for the length,
        // 10 for the country and 10 for the service class. It fills words 0 to 9 and overwrites
        // the data put there, so the message "A" is set again in word 20.
        Words w = mode4({1});
        const std::uint64_t stream =
            ((value | length << 30 | country << 36 | service << 46) << 4) | static_cast<std::uint64_t>(mode);
        for (std::size_t i = 0; i < 10; ++i) w[i] = static_cast<std::uint16_t>((stream >> (6 * i)) & 63);
        w[20] = 1;
        return w;
    };
    auto two = decode_codewords(carrier(1234, 5, 840, 1, 2));
    ASSERT_TRUE(two);
    // The number is padded to its stated length and the country and class to three digits, each
    // followed by a group separator.
    EXPECT_EQ(two->text, "01234\x1D" "840\x1D" "001\x1D" "A");
    // In turn: six digits where the length says five, a length of zero, and a country above 999,
    // which the ten bits can hold.
    EXPECT_FALSE(decode_codewords(carrier(123456, 5, 840, 1, 2)));
    EXPECT_FALSE(decode_codewords(carrier(1, 0, 840, 1, 2)));
    EXPECT_FALSE(decode_codewords(carrier(1, 5, 1000, 1, 2)));
    // Mode 3: A, B, 1 and three spaces.
    const std::uint64_t chars = (1ull << 30) | (2ull << 24) | (49ull << 18) | (32ull << 12) |
                                (32ull << 6) | 32ull;
    // Six characters of six bits need 36 bits, so the first one, A, lies in the length field and
    // the other five in the value field. The trailing spaces are dropped from the text.
    auto three = decode_codewords(carrier(chars & ((1ull << 30) - 1), chars >> 30, 250, 7, 3));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->text, "AB1\x1D" "250\x1D" "007\x1D" "A");
}

TEST(MaxiCodeDecode, RandomInputNeverMisbehaves) {
    std::uint32_t state = 99;
    // All three parts draw from the same sequence, so a change to one part changes the input of
    // those after it.
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    // Noise is no symbol: its check words never agree with it.
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::uint8_t> noise(kGridModules);
        // Modules take any byte value here, not just 0 and 1.
        for (auto& m : noise) m = static_cast<std::uint8_t>(next() >> 16);
        const auto payload = decode_matrix(noise);
        // The streamed message is evaluated only when the check fails, that is when there is a
        // payload to read.
        EXPECT_FALSE(payload.has_value()) << "trial " << trial << " read " << payload->text;
    }
    // Random damage to real symbols: their own text or nothing, never another text. The damage
    // grows past what the check words repair, so both outcomes occur.
    test::DamageSweep sweep;
    for (const Fixture& f : load()) {
        for (int round = 0; round < 30; ++round) {
            std::vector<std::uint8_t> damaged = f.modules;
            // Grows from 4 to 120 in steps of 4. A module may be hit twice and flip back, so this
            // is an upper limit on the damage.
            const int flips = 4 * (round + 1);
            for (int i = 0; i < flips; ++i) damaged[(next() >> 8) % damaged.size()] ^= 1;
            sweep.take(decode_matrix(damaged), f.text, f.label + " with " + std::to_string(flips) + " flips");
        }
    }
    sweep.expect_both_outcomes();
    // Codewords of every value: a read or a refusal, the same every time, and no correction
    // claimed where none was made.
    for (int trial = 0; trial < 3000; ++trial) {
        Words w{};
        for (auto& x : w) x = static_cast<std::uint16_t>((next() >> 16) % 64);
        // Cycles through modes 2 to 6 and clears the bits above the mode, so that the random words
        // get past the mode check.
        w[0] = static_cast<std::uint16_t>(2 + trial % 5);
        test::expect_same_uncorrected_decode(decode_codewords(w), decode_codewords(w), trial);
    }
}

}  // namespace
}  // namespace brontive::multiformat::maxicode
