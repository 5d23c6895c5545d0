// Whether two 13-digit reads of one image, each given by its track polygon, are the same
// physical barcode: the geometric tests first, then the test against the image that the bars
// run on unchanged from one read to the other.
//
// Polygons follow tracks: corners 0 and 3 at the start of the read, 1 and 2 at its end; the read
// path runs from the middle of 0-3 to the middle of 1-2.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "core/candidate_scanner/records.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::frame::identity {

// Both polygons have area and overlap by half their union, or the smaller lies 85 % inside.
bool same_space(const Quad& a, const Quad& b);

// The area of a inside b (either winding), 0 when nothing is left.
double intersection(const Quad& a, const Quad& b);

// The read paths, both at least 76 px and of similar length and direction, cross at the same
// place of the symbol (within 2 of its 95 modules).
bool crossing_read_paths(const Quad& a, const Quad& b);

}  // namespace brontive::frame::identity

namespace brontive::identity {

struct Segment {
    Point from;
    Point to;
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct GapEdges {
    bool found = false;
    Segment a;  // the edge of the read
    Segment b;  // the facing edge of the other read, turned to run like a
};

// The edges along the reads of a and b that face each other across a narrow gap, the nearest pair.
GapEdges gap_edges(const Quad& a, const Quad& b);

// p lies strictly between the midpoints of a and b, closer than 0.4 |a| to the line through them.
bool barrier_between(const Segment& a, const Segment& b, Point p);

using Row = std::array<double, 96>;
using DenseRow = std::array<double, 384>;

// A zero-mean unit-norm profile of the segment (nearest pixels, 96 points), or nothing when it
// leaves the image or is flat; 96 samples of the budget, or association_truncated.
template <candidate_scanner::Mode M>
std::optional<Row> row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                       candidate_scanner::Work<M>& work);

// As row with 384 bilinear points at 5 samples each (1920 in all).
template <candidate_scanner::Mode M>
std::optional<DenseRow> dense_row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                                  candidate_scanner::Work<M>& work);

// The rows one reconciliation has already sampled, keyed by the exact bits of the segment's
// coordinates, so that a segment compared with many others is read once.
struct IdentityCache {
    static constexpr std::size_t kCapacity = 256;  // entries per map
    using Key = std::array<std::uint64_t, 4>;
    std::map<Key, std::optional<Row>> rows;
    std::map<Key, std::optional<DenseRow>> dense_rows;
    std::uint64_t hits = 0;
};

// row and dense_row through the cache: a remembered answer (a row or nothing) costs no budget
// and counts a hit; an answer refused for lack of budget is not remembered.
template <candidate_scanner::Mode M>
std::optional<Row> cached_row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                              candidate_scanner::Work<M>& work, IdentityCache& cache);
template <candidate_scanner::Mode M>
std::optional<DenseRow> cached_dense_row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                                         candidate_scanner::Work<M>& work, IdentityCache& cache);

// Whether the image shows the same bar pattern on every line between a and b (which run the same
// way), allowing b a small shift along itself. With a cache every row is read through it.
template <candidate_scanner::Mode M>
bool connected(const sampling::ImageView& image, const Segment& a, const Segment& b, std::uint64_t& budget,
               candidate_scanner::Work<M>& work, IdentityCache* cache = nullptr);

}  // namespace brontive::identity
