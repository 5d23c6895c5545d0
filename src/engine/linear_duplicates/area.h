// The footprint of a linear read: the whole stretch of the symbol over which the read's bars
// continue, grown by following the bars outward on both sides until they end; and the tests
// that compare footprints with reads and with each other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/sampling/quad.h"
#include "engine/linear_duplicates/evidence.h"

namespace brontive::linear_duplicates::area {

using Profile = std::array<double, 256>;

struct Edge {
    Point start;  // on the read's start side
    Point end;    // on the read's end side
};

struct Area {
    Quad quad;         // top start, top end, bottom end, bottom start
    Edge top;          // where the bars end on the side of the normal (u.y, -u.x)
    Edge bottom;       // where they end on the side of (-u.y, u.x)
    Point direction;   // unit vector along the read's midline, start to end
    double length = 0; // midline length in pixels

    // The read's midline runs along this footprint and at least 7 of 9 probes on it lie within.
    bool owns(const Quad& read) const;
    // Takes the other footprint's edges that lie beyond this one's across the bars.
    void absorb(const Area& other);
    // The other footprint continues this one across the bars of one symbol: touching, or with a
    // narrow gap that the same bars fill.
    bool adjoins(const Area& other, Evidence& evidence) const;
};

// 256 bilinear samples at a + (b - a)(i + 0.5)/256; absent at the first failed sample.
std::optional<Profile> sample_profile(Evidence& evidence, Point a, Point b);

// The darkest sample of each eighth of a profile (32 samples), first on ties, in total order.
std::array<std::size_t, 8> block_minima(const Profile& p);

// The lightest sample within 8 of `index` (0 at least): the space level beside a bar.
double light_level(const Profile& p, std::size_t index);

// Each sample minus the mean of the samples within 8 of it.
Profile centered(const Profile& p);

struct Agreement {
    std::uint32_t blocks = 0;  // blocks scoring above the threshold
    double mean = 0;           // mean of the eight block scores
};
// Block-by-block correlation of a probe with a reference, with one sample of shift allowed; a
// block agrees when it scores above `threshold`.
Agreement agreement(const Profile& reference, const Profile& probe, double threshold = 0.5);

std::optional<Area> grow(Evidence& evidence, const Quad& read);
std::optional<Edge> grow_side(Evidence& evidence, Point m0, Point m1, const Profile& midline, Point normal);

}  // namespace brontive::linear_duplicates::area
