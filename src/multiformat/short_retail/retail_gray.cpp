#include "multiformat/short_retail/retail_gray.h"

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>

#include "multiformat/linear/linear.h"
#include "multiformat/linear/tables.h"
#include "multiformat/short_retail/retail_profile.h"
#include "support/normal_table.h"

namespace brontive::multiformat {

namespace retail_gray {

namespace {

constexpr float kBlurs[5] = {0.3f, 0.45f, 0.6f, 0.8f, 1.0f};
constexpr float kShifts[3] = {-0.2f, 0.0f, 0.2f};
// Blurs past the bank's widest, which only tell that a row is blurred beyond what it models.
constexpr float kWiderBlurs[2] = {1.2f, 1.4f};

constexpr float kMinEnergy = 672.0f;
constexpr float kMinScore = 0.92f;
constexpr float kMinMargin = 0.015f;
// Add-on modules narrower than this are not read at all; wider than kCheckedModulePixels, the
// edges are far enough apart for the runs to place them.
constexpr double kMinModulePixels = 0.65;
constexpr double kCheckedModulePixels = 3.0;

// Standard normal distribution function by Simpson's rule over the density.
double phi(double b) {
    if (b <= -6.0) return 0.0;
    if (b >= 6.0) return 1.0;
    constexpr int kIntervals = 16;
    const double h = b / kIntervals;
    const auto density = [](double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * std::numbers::pi); };
    double sum = density(0.0) + density(b);
    for (int i = 1; i < kIntervals; ++i) sum += density(i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return 0.5 + sum * h / 3.0;
}

}  // namespace

namespace templates {

namespace {

// Blur widths outermost, then phase shifts, then digits.
std::vector<Template> build(std::span<const float> blurs) {
    std::vector<Template> all;
    for (float sigma : blurs) {
        for (float shift : kShifts) {
            for (std::uint8_t d = 0; d < 10; ++d) {
                const auto& w = linear::tables::kEanL[d];  // space first
                Template t;
                t.digit = d;
                for (std::size_t j = 0; j < kSamples; ++j) {
                    const double x = (static_cast<double>(j) + 0.5) / 6.0;
                    const auto e = [&](double k) { return phi((x - shift - k) / sigma); };
                    const double v = 1.0 - e(0) + e(w[0]) - e(w[0] + w[1]) +
                                     e(w[0] + w[1] + w[2]) - e(7);
                    t.samples[j] = static_cast<float>(v);
                }
                normalize(t.samples);
                all.push_back(t);
            }
        }
    }
    return all;
}

}  // namespace

const std::vector<Template>& bank() {
    static std::once_flag once;
    static std::vector<Template> all;
    std::call_once(once, [] { all = build(kBlurs); });
    return all;
}

const std::vector<Template>& past_one_module() {
    static std::once_flag once;
    static std::vector<Template> all;
    std::call_once(once, [] { all = build(kWiderBlurs); });
    return all;
}

}  // namespace templates

float normalize(std::span<float, kSamples> samples) {
    float sum = 0.0f;
    for (float v : samples) sum += v;
    const float mean = sum / static_cast<float>(kSamples);
    float squares = 0.0f;
    for (float& v : samples) {
        v -= mean;
        squares += v * v;
    }
    const float norm = std::fmax(std::sqrt(squares), 0.000001f);
    for (float& v : samples) v /= norm;
    return squares;
}

namespace {

// How each digit's blurred set A template, at its best blur and phase, correlates with the row
// over one digit's seven modules, [position, position + length) in the reading direction.
// A bar-first digit (the right half's) is its set A pattern's complement; a set B digit is the
// complement read from its far end.
enum class Window { kSetA, kComplement, kSetB };

std::optional<std::array<float, 10>> window_scores(std::span<const std::uint8_t> row, double position,
                                                   double length, bool reversed, Window window,
                                                   const std::vector<templates::Template>& bank = templates::bank()) {
    const std::size_t n = row.size();
    if (n < 2 || !std::isfinite(position) || !std::isfinite(length)) return std::nullopt;
    const auto value = [&](std::size_t k) { return static_cast<float>(row[reversed ? n - 1 - k : k]); };
    std::array<float, kSamples> samples{};
    const double last = static_cast<double>(n - 2);
    for (std::size_t j = 0; j < kSamples; ++j) {
        double at = position + length * (static_cast<double>(j) + 0.5) / static_cast<double>(kSamples);
        at = std::clamp(at, 0.0, last);
        const auto k = static_cast<std::size_t>(at);
        const float f = static_cast<float>(at - static_cast<double>(k));
        const float v = value(k) + (value(k + 1) - value(k)) * f;
        const std::size_t to = window == Window::kSetB ? kSamples - 1 - j : j;
        samples[to] = window == Window::kSetA ? -v : v;
    }
    if (!(normalize(samples) >= kMinEnergy)) return std::nullopt;
    std::array<float, 10> score;
    score.fill(-1.0f);
    for (const auto& t : bank) {
        float dot = 0.0f;
        for (std::size_t j = 0; j < kSamples; ++j) dot += samples[j] * t.samples[j];
        score[t.digit] = std::fmax(score[t.digit], dot);
    }
    return score;
}

// Where the three edges inside a digit's window, [position, position + 7 modules) in the reading
// direction, cross the middle level between the window's darkest and lightest samples, in
// modules from the window's start; nothing unless exactly three do, the first a space's end.
std::optional<DigitEdges> window_edges(std::span<const std::uint8_t> row, double position, double module,
                                       bool reversed) {
    const std::size_t n = row.size();
    if (n < 2 || !(module > 0.0) || !std::isfinite(position)) return std::nullopt;
    const auto value = [&](std::size_t k) { return static_cast<double>(row[reversed ? n - 1 - k : k]); };
    const auto index = [&](double at) {
        return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(n - 1)));
    };
    double lo = 255.0, hi = 0.0;
    for (std::size_t k = index(std::ceil(position - 0.5 * module)); k <= index(position + 7.5 * module); ++k) {
        lo = std::fmin(lo, value(k));
        hi = std::fmax(hi, value(k));
    }
    const double mid = 0.5 * (lo + hi);
    DigitEdges edges{};
    std::size_t count = 0;
    for (std::size_t k = index(position); k + 1 < n && k <= index(position + 7.0 * module); ++k) {
        const double a = value(k), b = value(k + 1);
        if ((a < mid) == (b < mid)) continue;
        const double at = (static_cast<double>(k) + (mid - a) / (b - a) - position) / module;
        if (at <= 0.5 || at >= 6.5) continue;
        // The first inner edge is a space's end: dark follows.
        if (count == edges.size() || (count % 2 == 0) != (b < mid)) return std::nullopt;
        edges[count++] = at;
    }
    if (count != edges.size()) return std::nullopt;
    return edges;
}

bool window_singles_out(std::span<const std::uint8_t> row, double position, double module, bool reversed,
                        std::size_t digit, bool set_b) {
    const auto edges = window_edges(row, position, module, reversed);
    return edges && edges_single_out(*edges, module, digit, set_b);
}

// The module grid of an add-on of `count` digits behind the main symbol whose runs end at `end`.
// The digits are placed between the add-on's outer edges (its guard's first bar and its last
// digit's last bar, both against wide spaces): an inner edge misplaced by the blur would move a
// window placed by the digit's own runs.
struct Grid {
    double from, module;
    // The start of digit j's window. Edges lie between samples: sample k is the middle of edge
    // positions k and k + 1.
    double digit_at(std::size_t j) const { return from + static_cast<double>(4 + 9 * j) * module - 0.5; }
};

std::optional<Grid> add_on_grid(std::span<const float> widths, std::size_t end, std::size_t count) {
    if (end >= widths.size() || widths.size() - end - 1 < 6 * count + 1) return std::nullopt;
    return Grid{run_position(widths, end + 1),
                run_position(widths.subspan(end + 1), 6 * count + 1) / static_cast<double>(9 * count + 2)};
}

}  // namespace

std::optional<GrayRead> decode(std::span<const std::uint8_t> row, std::span<const float> widths,
                               std::size_t first, bool reversed) {
    if (row.size() < 2 || first > widths.size() || widths.size() - first < 43) return std::nullopt;

    std::string text;
    float error = 0.0f;
    for (std::size_t d = 0; d < 8; ++d) {
        const std::size_t run = first + 3 + 4 * d + (d >= 4 ? 5 : 0);
        const float length = widths[run] + widths[run + 1] + widths[run + 2] + widths[run + 3];
        if (!(length >= 7.0f)) return std::nullopt;
        const auto score = window_scores(row, run_position(widths, run), length, reversed,
                                         d < 4 ? Window::kSetA : Window::kComplement);
        if (!score) return std::nullopt;
        int best = 0;
        for (int k = 1; k < 10; ++k) {
            if ((*score)[k] > (*score)[best]) best = k;
        }
        float second = -1.0f;
        for (int k = 0; k < 10; ++k) {
            if (k != best) second = std::fmax(second, (*score)[k]);
        }
        if (!((*score)[best] >= kMinScore) || !((*score)[best] - second >= kMinMargin)) return std::nullopt;
        text.push_back(static_cast<char>('0' + best));
        error = std::fmax(error, 1.0f - (*score)[best]);
    }
    int sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += (text[7 - i] - '0') * (i % 2 == 0 ? 1 : 3);
    if (sum % 10 != 0) return std::nullopt;
    return GrayRead{std::move(text), error};
}

// Hard edges (steps of a pixel from one level to the other, as nearest-pixel scaling leaves
// them) place each edge only to within half a pixel, and the gray levels beside them cannot
// say more: a two-digit add-on's digit whose neighbour of the other set differs by one edge
// moved by a module then matches its blurred templates by chance. There a digit holds only where
// its three inner edges fit its own pattern better than every other digit's of either set by
// over half a pixel.
bool edges_single_out(const DigitEdges& edges, double module, std::size_t digit, bool set_b) {
    if (!(module > 0.0)) return false;
    double own = 0.0, other = 1e9;
    for (std::size_t k = 0; k < 20; ++k) {
        // A set B digit's widths are its set A widths read from the far end.
        const bool b = k >= 10;
        double cost = 0.0, edge = 0.0;
        const auto& widths = (b ? linear::tables::kEanG : linear::tables::kEanL)[k % 10];
        for (std::size_t e = 0; e < 3; ++e) {
            edge += widths[e];
            cost = std::fmax(cost, std::abs(edges[e] - edge));
        }
        if (k % 10 == digit && b == set_b) own = cost;
        else other = std::fmin(other, cost);
    }
    return other - own > 0.5 / module;
}

namespace {

// The darkness of each sample between the lightest and darkest levels of a stretch, 0 light to 1
// dark, and the edges where it crosses one half. Hard edges only move by whole pixels, but where
// a line meets an edge inside a pixel that pixel's gray blend tells how much of it is dark: an
// edge beside a pixel of a full level lies in the partial pixel at the share its blend gives.
// Between two partial samples (a blur) the edge is placed where the blend crosses one half.
struct Crossing {
    double at;   // in samples
    bool dark;   // dark follows
};

std::vector<Crossing> crossings(std::span<const std::uint8_t> row, double from, double to, bool reversed) {
    std::vector<Crossing> out;
    const std::size_t n = row.size();
    if (n < 2 || !std::isfinite(from) || !std::isfinite(to)) return out;
    const auto value = [&](std::size_t k) { return static_cast<double>(row[reversed ? n - 1 - k : k]); };
    const auto index = [&](double at) {
        return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(n - 1)));
    };
    const std::size_t first = index(std::ceil(from)), last = index(to);
    double lo = 255.0, hi = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        lo = std::fmin(lo, value(k));
        hi = std::fmax(hi, value(k));
    }
    if (!(hi - lo >= 1.0)) return out;
    const auto dark = [&](std::size_t k) { return (hi - value(k)) / (hi - lo); };
    constexpr double kFull = 0.1;  // a sample this close to a level shows that level alone
    for (std::size_t k = first; k < last; ++k) {
        const double a = dark(k), b = dark(k + 1);
        if ((a < 0.5) == (b < 0.5)) continue;
        const bool to_dark = b >= 0.5;
        // Darkness of the pixel at the dark side of the edge, and of the one at the light side.
        const double dark_side = to_dark ? b : a, light_side = to_dark ? a : b;
        double at;
        if (dark_side >= 1.0 - kFull) at = to_dark ? static_cast<double>(k) + 0.5 - light_side
                                                   : static_cast<double>(k) + 0.5 + light_side;
        else if (light_side <= kFull) at = to_dark ? static_cast<double>(k) + 1.5 - dark_side
                                                   : static_cast<double>(k) - 0.5 + dark_side;
        else at = static_cast<double>(k) + (0.5 - a) / (b - a);
        out.push_back({std::clamp(at, static_cast<double>(k), static_cast<double>(k + 1)), to_dark});
    }
    return out;
}

// A two-digit add-on's fourteen edges, in modules from its guard's first bar: the guard's, each
// digit's window between the guard or separator and its last bar, the separator's.
constexpr std::size_t kAddOnEdges = 14;
// The edges that do not depend on the digits, by their place among the fourteen and in modules.
constexpr std::pair<std::size_t, double> kFixedEdges[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {7, 11}, {8, 12}, {9, 13}, {13, 20}};

}  // namespace

std::optional<AddOnEdges> fitted_edges(std::span<const std::uint8_t> row, std::span<const float> widths,
                                       std::size_t end, bool reversed, bool fit) {
    const auto grid = add_on_grid(widths, end, 2);
    if (!grid) return std::nullopt;
    // Sample coordinates: sample k is the middle of edge positions k and k + 1.
    const double from = grid->from - 0.5, module = grid->module;
    const std::vector<Crossing> found = crossings(row, from - 0.75 * module, from + 20.75 * module, reversed);
    // Below about a pixel a module the guard's narrow space or the separator may blend away:
    // then the add-on's outer edges place the grid, and each digit's window shows its own edges.
    const auto on_outer_grid = [&]() -> std::optional<AddOnEdges> {
        AddOnEdges out;
        out.module = module;
        for (std::size_t j = 0; j < 2; ++j) {
            const auto edges = window_edges(row, grid->digit_at(j), module, reversed);
            if (!edges) return std::nullopt;
            out.digits[j] = *edges;
        }
        return out;
    };
    if (!fit || found.size() != kAddOnEdges) return on_outer_grid();
    // Bars and spaces alternate from the guard's first bar on.
    for (std::size_t i = 0; i < kAddOnEdges; ++i)
        if (found[i].dark != (i % 2 == 0)) return on_outer_grid();
    // The module grid, offset and pitch, that fits the fixed edges best in least squares: each
    // edge of a hard-edged image is off by up to half a pixel, and so is any one pair of them.
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (const auto& [i, m] : kFixedEdges) {
        sx += m;
        sy += found[i].at;
        sxx += m * m;
        sxy += m * found[i].at;
    }
    const double count = std::size(kFixedEdges);
    const double pitch = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    if (!(pitch >= kMinModulePixels) || std::abs(pitch - module) > 0.25 * module) return on_outer_grid();
    AddOnEdges out;
    out.module = pitch;
    for (std::size_t j = 0; j < 2; ++j) {
        // Each digit's window is placed by its own outer edges, on the fitted pitch: an error of
        // the pitch or of an edge elsewhere in the add-on then does not shift it.
        const std::size_t open = j == 0 ? 3 : 9;
        const double start = 0.5 * (found[open].at + found[open + 4].at) - 3.5 * pitch;
        for (std::size_t e = 0; e < 3; ++e) out.digits[j][e] = (found[open + 1 + e].at - start) / pitch;
    }
    return out;
}

std::optional<std::string> add_on_by_edges(const AddOnEdges& edges) {
    std::array<int, 2> digits{};
    unsigned parity = 0;
    for (std::size_t j = 0; j < 2; ++j) {
        // At most one digit of either set is singled out.
        std::size_t k = 0;
        while (k < 20 && !edges_single_out(edges.digits[j], edges.module, k % 10, k >= 10)) ++k;
        if (k == 20) return std::nullopt;
        digits[j] = static_cast<int>(k % 10);
        parity = (parity << 1) | (k >= 10 ? 1u : 0u);
    }
    if (parity != linear::tables::add_on2_parity(digits[0], digits[1])) return std::nullopt;
    return std::string{static_cast<char>('0' + digits[0]), static_cast<char>('0' + digits[1])};
}

bool add_on_gap(double gap, double module) { return gap >= 4.0 * module && gap <= 16.0 * module; }

namespace {

using linear::tables::kAddOn5Runs;
// How much closer, in samples, a rival text must fit than the read one to refute it.
constexpr double kRivalMargin = 0.3;
// The spread, in samples, of the edges that the runs behind the gap `end` show about the module
// grid of `pitch` samples on which the five-digit add-on `add_on` (digits) puts them: from the edge
// furthest ahead of its place to the one furthest behind.
double five_digit_spread(std::span<const float> widths, std::size_t end, const std::array<std::uint8_t, 5>& add_on,
                         double pitch) {
    const auto pattern = linear::tables::add_on5_runs(add_on);
    double modules = 0.0, samples = 0.0, lo = 0.0, hi = 0.0;
    for (std::size_t k = 0; k < kAddOn5Runs; ++k) {
        modules += pattern[k];
        samples += widths[end + 1 + k];
        lo = std::fmin(lo, samples - pitch * modules);
        hi = std::fmax(hi, samples - pitch * modules);
    }
    return hi - lo;
}

// Whether the runs behind the gap `end` bear out the five-digit add-on `add_on` on hard edges: no
// text one or two digits away from it fits them clearly better. The five digits' check passes two
// digits misread together, and on an upright symbol of whole pixels every line crosses the same
// pixels, so their agreement says no more than one line. Each edge of whole pixels lies up to half
// a pixel from its place, so the fit of one text says little; but a rival text whose pattern the
// edges follow more closely says that the read one took a digit's edges a module off.
bool five_digit_edges_hold(std::span<const float> widths, std::size_t end, std::string_view add_on) {
    if (end >= widths.size() || widths.size() - end - 1 < kAddOn5Runs) return false;
    double length = 0.0;
    for (std::size_t k = 0; k < kAddOn5Runs; ++k) length += widths[end + 1 + k];
    const double pitch = length / 47.0;  // every five-digit add-on spans 47 modules
    std::array<std::uint8_t, 5> read{};
    for (std::size_t j = 0; j < 5; ++j) read[j] = static_cast<std::uint8_t>(add_on[j] - '0');
    const double own = five_digit_spread(widths, end, read, pitch);
    // Every text with one digit (i == j) or two digits (i < j) other than the read one's.
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = i; j < 5; ++j)
            for (std::uint8_t a = 0; a < 10; ++a)
                for (std::uint8_t b = 0; b < 10; ++b) {
                    if (a == read[i] || (j != i && b == read[j]) || (j == i && b != 0)) continue;
                    std::array<std::uint8_t, 5> rival = read;
                    rival[i] = a;
                    if (j != i) rival[j] = b;
                    if (five_digit_spread(widths, end, rival, pitch) < own - kRivalMargin) return false;
                }
    return true;
}

}  // namespace

bool add_on_holds(std::span<const std::uint8_t> row, std::span<const float> widths, std::size_t end,
                  std::string_view add_on, bool reversed, bool hard_edges) {
    const std::size_t count = add_on.size();
    if (count != 2 && count != 5) return false;
    if (!std::all_of(add_on.begin(), add_on.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Five digits carry a check in their sets that every single misread digit fails.
    if (count == 5) return !hard_edges || five_digit_edges_hold(widths, end, add_on);
    const auto grid = add_on_grid(widths, end, count);
    if (!grid) return false;
    const auto d = [&](std::size_t j) { return add_on[j] - '0'; };
    const unsigned parity = linear::tables::add_on2_parity(d(0), d(1));
    const double module = grid->module;
    if (!(module >= kMinModulePixels)) return false;
    if (module > kCheckedModulePixels) return true;
    for (std::size_t j = 0; j < count; ++j) {
        const double at = grid->digit_at(j);
        const auto a = window_scores(row, at, 7.0 * module, reversed, Window::kSetA);
        const auto b = window_scores(row, at, 7.0 * module, reversed, Window::kSetB);
        if (!a || !b) return false;
        const bool set_b = ((parity >> (count - 1 - j)) & 1u) != 0;
        const float own = (set_b ? *b : *a)[static_cast<std::size_t>(d(j))];
        float other = -1.0f;
        for (std::size_t k = 0; k < 10; ++k) {
            if (k != static_cast<std::size_t>(d(j)) || set_b) other = std::fmax(other, (*a)[k]);
            if (k != static_cast<std::size_t>(d(j)) || !set_b) other = std::fmax(other, (*b)[k]);
        }
        if (!(own - other >= kMinMargin)) return false;
        if (hard_edges && !window_singles_out(row, at, module, reversed, static_cast<std::size_t>(d(j)), set_b))
            return false;
    }
    return true;
}

namespace {

// The level fit of a two-digit add-on: blurs (the Gaussian's deviation, in modules) from the
// bank's narrowest to past its widest; stretches of the grid about the add-on's middle, down to
// an add-on seen a fifth smaller than its symbol (the far side of a curved or tilted label); and
// its offsets, in modules, in coarse steps and then fine ones about the best.
constexpr std::array<double, 7> kLevelBlurs{0.3, 0.45, 0.6, 0.8, 1.0, 1.2, 1.4};
constexpr std::array<double, 7> kLevelStretches{0.8, 0.84, 0.88, 0.92, 0.96, 1.0, 1.04};
constexpr double kLevelCoarseStep = 0.25;
constexpr int kLevelOffsets = 6;  // coarse steps either way
constexpr double kLevelFineStep = 0.125;
constexpr double kLevelFineStretch = 0.02;
// Modules of light fitted beyond the add-on's outer bars, on either side.
constexpr double kLevelMargin = 3.0;
// A rival's pattern that leaves at most kLevelRefuted of the add-on's own squared error refutes
// it where the rival explains the row, leaving at most kLevelExplained of its gray levels'
// variance: light that changes along a curved label, or a grid that the outline misplaces, leaves
// more to every pattern, and a rival then fits stretches of it better by chance.
constexpr double kLevelRefuted = 0.75;
constexpr double kLevelExplained = 0.3;

struct Bar {
    double from, to;  // in modules from the guard's first bar
};

// A two-digit add-on's runs: the guard's three, four a digit and the separator's two.
constexpr std::size_t kAddOn2Runs = 13;
using AddOn2Bars = std::array<Bar, (kAddOn2Runs + 1) / 2>;

// The bars of a two-digit add-on, digit j of value digits[j] in set B where set_b[j].
AddOn2Bars add_on2_bars(const std::array<std::size_t, 2>& digits, const std::array<bool, 2>& set_b) {
    namespace tables = linear::tables;
    std::array<std::uint8_t, kAddOn2Runs> runs{};
    std::copy(tables::kAddOnGuard.begin(), tables::kAddOnGuard.end(), runs.begin());
    for (std::size_t j = 0; j < 2; ++j) {
        const auto& widths = (set_b[j] ? tables::kEanG : tables::kEanL)[digits[j]];
        std::copy(widths.begin(), widths.end(), runs.begin() + 3 + 6 * j);
    }
    std::copy(tables::kAddOnSeparator.begin(), tables::kAddOnSeparator.end(), runs.begin() + 7);
    AddOn2Bars bars{};
    double u = 0.0;
    for (std::size_t k = 0; k < kAddOn2Runs; ++k) {
        if (k % 2 == 0) bars[k / 2] = {u, u + runs[k]};
        u += runs[k];
    }
    return bars;
}

// Where a level fit places the pattern on the row, and how much of the row's gray it leaves.
struct LevelFit {
    double offset = 0.0, stretch = 1.0, blur = 0.5;
    double error = std::numeric_limits<double>::infinity();
};

// The squared error that one dark and one light level for the whole add-on leave, with the
// pattern blurred and placed as `fit` says: gray = a + b * (share of the place under a bar),
// bars darker than spaces.
double level_error(std::span<const double> gray, std::span<const double> place, const AddOn2Bars& bars,
                   const LevelFit& fit) {
    const NormalTable& phi = NormalTable::table();
    constexpr double middle = 10.0;  // of the add-on's twenty modules
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (std::size_t k = 0; k < gray.size(); ++k) {
        const double u = middle + (place[k] - middle) / fit.stretch - fit.offset;
        double x = 0.0;
        for (const Bar& bar : bars) x += phi((bar.to - u) / fit.blur) - phi((bar.from - u) / fit.blur);
        const double y = gray[k];
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    }
    if (n == 0) return 0.0;
    const double vxx = sxx - sx * sx / n, vxy = sxy - sx * sy / n, vyy = syy - sy * sy / n;
    const double b = vxx > 1e-9 ? vxy / vxx : 0.0;
    return b < 0 ? vyy - b * vxy : vyy;
}

}  // namespace

double run_position(std::span<const float> widths, std::size_t run) {
    double position = 0.0;
    for (std::size_t k = 0; k < run; ++k) position += widths[k];
    return position;
}

bool add_on_levels_hold(std::span<const std::uint8_t> row, double from, double module, std::string_view add_on,
                        bool reversed) {
    if (add_on.size() != 2 || !std::all_of(add_on.begin(), add_on.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::size_t n = row.size();
    if (n < 2 || !(module >= kMinModulePixels) || !std::isfinite(from)) return false;
    if (module > kCheckedModulePixels) return true;
    // The samples from the margin before the guard to the margin past the last bar, each with its
    // place in modules from the guard's first bar (sample k is the middle of edge positions k
    // and k + 1).
    const double first = std::fmax(std::ceil(from - kLevelMargin * module), 0.0);
    const double last = std::fmin(std::floor(from + (20.0 + kLevelMargin) * module), static_cast<double>(n - 1));
    if (!(last > first)) return false;
    std::vector<double> gray, place;
    for (auto k = static_cast<std::size_t>(first); k <= static_cast<std::size_t>(last); ++k) {
        gray.push_back(static_cast<double>(row[reversed ? n - 1 - k : k]));
        place.push_back((static_cast<double>(k) + 0.5 - from) / module);
    }
    const std::array<std::size_t, 2> digits{static_cast<std::size_t>(add_on[0] - '0'),
                                            static_cast<std::size_t>(add_on[1] - '0')};
    const unsigned parity = linear::tables::add_on2_parity(digits[0], digits[1]);
    const std::array<bool, 2> sets{(parity & 2u) != 0, (parity & 1u) != 0};
    const AddOn2Bars own = add_on2_bars(digits, sets);
    LevelFit best;
    const auto try_fit = [&](LevelFit fit) {
        fit.error = level_error(gray, place, own, fit);
        if (fit.error < best.error) best = fit;
    };
    for (const double blur : kLevelBlurs)
        for (const double stretch : kLevelStretches)
            for (int o = -kLevelOffsets; o <= kLevelOffsets; ++o) try_fit({o * kLevelCoarseStep, stretch, blur});
    const LevelFit coarse = best;
    for (int o = -1; o <= 1; ++o)
        for (int t = -1; t <= 1; ++t)
            if (o != 0 || t != 0)
                try_fit({coarse.offset + o * kLevelFineStep, coarse.stretch + t * kLevelFineStretch, coarse.blur});
    double sum = 0.0, squares = 0.0;
    for (const double y : gray) sum += y, squares += y * y;
    const double variance = squares - sum * sum / static_cast<double>(gray.size());
    // Each rival, a digit replaced by another of either set, at the own fit's blur and stretch,
    // and at its offset or up to a quarter module beside it.
    for (std::size_t j = 0; j < 2; ++j)
        for (std::size_t d = 0; d < 20; ++d) {
            std::array<std::size_t, 2> other = digits;
            std::array<bool, 2> other_sets = sets;
            other[j] = d % 10;
            other_sets[j] = d >= 10;
            if (other == digits && other_sets == sets) continue;
            const AddOn2Bars bars = add_on2_bars(other, other_sets);
            for (int o = -2; o <= 2; ++o) {
                const LevelFit fit{best.offset + o * kLevelFineStep, best.stretch, best.blur};
                const double error = level_error(gray, place, bars, fit);
                if (error <= kLevelRefuted * best.error && error <= kLevelExplained * variance) return false;
            }
        }
    return true;
}

namespace {

// The best of a two-digit add-on digit's scores, set A's digits then set B's, and the best other.
struct Winner {
    std::size_t digit = 0;
    bool set_b = false;
    float score = -1.0f, second = -1.0f;
};

Winner winner(const std::array<float, 20>& scores) {
    Winner w;
    for (std::size_t k = 0; k < 20; ++k) {
        if (scores[k] > w.score) {
            w.second = w.score;
            w.score = scores[k];
            w.digit = k % 10;
            w.set_b = k >= 10;
        } else {
            w.second = std::fmax(w.second, scores[k]);
        }
    }
    return w;
}

}  // namespace

std::optional<std::string> read_add_on(std::span<const std::uint8_t> row, std::span<const float> widths,
                                       std::size_t end, double module, bool reversed, bool hard_edges) {
    if (!(module >= kMinModulePixels) || end + 2 >= widths.size()) return std::nullopt;
    if (!add_on_gap(widths[end], module)) return std::nullopt;
    // The add-on's last bar is the first one followed by a quiet zone.
    const double from = run_position(widths, end + 1);
    double extent = 0.0;
    std::optional<double> closed;
    for (std::size_t k = end + 1; k + 1 < widths.size(); k += 2) {
        extent += widths[k];
        if (widths[k + 1] >= 4.0 * module) {
            // Past two digits' width, the space closes the add-on for good.
            if (extent <= 23.0 * module && linear::reaches_five_digits(widths, end + 1, k + 1, module))
                return std::nullopt;
            closed = extent;
            break;
        }
        extent += widths[k + 1];
        if (extent > 52.0 * module) break;
    }
    if (!closed) return std::nullopt;
    extent = *closed;
    const double length = extent / module;
    std::size_t count = 0;
    if (std::abs(length - 20.0) <= 3.0) count = 2;
    else if (linear::five_digit_add_on_length(length)) count = 5;
    else return std::nullopt;
    const double step = extent / static_cast<double>(9 * count + 2);
    if (!(step >= kMinModulePixels)) return std::nullopt;
    // Hard edges move by whole pixels, which the blurred templates do not foresee: where they miss
    // a two-digit add-on, it is read from where its edges lie.
    const auto by_edges = [&]() -> std::optional<std::string> {
        if (!hard_edges || count != 2) return std::nullopt;
        const auto edges = fitted_edges(row, widths, end, reversed);
        return edges ? add_on_by_edges(*edges) : std::nullopt;
    };

    std::string text;
    unsigned parity = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const double at = from + static_cast<double>(4 + 9 * j) * step - 0.5;
        const auto a = window_scores(row, at, 7.0 * step, reversed, Window::kSetA);
        const auto b = window_scores(row, at, 7.0 * step, reversed, Window::kSetB);
        if (!a || !b) return by_edges();
        std::array<float, 20> scores{};
        std::copy(a->begin(), a->end(), scores.begin());
        std::copy(b->begin(), b->end(), scores.begin() + 10);
        const Winner read = winner(scores);
        const std::size_t digit = read.digit;
        const bool set_b = read.set_b;
        const float best = read.score, second = read.second;
        if (!(best >= kMinScore) || !(best - second >= kMinMargin)) return by_edges();
        if (hard_edges && count == 2 && !window_singles_out(row, at, step, reversed, digit, set_b)) return by_edges();
        // A two-digit add-on's parity bits pass one digit misread in two in its own set. Blur
        // widens the add-on's outer bars, which stretches the grid they place, and blur past the
        // bank's widest brings the digits' samples closer together than the bank foresees: the
        // digit must also win over every digit at every blur, on that grid and, where the outer
        // edges lie farther apart than the main symbol's module gives, on that module centred
        // between them. Where they lie closer together the add-on is seen smaller than the symbol
        // (the far end of a tilted one) and no blur stretched them: the main module would spread
        // its windows past the add-on's digits.
        if (count == 2) {
            // `narrow_a` and `narrow_b`: the bank's own scores of the window, where already known.
            const auto at_every_blur = [&](double position, double length, std::optional<std::array<float, 10>> narrow_a,
                                           std::optional<std::array<float, 10>> narrow_b) {
                if (!narrow_a) narrow_a = window_scores(row, position, length, reversed, Window::kSetA);
                if (!narrow_b) narrow_b = window_scores(row, position, length, reversed, Window::kSetB);
                const auto wide_a = window_scores(row, position, length, reversed, Window::kSetA, templates::past_one_module());
                const auto wide_b = window_scores(row, position, length, reversed, Window::kSetB, templates::past_one_module());
                if (!narrow_a || !narrow_b || !wide_a || !wide_b) return false;
                std::array<float, 20> all{};
                for (std::size_t k = 0; k < 10; ++k) {
                    all[k] = std::fmax((*narrow_a)[k], (*wide_a)[k]);
                    all[10 + k] = std::fmax((*narrow_b)[k], (*wide_b)[k]);
                }
                const Winner w = winner(all);
                return w.digit == digit && w.set_b == set_b;
            };
            const double slack = 0.5 * (extent - static_cast<double>(9 * count + 2) * module);
            const double centred = from + slack + static_cast<double>(4 + 9 * j) * module - 0.5;
            if (!at_every_blur(at, 7.0 * step, a, b) ||
                (step > module && !at_every_blur(centred, 7.0 * module, std::nullopt, std::nullopt)))
                return by_edges();
        }
        text.push_back(static_cast<char>('0' + digit));
        parity = (parity << 1) | (set_b ? 1u : 0u);
    }
    const auto d = [&](std::size_t j) { return text[j] - '0'; };
    if (count == 2) {
        if (parity != linear::tables::add_on2_parity(d(0), d(1))) return by_edges();
    } else if (parity != linear::tables::add_on5_parity(std::array<int, 5>{d(0), d(1), d(2), d(3), d(4)})) {
        return std::nullopt;
    }
    return text;
}

}  // namespace retail_gray

RecoveredReads recovery_gray(std::span<const std::uint8_t> row, std::uint64_t budget) {
    RecoveredReads out;
    if (row.size() < 64 || row.size() > 4096 || budget == 0) return out;
    const retail_profile::Profile profile = retail_profile::runs(row);
    const std::size_t runs = profile.widths.size();
    if (runs < 45 || runs > 512) return out;
    std::vector<double> prefix(runs + 1, 0.0);
    for (std::size_t k = 1; k <= runs; ++k) prefix[k] = prefix[k - 1] + profile.widths[k - 1];

    for (bool reversed : {false, true}) {
        std::vector<float> widths = profile.widths;
        if (reversed) std::reverse(widths.begin(), widths.end());
        const bool first_dark = (reversed ? profile.binary.back() : profile.binary.front()) == 1;
        bool truncated = false;
        auto reads = linear::decode_impl(widths, first_dark, format::EAN8, linear::kEmitUnconfirmed, truncated);
        for (linear::Read& read : reads) {
            std::string text = read.text;
            float error = read.error;
            if (!read.confirmed) {
                if (out.decodes >= budget) break;
                ++out.decodes;
                auto again = retail_gray::decode(row, widths, read.first, reversed);
                if (!again) continue;
                text = std::move(again->text);
                error = again->error;
            }
            if (!(error <= 0.14f) || text.size() != 8) continue;
            if (read.first > read.end || read.end > runs) continue;
            const std::size_t a = reversed ? runs - read.end : read.first;
            const std::size_t b = reversed ? runs - read.first : read.end;
            if (a >= b || out.reads.size() >= 64) continue;
            out.reads.push_back({std::move(text), prefix[a] - 0.5, prefix[b] - 0.5, error});
        }
    }
    return out;
}

}  // namespace brontive::multiformat
