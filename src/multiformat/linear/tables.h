// Symbol tables of the one-line linear decoder, as the symbology standards define them:
// EAN/UPC (ISO/IEC 15420), Code 128 (ISO/IEC 15417), Code 39 (ISO/IEC 16388), Code 93
// (AIM USS-93), Codabar (EN 798) and Interleaved 2 of 5 (ISO/IEC 16390).
//
// Element widths are written in modules, first element first. Wide/narrow patterns are bit
// words with one bit per element, wide = 1, the first element in the highest bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brontive::multiformat::linear::tables {

// ---- EAN / UPC -----------------------------------------------------------------------------

// Set A ("L") digit widths, space first as printed in the left half. Read bar first, the same
// widths are the right-half ("R") code; reversed, they are the set B ("G") code.
inline constexpr std::array<std::array<std::uint8_t, 4>, 10> kEanL = {{
    {3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
    {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2},
}};

inline constexpr std::array<std::array<std::uint8_t, 4>, 10> kEanG = [] {
    std::array<std::array<std::uint8_t, 4>, 10> g{};
    for (std::size_t d = 0; d < 10; ++d)
        for (std::size_t i = 0; i < 4; ++i) g[d][i] = kEanL[d][3 - i];
    return g;
}();

// Parity of the six left-half digits of EAN-13 (set B = 1, first digit highest), indexed by
// the implied leading digit.
inline constexpr std::array<std::uint8_t, 10> kEan13Parity = {
    0b000000, 0b001011, 0b001101, 0b001110, 0b010011,
    0b011001, 0b011100, 0b010101, 0b010110, 0b011010,
};

// Parity of the six UPC-E digits under number system 0 (set B = 1), indexed by the check
// digit. Number system 1 uses the complement.
inline constexpr std::array<std::uint8_t, 10> kUpcEParity = {
    0b111000, 0b110100, 0b110010, 0b110001, 0b101100,
    0b100110, 0b100011, 0b101010, 0b101001, 0b100101,
};

// Whether a UPC-E text's bars are those an EAN-13 begins with: number system 1 complements the
// parities, and those of every check digit but 0 are then an EAN-13 leading digit's; the end
// guard (space, bar, space, bar, space, bar) is the centre guard and the first bar of the right
// half. Lines that lose an EAN-13's right half (glare, defocus, a crop) can read it so.
constexpr bool upce_starts_ean13(std::string_view upce) {
    if (upce.size() != 8 || upce[0] != '1' || upce[7] < '0' || upce[7] > '9') return false;
    const auto parity = static_cast<std::uint8_t>(~kUpcEParity[static_cast<std::size_t>(upce[7] - '0')] & 0x3Fu);
    for (const std::uint8_t leading : kEan13Parity)
        if (leading == parity) return true;
    return false;
}

// Parity of a five-digit add-on (set B = 1), indexed by its checksum digit.
inline constexpr std::array<std::uint8_t, 10> kAddOn5Parity = {
    0b11000, 0b10100, 0b10010, 0b10001, 0b01100,
    0b00110, 0b00011, 0b01010, 0b01001, 0b00101,
};

// The sets a two-digit add-on's digits must show (set B = 1, first digit highest): the value of
// the two digits, mod 4.
constexpr unsigned add_on2_parity(int first, int second) { return static_cast<unsigned>((10 * first + second) % 4); }

// An add-on's guard (bar, space, bar), which follows the main symbol's quiet zone, and the
// separator (space, bar) between two of its digits.
inline constexpr std::array<std::uint8_t, 3> kAddOnGuard = {1, 1, 2};
inline constexpr std::array<std::uint8_t, 2> kAddOnSeparator = {1, 1};

// The runs of a five-digit add-on: the guard's three, then each digit's four and, between two
// digits, the separator's two.
inline constexpr std::size_t kAddOn5Runs = 31;

// The checksum digit of a five-digit add-on (digit values 0-9, first digit first): the digits
// weighted 3 and 9 alternately from the first, summed, mod 10. It is not printed; the digits'
// sets carry it.
template <typename Digit>
constexpr std::size_t add_on5_check(const std::array<Digit, 5>& digits) {
    const int sum = 3 * (digits[0] + digits[2] + digits[4]) + 9 * (digits[1] + digits[3]);
    return static_cast<std::size_t>(sum % 10);
}

// The sets a five-digit add-on's digits must show (set B = 1, first digit highest).
template <typename Digit>
constexpr unsigned add_on5_parity(const std::array<Digit, 5>& digits) {
    return kAddOn5Parity[add_on5_check(digits)];
}

// A five-digit add-on's run widths in modules, from its guard's first bar to its last digit's
// last bar.
template <typename Digit>
constexpr std::array<std::uint8_t, kAddOn5Runs> add_on5_runs(const std::array<Digit, 5>& digits) {
    std::array<std::uint8_t, kAddOn5Runs> runs{};
    for (std::size_t i = 0; i < kAddOnGuard.size(); ++i) runs[i] = kAddOnGuard[i];
    const unsigned parity = add_on5_parity(digits);
    for (std::size_t j = 0; j < 5; ++j) {
        const bool set_b = ((parity >> (4 - j)) & 1u) != 0;
        const auto& widths = (set_b ? kEanG : kEanL)[static_cast<std::size_t>(digits[j])];
        for (std::size_t e = 0; e < 4; ++e) runs[3 + 6 * j + e] = widths[e];
        if (j + 1 < 5)
            for (std::size_t e = 0; e < 2; ++e) runs[7 + 6 * j + e] = kAddOnSeparator[e];
    }
    return runs;
}

// ---- Code 128 ------------------------------------------------------------------------------

// The first six element widths of every symbol value (0-105; 106 is the stop, whose seventh
// element, a two-module bar, is matched separately).
inline constexpr std::array<std::array<std::uint8_t, 6>, 107> kCode128 = {{
    {2, 1, 2, 2, 2, 2}, {2, 2, 2, 1, 2, 2}, {2, 2, 2, 2, 2, 1}, {1, 2, 1, 2, 2, 3},
    {1, 2, 1, 3, 2, 2}, {1, 3, 1, 2, 2, 2}, {1, 2, 2, 2, 1, 3}, {1, 2, 2, 3, 1, 2},
    {1, 3, 2, 2, 1, 2}, {2, 2, 1, 2, 1, 3}, {2, 2, 1, 3, 1, 2}, {2, 3, 1, 2, 1, 2},
    {1, 1, 2, 2, 3, 2}, {1, 2, 2, 1, 3, 2}, {1, 2, 2, 2, 3, 1}, {1, 1, 3, 2, 2, 2},
    {1, 2, 3, 1, 2, 2}, {1, 2, 3, 2, 2, 1}, {2, 2, 3, 2, 1, 1}, {2, 2, 1, 1, 3, 2},
    {2, 2, 1, 2, 3, 1}, {2, 1, 3, 2, 1, 2}, {2, 2, 3, 1, 1, 2}, {3, 1, 2, 1, 3, 1},
    {3, 1, 1, 2, 2, 2}, {3, 2, 1, 1, 2, 2}, {3, 2, 1, 2, 2, 1}, {3, 1, 2, 2, 1, 2},
    {3, 2, 2, 1, 1, 2}, {3, 2, 2, 2, 1, 1}, {2, 1, 2, 1, 2, 3}, {2, 1, 2, 3, 2, 1},
    {2, 3, 2, 1, 2, 1}, {1, 1, 1, 3, 2, 3}, {1, 3, 1, 1, 2, 3}, {1, 3, 1, 3, 2, 1},
    {1, 1, 2, 3, 1, 3}, {1, 3, 2, 1, 1, 3}, {1, 3, 2, 3, 1, 1}, {2, 1, 1, 3, 1, 3},
    {2, 3, 1, 1, 1, 3}, {2, 3, 1, 3, 1, 1}, {1, 1, 2, 1, 3, 3}, {1, 1, 2, 3, 3, 1},
    {1, 3, 2, 1, 3, 1}, {1, 1, 3, 1, 2, 3}, {1, 1, 3, 3, 2, 1}, {1, 3, 3, 1, 2, 1},
    {3, 1, 3, 1, 2, 1}, {2, 1, 1, 3, 3, 1}, {2, 3, 1, 1, 3, 1}, {2, 1, 3, 1, 1, 3},
    {2, 1, 3, 3, 1, 1}, {2, 1, 3, 1, 3, 1}, {3, 1, 1, 1, 2, 3}, {3, 1, 1, 3, 2, 1},
    {3, 3, 1, 1, 2, 1}, {3, 1, 2, 1, 1, 3}, {3, 1, 2, 3, 1, 1}, {3, 3, 2, 1, 1, 1},
    {3, 1, 4, 1, 1, 1}, {2, 2, 1, 4, 1, 1}, {4, 3, 1, 1, 1, 1}, {1, 1, 1, 2, 2, 4},
    {1, 1, 1, 4, 2, 2}, {1, 2, 1, 1, 2, 4}, {1, 2, 1, 4, 2, 1}, {1, 4, 1, 1, 2, 2},
    {1, 4, 1, 2, 2, 1}, {1, 1, 2, 2, 1, 4}, {1, 1, 2, 4, 1, 2}, {1, 2, 2, 1, 1, 4},
    {1, 2, 2, 4, 1, 1}, {1, 4, 2, 1, 1, 2}, {1, 4, 2, 2, 1, 1}, {2, 4, 1, 2, 1, 1},
    {2, 2, 1, 1, 1, 4}, {4, 1, 3, 1, 1, 1}, {2, 4, 1, 1, 1, 2}, {1, 3, 4, 1, 1, 1},
    {1, 1, 1, 2, 4, 2}, {1, 2, 1, 1, 4, 2}, {1, 2, 1, 2, 4, 1}, {1, 1, 4, 2, 1, 2},
    {1, 2, 4, 1, 1, 2}, {1, 2, 4, 2, 1, 1}, {4, 1, 1, 2, 1, 2}, {4, 2, 1, 1, 1, 2},
    {4, 2, 1, 2, 1, 1}, {2, 1, 2, 1, 4, 1}, {2, 1, 4, 1, 2, 1}, {4, 1, 2, 1, 2, 1},
    {1, 1, 1, 1, 4, 3}, {1, 1, 1, 3, 4, 1}, {1, 3, 1, 1, 4, 1}, {1, 1, 4, 1, 1, 3},
    {1, 1, 4, 3, 1, 1}, {4, 1, 1, 1, 1, 3}, {4, 1, 1, 3, 1, 1}, {1, 1, 3, 1, 4, 1},
    {1, 1, 4, 1, 3, 1}, {3, 1, 1, 1, 4, 1}, {4, 1, 1, 1, 3, 1}, {2, 1, 1, 4, 1, 2},
    {2, 1, 1, 2, 1, 4}, {2, 1, 1, 2, 3, 2}, {2, 3, 3, 1, 1, 1},
}};

inline constexpr int kCode128StartA = 103;
inline constexpr int kCode128StartB = 104;
inline constexpr int kCode128StartC = 105;
inline constexpr int kCode128Stop = 106;

// The complete stop pattern, termination bar included.
inline constexpr std::array<std::uint8_t, 7> kCode128StopFull = {2, 3, 3, 1, 1, 1, 2};

// ---- Code 39 -------------------------------------------------------------------------------

inline constexpr std::string_view kCode39Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Nine-element patterns (three wide) of the 43 characters above, in the same order.
inline constexpr std::array<std::uint16_t, 43> kCode39 = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,  // 0-9
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,  // A-J
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,  // K-T
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0,                              // U-Z
    0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A,                       // - . space $ / + %
};

// The start/stop character "*".
inline constexpr std::uint16_t kCode39StartStop = 0x094;

// ---- Code 93 -------------------------------------------------------------------------------

inline constexpr std::string_view kCode93Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Six element widths (nine modules) of the 48 values: 0-42 the alphabet above, 43-46 the
// shifts ($), (%), (/), (+), and 47 the start/stop character.
inline constexpr std::array<std::array<std::uint8_t, 6>, 48> kCode93 = {{
    {1, 3, 1, 1, 1, 2}, {1, 1, 1, 2, 1, 3}, {1, 1, 1, 3, 1, 2}, {1, 1, 1, 4, 1, 1},
    {1, 2, 1, 1, 1, 3}, {1, 2, 1, 2, 1, 2}, {1, 2, 1, 3, 1, 1}, {1, 1, 1, 1, 1, 4},
    {1, 3, 1, 2, 1, 1}, {1, 4, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 3}, {2, 1, 1, 2, 1, 2},
    {2, 1, 1, 3, 1, 1}, {2, 2, 1, 1, 1, 2}, {2, 2, 1, 2, 1, 1}, {2, 3, 1, 1, 1, 1},
    {1, 1, 2, 1, 1, 3}, {1, 1, 2, 2, 1, 2}, {1, 1, 2, 3, 1, 1}, {1, 2, 2, 1, 1, 2},
    {1, 3, 2, 1, 1, 1}, {1, 1, 1, 1, 2, 3}, {1, 1, 1, 2, 2, 2}, {1, 1, 1, 3, 2, 1},
    {1, 2, 1, 1, 2, 2}, {1, 3, 1, 1, 2, 1}, {2, 1, 2, 1, 1, 2}, {2, 1, 2, 2, 1, 1},
    {2, 1, 1, 1, 2, 2}, {2, 1, 1, 2, 2, 1}, {2, 2, 1, 1, 2, 1}, {2, 2, 2, 1, 1, 1},
    {1, 1, 2, 1, 2, 2}, {1, 1, 2, 2, 2, 1}, {1, 2, 2, 1, 2, 1}, {1, 2, 3, 1, 1, 1},
    {1, 2, 1, 1, 3, 1}, {3, 1, 1, 1, 1, 2}, {3, 1, 1, 2, 1, 1}, {3, 2, 1, 1, 1, 1},
    {1, 1, 2, 1, 3, 1}, {1, 1, 3, 1, 2, 1}, {2, 1, 1, 1, 3, 1}, {1, 2, 1, 2, 2, 1},
    {3, 1, 2, 1, 1, 1}, {3, 1, 1, 1, 2, 1}, {1, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 4, 1},
}};

inline constexpr int kCode93ShiftDollar = 43;   // ($): control characters
inline constexpr int kCode93ShiftPercent = 44;  // (%): punctuation, NUL, DEL
inline constexpr int kCode93ShiftSlash = 45;    // (/): punctuation
inline constexpr int kCode93ShiftPlus = 46;     // (+): lower case
inline constexpr int kCode93StartStop = 47;

// Full-ASCII meaning of a shift followed by a letter (0 = A ... 25 = Z); -1 where the pair is
// undefined.
inline constexpr std::array<std::array<std::int16_t, 26>, 4> kCode93FullAscii = [] {
    std::array<std::array<std::int16_t, 26>, 4> t{};
    for (int i = 0; i < 26; ++i) {
        t[0][i] = static_cast<std::int16_t>(1 + i);   // ($)A-Z: SOH .. SUB
        t[3][i] = static_cast<std::int16_t>(97 + i);  // (+)A-Z: a .. z
        t[2][i] = -1;
    }
    // (%): A-E ESC..US, F-J ;..?, K-O [.._, P-T {..DEL, U NUL, V @, W `, X-Z DEL.
    for (int i = 0; i < 5; ++i) {
        t[1][i] = static_cast<std::int16_t>(27 + i);
        t[1][5 + i] = static_cast<std::int16_t>(59 + i);
        t[1][10 + i] = static_cast<std::int16_t>(91 + i);
        t[1][15 + i] = static_cast<std::int16_t>(123 + i);
    }
    t[1][20] = 0;
    t[1][21] = 64;
    t[1][22] = 96;
    t[1][23] = t[1][24] = t[1][25] = 127;
    // (/): A-O ! .. /, Z colon.
    for (int i = 0; i < 15; ++i) t[2][i] = static_cast<std::int16_t>(33 + i);
    t[2][25] = 58;
    return t;
}();

// ---- Codabar -------------------------------------------------------------------------------

// Values 0-15 are data characters, 16-19 the start/stop characters A, B, C, D.
inline constexpr std::string_view kCodabarAlphabet = "0123456789-$:/.+ABCD";

// Seven-element patterns (four bars, three spaces) of the 20 values above.
inline constexpr std::array<std::uint8_t, 20> kCodabar = {
    0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,  // 0-9
    0x0C, 0x18, 0x45, 0x51, 0x54, 0x15,                          // - $ : / . +
    0x1A, 0x29, 0x0B, 0x0E,                                      // A B C D
};

// ---- Interleaved 2 of 5 --------------------------------------------------------------------

// Five-element patterns (two wide) of the digits 0-9.
inline constexpr std::array<std::uint8_t, 10> kItf = {
    0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
    0b10100, 0b01100, 0b00011, 0b10010, 0b01010,
};

}  // namespace brontive::multiformat::linear::tables
