// EAN-8 read from the gray samples of each digit, by correlation with a bank of blurred digit
// templates: recovers digits that the width-based decoder located but could not verify.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brontive::multiformat {

namespace retail_gray {

inline constexpr std::size_t kSamples = 42;

namespace templates {

struct Template {
    std::array<float, kSamples> samples{};  // zero mean, unit norm
    std::uint8_t digit = 0;
};

// 150 templates: blur width (outermost), phase shift, then digit. Built once on first use.
const std::vector<Template>& bank();

// The same digits and phases at the two blurs past the bank's widest (1.2 and 1.4 modules), in
// the same order: 60 templates.
const std::vector<Template>& past_one_module();

}  // namespace templates

// Removes the mean and scales to unit norm; returns the sum of squares before scaling.
float normalize(std::span<float, kSamples> samples);

struct GrayRead {
    std::string text;  // eight digits
    float error = 0.0f;
};

// The EAN-8 whose start guard's first bar is run `first` of `widths`; `reversed` tells that
// the widths describe the row read from its far end.
std::optional<GrayRead> decode(std::span<const std::uint8_t> row, std::span<const float> widths,
                               std::size_t first, bool reversed);

// Where the three inner edges of a digit's window lie, in modules from the window's start.
using DigitEdges = std::array<double, 3>;

// Whether a two-digit add-on's digit, in the set its parity gives it, is singled out by its
// edges on hard edges (steps of a pixel, as nearest-pixel scaling leaves them): they must fit
// its own pattern better than every other digit's of either set by over half a pixel of
// `module` (its width in pixels). The edges may be one line's or the mean over lines that cross
// the edges at different phases between the pixels.
bool edges_single_out(const DigitEdges& edges, double module, std::size_t digit, bool set_b);

// Whether a space of `gap` samples behind a main symbol of `module` samples can be the gap before
// its add-on: 7 to 12 modules printed, which blur narrows as it spreads the bars, and the main
// symbol's module, measured on one line or given by its outline, misjudges by a little. A wider
// space ends the symbol: bars behind it are another symbol's.
bool add_on_gap(double gap, double module);

// The inner edges of both digits of a two-digit add-on behind the main symbol whose runs end at
// `end`, in modules from the start of each digit's window, and the add-on's module in samples;
// nothing where the row does not cross exactly the add-on's fourteen edges there. The module is
// the pitch of the grid that fits the edges common to every add-on best in least squares, and
// each digit's window is placed on it by that digit's own outer edges; an edge inside a partial
// pixel lies where the pixel's gray blend puts it. Where those edges are not all there, or
// `fit` is false, the add-on's outer edges (its guard's first bar and its last bar, from the
// runs) place the grid instead.
struct AddOnEdges {
    std::array<DigitEdges, 2> digits{};
    double module = 0.0;
};
std::optional<AddOnEdges> fitted_edges(std::span<const std::uint8_t> row, std::span<const float> widths,
                                       std::size_t end, bool reversed, bool fit = true);

// The two-digit add-on whose digits the edges single out, each in its own set, where those sets
// carry the add-on's parity.
std::optional<std::string> add_on_by_edges(const AddOnEdges& edges);

// Whether the gray samples bear out the add-on read behind the main symbol whose runs end at
// `end`. A two-digit add-on's parity bits let one digit pass for the neighbouring digit of the
// other set when a single edge is misplaced; at up to three pixels a module each of its digits,
// in the set its parity gives it, must match its window better than every other digit of either
// set. Five-digit add-ons, and two-digit ones of wider modules, are left to the runs.
// `hard_edges` tells that the image's edges are steps of a pixel: a two-digit add-on's digits
// must then also be told apart by where their edges lie, and a five-digit one's runs must place
// every edge of its pattern within a pixel's step of one module grid.
bool add_on_holds(std::span<const std::uint8_t> row, std::span<const float> widths, std::size_t end,
                  std::string_view add_on, bool reversed, bool hard_edges = false);

// Where run `run` of a row's runs starts: the sum of the widths before it, in samples.
double run_position(std::span<const float> widths, std::size_t run);

// Whether the gray levels of a row across a blurred two-digit add-on bear out its digits as a
// whole: the add-on's pattern, blurred and placed on the grid of `module` samples whose guard's
// first bar starts at `from` (in the reading direction), with one dark and one light level for
// all of it, must fit the row without a pattern with one digit replaced by another of either
// set fitting it clearly better and explaining it. Each digit's window judged on its own loses
// how much ink it holds, and digits of the same edges and other bars (1 and 7, 2 and 8 of one
// set) match one another's blurred shapes; the levels of the guard and the other digit tell how
// dark a digit's bars are.
// Modules wider than add_on_holds checks are left to the runs.
bool add_on_levels_hold(std::span<const std::uint8_t> row, double from, double module, std::string_view add_on,
                        bool reversed);

// The add-on behind the main symbol whose runs end at `end` (run `end` is the gap), read from
// the gray samples where its own runs do not decode. Its outer edges (the guard's first bar,
// and the last bar before a quiet zone) tell its length, hence its digit count, and place its
// digits on the module grid; each digit must match its window, in one set, better than every
// other digit of either set, and the digit sets must carry the add-on's check. `module` is the
// main symbol's module in samples. Bars that go on past a two-digit add-on's quiet zone to a
// five-digit add-on's width make it none: they are a five-digit add-on that lost a bar. Each digit
// of a two-digit add-on must also win at every blur, the bank's and two past it, on the grid of
// its outer edges and, where they lie farther apart than `module` gives, on the grid of `module`
// centred between them.
// `hard_edges` as for add_on_holds, for a two-digit add-on.
std::optional<std::string> read_add_on(std::span<const std::uint8_t> row, std::span<const float> widths,
                                       std::size_t end, double module, bool reversed, bool hard_edges = false);

}  // namespace retail_gray

struct RecoveredRead {
    std::string text;
    double start = 0.0;  // edge position of the first run, minus 0.5
    double end = 0.0;    // edge position past the last run, minus 0.5
    float error = 0.0f;
};

struct RecoveredReads {
    std::vector<RecoveredRead> reads;  // at most 64
    std::uint64_t decodes = 0;         // template decodes performed
};

// EAN-8 recovery on one gray row: width-based reads, with located but unverified ones read
// again from the gray samples while `budget` template decodes remain.
RecoveredReads recovery_gray(std::span<const std::uint8_t> row, std::uint64_t budget);

}  // namespace brontive::multiformat
