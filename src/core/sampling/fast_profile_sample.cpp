// Sampling and the line cache of the cached line sampler.
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/sampling/fast_profile.h"
#include "core/sampling/interpolation.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::fast_profile {

namespace {

using sampling::ImageView;

constexpr std::uint64_t kMinSamples = 32;
constexpr std::uint64_t kMaxSamples = 4096;

// ceil(density * length) as a signed count; NaN gives 0, the ends saturate.
std::int64_t wanted_samples(double density, double length) {
    return saturate_cast<std::int64_t>(std::ceil(density * length));
}

void set_positions(SamplerState& s, std::uint64_t n) {
    s.sample_count = n;
    if (s.positions.size() == n) return;
    s.positions.resize(n);
    const double last = static_cast<double>(n - 1);
    for (std::uint64_t i = 0; i < n; ++i) s.positions[i] = static_cast<double>(i) / last;
}

// Bordered bilinear reads along one line, remembering the last 2 x 2 neighbourhood so that the
// gray values of pixels the next point shares are not read and weighted again. The values are
// exactly those of ImageView::bilinear_bordered.
class LineReader {
public:
    explicit LineReader(const ImageView& image)
        : image_(image),
          right_(static_cast<double>(image.width - 1)),
          bottom_(static_cast<double>(image.height - 1)),
          last_column_(image.width - 1),
          last_row_(image.height - 1) {}

    float at(double x, double y) {
        if (!(x >= 0.0 && y >= 0.0 && x <= right_ && y <= bottom_)) return 255.0f;
        const auto cx = cell(x);
        const auto cy = cell(y);
        if (!(cx == cx_ && cy == cy_)) load(cx, cy);
        const double value = sampling::detail::blend(g00_, g10_, g01_, g11_, fraction(x, cx), fraction(y, cy));
        return static_cast<float>(value);
    }

    // The floor of a coordinate inside the image (+-0 or positive, far below 2^52) is its
    // truncation, which is a conversion here and a long sequence as std::floor on the baseline
    // target. Only -0.0 differs: its fraction comes out -0.0 instead of +0.0, and a blend weight
    // of -0.0 times a gray level (not negative) added to the other, non-negative term leaves
    // that term as a weight of +0.0 does.
    static std::uint64_t cell(double coordinate) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(coordinate));
    }
    static double fraction(double coordinate, std::uint64_t cell) {
        return coordinate - static_cast<double>(static_cast<std::int64_t>(cell));
    }

private:
    // ImageView::pixel of the pixel whose bytes start at p.
    double gray(const std::uint8_t* p) const {
        return image_.channels == 1 ? static_cast<double>(p[0]) : image_.colour_pixel(p);
    }

    // The neighbourhood of the cell at (cx, cy), its right and lower neighbours clamped into the
    // image, from one address and the steps to them (0 on the last column or row).
    [[gnu::flatten]] void load(std::uint64_t cx, std::uint64_t cy) {
        const std::uint8_t* top = image_.data + cy * image_.stride + cx * image_.channels;
        const std::uint64_t right = cx < last_column_ ? image_.channels : 0;
        const std::uint64_t down = cy < last_row_ ? image_.stride : 0;
        if (cy == cy_ && cx == cx_ + 1) {
            // One column further along the same rows: the right column becomes the left one.
            g00_ = g10_;
            g01_ = g11_;
        } else {
            g00_ = gray(top);
            g01_ = gray(top + down);
        }
        g10_ = gray(top + right);
        g11_ = gray(top + down + right);
        cx_ = cx;
        cy_ = cy;
    }

    const ImageView& image_;
    double right_;
    double bottom_;
    std::uint64_t last_column_;
    std::uint64_t last_row_;
    // No cell yet: a row no pixel has, so that neither test in at() and load() matches.
    std::uint64_t cx_ = UINT64_MAX, cy_ = UINT64_MAX;
    double g00_ = 0, g10_ = 0, g01_ = 0, g11_ = 0;
};

LineKey line_key(const ImageView& image, double x0, double y0, double x1, double y1, double density,
                 std::int64_t max_samples) {
    return LineKey{SourceKey::of(image),
                   {std::bit_cast<std::uint64_t>(x0), std::bit_cast<std::uint64_t>(y0),
                    std::bit_cast<std::uint64_t>(x1), std::bit_cast<std::uint64_t>(y1),
                    std::bit_cast<std::uint64_t>(density)},
                   max_samples};
}

bool scope_matches(const SamplerState& s, const ImageView& image) {
    return s.cache_enabled && s.source_key && *s.source_key == SourceKey::of(image);
}

}  // namespace

namespace ops {

void sample_scaled(SamplerState& s, const ImageView& image, std::int64_t max_samples, double x0, double y0,
                   double x1, double y1, double density) {
    s.current_entry.reset();
    s.samples.clear();
    ensure(!sampling::layout_error(image), "line sampler given an unchecked image view");
    const double length = std::hypot(x1 - x0, y1 - y0);
    const std::int64_t cap = max_samples < 0 ? kDefaultMaxSamples : max_samples;
    ensure(cap >= static_cast<std::int64_t>(kMinSamples), "assertion failed: min <= max");
    const std::int64_t wanted = wanted_samples(density, length);
    const auto n = static_cast<std::uint64_t>(wanted < static_cast<std::int64_t>(kMinSamples) ? kMinSamples
                                                                                               : std::min(wanted, cap));
    set_positions(s, n);

    const bool caching = scope_matches(s, image);
    LineKey key;
    if (caching) {
        key = line_key(image, x0, y0, x1, y1, density, max_samples);
        for (std::uint64_t i = 0; i < s.entries_used; ++i) {
            if (s.entries[i].key == key) {
                s.samples.assign(s.entries[i].samples.begin(), s.entries[i].samples.end());
                s.current_entry = i;
                return;
            }
        }
    }

    // Written through plain pointers: stores into the samples would otherwise make the loop
    // fetch the positions' storage again for every point.
    s.samples.resize(n);
    float* const out = s.samples.data();
    const double* const positions = s.positions.data();
    LineReader reader(image);
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = positions[i];
        out[i] = reader.at(x0 + dx * t, y0 + dy * t);
    }

    if (caching && s.entries_used < kMaxCachedLines) {
        const std::uint64_t u = s.entries_used;
        if (u == s.entries.size()) s.entries.emplace_back();
        SourceCacheEntry& entry = s.entries[u];
        entry.key = key;
        entry.samples.assign(s.samples.begin(), s.samples.end());
        for (CachedRuns& runs : entry.runs) runs.valid = false;
        s.entries_used = u + 1;
        s.current_entry = u;
    }
}

void sample_band_limited(SamplerState& s, const ImageView& image, Point start, Point end, std::uint64_t max_samples,
                         double density, double band) {
    const auto cap = static_cast<std::int64_t>(std::clamp(max_samples, kMinSamples, kMaxSamples));
    sample_scaled(s, image, cap, start.x, start.y, end.x, end.y, density);
    // The averaged line is no longer the cached one.
    s.current_entry.reset();
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const double length = std::hypot(dx, dy);
    if (length <= 0 || s.positions.empty()) return;
    const double ox = band * (-dy / length);
    const double oy = band * (dx / length);
    LineReader plus(image);
    LineReader minus(image);
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        const double t = s.positions[i];
        const double px = start.x + dx * t;
        const double py = start.y + dy * t;
        const float a = plus.at(px + ox, py + oy);
        const float b = minus.at(px - ox, py - oy);
        s.samples[i] = (b + (a + s.samples[i])) / 3.0f;
    }
}

bool sample_color_limited(SamplerState& s, const ImageView& image, Point start, Point end, std::uint64_t max_samples,
                          std::uint8_t channel_mode, double density) {
    s.current_entry.reset();
    ensure(!sampling::layout_error(image), "line sampler given an unchecked image view");
    if (image.channels == 1) return false;
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const std::int64_t wanted = wanted_samples(density, std::hypot(dx, dy));
    std::uint64_t n = kMinSamples;
    if (wanted >= static_cast<std::int64_t>(kMinSamples)) {
        n = std::min({std::max(max_samples, kMinSamples), static_cast<std::uint64_t>(wanted), kMaxSamples});
    }
    set_positions(s, n);
    s.samples.clear();
    s.samples.reserve(n);

    const double right = static_cast<double>(image.width - 1);
    const double bottom = static_cast<double>(image.height - 1);
    const auto colour = [&](std::uint64_t c, std::uint64_t r) {
        const std::uint8_t* p = image.data + r * image.stride + c * image.channels;
        return static_cast<double>(channel_mode == 1 ? p[2] : std::max({p[0], p[1], p[2]}));
    };
    bool any_inside = false;
    double largest = 0;
    double smallest = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = s.positions[i];
        const double x = start.x + dx * t;
        const double y = start.y + dy * t;
        if (!(x >= 0.0 && y >= 0.0 && x <= right && y <= bottom)) {
            s.samples.push_back(255.0f);
            continue;
        }
        const auto c0 = LineReader::cell(x);
        const auto r0 = LineReader::cell(y);
        const double fx = LineReader::fraction(x, c0);
        const double fy = LineReader::fraction(y, r0);
        const std::uint64_t c1 = std::min(c0 + 1, image.width - 1);
        const std::uint64_t r1 = std::min(r0 + 1, image.height - 1);
        const double value =
            sampling::detail::blend(colour(c0, r0), colour(c1, r0), colour(c0, r1), colour(c1, r1), fx, fy);
        s.samples.push_back(static_cast<float>(value));
        const double gray = sampling::detail::blend(image.pixel(c0, r0), image.pixel(c1, r0), image.pixel(c0, r1),
                                                    image.pixel(c1, r1), fx, fy);
        const double d = value - gray;
        if (!any_inside) {
            largest = smallest = d;
            any_inside = true;
        } else {
            largest = std::max(largest, d);
            smallest = std::min(smallest, d);
        }
    }
    return any_inside && largest - smallest >= 8.0;
}

void open_scope(SamplerState& s, const ImageView& image, bool enabled) {
    s.entries_used = 0;
    s.current_entry.reset();
    s.source_key = SourceKey::of(image);
    s.cache_enabled = enabled;
}

void close_scope(SamplerState& s) noexcept {
    s.cache_enabled = false;
    s.current_entry.reset();
    s.source_key.reset();
    s.entries_used = 0;
}

}  // namespace ops

}  // namespace brontive::fast_profile
