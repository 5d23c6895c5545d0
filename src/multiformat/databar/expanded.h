// GS1 DataBar Expanded: the single-row reader of the one-line decoder, the accumulator that
// chains character pairs across the rows of stacked symbols, and the decoding of the data
// characters into a GS1 element string (FNC1 after a variable-length field is written as the
// group separator 0x1D).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "multiformat/databar/databar.h"

namespace brontive::multiformat::expanded {

using databar::Pattern;

// The twelve finders A1, A2 (A reversed), B1, B2, ... F2; finder number = position + 1.
std::span<const Pattern> finders();

// Finder numbers of the symbol with `characters` symbol characters (4 to 22); empty otherwise.
std::span<const std::uint8_t> finder_sequence(std::size_t characters);

// Checksum weight of element e (0..7) of the left or right character beside finder number j.
std::uint64_t weight(std::uint64_t j, bool right, unsigned e);

// Bit reader over the data bits, one byte per bit.
struct Bits {
    std::vector<std::uint8_t> bits;
    std::size_t position = 0;

    std::size_t left() const { return bits.size() - position; }
    std::optional<std::uint64_t> take(std::size_t n);
    std::optional<std::uint64_t> peek(std::size_t n) const;
};

// Element string of the data character values (check character excluded).
std::optional<std::string> payload(std::span<const std::uint64_t> values);

// One interpretation of the data: with fnc1_rule an FNC1 in the alphanumeric or ISO/IEC 646
// modes returns to numeric mode.
std::optional<std::string> payload_mode(std::span<const std::uint64_t> values, bool fnc1_rule);
inline constexpr bool kFnc1Rule = true;
inline constexpr bool kWithoutFnc1Rule = false;

// "01" followed by 14 digits: `first_digit` and four 10-bit groups, then the check digit.
std::optional<std::string> gtin(Bits& bits, std::uint64_t first_digit);

// The general-purpose field from the reader's position.
std::optional<std::string> general(Bits& bits, bool fnc1_rule);

// The text parses completely as known application identifiers.
bool known_gs1(std::string_view text);

// Complete one-row symbol whose left guard bar is run s.
std::optional<linear::Read> read_row(std::span<const float> widths, std::size_t s);

struct PairCharacter {
    std::uint64_t value = 0;
    std::array<std::uint8_t, 8> widths{};
    float error = 0.0f;
};

struct Pair {
    std::optional<PairCharacter> right;  // read backwards after the finder
    std::uint64_t finder = 0;            // 1..12
    std::uint64_t left_value = 0;
    std::array<std::uint8_t, 8> left_widths{};
    float left_error = 0.0f;
    std::uint64_t lines = 0;
    std::uint64_t last_line_id = 0;
    float module = 0.0f;
    float low = 0.0f, high = 0.0f;
    float first_cross = 0.0f, last_cross = 0.0f;
    float angle = 0.0f;
    bool reversed = false;
};

class Stacked {
public:
    static constexpr std::size_t kCapacity = 2048;
    static constexpr std::uint64_t kStepBudget = 10000;

    void observe(const databar::ScanLine& line);
    databar::Finished finish(float step) &&;

    // Depth-first completion of `chain` along `sequence` for a symbol of `characters`
    // symbol characters; found symbols go to `out`.
    static void search(const std::vector<Pair>& pairs, std::span<const std::uint8_t> sequence,
                       std::size_t characters, std::vector<std::size_t>& chain,
                       std::uint64_t& steps, std::vector<Detection>& out, float step);

    const std::vector<Pair>& pairs() const { return pairs_; }

private:
    // The pairs of each finder and left value, in pairs_ order: a sighting can only continue a
    // pair of its own finder and left value, and it continues the first that holds, so only those
    // are visited. chains_ holds each such pair list's first and last index, next_ the index of
    // the next pair of the same list (kEnd after the last). A key shared by two lists would only
    // lengthen the visits, since each pair's own finder and value are still compared.
    static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
    struct Chain {
        std::uint32_t first = kEnd;
        std::uint32_t last = kEnd;
    };
    static std::uint64_t chain_key(std::uint64_t finder, std::uint64_t left_value) {
        return (finder << 32) ^ left_value;
    }

    std::vector<Pair> pairs_;
    std::unordered_map<std::uint64_t, Chain> chains_;
    std::vector<std::uint32_t> next_;
};

}  // namespace brontive::multiformat::expanded
