// The budgeted image sampler of the duplicate tests, and the tests that tie two reads of one
// symbol to one physical barcode: bars that continue from one read's midline into the other's
// (line sampling, warped lines, traced bars), and bars of one read found under another read's
// outline. Every refusal is an absent answer; a short budget can only leave a duplicate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/linear_duplicates/mode.h"

namespace brontive::linear_duplicates {

// Bar masks of one 64-sample profile; bit 0 belongs to the sample nearest the segment's start.
struct ProfileMasks {
    std::uint64_t dark = 0;    // below the mid level
    std::uint64_t deep = 0;    // below the lower quarter
    std::uint64_t bright = 0;  // above the upper quarter
    friend bool operator==(const ProfileMasks&, const ProfileMasks&) = default;
};

// The midline of a read outline: from the middle of its start edge c0-c3 to the middle of its
// end edge c1-c2.
struct Midline {
    Point start, end;
    Point d;          // end - start
    double length;    // |d|
    Point centre;
};
Midline midline(const Quad& quad) noexcept;

// Gray value of pixel (c, r) the way the duplicate tests read it: the byte, or
// (77 R + 150 G + 29 B) / 256.
double evidence_gray(const sampling::ImageView& image, std::uint64_t column, std::uint64_t row) noexcept;

// Every sample is charged to `budget`, in pixel reads: a bilinear sample 4, a profile 64.
struct Evidence {
    sampling::ImageView image;
    std::uint64_t budget = 0;

    // Bilinear gray value; absent (uncharged) below 4 units or at a non-finite point, absent
    // (charged) outside [0, width - 1) x [0, height - 1).
    std::optional<double> smooth(Point p);
    // 64 nearest-pixel samples along the segment reduced to masks; absent without charge below
    // 64 units, with the charge when a sample leaves the image or the gray values span under 24.
    std::optional<ProfileMasks> profile(double x0, double y0, double x1, double y1);
    // As profile, or from 64 bilinear samples when `bilinear`.
    std::optional<ProfileMasks> fast_profile(bool bilinear, double x0, double y0, double x1, double y1);

    // Every line swept from a's midline to b's shows a's bar pattern: the quad from the outer top
    // edge of the two to the outer bottom edge, in a's orientation.
    std::optional<Quad> connected_sampling(const Quad& a, Quad b, bool bilinear);
    // connected_sampling's bilinear by name.
    static constexpr bool kBilinearSweep = true;
    static constexpr bool kNearestSweep = false;
    // A denser, looser sweep in which deep and bright samples persist in every quarter: the
    // larger of the two quads.
    std::optional<Quad> connected_warped(const Quad& a, Quad b);
    // Eight bars of a traced to b's midline: the larger of the two quads.
    std::optional<Quad> connected_traces(const Quad& a, Quad b);
    // The bars under a run on into b across the bars: the larger of the two quads.
    std::optional<Quad> owned_bars(const Mode& mode, const Quad& a, Quad b, bool relaxed);
    // owned_bars' relaxed by name.
    static constexpr bool kRelaxedOwnership = true;
    static constexpr bool kStrictOwnership = false;
};

// Whether the outlines of two reads of one text lie on one barcode: the strip between their
// midlines has no blank line, and a connection test ties them. `budget` is the caller's running
// sample budget; what the call spends stays spent.
bool connect_fast(const Quad& a, const Quad& b, const sampling::ImageView& image, std::uint64_t& budget);

// The larger of two quads by shoelace area, the first on ties.
const Quad& larger_quad(const Quad& a, const Quad& b) noexcept;

}  // namespace brontive::linear_duplicates
