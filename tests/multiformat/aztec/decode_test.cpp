/*
 * Tests the Aztec matrix decoder on module grids, with no image involved. Symbols fetched by name
 * are decoded as they are, turned and mirrored, or with chosen modules flipped, and the payload is
 * compared with the known contents. The tests follow the decoder's stages: the bull's-eye and
 * orientation marks, the mode message in the ring around them, then the data words with their
 * check words. Much of the damage is aimed at the limits of each stage, above all at the ring,
 * where a compact symbol and a rune can be mistaken for each other.
 */
#include "multiformat/aztec/decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "multiformat/aztec/ring.h"
#include "multiformat/aztec/symbols.h"
#include "multiformat/reed_solomon/field.h"
#include "support/damage.h"

namespace brontive::multiformat::aztec {
namespace {

using testing::kAmbiguousPairs;
using testing::ring_module;
using testing::symbol;

using testing::bytes_of;

// The matrix an upright symbol shows when seen under (k, mirror): the inverse of `orient`.
std::vector<std::uint8_t> seen_as(const std::vector<std::uint8_t>& upright, std::uint64_t n,
                                  unsigned k, bool mirror) {
    std::vector<std::uint8_t> out(upright.size());
    // For an upright module (r, c), oriented_index gives its place in the seen matrix, so this
    // loop scatters the modules where orient gathers them.
    for (std::uint64_t r = 0; r < n; ++r)
        for (std::uint64_t c = 0; c < n; ++c)
            out[oriented_index(n, r, c, k, mirror)] = upright[r * n + c];
    return out;
}

// Decoded text is UTF-8 while a binary payload keeps its raw bytes, so the expected text needs
// this conversion. Bytes from 0x80 up become two: 0xff gives 0xc0 | 3 = 0xc3, then 0x80 | 0x3f =
// 0xbf.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xc0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3f));
        }
    }
    return out;
}

// The payload expected from one named symbol. When bytes is empty, the test takes the bytes of
// text instead.
struct Case {
    const char* name;
    std::string text;
    bool gs1 = false;
    bool reader_init = false;
    std::optional<StructuredAppend> sa;
    std::optional<std::vector<std::uint8_t>> bytes;  // when they differ from the text
};

std::vector<Case> cases() {
    // Mixes a zero byte, plain letters and values above 0x7f, so neither string termination nor
    // text encoding may alter the payload.
    const std::vector<std::uint8_t> binary{0xff, 0x00, 0x80, 'A', 'B', 0x01, 0xfe};
    std::vector<std::uint8_t> binary_long;
    // The step 37 is odd, so the 40 values are distinct modulo 256: 11, 48, 85, 122, 159 and so
    // on, on both sides of 0x80.
    for (int i = 0; i < 40; ++i) binary_long.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 256));
    std::string full23, full32;
    // The repeats make 8 × 17 = 136 and 10 × 33 = 330 characters, long enough to call for large
    // symbols.
    for (int i = 0; i < 8; ++i) full23 += "Twelve-bit words ";
    for (int i = 0; i < 10; ++i) full32 += "The largest symbol, 151 modules. ";
    const std::optional<StructuredAppend> none;
    const std::optional<std::vector<std::uint8_t>> same;
    return {
        {"compact1", "Hello", false, false, none, same},
        {"compact2", "Aztec Code 2D!", false, false, none, same},
        {"compact3", "The quick brown fox 123", false, false, none, same},
        {"compact4", "abcdefghijklmnopqrstuvwxyz0123456789", false, false, none, same},
        {"full1", "FULL RANGE 1", false, false, none, same},
        {"full2", "Full-range, two layers.", false, false, none, same},
        {"full4", "Mixed: a@b.c\\d_e|f~g ^h `i", false, false, none, same},
        {"full10", "Punctuation: !\"#$%&'()*+,-./:;<=>?[]{} and CR LF\r\n, digits 0123456789.",
         false, false, none, same},
        {"full23", full23, false, false, none, same},
        {"full32", full32, false, false, none, same},
        {"eci_utf8", "Grüße, 日本語", false, false, none, same},
        {"gs1", "011234567890123110AB12\x1d" "21XYZ", true, false, none, same},
        {"structapp_id", "Part one", false, false, StructuredAppend{1, 3, "ID", std::nullopt},
         same},
        {"structapp", "Part two", false, false,
         StructuredAppend{2, 4, std::nullopt, std::nullopt}, same},
        {"reader_init", "INIT", false, true, none, same},
        {"binary", latin1_to_utf8(binary), false, false, none, binary},
        {"binary_long", latin1_to_utf8(binary_long), false, false, none, binary_long},
        // Its padding reads as a binary shift whose length overruns the data: not a cut-off.
        {"padding_ones", "AAAAA", false, false, none, same},
    };
}

TEST(AztecDecode, ZintSymbolsUpright) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto& s = symbol(c.name);
        const auto p = decode_matrix(s.modules, s.n);
        // ASSERT rather than EXPECT, because the lines below dereference the payload; a failure
        // here also ends the loop over the remaining cases.
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->text, c.text);
        EXPECT_EQ(p->bytes, c.bytes.value_or(bytes_of(c.text)));
        EXPECT_EQ(p->gs1, c.gs1);
        EXPECT_EQ(p->reader_initialization, c.reader_init);
        EXPECT_EQ(p->structured_append, c.sa);
        // The symbols are undamaged, so any correction would mean that modules were read from the
        // wrong place.
        EXPECT_EQ(p->corrected, 0u);
    }
}

TEST(AztecDecode, EveryOrientationIsFoundOnceAndRestoresTheSymbol) {
    for (const char* name : {"compact1", "compact4", "full1", "full10", "rune77"}) {
        SCOPED_TRACE(name);
        const auto& s = symbol(name);
        // Runes count as compact here: every name that does not begin with "full" does.
        const bool compact = std::string(name).rfind("full", 0) != 0;
        const std::string expected = decode_matrix(s.modules, s.n).value().text;
        // Four turns with and without mirroring give 8 views, and each view is tried under all 8
        // candidates, of which one must fit.
        for (unsigned k = 0; k < 4; ++k) {
            for (bool mirror : {false, true}) {
                const auto seen = seen_as(s.modules, s.n, k, mirror);
                int valid = 0;
                for (unsigned k2 = 0; k2 < 4; ++k2) {
                    for (bool m2 : {false, true}) {
                        if (!orientation_valid(seen, s.n, compact, k2, m2)) continue;
                        ++valid;
                        // The accepted pair must equal the one given to seen_as, since orient
                        // undoes seen_as for the same k and mirror.
                        EXPECT_EQ(k2, k);
                        EXPECT_EQ(m2, mirror);
                        const auto upright = orient(seen, s.n, k2, m2);
                        EXPECT_EQ(upright, s.modules);
                        const auto p = decode_matrix(upright, s.n);
                        ASSERT_TRUE(p.has_value());
                        EXPECT_EQ(p->text, expected);
                    }
                }
                // Counting catches both failures: 0 means the view was not recognised, 2 or more
                // that its orientation is ambiguous.
                EXPECT_EQ(valid, 1) << "k " << k << " mirror " << mirror;
                // decode_matrix expects an upright matrix and does not search for the orientation,
                // so the seven other views must be refused.
                if (k != 0 || mirror) {
                    EXPECT_FALSE(decode_matrix(seen, s.n).has_value());
                }
            }
        }
    }
}

TEST(AztecDecode, AllRunes) {
    for (int v = 0; v < 256; ++v) {
        const auto& s = symbol("rune" + std::to_string(v));
        ASSERT_EQ(s.n, 11u);
        // Room for three digits and the terminating zero; a rune's text is its value padded with
        // zeros, so 7 reads as "007".
        char text[4];
        std::snprintf(text, sizeof text, "%03d", v);
        const auto p = decode_matrix(s.modules, s.n);
        ASSERT_TRUE(p.has_value()) << v;
        EXPECT_EQ(p->text, text);
        EXPECT_EQ(p->bytes, bytes_of(text));
        EXPECT_FALSE(p->structured_append.has_value());
        EXPECT_FALSE(p->gs1);
        EXPECT_EQ(p->corrected, 0u);
        EXPECT_EQ(decode_rune(s.modules, s.n)->text, text);
    }
}

TEST(AztecDecode, ModeMessages) {
    struct M {
        const char* name;
        bool compact;
        std::uint64_t layers;
        bool reader_init;
    };
    for (const M& m : {M{"compact1", true, 1, false}, M{"compact4", true, 4, false},
                       M{"full1", false, 1, false}, M{"full23", false, 23, false},
                       M{"full32", false, 32, false}, M{"reader_init", true, 1, true}}) {
        SCOPED_TRACE(m.name);
        const auto& s = symbol(m.name);
        const auto mode = read_mode(s.modules, s.n, m.compact);
        ASSERT_TRUE(mode.has_value());
        EXPECT_EQ(mode->layers, m.layers);
        EXPECT_EQ(mode->reader_initialization, m.reader_init);
        // The mode message stores the number of data words less one, so a count of 0 cannot occur.
        EXPECT_GE(mode->data_words, 1u);
        // Ties the layer count in the message to the matrix itself: one compact layer must give 15
        // modules, one full-range layer 19.
        EXPECT_EQ(s.n, m.compact ? compact_size(m.layers) : full_size(m.layers));
        // The wrong kind's marks do not line up.
        EXPECT_FALSE(read_mode(s.modules, s.n, !m.compact).has_value());
    }
    EXPECT_EQ(full_size(32), 151u);
    EXPECT_EQ(full_size(1), 19u);
}

TEST(AztecDecode, CorrectsDataAndModeErrors) {
    const auto& s = symbol("full10");  // highest error level
    auto damaged = s.modules;
    // Flip modules in the outermost data layer on three sides and one mode-message module.
    for (std::uint64_t i : {2u, 9u, 20u, 31u}) damaged[i] ^= 1;
    // Index (n - 1) * n + i lies in the bottom row, as the plain index i above lies in the top
    // row.
    for (std::uint64_t i : {5u, 17u}) damaged[(s.n - 1) * s.n + i] ^= 1;
    // A full-range symbol's mode ring lies 7 modules from the centre, against 5 in a compact one,
    // hence the row n / 2 - 7.
    damaged[(s.n / 2 - 7) * s.n + s.n / 2 - 3] ^= 1;  // mode ring, top side
    const auto p = decode_matrix(damaged, s.n);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, decode_matrix(s.modules, s.n)->text);
    // No exact count is asked for, because corrections are counted in words and several flipped
    // modules may share one.
    EXPECT_GT(p->corrected, 0u);

    // A rune reports its mode-word corrections.
    auto rune = symbol("rune128").modules;
    // Row 0 of an 11-module rune is the top of its ring. Column 3 lies between the corner marks,
    // so the flip spoils one 4-bit mode word and no mark.
    rune[0 * 11 + 3] ^= 1;
    const auto r = decode_matrix(rune, 11);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "128");
    EXPECT_EQ(r->corrected, 1u);
}

// Cuts out the 11 × 11 modules around the centre: bull's-eye, marks and compact mode ring. With n
// = 19 the centre is 9, so rows and columns 4 to 14 are taken. n must be odd and at least 11, or
// the unsigned n / 2 - 5 goes wrong.
std::vector<std::uint8_t> core_of(const std::vector<std::uint8_t>& m, std::uint64_t n) {
    std::vector<std::uint8_t> core(11 * 11);
    for (std::uint64_t r = 0; r < 11; ++r)
        for (std::uint64_t k = 0; k < 11; ++k) core[r * 11 + k] = m[(n / 2 - 5 + r) * n + n / 2 - 5 + k];
    return core;
}

TEST(AztecDecode, DamagedCompactCoreIsNotTakenForARune) {
    // The field of the 4-bit mode words; 19 is binary 10011, the polynomial x^4 + x + 1.
    const reed_binary::Field gf16(4, 19);
    for (const char* name : {"compact1", "compact2", "compact3", "compact4", "structapp",
                             "reader_init", "eci_utf8"}) {
        const auto& s = symbol(name);
        const auto clean = decode_matrix(s.modules, s.n);
        ASSERT_TRUE(clean.has_value()) << name;
        // Holds the whole mode message of the undamaged symbol; its layer count is the reference
        // for the damaged core below.
        const auto layers = read_mode(s.modules, s.n, true);
        ASSERT_TRUE(layers.has_value()) << name;
        for (const auto& pair : kAmbiguousPairs) {
            SCOPED_TRACE(std::string(name) + " bits " + std::to_string(pair[0]) + "," +
                         std::to_string(pair[1]));
            auto m = s.modules;
            for (std::uint64_t b : pair) m[ring_module(s.n, b)] ^= 1;
            const auto core = core_of(m, s.n);
            // The damage really is ambiguous: unmasked as a rune, the ring still corrects.
            auto words = mode_words(core, 11, true);
            ASSERT_TRUE(words.has_value());
            // A rune's mode words are stored with every other bit inverted, and 10 is binary 1010,
            // so this XOR removes the mask as a rune reader would.
            for (auto& w : *words) w ^= 10;
            // Five of the seven words are check words, enough to repair two wrong ones. The rune
            // reading uses up both repairs, so correction alone cannot rule it out.
            const auto as_rune = gf16.correct(*words, 5, 1);
            EXPECT_TRUE(as_rune.ok);
            EXPECT_EQ(as_rune.corrected, 2u);

            EXPECT_FALSE(decode_rune(core, 11).has_value());
            EXPECT_FALSE(decode_matrix(core, 11).has_value());
            // The core still yields the layer count, which marks it as the middle of a larger
            // symbol: even one layer needs 15 modules, not 11.
            const auto mode = read_mode(core, 11, true);
            ASSERT_TRUE(mode.has_value());
            EXPECT_EQ(mode->layers, layers->layers);
            const auto p = decode_matrix(m, s.n);
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->text, clean->text);
        }
    }
}

TEST(AztecDecode, RunesWithTwoWrongRingModules) {
    for (int v = 0; v < 256; ++v) {
        const auto& s = symbol("rune" + std::to_string(v));
        char text[4];
        std::snprintf(text, sizeof text, "%03d", v);
        // Two errors that leave the ring far from any compact mode message: still read.
        auto m = s.modules;
        // Ring bits 3 and 17 belong to different 4-bit words, 3 / 4 = 0 and 17 / 4 = 4, so two
        // words need correcting.
        for (std::uint64_t b : {3u, 17u}) m[ring_module(11, b)] ^= 1;
        const auto p = decode_rune(m, 11);
        ASSERT_TRUE(p.has_value()) << v;
        EXPECT_EQ(p->text, text);
        EXPECT_EQ(p->corrected, 2u);
        // Two errors that make the ring read as a compact mode message too: refused, not guessed.
        for (const auto& pair : kAmbiguousPairs) {
            // Every pair starts from an undamaged copy; flips left over from the previous pair
            // would exceed the two errors under test.
            auto a = s.modules;
            for (std::uint64_t b : pair) a[ring_module(11, b)] ^= 1;
            // Shows first that the compact reading is possible, so that the refusal below is due
            // to the ambiguity and not to unreadable damage.
            EXPECT_TRUE(read_mode(a, 11, true).has_value()) << v;
            EXPECT_FALSE(decode_rune(a, 11).has_value()) << v;
        }
    }
}

TEST(AztecDecode, RandomDamageNeverMisbehaves) {
    // Flipped modules anywhere (core included), in every symbol kind: the symbol's own text or
    // nothing, never another text. The damage grows until the check words give up, so both
    // outcomes occur.
    std::uint32_t state = 99;
    // A linear congruential generator that relies on 32-bit unsigned wrap-around. The shift drops
    // the low bits, which repeat with short periods, and leaves values from 0 to 65535.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const auto all = cases();
    auto text_of = [&](const std::string& name) {
        // The rune is not among cases(), so its text is given here.
        if (name == "rune9") return std::string("009");
        for (const Case& c : all)
            if (name == c.name) return c.text;
        ADD_FAILURE() << "no text for " << name;
        return std::string();
    };
    // One sweep collects all 6 × 60 = 360 matrices, so both outcomes are required of the whole run
    // and not of each symbol.
    test::DamageSweep sweep;
    for (const char* name : {"rune9", "compact2", "compact4", "full2", "full10", "binary_long"}) {
        const auto& s = symbol(name);
        const std::string expected = text_of(name);
        for (int round = 0; round < 60; ++round) {
            auto m = s.modules;
            const int flips = 1 + round;
            // The same module may be drawn twice and flip back, so the number of wrong modules is
            // at most flips.
            for (int i = 0; i < flips; ++i) m[next() % m.size()] ^= 1;
            sweep.take(decode_matrix(m, s.n), expected, name + (" with " + std::to_string(flips) + " flips"));
        }
    }
    sweep.expect_both_outcomes();
}

TEST(AztecDecode, RefusesBadSizes) {
    const auto& s = symbol("compact1");
    // 13 falls between the rune's 11 and the smallest compact size, 15; 153 exceeds the largest
    // size, 151; 16 is even and has no centre module.
    EXPECT_FALSE(decode_matrix(std::vector<std::uint8_t>(13 * 13, 0), 13).has_value());
    EXPECT_FALSE(decode_matrix(std::vector<std::uint8_t>(153 * 153, 0), 153).has_value());
    EXPECT_FALSE(decode_matrix(std::vector<std::uint8_t>(16 * 16, 0), 16).has_value());
    // One module short of n × n: the length must be checked against the stated size before any
    // module is read.
    EXPECT_FALSE(decode_matrix(std::span(s.modules).first(s.modules.size() - 1), s.n).has_value());
    EXPECT_FALSE(decode_rune(s.modules, s.n).has_value());
    EXPECT_FALSE(orientation_valid(std::vector<std::uint8_t>(10 * 10, 0), 10, true, 0, false));
    // A full-range ring needs 7 modules on each side of the centre, and 13 / 2 leaves 6.
    EXPECT_FALSE(orientation_valid(std::vector<std::uint8_t>(13 * 13, 0), 13, false, 0, false));
    EXPECT_FALSE(mode_words(std::vector<std::uint8_t>(), 0, true).has_value());
    // A compact symbol read at a size it does not have.
    auto bigger = std::vector<std::uint8_t>(19 * 19, 0);
    // The margin of 2 keeps the centres together, 7 + 2 = 9 = 19 / 2, so the ring is found where a
    // 19-module symbol would have it.
    for (std::uint64_t r = 0; r < 15; ++r)
        for (std::uint64_t c = 0; c < 15; ++c) bigger[(r + 2) * 19 + c + 2] = s.modules[r * 15 + c];
    EXPECT_TRUE(read_mode(bigger, 19, true).has_value());
    // The message announces one layer, which means 15 modules, and the mismatch with 19 must stop
    // the decoding.
    EXPECT_FALSE(decode_matrix(bigger, 19).has_value());
}

TEST(AztecDecode, OrientationMarkTolerance) {
    const auto& s = symbol("compact2");
    const std::uint64_t n = s.n, lo = n / 2 - 5, hi = n / 2 + 5;
    // The top left, top right and bottom right corners of the compact ring. The damage below adds
    // up in m: two wrong marks are accepted, the third is refused.
    const std::uint64_t marks[] = {lo * n + lo, lo * n + hi, hi * n + hi};
    auto m = s.modules;
    m[marks[0]] ^= 1;
    m[marks[1]] ^= 1;
    EXPECT_TRUE(orientation_valid(m, n, true, 0, false));
    EXPECT_TRUE(decode_matrix(m, n).has_value());
    m[marks[2]] ^= 1;
    EXPECT_FALSE(orientation_valid(m, n, true, 0, false));
    EXPECT_FALSE(decode_matrix(m, n).has_value());
}

TEST(AztecDecode, BullsEyeTolerance) {
    const auto& s = symbol("compact2");
    const std::uint64_t n = s.n, c = n / 2;
    auto m = s.modules;
    // Eight wrong bull's-eye modules in rings 1 to 3 still pass; the ninth fails.
    const std::pair<int, int> spots[] = {{-1, 0}, {1, 0}, {0, -2}, {0, 2},
                                         {-3, 1}, {3, -1}, {2, 3}, {-2, -3}, {1, 1}};
    // The flips accumulate and the nine places differ, so after step i exactly i + 1 modules are
    // wrong: 8 at i = 7, 9 at i = 8.
    for (int i = 0; i < 9; ++i) {
        // A negative offset is converted to unsigned and wraps, and adding c wraps it back, so -1
        // gives c - 1.
        m[(c + spots[i].first) * n + c + spots[i].second] ^= 1;
        EXPECT_EQ(mode_words(m, n, true).has_value(), i < 8) << i;
    }
}

}  // namespace
}  // namespace brontive::multiformat::aztec
