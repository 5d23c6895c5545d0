#include "engine/second_look/add_ons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/pipeline/restoration.h"
#include "multiformat/linear/linear.h"
#include "multiformat/linear/tables.h"
#include "multiformat/short_retail/retail_gray.h"
#include "multiformat/short_retail/retail_profile.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/format.h"
#include "support/numeric.h"

namespace brontive::add_ons {
namespace {

struct Symbology {
    std::string_view format;
    double modules;  // from the first bar of the start guard to the last of the end guard
    std::uint32_t bit;
};

constexpr Symbology kSymbologies[] = {
    {"EAN13", 95, format::EAN13}, {"UPCA", 95, format::UPCA}, {"EAN8", 67, format::EAN8}, {"UPCE", 51, format::UPCE}};

// Beyond each end of the symbol a line reaches the widest gap (12 modules), a five-digit add-on
// (47) and its quiet zone, whichever way the outline runs.
constexpr double kReach = 72.0;
// A line takes one sample a pixel, as the image's own rows give it: the gray confirmation of a
// two-digit add-on judges the module in samples, and finer samples would only interpolate. A
// module below a pixel still gets one sample.
constexpr double kMinSamplesPerModule = 1.0;
constexpr std::size_t kMaxSamples = 8192;
// The darkest and lightest pixels of a hard-edged symbol lie this far apart at least, and at most
// this share of its pixels between them.
constexpr double kHardEdgeContrast = 48.0;
constexpr double kHardEdgeShare = 0.08;
// Lines that must agree on an add-on to outvote a single line that shows another one.
constexpr std::size_t kOutvoting = 5;
// Lines that must agree on a five-digit add-on of hard-edged modules. Lines across an upright
// symbol of whole pixels cross the same pixels at the same phase, so a few of them repeat one
// misreading of two digits together, and one such pair in ten keeps the five digits' check.
constexpr std::size_t kHardFiveDigitLines = 4;
// Lines that must agree on an add-on read on the restored gray: the restoration also steepens
// the edges of blur that hides other digits.
constexpr std::size_t kRestoredLines = 4;

const Symbology* symbology_of(std::string_view format) {
    for (const Symbology& s : kSymbologies)
        if (s.format == format) return &s;
    return nullptr;
}

struct Point {
    double x, y;
};

// Where a line meets the symbol: the sample positions of its two ends, and its module in
// samples, as the read's outline gives them.
struct Place {
    double start, end, module;
};

// The inner edges of a two-digit add-on's digits as one reading of one line measured them.
struct Measured {
    std::string add_on;
    multiformat::retail_gray::AddOnEdges edges;
};

// One binarisation of a line: its runs, read forwards or from the line's far end.
struct Runs {
    std::vector<float> widths;
    bool first_dark = false;
};

// The add-ons one line shows behind the symbol, read in both directions under each of its
// binarisations; each two-digit one has passed its gray confirmation. Every add-on the runs
// decode, confirmed or not, is also kept as seen: under glare the gray confirmation can refuse
// the printed add-on while the gray reading finds another, and a decoded add-on that the gray
// levels do not confirm still speaks against any other text at that place. A line on which the
// symbol itself decodes reads the add-on behind the symbol it decoded; a line on which it does
// not, behind the end guard the outline places. On hard edges a two-digit add-on that its runs
// read and its gray levels bear out is found on its templates alone, and its digits' edges are
// kept in `measured`: one line places each edge only to within half a pixel, and the digits are
// judged on the edges of all its lines together.
class LineReader {
public:
    LineReader(const read::Read& symbol, const Symbology& symbology, bool hard_edges)
        : symbol_(symbol), mask_(symbology.bit | format::kAddOnSearch), modules_(symbology.modules),
          hard_edges_(hard_edges) {}

    // Answers whether the symbol itself decoded on the line.
    bool read(std::span<const std::uint8_t> row, const Place& place, std::vector<std::string>& found,
              std::vector<std::string>& seen, std::vector<Measured>& measured) {
        measured_ = &measured;
        judged_.clear();
        std::size_t used = 0;
        for (const std::uint64_t threshold : {0u, 1u}) {
            multiformat::threshold_into(row, threshold, binary_);
            if (binary_.empty()) continue;
            multiformat::transition_offsets_into(binary_, offsets_);
            Runs& forward = slot(used++);
            multiformat::refine_run_offsets_into(offsets_, row, forward.widths);
            forward.first_dark = binary_.front() == 1;
            reverse_into(forward, binary_.back() == 1, slot(used++));
        }
        multiformat::retail_profile::Profile profile = multiformat::retail_profile::runs(row);
        if (!profile.binary.empty()) {
            Runs& forward = slot(used++);
            forward.widths = std::move(profile.widths);
            forward.first_dark = profile.binary.front() == 1;
            reverse_into(forward, profile.binary.back() == 1, slot(used++));
        }
        bool decoded = false;
        for (std::size_t i = 0; i < used; ++i) decoded |= behind_decoded(row, runs_[i], i % 2 == 1, found, seen);
        if (decoded) return true;
        const double length = static_cast<double>(row.size());
        for (std::size_t i = 0; i < used; ++i)
            behind_place(row, runs_[i], i % 2 == 1, i % 2 == 1 ? length - place.start : place.end, place.module,
                         found, seen);
        return false;
    }

private:
    Runs& slot(std::size_t i) { return runs_[i]; }

    static void reverse_into(const Runs& forward, bool last_dark, Runs& out) {
        out.widths.assign(forward.widths.rbegin(), forward.widths.rend());
        out.first_dark = last_dark;
    }

    static void offer(std::optional<std::string> add_on, std::vector<std::string>& found) {
        if (add_on && std::find(found.begin(), found.end(), *add_on) == found.end())
            found.push_back(std::move(*add_on));
    }

    // The add-on by its runs, or where they fail by its gray samples. Bars past a space wider
    // than an add-on's gap are another symbol's, whatever they read as, and say nothing here.
    std::optional<std::string> add_on_at(std::span<const std::uint8_t> row, std::span<const float> widths,
                                         std::size_t end, double module, bool reversed,
                                         std::optional<std::string> by_runs, std::vector<std::string>& seen) const {
        if (end >= widths.size() || !multiformat::retail_gray::add_on_gap(widths[end], module)) return std::nullopt;
        if (by_runs) offer(by_runs, seen);
        // On hard edges a two-digit add-on is judged on its edges over all its lines. The blurred
        // templates miss digits whose edges moved by a whole pixel: a line they refuse still
        // counts where its own edges, on the fitted grid, single out the add-on's digits.
        const bool judged_later = hard_edges_ && by_runs && by_runs->size() == 2;
        if (by_runs && !judged_later &&
            !(multiformat::retail_gray::add_on_holds(row, widths, end, *by_runs, reversed, hard_edges_) &&
              levels_hold(row, widths, end, module, reversed, *by_runs)))
            by_runs.reset();
        if (by_runs && judged_later) {
            namespace gray = multiformat::retail_gray;
            std::optional<gray::AddOnEdges> edges;
            if (gray::add_on_holds(row, widths, end, *by_runs, reversed, false))
                edges = gray::fitted_edges(row, widths, end, reversed, false);
            if (!edges) {
                edges = gray::fitted_edges(row, widths, end, reversed);
                if (edges && gray::add_on_by_edges(*edges) != by_runs) edges.reset();
            }
            if (edges) measured_->push_back({*by_runs, *edges});
            else by_runs.reset();
        }
        if (!by_runs) {
            by_runs = multiformat::retail_gray::read_add_on(row, widths, end, module, reversed, hard_edges_);
            if (by_runs && !levels_hold(row, widths, end, module, reversed, *by_runs)) by_runs.reset();
        }
        return by_runs;
    }

    // Whether the gray levels of a blurred line bear out a two-digit add-on as a whole (hard edges
    // have no blur to mix one digit's ink with the next). The readings of one line place an
    // add-on's start within a module of one another, which the fit's own placement spans: its
    // verdict is taken once for each add-on, direction and module of its start on the line.
    bool levels_hold(std::span<const std::uint8_t> row, std::span<const float> widths, std::size_t end,
                     double module, bool reversed, const std::string& add_on) const {
        if (hard_edges_ || add_on.size() != 2) return true;
        // Where the add-on's guard starts, past the gap.
        const double from = multiformat::retail_gray::run_position(widths, end + 1);
        const Judged key{add_on, reversed, saturate_cast<long>(std::round(from / module))};
        const auto known = std::find_if(judged_.begin(), judged_.end(), [&](const auto& j) { return j.first == key; });
        if (known != judged_.end()) return known->second;
        const bool holds = multiformat::retail_gray::add_on_levels_hold(row, from, module, add_on, reversed);
        judged_.emplace_back(key, holds);
        return holds;
    }

    // Whether the line decodes the symbol in this reading; the add-ons behind it go to `found`.
    bool behind_decoded(std::span<const std::uint8_t> row, const Runs& runs, bool reversed,
                        std::vector<std::string>& found, std::vector<std::string>& seen) {
        bool truncated = false;
        bool decoded = false;
        for (multiformat::linear::Read& r :
             multiformat::linear::decode_impl(runs.widths, runs.first_dark, mask_, multiformat::linear::kConfirmedOnly, truncated)) {
            if (!r.confirmed || r.text != symbol_.text || r.format != symbol_.format || r.end > runs.widths.size())
                continue;
            decoded = true;
            double length = 0.0;
            for (std::size_t k = r.first; k < r.end; ++k) length += runs.widths[k];
            const double module = length / modules_;
            // Hard edges can leave a separator too uneven for the decoder's own add-on search.
            if (!r.add_on && hard_edges_)
                r.add_on = multiformat::linear::add_on_after(runs.widths, r.end, static_cast<float>(module), multiformat::linear::kHardEdges);
            offer(add_on_at(row, runs.widths, r.end, module, reversed, std::move(r.add_on), seen), found);
        }
        return decoded;
    }

    // The add-ons behind every bar that ends within two modules of `edge` (a sample position in
    // this reading) before a space of at least four modules.
    void behind_place(std::span<const std::uint8_t> row, const Runs& runs, bool reversed, double edge,
                      double module, std::vector<std::string>& found, std::vector<std::string>& seen) const {
        const std::vector<float>& w = runs.widths;
        double position = 0.0;
        for (std::size_t k = 0; k + 1 < w.size(); ++k) {
            position += w[k];
            if (position > edge + 2.0 * module) break;
            const bool dark = (k % 2 == 0) == runs.first_dark;
            if (!dark || position < edge - 2.0 * module || !(w[k + 1] >= 4.0 * module)) continue;
            const auto m = static_cast<float>(module);
            offer(add_on_at(row, w, k + 1, module, reversed, multiformat::linear::add_on_after(w, k + 1, m, hard_edges_),
                            seen),
                  found);
        }
    }

    const read::Read& symbol_;
    std::uint32_t mask_;
    double modules_;
    bool hard_edges_;
    std::vector<Measured>* measured_ = nullptr;
    // The level verdicts on the line being read: by add-on, direction and module of its start.
    using Judged = std::tuple<std::string, bool, long>;
    mutable std::vector<std::pair<Judged, bool>> judged_;
    std::vector<std::uint8_t> binary_;
    std::vector<std::uint64_t> offsets_;
    // Forwards, then backwards, for each of the three binarisations in turn.
    std::array<Runs, 6> runs_;
};

// Whether the symbol's edges are steps of a pixel, as nearest-pixel scaling or a bilevel image
// leaves them: across its bars, the pixels on the middle line nearly all lie near the darkest
// or the lightest level. A blurred or smoothly scaled symbol of a few pixels a module has a
// pixel between the levels at nearly every edge.
bool hard_edged(const sampling::ImageView& image, Point from, Point to, double modules) {
    // At least a sample a module: below a pixel a module the nearest pixels still show whether
    // any level lies between the darkest and the lightest.
    const auto count =
        saturate_cast<std::size_t>(std::ceil(std::fmax(std::hypot(to.x - from.x, to.y - from.y), modules)));
    if (count > kMaxSamples) return false;
    std::vector<double> values(count);
    double lo = 255.0, hi = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = (static_cast<double>(k) + 0.5) / static_cast<double>(count);
        values[k] = image.gray(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
        lo = std::fmin(lo, values[k]);
        hi = std::fmax(hi, values[k]);
    }
    const double range = hi - lo;
    if (!(range >= kHardEdgeContrast)) return false;
    const auto between = std::count_if(values.begin(), values.end(), [&](double v) {
        return v > lo + 0.25 * range && v < hi - 0.25 * range;
    });
    return static_cast<double>(between) <= kHardEdgeShare * static_cast<double>(count);
}

// Whether the edges measured under a two-digit add-on on hard edges single out each of its digits,
// on their mean over every reading that found it: lines that cross the edges at different phases
// between the pixels place them closer together than any one line does, while lines that cross
// them all at one phase, as on an upright symbol, say no more than one line. An add-on that only
// the gray reading found has passed that test on its own line.
bool edges_bear_out(const std::string& add_on, const std::vector<Measured>& measured) {
    multiformat::retail_gray::AddOnEdges mean;
    std::size_t count = 0;
    for (const Measured& m : measured) {
        if (m.add_on != add_on) continue;
        ++count;
        mean.module += m.edges.module;
        for (std::size_t j = 0; j < 2; ++j)
            for (std::size_t e = 0; e < 3; ++e) mean.digits[j][e] += m.edges.digits[j][e];
    }
    if (count == 0) return true;
    const auto n = static_cast<double>(count);
    mean.module /= n;
    for (auto& digit : mean.digits)
        for (double& e : digit) e /= n;
    const unsigned parity = multiformat::linear::tables::add_on2_parity(add_on[0] - '0', add_on[1] - '0');
    for (std::size_t j = 0; j < 2; ++j) {
        const bool set_b = ((parity >> (1 - j)) & 1u) != 0;
        if (!multiformat::retail_gray::edges_single_out(mean.digits[j], mean.module,
                                                        static_cast<std::size_t>(add_on[j] - '0'), set_b))
            return false;
    }
    return true;
}

// Whether a text that a line shows speaks against the add-on `add_on`: any other text does, but
// a two-digit add-on not against a five-digit one, whose first digits a line that ends early
// reads as one.
bool speaks_against(const std::string& text, const std::string& add_on) {
    return text != add_on && !(text.size() == 2 && add_on.size() == 5);
}

using Corners = std::array<Point, 4>;

// What the lines across one outline showed: the add-on they agree on, if any, and every add-on
// that a line found.
struct Search {
    std::optional<std::string> add_on;
    std::vector<std::string> found;
    bool hard = false;  // the symbol's edges are steps of a pixel
    // The lines sampled, and those on which the symbol itself decoded.
    std::size_t lines = 0, decoded = 0;

    // Whether the lines saw too little of the symbol for their silence to say that it carries no
    // add-on: on most of them it did not decode, and none found one.
    bool blind() const { return found.empty() && 2 * decoded < lines; }
};

// The add-on that the mode's lines across the outline `corner` show in `image`, where at least
// `least_lines` of them (and the mode's own count) agree on it.
Search search_lines(const Mode& mode, const read::Read& symbol, const Symbology& s, const Corners& corner,
                    const sampling::ImageView& image, bool hard, std::size_t least_lines) {
    LineReader reader(symbol, s, hard);
    std::vector<std::uint8_t> row;
    std::vector<std::pair<std::string, std::size_t>> votes;
    std::vector<std::string> found;
    std::vector<std::string> seen;
    std::vector<Measured> measured;
    // Every line's add-ons: found, and only seen.
    struct Shown {
        std::vector<std::string> found, seen;
        bool empty() const { return found.empty() && seen.empty(); }
    };
    std::vector<Shown> shown;
    Search out;
    for (std::size_t i = 0; i < mode.lines; ++i) {
        // Line `line` crosses the bars at (line + 1) / (lines + 1) of their height, from the edge
        // 0 -> 3 of the outline to the edge 1 -> 2. Every other line comes first, so that the
        // first half spans the whole height: an add-on's bars leave its text room above them,
        // and an outline that is turned against the bars meets them lower at the add-on's end.
        const std::size_t line = i < mode.lines / 2 ? 2 * i + 1 : 2 * (i - mode.lines / 2);
        const double t = static_cast<double>(line + 1) / static_cast<double>(mode.lines + 1);
        const Point a{corner[0].x + (corner[3].x - corner[0].x) * t, corner[0].y + (corner[3].y - corner[0].y) * t};
        const Point b{corner[1].x + (corner[2].x - corner[1].x) * t, corner[1].y + (corner[2].y - corner[1].y) * t};
        const double dx = (b.x - a.x) / s.modules, dy = (b.y - a.y) / s.modules;  // one module
        const double module = std::hypot(dx, dy);
        if (!(module >= 0.5) || !std::isfinite(module)) continue;
        const double span = s.modules + 2.0 * kReach;  // modules along the line
        const double per_module = std::max(kMinSamplesPerModule, module);
        const auto count = saturate_cast<std::size_t>(std::ceil(span * per_module));
        if (count < 2 || count > kMaxSamples) continue;
        row.resize(count);
        const double x0 = a.x - dx * kReach, y0 = a.y - dy * kReach;
        found.clear();
        seen.clear();
        bool decoded = false;
        // Samples between the pixels of hard edges only blend two levels, and at some phase along
        // an upright line every narrow element turns into two middle grays: there each line is
        // read at a second phase, half a sample on.
        for (const double phase : {0.0, 0.5}) {
            if (phase != 0.0 && !hard) break;
            for (std::size_t k = 0; k < count; ++k) {
                const double m = (static_cast<double>(k) + 0.5 + phase) / per_module;
                const float v = image.bilinear_bordered(x0 + dx * m, y0 + dy * m);
                row[k] = saturate_cast<std::uint8_t>(std::round(v));
            }
            decoded |= reader.read(row, {kReach * per_module, (kReach + s.modules) * per_module, per_module}, found,
                                   seen, measured);
        }
        ++out.lines;
        out.decoded += decoded ? 1 : 0;
        shown.push_back({found, {}});
        for (const std::string& text : seen)
            if (std::find(found.begin(), found.end(), text) == found.end()) shown.back().seen.push_back(text);
        for (std::string& f : found) {
            auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == f; });
            if (it == votes.end()) votes.emplace_back(std::move(f), 1);
            else ++it->second;
        }
        // Most symbols carry no add-on: where the first half of the lines shows no trace of one,
        // the other half is not sampled.
        if (2 * (i + 1) >= mode.lines &&
            std::all_of(shown.begin(), shown.end(), [](const auto& line) { return line.empty(); }))
            return out;
    }
    // A line that ends early shows a two-digit add-on in a five-digit one's first digits, and one
    // read from the far end may find one beside the symbol's other end: where the lines show a
    // single five-digit add-on, which carries its own check, those do not speak against it.
    if (std::count_if(votes.begin(), votes.end(), [](const auto& v) { return v.first.size() == 5; }) == 1)
        std::erase_if(votes, [](const auto& v) { return v.first.size() == 2; });
    for (const auto& v : votes) out.found.push_back(v.first);
    if (votes.empty()) return out;
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::string& add_on = best->first;
    const std::size_t lines = best->second;
    if (lines < std::max(least_lines, add_on.size() == 2 ? mode.two_digit_lines : mode.five_digit_lines)) return out;
    // Lines that show another add-on, found or only seen, speak against it; but a two-digit add-on
    // does not speak against a five-digit one, as above. A single such line is outvoted where
    // enough lines agree: motion blur or a speck can turn one line's digit into another. A line
    // that only sees a rival, which its gray levels refuse, speaks against it with half a voice.
    const auto rival = [&](const std::vector<std::string>& texts) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return speaks_against(t, add_on); });
    };
    std::size_t half_voices = 0;
    for (const Shown& line : shown) {
        if (rival(line.found)) half_voices += 2;
        else if (rival(line.seen)) half_voices += 1;
    }
    if (half_voices > 2 || (half_voices > 0 && lines < kOutvoting)) return out;
    if (add_on.size() == 2 && !edges_bear_out(add_on, measured)) return out;
    if (add_on.size() == 5 && hard && lines < kHardFiveDigitLines) return out;
    out.add_on = add_on;
    return out;
}

// The lines of the search again, on the unsharp-restored gray of the add-on's place: the box
// they cross, widened by the restoring kernel's reach and a pixel for the bilinear samples, so
// that every sample sees what a restoration of the whole image would give it.
Search search_restored(const Mode& mode, const read::Read& symbol, const Symbology& s, const Corners& corner,
                       const sampling::ImageView& image) {
    // Each corner moved on along the symbol's axis, away from its partner at the other end (0
    // with 1, 3 with 2), as far as a line reaches: kReach modules and the last sample's phase.
    Corners reach;
    for (std::size_t k = 0; k < 4; ++k) {
        const Point& partner = corner[k ^ 1u];
        const double f = (kReach + 1.0) / s.modules;
        reach[k] = {corner[k].x + (corner[k].x - partner.x) * f, corner[k].y + (corner[k].y - partner.y) * f};
    }
    double lo_x = reach[0].x, hi_x = reach[0].x, lo_y = reach[0].y, hi_y = reach[0].y;
    for (const Point& q : reach) {
        lo_x = std::fmin(lo_x, q.x);
        hi_x = std::fmax(hi_x, q.x);
        lo_y = std::fmin(lo_y, q.y);
        hi_y = std::fmax(hi_y, q.y);
    }
    constexpr double margin = static_cast<double>(restoration::kSmoothKernel.size() / 2) + 2.0;
    const auto clamp = [](double v, std::uint64_t n) { return std::min(saturate_cast<std::uint64_t>(v), n); };
    const std::uint64_t x0 = clamp(std::floor(lo_x - margin), image.width);
    const std::uint64_t y0 = clamp(std::floor(lo_y - margin), image.height);
    const std::uint64_t x1 = clamp(std::ceil(hi_x + margin), image.width);
    const std::uint64_t y1 = clamp(std::ceil(hi_y + margin), image.height);
    if (x1 <= x0 || y1 <= y0) return {};
    const std::uint64_t skip = y0 * image.stride + x0 * image.channels;
    const sampling::ImageView place{image.data + skip, image.length - skip, x1 - x0, y1 - y0, image.channels,
                                    image.stride};
    std::vector<std::uint8_t> restored;
    std::vector<std::uint32_t> scratch;
    restoration::restore_with_kernel<restoration::kSmoothKernel>(place, restored, scratch);
    const sampling::ImageView view{restored.data(), restored.size(), place.width, place.height, 1, place.width};
    Corners moved = corner;
    for (Point& q : moved) q = {q.x - static_cast<double>(x0), q.y - static_cast<double>(y0)};
    return search_lines(mode, symbol, s, moved, view, false, kRestoredLines);
}

// The add-on read at the symbol's place, and every add-on that a line of its searches found.
Search search_at_symbol(const Mode& mode, const read::Read& symbol, const sampling::ImageView& image) {
    const Symbology* s = symbology_of(symbol.format);
    if (!s || mode.lines == 0) return {};
    const auto& p = symbol.polygon;
    if (!std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); })) return {};
    const Corners corner{Point{p[0], p[1]}, Point{p[2], p[3]}, Point{p[4], p[5]}, Point{p[6], p[7]}};

    const Point middle_start{(corner[0].x + corner[3].x) / 2, (corner[0].y + corner[3].y) / 2};
    const Point middle_end{(corner[1].x + corner[2].x) / 2, (corner[1].y + corner[2].y) / 2};
    const bool hard = hard_edged(image, middle_start, middle_end, s->modules);
    Search first = search_lines(mode, symbol, *s, corner, image, hard, 0);
    first.hard = hard;
    if (first.add_on) return first;
    // A second look where the first saw no add-on it could attach: blur can leave an add-on's
    // narrow elements too shallow for every reading of the lines, where the unsharp restoration
    // that the front's own retry reads with gives them back. Hard edges have no blur to undo.
    // What the second look reads stands only where no line of the first found another add-on.
    if (hard) return first;
    Search second = search_restored(mode, symbol, *s, corner, image);
    if (second.add_on && std::any_of(first.found.begin(), first.found.end(), [&](const std::string& t) {
            return speaks_against(t, *second.add_on);
        }))
        second.add_on.reset();
    second.found.insert(second.found.end(), first.found.begin(), first.found.end());
    second.lines += first.lines;
    second.decoded += first.decoded;
    return second;
}

}  // namespace

std::optional<std::string> read_at_symbol(const Mode& mode, const read::Read& symbol,
                                          const sampling::ImageView& image) {
    return search_at_symbol(mode, symbol, image).add_on;
}

void read_missing(const Mode& mode, std::vector<read::Read>& reads, const sampling::ImageView& image,
                  std::vector<Refused>* refused) {
    // Only what searches on hard edges refused speaks against an add-on: across a blurred add-on
    // a misread line is outvoted, or refused, within the search that meets it.
    std::vector<bool> attached(reads.size(), false);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        read::Read& r = reads[i];
        if (r.ean_add_on) continue;
        Search search = search_at_symbol(mode, r, image);
        r.ean_add_on = std::move(search.add_on);
        attached[i] = r.ean_add_on.has_value() && search.hard;
        if (refused && !r.ean_add_on && (!search.found.empty() || search.blind()))
            refused->push_back({r.format, r.text, std::move(search.found), search.hard, search.blind()});
    }
    if (refused) {
        for (std::size_t i = 0; i < reads.size(); ++i) {
            if (!attached[i]) continue;
            const std::string& add_on = *reads[i].ean_add_on;
            if (std::any_of(refused->begin(), refused->end(), [&](const Refused& r) {
                    return r.hard && r.format == reads[i].format && r.text == reads[i].text &&
                           std::any_of(r.add_ons.begin(), r.add_ons.end(),
                                       [&](const std::string& t) { return speaks_against(t, add_on); });
                }))
                reads[i].ean_add_on.reset();
        }
    }
    settle_disagreements(reads);
}

void settle_disagreements(std::vector<read::Read>& reads) {
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!reads[i].ean_add_on) continue;
        std::vector<std::string> texts;
        const auto same_symbol = [&](const read::Read& r) {
            return r.ean_add_on && r.format == reads[i].format && r.text == reads[i].text;
        };
        for (const read::Read& r : reads)
            if (same_symbol(r) && std::find(texts.begin(), texts.end(), *r.ean_add_on) == texts.end())
                texts.push_back(*r.ean_add_on);
        if (texts.size() < 2) continue;
        // A five-digit add-on opens with the guard, a digit, a separator and a digit: where lines
        // end early they show a two-digit add-on of its first two digits. Only that disagreement
        // has a winner.
        std::optional<std::string> kept;
        const auto five = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.size() == 5; });
        if (five != texts.end() && std::all_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return t == *five || (t.size() == 2 && five->starts_with(t));
            }))
            kept = *five;
        const std::string format = reads[i].format, text = reads[i].text;
        for (read::Read& r : reads)
            if (r.ean_add_on && r.format == format && r.text == text) r.ean_add_on = kept;
    }
}

}  // namespace brontive::add_ons
