// Source evidence for an EAN-13 read that a recovery pass found on a transformed copy of the
// image (a restored line, a reduced or smoothed crop): does the host's own image show another
// symbol there, and does it look like the read's bar pattern at all? Nothing is kept between
// calls; the modes differ only in the line sampler they lend to the contradiction test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/sampling/fast_profile.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/reads/read.h"
#include "support/expected.h"

namespace brontive::source_evidence {

using Digits = std::array<std::uint8_t, 13>;

// True when one and the same other EAN-13 digit string (its check digit untested) reads on two of
// three lines at 0.2, 0.5 and 0.8 across the quad, each extended by 15 % at both ends. The image
// is validated first (Parameters for a side below 3, then the layout errors).
template <sampling::CoreMode M>
Expected<bool, sampling::Error> source_contradiction(const sampling::ImageView& image, const Quad& quad,
                                                     const Digits& digits, fast_profile::Sampler<M>& sampler);

// True when two well separated lines of the source correlate with the read's module pattern,
// allowing blur, a 2 % scale error and a shift of up to one module, in either direction. The
// caller has validated the image.
bool recovered_ean_source_agreement(const sampling::ImageView& image, const Quad& quad, const Digits& digits);

// The 13 digit values of a read's text, or nothing when the text is not exactly 13 ASCII digits.
std::optional<Digits> read_digits(const read::Read& read);

// A pass whose whole outcome is one read: that read when its text is 13 digits, its support at
// least 4, the source agrees with it and does not contradict it; an empty list otherwise (also
// for any other number of reads). Only the contradiction test can fail.
template <sampling::CoreMode M>
Expected<std::vector<read::Read>, sampling::Error> independently_confirmed_ean_reads(const sampling::ImageView& image,
                                                                                    std::vector<read::Read> reads,
                                                                                    fast_profile::Sampler<M>& sampler);

}  // namespace brontive::source_evidence
