// The line reader of the fast linear path.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/modes.h"
#include "core/multi_profile/retail_short/widths.h"
#include "core/run_ean/evidence.h"
#include "engine/fast_linear/line.h"
#include "engine/linear_duplicates/evidence.h"
#include "engine/modes.h"
#include "support/digits.h"

namespace brontive::fast_linear {

namespace {

using multiformat::linear::Read;

struct SamplingPlan {
    enum class How : std::uint8_t { Scaled, BandLimited, ColorLimited } how = How::Scaled;
    std::uint64_t max_samples = 4096;
    double density = 1.5;
};

// Band-limited and colour-limited variants take precedence over the EAN-13 table, and a dense line
// bypasses that table. Band-limited sampling has one density, so `dense` changes nothing there.
template <Mode M>
SamplingPlan plan_sampling(const Candidate& c, bool dense) {
    using How = SamplingPlan::How;
    const Variant& v = c.variant;
    const double plain = dense ? 3.0 : 1.5;
    if (v.kind == Kind::BandLimited) return {How::BandLimited, 1536, 2.0};
    if (v.kind == Kind::ColorLimited && v.channel != 0) return {How::ColorLimited, 1024, plain};
    if constexpr (M.ean13_sampling_table) {
        if (!dense && c.formats == format::EAN13) {
            if (v.kind == Kind::ContrastWide) return {How::Scaled, 1536, 2.0};
            if (restores(v)) return {How::Scaled, 768, 1.0};
        }
    }
    return {How::Scaled, 4096, plain};
}

// Samples the line; false when colour sampling finds the line unusable.
template <Mode M>
bool sample(const Candidate& c, Sampler<M>& s, bool dense, Point from, Point to) {
    const SamplingPlan plan = plan_sampling<M>(c, dense);
    switch (plan.how) {
        case SamplingPlan::How::BandLimited:
            // The compile-time test keeps the call out of modes without this sampling. Such a mode
            // breaks out of the switch and reaches the throw below.
            if constexpr (M.core.band_limited_sampling) {
                s.sample_band_limited(c.image, from, to, plan.max_samples, plan.density, c.variant.band);
                return true;
            }
            break;
        case SamplingPlan::How::ColorLimited:
            if constexpr (M.core.color_limited_sampling)
                return s.sample_color_limited(c.image, from, to, plan.max_samples, c.variant.channel, plan.density);
            break;
        case SamplingPlan::How::Scaled:
            s.sample_scaled(c.image, static_cast<std::int64_t>(plan.max_samples), from.x, from.y, to.x, to.y,
                            plan.density);
            return true;
    }
    throw InternalError("fast linear sampling unknown to the mode");
}

// At least 8 gray levels between the darkest and the lightest sample.
bool has_contrast(std::span<const float> samples) {
    if (samples.empty()) return false;
    float lo = samples[0], hi = samples[0];
    for (float v : samples) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (hi - lo >= 8.0f) return true;
    }
    return false;
}

// Works on the line already in the sampler, so it must follow sampling and precede thresholding.
// Kinds without a restoration return quietly, while a kind the mode does not support throws.
template <Mode M>
void restore(const Variant& v, Sampler<M>& s) {
    switch (v.kind) {
        case Kind::Contrast: s.restore_contrast(v.strength); return;
        case Kind::Highpass:
            if constexpr (M.core.echo_and_highpass) {
                s.restore_highpass({5, 6, 5}, v.strength);
                return;
            }
            break;
        case Kind::Deghost:
            if constexpr (M.core.echo_and_highpass) {
                // For this kind the lowest bit of `channel` serves as a switch, not as a colour
                // channel.
                s.restore_deghost((v.channel & 1) != 0, 0.006477733f, 0.5f);
                return;
            }
            break;
        case Kind::ContrastWide:
        case Kind::BandLimited:
            if constexpr (M.core.wide_contrast) {
                s.restore_contrast_wide(1.5f);
                return;
            }
            break;
        default: return;
    }
    throw InternalError("fast linear restoration unknown to the mode");
}

// Both ranges are half open, so neighbours may touch: a read ending at 60 does not overlap a
// window starting at 60.
bool overlaps_any(const std::vector<Read>& reads, std::size_t h, std::size_t count) {
    return std::any_of(reads.begin(), reads.end(),
                       [&](const Read& r) { return r.first < h + count && h < r.end; });
}


// Sets `confirmed` itself, because these reads join a list for which decode_impl was asked for
// confirmed reads only.
Read evidence_read(std::string text, std::string_view format, std::size_t first, std::size_t end, float error) {
    Read r;
    r.text = std::move(text);
    r.format = format;
    r.first = first;
    r.end = end;
    r.error = error;
    r.confirmed = true;
    return r;
}

// Does no bounds check; callers must keep `h + count` within the widths.
float window_sum(std::span<const float> w, std::size_t h, std::size_t count) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += w[h + i];
    return sum;
}

// EAN-13 and UPC-A read straight from windows of 59 widths between two wide spaces.
void add_ean13_evidence(std::vector<Read>& reads, std::span<const float> w, std::size_t bar, std::uint32_t mask) {
    constexpr std::size_t kCount = run_ean::kEan13Widths;
    const std::size_t n = w.size();
    // Steps of two keep the window starting on a dark run. The strict bound leaves a run after the
    // window, and skipping zero ensures one before it, so both margins can be measured.
    for (std::size_t h = bar; h + kCount < n; h += 2) {
        if (h == 0 || overlaps_any(reads, h, kCount)) continue;
        // An EAN-13 symbol is 95 modules wide, so this is five modules. A window summing to 190
        // has modules of 2 and needs a space of at least 10 on each side.
        const float m5 = window_sum(w, h, kCount) / 95.0f * 5.0f;
        if (!(w[h - 1] >= m5 && w[h + kCount] >= m5)) continue;
        const auto evidence = run_ean::decode_evidence(w.subspan(h, kCount));
        if (!evidence) continue;
        std::string text = digit_text(evidence->digits);
        // A leading zero makes the code a UPC-A, reported as the 12 digits after it. If UPC-A was
        // not asked for, the same code can still be reported as EAN-13 with all 13.
        if ((mask & format::UPCA) && evidence->digits[0] == 0)
            reads.push_back(evidence_read(text.substr(1), "UPCA", h, h + kCount, 0.0f));
        else if (mask & format::EAN13)
            reads.push_back(evidence_read(std::move(text), "EAN13", h, h + kCount, 0.0f));
    }
}

// EAN-8 read straight from windows of 43 widths, at most 16 decodes per direction.
void add_ean8_evidence(std::vector<Read>& reads, std::span<const float> w, std::size_t bar) {
    constexpr std::size_t kCount = multi_profile::retail_short::kEan8Widths;
    constexpr std::size_t kMaxDecodes = 16;
    const std::size_t n = w.size();
    std::size_t decodes = 0;
    for (std::size_t h = bar; h + kCount < n; h += 2) {
        if (h == 0 || overlaps_any(reads, h, kCount)) continue;
        const float q = std::min(w[h - 1], w[h + kCount]);
        const float guard = std::max({0.0f, w[h], w[h + 1], w[h + 2]});
        // The narrower margin must pass three tests at once. A window summing to 134 has modules
        // of 2 over its 67, so four modules ask for 8; a widest guard run of 2 asks for about 4.8,
        // and the fixed floor is 3.16. Here the margin must be at least 8.
        if (!(q >= 3.16f && q >= guard * 4.0f / 1.66f && q >= window_sum(w, h, kCount) / 67.0f * 4.0f)) continue;
        // Only windows that pass the margin tests count towards the limit, and reads already found
        // are kept when it is reached.
        if (decodes == kMaxDecodes) return;
        ++decodes;
        const auto evidence = multi_profile::retail_short::source_ean8_evidence(w.subspan(h, kCount));
        if (!evidence) continue;
        reads.push_back(evidence_read(digit_text(evidence->digits), "EAN8", h, h + kCount, evidence->error));
    }
}

// A band 0.002 of the quad's height around offset `q`, which gives a single scan line an area to
// be compared with another.
Quad thin_quad(const Candidate& c, double a, double b, double q) {
    return Quad{{c.at(a, q - 0.001), c.at(b, q - 0.001), c.at(b, q + 0.001), c.at(a, q + 0.001)}};
}

// Folds one kept read of a line into the candidate; true when the read spans half the quad.
bool fold(Candidate& c, const Read& r, std::size_t first, std::size_t end, std::span<const float> edges,
          std::uint64_t samples, double offset) {
    const double start_t = line_parameter(static_cast<double>(edges[first]), samples);
    const double end_t = line_parameter(static_cast<double>(edges[end]), samples);
    const bool long_read = end_t - start_t >= 0.5;

    // Offsets within 1e-9 count as the same line, so sampling an offset again, for instance
    // densely, reuses its index and cannot add support twice.
    std::size_t line = 0;
    while (line < c.offsets.size() && !(std::fabs(c.offsets[line] - offset) <= 1e-9)) ++line;
    if (line == c.offsets.size()) {
        // With the offset table full, the read is dropped, but its length is still reported so
        // that the caller can stop.
        if (c.offsets.size() >= kMaxOffsets) return long_read;
        c.offsets.push_back(offset);
    }
    // Each line index is a bit in a 64-bit mask, so `kMaxOffsets` must not exceed 64.
    const std::uint64_t bit = std::uint64_t{1} << line;

    for (LineRead& e : c.reads) {
        if (e.read.text != r.text || e.read.format != r.format) continue;
        // The offset limit lets a read skip one standard line but not two: 0.22 and 0.36 are 0.14
        // apart and can join, while 0.22 and 0.43 cannot.
        if (!(std::fabs(e.start - start_t) < 0.06 && std::fabs(e.end - end_t) < 0.06 &&
              std::fabs(offset - e.offset_last) <= 0.141))
            continue;
        // Reads from different lines must also be accepted by connect_fast, which is handed the
        // candidate's budget. A refusal moves on to the next entry, and if none fits, the read
        // starts an entry of its own, even with equal text.
        if (e.last_line != line &&
            !linear_duplicates::connect_fast(thin_quad(c, e.start, e.end, e.offset_last),
                                             thin_quad(c, start_t, end_t, offset), c.source, c.budget))
            continue;
        // Set outside the test below, because a line already counted from a restored reading may
        // later be read without restoration.
        if (c.restored == 0) e.plain_lines |= bit;
        // Both directions and several thresholds can give the same read on one line, yet the line
        // counts once.
        if (!(e.lines & bit)) {
            e.lines |= bit;
            e.read.support += 1;
            e.marked |= c.mark;
            e.offset_min = std::fmin(e.offset_min, offset);
            e.offset_max = std::fmax(e.offset_max, offset);
            e.offset_last = offset;
            e.last_line = line;
        }
        return long_read;
    }

    LineRead e;
    e.read.text = r.text;
    e.read.format = std::string(r.format);
    // The whole quad is only a starting value; append_confirmed replaces it with the area the
    // lines cover for reads it passes on.
    e.read.polygon = c.quad.coordinates();
    e.read.support = 1;
    e.read.axis = 0;
    e.read.error = static_cast<double>(r.error);
    e.read.gs1 = r.gs1;
    e.start = start_t;
    e.end = end_t;
    e.offset_min = e.offset_max = e.offset_last = offset;
    const double runs = static_cast<double>(std::max<std::size_t>(end - first, 1));
    // Twice the mean run width, but at least 2: a read 118 long with 59 runs has a pitch of 4.
    // Taking at least one run avoids a division by zero.
    e.pitch = std::fmax(2.0 * distance(c.at(end_t, offset), c.at(start_t, offset)) / runs, 2.0);
    e.last_line = line;
    e.lines = bit;
    e.plain_lines = c.restored == 0 ? bit : 0;
    e.marked = c.mark;
    c.reads.push_back(std::move(e));
    return long_read;
}

}  // namespace

// `t` goes along the reading direction and `o` from the p0-p1 edge to the p3-p2 edge, so (0, 0) is
// p0 and (1, 1) is p2. Values of `t` outside 0 to 1 give points beyond the symbol.
Point Candidate::at(double t, double o) const {
    return lerp(lerp(quad[0], quad[1], t), lerp(quad[3], quad[2], t), o);
}

// Samples one line, then tries up to three thresholds on it and, for a restoring variant, three
// more after restoration. Each result is read in both directions, filtered by its quiet zones and
// folded into the candidate. Nothing is returned: the outcome is what `c.reads` and `c.offsets`
// have gained.
template <Mode M>
void sample_line_density(Candidate& c, Sampler<M>& s, bool dense, double offset) {
    require_known<M>(c.variant);
    if (c.formats == 0) return;
    const Point from = c.at(-0.15, offset);
    const Point to = c.at(1.15, offset);
    if (!sample<M>(c, s, dense, from, to)) return;
    const std::uint64_t samples = std::min<std::uint64_t>(s.sample_count, s.samples.size());
    if (samples < 2 || !has_contrast(std::span<const float>(s.samples.data(), samples))) return;

    const Variant& v = c.variant;
    const bool restoring = restores(v);
    const int tries = restoring ? 6 : 3;
    const bool inverted = v.kind == Kind::Inverted;
    std::vector<Read> reads;
    for (int k = 0; k < tries; ++k) {
        // Tells fold whether this reading counts towards `plain_lines`, so it must be set before
        // any read of this try is folded.
        c.restored = k > 2 ? 1 : 0;
        if (k == 3) restore<M>(v, s);
        // Code 39 is not read from restored samples, so a candidate for Code 39 alone ends here at
        // the fourth try.
        const std::uint32_t mask = k >= 3 ? (c.formats & ~format::Code39) : c.formats;
        if (mask == 0) return;
        if (k % 3 == 1)
            s.adaptive_threshold();
        else
            s.threshold(k % 3 == 0);

        bool stop = false;
        for (int direction = 0; direction < 2; ++direction) {
            std::vector<float>& widths = s.widths;
            const std::size_t n = widths.size();
            const bool reversed = direction == 1;
            bool dark_first = s.starts_dark;
            if (reversed) {
                std::reverse(widths.begin(), widths.end());
                dark_first = dark_first != (n % 2 == 0);
            }
            // Swapped after the reversal has been accounted for, since inversion exchanges the
            // colours in either direction.
            if (inverted) dark_first = !dark_first;
            // Index of the first dark run, from which the evidence readers step by two.
            const std::size_t bar = dark_first ? 0 : 1;

            bool truncated = false;
            reads = multiformat::linear::decode_impl(widths, dark_first, mask, multiformat::linear::kConfirmedOnly, truncated);
            if (mask & (format::EAN13 | format::UPCA)) add_ean13_evidence(reads, widths, bar, mask);
            if constexpr (M.ean8_evidence) {
                // A fallback for restoring variants only, used when nothing else was read in this
                // direction.
                if (restoring && reads.empty() && (mask & format::EAN8)) add_ean8_evidence(reads, widths, bar);
            }
            // The end points are swapped along with the widths, so the quiet-zone check sees both
            // in the same direction.
            const LineContext line{widths, samples, &c.image, reversed ? to : from, reversed ? from : to};
            retain_quiet_reads(reads, line, v);
            if (reversed) std::reverse(widths.begin(), widths.end());

            const std::span<const float> edges(s.edges);
            for (const Read& r : reads) {
                // There must be one more edge than runs, so that `end == n` still addresses the
                // last boundary. The range checks also keep the mirrored indices from wrapping.
                if (r.end < r.first || r.end > n || edges.size() != n + 1) continue;
                const std::size_t first = reversed ? n - r.end : r.first;
                const std::size_t end = reversed ? n - r.first : r.end;
                // The call stands left of `||` on purpose: the other way round, the first long
                // read would keep later ones from being folded.
                stop = fold(c, r, first, end, edges, samples, offset) || stop;
            }
        }
        // Tested after both directions, so a long read spares only the remaining thresholds and
        // the restoration.
        if (stop) return;
    }
}

template void sample_line_density<kLow>(Candidate&, Sampler<kLow>&, bool, double);
template void sample_line_density<kMedium>(Candidate&, Sampler<kMedium>&, bool, double);
template void sample_line_density<kHigh>(Candidate&, Sampler<kHigh>&, bool, double);
template void sample_line_density<kVeryHigh>(Candidate&, Sampler<kVeryHigh>&, bool, double);

}  // namespace brontive::fast_linear
