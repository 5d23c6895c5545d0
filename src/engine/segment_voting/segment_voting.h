// The segment-voting localizer: finds where linear barcodes lie from gradient directions alone.
//
// The image is reduced to a gray plane of at most 768 pixels a side; strong Scharr gradients get
// one of 16 direction bins; 8-connected runs of nearly equal bins that are long and thin become
// edge segments; long segments act as seeds and collect the parallel, level segments of similar
// length beside them; every unbroken run of six or more becomes a parallelogram, whose first edge
// runs across the bars and whose last edge runs along them. Collinear groups are merged, a few
// pairs added, and weak small groups dropped.
//
// Coordinates: x right, y down. Everything up to the voting is in reduced pixels; outlines are in
// source pixels (reduced / scale, no half-pixel shift). The plane and the gradients are single
// precision with a fixed evaluation order (the thresholds compare exact float results); all
// geometry after the orientation field is double precision. Every sort is stable.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/mode.h"
#include "core/sampling/quad.h"

namespace brontive::segment_voting {

// The modes compute identical envelopes; only the medium pipeline rescans voting groups, so only
// its localizer keeps them.
struct Mode {
    sampling::Effort effort;
    bool voting_groups;
};

// Longest side of the reduced plane.
inline constexpr double kMaxReducedSide = 768.0;

// One strong group (ten segments or more), kept for rescans. `quad` equals the quad of one
// returned envelope coordinate for coordinate. The variants are computed when the group is made
// and stay as they are when a merge later extends `quad`.
struct VotingGroup {
    Quad quad;
    std::array<Quad, 5> variants{};
};

// A straight edge piece of the reduced plane: centroid, direction of its long axis in [0, pi)
// (the direction of the bar edge) and four standard deviations of its pixels along that axis.
struct Segment {
    double x = 0;
    double y = 0;
    double angle = 0;
    double length = 0;
};

// A group from its outline to the final selection; quad in source pixels.
struct GroupEnvelope {
    Quad quad;
    double score = 0;
    std::uint64_t members = 0;
};

struct ReducedGray {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double scale = 1;           // reduced size per source size, in (0, 1]
    std::vector<float> values;  // width x height gray values, row by row; more left from a larger plane
};

// Direction bin 0..15 of every strong pixel (255 for the others, the outer rows and columns
// always), and the strong pixels' indices in row-major order. Bin k holds gradient directions from
// -pi + k pi/8 up to -pi + (k + 1) pi/8, dark towards light.
inline constexpr std::uint8_t kNotStrong = 255;
struct OrientationField {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> bins;
    std::vector<std::uint64_t> strong;
};

// Working storage of the localizer, owned by the caller and reused from call to call. Nothing
// in it carries over into a result: every stage rewrites what it reads, and the segment fill
// leaves its lane plane all clear, as it found it.
struct Workspace {
    ReducedGray reduced;
    OrientationField field;
    std::vector<float> gx, gy, magnitude;  // one row of the gradient at a time
    std::vector<std::uint16_t> free_lanes;  // bit k of a free strong pixel of bin k, for the fill
    std::vector<std::uint64_t> stack;  // the fill's pixels, column and row in one word each
    std::vector<Segment> segments;
};

struct Localization {
    std::vector<Envelope> envelopes;
    std::vector<VotingGroup> voting_groups;  // empty unless the mode keeps them
};

// Stage 1: the plane whose longer side is at most 768, four samples per reduced pixel when the
// image is larger; gray is (77 R + 150 G + 29 B) / 256 of the raw bytes.
void reduce_gray(const sampling::ImageView& image, ReducedGray& plane);

// Stage 2: Scharr gradients, strong above a magnitude of 250, with their direction bins.
void orientation_field(const ReducedGray& plane, Workspace& work, OrientationField& field);

// Stage 3: elongated 8-connected regions of bins within one step of their seed's bin.
void extract_segments(const OrientationField& field, Workspace& work, std::vector<Segment>& segments);

// The outline of a run of members (indices into `segments`, in run order) found by `seed`.
GroupEnvelope group_outline(std::span<const Segment> segments, std::size_t seed,
                            std::span<const std::size_t> members, double scale);

// The five rescan outlines of a voting group: enlarged by 1.15 x 1.4, then by 1.05 along the
// first edge and turned by -1.5, +1.5, -3 and +3 degrees (+ is clockwise on the screen).
std::array<Quad, 5> group_variants(const Quad& quad);

// Stage 4: groups and voting groups in creation order. Voting groups are only made when
// `voting` is not null.
void vote_groups(std::span<const Segment> segments, std::uint64_t reduced_width, std::uint64_t reduced_height,
                 double scale, std::vector<GroupEnvelope>& groups, std::vector<VotingGroup>* voting);

// Stage 5: folds every group into a larger parallel group it continues; keeps the 24 largest.
// Voting groups that named an extended outline follow it.
std::vector<GroupEnvelope> merge_groups(std::vector<GroupEnvelope> groups, std::vector<VotingGroup>& voting);

// Stage 6: up to four envelopes over two nearly parallel kept groups side by side.
std::vector<GroupEnvelope> pair_groups(std::span<const GroupEnvelope> kept);

// Stage 7: groups of ten members or more, and smaller ones covering 3 % of the reference area.
void retain_significant(std::vector<GroupEnvelope>& list, double reference_area);
// Voting groups whose quad equals one of the list's quads exactly.
void retain_matched_groups(std::vector<VotingGroup>& voting, std::span<const GroupEnvelope> list);

// The envelopes of an image: the kept groups by decreasing members, then the pairs. Callers may
// keep only the first ones, so the order is part of the result. Never fails; an image that is not
// a valid scan image gives nothing.
Localization localize(const Mode& mode, const sampling::ImageView& image, Workspace& work);
Localization localize(const Mode& mode, const sampling::ImageView& image);

// Twice the signed area of a quad; non-negative when its corners run clockwise on the screen.
double shoelace(const Quad& quad);
// The mean of the four corners, (Q0 + Q1 + Q2 + Q3) / 4 summed in that order.
Point centre(const Quad& quad);

}  // namespace brontive::segment_voting
