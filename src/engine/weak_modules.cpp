#include "engine/weak_modules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/ean/ean.h"
#include "core/sampling/quad.h"
#include "multiformat/linear/tables.h"
#include "support/format.h"

namespace brontive::weak_modules {
namespace {

namespace tables = multiformat::linear::tables;

// A symbol character's place and the code sets its other patterns come from.
struct Slot {
    std::size_t start = 0;
    bool left_sets = false;  // L and G (else R)
    bool g_allowed = false;  // left slots: G patterns are valid rivals too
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
            l.slots.push_back({ean::character_start(p), left, left});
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
            l.slots.push_back({start, left, false});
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
            put(l, start, code((parity >> (5 - p)) & 1u, t[p + 1]));
            l.slots.push_back({start, true, true});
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

// The mean of the lines across the outline: n samples from u = -kReach to 1 + kReach.
std::vector<double> profile(const sampling::ImageView& image, const Quad& q, std::size_t n) {
    std::vector<double> p(n, 0.0);
    for (double f : kLines) {
        const Point e{q[0].x * (1 - f) + q[3].x * f, q[0].y * (1 - f) + q[3].y * f};
        const Point g{q[1].x * (1 - f) + q[2].x * f, q[1].y * (1 - f) + q[2].y * f};
        for (std::size_t k = 0; k < n; ++k) {
            const double u = -kReach + (1 + 2 * kReach) * static_cast<double>(k) / static_cast<double>(n - 1);
            p[k] += static_cast<double>(image.bilinear_bordered(e.x + (g.x - e.x) * u, e.y + (g.y - e.y) * u));
        }
    }
    return p;
}

// Pearson correlation of t with the profile, whose sum and centred sum of squares are given.
double correlation(const std::vector<double>& t, const std::vector<double>& p, double p_sum, double p_ss) {
    double ts = 0, tt = 0, tp = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        ts += t[k];
        tt += t[k] * t[k];
        tp += t[k] * p[k];
    }
    const double n = static_cast<double>(t.size());
    const double var_t = tt - ts * ts / n, cov = tp - ts * p_sum / n;
    if (!(var_t > 1e-12) || !(p_ss > 1e-12)) return 0.0;
    return cov / std::sqrt(var_t * p_ss);
}

// The pattern blurred by a Gaussian of sigma modules, kRasterPerModule samples a module.
std::vector<double> raster(const std::vector<std::uint8_t>& modules, double sigma) {
    const std::size_t size = (modules.size() + 2 * kRasterMargin) * kRasterPerModule;
    std::vector<double> sharp(size, 0.0), out(size, 0.0);
    for (std::size_t j = 0; j < size; ++j) {
        const auto m = static_cast<std::ptrdiff_t>(j / kRasterPerModule) - kRasterMargin;
        if (m >= 0 && static_cast<std::size_t>(m) < modules.size()) sharp[j] = modules[static_cast<std::size_t>(m)];
    }
    const double s = sigma * kRasterPerModule;
    const auto r = static_cast<std::ptrdiff_t>(std::ceil(3 * s));
    std::vector<double> taps;
    double weight = 0;
    for (std::ptrdiff_t i = -r; i <= r; ++i) {
        taps.push_back(std::exp(-0.5 * (static_cast<double>(i) / s) * (static_cast<double>(i) / s)));
        weight += taps.back();
    }
    for (std::size_t j = 0; j < size; ++j) {
        double sum = 0;
        for (std::ptrdiff_t i = -r; i <= r; ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) + i;
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(size))
                sum += taps[static_cast<std::size_t>(i + r)] * sharp[static_cast<std::size_t>(at)];
        }
        out[j] = sum / weight;
    }
    return out;
}

// Module coordinate of profile sample k under a placement.
struct Placement {
    double scale = 1, shift = 0, sigma = 0.5;
};
double module_at(std::size_t k, std::size_t n, std::size_t modules, const Placement& at) {
    const double u = -kReach + (1 + 2 * kReach) * static_cast<double>(k) / static_cast<double>(n - 1);
    return (u * static_cast<double>(modules) - at.shift) / at.scale;
}

void sample_raster(const std::vector<double>& r, std::size_t modules, const Placement& at, std::vector<double>& t) {
    const std::size_t n = t.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double o = (module_at(k, n, modules, at) + kRasterMargin) * kRasterPerModule;
        if (!(o >= 0 && o < static_cast<double>(r.size() - 1))) {
            t[k] = 0;
            continue;
        }
        const auto j = static_cast<std::size_t>(o);
        t[k] = r[j] + (r[j + 1] - r[j]) * (o - static_cast<double>(j));
    }
}

// Bar darkness at module coordinate x: each bar module a box smoothed by the Gaussian.
double box(double x, std::size_t j, double sigma) {
    const double a = (x - static_cast<double>(j)) / (sigma * std::sqrt(2.0));
    const double b = (x - static_cast<double>(j) - 1) / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf(a) - std::erf(b));
}

// The pixels the lines read, and for each sample the four pixel centres its bilinear value
// blends, as coordinates along the symbol (0 at the outline's left side, 1 at its right side)
// with their weights. Rendering the pattern at the pixel centres and blending it as the sampler
// does models a hard-edged reduction exactly, where a blur of the pattern alone would not.
struct PixelSamples {
    std::vector<double> value;
    std::vector<std::array<double, 4>> along, weight;
};

PixelSamples pixel_samples(const sampling::ImageView& image, const Quad& q, std::size_t n) {
    PixelSamples out;
    const Point o = q[0], a{q[1].x - q[0].x, q[1].y - q[0].y}, b{q[3].x - q[0].x, q[3].y - q[0].y};
    const double det = a.x * b.y - a.y * b.x;
    if (!(std::fabs(det) > 1e-9)) return out;
    for (double f : kLines) {
        const Point e{q[0].x * (1 - f) + q[3].x * f, q[0].y * (1 - f) + q[3].y * f};
        const Point g{q[1].x * (1 - f) + q[2].x * f, q[1].y * (1 - f) + q[2].y * f};
        for (std::size_t k = 0; k < n; ++k) {
            const double u = -kReach + (1 + 2 * kReach) * static_cast<double>(k) / static_cast<double>(n - 1);
            const double x = e.x + (g.x - e.x) * u, y = e.y + (g.y - e.y) * u;
            const bool inside = x >= 0 && y >= 0 && x <= static_cast<double>(image.width - 1) &&
                                y <= static_cast<double>(image.height - 1);
            if (!inside) continue;
            out.value.push_back(static_cast<double>(image.bilinear(x, y)));
            const double x0 = std::floor(x), y0 = std::floor(y), fx = x - x0, fy = y - y0;
            std::array<double, 4> along{}, weight{};
            for (int c = 0; c < 4; ++c) {
                const double px = x0 + (c & 1), py = y0 + (c >> 1);
                // The pixel centre's coordinate along a, in the frame spanned by a and b.
                along[static_cast<std::size_t>(c)] = ((px - o.x) * b.y - (py - o.y) * b.x) / det;
                weight[static_cast<std::size_t>(c)] = ((c & 1) ? fx : 1 - fx) * ((c >> 1) ? fy : 1 - fy);
            }
            out.along.push_back(along);
            out.weight.push_back(weight);
        }
    }
    return out;
}

// The pattern rendered at every sample's pixel centres and blended.
void render(const std::vector<double>& r, std::size_t modules, const Placement& at, bool reversed,
            const PixelSamples& px, std::vector<double>& t) {
    t.resize(px.value.size());
    for (std::size_t k = 0; k < t.size(); ++k) {
        double v = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            const double a = reversed ? 1 - px.along[k][c] : px.along[k][c];
            const double x = (a * static_cast<double>(modules) - at.shift) / at.scale;
            const double o = (x + kRasterMargin) * kRasterPerModule;
            double m = 0;
            if (o >= 0 && o < static_cast<double>(r.size() - 1)) {
                const auto j = static_cast<std::size_t>(o);
                m = r[j] + (r[j + 1] - r[j]) * (o - static_cast<double>(j));
            }
            v += px.weight[k][c] * m;
        }
        t[k] = v;
    }
}

// Adds sign times the blurred box of each bar module in [from, to) to the raster, over the
// samples that the box reaches.
void add_modules(std::vector<double>& r, std::size_t from, std::size_t to, const std::vector<std::uint8_t>& pattern,
                 double sign, double sigma) {
    const double reach = 1 + 4 * sigma;
    const auto size = static_cast<std::ptrdiff_t>(r.size());
    for (std::size_t m = from; m < to; ++m) {
        if (!pattern[m]) continue;
        const double centre = static_cast<double>(m) + kRasterMargin;
        const auto lo = static_cast<std::ptrdiff_t>((centre - reach) * kRasterPerModule);
        const auto hi = static_cast<std::ptrdiff_t>((centre + reach) * kRasterPerModule) + 1;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(lo, 0); j < std::min(hi, size); ++j) {
            const double x = static_cast<double>(j) / kRasterPerModule - kRasterMargin;
            r[static_cast<std::size_t>(j)] += sign * box(x, m, sigma);
        }
    }
}

std::vector<double> exact_raster(const std::vector<std::uint8_t>& modules, double sigma) {
    std::vector<double> r((modules.size() + 2 * kRasterMargin) * kRasterPerModule + 1, 0.0);
    add_modules(r, 0, modules.size(), modules, 1.0, sigma);
    return r;
}

double sum_of(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}
double centred_squares(const std::vector<double>& v) {
    double s = 0, q = 0;
    for (double x : v) s += x, q += x * x;
    return q - s * s / static_cast<double>(v.size());
}

}  // namespace

std::optional<Fit> fit(const sampling::ImageView& image, const read::Read& read) {
    auto l = layout(read);
    if (!l) return std::nullopt;
    const Quad q = Quad::from_coordinates(read.polygon);
    const double length =
        (std::hypot(q[1].x - q[0].x, q[1].y - q[0].y) + std::hypot(q[2].x - q[3].x, q[2].y - q[3].y)) / 2;
    Fit out;
    const std::size_t count = l->modules.size();
    out.module_pixels = length / static_cast<double>(count);
    if (!(length > 0)) return out;
    // Two samples a pixel: the fit is of pixels, and the search repeats it for every placement.
    const auto n = static_cast<std::size_t>(std::clamp(std::ceil(2 * length * (1 + 2 * kReach)), 200.0, 1200.0));
    std::vector<double> p = profile(image, q, n);
    std::vector<double> t(n);

    // The placement (direction, scale, shift, blur) under which the read's pattern fits best.
    double best = -1;
    bool reversed = false;
    Placement at;
    for (int direction = 0; direction < 2; ++direction) {
        double p_sum = 0, p_sq = 0;
        for (double v : p) p_sum += v, p_sq += v * v;
        const double p_ss = p_sq - p_sum * p_sum / static_cast<double>(n);
        for (double sigma : kSigmas) {
            const std::vector<double> r = raster(l->modules, sigma);
            for (int s = -5; s <= 5; ++s) {
                for (int h = -16; h <= 16; ++h) {
                    const Placement here{1 + 0.01 * s, 0.125 * h, sigma};
                    sample_raster(r, count, here, t);
                    const double c = -correlation(t, p, p_sum, p_ss);  // bars are dark
                    if (c > best) best = c, reversed = direction == 1, at = here;
                }
            }
        }
        std::reverse(p.begin(), p.end());
    }

    // The fine placement on the pixels themselves.
    const PixelSamples px = pixel_samples(image, q, n);
    if (px.value.size() < 64) return out;
    const double v_sum = sum_of(px.value), v_ss = centred_squares(px.value);
    double own = -1;
    Placement fine = at;
    for (double sigma : kSigmas) {
        const std::vector<double> r = exact_raster(l->modules, sigma);
        for (int s = -3; s <= 3; ++s) {
            for (int h = -6; h <= 6; ++h) {
                const Placement here{at.scale + 0.005 * s, at.shift + 0.0625 * h, sigma};
                render(r, count, here, reversed, px, t);
                const double c = -correlation(t, px.value, v_sum, v_ss);
                if (c > own) own = c, fine = here;
            }
        }
    }
    out.correlation = own;
    if (!(own > 0)) return out;
    const double own_residual = 1 - own * own;

    // Each character's rivals, under the same placement.
    std::vector<double> r = exact_raster(l->modules, fine.sigma);
    std::vector<std::uint8_t> other(count, 0);
    for (const Slot& slot : l->slots) {
        const std::size_t from = slot.start, to = slot.start + ean::CHARACTER_MODULES;
        std::vector<double> base = r;
        add_modules(base, from, to, l->modules, -1.0, fine.sigma);
        for (std::size_t set = 0; set < 3; ++set) {
            if (slot.left_sets ? (set == 2 || (set == 1 && !slot.g_allowed)) : set != 2) continue;
            for (std::size_t d = 0; d < 10; ++d) {
                const auto& pattern = ean::CODE_MODULES[set][d];
                if (std::equal(pattern.begin(), pattern.end(), l->modules.begin() + static_cast<std::ptrdiff_t>(from)))
                    continue;
                std::copy(pattern.begin(), pattern.end(), other.begin() + static_cast<std::ptrdiff_t>(from));
                std::vector<double> rival = base;
                add_modules(rival, from, to, other, 1.0, fine.sigma);
                render(rival, count, fine, reversed, px, t);
                const double c = -correlation(t, px.value, v_sum, v_ss);
                const double residual = c > 0 ? 1 - c * c : 1.0;
                out.rival_ratio = std::fmin(out.rival_ratio, residual / std::fmax(own_residual, 1e-9));
            }
        }
    }
    return out;
}

bool supported(const sampling::ImageView& image, const read::Read& read) {
    const auto f = fit(image, read);
    if (!f || !(f->module_pixels < kWeakModulePixels)) return true;
    return f->rival_ratio >= kRivalRatio;
}

void drop_unsupported(std::vector<read::Read>& reads, const sampling::ImageView& image) {
    std::erase_if(reads, [&](const read::Read& r) { return !supported(image, r); });
}

}  // namespace brontive::weak_modules
