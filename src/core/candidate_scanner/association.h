// Joining the reads of one candidate's scan lines into tracks: reads with equal digits on lines of
// one axis become one barcode only when the image between their lines shows the bars running on
// without a break. The continuity test, its probe and its cache are shared with the budgeted
// associations, which pass a budget; the plain grouping here runs unbounded.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/sampling/transform.h"

namespace brontive::association {

// What one probe line looked like. A line that is not live is flat and its counts mean nothing.
struct Density {
    bool live = false;
    std::uint64_t dark = 0;   // samples below 35 % of the line's range
    std::uint64_t light = 0;  // samples above 65 % of it
    friend bool operator==(const Density&, const Density&) = default;
};

// A probe line, identified by the exact bits of its coordinates.
struct ProbeKey {
    std::uint64_t axis = 0;
    std::uint64_t offset_bits = 0;
    std::uint64_t start_bits = 0;
    std::uint64_t end_bits = 0;
    std::uint64_t probes = 0;
    friend bool operator==(const ProbeKey&, const ProbeKey&) = default;
};

struct ProbeKeyHash {
    std::size_t operator()(const ProbeKey& key) const noexcept;
};

// Probe outcomes of one association call. It stops growing at 4096 entries and keeps them.
class DensityCache {
public:
    static constexpr std::size_t kCapacity = 4096;

    const Density* find(const ProbeKey& key) const;
    void store(const ProbeKey& key, const Density& density);
    std::size_t size() const noexcept { return entries_.size(); }

private:
    std::unordered_map<ProbeKey, Density, ProbeKeyHash> entries_;
};

// The largest probe a continuity test takes.
inline constexpr std::uint64_t kMaxProbeSamples = 192;

// Everything one continuity test works with; its probes read and charge through it.
template <candidate_scanner::Mode M>
struct Link {
    const sampling::ImageView& image;
    const sampling::Transform& transform;
    const candidate_scanner::Observation<M>& a;
    const candidate_scanner::Observation<M>& b;
    candidate_scanner::Work<M>& work;
    Budget* budget;  // null: unbounded
    DensityCache& cache;
};

// Probes the line interpolated at t between the link's two observations (0 = a, 1 = b) with
// `probes` samples (1 to 192) on a's axis. A probe the budget cannot pay for is flat and marks
// the association truncated; it is not remembered.
template <candidate_scanner::Mode M>
Density connected_density(Link<M>& link, std::uint64_t probes, double t);

// The track with the given (along, across) corners on lines of `axis`, or nothing when a corner
// does not map or the corners are not a strictly convex quadrilateral.
std::optional<candidate_scanner::Track> track_from_corners(const sampling::Transform& transform, std::uint64_t axis,
                                                           const std::array<std::array<double, 2>, 4>& corners,
                                                           std::uint64_t support,
                                                           const candidate_scanner::Digits& digits);

// Appends the track of a group (members in line order) of at least two observations spanning at
// least 0.149999 across, when its corners map to a strictly convex quadrilateral.
template <candidate_scanner::Mode M>
void track_from_group(const sampling::Transform& transform, std::uint64_t axis,
                      std::span<const candidate_scanner::Observation<M>> group,
                      std::vector<candidate_scanner::Track>& tracks);

// Whether [a0, a1] and [b0, b1] share strictly more than 80 % of the longer interval.
inline bool mostly_overlapping(double a0, double a1, double b0, double b1) noexcept {
    const double shared = std::fmin(a1, b1) - std::fmax(a0, b0);
    const double longer = std::fmax(a1 - a0, b1 - b0);
    return shared > 0.8 * longer;
}

// Whether [a0, a1] and [b0, b1] share anything more than an end point.
inline bool overlapping(double a0, double a1, double b0, double b1) noexcept {
    return std::fmin(a1, b1) > std::fmax(a0, b0);
}

}  // namespace brontive::association

namespace brontive::candidate_scanner::association {

using brontive::association::Budget;
using brontive::association::DensityCache;

// Whether a and b (same axis) lie on one continuous barcode: the bars must run on, unbroken, on
// probe lines every half pixel between them. Without a budget the probes are unbounded; with
// one, a probe it cannot pay for breaks the link.
template <Mode M>
bool connected_budget(const sampling::ImageView& image, const sampling::Transform& transform,
                      const Observation<M>& a, const Observation<M>& b, Work<M>& work, Budget* budget,
                      DensityCache& cache);

// The tracks of a candidate's observations (in scan order), each read joining the running group
// of its axis when it matches the group's last read: axis 0 tracks first, then axis 1.
template <Mode M>
std::vector<Track> assemble(const sampling::ImageView& image, const sampling::Transform& transform,
                            std::span<const Observation<M>> observations, Work<M>& work);

}  // namespace brontive::candidate_scanner::association
