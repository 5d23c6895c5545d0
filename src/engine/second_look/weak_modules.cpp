#include "engine/second_look/weak_modules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ean/ean.h"
#include "core/sampling/quad.h"
#include "multiformat/linear/tables.h"
#include "support/error.h"
#include "support/format.h"

namespace brontive::weak_modules {
namespace {

namespace tables = multiformat::linear::tables;

// A symbol character's place and the code sets its other patterns come from.
struct Slot {
    std::size_t start = 0;
    bool left_sets = false;  // L and G (else R)
    bool g_allowed = false;  // left slots: G patterns are valid rivals too
    std::size_t set = 0;     // the code set of the read's own character
    int digit = 0;           // the read's own digit
    int weight = 0;          // its weight in the check digit's sum (0: the text has no such sum)
};

struct Layout {
    std::vector<std::uint8_t> modules;  // 1 = bar
    std::vector<Slot> slots;
};

void put(Layout& l, std::size_t at, const std::array<std::uint8_t, ean::CHARACTER_MODULES>& pattern) {
    std::copy(pattern.begin(), pattern.end(), l.modules.begin() + static_cast<std::ptrdiff_t>(at));
}

const std::array<std::uint8_t, ean::CHARACTER_MODULES>& code(std::size_t set, char digit) {
    return ean::CODE_MODULES[set][static_cast<std::size_t>(digit - '0')];
}

// The weight of digit `index` of an n-digit EAN/UPC text (check digit last) in the sum the check
// digit makes a multiple of ten: 1 for the check digit, then 3 and 1 alternately leftwards.
int check_weight(std::size_t index, std::size_t n) { return (n - 1 - index) % 2 == 1 ? 3 : 1; }

// The digit that a place of check weight `weight` (1 or 3) and digit `own` takes so that the
// weighted sum, changed by `delta` elsewhere, stays a multiple of ten; `own` itself when delta
// already keeps it (3 * 7 = 1 modulo 10).
int closing_digit(int weight, int own, int delta) {
    const int inverse = weight == 3 ? 7 : 1;
    return ((own - delta * inverse) % 10 + 10) % 10;
}

// The module pattern and character slots of a retail read, from its format and digits.
std::optional<Layout> layout(const read::Read& read) {
    const std::string& t = read.text;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    Layout l;
    if ((format::is(read.format, format::EAN13) && t.size() == 13) ||
        (format::is(read.format, format::UPCA) && t.size() == 12)) {
        const std::string d = t.size() == 12 ? "0" + t : t;
        const std::uint8_t parity = tables::kEan13Parity[static_cast<std::size_t>(d[0] - '0')];
        l.modules.assign(95, 0);
        for (std::size_t i : {0, 2, 46, 48, 92, 94}) l.modules[i] = 1;
        for (std::size_t p = 0; p < 12; ++p) {
            const bool left = p < 6;
            const std::size_t set = left ? ((parity >> (5 - p)) & 1u) : 2;
            put(l, ean::character_start(p), code(set, d[p + 1]));
            l.slots.push_back({ean::character_start(p), left, left, set, d[p + 1] - '0', check_weight(p + 1, 13)});
        }
        return l;
    }
    if (format::is(read.format, format::EAN8) && t.size() == 8) {
        l.modules.assign(67, 0);
        for (std::size_t i : {0, 2, 32, 34, 64, 66}) l.modules[i] = 1;
        for (std::size_t p = 0; p < 8; ++p) {
            const bool left = p < 4;
            const std::size_t start = left ? 3 + 7 * p : 36 + 7 * (p - 4);
            put(l, start, code(left ? 0 : 2, t[p]));
            l.slots.push_back({start, left, false, left ? 0u : 2u, t[p] - '0', check_weight(p, 8)});
        }
        return l;
    }
    if (format::is(read.format, format::UPCE) && t.size() == 8 && (t[0] == '0' || t[0] == '1')) {
        std::uint8_t parity = tables::kUpcEParity[static_cast<std::size_t>(t[7] - '0')];
        if (t[0] == '1') parity = static_cast<std::uint8_t>(~parity & 0x3Fu);
        l.modules.assign(51, 0);
        for (std::size_t i : {0, 2, 46, 48, 50}) l.modules[i] = 1;
        for (std::size_t p = 0; p < 6; ++p) {
            const std::size_t start = 3 + 7 * p;
            const std::size_t set = (parity >> (5 - p)) & 1u;
            put(l, start, code(set, t[p + 1]));
            // The check digit lies in the parities: an exchanged digit changes them.
            l.slots.push_back({start, true, true, set, t[p + 1] - '0', 0});
        }
        return l;
    }
    return std::nullopt;
}

// The outline is followed from 6 % before its left side to 6 % past its right side, so a
// symbol whose outline is a module or two off still lies wholly inside the profile.
constexpr double kReach = 0.06;
constexpr std::array<double, 7> kLines = {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
constexpr std::array<double, 8> kSigmas = {0.2, 0.35, 0.5, 0.65, 0.8, 1.0, 1.2, 1.45};  // in modules
constexpr int kRasterPerModule = 16;
constexpr int kRasterMargin = 10;  // modules of space on either side of the rendered symbol
// A read falls when another pattern in one of its characters' places leaves 3 % less of the
// residual: on genuine reads of hard-edged symbols down to one pixel a module no rival came
// nearer than 10 %, on wrong ones most rivals win by more than 3 %.
constexpr double kRivalRatio = 0.97;
// Where even the read's own pattern explains the pixels poorly, a rival coming within 1.5 % is
// enough doubt: genuine hard-edged reads that fit this poorly had no rival nearer than 0.4 %,
// while a tilted symbol's wrong read fitted as poorly as its printed digits and lost by 2.4 %.
constexpr double kPoorFit = 0.85;
constexpr double kPoorFitRivalRatio = 0.985;
// Exchanges of one character for the best rival, each on the pattern the last one left.
constexpr int kExchangeRounds = 4;
// Hard-edged pixels: nine in ten lie within a tenth of the contrast of the darkest or the
// lightest, where a reduction with gray levels or any blur leaves many between.
constexpr double kExtremeBand = 0.1;
constexpr double kHardEdgedShare = 0.9;
// Lines agreeing on a symbol with gray levels are independent evidence once there are this
// many; on hard-edged modules they are not (every line shows the same pixels).
constexpr std::uint64_t kStrongSupport = 6;
// On gray levels the model of one straight, evenly lit symbol explains the pixels less well
// (curved labels, glare, light that falls off, compression), and exchanges of one character
// after another gain a few percent from that alone: genuine reads of such renders fit at 0.2 to
// 0.87 and lost to chained rivals by up to 30 %. There a read falls only when its fit is good
// and one character alone is beaten clearly; the wrong reads of far, small symbols are.
constexpr double kGrayFit = 0.85;
constexpr double kGrayRivalRatio = 0.85;
// A read's outline can be turned a few degrees against its bars (the decoders' lines cross the
// bars at a slant and agree all the same), so that each line of the fit meets the pattern
// shifted by its own amount and no placement of the one pattern explains them: the outline is
// set square to the bars first. Each line's shift against the middle line is sought within
// kAlignModules; a slant that moves the outermost lines by less than kMinSlantModules against
// each other is left as it is.
constexpr double kAlignModules = 2.5;
constexpr double kMinSlantModules = 0.4;
// Quiet zones of hard-edged symbols: from kQuietFrom to kQuietTo modules beyond either end of
// the placed pattern (less than any retail quiet zone, and less than the gap before an add-on),
// a share of dark samples above kQuietDarkShare is a bar: the read is of part of a larger symbol
// or of a misplaced one.
constexpr double kQuietFrom = 1.5;
constexpr double kQuietTo = 5.0;
constexpr double kQuietDarkShare = 0.1;

// Position of sample k of n along a line, as a fraction of the outline's length.
double along(std::size_t k, std::size_t n) {
    return -kReach + (1 + 2 * kReach) * static_cast<double>(k) / static_cast<double>(n - 1);
}

template <typename F>
void for_each_sample(const Quad& q, std::size_t n, F&& f) {
    for (double line : kLines) {
        const Point e{q[0].x * (1 - line) + q[3].x * line, q[0].y * (1 - line) + q[3].y * line};
        const Point g{q[1].x * (1 - line) + q[2].x * line, q[1].y * (1 - line) + q[2].y * line};
        for (std::size_t k = 0; k < n; ++k) {
            const double u = along(k, n);
            f(k, e.x + (g.x - e.x) * u, e.y + (g.y - e.y) * u);
        }
    }
}

double outline_length(const Quad& q) {
    return (std::hypot(q[1].x - q[0].x, q[1].y - q[0].y) + std::hypot(q[2].x - q[3].x, q[2].y - q[3].y)) / 2;
}

// Samples a line of the fit over an outline of `length` pixels: two a pixel, the fit is of pixels.
std::size_t fit_samples(double length) {
    return static_cast<std::size_t>(std::clamp(std::ceil(2 * length * (1 + 2 * kReach)), 200.0, 1200.0));
}

// The mean of the lines across the outline: n samples from u = -kReach to 1 + kReach.
std::vector<double> profile(const sampling::ImageView& image, const Quad& q, std::size_t n) {
    std::vector<double> p(n, 0.0);
    for_each_sample(q, n, [&](std::size_t k, double x, double y) {
        p[k] += static_cast<double>(image.bilinear_bordered(x, y));
    });
    return p;
}

// True when the pixels under the lines are nearly all at the two extremes of their range.
bool hard_edged(const sampling::ImageView& image, const Quad& q, double length) {
    const auto n = static_cast<std::size_t>(std::clamp(std::ceil(length * (1 + 2 * kReach)), 2.0, 2000.0));
    std::vector<double> v;
    v.reserve(n * kLines.size());
    for_each_sample(q, n, [&](std::size_t, double x, double y) {
        const double c = std::round(x), r = std::round(y);
        if (c >= 0 && r >= 0 && c < static_cast<double>(image.width) && r < static_cast<double>(image.height))
            v.push_back(image.pixel(static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(r)));
    });
    if (v.empty()) return false;
    const auto range = std::minmax_element(v.begin(), v.end());
    const double lo = *range.first, hi = *range.second;
    const double band = kExtremeBand * (hi - lo);
    if (!(band > 0)) return false;
    const auto extreme = std::count_if(v.begin(), v.end(), [&](double x) { return x - lo <= band || hi - x <= band; });
    return static_cast<double>(extreme) >= kHardEdgedShare * static_cast<double>(v.size());
}

// Pearson correlation from the sums of t, t * t and t * p, with the profile's sum and centred
// sum of squares.
struct Sums {
    double t = 0, tt = 0, tp = 0;
};
struct Centred {
    double var_t, cov;
};
Centred centred(const Sums& s, double n, double p_sum) { return {s.tt - s.t * s.t / n, s.tp - s.t * p_sum / n}; }
double correlation(const Sums& s, double n, double p_sum, double p_ss) {
    const Centred c = centred(s, n, p_sum);
    if (!(c.var_t > 1e-12) || !(p_ss > 1e-12)) return 0.0;
    return c.cov / std::sqrt(c.var_t * p_ss);
}

// Placement of the pattern: module coordinate (u * modules - shift) / scale at fraction u of the
// outline, blurred by a Gaussian of sigma modules.
struct Placement {
    double scale = 1, shift = 0;
    std::size_t sigma = 0;  // index into kSigmas
};

// Bar darkness of one module blurred by a Gaussian, at raster offsets from its left edge:
// taps[i] at offset i - lead.
struct BarKernel {
    std::vector<double> taps;
    std::ptrdiff_t lead = 0;
};

BarKernel bar_kernel(double sigma) {
    BarKernel k;
    k.lead = static_cast<std::ptrdiff_t>(std::ceil((1 + 4 * sigma) * kRasterPerModule));
    const double w = sigma * std::sqrt(2.0);
    for (std::ptrdiff_t i = -k.lead; i <= k.lead; ++i) {
        const double x = static_cast<double>(i) / kRasterPerModule;
        k.taps.push_back(0.5 * (std::erf(x / w) - std::erf((x - 1) / w)));
    }
    return k;
}

// Adds sign times the blurred bar of each bar module of pattern in [from, to) to the raster.
void add_modules(std::vector<double>& r, std::size_t from, std::size_t to, const std::uint8_t* pattern,
                 double sign, const BarKernel& k) {
    const auto size = static_cast<std::ptrdiff_t>(r.size());
    for (std::size_t m = from; m < to; ++m) {
        if (!pattern[m - from]) continue;
        const std::ptrdiff_t start = (static_cast<std::ptrdiff_t>(m) + kRasterMargin) * kRasterPerModule - k.lead;
        for (std::size_t i = 0; i < k.taps.size(); ++i) {
            const std::ptrdiff_t j = start + static_cast<std::ptrdiff_t>(i);
            if (j >= 0 && j < size) r[static_cast<std::size_t>(j)] += sign * k.taps[i];
        }
    }
}

std::vector<double> pattern_raster(const std::vector<std::uint8_t>& modules, const BarKernel& k) {
    std::vector<double> r((modules.size() + 2 * kRasterMargin) * kRasterPerModule + 1, 0.0);
    add_modules(r, 0, modules.size(), modules.data(), 1.0, k);
    return r;
}

// The bar kernel of every blur, made once.
const std::array<BarKernel, kSigmas.size()>& bar_kernels() {
    static std::once_flag once;
    static std::array<BarKernel, kSigmas.size()> kernels;
    std::call_once(once, [] {
        for (std::size_t g = 0; g < kSigmas.size(); ++g) kernels[g] = bar_kernel(kSigmas[g]);
    });
    return kernels;
}

// The read's pattern at each blur, rendered when first asked for: the coarse placement tries
// every other blur and the fine one only the few around its best.
class Rasters {
public:
    explicit Rasters(std::vector<std::uint8_t> modules) : modules_(std::move(modules)) {}
    const std::vector<double>& operator[](std::size_t sigma) {
        std::vector<double>& r = rasters_[sigma];
        if (r.empty()) r = pattern_raster(modules_, bar_kernels()[sigma]);
        return r;
    }

private:
    std::vector<std::uint8_t> modules_;
    std::array<std::vector<double>, kSigmas.size()> rasters_;
};

// Where module coordinate x falls in a raster of `size` points: between point j and the next, f
// of the way; outside the raster the pattern is 0.
struct RasterPlace {
    std::size_t j = 0;
    double f = 0;
    bool inside = false;
};

double raster_offset(double x) { return (x + kRasterMargin) * kRasterPerModule; }

RasterPlace raster_place(std::size_t size, double x) {
    const double o = raster_offset(x);
    if (!(o >= 0 && o < static_cast<double>(size - 1))) return {};
    const auto j = static_cast<std::size_t>(o);
    return {j, o - static_cast<double>(j), true};
}

double raster_value(const std::vector<double>& r, const RasterPlace& at) {
    return at.inside ? r[at.j] + (r[at.j + 1] - r[at.j]) * at.f : 0.0;
}

double raster_at(const std::vector<double>& r, double x) { return raster_value(r, raster_place(r.size(), x)); }

// One pattern's rasters at a few blurs, point by point side by side: level[j * blurs + b] is
// point j of blur b's raster and step[j * blurs + b] its rise to the next point, so that a place
// between two points gives every blur's value, as raster_value() does, from one stretch.
struct RasterBank {
    RasterBank(const std::vector<double>* const* rasters, std::size_t count)
        : blurs(count), size(rasters[0]->size()), level(size * count), step(size * count, 0.0) {
        for (std::size_t b = 0; b < count; ++b) {
            const std::vector<double>& r = *rasters[b];
            for (std::size_t j = 0; j < size; ++j) level[j * count + b] = r[j];
            for (std::size_t j = 0; j + 1 < size; ++j) step[j * count + b] = r[j + 1] - r[j];
        }
    }

    // Every blur's value at raster offset o (0 outside the raster), as raster_value() gives it.
    template <std::size_t N>
    void values(double o, double* to) const {
        if (!(o >= 0 && o < static_cast<double>(size - 1))) {
            std::fill_n(to, N, 0.0);
            return;
        }
        const auto j = static_cast<std::int32_t>(o);
        const double f = o - static_cast<double>(j);
        const double* at = level.data() + static_cast<std::size_t>(j) * N;
        const double* rise = step.data() + static_cast<std::size_t>(j) * N;
        for (std::size_t b = 0; b < N; ++b) to[b] = at[b] + rise[b] * f;
    }

    std::size_t blurs, size;
    std::vector<double> level, step;
};

// A point's coordinate along an outline, in the frame its first side and its left side span (0
// at the left side, 1 at the right one); none for an outline without area.
class AlongOutline {
public:
    static std::optional<AlongOutline> of(const Quad& q) {
        const Point a{q[1].x - q[0].x, q[1].y - q[0].y}, b{q[3].x - q[0].x, q[3].y - q[0].y};
        const double det = a.x * b.y - a.y * b.x;
        if (!(std::fabs(det) > 1e-9)) return std::nullopt;
        return AlongOutline(q[0], b, det);
    }
    double operator()(double x, double y) const { return ((x - o_.x) * b_.y - (y - o_.y) * b_.x) / det_; }

private:
    AlongOutline(Point o, Point b, double det) : o_(o), b_(b), det_(det) {}
    Point o_, b_;
    double det_;
};

// The pixels the lines read, and for each sample the four pixel centres its bilinear value
// blends, with their weights; each pixel centre once, as its coordinate along the symbol (0 at
// the outline's left side, 1 at its right side). Rendering the pattern at the pixel centres and
// blending it as the sampler does models a hard-edged reduction exactly, where a blur of the
// pattern alone would not; neighbouring samples share their pixels, so each placement renders
// every pixel once.
struct PixelSamples {
    std::vector<double> value;
    std::vector<std::array<std::uint32_t, 4>> corner;
    std::vector<std::array<double, 4>> weight;
    std::vector<double> along;  // per pixel centre
    double sum = 0, centred_squares = 0;
};

PixelSamples pixel_samples(const sampling::ImageView& image, const Quad& q, std::size_t n) {
    PixelSamples out;
    const auto along = AlongOutline::of(q);
    if (!along) return out;
    std::unordered_map<std::uint64_t, std::uint32_t> index;
    for_each_sample(q, n, [&](std::size_t, double x, double y) {
        const bool inside = x >= 0 && y >= 0 && x <= static_cast<double>(image.width - 1) &&
                            y <= static_cast<double>(image.height - 1);
        if (!inside) return;
        out.value.push_back(static_cast<double>(image.bilinear(x, y)));
        const double x0 = std::floor(x), y0 = std::floor(y), fx = x - x0, fy = y - y0;
        std::array<std::uint32_t, 4> corner{};
        std::array<double, 4> weight{};
        for (int c = 0; c < 4; ++c) {
            const double px = x0 + (c & 1), py = y0 + (c >> 1);
            const std::uint64_t key = static_cast<std::uint64_t>(py) * (image.width + 1) + static_cast<std::uint64_t>(px);
            const auto [it, added] = index.try_emplace(key, static_cast<std::uint32_t>(out.along.size()));
            // The pixel centre's coordinate along a, in the frame spanned by a and b.
            if (added) out.along.push_back((*along)(px, py));
            corner[static_cast<std::size_t>(c)] = it->second;
            weight[static_cast<std::size_t>(c)] = ((c & 1) ? fx : 1 - fx) * ((c >> 1) ? fy : 1 - fy);
        }
        out.corner.push_back(corner);
        out.weight.push_back(weight);
    });
    double q2 = 0;
    for (double v : out.value) out.sum += v, q2 += v * v;
    out.centred_squares = q2 - out.sum * out.sum / static_cast<double>(out.value.size());
    return out;
}

// The sums of each of kFitLanes models over the samples: model[i * kFitLanes + l] is lane l's
// pattern at pixel centre i. The lanes' sums, each added up sample by sample, are independent of
// one another, so they are made side by side. Out of line: inlined into the search, the compiler
// leaves the lanes one at a time.
constexpr std::size_t kFitLanes = 4;
[[gnu::noinline]] void lane_sums(const PixelSamples& px, const double* model, std::array<Sums, kFitLanes>& out) {
    std::array<double, kFitLanes> t{}, tt{}, tp{};
    for (std::size_t k = 0; k < px.value.size(); ++k) {
        const std::array<double, 4>& w = px.weight[k];
        const std::array<std::uint32_t, 4>& c = px.corner[k];
        std::array<double, kFitLanes> v{};
        for (std::size_t e = 0; e < 4; ++e) {
            const double* m = model + static_cast<std::size_t>(c[e]) * kFitLanes;
            for (std::size_t l = 0; l < kFitLanes; ++l) v[l] += w[e] * m[l];
        }
        const double p = px.value[k];
        for (std::size_t l = 0; l < kFitLanes; ++l) {
            t[l] += v[l];
            tt[l] += v[l] * v[l];
            tp[l] += v[l] * p;
        }
    }
    for (std::size_t l = 0; l < kFitLanes; ++l) out[l] = {t[l], tt[l], tp[l]};
}

// The whole-symbol fit on the pixel samples: renders patterns under one placement and direction
// and correlates them with the pixels.
class PixelFit {
public:
    // The most rasters summed under one placement at once (the fine placement's blurs).
    static constexpr std::size_t kMaxBlurs = 5;
    static constexpr std::size_t kMaxShifts = 13;
    static constexpr std::size_t kLanes = kFitLanes;

    PixelFit(const PixelSamples& px, std::size_t modules, bool reversed) : px_(px), scaled_(px.along.size()) {
        const auto m = static_cast<double>(modules);
        for (std::size_t i = 0; i < scaled_.size(); ++i) scaled_[i] = (reversed ? 1 - px.along[i] : px.along[i]) * m;
    }

    // Module coordinate of corner c of sample k.
    double module_of(std::size_t k, std::size_t c, const Placement& at) const {
        return pixel_module(px_.corner[k][c], at.scale, at.shift);
    }
    double sample(const std::vector<double>& r, std::size_t k, const Placement& at) const {
        double v = 0;
        for (std::size_t c = 0; c < 4; ++c) v += px_.weight[k][c] * raster_at(r, module_of(k, c, at));
        return v;
    }
    // The sums of each blur of `bank` under one scale and each of `shifts` shifts, in
    // out[b * shifts + h]. A pixel centre falls at the same raster place at every blur, so it is
    // found once; the placements' sums, each added up sample by sample as a placement alone would
    // be, are made side by side (lanes).
    void sums(const RasterBank& bank, double scale, const double* shift, std::size_t shifts, Sums* out) {
        const std::size_t blurs = bank.blurs;
        const std::size_t pixels = scaled_.size();
        const std::size_t lanes = blurs * shifts;
        const std::size_t blocks = (lanes + kLanes - 1) / kLanes;
        ensure(shifts <= kMaxShifts && blurs <= kMaxBlurs, "weak_modules: more placements than one pass sums");
        switch (blurs) {
        case 1: render<1>(bank, scale, shift, shifts); break;
        case 2: render<2>(bank, scale, shift, shifts); break;
        case 3: render<3>(bank, scale, shift, shifts); break;
        case 4: render<4>(bank, scale, shift, shifts); break;
        default: render<kMaxBlurs>(bank, scale, shift, shifts); break;
        }
        for (std::size_t block = 0; block < blocks; ++block) {
            std::array<Sums, kLanes> lane;
            lane_sums(px_, model_.data() + block * pixels * kLanes, lane);
            for (std::size_t l = 0; l < kLanes && block * kLanes + l < lanes; ++l) {
                const std::size_t at = block * kLanes + l;
                out[(at % blurs) * shifts + at / blurs] = lane[l];
            }
        }
    }
    void add(Sums& s, std::size_t k, double t) const {
        s.t += t;
        s.tt += t * t;
        s.tp += t * px_.value[k];
    }
    // Bars are dark: a good fit correlates negatively.
    double fit(const Sums& s) const {
        return -correlation(s, static_cast<double>(px_.value.size()), px_.sum, px_.centred_squares);
    }
    // True when fit(s) is not positive or leaves a residual 1 - fit(s)^2 of at least `residual`,
    // decided without the root: the squared correlation is compared with a margin of 1e-9 of it,
    // where the rounding of fit() and of the residual comes to a few parts in 1e16, so that the
    // answer "true" never differs from the one fit() gives.
    bool residual_not_below(const Sums& s, double residual) const {
        const Centred c = centred(s, static_cast<double>(px_.value.size()), px_.sum);
        if (!(c.var_t > 1e-12) || !(px_.centred_squares > 1e-12) || !(c.cov < 0)) return true;
        return c.cov * c.cov < (1 - residual) * (1 - 1e-9) * (c.var_t * px_.centred_squares);
    }

private:
    double pixel_module(std::size_t i, double scale, double shift) const { return (scaled_[i] - shift) / scale; }

    // The N blurs of `bank` at every pixel centre under the scale and each shift, into
    // model_[(block * pixels + i) * kLanes + l] for lane block * kLanes + l, shift h and blur b in
    // lane h * N + b: each block of lanes apart, read sample by sample from one stretch.
    template <std::size_t N>
    void render(const RasterBank& bank, double scale, const double* shift, std::size_t shifts) {
        const std::size_t pixels = scaled_.size();
        const std::size_t blocks = (N * shifts + kLanes - 1) / kLanes;
        model_.resize(blocks * pixels * kLanes);
        std::array<double, kMaxShifts> place{};
        std::array<double, N * kMaxShifts + kLanes> value{};
        for (std::size_t i = 0; i < pixels; ++i) {
            for (std::size_t h = 0; h < shifts; ++h) place[h] = raster_offset(pixel_module(i, scale, shift[h]));
            for (std::size_t h = 0; h < shifts; ++h) bank.values<N>(place[h], value.data() + h * N);
            for (std::size_t block = 0; block < blocks; ++block)
                std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(block * kLanes), kLanes,
                            model_.begin() + static_cast<std::ptrdiff_t>((block * pixels + i) * kLanes));
        }
    }

    const PixelSamples& px_;
    std::vector<double> scaled_;  // each pixel centre's coordinate along the symbol, in modules
    std::vector<double> model_;   // the patterns at each pixel centre, for the placement last summed
};

struct Coarse {
    Placement at;
    bool reversed = false;
};

// The sums of the mean profile p, forwards and backwards (q is p reversed), with each of
// kCoarseBlurs models: t[k * kCoarseBlurs + b] is model b at sample k. Both directions share the
// model's sum and sum of squares.
constexpr std::size_t kCoarseBlurs = (kSigmas.size() + 1) / 2;  // every other blur
struct ProfileSums {
    std::array<Sums, kCoarseBlurs> forwards, backwards;
};
// Out of line: inlined into the search, the compiler leaves the lanes one at a time.
[[gnu::noinline]] ProfileSums profile_sums(const std::vector<double>& p, const std::vector<double>& q,
                                           const std::vector<double>& t) {
    std::array<double, kCoarseBlurs> sum{}, squares{}, forwards{}, backwards{};
    for (std::size_t k = 0; k < p.size(); ++k) {
        const double* m = t.data() + k * kCoarseBlurs;
        for (std::size_t b = 0; b < kCoarseBlurs; ++b) {
            sum[b] += m[b];
            squares[b] += m[b] * m[b];
            forwards[b] += m[b] * p[k];
            backwards[b] += m[b] * q[k];
        }
    }
    ProfileSums out;
    for (std::size_t b = 0; b < kCoarseBlurs; ++b) {
        out.forwards[b] = {sum[b], squares[b], forwards[b]};
        out.backwards[b] = {sum[b], squares[b], backwards[b]};
    }
    return out;
}

// The placement (direction, scale, shift, blur) under which the pattern best fits the mean
// profile, on a lattice of 2 % in scale, a quarter of a module in shift and every other blur;
// the fine placement on the pixels starts from it.
Coarse coarse_placement(const std::vector<double>& p, Rasters& rasters,
                        std::size_t modules) {
    constexpr int kScales = 2, kShifts = 8;
    const std::size_t n = p.size();
    double p_sum = 0, p_sq = 0;
    for (double v : p) p_sum += v, p_sq += v * v;
    const double p_ss = p_sq - p_sum * p_sum / static_cast<double>(n);
    const std::vector<double> q(p.rbegin(), p.rend());
    std::array<const std::vector<double>*, kCoarseBlurs> r{};
    for (std::size_t b = 0; b < kCoarseBlurs; ++b) r[b] = &rasters[2 * b];
    const RasterBank bank(r.data(), kCoarseBlurs);
    std::vector<double> at(n);
    for (std::size_t k = 0; k < n; ++k) at[k] = along(k, n) * static_cast<double>(modules);
    // Every blur of one scale and shift at once (a sample falls at the same raster place in each);
    // the fits are then taken blur by blur, so that the first of equal fits is a search's by blur.
    using Grid = std::array<std::array<std::array<double, 2>, 2 * kShifts + 1>, 2 * kScales + 1>;
    std::array<Grid, kCoarseBlurs> fit{};
    std::vector<double> t(n * kCoarseBlurs);
    for (int s = -kScales; s <= kScales; ++s) {
        for (int h = -kShifts; h <= kShifts; ++h) {
            const double scale = 1 + 0.02 * s, shift = 0.25 * h;
            for (std::size_t k = 0; k < n; ++k)
                bank.values<kCoarseBlurs>(raster_offset((at[k] - shift) / scale), t.data() + k * kCoarseBlurs);
            const ProfileSums sums = profile_sums(p, q, t);
            for (std::size_t b = 0; b < kCoarseBlurs; ++b) {
                auto& here = fit[b][static_cast<std::size_t>(s + kScales)][static_cast<std::size_t>(h + kShifts)];
                here[0] = -correlation(sums.forwards[b], static_cast<double>(n), p_sum, p_ss);
                here[1] = -correlation(sums.backwards[b], static_cast<double>(n), p_sum, p_ss);
            }
        }
    }
    double best = -1;
    Coarse out;
    for (std::size_t b = 0; b < kCoarseBlurs; ++b)
        for (int s = -kScales; s <= kScales; ++s)
            for (int h = -kShifts; h <= kShifts; ++h)
                for (std::size_t direction = 0; direction < 2; ++direction) {
                    const double c =
                        fit[b][static_cast<std::size_t>(s + kScales)][static_cast<std::size_t>(h + kShifts)][direction];
                    if (c > best) best = c, out = {{1 + 0.02 * s, 0.25 * h, 2 * b}, direction == 1};
                }
    return out;
}

// The fine lattice about a placement: a grid of half a percent in scale and a sixteenth of a
// module in shift over the coarse lattice's cell around it. fine_fits() gives the fit of each
// raster of a bank at each of its points, fits[b][s + kFineScales][h + kFineShifts].
constexpr int kFineScales = 3, kFineShifts = 6;
using FineGrid = std::array<std::array<double, 2 * kFineShifts + 1>, 2 * kFineScales + 1>;
using FineFits = std::array<FineGrid, PixelFit::kMaxBlurs>;

double fine_scale(const Placement& at, int s) { return at.scale + 0.005 * s; }
double fine_shift(const Placement& at, int h) { return at.shift + 0.0625 * h; }

FineFits fine_fits(PixelFit& fit, const RasterBank& bank, const Placement& at) {
    std::array<double, 2 * kFineShifts + 1> shift{};
    for (int h = -kFineShifts; h <= kFineShifts; ++h)
        shift[static_cast<std::size_t>(h + kFineShifts)] = fine_shift(at, h);
    FineFits fits{};
    std::array<Sums, PixelFit::kMaxBlurs * shift.size()> sums;
    for (int s = -kFineScales; s <= kFineScales; ++s) {
        fit.sums(bank, fine_scale(at, s), shift.data(), shift.size(), sums.data());
        for (std::size_t b = 0; b < bank.blurs; ++b)
            for (std::size_t h = 0; h < shift.size(); ++h)
                fits[b][static_cast<std::size_t>(s + kFineScales)][h] = fit.fit(sums[b * shift.size() + h]);
    }
    return fits;
}

// The fine placement on the pixels: every point of the fine lattice about the coarse best, at
// the coarse blur and the two steps on either side of it. At a pixel a module the fit has many
// local maxima in shift and scale, so no climb from a few points finds the best one reliably.
// The fits are taken blur by blur, scale by scale: of equal fits the first so met is kept.
Placement fine_placement(PixelFit& fit, Rasters& rasters, const Placement& at, double& best) {
    constexpr std::size_t kBlurSteps = 2;
    const std::size_t low_blur = at.sigma >= kBlurSteps ? at.sigma - kBlurSteps : 0;
    const std::size_t high_blur = std::min(at.sigma + kBlurSteps, kSigmas.size() - 1);
    std::array<const std::vector<double>*, PixelFit::kMaxBlurs> r{};
    for (std::size_t g = low_blur; g <= high_blur; ++g) r[g - low_blur] = &rasters[g];
    const FineFits fits = fine_fits(fit, RasterBank(r.data(), high_blur - low_blur + 1), at);
    Placement out = at;
    best = -1;
    for (std::size_t g = low_blur; g <= high_blur; ++g)
        for (int s = -kFineScales; s <= kFineScales; ++s)
            for (int h = -kFineShifts; h <= kFineShifts; ++h) {
                const auto& row = fits[g - low_blur][static_cast<std::size_t>(s + kFineScales)];
                const double v = row[static_cast<std::size_t>(h + kFineShifts)];
                if (v > best) best = v, out = {fine_scale(at, s), fine_shift(at, h), g};
            }
    return out;
}

// Of one raster's fits on the fine lattice, taken scale by scale, the best up to the first that
// fits better than `enough` (whose fit is then all the caller asks about).
double best_until(const FineGrid& fits, double enough) {
    double best = -1;
    for (const auto& row : fits)
        for (const double v : row) {
            if (v > best) best = v;
            if (best > enough) return best;
        }
    return best;
}

// The outline moved, edge by edge along its lines, so that every line meets the bars at the
// same place: each line's profile is matched to the middle line's, the shifts are fitted by a
// straight line over the lines' positions, and the two edges follow that line.
Quad square_to_bars(const sampling::ImageView& image, const Quad& q, std::size_t modules, std::size_t n) {
    const std::size_t lines = kLines.size();
    std::vector<double> v(lines * n);
    std::size_t next = 0;
    for_each_sample(q, n, [&](std::size_t, double x, double y) {
        v[next++] = static_cast<double>(image.bilinear_bordered(x, y));
    });
    const double per_module = static_cast<double>(n - 1) / ((1 + 2 * kReach) * static_cast<double>(modules));
    const auto reach = static_cast<std::ptrdiff_t>(std::ceil(kAlignModules * per_module));
    const auto size = static_cast<std::ptrdiff_t>(n);
    if (2 * reach + 8 >= size) return q;
    const double* mid = v.data() + (lines / 2) * n;
    std::array<double, kLines.size()> shift{};
    for (std::size_t i = 0; i < lines; ++i) {
        const double* line = v.data() + i * n;
        // line[k] against mid[k + lag]: the lag of least squared difference, refined by a parabola.
        std::vector<double> ssd(static_cast<std::size_t>(2 * reach + 1));
        for (std::ptrdiff_t lag = -reach; lag <= reach; ++lag) {
            double sum = 0;
            for (std::ptrdiff_t k = reach; k < size - reach; ++k) {
                const double d = line[k] - mid[k + lag];
                sum += d * d;
            }
            ssd[static_cast<std::size_t>(lag + reach)] = sum;
        }
        const auto best = static_cast<std::size_t>(std::min_element(ssd.begin(), ssd.end()) - ssd.begin());
        double lag = static_cast<double>(best) - static_cast<double>(reach);
        if (best > 0 && best + 1 < ssd.size()) {
            const double a = ssd[best - 1], b = ssd[best], c = ssd[best + 1];
            const double curve = a - 2 * b + c;
            if (curve > 0) lag += 0.5 * (a - c) / curve;
        }
        shift[i] = lag;
    }
    // Least squares of shift over line position.
    double mt = 0, ms = 0;
    for (std::size_t i = 0; i < lines; ++i) mt += kLines[i], ms += shift[i];
    mt /= static_cast<double>(lines), ms /= static_cast<double>(lines);
    double stt = 0, sts = 0;
    for (std::size_t i = 0; i < lines; ++i) stt += (kLines[i] - mt) * (kLines[i] - mt), sts += (kLines[i] - mt) * (shift[i] - ms);
    const double slope = sts / stt;
    if (!(std::fabs(slope * (kLines.back() - kLines.front())) >= kMinSlantModules * per_module)) return q;
    // A feature at sample k + lag of the middle line lies at sample k of a line with that lag:
    // starting each line lag samples earlier brings it to k + lag.
    Quad out = q;
    const auto move = [&](std::size_t from, std::size_t to, double lag) {
        const Point d{q[to].x - q[from].x, q[to].y - q[from].y};
        const double step = (1 + 2 * kReach) / static_cast<double>(n - 1);  // of the edge's length
        out[from].x -= lag * step * d.x, out[from].y -= lag * step * d.y;
        out[to].x -= lag * step * d.x, out[to].y -= lag * step * d.y;
    };
    move(0, 1, ms + slope * (0 - mt));
    move(3, 2, ms + slope * (1 - mt));
    return out;
}

// The largest share, of the two sides, of dark samples from kQuietFrom to kQuietTo modules beyond
// the placed pattern; dark is below the middle of the symbol's pixel range.
double quiet_dark_share(const sampling::ImageView& image, const Quad& q, const PixelSamples& px,
                        std::size_t modules, const Placement& at, bool reversed) {
    const auto range = std::minmax_element(px.value.begin(), px.value.end());
    const double middle = (*range.first + *range.second) / 2;
    const double count = static_cast<double>(modules);
    double worst = 0;
    for (const double side : {-1.0, 1.0}) {
        std::size_t dark = 0, seen = 0;
        for (double m = kQuietFrom; m <= kQuietTo; m += 0.25) {
            const double module = side < 0 ? -m : count + m;
            double a = (module * at.scale + at.shift) / count;
            if (reversed) a = 1 - a;
            for (double line : kLines) {
                const Point e{q[0].x * (1 - line) + q[3].x * line, q[0].y * (1 - line) + q[3].y * line};
                const Point g{q[1].x * (1 - line) + q[2].x * line, q[1].y * (1 - line) + q[2].y * line};
                const double x = e.x + (g.x - e.x) * a, y = e.y + (g.y - e.y) * a;
                if (!(x >= 0 && y >= 0 && x <= static_cast<double>(image.width - 1) &&
                      y <= static_cast<double>(image.height - 1)))
                    continue;
                ++seen;
                if (static_cast<double>(image.bilinear(x, y)) < middle) ++dark;
            }
        }
        if (seen > 0) worst = std::fmax(worst, static_cast<double>(dark) / static_cast<double>(seen));
    }
    return worst;
}

// What the characters of one slot do to the samples near it. The raster is a sum of one blurred
// bar a bar module and the samples blend it linearly, so another character in the slot changes
// those samples by the bars of its modules alone less those of the slot's own: each module of
// the slot, rendered alone at the near samples once, gives every rival's change by a few
// additions, and the change of the sums by the module totals below (quadratic in the change).
struct SlotBars {
    std::vector<std::size_t> near;                                 // the samples the slot can change
    std::vector<std::array<double, ean::CHARACTER_MODULES>> bar;   // per near sample, each module alone
    std::array<double, ean::CHARACTER_MODULES> total{};            // sum over the near samples
    std::array<double, ean::CHARACTER_MODULES> gray{};             // the same, times the pixels
    std::array<double, ean::CHARACTER_MODULES> model{};            // the same, times the current model
    std::array<std::array<double, ean::CHARACTER_MODULES>, ean::CHARACTER_MODULES> square{};  // bar by bar
};

using Pattern = std::array<std::uint8_t, ean::CHARACTER_MODULES>;
using Change = std::array<double, ean::CHARACTER_MODULES>;  // +1 a bar gained, -1 a bar lost

Change change_of(const Pattern& to, const std::uint8_t* from) {
    Change c{};
    for (std::size_t m = 0; m < c.size(); ++m) c[m] = static_cast<double>(to[m]) - static_cast<double>(from[m]);
    return c;
}

double dot(const Change& c, const std::array<double, ean::CHARACTER_MODULES>& v) {
    double s = 0;
    for (std::size_t m = 0; m < c.size(); ++m) s += c[m] * v[m];
    return s;
}

double form(const Change& a, const std::array<std::array<double, ean::CHARACTER_MODULES>, ean::CHARACTER_MODULES>& q,
            const Change& b) {
    double s = 0;
    for (std::size_t m = 0; m < a.size(); ++m)
        if (a[m] != 0) s += a[m] * dot(b, q[m]);
    return s;
}

// The slot's module bars at its near samples, under the placement.
SlotBars slot_bars(const PixelFit& pixels, const PixelSamples& px, std::vector<std::size_t> near, std::size_t start,
                   const BarKernel& kernel, std::size_t raster_size, const Placement& at) {
    SlotBars s;
    s.near = std::move(near);
    s.bar.resize(s.near.size());
    const auto taps = static_cast<std::ptrdiff_t>(kernel.taps.size());
    for (std::size_t p = 0; p < s.near.size(); ++p) {
        const std::size_t k = s.near[p];
        std::array<RasterPlace, 4> place;
        for (std::size_t c = 0; c < 4; ++c) place[c] = raster_place(raster_size, pixels.module_of(k, c, at));
        for (std::size_t m = 0; m < ean::CHARACTER_MODULES; ++m) {
            // The raster of this module's bar alone, as add_modules lays it.
            const std::ptrdiff_t first =
                (static_cast<std::ptrdiff_t>(start + m) + kRasterMargin) * kRasterPerModule - kernel.lead;
            const auto tap = [&](std::size_t j) {
                const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(j) - first;
                return i >= 0 && i < taps ? kernel.taps[static_cast<std::size_t>(i)] : 0.0;
            };
            double v = 0;
            for (std::size_t c = 0; c < 4; ++c) {
                if (!place[c].inside) continue;
                const double a = tap(place[c].j), b = tap(place[c].j + 1);
                v += px.weight[k][c] * (a + (b - a) * place[c].f);
            }
            s.bar[p][m] = v;
        }
    }
    for (std::size_t p = 0; p < s.near.size(); ++p) {
        const auto& b = s.bar[p];
        for (std::size_t m = 0; m < b.size(); ++m) {
            s.total[m] += b[m];
            s.gray[m] += b[m] * px.value[s.near[p]];
            for (std::size_t o = 0; o < b.size(); ++o) s.square[m][o] += b[m] * b[o];
        }
    }
    return s;
}

void model_totals(SlotBars& s, const std::vector<double>& now_t) {
    s.model.fill(0.0);
    for (std::size_t p = 0; p < s.near.size(); ++p)
        for (std::size_t m = 0; m < ean::CHARACTER_MODULES; ++m) s.model[m] += s.bar[p][m] * now_t[s.near[p]];
}

// What the sums gain when the slot's current pattern gives way to another (the change c).
Sums gain(const SlotBars& s, const Change& c) {
    return {dot(c, s.total), 2 * dot(c, s.model) + form(c, s.square, c), dot(c, s.gray)};
}

Sums plus(const Sums& a, const Sums& b) { return {a.t + b.t, a.tt + b.tt, a.tp + b.tp}; }

// Whether two slots share a near sample (an exchange in one changes the model under the other).
bool meet(const SlotBars& a, const SlotBars& b) {
    if (a.near.empty() || b.near.empty() || a.near.front() > b.near.back() || b.near.front() > a.near.back())
        return false;
    std::size_t p = 0, q = 0;
    while (p < a.near.size() && q < b.near.size()) {
        if (a.near[p] == b.near[q]) return true;
        if (a.near[p] < b.near[q]) ++p;
        else ++q;
    }
    return false;
}

// Of two slots whose near samples meet, the products of the one's module bars with the other's
// over the samples they share.
using Cross = std::array<std::array<double, ean::CHARACTER_MODULES>, ean::CHARACTER_MODULES>;
std::optional<Cross> cross(const SlotBars& a, const SlotBars& b) {
    std::optional<Cross> out;
    if (!meet(a, b)) return out;
    std::size_t p = 0, q = 0;
    while (p < a.near.size() && q < b.near.size()) {
        if (a.near[p] < b.near[q]) {
            ++p;
        } else if (b.near[q] < a.near[p]) {
            ++q;
        } else {
            if (!out) out.emplace();
            for (std::size_t m = 0; m < ean::CHARACTER_MODULES; ++m)
                for (std::size_t o = 0; o < ean::CHARACTER_MODULES; ++o) (*out)[m][o] += a.bar[p][m] * b.bar[q][o];
            ++p, ++q;
        }
    }
    return out;
}

// Another text of the read's symbology, two of its digits exchanged, and its residual.
struct PairRival {
    double residual = 1.0;
    std::size_t first = 0;
    int first_digit = 0;
    std::size_t second = 0;
    int second_digit = 0;
};

// Of the texts whose check digit holds that differ from the read in two digits of unchanged code
// sets, the one of least residual under the read's placement (residual 1 when none fits at all).
// One exchanged digit never keeps the check, and so never gives another text; two keep it for
// one digit of the second place to each of the first.
PairRival valid_pair_rival(const PixelFit& pixels, const Layout& l, const std::vector<SlotBars>& bars,
                           const Sums& now) {
    PairRival best;
    const std::size_t slots = l.slots.size();
    if (std::any_of(l.slots.begin(), l.slots.end(), [](const Slot& s) { return s.weight == 0; })) return best;
    for (std::size_t i = 0; i < slots; ++i) {
        for (std::size_t j = i + 1; j < slots; ++j) {
            const std::optional<Cross> shared = cross(bars[i], bars[j]);
            const Slot& a = l.slots[i];
            const Slot& b = l.slots[j];
            for (int x = 0; x < 10; ++x) {
                if (x == a.digit) continue;
                const int y = closing_digit(b.weight, b.digit, a.weight * (x - a.digit));
                const Change ca = change_of(ean::CODE_MODULES[a.set][static_cast<std::size_t>(x)], l.modules.data() + a.start);
                const Change cb = change_of(ean::CODE_MODULES[b.set][static_cast<std::size_t>(y)], l.modules.data() + b.start);
                Sums both = plus(gain(bars[i], ca), gain(bars[j], cb));
                if (shared) both.tt += 2 * form(ca, *shared, cb);
                const Sums sums = plus(now, both);
                const double c = pixels.fit(sums);
                if (c > 0 && 1 - c * c < best.residual) best = {1 - c * c, i, x, j, y};
            }
        }
    }
    return best;
}

// Other texts whose check digit holds, further from the read: up to kWideDigits of its symbol
// characters' digits exchanged, and an EAN-13's leading digit besides (which sets the code sets
// of the left half, so that characters change pattern with their digits kept). Where pixels drop
// or double whole modules in several places, a wrong read can lie three or four digits from the
// printed text (one read 12 agreeing lines four digits away, its leading digit among them), and
// under the wrong read's placement the printed text fits worse than the read; placed for itself,
// it fits better. So the kPlacedRivals texts that fit best under the read's placement are each
// placed for themselves, those that leave less than kWideResidualRatio times the read's residual
// there: the printed texts of the wrong reads left 1.19 and 1.44 times it, the best rivals of
// genuine reads that fit well 1.7 to 2 times it. The printed text of the four-digit read came
// twentieth. Each text's sums under the read's placement come from the exchanged slots' gains
// and, where two exchanged slots share samples, their cross terms, added up as the texts are
// enumerated: no text is rendered until it is placed.
// Placed for itself, such a text has to fit clearly better, by kWideMargin in correlation: the
// printed texts of the wrong reads did by 0.014 and 0.016, the best such texts of genuine reads
// came within 0.009 of them or fell short. A read whose own pattern fits below kWideFit is not
// judged so: a genuine EAN-8 that fitted at 0.67 (a tilted symbol) lost to such a text by 0.06.
constexpr int kWideDigits = 3;
constexpr std::size_t kPlacedRivals = 24;
constexpr double kWideResidualRatio = 1.6;
constexpr double kWideMargin = 0.012;
constexpr double kWideFit = 0.8;

// The refusals of a hard-edged read that its fit makes before any wide search: bars in the quiet
// zones, or a pattern of exchanged characters that fits better.
bool refused_without_wide_rivals(const Fit& f) {
    return f.quiet_dark > kQuietDarkShare || f.rival_ratio < (f.correlation < kPoorFit ? kPoorFitRivalRatio : kRivalRatio);
}

bool wide_rival_fits_better(const Fit& f) { return f.wide_rival_correlation > f.correlation + kWideMargin; }

struct WideRival {
    double residual = 1.0;
    std::string text;
};

class WideRivals {
public:
    WideRivals(const PixelFit& pixels, const Layout& l, const std::vector<SlotBars>& bars, const Sums& now,
               const read::Read& read)
        : pixels_(pixels), l_(l), now_(now), text_(read.text),
          ean13_(format::is(read.format, format::EAN13)), slots_(l.slots.size()) {
        for (std::size_t p = 0; p < slots_; ++p) {
            for (std::size_t o = 0; o < kOptions; ++o) {
                change_[p][o] = change_of(ean::CODE_MODULES[o / 10][o % 10], l.modules.data() + l.slots[p].start);
                gain_[p][o] = gain(bars[p], change_[p][o]);
            }
        }
        // The cross terms of every two slots that share samples, for every two options they can take.
        for (std::size_t p = 0; p < slots_; ++p) {
            for (std::size_t q = p + 1; q < slots_; ++q) {
                const std::optional<Cross> shared = cross(bars[p], bars[q]);
                if (!shared) continue;
                std::vector<double>& table = pair_[p][q];
                table.assign(kOptions * kOptions, 0.0);
                for (std::size_t a = 0; a < kOptions; ++a) {
                    if (!reachable(p, a)) continue;
                    for (std::size_t b = 0; b < kOptions; ++b)
                        if (reachable(q, b)) table[a * kOptions + b] = form(change_[p][a], *shared, change_[q][b]);
                }
            }
        }
    }

    // The kPlacedRivals texts of least residual under the read's placement, best first.
    std::vector<WideRival> best() {
        if (std::any_of(l_.slots.begin(), l_.slots.end(), [](const Slot& s) { return s.weight == 0; })) return {};
        const int own_leading = ean13_ ? text_[0] - '0' : 0;
        for (int leading = 0; leading < 10; ++leading) {
            if (!ean13_ && leading != own_leading) continue;
            const std::uint8_t parity = tables::kEan13Parity[static_cast<std::size_t>(leading)];
            // The slots' options with every digit kept: a new leading digit changes the code sets.
            std::array<std::size_t, kSlots> option{};
            Changed changed;
            Sums sums = now_;
            for (std::size_t p = 0; p < slots_; ++p) {
                const Slot& slot = l_.slots[p];
                const std::size_t set = ean13_ && slot.left_sets ? ((parity >> (5 - p)) & 1u) : slot.set;
                option[p] = set * 10 + static_cast<std::size_t>(slot.digit);
                if (set != slot.set) sums = plus(sums, exchange(changed, option, p, option[p], option[p]));
            }
            // The leading digit weighs 1 in the check sum.
            const int delta = leading - own_leading;
            leading_ = leading;
            extend(0, kWideDigits, sums, delta, option, changed);
        }
        return found_;
    }

private:
    static constexpr std::size_t kSlots = 12;
    static constexpr std::size_t kOptions = 30;  // code set times ten plus digit

    // The slots whose options differ from the read's, in the order they changed.
    struct Changed {
        std::array<std::size_t, kSlots> slot{};
        std::size_t count = 0;
        std::array<bool, kSlots> in{};
        void push(std::size_t p) { slot[count++] = p, in[p] = true; }
        void keep(std::size_t size) {
            while (count > size) in[slot[--count]] = false;
        }
    };

    // What the sums gain when slot p takes option `to` (from option `from`), the other changed
    // slots as `option` holds them; p joins the changed slots.
    Sums exchange(Changed& changed, const std::array<std::size_t, kSlots>& option, std::size_t p, std::size_t to,
                  std::size_t from) const {
        Sums d = gain_[p][to];
        const bool was = changed.in[p];
        if (was) {
            d.t -= gain_[p][from].t, d.tt -= gain_[p][from].tt, d.tp -= gain_[p][from].tp;
        }
        for (std::size_t i = 0; i < changed.count; ++i) {
            const std::size_t r = changed.slot[i];
            if (r == p) continue;
            d.tt += 2 * (pair_form(p, to, r, option[r]) - (was ? pair_form(p, from, r, option[r]) : 0.0));
        }
        if (!was) changed.push(p);
        return d;
    }

    double pair_form(std::size_t p, std::size_t op, std::size_t r, std::size_t orr) const {
        const std::vector<double>& table = p < r ? pair_[p][r] : pair_[r][p];
        if (table.empty()) return 0.0;
        return p < r ? table[op * kOptions + orr] : table[orr * kOptions + op];
    }

    // Whether slot p can hold option o in some text: the code sets of an EAN-13's left half
    // follow its leading digit; every other slot keeps its own.
    bool reachable(std::size_t p, std::size_t o) const {
        const Slot& slot = l_.slots[p];
        const std::size_t set = o / 10;
        return ean13_ && slot.left_sets ? set < 2 : set == slot.set;
    }

    // Exchanges the digits of slots from `first` on, up to `left` of them, keeping the weighted
    // digit sum's change `delta` a multiple of ten at every text it offers.
    void extend(std::size_t first, int left, const Sums& sums, int delta, std::array<std::size_t, kSlots>& option,
                Changed& changed) {
        for (std::size_t q = first; q < slots_; ++q) {
            const Slot& slot = l_.slots[q];
            const std::size_t set = option[q] / 10;
            const std::size_t kept = option[q];
            // Of the place's other digits, at most this one closes the sum; the last exchange
            // tries it alone.
            const int closing = closing_digit(slot.weight, slot.digit, delta);
            for (int digit = left == 1 ? closing : 0; digit < (left == 1 ? closing + 1 : 10); ++digit) {
                if (digit == slot.digit) continue;
                const int now_delta = delta + slot.weight * (digit - slot.digit);
                const bool closes = digit == closing;
                const std::size_t to = set * 10 + static_cast<std::size_t>(digit);
                const std::size_t size = changed.count;
                const Sums next = plus(sums, exchange(changed, option, q, to, kept));
                option[q] = to;
                if (closes) offer(next, option);
                if (left > 1) extend(q + 1, left - 1, next, now_delta, option, changed);
                option[q] = kept;
                changed.keep(size);
            }
        }
    }

    void offer(const Sums& sums, const std::array<std::size_t, kSlots>& option) {
        // Most texts fit worse than the last of a full list: they are told without the root.
        if (found_.size() == kPlacedRivals && pixels_.residual_not_below(sums, found_.back().residual)) return;
        const double c = pixels_.fit(sums);
        if (!(c > 0)) return;
        const double residual = 1 - c * c;
        if (found_.size() == kPlacedRivals && !(residual < found_.back().residual)) return;
        WideRival r{residual, text_};
        const std::size_t offset = ean13_ ? 1 : 0;
        if (ean13_) r.text[0] = static_cast<char>('0' + leading_);
        for (std::size_t p = 0; p < slots_; ++p) r.text[p + offset] = static_cast<char>('0' + option[p] % 10);
        if (found_.size() == kPlacedRivals) found_.pop_back();
        found_.insert(std::upper_bound(found_.begin(), found_.end(), r,
                                       [](const WideRival& a, const WideRival& b) { return a.residual < b.residual; }),
                      std::move(r));
    }

    const PixelFit& pixels_;
    const Layout& l_;
    Sums now_;
    std::string text_;
    bool ean13_;
    std::size_t slots_;
    int leading_ = 0;
    std::array<std::array<Change, kOptions>, kSlots> change_{};
    std::array<std::array<Sums, kOptions>, kSlots> gain_{};
    std::array<std::array<std::vector<double>, kSlots>, kSlots> pair_{};
    std::vector<WideRival> found_;
};

double module_pixels(const read::Read& read) {
    const auto l = layout(read);
    if (!l) return 0;
    return outline_length(Quad::from_coordinates(read.polygon)) / static_cast<double>(l->modules.size());
}

// fit(), and with `wide` the texts further from the read placed for themselves (see WideRivals).
std::optional<Fit> fit_of(const sampling::ImageView& image, const read::Read& read, bool square, bool wide) {
    auto l = layout(read);
    if (!l) return std::nullopt;
    const Quad outline = Quad::from_coordinates(read.polygon);
    const double length = outline_length(outline);
    Fit out;
    const std::size_t count = l->modules.size();
    out.module_pixels = length / static_cast<double>(count);
    if (!(length > 0)) return out;
    const std::size_t n = fit_samples(length);
    const Quad q = square ? square_to_bars(image, outline, count, n) : outline;

    Rasters rasters(l->modules);
    const std::vector<double> mean_line = profile(image, q, n);
    const Coarse coarse = coarse_placement(mean_line, rasters, count);

    const PixelSamples px = pixel_samples(image, q, n);
    if (px.value.size() < 64) return out;
    PixelFit pixels(px, count, coarse.reversed);
    double own = -1;
    const Placement fine = fine_placement(pixels, rasters, coarse.at, own);
    out.correlation = own;
    out.quiet_dark = quiet_dark_share(image, q, px, count, fine, coarse.reversed);
    if (!(own > 0)) return out;
    const double own_residual = 1 - own * own;

    // Rival characters under the same placement. A rival changes the model only at the samples
    // whose pixels lie within its place and the blur's reach, and there by its bars alone less
    // those it replaces (see SlotBars). A wrong read often differs from the printed digits in
    // several neighbouring characters, where no single exchange need fit clearly better: so the
    // best exchange is taken and the search repeated on the pattern it leaves, a few times, and
    // the read is judged by the residual of the best pattern so reached.
    const std::vector<double>& r = rasters[fine.sigma];
    const BarKernel& kernel = bar_kernels()[fine.sigma];
    std::vector<double> now_t(px.value.size());
    Sums now;
    std::vector<double> low(px.value.size()), high(px.value.size());
    for (std::size_t k = 0; k < px.value.size(); ++k) {
        now_t[k] = pixels.sample(r, k, fine);
        pixels.add(now, k, now_t[k]);
        low[k] = high[k] = pixels.module_of(k, 0, fine);
        for (std::size_t c = 1; c < 4; ++c) {
            const double m = pixels.module_of(k, c, fine);
            low[k] = std::fmin(low[k], m), high[k] = std::fmax(high[k], m);
        }
    }
    const double reach = static_cast<double>(kernel.lead) / kRasterPerModule;
    std::vector<SlotBars> bars;
    for (const Slot& slot : l->slots) {
        const auto from = static_cast<double>(slot.start);
        const double to = from + static_cast<double>(ean::CHARACTER_MODULES);
        std::vector<std::size_t> near;
        for (std::size_t k = 0; k < px.value.size(); ++k)
            if (high[k] >= from - reach - 1 && low[k] <= to + reach + 1) near.push_back(k);
        bars.push_back(slot_bars(pixels, px, std::move(near), slot.start, kernel, r.size(), fine));
        model_totals(bars.back(), now_t);
    }
    const PairRival pair = valid_pair_rival(pixels, *l, bars, now);
    if (pair.residual < 1.0) {
        // The slots hold the digits after an EAN-13's leading one (UPC-A's text has none).
        const std::size_t offset = format::is(read.format, format::EAN13) ? 1 : 0;
        out.text_rival = read.text;
        out.text_rival[pair.first + offset] = static_cast<char>('0' + pair.first_digit);
        out.text_rival[pair.second + offset] = static_cast<char>('0' + pair.second_digit);
    }

    // Slots whose near samples meet: an exchange in one changes the model under the other.
    std::vector<std::vector<bool>> meets(l->slots.size(), std::vector<bool>(l->slots.size(), false));
    for (std::size_t i = 0; i < bars.size(); ++i)
        for (std::size_t j = 0; j < bars.size(); ++j) meets[i][j] = i == j || meet(bars[i], bars[j]);
    // The exchanges change the pattern, the models and the sums; the wide search starts from the
    // read's own.
    const std::vector<std::uint8_t> own_modules = wide ? l->modules : std::vector<std::uint8_t>{};
    std::vector<Change> own_models;
    if (wide)
        for (const SlotBars& b : bars) own_models.push_back(b.model);
    const Sums own_sums = now;
    double residual_now = own_residual;
    for (int round = 0; round < kExchangeRounds; ++round) {
        double best_residual = residual_now;
        std::size_t best_slot = 0;
        const Pattern* best_pattern = nullptr;
        Sums best_sums;
        for (std::size_t i = 0; i < l->slots.size(); ++i) {
            const Slot& slot = l->slots[i];
            const std::uint8_t* own_pattern = l->modules.data() + slot.start;
            for (std::size_t set = 0; set < 3; ++set) {
                if (slot.left_sets ? (set == 2 || (set == 1 && !slot.g_allowed)) : set != 2) continue;
                for (std::size_t d = 0; d < 10; ++d) {
                    const Pattern& pattern = ean::CODE_MODULES[set][d];
                    if (std::equal(pattern.begin(), pattern.end(), own_pattern)) continue;
                    const Sums s = plus(now, gain(bars[i], change_of(pattern, own_pattern)));
                    const double c = pixels.fit(s);
                    const double residual = c > 0 ? 1 - c * c : 1.0;
                    if (residual < best_residual)
                        best_residual = residual, best_slot = i, best_pattern = &pattern, best_sums = s;
                }
            }
        }
        if (round == 0) out.single_ratio = best_residual / std::fmax(own_residual, 1e-9);
        if (!best_pattern) break;
        // Take the exchange: the pattern, the model at the samples near it and the sums follow.
        SlotBars& taken = bars[best_slot];
        const std::size_t from = l->slots[best_slot].start;
        const Change change = change_of(*best_pattern, l->modules.data() + from);
        for (std::size_t p = 0; p < taken.near.size(); ++p) now_t[taken.near[p]] += dot(change, taken.bar[p]);
        std::copy(best_pattern->begin(), best_pattern->end(), l->modules.begin() + static_cast<std::ptrdiff_t>(from));
        now = best_sums;
        for (std::size_t i = 0; i < bars.size(); ++i)
            if (meets[best_slot][i]) model_totals(bars[i], now_t);
        residual_now = best_residual;
    }
    out.rival_ratio = residual_now / std::fmax(own_residual, 1e-9);
    if (wide && own >= kWideFit && !refused_without_wide_rivals(out)) {
        l->modules = own_modules;
        for (std::size_t i = 0; i < bars.size(); ++i) bars[i].model = own_models[i];
        now = own_sums;
        // Each of the few texts that fit best under the read's placement, placed for itself on
        // the same samples: a finer search about the read's own placement, at its blur (a text a
        // few modules from the read is placed within a fraction of a module of it). One text that
        // fits clearly better refuses the read, whatever the others do.
        // The texts are placed a few at a time (they share the pixels' places on the lattice) and
        // judged one by one in their order.
        const double enough = own + kWideMargin;
        const std::vector<WideRival> rivals = WideRivals(pixels, *l, bars, now, read).best();
        std::vector<const WideRival*> placed;
        std::vector<std::vector<double>> placed_rasters;
        for (const WideRival& w : rivals) {
            if (!(w.residual < kWideResidualRatio * own_residual)) break;
            read::Read rival = read;
            rival.text = w.text;
            const auto rival_layout = layout(rival);
            if (!rival_layout) continue;
            placed.push_back(&w);
            placed_rasters.push_back(pattern_raster(rival_layout->modules, kernel));
        }
        for (std::size_t first = 0; first < placed.size() && !wide_rival_fits_better(out);
             first += PixelFit::kMaxBlurs) {
            const std::size_t group = std::min(PixelFit::kMaxBlurs, placed.size() - first);
            std::array<const std::vector<double>*, PixelFit::kMaxBlurs> rr{};
            for (std::size_t b = 0; b < group; ++b) rr[b] = &placed_rasters[first + b];
            const FineFits fits = fine_fits(pixels, RasterBank(rr.data(), group), fine);
            for (std::size_t b = 0; b < group && !wide_rival_fits_better(out); ++b) {
                const double c = best_until(fits[b], enough);
                if (c > out.wide_rival_correlation)
                    out.wide_rival_correlation = c, out.wide_rival = placed[first + b]->text;
            }
        }
    }
    return out;
}

// Hard-edged pixels show each module as whole pixels, so a text's pattern either gives every pixel
// under the lines its level for some placement (scale and shift, in either direction) or it does
// not; the blurred fit above cannot tell that from a near miss. Near a pixel a module two texts can
// both do so at scales a quarter of a percent apart (a UPC-A of 1.02 pixels a module and the text
// two digits from it that the decoders read on two lines), where a genuine read's best rival
// missed two to four pixels. The placements are tried on a lattice fine enough for a symbol of
// about a hundred pixels: kExactScaleStep of scale across kExactScaleReach either way, and
// kExactShiftStep of a module across kExactShiftReach modules either way.
constexpr double kExactScaleReach = 0.03;
constexpr double kExactScaleStep = 0.00025;
constexpr double kExactShiftReach = 2.0;
constexpr double kExactShiftStep = 0.01;

struct LevelPixel {
    double along;  // the pixel centre's coordinate along the outline in modules, in one direction
    bool dark;
};

bool reproduces(const sampling::ImageView& image, const read::Read& read) {
    const auto l = layout(read);
    if (!l) return false;
    const Quad outline = Quad::from_coordinates(read.polygon);
    const double length = outline_length(outline);
    if (!(length > 0)) return false;
    const std::size_t count = l->modules.size();
    const std::size_t n = fit_samples(length);
    const Quad q = square_to_bars(image, outline, count, n);
    const auto along = AlongOutline::of(q);
    if (!along) return false;
    // The pixel nearest each sample, once.
    std::unordered_map<std::uint64_t, double> seen;
    for_each_sample(q, n, [&](std::size_t, double x, double y) {
        const double c = std::round(x), r = std::round(y);
        if (!(c >= 0 && r >= 0 && c < static_cast<double>(image.width) && r < static_cast<double>(image.height)))
            return;
        const auto key = static_cast<std::uint64_t>(r) * image.width + static_cast<std::uint64_t>(c);
        seen.try_emplace(key, (*along)(c, r));
    });
    std::vector<std::pair<double, double>> levels;  // along, gray
    double lo = 255, hi = 0;
    for (const auto& [key, at] : seen) {
        levels.emplace_back(at, image.pixel(key % image.width, key / image.width));
        lo = std::fmin(lo, levels.back().second), hi = std::fmax(hi, levels.back().second);
    }
    if (!(hi > lo)) return false;
    const auto modules = static_cast<double>(count);
    const auto scales = static_cast<int>(std::round(kExactScaleReach / kExactScaleStep));
    const auto shifts = static_cast<int>(std::round(kExactShiftReach / kExactShiftStep));
    for (const bool reversed : {false, true}) {
        std::vector<LevelPixel> pixels;
        for (const auto& [at, gray] : levels)
            pixels.push_back({(reversed ? 1 - at : at) * modules, gray < (lo + hi) / 2});
        for (int s = -scales; s <= scales; ++s) {
            const double scale = 1 + kExactScaleStep * s;
            for (int h = -shifts; h <= shifts; ++h) {
                const double shift = kExactShiftStep * h;
                const auto miss = std::find_if(pixels.begin(), pixels.end(), [&](const LevelPixel& p) {
                    const double m = std::floor((p.along - shift) / scale);
                    const bool bar = m >= 0 && m < modules && l->modules[static_cast<std::size_t>(m)] != 0;
                    return bar != p.dark;
                });
                if (miss == pixels.end()) return true;
                // A pixel one placement misses most likely misses the next ones too: it is tried first.
                std::rotate(pixels.begin(), miss, miss + 1);
            }
        }
    }
    return false;
}

// Whether the best other text of the read's two-digit exchanges, placed on its own, explains the
// hard-edged pixels better than the read does, or gives every one of them its level. Where pixels
// drop or double whole modules, a wrong read whose check digit holds differs from the printed text
// in two digits as often as not, and under the wrong read's own placement no single character fits
// better; placed for itself, the printed text fits better, or explains the pixels as exactly as the
// read. Where two texts are both borne out, the evidence cannot choose. A read whose own pattern
// explains the pixels poorly is not judged so: two poor fits differ by chance (a genuine EAN-8
// fitting at 0.67 lost to such a rival).
bool text_rival_fits_better(const sampling::ImageView& image, const read::Read& read, const Fit& own) {
    if (own.text_rival.empty() || own.correlation < kPoorFit) return false;
    read::Read rival = read;
    rival.text = own.text_rival;
    const auto f = fit(image, rival, true);
    return (f && f->correlation > own.correlation) || reproduces(image, rival);
}

}  // namespace

std::optional<Fit> fit(const sampling::ImageView& image, const read::Read& read, bool square) {
    return fit_of(image, read, square, false);
}

bool supported(const sampling::ImageView& image, const read::Read& read) {
    const double pixels = module_pixels(read);
    if (!(pixels > 0 && pixels < kWeakModulePixels)) return true;
    const Quad q = Quad::from_coordinates(read.polygon);
    const bool hard = hard_edged(image, q, outline_length(q));
    if (!hard && read.support >= kStrongSupport) return true;
    // Gray levels are judged on the outline as read: their limits were found on such fits.
    const auto f = fit_of(image, read, hard, hard);
    if (!f) return true;
    if (!hard) {
        // A fit too poor to judge the characters by is no evidence for a pattern that is also the
        // start of an EAN-13.
        if (format::is(read.format, format::UPCE) && tables::upce_starts_ean13(read.text))
            return f->correlation >= kGrayFit && f->single_ratio >= kGrayRivalRatio;
        return !(f->correlation >= kGrayFit) || f->single_ratio >= kGrayRivalRatio;
    }
    if (refused_without_wide_rivals(*f) || wide_rival_fits_better(*f)) return false;
    return !text_rival_fits_better(image, read, *f);
}

void drop_unsupported(std::vector<read::Read>& reads, const sampling::ImageView& image) {
    std::erase_if(reads, [&](const read::Read& r) { return !supported(image, r); });
}

}  // namespace brontive::weak_modules
