#include "multiformat/scan/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "multiformat/aztec/detect.h"
#include "multiformat/binarization/images.h"
#include "multiformat/databar/databar.h"
#include "multiformat/databar/expanded.h"
#include "multiformat/datamatrix/detect.h"
#include "multiformat/linear/linear.h"
#include "multiformat/scan/linear_geometry.h"
#include "multiformat/scan/matrix_memo.h"
#include "multiformat/maxicode/detect.h"
#include "multiformat/pdf417/detect.h"
#include "multiformat/qr_detect/detect.h"
#include "multiformat/qr_enhance/sharpen.h"
#include "multiformat/detections/regions.h"
#include "multiformat/short_retail/retail_gray.h"
#include "multiformat/short_retail/retail_profile.h"
#include "multiformat/scan/scan_groups.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/format.h"
#include "support/numeric.h"

namespace brontive::multiformat {
namespace {

// Symbologies that the clipped-Otsu binarisation retries and its decoding mask.
constexpr std::uint32_t kClippedSymbologies = format::Set::kRetail | format::Code128 | format::Code39 | format::ITF;
constexpr std::uint32_t kClippedMask = kClippedSymbologies | format::Set::kAddOnPolicy;
// Decoding masks of the gray-profile modes: EAN-8 (from Thorough on UPC-E too) with the add-on bits.
constexpr std::uint32_t kProfileMask = format::EAN8 | format::Set::kAddOnPolicy;
constexpr std::uint32_t kSharpenedMask = format::Set::kShortRetail | format::Set::kAddOnPolicy;
// Lines shorter than this cannot hold a symbol worth reading.
constexpr std::size_t kMinLineSamples = 40;
// Largest image for which the QR detector is repeated on a sharpened copy.
constexpr std::uint64_t kSharpenedQrPixels = 1u << 20;
// Which way a reading runs along its line: decode_reading's `reversed`.
constexpr bool kForwards = false;
constexpr bool kBackwards = true;

struct Found {
    std::vector<Detection> detections;
    bool truncated = false;
};

// ---------------------------------------------------------------------------------------------
// Matrix detectors. Each one is reached through exactly one function below; a detector that is
// not part of the library yet finds nothing. The detectors of one gray image share one cache of
// binary images (each builds the images it needs on first use, later ones reuse them); the
// cache belongs to that image alone, so a sharpened copy gets a cache of its own.

struct MatrixImages {
    explicit MatrixImages(const GrayImage& gray)
        : image(gray), cache(gray.pixels, gray.width, gray.height) {}

    GrayImage image;
    binarization::Images cache;
};

// QR Code on the cache's first four binary images, or six; extra_recovery also tries damaged
// and partly found symbols. Located but undecoded symbols go to `regions` as "QRCode".
Found detect_qr(MatrixImages& images, regions::Regions& regions, bool six_images,
                bool extra_recovery) {
    auto [detections, truncated] =
        qr_detect::detect_with_recovery(images.image.width, images.image.height, regions,
                                        images.cache, six_images, extra_recovery);
    return {std::move(detections), truncated};
}

// The QR detector again on an unsharp-masked copy of the image, with a cache of its own; both
// are released when the call returns.
Found detect_qr_sharpened(const GrayImage& image, regions::Regions& regions, bool six_images,
                          bool extra_recovery) {
    const std::vector<std::uint8_t> sharp =
        qr_enhance::sharpen(image.pixels, image.width, image.height);
    if (sharp.empty()) return {};
    GrayImage copy = image;
    copy.pixels = sharp;
    MatrixImages images(copy);
    return detect_qr(images, regions, six_images, extra_recovery);
}

Found detect_data_matrix(MatrixImages& images, regions::Regions& regions) {
    auto [detections, truncated] =
        dm_detect::detect(images.image.width, images.image.height, regions, images.cache);
    return {std::move(detections), truncated};
}

Found detect_aztec(MatrixImages& images, regions::Regions& regions) {
    auto [detections, truncated] =
        aztec_detect::detect(images.image.width, images.image.height, regions, images.cache);
    return {std::move(detections), truncated};
}

Found detect_maxicode(MatrixImages& images, regions::Regions& regions) {
    auto [detections, truncated] =
        maxicode_detect::detect(images.image.width, images.image.height, regions, images.cache);
    return {std::move(detections), truncated};
}

// PDF417 works on the gray image itself, not on the binary cache.
Found detect_pdf417(const GrayImage& image, regions::Regions& regions) {
    pdf417::DetectResult found = pdf417::detect(image.pixels, image.width, image.height, regions);
    return {std::move(found.detections), found.truncated};
}

}  // namespace

void matrix_pass(const GrayImage& image, std::uint32_t flags, ScanDepth effort,
                 regions::Regions& regions, std::vector<Detection>& found, bool& truncated,
                 const AztecSearch& aztec, MatrixMemo* memo) {
    if ((flags & format::Set::kMatrix) == 0) return;
    MatrixImages images(image);
    // Outcomes are kept and replayed only for a pass that starts with no detection in hand, as
    // the scans' own passes do: the sharpened QR Code pass drops repeats of what is in hand.
    MatrixMemo::Outcomes* kept = memo != nullptr && found.empty() ? memo->outcomes_of(image) : nullptr;
    // One detector, `detect(into, list)` adding its regions to `into` and its detections to
    // `list` and telling whether a budget ran out; its kept outcome where that is what it makes.
    auto run = [&](MatrixDetector which, std::string_view name, auto&& detect) {
        if (kept) {
            auto& slot = (*kept)[static_cast<std::size_t>(which)];
            if (!slot) {
                regions::Regions own;
                DetectorOutcome outcome;
                outcome.truncated = detect(own, outcome.detections);
                outcome.regions = std::move(own.regions);
                outcome.overflow = own.overflow;
                slot = std::move(outcome);
            }
            if (replays_onto(*slot, regions, name)) {
                replay_regions(*slot, regions);
                found.insert(found.end(), slot->detections.begin(), slot->detections.end());
                truncated = truncated || slot->truncated;
                return;
            }
        }
        truncated = detect(regions, found) || truncated;
    };
    auto taking = [](Found f, std::vector<Detection>& list) {
        for (Detection& d : f.detections) list.push_back(std::move(d));
        return f.truncated;
    };
    if (flags & format::QRCode) {
        const bool six_images = effort >= ScanDepth::Thorough;
        const bool extra_recovery = effort >= ScanDepth::Exhaustive;
        run(qr_detector(effort), "QRCode", [&](regions::Regions& into, std::vector<Detection>& list) {
            bool cut = taking(detect_qr(images, into, six_images, extra_recovery), list);
            if (effort >= ScanDepth::Thorough && image.width * image.height <= kSharpenedQrPixels) {
                Found again = detect_qr_sharpened(image, into, six_images, extra_recovery);
                cut = cut || again.truncated;
                for (Detection& d : again.detections) {
                    if (!repeats_detection(list, d)) list.push_back(std::move(d));
                }
            }
            return cut;
        });
    }
    if (flags & format::DataMatrix) {
        run(MatrixDetector::DataMatrix, "DataMatrix", [&](regions::Regions& into, std::vector<Detection>& list) {
            return taking(detect_data_matrix(images, into), list);
        });
    }
    if (flags & format::Aztec) {
        if (aztec) {
            truncated = aztec(images.cache, regions, found) || truncated;
        } else {
            run(MatrixDetector::Aztec, "Aztec", [&](regions::Regions& into, std::vector<Detection>& list) {
                return taking(detect_aztec(images, into), list);
            });
        }
    }
    if (flags & format::MaxiCode) {
        run(MatrixDetector::MaxiCode, "MaxiCode", [&](regions::Regions& into, std::vector<Detection>& list) {
            return taking(detect_maxicode(images, into), list);
        });
    }
    if (flags & format::PDF417) {
        run(MatrixDetector::PDF417, "PDF417", [&](regions::Regions& into, std::vector<Detection>& list) {
            return taking(detect_pdf417(image, into), list);
        });
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Stacked DataBar and DataBar Expanded symbols are assembled from every sampled line, in both
// reading directions, by two accumulators that live for one scan.

using LineReading = databar::ScanLine;

class StackedAccumulators {
public:
    explicit StackedAccumulators(std::uint32_t flags)
        : databar_((flags & format::DataBar) != 0), expanded_((flags & format::DataBarExpanded) != 0) {}

    void observe(const LineReading& line, std::uint32_t mask) {
        if (databar_ && (mask & format::DataBar)) halves_.observe(line);
        if (expanded_ && (mask & format::DataBarExpanded)) pairs_.observe(line);
    }

    // Appends the DataBar detections, then the DataBar Expanded ones.
    void finish(float step, std::vector<Detection>& out, bool& truncated) {
        const auto take = [&](databar::Finished f) {
            for (Detection& d : f.detections) out.push_back(std::move(d));
            truncated = truncated || f.truncated;
        };
        take(std::move(halves_).finish(step));
        take(std::move(pairs_).finish(step));
    }

private:
    bool databar_;
    bool expanded_;
    databar::Stacked halves_;
    expanded::Stacked pairs_;
};

// ---------------------------------------------------------------------------------------------
// Linear pass.

// Bounding box of the pixels whose value differs from pixel (0, 0); outside it every pixel has
// that value, so lines and line parts there need no reading.
struct ContentBox {
    bool empty = true;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool contains(std::int64_t x, std::int64_t y) const {
        return !empty && x >= x0 && x <= x1 && y >= y0 && y <= y1;
    }
};

// Margins of one value are common and wide, so rows are searched for other values
// eight bytes at a time, against the value repeated.
constexpr std::uint64_t repeated(std::uint8_t value) { return 0x0101010101010101u * value; }

// The first position in [from, to) whose byte is not `base`, or `to`.
std::uint64_t first_other(const std::uint8_t* row, std::uint64_t from, std::uint64_t to, std::uint8_t base) {
    std::uint64_t x = from;
    for (std::uint64_t word; x + 8 <= to; x += 8) {
        std::memcpy(&word, row + x, 8);
        if (word != repeated(base)) break;
    }
    for (; x < to; ++x) {
        if (row[x] != base) return x;
    }
    return to;
}

// The last position in [from, to) whose byte is not `base`; there must be one.
std::uint64_t last_other(const std::uint8_t* row, std::uint64_t from, std::uint64_t to, std::uint8_t base) {
    std::uint64_t x = to;
    for (std::uint64_t word; x >= from + 8; x -= 8) {
        std::memcpy(&word, row + x - 8, 8);
        if (word != repeated(base)) break;
    }
    do {
        --x;
    } while (row[x] == base);
    return x;
}

ContentBox content_box(const GrayImage& image) {
    ContentBox box;
    const std::uint8_t base = image.pixels[0];
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), x1 = -1;
    std::int64_t y0 = std::numeric_limits<std::int64_t>::max(), y1 = -1;
    for (std::uint64_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * image.width;
        const std::uint64_t first = first_other(row, 0, image.width, base);
        if (first == image.width) continue;
        const std::uint64_t last = last_other(row, first, image.width, base);
        const auto iy = static_cast<std::int64_t>(y);
        x0 = std::min(x0, static_cast<std::int64_t>(first));
        x1 = std::max(x1, static_cast<std::int64_t>(last));
        y0 = std::min(y0, iy);
        y1 = std::max(y1, iy);
    }
    if (y1 >= 0) box = ContentBox{false, x0, y0, x1, y1};
    return box;
}

bool is_axis_angle(float degrees) {
    return std::fabs(degrees) < 0.01f || std::fabs(degrees - 90.0f) < 0.01f;
}

class LinePass {
public:
    LinePass(const GrayImage& image, std::uint32_t flags, ScanDepth effort,
             regions::Regions& regions)
        : image_(image),
          flags_(flags),
          effort_(effort),
          regions_(regions),
          step_(static_cast<float>(line_step(image.width, image.height, effort))),
          clipped_present_(effort >= ScanDepth::Standard && (flags & kClippedSymbologies) != 0),
          accumulators_(flags),
          content_(content_box(image)) {}

    void run() {
        for (float degrees : line_angles(effort_)) scan_angle(degrees);
    }

    float step() const { return step_; }
    std::uint64_t lines() const { return lines_; }
    std::vector<Group>& groups() { return groups_; }
    StackedAccumulators& accumulators() { return accumulators_; }

private:
    struct Corner {
        float x;
        float y;
    };

    void scan_angle(float degrees) {
        const LineDirection dir = direction_from_degrees(degrees);
        const float radians = line_radians(degrees);
        const float w1 = static_cast<float>(image_.width - 1);
        const float h1 = static_cast<float>(image_.height - 1);
        const std::array<Corner, 4> corners{{{0.0f, 0.0f}, {w1, 0.0f}, {w1, h1}, {0.0f, h1}}};
        float t_min = INFINITY, t_max = -INFINITY, p_min = INFINITY, p_max = -INFINITY;
        for (const Corner& c : corners) {
            const float t = c.x * dir.cos + c.y * dir.sin;
            const float p = c.y * dir.cos - c.x * dir.sin;
            t_min = std::fmin(t_min, t);
            t_max = std::fmax(t_max, t);
            p_min = std::fmin(p_min, p);
            p_max = std::fmax(p_max, p);
        }
        float content_lo = INFINITY, content_hi = -INFINITY;
        if (!content_.empty) {
            const std::array<Corner, 4> box{{{float(content_.x0), float(content_.y0)},
                                             {float(content_.x1), float(content_.y0)},
                                             {float(content_.x1), float(content_.y1)},
                                             {float(content_.x0), float(content_.y1)}}};
            for (const Corner& c : box) {
                const float p = c.y * dir.cos - c.x * dir.sin;
                content_lo = std::fmin(content_lo, p);
                content_hi = std::fmax(content_hi, p);
            }
            content_lo -= 2.0f;
            content_hi += 2.0f;
        }

        axis_line_ = is_axis_angle(degrees);
        if (degrees != 0.0f && degrees != 90.0f) {
            // Positions along a diagonal line are the same for every line of the angle.
            const auto count =
                saturate_cast<std::size_t>(std::ceil(t_max - t_min)) + 1;
            along_cos_.resize(count);
            along_sin_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                const float t = t_min + static_cast<float>(i);
                along_cos_[i] = t * dir.cos;
                along_sin_[i] = t * dir.sin;
            }
        }

        has_previous_ = false;
        observations_.clear();
        for (float p = p_min + std::fmin(step_ / 2.0f, (p_max - p_min) / 2.0f); p <= p_max;
             p += step_) {
            ++lines_;
            const LinePlace place_number{lines_, p, 0.0f, radians};
            if (content_.empty || p < content_lo || p > content_hi) continue;
            float origin = 0.0f;
            if (!sample(degrees, dir, t_min, p, origin)) continue;
            if (samples_.size() < kMinLineSamples) continue;
            if (uniform(samples_)) continue;
            LinePlace place = place_number;
            place.origin = origin;
            if (has_previous_ && samples_ == previous_) {
                // Same samples as the line before: same reads, credited to this line too, and
                // the same DataBar readings shown to the accumulators at this line's place.
                for (std::size_t k = 0; k < stacked_count_; ++k) observe_stacked(stacked_[k], place);
                group_observations(groups_, observations_, place, step_);
                continue;
            }
            observations_.clear();
            stacked_count_ = 0;
            read_line(place);
            group_observations(groups_, observations_, place, step_);
            previous_ = samples_;
            has_previous_ = true;
        }
    }

    // Fills samples_ with the line at across coordinate p; false for an empty line.
    bool sample(float degrees, LineDirection dir, float t_min, float p, float& origin) {
        samples_.clear();
        origin = 0.0f;
        const std::uint64_t w = image_.width;
        const std::uint64_t h = image_.height;
        if (degrees == 0.0f) {
            const auto row = saturate_cast<std::int64_t>(std::round(p));
            if (row < 0 || static_cast<std::uint64_t>(row) >= h) return false;
            const std::uint8_t* src = image_.pixels.data() + static_cast<std::uint64_t>(row) * w;
            samples_.assign(src, src + w);
            return true;
        }
        if (degrees == 90.0f) {
            const auto col = saturate_cast<std::int64_t>(std::round(-p));
            if (col < 0 || static_cast<std::uint64_t>(col) >= w) return false;
            samples_.resize(h);
            for (std::uint64_t y = 0; y < h; ++y) {
                samples_[y] = image_.pixels[y * w + static_cast<std::uint64_t>(col)];
            }
            return true;
        }
        const DiagonalLine line{along_cos_, along_sin_, p * dir.sin, p * dir.cos};
        const auto extent = line.extent(w, h);
        if (!extent) return false;
        const std::size_t first = extent->first;
        const std::uint8_t base = image_.pixels[0];
        samples_.resize(extent->last - first + 1);
        // Rounding is monotone and t grows with the position, so each pixel coordinate moves one
        // way along the line and the positions inside the content box form one run: walks in
        // from both ends find it, and the samples of the run read their pixels unchecked.
        const auto inside = [&](std::size_t i) {
            const auto [x, y] = line.pixel(i);
            return content_.contains(x, y);
        };
        std::size_t lo = first;
        std::size_t hi = extent->last + 1;
        for (; lo < hi && !inside(lo); ++lo) samples_[lo - first] = base;
        for (; hi > lo && !inside(hi - 1); --hi) samples_[hi - 1 - first] = base;
        for (std::size_t i = lo; i < hi; ++i) {
            const auto [x, y] = line.pixel(i);
            samples_[i - first] = image_.pixels[static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)];
        }
        origin = t_min + static_cast<float>(first);
        return true;
    }

    // Thresholds the current line in each mode and decodes every mode that is not skipped.
    void read_line(const LinePlace& place) {
        const std::span<const std::uint8_t> line(samples_);

        // The global level's histogram also gives the dark class and its histogram below.
        std::array<std::uint64_t, 256> histogram = histogram_of(line);
        const std::uint8_t global_level = otsu_level(histogram);
        threshold_at_into(line, global_level, binary_);
        decode_mode(binary_, line, flags_, LineMode::kOtsu, place);
        bool clipped_enabled = false;
        std::uint8_t clip_level = 0;
        if (clipped_present_ && widths_.size() <= 15) {
            // Few runs under the global level: a dark surround may have swallowed the symbol;
            // split the dark class once more when it spans more than a few gray levels.
            int darkest = 255, lightest = 0;
            for (int v = 0; v <= global_level; ++v) {
                if (histogram[v] == 0) continue;
                darkest = std::min(darkest, v);
                lightest = v;
            }
            if (lightest - darkest > 5) {
                clipped_enabled = true;
                clip_level = static_cast<std::uint8_t>(lightest);
            }
        }

        if (effort_ >= ScanDepth::Standard) {
            threshold_into(line, kThresholdLocalMean, other_binary_);
            if (other_binary_ != binary_) decode_mode(other_binary_, line, flags_, LineMode::kLocalMean, place);
        }

        if (effort_ >= ScanDepth::Standard && axis_line_ && retail_condition()) retail_profile_modes(place);

        if (clipped_enabled) {
            // The dark class alone: the samples at or below the clip level.
            std::fill(histogram.begin() + clip_level + 1, histogram.end(), 0);
            threshold_at_into(line, otsu_level(histogram), other_binary_);
            decode_mode(other_binary_, line, flags_ & kClippedMask, LineMode::kOtsu, place);
        }
    }

    // EAN-8 (and from Thorough on UPC-E) on axis lines get three more readings from the gray
    // profile: runs following the profile's extrema, and Otsu and local-mean thresholds of a
    // sharpened copy of the line.
    bool retail_condition() const {
        return (flags_ & format::EAN8) != 0 || (effort_ >= ScanDepth::Thorough && (flags_ & format::UPCE) != 0);
    }

    void retail_profile_modes(const LinePlace& place) {
        // Profile runs (left out from Thorough on when UPC-E is selected without EAN-8),
        // with unconfirmed EAN-8 reads re-read against digit templates; then Otsu and
        // local-mean thresholds of the sharpened line, widths refined on the sharpened line.
        const std::span<const std::uint8_t> line(samples_);
        if (!(effort_ >= ScanDepth::Thorough && (flags_ & format::UPCE) != 0 && (flags_ & format::EAN8) == 0)) {
            retail_profile::runs_into(line, profile_);
            const retail_profile::Profile& profile = profile_;
            if (!profile.binary.empty()) {
                const std::uint32_t mask = flags_ & kProfileMask;
                const std::uint64_t length = profile.binary.size();
                decode_reading(profile.widths, profile.boundaries, {}, profile.binary.front() == 1,
                               kForwards, mask, LineMode::kGrayProfile, length, place);
                reversed_widths_.assign(profile.widths.rbegin(), profile.widths.rend());
                reversed_offsets_.resize(profile.boundaries.size());
                for (std::size_t k = 0; k < profile.boundaries.size(); ++k) {
                    reversed_offsets_[k] = length - profile.boundaries[profile.boundaries.size() - 1 - k];
                }
                decode_reading(reversed_widths_, reversed_offsets_, {}, profile.binary.back() == 1,
                               kBackwards, mask, LineMode::kGrayProfile, length, place);
            }
        }
        retail_profile::sharpen_row_into(line, sharpened_);
        const std::uint32_t mask = flags_ & (effort_ <= ScanDepth::Standard ? kProfileMask : kSharpenedMask);
        threshold_into(sharpened_, kThresholdOtsu, sharpened_binary_);
        const std::size_t otsu_reads = observations_.size();
        decode_mode(sharpened_binary_, sharpened_, mask, LineMode::kSharpenedOtsu, place);
        threshold_into(sharpened_, kThresholdLocalMean, other_binary_);
        if (other_binary_ != sharpened_binary_) {
            decode_mode(other_binary_, sharpened_, mask, LineMode::kSharpenedLocalMean, place);
            return;
        }
        // The same runs refined on the same line and decoded under the same mask, which holds no
        // DataBar for the accumulators to see: the Otsu reading's reads, under this reading's mode.
        static_assert((kProfileMask & (format::DataBar | format::DataBarExpanded)) == 0);
        static_assert((kSharpenedMask & (format::DataBar | format::DataBarExpanded)) == 0);
        const std::size_t otsu_end = observations_.size();
        for (std::size_t k = otsu_reads; k < otsu_end; ++k) {
            ObservedRead again = observations_[k];
            again.mode = LineMode::kSharpenedLocalMean;
            observations_.push_back(std::move(again));
        }
    }

    // Runs, widths and both readings of one binary line; `refine_on` is the gray line the edges
    // are refined on.
    void decode_mode(const std::vector<std::uint8_t>& binary, std::span<const std::uint8_t> refine_on,
                     std::uint32_t mask, LineMode line_mode, const LinePlace& place) {
        if (binary.empty()) return;
        transition_offsets_into(binary, offsets_);
        refine_run_offsets_into(offsets_, refine_on, widths_);
        const bool integer_widths = (mask & format::Codabar) != 0;
        if (integer_widths) {
            integer_widths_.resize(offsets_.size() - 1);
            for (std::size_t k = 0; k + 1 < offsets_.size(); ++k) {
                integer_widths_[k] = static_cast<float>(offsets_[k + 1] - offsets_[k]);
            }
        }
        const std::uint64_t length = binary.size();
        decode_reading(widths_, offsets_, integer_widths_, binary.front() == 1, kForwards, mask,
                       line_mode, length, place);

        reversed_widths_.assign(widths_.rbegin(), widths_.rend());
        reversed_offsets_.resize(offsets_.size());
        for (std::size_t k = 0; k < offsets_.size(); ++k) {
            reversed_offsets_[k] = length - offsets_[offsets_.size() - 1 - k];
        }
        if (integer_widths) {
            reversed_integer_.assign(integer_widths_.rbegin(), integer_widths_.rend());
        }
        decode_reading(reversed_widths_, reversed_offsets_, reversed_integer_, binary.back() == 1,
                       kBackwards, mask, line_mode, length, place);
    }

    // A reading that the DataBar accumulators saw, kept for as long as the line it was read on
    // is the last one read: a line of the same samples shows them the same runs at its own place.
    struct StackedReading {
        std::vector<float> widths;
        std::vector<std::uint64_t> offsets;
        std::uint64_t length = 0;
        bool first_is_bar = false;
        bool reversed = false;
        std::uint32_t mask = 0;
    };

    void observe_stacked(const StackedReading& r, const LinePlace& place) {
        const LineReading reading{r.widths,     r.offsets,    r.length,
                                  place.number, place.origin, place.cross,
                                  place.angle,  step_,        std::uint8_t(r.first_is_bar ? 1 : 0),
                                  r.reversed};
        accumulators_.observe(reading, r.mask);
    }

    void decode_reading(std::span<const float> widths, std::span<const std::uint64_t> offsets,
                        std::span<const float> integer_widths, bool first_is_bar, bool reversed,
                        std::uint32_t mask, LineMode line_mode, std::uint64_t length,
                        const LinePlace& place) {
        if (mask & (format::DataBar | format::DataBarExpanded)) {
            if (stacked_count_ == stacked_.size()) stacked_.emplace_back();
            StackedReading& kept = stacked_[stacked_count_++];
            kept.widths.assign(widths.begin(), widths.end());
            kept.offsets.assign(offsets.begin(), offsets.end());
            kept.length = length;
            kept.first_is_bar = first_is_bar;
            kept.reversed = reversed;
            kept.mask = mask;
            observe_stacked(kept, place);
        }
        std::vector<linear::Read> reads =
            linear::decode_impl(widths, first_is_bar, mask, linear::kEmitUnconfirmed, regions_.overflow);
        if (mask & format::Codabar) {
            std::vector<linear::Read> more =
                linear::decode_impl(integer_widths, first_is_bar, format::Codabar, linear::kEmitUnconfirmed,
                                    regions_.overflow);
            for (linear::Read& r : more) reads.push_back(std::move(r));
        }
        const std::size_t runs = offsets.size() - 1;
        for (linear::Read& read : reads) {
            if (read.first > read.end || read.end > runs) continue;
            if (line_mode == LineMode::kGrayProfile && !read.confirmed && format::is(read.format, format::EAN8)) {
                // Located on the gray profile but unverified: read the digits from the gray
                // samples themselves.
                if (auto again = retail_gray::decode(samples_, widths, read.first, reversed)) {
                    read.text = std::move(again->text);
                    read.error = again->error;
                    read.confirmed = true;
                }
            }
            // A blurred edge can turn a two-digit add-on into another valid one on every line
            // alike; such a line keeps its main symbol and says nothing of the add-on.
            if (read.add_on && !retail_gray::add_on_holds(samples_, widths, read.end, *read.add_on, reversed)) {
                read.add_on.reset();
            }
            ObservedRead obs;
            if (reversed) {
                obs.start = length - offsets[read.end];
                obs.end = length - offsets[read.first];
            } else {
                obs.start = offsets[read.first];
                obs.end = offsets[read.end];
            }
            obs.mode = line_mode;
            obs.read = std::move(read);
            observations_.push_back(std::move(obs));
        }
    }

    const GrayImage& image_;
    std::uint32_t flags_;
    ScanDepth effort_;
    regions::Regions& regions_;
    float step_;
    bool clipped_present_;
    StackedAccumulators accumulators_;
    ContentBox content_;

    std::uint64_t lines_ = 0;
    std::vector<Group> groups_;
    std::vector<ObservedRead> observations_;
    // The DataBar readings of the last line read: the first stacked_count_ of stacked_.
    std::vector<StackedReading> stacked_;
    std::size_t stacked_count_ = 0;
    bool axis_line_ = false;
    bool has_previous_ = false;
    std::vector<std::uint8_t> previous_;
    std::vector<std::uint8_t> samples_;
    std::vector<float> along_cos_;
    std::vector<float> along_sin_;
    std::vector<std::uint8_t> binary_;
    std::vector<std::uint8_t> other_binary_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint64_t> reversed_offsets_;
    std::vector<float> widths_;
    std::vector<float> reversed_widths_;
    std::vector<float> integer_widths_;
    std::vector<float> reversed_integer_;
    std::vector<std::uint8_t> sharpened_;
    std::vector<std::uint8_t> sharpened_binary_;
    retail_profile::Profile profile_;
};

}  // namespace

Scan scan_observed(const std::uint8_t* gray, std::uint64_t length, std::uint64_t width,
                   std::uint64_t height, std::uint32_t flags, ScanDepth effort) {
    if (gray == nullptr) length = 0;
    return scan_observed(std::span<const std::uint8_t>(gray, static_cast<std::size_t>(length)),
                         width, height, flags, effort);
}

Scan scan_observed(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                   std::uint32_t flags, ScanDepth effort, MatrixMemo* memo) {
    Scan scan;
    if (width == 0 || height == 0) return scan;
    if (width > std::numeric_limits<std::uint64_t>::max() / height) return scan;
    if (gray.size() < width * height) return scan;
    const GrayImage image{gray.first(static_cast<std::size_t>(width * height)), width, height};

    regions::Regions regions;
    std::vector<Detection> matrix;
    bool matrix_truncated = false;
    matrix_pass(image, flags, effort, regions, matrix, matrix_truncated, {}, memo);

    if ((flags & format::Set::kLinear) == 0) {
        linear_geometry::distinct(matrix);
        regions::retain_uncovered(regions.regions, matrix);
        scan.detections = std::move(matrix);
        scan.regions = std::move(regions.regions);
        scan.truncated = matrix_truncated || regions.overflow;
        return scan;
    }

    LinePass pass(image, flags, effort, regions);
    pass.run();
    std::vector<Detection> list;
    groups_to_results(pass.groups(), image, flags, pass.step(), list, regions);
    bool stacked_truncated = false;
    pass.accumulators().finish(pass.step(), list, stacked_truncated);
    for (Detection& d : matrix) list.push_back(std::move(d));
    linear_geometry::distinct(list);
    remove_contained_itf(list);
    regions::retain_uncovered(regions.regions, list);

    scan.detections = std::move(list);
    scan.regions = std::move(regions.regions);
    scan.lines = pass.lines();
    scan.truncated = matrix_truncated || stacked_truncated || regions.overflow;
    return scan;
}

}  // namespace brontive::multiformat
