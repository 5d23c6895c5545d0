// The binary images of one gray frame that the QR front end of the detection cores looks at,
// built only when first asked for and kept for the frame, with bounded caches of the transition
// offsets of sampled rows. The Aztec front end of the cores uses them too.
//
// Every image is width × height bytes, row-major, 1 = dark, 0 = light:
//   0 global Otsu image                    1 local-mean image
//   2 inverse of 0                         3 inverse of 1
//   4 dark sub-threshold image (gray ≤ A)  5 inverse of 4
//   6 light sub-threshold image (gray ≤ B) 7 inverse of 6
// A is a second Otsu split inside the frame's dark class, B one inside its light class; each
// exists only when its class spreads over at least 6 gray levels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization/images.h"
#include "multiformat/thresholds/thresholds.h"

namespace brontive::qr_frontend {

// The global Otsu image of any number of gray bytes: 1 where a byte is at most the Otsu level
// (128 when fewer than two values occur).
std::vector<std::uint8_t> threshold(std::span<const std::uint8_t> gray);

// 0, each offset at which a binary row changes value, and the row length.
using multiformat::transition_offsets_into;

namespace qr_detect {
using multiformat::qr_detect::binarize;
}  // namespace qr_detect

namespace binarization {

inline constexpr std::size_t kVariantCount = 8;

using multiformat::binarization::has_two_directions;
using multiformat::binarization::offsets_to_u32;
using multiformat::binarization::RunCache;

struct SplitState {
    enum class Kind : std::uint8_t { Unmeasured, Absent, Present };
    Kind kind = Kind::Unmeasured;
    std::uint8_t threshold = 0;  // when Present

    bool present() const noexcept { return kind == Kind::Present; }
};

// Whether variants 0 and 1 are byte-identical.
enum class Sameness : std::uint8_t { Unknown, Yes, No };

class Images {
public:
    // The creator guarantees width ≥ 1, height ≥ 1 and at least width × height gray bytes; only
    // the first width × height are ever read (a reused buffer may hold more).
    Images(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height);

    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;

    std::uint64_t width() const noexcept { return width_; }
    std::uint64_t height() const noexcept { return height_; }

    // Variant t, built on first use (an inverse builds and keeps its base too). An index above 7,
    // variant 4 or 5 before has_qr_contrast returned true, or 6 or 7 while the light split is
    // not present, is an internal invariant failure.
    std::span<const std::uint8_t> get(std::size_t t);

    struct WithRuns {
        std::span<const std::uint8_t> image;
        const RunCache& runs;
    };
    // Variant t with its run cache (shared by a variant and its inverse), after caching rows 0,
    // step, 2 step, … as far as the cache's limits allow.
    WithRuns get_with_runs(std::size_t t, std::uint64_t step);

    // Measures both sub-thresholds on the first call; whether the dark split A exists.
    bool has_qr_contrast();
    const SplitState& dark_split() const noexcept { return dark_split_; }
    const SplitState& light_split() const noexcept { return light_split_; }

    Sameness zero_equals_one_state() const noexcept { return zero_equals_one_; }
    // Decides on the first call, building variants 0 and 1, whether they are identical.
    bool zero_equals_one();

    static constexpr std::size_t run_cache_index(std::size_t t) noexcept {
        return t < 4 ? t % 2 : 2 + (t - 4) / 2;
    }

private:
    std::vector<std::uint8_t> build(std::size_t t);

    std::array<std::optional<std::vector<std::uint8_t>>, kVariantCount> variants_;
    std::array<std::optional<RunCache>, 4> runs_;
    std::span<const std::uint8_t> gray_;  // exactly width × height bytes
    std::uint64_t width_;
    std::uint64_t height_;
    SplitState dark_split_;
    SplitState light_split_;
    Sameness zero_equals_one_ = Sameness::Unknown;
};

}  // namespace binarization
}  // namespace brontive::qr_frontend
