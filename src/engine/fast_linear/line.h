// The line reader of the fast linear path: one scan line across a quadrilateral, thresholded in
// up to six tries, decoded in both directions, filtered against its quiet zones and folded into
// the quadrilateral's working record, where reads of one symbol on neighbouring lines gather
// support. The same reader serves every effort mode; a mode's traits say which sampling
// variants it knows and how it samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/sampling/fast_profile.h"
#include "core/sampling/image_view.h"
#include "core/sampling/mode.h"
#include "core/sampling/quad.h"
#include "engine/reads/read.h"
#include "multiformat/linear/linear.h"
#include "support/error.h"

namespace brontive::fast_linear {

// Plane helpers of the fast linear path.
inline double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }
// The point at fraction t of the way from a to b (t outside [0, 1] extends the segment).
inline Point lerp(Point a, Point b, double t) { return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
// The mean of the four corners.
inline Point centre(const Quad& q) {
    return Point{(q[0].x + q[1].x + q[2].x + q[3].x) / 4, (q[0].y + q[1].y + q[2].y + q[3].y) / 4};
}

// How the lines of a candidate are sampled and restored. A mode understands only some kinds
// (its traits below); the payload fields a kind does not use stay 0.
enum class Kind : std::uint8_t {
    Contrast = 0,      // strength: the 5-tap contrast restoration of the later tries
    ColorLimited = 1,  // channel: colour sampling (0 = plain sampling)
    Inverted = 2,      // reads light bars on dark
    ContrastWide = 3,  // the 9-tap contrast restoration at 1.5
    BandLimited = 4,   // band: mean of three parallel lines `band` pixels apart
    Highpass = 5,      // strength: triple box high-pass
    Deghost = 6,       // channel bit 0: reversed echo removal
};

struct Variant {
    Kind kind = Kind::Contrast;
    std::uint8_t channel = 0;  // ColorLimited's channel selector, Deghost's reversed flag
    float strength = 0.0f;     // Contrast and Highpass
    double band = 0.0;         // BandLimited

    static constexpr Variant contrast(float s) { return {Kind::Contrast, 0, s, 0.0}; }
    static constexpr Variant color_limited(std::uint8_t c) { return {Kind::ColorLimited, c, 0.0f, 0.0}; }
    static constexpr Variant inverted() { return {Kind::Inverted, 0, 0.0f, 0.0}; }
    static constexpr Variant contrast_wide() { return {Kind::ContrastWide, 0, 0.0f, 0.0}; }
    static constexpr Variant band_limited(double b) { return {Kind::BandLimited, 0, 0.0f, b}; }
    static constexpr Variant highpass(float s) { return {Kind::Highpass, 0, s, 0.0}; }
    // deghost's reversed by name.
    static constexpr bool kGhostReversed = true;
    static constexpr bool kGhostForward = false;
    static constexpr Variant deghost(bool reversed) {
        return {Kind::Deghost, static_cast<std::uint8_t>(reversed ? 1 : 0), 0.0f, 0.0};
    }
};

constexpr std::uint8_t kind_bit(Kind k) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(k)); }

// What differs between the effort modes' line readers.
struct Mode {
    sampling::Effort effort;
    sampling::CoreMode core;  // the mode's line sampler
    std::uint8_t kinds;       // kind_bit of every Kind the mode understands
    // The medium sampling table: band-limited lines, and coarser restored lines when EAN-13
    // alone is requested.
    bool ean13_sampling_table;
    bool ean8_evidence;  // EAN-8 decoded straight from windows of 43 widths
    // Confirmation asks 4 lines of an EAN-13-only candidate under a restoring variant that read
    // it on fewer than 3 unrestored lines.
    bool ean13_plain_rule;
};

// The mode's line sampler (through a class: GCC 12 cannot alias a member of the parameter).
template <Mode M>
struct SamplerOf {
    using type = fast_profile::Sampler<M.core>;
};
template <Mode M>
using Sampler = typename SamplerOf<M>::type;

// A variant the mode does not know is a caller bug.
template <Mode M>
void require_known(const Variant& v) {
    if (!(M.kinds & kind_bit(v.kind))) throw InternalError("fast linear variant unknown to the mode");
}

// Whether the variant restores the profile before its later tries. This also decides the six
// tries, the EAN-8 evidence and the UPC-E and Code 39 checks of the quiet filter.
constexpr bool restores(const Variant& v) {
    switch (v.kind) {
        case Kind::Contrast:
        case Kind::Highpass: return v.strength > 0.0f;
        case Kind::ContrastWide:
        case Kind::BandLimited:
        case Kind::Deghost: return true;
        default: return false;
    }
}

// The contrast amount a variant stands for when partial reads are bridged; 0 for the variants
// that sample differently instead of restoring.
constexpr float restoration_strength(const Variant& v) {
    switch (v.kind) {
        case Kind::Contrast:
        case Kind::Highpass: return v.strength;
        case Kind::ContrastWide:
        case Kind::BandLimited: return 2.25f;
        case Kind::Deghost: return 1.0f;
        default: return 0.0f;
    }
}

// One symbol read on one or more lines of a candidate. Along-line positions are fractions of the
// quad's edge p0 -> p1; offsets are fractions across it (0 on p0-p1, 1 on p3-p2).
struct LineRead {
    read::Read read;  // polygon = the candidate's quad, support = lines read
    double start = 0;
    double end = 0;
    double offset_min = 0;
    double offset_max = 0;
    double offset_last = 0;
    double pitch = 0;  // twice the pixel length per run, at least 2
    std::uint64_t last_line = 0;
    std::uint64_t lines = 0;        // bit i: the i-th offset of the candidate read it
    std::uint64_t plain_lines = 0;  // the same for the unrestored tries
    std::uint8_t marked = 0;
};

// The working record of one quadrilateral.
struct Candidate {
    std::vector<LineRead> reads;
    std::vector<double> offsets;  // at most 64; the index is the line number
    Variant variant;
    sampling::ImageView source;  // for the image test that joins reads of two lines
    sampling::ImageView image;   // the lines are sampled here
    Quad quad;
    std::uint64_t budget = 0;   // samples the joining test may still spend
    std::uint32_t formats = 0;  // format bits; 0 reads nothing
    std::uint8_t mark = 0;      // OR-ed into every line read the next lines touch
    std::uint8_t restored = 0;  // 1 while the restored tries run

    // The point at along-line fraction t on the line at offset o.
    Point at(double t, double o) const;

    // A candidate with no line reads yet, sampled on the image it joins reads with.
    static Candidate fresh(const sampling::ImageView& image, const Quad& quad, std::uint32_t formats,
                           const Variant& variant, std::uint64_t budget) {
        Candidate c;
        c.variant = variant;
        c.source = image;
        c.image = image;
        c.quad = quad;
        c.budget = budget;
        c.formats = formats;
        return c;
    }
};

inline constexpr std::size_t kMaxOffsets = 64;

// Samples the line at `offset` across the candidate's quad (dense: 3 samples per pixel) and
// folds its reads into the candidate.
template <Mode M>
void sample_line_density(Candidate& candidate, Sampler<M>& sampler, bool dense, double offset);
// sample_line_density's dense by name.
inline constexpr bool kDenseLine = true;
inline constexpr bool kPlainLine = false;

// The along-line parameter of a sample position on a line extended by 15 % at both ends.
inline double line_parameter(double position, std::uint64_t samples) {
    return position * 1.3 / static_cast<double>(samples - 1) - 0.15;
}

// ---- Quiet-zone and source checks of one direction's reads -------------------------------------

// What the checks know of the line: its widths in this direction's order, its sample count, the
// sampled image and its two end points in this direction's order.
struct LineContext {
    std::span<const float> widths;
    std::uint64_t samples = 0;
    const sampling::ImageView* image = nullptr;
    Point first;
    Point last;
};

// A short ITF (4 characters or fewer) needs quiet zones of 7 narrow elements on both sides, or a
// line end cut by the image border.
bool source_quiet(const LineContext& line, const multiformat::linear::Read& read);
// A Codabar's quiet zone that the line's own end cuts inside the picture (the line starts or ends
// inside the symbol) may be one of its spaces, with more of the symbol past the cut, and the
// character behind it a data character that reads as a start/stop (one whose bars glare thinned):
// the symbol's tail read as a whole. Such a run stands for a quiet zone only where it is wider
// than every space of the read; where the line's end lies on or beyond the picture's border, the
// decoder's own test stands. Reads of other symbologies pass.
bool codabar_cut_quiet(const LineContext& line, const multiformat::linear::Read& read);
// The same test around the UPC-E start guard, for any read it is given.
bool recovered_upce_quiet(const LineContext& line, const multiformat::linear::Read& read);
// The lower-third width of the read's runs is at least 2 source pixels.
bool code39_source_resolution(const LineContext& line, const multiformat::linear::Read& read);
// Whether a read stays: source_quiet, codabar_cut_quiet, and under a restoring variant the UPC-E
// and Code 39 checks.
bool quiet_read(const LineContext& line, const Variant& variant, const multiformat::linear::Read& read);
// Keeps, in order, the reads quiet_read accepts.
void retain_quiet_reads(std::vector<multiformat::linear::Read>& reads, const LineContext& line,
                        const Variant& variant);

}  // namespace brontive::fast_linear
