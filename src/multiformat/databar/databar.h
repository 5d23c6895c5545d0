// GS1 DataBar (omnidirectional and stacked): the finder matcher and character lookup that
// DataBar Expanded shares, the rule that turns four characters into the GTIN text, the
// single-row reader used by the one-line decoder, and the accumulator that pairs halves seen
// on different scan lines.
#pragma once

#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/linear/linear.h"

namespace brontive::multiformat::databar {

// Four element widths summing to a requested total; a list position is the element value.
using Composition = std::array<std::uint8_t, 4>;

// All compositions of `total` into four widths of 1..widest, in lexicographic order; with
// needs_single at least one width must be 1.
std::vector<Composition> compositions(unsigned total, unsigned widest, bool needs_single);
inline constexpr bool kNeedsSingle = true;
inline constexpr bool kAnyWidths = false;

struct Character {
    std::uint64_t value = 0;
    std::array<std::uint8_t, 8> widths{};  // odd 1, even 1, odd 2, even 2, ...
    std::uint32_t key = 0;                 // widths as nibbles, first width highest
};

using Table = std::vector<Character>;  // sorted by key, keys unique

// The 16-module outer, 15-module inner and 17-module Expanded tables, built on first use.
const Table& outer_table();
const Table& inner_table();
const Table& expanded_table();

using Pattern = std::array<std::uint8_t, 5>;

// The nine finder patterns in value order.
std::span<const Pattern> finders();

struct FinderMatch {
    std::size_t index = 0;
    float error = 0.0f;
};

// Up to kMaxPatterns finder patterns laid out by element position, in both reading orders, so
// that each width is compared with every pattern side by side. values[reversed][i][p] is
// element i of pattern p as read in that order; lanes past `count` hold NaNs, which fail every
// element test. single_lead[reversed] (single_trail) holds when every pattern, read in that order,
// begins (ends) with two single-module elements.
struct FinderSet {
    static constexpr std::size_t kMaxPatterns = 12;

    constexpr explicit FinderSet(std::span<const Pattern> patterns)
        : count(patterns.size() < kMaxPatterns ? patterns.size() : kMaxPatterns) {
        for (auto& order : values)
            for (auto& element : order) element.fill(std::numeric_limits<float>::quiet_NaN());
        for (std::size_t p = 0; p < count; ++p) {
            for (std::size_t i = 0; i < 5; ++i) {
                values[0][i][p] = static_cast<float>(patterns[p][i]);
                values[1][i][p] = static_cast<float>(patterns[p][4 - i]);
            }
        }
        for (std::size_t r = 0; r < 2; ++r) {
            single_lead[r] = single_trail[r] = count != 0;
            for (std::size_t p = 0; p < count; ++p) {
                single_lead[r] = single_lead[r] && values[r][0][p] == 1.0f && values[r][1][p] == 1.0f;
                single_trail[r] = single_trail[r] && values[r][3][p] == 1.0f && values[r][4][p] == 1.0f;
            }
        }
    }

    std::size_t count = 0;
    std::array<std::array<std::array<float, kMaxPatterns>, 5>, 2> values{};
    std::array<bool, 2> single_lead{};
    std::array<bool, 2> single_trail{};
};

// Sum of the five widths from w[0], the first one first.
inline float sum5(std::span<const float> w) { return w[0] + w[1] + w[2] + w[3] + w[4]; }
// Sum of the eight widths of a character from w[0], the first one first.
inline float sum8(std::span<const float> w) { return sum5(w) + w[5] + w[6] + w[7]; }

// The test every finder match begins with: the five widths from widths[0] exist and their
// module, total / 15, is at least 0.65 samples.
inline bool finder_module_holds(std::span<const float> widths) {
    return widths.size() >= 5 && sum5(widths) / 15.0f >= 0.65f;
}

// match_finder for five widths of `total` whose module m = total / 15 passed its test.
std::optional<FinderMatch> match_finder_of_module(std::span<const float> widths, const FinderSet& patterns,
                                                  bool reversed, float total, float m);

// Best pattern for the five widths from widths[0], read in pattern order or reversed: the
// lowest error, the earlier pattern on a tie.
std::optional<FinderMatch> match_finder(std::span<const float> widths,
                                        std::span<const Pattern> patterns, bool reversed);
inline constexpr bool kReversed = true;
inline constexpr bool kPatternOrder = false;
// Inline up to the module test: the scan loops try every run position, and about half of them
// fail it, so those cost no call.
inline std::optional<FinderMatch> match_finder(std::span<const float> widths, const FinderSet& patterns,
                                               bool reversed) {
    if (!finder_module_holds(widths)) return std::nullopt;
    const float total = sum5(widths);
    return match_finder_of_module(widths, patterns, reversed, total, total / 15.0f);
}

struct CharacterMatch {
    Character character;
    float error = 0.0f;
};

// Character of `modules` modules whose eight element widths start at widths[0].
std::optional<CharacterMatch> lookup_character(std::span<const float> widths, unsigned modules,
                                               const Table& table);

// Eight runs taken backwards from runs[last] down to runs[last - 7]; the caller checks range.
std::array<float, 8> backwards(std::span<const float> runs, std::size_t last);

// Weighted element sum of one half: outer then inner character, weights 3^(8s+e) mod 79 with
// s the character position (0 left outer, 1 left inner, 2 right outer, 3 right inner).
std::uint64_t checksum_part(const Character& outer, const Character& inner, bool right_half);
inline constexpr bool kRightHalf = true;
inline constexpr bool kLeftHalf = false;

// Checks the symbol rule and writes "01" + 13 digits + check digit; none when it fails.
std::optional<std::string> symbol_text(std::uint64_t left_part, std::uint64_t right_part,
                                       std::size_t left_finder, std::size_t right_finder,
                                       std::uint64_t left_pair, std::uint64_t right_pair);

// Complete one-row symbol whose left guard bar is run s.
std::optional<linear::Read> read_row(std::span<const float> widths, std::size_t s);

// One sampled line as the scan driver hands it to the accumulators.
struct ScanLine {
    std::span<const float> widths;         // run widths in reading order
    std::span<const std::uint64_t> edges;  // run starts in reading order, then the end
    std::uint64_t length = 0;
    std::uint64_t line_id = 0;  // both readings of a line share it
    float start = 0.0f;         // along coordinate of sample 0
    float cross = 0.0f;         // across coordinate of the line
    float angle = 0.0f;         // radians
    float step = 0.0f;          // spacing of neighbouring lines
    std::uint8_t first_dark = 0;
    bool reversed = false;
};

// Along-line extent of runs [first, end) of a line, in forward along coordinates; none when
// the edges do not cover the runs.
std::optional<std::pair<float, float>> extent(const ScanLine& line, std::size_t first,
                                              std::size_t end);

// Image point of along coordinate a on the line at across coordinate c.
std::pair<float, float> to_image(float a, float c, float angle);

// Rectangle in line coordinates mapped to the image: (low, top), (high, top), (high, bottom),
// (low, bottom).
Quad rectangle(float low, float high, float top, float bottom, float angle);

// True when a detection in `out` has `text` and its polygon's bounding box holds the centre
// of `quad`.
bool repeats(const std::vector<Detection>& out, const std::string& text, const Quad& quad);

struct Half {
    std::uint64_t side = 0;  // 0 left, 1 right
    std::uint64_t finder = 0;
    std::uint64_t pair_value = 0;
    std::uint64_t checksum_part = 0;
    std::uint64_t first_run = 0;
    std::uint64_t end_run = 0;
    float error = 0.0f;
    std::uint64_t lines = 0;
    std::uint64_t last_line_id = 0;
    float low = 0.0f, high = 0.0f;
    float first_cross = 0.0f, last_cross = 0.0f;
    float angle = 0.0f;
};

// Accumulated halves and pairs follow one symbol across scan lines: a new sighting at [low, high]
// along `line` continues an entry on the same angle, with an extent within `tolerance` and no
// more than three line steps from where it was last seen.
template <class Entry>
bool continues(const Entry& entry, const ScanLine& line, float low, float high, float tolerance) {
    return std::fabs(entry.angle - line.angle) < 0.01f && std::fabs(entry.low - low) < tolerance &&
           std::fabs(entry.high - high) < tolerance && line.cross - entry.last_cross <= 3.0f * line.step;
}

// Counts the sighting once per scan line and widens the entry's extent.
template <class Entry>
void extend(Entry& entry, const ScanLine& line, float low, float high) {
    if (entry.last_line_id == line.line_id) return;
    ++entry.lines;
    entry.last_line_id = line.line_id;
    entry.last_cross = line.cross;
    entry.low = std::fmin(entry.low, low);
    entry.high = std::fmax(entry.high, high);
}

struct Finished {
    std::vector<Detection> detections;
    bool truncated = false;
};

class Stacked {
public:
    static constexpr std::size_t kCapacity = 4096;

    void observe(const ScanLine& line);
    Finished finish(float step) &&;

    const std::vector<Half>& halves() const { return halves_; }

private:
    void merge(const Half& found, const ScanLine& line);
    std::vector<Half> halves_;
};

}  // namespace brontive::multiformat::databar
