// Deblur recovery: the best confident proposal that nothing read is resampled into an upright
// raster of at most three samples per module; when the raster is smeared along its reading
// direction, an echo is removed on either side and a Gaussian blur is undone, and each of the
// three sharpened copies is rescanned with the proposal as the only region. The first well
// supported new barcode inside the proposal that the source does not contradict is admitted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/frame/barcode.h"
#include "core/sampling/fast_profile.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "support/expected.h"

namespace brontive::deblur {

// An upright raster of one crop: columns run along the reading direction. Raster point (c, r)
// lies at origin + c * along + r * across in the image; sample (c, r) is taken around
// (c + 0.5, r + 0.5).
struct Upright {
    std::vector<double> values;  // width x height, row-major, gray levels 0..255
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Point origin;
    Point along;   // image step of one column
    Point across;  // image step of one row: along turned a quarter
    double module = 0;  // expected module width in samples
    double scale = 0;   // image pixels per sample

    // Fills rows first .. end - 1 with the (supersampled) bilinear gray of the image; a pixel's
    // gray is its byte, or (77 R + 150 G + 29 B) / 256 kept as a real.
    void fill(const sampling::ImageView& image, std::uint64_t first, std::uint64_t end);

    Point to_image(Point raster) const noexcept;
    Point to_raster(Point image) const noexcept;
    Quad to_image(const Quad& raster) const noexcept;
    Quad to_raster(const Quad& image) const noexcept;
};

// Longest side of the raster in samples, and the narrowest crop edge worth resampling.
inline constexpr std::uint64_t kMaxSide = 1600;
inline constexpr double kMinCropLength = 40;

// The geometry of the raster for a crop quad (values sized and zeroed), or false when the crop's
// reading edge is shorter than 40 px, the raster would be under 64 x 8 samples, or the quad is
// not finite.
bool plan(Upright& raster, const Quad& crop);

// The absolute differences of neighbouring samples.
std::vector<double> row_gradients(std::span<const double> segment);

// The 2r + 1 taps exp(-0.5 ((i - r) / sigma)^2).
std::vector<double> gaussian_taps(std::uint64_t r, double sigma);

// The raster with the echo removed (forward: the weaker copy lies towards higher columns), into
// `out`, sized like the raster. The filter is recursive along each row; the first
// max(floor(shift), 1) samples of a row stay.
void deghost(const Upright& raster, bool backward, double shift, std::vector<double>& out);

// Three rounds of iterative deconvolution of a Gaussian blur of 0.7 modules along the rows.
void deconvolve(const Upright& raster, std::vector<double>& out, std::vector<double>& scratch);

// Fills the middle rows and measures the median ratio of strong gradients to row contrast; true
// when some middle row has a contrast above 20 and the median is at most 0.6 (the crop is
// blurred). The remaining rows are filled only then.
bool measure_and_fill_blurred(Upright& raster, const sampling::ImageView& image, std::vector<double>& scratch);

// Gray bytes of a variant: each value clamped to 0..255 and rounded half away from zero.
void to_bytes(std::span<const double> values, std::vector<std::uint8_t>& out);

// The pass's buffers, owned by the scanner and reused from scan to scan.
struct Workspace {
    Upright raster;
    std::vector<double> variant;
    std::vector<double> scratch;
    std::vector<std::uint8_t> bytes;
};

// The mode's core scan of the rescan raster with one region: the quad to scan and the envelope
// (the same quad with the crop's score) for the region masks. Answers the frame's barcodes.
using Rescan = std::function<Expected<std::vector<frame::Barcode>, sampling::Error>(
    const sampling::ImageView& raster, const Envelope& region)>;

// The source contradiction test with the scanner's line sampler.
using Contradiction = std::function<Expected<bool, sampling::Error>(const Quad& polygon,
                                                                    const std::array<std::uint8_t, 13>& digits)>;

// The variants of a crop: the echo removed forwards, backwards, and the blur deconvolved.
inline constexpr std::size_t kVariants = 3;

// What the pass made of one crop (its quad and score) of one source: whether the crop is blurred,
// then its raster and each variant's rescan, as far as a pass got. Only the reads of the source
// and the rescans decide them, not the barcodes read so far.
struct CropOutcome {
    Quad crop;
    double score = 0;
    bool blurred = false;
    Upright raster;
    std::array<std::optional<std::vector<frame::Barcode>>, kVariants> found;
};

// The outcomes of the crops of one source for one rescan, as passes over it made them.
using Outcomes = std::vector<CropOutcome>;

// The pass. Status 9 when it is over, whether or not it appended one barcode to `primary`;
// otherwise the error kind of a rescan or of a contradiction test (primary then unchanged).
// With `known`, the outcomes of earlier passes over the same source with the same rescan, a
// crop's raster and rescans are taken from there where a pass made them, and added otherwise.
std::uint8_t recover_deblurred_crops(Workspace& work, const sampling::ImageView& image,
                                     std::span<const Envelope> envelopes, std::vector<frame::Barcode>& primary,
                                     const Rescan& rescan, const Contradiction& contradicted,
                                     Outcomes* known = nullptr);

}  // namespace brontive::deblur
