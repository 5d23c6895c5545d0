#include "engine/pattern_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/linear_duplicates/evidence.h"
#include "engine/linear_duplicates/read_model.h"
#include "multiformat/linear/tables.h"

namespace brontive::formats {
namespace {

namespace tables = multiformat::linear::tables;
using linear_duplicates::Evidence;

constexpr int kPerModule = 4;  // samples a module
constexpr int kMargin = 2;     // modules sampled beyond either guard, for the guards' blur
constexpr std::array<double, 3> kRows{0.25, 0.5, 0.75};
// A digit is refuted when another pattern leaves at most this share of the read's own error.
constexpr double kRefuted = 0.75;
constexpr double kMinContrast = 24;
// Blur widths tried, in modules (the Gaussian's standard deviation).
constexpr std::array<double, 5> kSigmas{0.3, 0.45, 0.6, 0.8, 1.0};
// Wide-to-narrow ratios of the two-width symbologies tried (their standards allow 2 to 3).
constexpr std::array<double, 3> kWideRatios{2.0, 2.5, 3.0};
// An ITF read of at most kShortItf digits and narrow elements under kVagueModulePixels must
// explain the gray levels: its pattern may leave at most kUnexplained of their variance.
constexpr std::size_t kShortItf = 6;
constexpr double kVagueModulePixels = 2.0;
constexpr double kUnexplained = 0.3;
// Perspective strengths tried (see Alignment), in steps of kPerspectiveStep either way.
constexpr int kPerspectiveSteps = 6;
constexpr double kPerspectiveStep = 0.05;
// A line whose pixels nearly all lie at its darkest or brightest levels has hard edges: the blur
// this check is for is absent, and below kHardModulePixels a module the rounding of each edge to
// a whole pixel moves it by more than a quarter module, enough for one digit to look like
// another. Pixels within kHardLevel of the line's contrast of either level count as such; a read
// of such a size is left alone when on every line at least kHardShare of them do.
constexpr double kHardLevel = 0.125;
constexpr double kHardShare = 0.9;
constexpr double kHardModulePixels = 1.9;

enum class Set : std::uint8_t { L, G, R };

struct Slot {
    int start;   // first module of the digit's 7
    bool right;  // right-half (R) code; else L or G
};

struct Modules {
    std::vector<std::uint8_t> modules;  // 1 for a bar module
    std::vector<Slot> slots;
};

struct Run {
    double from, to;
};

// A text's bars in modules, and for each character the stretch it fills with the bars of every
// other character that could stand there.
struct Window {
    double from, to;
    std::vector<std::vector<Run>> others;
};

struct Pattern {
    double modules = 0;
    std::vector<Run> bars;
    std::vector<Window> windows;
    // Stretches whose bars the text does not tell (Codabar's start and stop): left out of the fit.
    std::vector<Run> unknown;
};

void put_digit(std::vector<std::uint8_t>& m, int digit, Set set) {
    const auto& widths = tables::kEanL[static_cast<std::size_t>(digit)];
    bool bar = set == Set::R;
    for (int i = 0; i < 4; ++i) {
        const int w = widths[static_cast<std::size_t>(set == Set::G ? 3 - i : i)];
        m.insert(m.end(), static_cast<std::size_t>(w), bar ? 1 : 0);
        bar = !bar;
    }
}

void put(std::vector<std::uint8_t>& m, std::initializer_list<std::uint8_t> guard) { m.insert(m.end(), guard); }

// The modules of a retail read's text, or nothing for texts of another shape.
std::optional<Modules> retail_modules(const read::Read& r) {
    std::string text = r.format == "UPCA" ? "0" + r.text : r.text;
    const std::string format = r.format == "UPCA" ? "EAN13" : r.format;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto digit = [&](std::size_t i) { return text[i] - '0'; };
    Modules p;
    auto& m = p.modules;
    const auto left = [&](std::size_t i, bool g) {
        p.slots.push_back(Slot{static_cast<int>(m.size()), false});
        put_digit(m, digit(i), g ? Set::G : Set::L);
    };
    const auto right = [&](std::size_t i) {
        p.slots.push_back(Slot{static_cast<int>(m.size()), true});
        put_digit(m, digit(i), Set::R);
    };
    m.reserve(95);
    put(m, {1, 0, 1});
    if (format == "EAN13" && text.size() == 13) {
        const unsigned parity = tables::kEan13Parity[static_cast<std::size_t>(digit(0))];
        for (std::size_t i = 0; i < 6; ++i) left(1 + i, ((parity >> (5 - i)) & 1) != 0);
        put(m, {0, 1, 0, 1, 0});
        for (std::size_t i = 0; i < 6; ++i) right(7 + i);
        put(m, {1, 0, 1});
    } else if (format == "EAN8" && text.size() == 8) {
        for (std::size_t i = 0; i < 4; ++i) left(i, false);
        put(m, {0, 1, 0, 1, 0});
        for (std::size_t i = 0; i < 4; ++i) right(4 + i);
        put(m, {1, 0, 1});
    } else if (format == "UPCE" && text.size() == 8 && (text[0] == '0' || text[0] == '1')) {
        unsigned parity = tables::kUpcEParity[static_cast<std::size_t>(digit(7))];
        if (text[0] == '1') parity ^= 0x3Fu;
        for (std::size_t i = 0; i < 6; ++i) left(1 + i, ((parity >> (5 - i)) & 1) != 0);
        put(m, {0, 1, 0, 1, 0, 1});
    } else {
        return std::nullopt;
    }
    return p;
}

// The standard normal distribution function, tabulated over [-5, 5].
double phi(double x) {
    constexpr int kSteps = 256;  // a unit
    static const std::vector<double> table = [] {
        std::vector<double> t(10 * kSteps + 1);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = 0.5 * std::erfc(-(static_cast<double>(i) / kSteps - 5) / std::sqrt(2.0));
        return t;
    }();
    if (!(x > -5)) return 0;  // and not a number
    if (x >= 5) return 1;
    const double f = (x + 5) * kSteps;
    const auto i = static_cast<std::size_t>(f);
    const double w = f - static_cast<double>(i);
    return i + 1 < table.size() ? table[i] * (1 - w) + table[i + 1] * w : 1;
}

std::vector<Run> bar_runs(const std::vector<std::uint8_t>& m) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] == 0) continue;
        if (!runs.empty() && runs.back().to == static_cast<double>(i))
            runs.back().to += 1;
        else
            runs.push_back(Run{static_cast<double>(i), static_cast<double>(i + 1)});
    }
    return runs;
}

// A retail text's pattern; each digit's window reaches half a module beyond its 7 for the blur.
std::optional<Pattern> retail_pattern(const read::Read& r) {
    const auto m = retail_modules(r);
    if (!m) return std::nullopt;
    Pattern p{static_cast<double>(m->modules.size()), bar_runs(m->modules), {}, {}};
    for (const Slot& slot : m->slots) {
        Window w{slot.start - 0.5, slot.start + 7.5, {}};
        const auto start = m->modules.begin() + slot.start;
        for (const Set set : slot.right ? std::vector<Set>{Set::R} : std::vector<Set>{Set::L, Set::G}) {
            for (int d = 0; d < 10; ++d) {
                std::vector<std::uint8_t> digit;
                put_digit(digit, d, set);
                if (std::equal(digit.begin(), digit.end(), start)) continue;
                std::vector<std::uint8_t> other = m->modules;
                std::copy(digit.begin(), digit.end(), other.begin() + slot.start);
                w.others.push_back(bar_runs(other));
            }
        }
        p.windows.push_back(std::move(w));
    }
    return p;
}

// An ITF text's pattern at one wide-to-narrow ratio; a digit's window is the pair it is
// interleaved in, since its bars (or spaces) lie between the other digit's.
std::optional<Pattern> itf_pattern(const std::string& text, double wide) {
    if (text.empty() || text.size() % 2 != 0 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto width = [&](int digit, int element) {
        return ((tables::kItf[static_cast<std::size_t>(digit)] >> (4 - element)) & 1u) != 0 ? wide : 1.0;
    };
    // Bars of the start, of the digit pairs (digits[i] in the bars, digits[i + 1] in the spaces)
    // and of the stop.
    const auto runs_of = [&](const std::string& digits) {
        std::vector<Run> bars;
        double u = 0;
        const auto bar = [&](double w) {
            bars.push_back(Run{u, u + w});
            u += w;
        };
        bar(1), u += 1, bar(1), u += 1;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            for (int e = 0; e < 5; ++e) {
                bar(width(digits[i] - '0', e));
                u += width(digits[i + 1] - '0', e);
            }
        }
        bar(wide), u += 1, bar(1);
        return std::pair{bars, u};
    };
    auto [bars, modules] = runs_of(text);
    Pattern p{modules, std::move(bars), {}, {}};
    const double pair = 2 * (3 + 2 * wide);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const double from = 4 + pair * static_cast<double>(i / 2);
        Window w{from - 0.5, from + pair + 0.5, {}};
        for (char d = '0'; d <= '9'; ++d) {
            if (d == text[i]) continue;
            std::string other = text;
            other[i] = d;
            w.others.push_back(runs_of(other).first);
        }
        p.windows.push_back(std::move(w));
    }
    return p;
}

// A Codabar text's pattern at one wide-to-narrow ratio. The start and stop letters are not in
// the text; all four have three wide elements of seven, so their stretches are known, not their bars.
std::optional<Pattern> codabar_pattern(const std::string& text, double wide) {
    constexpr std::size_t kData = 16;  // values of the alphabet below the start and stop letters
    std::vector<std::size_t> values;
    for (const char c : text) {
        const auto v = tables::kCodabarAlphabet.find(c);
        if (v == std::string_view::npos || v >= kData) return std::nullopt;
        values.push_back(v);
    }
    if (values.empty()) return std::nullopt;
    const double stop_width = 4 + 3 * wide;
    const auto runs_of = [&](const std::vector<std::size_t>& chars, std::vector<double>* starts) {
        std::vector<Run> bars;
        double u = stop_width + 1;
        for (const std::size_t v : chars) {
            if (starts) starts->push_back(u);
            for (int e = 0; e < 7; ++e) {
                const double w = ((tables::kCodabar[v] >> (6 - e)) & 1u) != 0 ? wide : 1.0;
                if (e % 2 == 0) bars.push_back(Run{u, u + w});
                u += w;
            }
            u += 1;
        }
        return std::pair{bars, u + stop_width};
    };
    std::vector<double> starts;
    auto [bars, modules] = runs_of(values, &starts);
    Pattern p{modules, std::move(bars), {}, {Run{0, stop_width}, Run{modules - stop_width, modules}}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double width = (i + 1 < starts.size() ? starts[i + 1] : modules - stop_width) - starts[i];
        Window w{starts[i] - 0.5, starts[i] + width - 0.5, {}};
        for (std::size_t v = 0; v < kData; ++v) {
            if (v == values[i]) continue;
            std::vector<std::size_t> other = values;
            other[i] = v;
            w.others.push_back(runs_of(other, nullptr).first);
        }
        p.windows.push_back(std::move(w));
    }
    return p;
}

// How much of a module-wide window at u the blurred bars cover (0 to 1).
double coverage(const std::vector<Run>& runs, double u, double sigma) {
    double c = 0;
    const double from = u - 5 * sigma, to = u + 5 * sigma;
    auto r = std::lower_bound(runs.begin(), runs.end(), from, [](const Run& run, double x) { return run.to < x; });
    for (; r != runs.end() && r->from <= to; ++r) c += phi((r->to - u) / sigma) - phi((r->from - u) / sigma);
    return c;
}

// Alignment of one probe line. A straight line across a flat symbol seen at an angle meets its
// modules at a projective function of the line's length, so with c_k = t_k - M/2 (t_k the
// sample's place in outline modules) the symbol's module at sample k is
//     u = M/2 + offset + scale * (c / (1 + perspective * c / M) - mean),
// `mean` being the mean of the fraction over the symbol, so that offset and scale keep their
// meaning at every perspective; module widths at the two ends differ by (1 + p/2)^2 / (1 - p/2)^2.
struct Alignment {
    double offset = 0, scale = 1, sigma = 0.5, perspective = 0;
    double a = 0, b = 0;  // gray = a + b * coverage
    double error = std::numeric_limits<double>::infinity();
};

// The samples of one probe line; those outside the image are not a number and left out.
struct Line {
    std::vector<double> gray;
    double modules;
    double t(std::size_t k) const {
        return (static_cast<double>(k) + 0.5) / kPerModule - kMargin;
    }
    double u(std::size_t k, const Alignment& al) const {
        const double c = t(k) - modules / 2, p = al.perspective;
        if (p == 0) return al.scale * c + modules / 2 + al.offset;
        const double mean = modules / p * (1 - std::log((1 + p / 2) / (1 - p / 2)) / p);
        return al.scale * (c / (1 + p * c / modules) - mean) + modules / 2 + al.offset;
    }
};

// Least squares of gray on coverage; bars must be darker than spaces.
void fit(const Line& line, const std::vector<Run>& runs, Alignment& al) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    double n = 0;
    for (std::size_t k = 0; k < line.gray.size(); ++k) {
        if (std::isnan(line.gray[k])) continue;
        const double x = coverage(runs, line.u(k, al), al.sigma), y = line.gray[k];
        n += 1;
        sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    }
    const double vxx = sxx - sx * sx / n, vxy = sxy - sx * sy / n, vyy = syy - sy * sy / n;
    al.b = vxx > 1e-9 ? vxy / vxx : 0;
    if (al.b >= 0) {
        al.b = 0;
        al.error = vyy;
    } else {
        al.error = vyy - al.b * vxy;
    }
    al.a = (sy - al.b * sx) / n;
}

Alignment align(const Line& line, const std::vector<Run>& runs, int perspective_steps) {
    Alignment best;
    // An outline may be a turned symbol's bounding box, longer along its lines than the bars, and
    // a skewed one may stand a few modules off them on a line near its top or bottom.
    for (const double sigma : kSigmas)
        for (int o = -12; o <= 12; ++o)
            for (int s = -2; s <= 8; ++s) {
                Alignment al{o * 0.25, 1 + s * 0.02, sigma};
                fit(line, runs, al);
                if (al.error < best.error) best = al;
            }
    // A symbol at an angle to the camera: its modules narrow along the line, and no straight
    // alignment fits both ends.
    const Alignment straight = best;
    for (int p = -perspective_steps; p <= perspective_steps; ++p)
        for (int o = -2; o <= 2 && p != 0; ++o)
            for (int s = -2; s <= 2; ++s) {
                Alignment al{straight.offset + o * 0.125, straight.scale + s * 0.01, straight.sigma, p * kPerspectiveStep};
                fit(line, runs, al);
                if (al.error < best.error) best = al;
            }
    const Alignment coarse = best;
    for (int o = -2; o <= 2; ++o)
        for (int s = -2; s <= 2; ++s) {
            Alignment al{coarse.offset + o * 0.0625, coarse.scale + s * 0.005, coarse.sigma, coarse.perspective};
            fit(line, runs, al);
            if (al.error < best.error) best = al;
        }
    return best;
}

// Squared error of the line's gray levels in one character's window against a pattern at the
// line's alignment, shifted by up to a quarter module, with the window's own levels (a JPEG block
// or uneven light may make them differ along the line).
double window_error(const Line& line, const Alignment& al, const std::vector<Run>& runs, const Window& window) {
    double best = std::numeric_limits<double>::infinity();
    for (const double shift : {-0.25, 0.0, 0.25}) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        for (std::size_t k = 0; k < line.gray.size(); ++k) {
            const double u = line.u(k, al);
            if (std::isnan(line.gray[k]) || u < window.from || u > window.to) continue;
            const double x = coverage(runs, u + shift, al.sigma), y = line.gray[k];
            n += 1;
            sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
        }
        if (n == 0) return 0;
        const double vxx = sxx - sx * sx / n, vxy = sxy - sx * sy / n, vyy = syy - sy * sy / n;
        const double b = vxx > 1e-9 ? vxy / vxx : 0;
        best = std::min(best, b < 0 ? vyy - b * vxy : vyy);
    }
    return best;
}

// The probe lines across an outline and, once aligned, their alignments to a pattern in the
// direction it fits them better.
struct Fitted {
    std::vector<Line> lines;
    std::vector<Alignment> alignments;
    double error = 0;  // mean squared error a sample
    double unexplained = 0;  // share of the lines' variance the pattern leaves
    bool hard = true;  // every line has hard edges (see kHardLevel)
    double module_pixels = 0;
};

// The probe lines of a pattern's size across an outline, not yet aligned; nothing for outlines of
// more than kCheckedModulePixels a module, outlines that leave the image and lines without contrast.
std::optional<Fitted> probe_outline(const Pattern& pattern, const Quad& q, const sampling::ImageView& image) {
    const double modules = pattern.modules;
    const Point mid_start = linear_duplicates::midpoint(q[0], q[3]), mid_end = linear_duplicates::midpoint(q[1], q[2]);
    const double length = std::hypot(mid_end.x - mid_start.x, mid_end.y - mid_start.y);
    if (!std::isfinite(length) || length <= 0 || length / modules > kCheckedModulePixels) return std::nullopt;

    const auto samples = static_cast<std::size_t>((modules + 2 * kMargin) * kPerModule);
    Evidence evidence{image, std::uint64_t{4} * samples * kRows.size()};
    Fitted fitted;
    fitted.module_pixels = length / modules;
    for (const double f : kRows) {
        const Point a{q[0].x + (q[3].x - q[0].x) * f, q[0].y + (q[3].y - q[0].y) * f};
        const Point b{q[1].x + (q[2].x - q[1].x) * f, q[1].y + (q[2].y - q[1].y) * f};
        Line line{{}, modules};
        line.gray.reserve(samples);
        std::vector<double> nearest;  // the pixel nearest each sample on the symbol
        nearest.reserve(samples);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t k = 0; k < samples; ++k) {
            const double t = line.t(k) / modules;
            const Point p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            const auto v = evidence.smooth(p);
            // The margins beyond the guards may leave the image; the symbol's own modules may not.
            if (!v && t >= 0 && t <= 1) return std::nullopt;
            const double u = line.t(k);
            const bool unknown = std::any_of(pattern.unknown.begin(), pattern.unknown.end(),
                                             [&](const Run& r) { return u >= r.from - 0.5 && u <= r.to + 0.5; });
            line.gray.push_back(unknown ? std::numeric_limits<double>::quiet_NaN()
                                        : v.value_or(std::numeric_limits<double>::quiet_NaN()));
            if (v) lo = std::min(lo, *v), hi = std::max(hi, *v);
            // Where smooth answers, both neighbours of the point lie in the image.
            if (v && t >= 0 && t <= 1)
                nearest.push_back(image.pixel(static_cast<std::uint64_t>(std::round(p.x)),
                                              static_cast<std::uint64_t>(std::round(p.y))));
        }
        if (hi - lo < kMinContrast) return std::nullopt;
        const double band = kHardLevel * (hi - lo);
        const auto at_level = std::count_if(nearest.begin(), nearest.end(),
                                            [&](double v) { return v <= lo + band || v >= hi - band; });
        fitted.hard = fitted.hard && static_cast<double>(at_level) >= kHardShare * static_cast<double>(nearest.size());
        fitted.lines.push_back(std::move(line));
    }
    return fitted;
}

void align_outline(const Pattern& pattern, Fitted& fitted, int perspective_steps) {
    // An outline need not start at the symbol's start guard (a symbol upside down): the lines
    // are taken in the direction in which the text's pattern fits them better.
    const auto align_all = [&](const std::vector<Line>& ls, double& total) {
        std::vector<Alignment> out;
        total = 0;
        for (const Line& line : ls) {
            out.push_back(align(line, pattern.bars, perspective_steps));
            total += out.back().error;
        }
        return out;
    };
    std::vector<Line> reversed = fitted.lines;
    for (Line& line : reversed) std::reverse(line.gray.begin(), line.gray.end());
    double forward_error = 0, backward_error = 0;
    fitted.alignments = align_all(fitted.lines, forward_error);
    std::vector<Alignment> backward_fits = align_all(reversed, backward_error);
    fitted.error = forward_error;
    if (backward_error < forward_error) {
        fitted.lines = std::move(reversed);
        fitted.alignments = std::move(backward_fits);
        fitted.error = backward_error;
    }
    double variance = 0;
    for (const Line& line : fitted.lines) {
        double n = 0, sy = 0, syy = 0;
        for (const double y : line.gray)
            if (!std::isnan(y)) n += 1, sy += y, syy += y * y;
        if (n > 0) variance += syy - sy * sy / n;
    }
    fitted.unexplained = variance > 0 ? fitted.error / variance : 1;
    fitted.error /= static_cast<double>(fitted.lines.front().gray.size() * fitted.lines.size());
}

// Whether some character's window is explained clearly better by another character's bars.
bool refuted(const Pattern& pattern, const Fitted& fitted) {
    for (const Window& window : pattern.windows) {
        const auto error = [&](const std::vector<Run>& runs) {
            double e = 0;
            for (std::size_t i = 0; i < fitted.lines.size(); ++i)
                e += window_error(fitted.lines[i], fitted.alignments[i], runs, window);
            return e;
        };
        const double own_error = error(pattern.bars);
        double other_error = std::numeric_limits<double>::infinity();
        for (const auto& other : window.others) other_error = std::min(other_error, error(other));
        if (other_error < kRefuted * own_error) return true;
    }
    return false;
}

}  // namespace

bool pattern_refutes(const read::Read& read, const sampling::ImageView& image) {
    const Quad q = Quad::from_coordinates(read.polygon);
    if (read.format == "ITF" || read.format == "Codabar") {
        // The wide-to-narrow ratio is the printer's; the one whose pattern fits the lines best.
        std::optional<Pattern> best_pattern;
        std::optional<Fitted> best;
        for (const double wide : kWideRatios) {
            auto pattern = read.format == "ITF" ? itf_pattern(read.text, wide) : codabar_pattern(read.text, wide);
            if (!pattern) return false;
            // ITF straight only: the freedom of a perspective fit lets another symbol's blurred
            // bars explain a short ITF well enough to pass the rule below. A Codabar seen at an
            // angle needs it, or a straight fit leaves its far characters to their rivals.
            auto fitted = probe_outline(*pattern, q, image);
            if (!fitted) continue;
            align_outline(*pattern, *fitted, read.format == "ITF" ? 0 : kPerspectiveSteps);
            if (!best || fitted->error < best->error) {
                best = std::move(fitted);
                best_pattern = std::move(pattern);
            }
        }
        if (!best) return false;
        // Under kVagueModulePixels a narrow element, lines of another symbol's blurred bars may
        // give the edges of a short ITF, which has no check digit and whose start is four narrow
        // elements; then its pattern leaves much of the gray levels unexplained.
        if (read.format == "ITF" && read.text.size() <= kShortItf && best->module_pixels < kVagueModulePixels &&
            best->unexplained > kUnexplained)
            return true;
        return refuted(*best_pattern, *best);
    }
    const auto pattern = retail_pattern(read);
    if (!pattern) return false;
    auto fitted = probe_outline(*pattern, q, image);
    // Unblurred and small, the read is left alone whatever a fit would say: decided before fitting.
    if (!fitted || (fitted->hard && fitted->module_pixels < kHardModulePixels)) return false;
    align_outline(*pattern, *fitted, kPerspectiveSteps);
    return refuted(*pattern, *fitted);
}

}  // namespace brontive::formats
