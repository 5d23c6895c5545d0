// The cached line sampler of the detection cores: gray profiles along straight segments, their
// thresholding into runs and the restoration of their contrast, all on buffers the sampler owns
// and reuses (nothing is allocated per line once the buffers have grown). Inside a cache scope
// it keeps up to 64 lines of one image with their threshold results.
//
// Callers read the results straight from the fields: `samples` (gray 0..255, low = dark),
// `edges`, `widths` and `starts_dark`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/mode.h"
#include "core/sampling/quad.h"

namespace brontive::fast_profile {

// Identity of an image for the line cache: its buffer address and layout (not its length).
struct SourceKey {
    const std::uint8_t* data = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
    std::uint64_t stride = 0;
    static SourceKey of(const sampling::ImageView& image) {
        return {image.data, image.width, image.height, image.channels, image.stride};
    }
    friend bool operator==(const SourceKey&, const SourceKey&) = default;
};

// A threshold result kept with a cached line.
struct CachedRuns {
    std::vector<float> edges;
    std::vector<float> widths;
    std::uint64_t window = 0;  // the adaptive half-width; 0 for the two fixed rules
    bool valid = false;
    bool starts_dark = false;
};

// The three threshold rules, each with its own slot in a cache entry.
enum class RunSlot : std::size_t { Extrema = 0, Adaptive = 1, Histogram = 2 };

// The request that produced a cached line, compared bit for bit (so -0.0 and 0.0 differ and a
// NaN coordinate matches itself).
struct LineKey {
    SourceKey source;
    std::array<std::uint64_t, 5> bits{};  // x0, y0, x1, y1, density as bit patterns
    std::int64_t max_samples = 0;         // as passed, before a negative value is replaced
    friend bool operator==(const LineKey&, const LineKey&) = default;
};

struct SourceCacheEntry {
    LineKey key;
    std::vector<float> samples;
    std::array<CachedRuns, 3> runs;
};

struct Extremum {
    std::uint64_t index;
    float value;
};

inline constexpr std::size_t kMaxCachedLines = 64;
inline constexpr std::int64_t kDefaultMaxSamples = 4096;

// The record every mode's sampler shares. The operations are in the mode's Sampler below.
struct SamplerState {
    std::optional<SourceKey> source_key;        // the image of the open cache scope
    std::optional<std::uint64_t> current_entry;  // the cache entry equal to `samples`, if any
    std::vector<SourceCacheEntry> entries;      // grows to 64, never shrinks
    std::vector<float> samples;
    std::vector<float> restore_copy;
    std::vector<float> blur_a;
    std::vector<float> blur_b;
    std::vector<double> positions;  // t_i = i / (n - 1) of the last sample count
    std::vector<float> window_bounds;  // the adaptive blocks' prefix and suffix minima and maxima
    std::vector<float> long_widths;
    std::vector<Extremum> extrema;
    std::vector<float> edges;
    std::vector<float> widths;
    std::uint64_t entries_used = 0;
    std::uint64_t sample_count = 0;
    bool cache_enabled = false;
    bool starts_dark = false;
};

// The algorithms, once for every mode. A core reaches them through its Sampler, which offers
// only the ones its mode has.
namespace ops {
void sample_scaled(SamplerState& s, const sampling::ImageView& image, std::int64_t max_samples, double x0,
                   double y0, double x1, double y1, double density);
void sample_band_limited(SamplerState& s, const sampling::ImageView& image, Point start, Point end,
                         std::uint64_t max_samples, double density, double band);
bool sample_color_limited(SamplerState& s, const sampling::ImageView& image, Point start, Point end,
                          std::uint64_t max_samples, std::uint8_t channel_mode, double density);
void open_scope(SamplerState& s, const sampling::ImageView& image, bool enabled);
void close_scope(SamplerState& s) noexcept;

void threshold(SamplerState& s, bool hysteresis);
void adaptive_threshold(SamplerState& s);

void restore_contrast(SamplerState& s, float gain);
void restore_contrast_wide(SamplerState& s, float gain);
void restore_deghost(SamplerState& s, bool reverse, float shift, float weight);
void restore_highpass(SamplerState& s, const std::array<std::uint64_t, 3>& radii, float gain);
}  // namespace ops

template <sampling::CoreMode M>
class Sampler : public SamplerState {
public:
    static constexpr sampling::CoreMode kMode = M;

    // Gray profile of n = clamp(ceil(density * |segment|), 32, max_samples) points at
    // t = i / (n - 1) of the segment, both ends included, reading 255 outside the image. A
    // negative max_samples means 4096; 0 to 31 is a caller bug (InternalError).
    void sample_scaled(const sampling::ImageView& image, std::int64_t max_samples, double x0, double y0,
                       double x1, double y1, double density) {
        ops::sample_scaled(*this, image, max_samples, x0, y0, x1, y1, density);
    }

    // The mean of the centre line and the two lines shifted by +-band pixels across it.
    void sample_band_limited(const sampling::ImageView& image, Point start, Point end, std::uint64_t max_samples,
                             double density, double band)
        requires(M.band_limited_sampling)
    {
        ops::sample_band_limited(*this, image, start, end, max_samples, density, band);
    }

    // The line read from one colour rule (channel_mode 1: the third byte; otherwise the largest
    // of the first three), and whether it departs from the gray line by a spread of 8 or more.
    // A one-channel image gives false and leaves the profile as it was.
    bool sample_color_limited(const sampling::ImageView& image, Point start, Point end, std::uint64_t max_samples,
                              std::uint8_t channel_mode, double density)
        requires(M.color_limited_sampling)
    {
        return ops::sample_color_limited(*this, image, start, end, max_samples, channel_mode, density);
    }

    // Runs body(*this) inside a cache scope for the image; the mode decides whether the scope
    // caches. The scope is closed however body leaves.
    template <class Body>
    void with_source_cache(const sampling::ImageView& image, Body&& body)
        requires(M.line_cache != sampling::LineCache::Unused)
    {
        struct Closer {
            SamplerState& s;
            ~Closer() { ops::close_scope(s); }
        };
        ops::open_scope(*this, image, M.line_cache == sampling::LineCache::Enabled);
        Closer closer{*this};
        body(*this);
    }

    // Runs of the current profile: hysteresis true = alternating extrema 10 gray levels apart,
    // false = one level between the 10th and 65th percentiles.
    void threshold(bool hysteresis) { ops::threshold(*this, hysteresis); }
    // Runs against the local midrange, over a window derived from the current widths.
    void adaptive_threshold() { ops::adaptive_threshold(*this); }

    // Unsharp masks and echo removal, in place on `samples`, clamped to 0..255.
    void restore_contrast(float gain) { ops::restore_contrast(*this, gain); }
    void restore_contrast_wide(float gain)
        requires(M.wide_contrast)
    {
        ops::restore_contrast_wide(*this, gain);
    }
    void restore_deghost(bool reverse, float shift, float weight)
        requires(M.echo_and_highpass)
    {
        ops::restore_deghost(*this, reverse, shift, weight);
    }
    void restore_highpass(const std::array<std::uint64_t, 3>& radii, float gain)
        requires(M.echo_and_highpass)
    {
        ops::restore_highpass(*this, radii, gain);
    }
};

}  // namespace brontive::fast_profile
