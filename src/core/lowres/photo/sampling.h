// The sampling layer of the photo recovery: every pixel of a small quadrilateral with its
// position in symbol coordinates, darkness profiles projected from those pixels onto the
// symbol's length, and module values and quiet-zone scores read from a profile under a symbol
// hypothesis.
//
// A quadrilateral p0, p1, p2, p3 is read as a bilinear patch: a point has coordinates (s, t)
// when it equals p0 + s(p1 - p0) + t(p3 - p0) + st(p0 - p1 + p2 - p3). Positions along it are
// module units, 95 of them over its length.
#pragma once

#include <vector>

#include "core/lowres/photo/types.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::lowres::photo {

// Every pixel whose centre lies at -0.17 <= s < 1.17 and 0.08 <= t < 0.92 of the quadrilateral,
// rows top to bottom, columns left to right. Empty for a corner that is not finite, a
// degenerate or needle-like quadrilateral (|(p1 - p0) x (p3 - p0)| < 1), a box outside the image
// or a grown box of more than 200000 pixels.
std::vector<PixelSample> pixels(const sampling::ImageView& view, const Quad& quad);

// The 1024-bin darkness profile of the samples. band 0 takes every sample, 1 those of cell
// parity 0, 2 those of parity 1 (any other band takes none). `local` normalises each bin
// against its neighbourhood of +-64 bins instead of the whole profile; `shear` moves each
// sample along by shear x (across - 0.5) first. No sample in any bin gives 1024 values of 0.5.
Profile profile(const std::vector<PixelSample>& samples, unsigned band, bool local, double shear);
inline constexpr bool kLocalNormal = true;
inline constexpr bool kWholeNormal = false;

// The profile at a module position, linearly interpolated; positions beyond the profile read
// its first or last pair of bins (a NaN position reads bin 0).
double read(const Profile& profile, double position) noexcept;

// Where module m (0..94) of a hypothesis lies on a profile, in module units.
double module_position(const Fit& fit, int module) noexcept;

// The 95 module values of a hypothesis in reading order, sharpened by its gain and clamped to
// [0, 1].
ModuleSamples module_samples(const Profile& profile, const Fit& fit) noexcept;

// How dark the quiet zone beside one side of a hypothesis is compared with the symbol's own
// bars and spaces: 0 as light as its spaces, 1 as dark as its bars (also when the 13 modules
// beside that side show too little contrast to tell). The scorer reads the profile it was made
// with, which must outlive it.
class QuietScore {
public:
    QuietScore(const Profile& profile, const Fit& fit) noexcept : profile_(&profile), fit_(fit) {}
    // side 1: before the start edge; side 0: after the end edge.
    double operator()(int side) const noexcept;
    // The larger of the two sides, which is how every caller combines them.
    double worst() const noexcept;

private:
    const Profile* profile_;
    Fit fit_;
};

inline QuietScore quiet_score(const Profile& profile, const Fit& fit) noexcept { return QuietScore(profile, fit); }

}  // namespace brontive::lowres::photo
