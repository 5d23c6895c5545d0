/*
 * Joins observations on successive scan lines into quadrilateral tracks where the grey image
 * between them keeps its light and dark structure. assemble walks the observations axis by axis in
 * the order given and asks connected_budget about neighbours that already match. That function
 * probes interpolated lines through connected_density, which counts dark and light samples and
 * reuses earlier counts from a DensityCache. A finished group goes to track_from_group, which
 * turns its outer lines into image corners. Counters and the truncation flag gather in Work, and
 * an optional Budget limits the sampling.
 */
#include "core/candidate_scanner/association.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/modes.h"
#include "support/each_mode.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::association {

using candidate_scanner::Mode;
using candidate_scanner::Observation;
using candidate_scanner::Track;
using candidate_scanner::Work;

namespace {

// Probe keys hold exact bit patterns, so a density is reused for identical coordinates and not for
// nearly equal ones; a last-bit difference merely costs another probe.
std::uint64_t bits_of(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }

// Each step feeds the shifted running hash back in, so field order matters: swapped start and end
// bits normally hash differently. Overflow wraps, as unsigned arithmetic defines.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

}  // namespace

std::size_t ProbeKeyHash::operator()(const ProbeKey& key) const noexcept {
    std::uint64_t h = key.axis;
    h = mix(h, key.offset_bits);
    h = mix(h, key.start_bits);
    h = mix(h, key.end_bits);
    h = mix(h, key.probes);
    return static_cast<std::size_t>(h);
}

// Null means the line is not stored; a line already found to lack contrast comes back as a stored
// density that is not live.
const Density* DensityCache::find(const ProbeKey& key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void DensityCache::store(const ProbeKey& key, const Density& density) {
    // A full cache drops new entries instead of evicting old ones. Links are still judged the same
    // way, but a repeated probe is sampled, and charged to any budget, again.
    if (entries_.size() >= kCapacity) return;
    entries_.emplace(key, density);
}

// Corners are (along, offset) pairs in the sampling frame and must run around the outline in
// order. One unmappable corner, or a polygon that yields no transform of its own, discards the
// track.
std::optional<Track> track_from_corners(const sampling::Transform& transform, std::uint64_t axis,
                                        const std::array<std::array<double, 2>, 4>& corners, std::uint64_t support,
                                        const candidate_scanner::Digits& digits) {
    Track track;
    for (std::size_t i = 0; i < 4; ++i) {
        const Expected<Point, sampling::Error> p = candidate_scanner::point(transform, axis, corners[i][0], corners[i][1]);
        if (!p) return std::nullopt;
        track.polygon[i] = *p;
    }
    if (!scan::transform(track.polygon)) return std::nullopt;
    track.support = support;
    track.axis = axis;
    track.digits = digits;
    return track;
}

// Samples the line a fraction t of the way from a to b, interpolating offset and both ends. A
// result that is not live means too little contrast, an unreadable point or a spent budget.
template <Mode M>
Density connected_density(Link<M>& link, std::uint64_t probes, double t) {
    // Bounds the fixed sample array below; at least one sample is also needed because the minimum
    // and maximum are dereferenced.
    ensure(probes >= 1 && probes <= kMaxProbeSamples, "continuity probe size out of range");
    const Observation<M>& a = link.a;
    const Observation<M>& b = link.b;
    const double offset = a.offset + t * (b.offset - a.offset);
    const double start = a.start + t * (b.start - a.start);
    const double end = a.end + t * (b.end - a.end);
    // The key names neither image nor transform, so one cache must serve a single pair of them.
    const ProbeKey key{a.axis, bits_of(offset), bits_of(start), bits_of(end), probes};
    if (const Density* hit = link.cache.find(key)) {
        ++link.work.continuity_cache_hits;
        return *hit;
    }
    // Cache hits return before this, so new sampling alone is charged. Comparing first keeps the
    // unsigned budget from wrapping: with 20 left and 32 asked, nothing is spent, and the failure
    // is not cached because it says nothing about the line.
    if (link.budget != nullptr) {
        if (link.budget->samples < probes) {
            link.work.association_truncated = 1;
            return Density{};
        }
        link.budget->samples -= probes;
    }

    std::array<double, kMaxProbeSamples> values{};
    const double count = static_cast<double>(probes);
    for (std::uint64_t i = 0; i < probes; ++i) {
        // Samples sit at the middle of equal cells, clear of both ends: from 10 to 42 with 32
        // probes they fall at 10.5, 11.5, up to 41.5.
        const double along = start + (end - start) * (static_cast<double>(i) + 0.5) / count;
        const Expected<Point, sampling::Error> p = candidate_scanner::point(link.transform, a.axis, along, offset);
        // Probe lines lie between sampled lines, so this does not happen; a line that cannot be
        // read is no evidence of continuity.
        if (!p) return Density{};
        values[i] = link.image.gray(std::round(p->x), std::round(p->y));
        ++link.work.continuity_samples;
    }
    const auto taken = std::span<const double>(values.data(), probes);
    const auto [lo_it, hi_it] = std::minmax_element(taken.begin(), taken.end());
    const double lo = *lo_it;
    const double hi = *hi_it;
    // A nearly flat line has no usable dark or light side. The rejection is cached, so asking
    // again counts as a hit and not as another reject.
    if (hi - lo < 8.0) {
        ++link.work.continuity_rejects;
        link.cache.store(key, Density{});
        return Density{};
    }
    // Thresholds follow the line's own range: with lo 40 and hi 140, below 75 is dark, above 105
    // is light, and values between count as neither.
    const double dark_level = lo + 0.35 * (hi - lo);
    const double light_level = lo + 0.65 * (hi - lo);
    Density density{true, 0, 0};
    for (double v : taken) {
        if (v < dark_level) ++density.dark;
        if (v > light_level) ++density.light;
    }
    link.cache.store(key, density);
    return density;
}

template <Mode M>
void track_from_group(const sampling::Transform& transform, std::uint64_t axis,
                      std::span<const Observation<M>> group, std::vector<Track>& tracks) {
    if (group.size() < 2) return;
    const Observation<M>& first = group.front();
    const Observation<M>& last = group.back();
    // Offsets must ascend within the group, since a negative span is dropped here too. The limit
    // sits just under 0.15 so that a span of 0.15 survives rounding.
    if (last.offset - first.offset < 0.149999) return;
    // The first and last lines alone shape the quadrilateral; lines between them add to its
    // support. The last line's ends are swapped so the outline does not cross itself.
    const std::optional<Track> track = track_from_corners(transform, axis,
                                                          {{{first.start, first.offset},
                                                            {first.end, first.offset},
                                                            {last.end, last.offset},
                                                            {last.start, last.offset}}},
                                                          group.size(), first.digits);
    if (track) tracks.push_back(*track);
}

#define BRONTIVE_PROBE_INSTANCES(MODE)                                                                      \
    template Density connected_density<candidate_scanner::MODE>(Link<candidate_scanner::MODE>&, std::uint64_t, \
                                                               double);                                     \
    template void track_from_group<candidate_scanner::MODE>(                                                \
        const sampling::Transform&, std::uint64_t, std::span<const Observation<candidate_scanner::MODE>>,   \
        std::vector<Track>&);

BRONTIVE_EACH_MODE(BRONTIVE_PROBE_INSTANCES)

#undef BRONTIVE_PROBE_INSTANCES

}  // namespace brontive::association

namespace brontive::candidate_scanner::association {

using brontive::association::connected_density;
using brontive::association::Density;
using brontive::association::Link;
using brontive::association::mostly_overlapping;
using brontive::association::track_from_group;

namespace {

// Lines further apart than this many half-pixel steps are not probed at all.
constexpr std::uint64_t kMaxLinkSteps = 4096;
constexpr std::uint64_t kCoarseProbe = 32;
constexpr std::uint64_t kFineProbe = 192;
// End lines with fewer dark or light samples than this carry too little structure to compare
// an intermediate line's dark count against.
constexpr std::uint64_t kWeakEndCount = 6;
// The fine recheck only judges end lines with this much structure on both sides.
constexpr std::uint64_t kFineStructure = 35;

}  // namespace

// Decides whether a and b belong to one structure by probing both end lines, then the lines
// between them. False can also mean that the budget ran out or the lines lie too far apart;
// association_truncated records those cases.
template <Mode M>
bool connected_budget(const sampling::ImageView& image, const sampling::Transform& transform,
                      const Observation<M>& a, const Observation<M>& b, Work<M>& work, Budget* budget,
                      DensityCache& cache) {
    const double h = (a.start + a.end + b.start + b.end) / 4.0;
    const Expected<Point, sampling::Error> pa = point(transform, a.axis, h, a.offset);
    const Expected<Point, sampling::Error> pb = point(transform, a.axis, h, b.offset);
    // Both points lie on sampled lines; should either fail anyway, nothing can be shown.
    if (!pa || !pb) return false;
    const double distance = std::hypot(pb->x - pa->x, pb->y - pa->y);
    // Spacing is measured in image pixels at the mean along-position: a distance of 3.2 gives 7
    // steps, hence six intermediate lines at t = 1/7 to 6/7.
    const std::uint64_t steps = saturate_cast<std::uint64_t>(std::ceil(2.0 * distance));
    if (steps > kMaxLinkSteps) {
        work.association_truncated = 1;
        ++work.continuity_capped_links;
        return false;
    }

    Link<M> link{image, transform, a, b, work, budget, cache};
    const Density first = connected_density(link, kCoarseProbe, 0.0);
    if (!first.live) return false;
    if (steps == 0) return true;
    const Density last = connected_density(link, kCoarseProbe, 1.0);
    if (!last.live) return false;
    if (steps == 1) return true;

    // The weaker end sets the standard, so a difference between the two ends is not held against
    // the lines between them.
    const std::uint64_t end_dark = std::min(first.dark, last.dark);
    const std::uint64_t end_light = std::min(first.light, last.light);
    const bool weak_ends = end_dark < kWeakEndCount || end_light < kWeakEndCount;
    const double n = static_cast<double>(steps);
    for (std::uint64_t i = 1; i < steps; ++i) {
        const double t = static_cast<double>(i) / n;
        const Density middle = connected_density(link, kCoarseProbe, t);
        if (!middle.live) return false;
        // With end_dark 12, a middle count of 6 passes and 5 goes to the fine recheck. Weak ends
        // skip this comparison, but the middle line must still have contrast.
        if (weak_ends || 2 * middle.dark >= end_dark) continue;
        // A coarse line may lose dark samples to noise alone: judge it again, finely, against
        // the end lines sampled just as finely.
        const Density fine_a = connected_density(link, kFineProbe, 0.0);
        const Density fine_b = connected_density(link, kFineProbe, 1.0);
        const Density fine = connected_density(link, kFineProbe, t);
        if (!fine_a.live || !fine_b.live || !fine.live) return false;
        const std::uint64_t fine_dark = std::min(fine_a.dark, fine_b.dark);
        const std::uint64_t fine_light = std::min(fine_a.light, fine_b.light);
        // With fine_dark 80, a count of 39 breaks the link and 40 keeps it. Ends without enough
        // structure leave the coarse doubt unproven, so the walk goes on.
        if (fine_dark > kFineStructure && fine_light > kFineStructure && 2 * fine.dark < fine_dark) {
            ++work.continuity_rejects;
            return false;
        }
    }
    return true;
}

template <Mode M>
std::vector<Track> assemble(const sampling::ImageView& image, const sampling::Transform& transform,
                            std::span<const Observation<M>> observations, Work<M>& work) {
    std::vector<Track> tracks;
    std::vector<Observation<M>> group;
    for (std::uint64_t axis = 0; axis < 2; ++axis) {
        group.clear();
        for (const Observation<M>& o : observations) {
            if (o.axis != axis) continue;
            if (group.empty()) {
                group.push_back(o);
                continue;
            }
            // Each observation is compared with the latest member, not the whole group, so input
            // order matters: a mismatching line in between splits a group. This reference must not
            // be used after the push_back below, which may reallocate.
            const Observation<M>& p = group.back();
            bool joins = p.digits == o.digits && mostly_overlapping(p.start, p.end, o.start, o.end);
            if (joins) {
                DensityCache cache;
                // Sampling comes last because it is the costly test. It runs without a budget
                // here, and the cache lives for this pair alone.
                joins = connected_budget<M>(image, transform, p, o, work, nullptr, cache);
            }
            if (joins) {
                group.push_back(o);
            } else {
                track_from_group<M>(transform, axis, group, tracks);
                group.assign(1, o);
            }
        }
        // The loop closes a group when the next one starts, so the axis's final group is still
        // open here.
        if (!group.empty()) track_from_group<M>(transform, axis, group, tracks);
    }
    return tracks;
}

#define BRONTIVE_ASSOCIATION_INSTANCES(MODE)                                                              \
    template bool connected_budget<MODE>(const sampling::ImageView&, const sampling::Transform&,          \
                                         const Observation<MODE>&, const Observation<MODE>&, Work<MODE>&, \
                                         Budget*, DensityCache&);                                         \
    template std::vector<Track> assemble<MODE>(const sampling::ImageView&, const sampling::Transform&,    \
                                               std::span<const Observation<MODE>>, Work<MODE>&);

// The templates are defined in this source file, so other files can link only to the modes
// instantiated here.
BRONTIVE_EACH_MODE(BRONTIVE_ASSOCIATION_INSTANCES)

#undef BRONTIVE_ASSOCIATION_INSTANCES

}  // namespace brontive::candidate_scanner::association
