/*
 * Gathers EAN-8 and UPC-E reads from decoded lines and files them as observations under the
 * current coverage. After reset(), coverage() selects the area, and peaks(), local() and
 * recovery_profile() each decode a line in their own way and hand the result to append(), which
 * does the filing. The coverages, scores, peak counts and peak cache are parallel lists sharing
 * one index, with current pointing into them. Running into a read cap or the gray-check limit sets
 * unfinished, which stays set until reset(). The outlines stored by set_primary() are what
 * protected_segment() is later asked about.
 */
#include "core/retail_pipeline/collector.h"

#include <algorithm>
#include <cmath>

#include "core/modes.h"
#include "core/multi_profile/prepared/prepared_decode.h"
#include "core/multi_profile/retail_short/run_search.h"
#include "multiformat/short_retail/retail_gray.h"
#include "support/rounding.h"

namespace brontive::retail_pipeline {

namespace {

namespace rs = multi_profile::retail_short;

// The 13 digit bytes of a short read: its kind code (kEan8Code or kUpcECode), four zeros, its digits.
candidate_scanner::Digits short_digits(const rs::ShortRead& read) {
    candidate_scanner::Digits d{};
    d[0] = static_cast<std::uint8_t>(read.kind + rs::kShortCodeOffset);
    // Eight digits fill bytes 5 to 12, where retail_item() picks them up again.
    std::copy(read.digits.begin(), read.digits.end(), d.begin() + 5);
    return d;
}

// Two reads repeat each other when they have the same digits on the same line and share more than
// 90% of the longer span. Spans 0.10 to 0.50 and 0.12 to 0.50 share 0.38, above 0.36, so they
// repeat. Disjoint spans give a negative share and never match. Error and margin are not compared,
// so the read filed first stays even if a later one is better.
template <class Observation>
bool repeats(const std::vector<Observation>& filed, const Observation& o) {
    return std::any_of(filed.begin(), filed.end(), [&](const Observation& f) {
        if (f.digits != o.digits || f.axis != o.axis || !(std::fabs(f.offset - o.offset) <= 1e-9)) return false;
        const double shared = std::fmin(f.end, o.end) - std::fmax(f.start, o.start);
        return shared > 0.9 * std::fmax(f.end - f.start, o.end - o.start);
    });
}

double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

// A point is inside a convex outline when it lies on the same side of all four edges. Both signs
// are followed because the corners may run either way round, and the 1e-6 slack lets points on an
// edge count as inside.
bool inside(const Quad& q, Point p) {
    bool all_low = true;
    bool all_high = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point a = q[i];
        const Point b = q[(i + 1) % 4];
        const double c = cross(Point{b.x - a.x, b.y - a.y}, Point{p.x - a.x, p.y - a.y});
        all_low = all_low && c <= 1e-6;
        all_high = all_high && c >= -1e-6;
    }
    return all_low || all_high;
}

// Darkness (1 = bar) back to 8-bit gray, halves away from zero.
void to_gray(std::span<const float> profile, std::vector<std::uint8_t>& out) {
    // Darkness 1 becomes 0, 0 becomes 255, and 0.5 gives 127.5, which rounds to 128. The clamp has
    // to come before the cast, since converting an out-of-range double to a byte is undefined.
    out.resize(profile.size());
    for (std::size_t i = 0; i < profile.size(); ++i) {
        // NaN cannot come from a sampled profile; it would land on white like anything above 1.
        const double level = round_away((1.0 - static_cast<double>(profile[i])) * 255.0);
        out[i] = static_cast<std::uint8_t>(std::clamp(std::isnan(level) ? 255.0 : level, 0.0, 255.0));
    }
}

}  // namespace

// The value of current is left alone: with no coverages it names nothing, and the next coverage()
// call that registers one sets it.
template <candidate_scanner::Mode M>
void Collector<M>::reset() {
    coverages.clear();
    peak_cache.clear();
    peak_counts.clear();
    scores.clear();
    protected_quads.clear();
    protection_skips = recovery_profile_calls = gray_calls = protection_rejects = 0;
    recovery_boxes = recovery_paths = recovery_samples = 0;
    peak_requests = peak_unique = peak_cached = 0;
    paths = digit_calls = 0;
    unfinished = false;
}

template <candidate_scanner::Mode M>
void Collector<M>::coverage(const Quad& quad) {
    if (!wants_short()) return;
    // Corners are compared exactly, so a quadrilateral that differs by a fraction of a pixel
    // becomes a coverage of its own.
    for (std::size_t i = 0; i < coverages.size(); ++i) {
        if (coverages[i].quad == quad) {
            current = i;
            return;
        }
    }
    // All four lists must grow together, or an index valid in one would run past the end of
    // another.
    coverages.push_back(Coverage<M>{quad, {}});
    scores.push_back(0);
    peak_counts.push_back(0);
    peak_cache.emplace_back();
    current = coverages.size() - 1;
}

template <candidate_scanner::Mode M>
void Collector<M>::append(double offset, double from, double to, const rs::ShortReads& reads, std::uint64_t axis,
                          std::uint64_t n) {
    // The totals are counted before the check for a current coverage, so a line without one still
    // shows in paths and digit_calls but adds to no score.
    ++paths;
    digit_calls += reads.measured;
    if (reads.overflow) unfinished = true;
    if (!has_current()) return;
    scores[current] += reads.measured;
    std::vector<Observation>& filed = coverages[current].reads;
    const double count = static_cast<double>(n);

    // Read positions are sample indices of the line; line_position() takes them to the [from, to]
    // range, so reads from lines with different sample counts become comparable.
    for (const rs::ShortRead& read : reads.reads) {
        Observation o = candidate_scanner::line_observation<M>(
            axis, offset, candidate_scanner::line_position(read.start, from, to, count),
            candidate_scanner::line_position(read.end, from, to, count));
        o.mean_error = read.error;
        o.margin = read.margin;
        o.digits = short_digits(read);
        o.secondary = read.legacy;
        // Repeats are dropped before the cap is tested, so a full list that merely sees known
        // reads again is not marked unfinished.
        if (repeats(filed, o)) continue;
        if (filed.size() >= kMaxCoverageReads) {
            unfinished = true;
            break;
        }
        filed.push_back(o);
    }
    // Blocked spans are filed as vetoes without digits, after the line's reads and within the same
    // cap of 512. They are not tested for repeats.
    for (const multi_profile::Span& span : reads.blocked) {
        if (filed.size() >= kMaxCoverageReads) {
            unfinished = true;
            break;
        }
        Observation o = candidate_scanner::line_observation<M>(
            axis, offset, candidate_scanner::line_position(span.start, from, to, count),
            candidate_scanner::line_position(span.end, from, to, count));
        o.veto = true;
        filed.push_back(o);
    }
}

template <candidate_scanner::Mode M>
void Collector<M>::peaks(double offset, double from, double to, std::span<const float> profile,
                         const multi_profile::Reads& ean13, std::uint64_t axis) {
    if (!wants_short() || !peak_reads || !has_current()) return;
    const std::uint64_t budget = wide_peak_budget ? kWidePeakBudget : kPeakBudget;
    // A refused request changes no counter. A granted one is charged to the coverage whether or
    // not it finds a read.
    if (peak_counts[current] >= budget) return;
    ++peak_requests;
    ++peak_counts[current];
    ++peak_unique;

    to_gray(profile, gray);
    const auto runs = scratch.runs_of(gray);
    rs::ShortReads found;
    rs::decode_runs(runs, formats, kLineReadCap, ean13, found);
    // The legacy search is a fallback for lines on which the first search read nothing, and it
    // adds to the same result.
    if (found.reads.empty()) rs::legacy_runs(runs, formats & kShortFormats, kLineReadCap, ean13, found);
    append(offset, from, to, found, axis, profile.size());
}

template <candidate_scanner::Mode M>
void Collector<M>::recovery_profile(std::span<const float> profile, std::uint64_t n, const multi_profile::Reads& reads,
                                    std::uint64_t axis, double across, double from, double to) {
    if ((formats & rs::kEan8Kind) == 0) return;
    if (gray_calls >= kGrayChecks) {
        unfinished = true;
        return;
    }
    ++recovery_profile_calls;
    std::vector<std::uint8_t> bytes;
    to_gray(profile, bytes);
    // The decoder gets only what is left of the allowance: after 60 checks it may spend 4 more.
    const multiformat::RecoveredReads recovered = multiformat::recovery_gray(bytes, kGrayChecks - gray_calls);
    gray_calls += recovered.decodes;
    // Using up the allowance exactly also counts as unfinished, since later recovery lines will be
    // turned away.
    if (gray_calls >= kGrayChecks) unfinished = true;
    rs::ShortReads found;
    for (const multiformat::RecoveredRead& r : recovered.reads) {
        const auto overlaps = [&](double start, double end) { return multi_profile::spans_overlap(r.start, r.end, start, end); };
        // A short read that overlaps an EAN-13 read or conflict of the same line is dropped,
        // because it may be a piece of the longer code.
        if (std::any_of(reads.reads.begin(), reads.reads.end(), [&](const auto& e) { return overlaps(e.start, e.end); }) ||
            std::any_of(reads.conflicts.begin(), reads.conflicts.end(), [&](const auto& e) { return overlaps(e.start, e.end); }))
            continue;
        if (r.text.size() != 8) continue;
        rs::ShortRead read;
        for (std::size_t i = 0; i < 8; ++i) read.digits[i] = static_cast<std::uint8_t>(r.text[i] - '0');
        read.start = r.start;
        read.end = r.end;
        read.kind = rs::kEan8Kind;
        // Recovered reads all get this fixed error and a zero margin, and the legacy flag makes
        // append() file them as secondary.
        read.error = 0.12f;
        read.margin = 0.0f;
        read.legacy = true;
        rs::insert(found, read, kLineReadCap);
    }
    append(across, from, to, found, axis, n);
}

rs::ShortReads local_short_reads(const local_signal::Scratch& local_scratch, std::uint32_t formats,
                                 const multi_profile::Reads& local_reads, std::vector<std::size_t>& run_indices) {
    rs::ShortReads found =
        multi_profile::short_from_existing(local_scratch.prepared, formats, kLineReadCap, local_reads, run_indices);
    const auto& extrema = local_scratch.extrema_pass;
    if (!extrema.capped && !extrema.ambiguous)
        rs::decode_runs(extrema.edge_runs, formats, kLineReadCap, local_reads, found);
    return found;
}

template <candidate_scanner::Mode M>
void Collector<M>::local(double offset, double from, double to, const local_signal::Scratch& local_scratch,
                         const multi_profile::Reads& local_reads, std::uint64_t axis,
                         std::uint64_t n) requires(M.collector_local) {
    if (!wants_short()) return;
    append(offset, from, to, local_short_reads(local_scratch, formats, local_reads, run_indices), axis, n);
}

// Outlines are added to those already held, so calling this twice for one frame without a reset()
// stores them twice.
template <candidate_scanner::Mode M>
void Collector<M>::set_primary(std::span<const frame::Barcode> barcodes) requires(M.set_primary) {
    if (!wants_short()) return;
    for (const frame::Barcode& b : barcodes)
        if (b.support > 2) protected_quads.push_back(b.polygon);
}

template <candidate_scanner::Mode M>
bool Collector<M>::protected_segment(std::span<const Quad> quads, Point p0, Point p1, double modules) {
    const Point d{p1.x - p0.x, p1.y - p0.y};
    const double length = std::hypot(d.x, d.y);
    if (length < 8 || quads.empty()) return false;
    return std::any_of(quads.begin(), quads.end(), [&](const Quad& q) {
        // The vector a is the barcode's middle line, from the midpoint of side 0-3 to the midpoint
        // of side 1-2.
        const Point a{(q[1].x + q[2].x - q[0].x - q[3].x) / 2, (q[1].y + q[2].y - q[0].y - q[3].y) / 2};
        const double axis = std::hypot(a.x, a.y);
        // Compares module widths: a 134 pixel EAN-8 of 67 modules and a 190 pixel barcode of 95
        // modules both have 2 pixels per module, a ratio of 1. The negated range test also turns
        // away NaN and the infinite ratio of an outline without length.
        const double ratio = (length / modules) / (axis / 95.0);
        if (!(ratio >= 0.8 && ratio <= 1.25)) return false;
        // The dot product limits the angle between the two to about 14 degrees, and its absolute
        // value accepts a segment read in the opposite direction.
        if (!(std::fabs(d.x * a.x + d.y * a.y) >= 0.97 * length * axis)) return false;
        // Probing at 10%, 50% and 90% lets the ends of the segment stick out of the outline a
        // little.
        for (const double f : {0.1, 0.5, 0.9})
            if (!inside(q, Point{p0.x + f * d.x, p0.y + f * d.y})) return false;
        return true;
    });
}

// Instantiating the class covers the members defined in this file. local() and set_primary() are
// left out for modes that do not meet their constraints, and finish_typed() is instantiated beside
// its definition.
template class Collector<candidate_scanner::kLow>;
template class Collector<candidate_scanner::kMedium>;
template class Collector<candidate_scanner::kHigh>;
template class Collector<candidate_scanner::kVeryHigh>;

}  // namespace brontive::retail_pipeline
