// The binary images through which the matrix detectors look at one gray frame, built on first
// use and shared by the detectors of that frame, with caches of the rows' transition offsets.
//
// Every image is width × height bytes, row-major, stride = width, 1 = dark, 0 = light:
//   0 global Otsu image          1 local-mean image
//   2 inverse of 0               3 inverse of 1
//   4 contrast image (the darkest pixels of the frame's dark class; only when it exists)
//   5 inverse of 4
// An image and its inverse share one run cache (they have the same transitions).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brontive::multiformat::binarization {

inline constexpr std::size_t kImageCount = 6;

// Transition offsets of rows of one binary image (and of its inverse).
struct RunCache {
    struct Row {
        std::vector<std::uint32_t> offsets;  // 0, each x where pixel x differs from x - 1, width
        std::uint64_t row = 0;
    };

    static constexpr std::uint64_t kBudgetBytes = 8'126'464;
    static constexpr std::size_t kMaxRows = 1'400;

    std::vector<Row> rows;               // sorted by row index, no duplicates
    std::vector<std::uint64_t> scratch;  // reusable line of offsets
    std::uint64_t used_bytes = 0;        // 4 × the offsets stored in `rows`
    std::uint64_t budget_bytes = kBudgetBytes;
    bool full = false;                   // refused to grow once; never grows again

    // The cached entry of a row, or null.
    const Row* find(std::uint64_t row) const noexcept;

    // The offsets of row `row` of `image` (width × height bytes): from the cache when it holds
    // the row, otherwise computed from the image.
    void row_into(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t row,
                  std::vector<std::uint64_t>& out) const;
};

// How a full row list of a run cache grows: the capacity an insertion into an empty full list is
// budgeted for, and the capacity it really gets; a non-empty full list doubles. The list's
// capacity is managed here explicitly, so the budget counts what is really held.
struct RowGrowth {
    std::size_t first_predicted = 1;
    std::size_t first_capacity = 1;
};

// Caches the transition offsets of rows 0, step, 2 step, … of `image` (width × height bytes) that
// the cache lacks, until it holds RunCache::kMaxRows rows or its byte budget (4 bytes per
// offset, 24 per row-list entry of capacity, 8 per scratch entry of capacity) would be passed;
// either sets `full` for good. Step 0 and widths of 2^32 or more cache nothing.
void extend_run_cache(RunCache& cache, std::span<const std::uint8_t> image, std::uint64_t width,
                      std::uint64_t height, std::uint64_t step, RowGrowth growth);

// The offsets as 32-bit values (every offset of a row narrower than 2^32 fits).
std::vector<std::uint32_t> offsets_to_u32(std::span<const std::uint64_t> offsets);

class Images {
public:
    // The gray frame is borrowed for the life of the cache and must hold at least
    // width × height bytes, with width and height at least 1; anything else is an internal
    // invariant failure.
    Images(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height);

    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;
    Images(Images&&) = default;

    std::uint64_t width() const noexcept { return width_; }
    std::uint64_t height() const noexcept { return height_; }
    std::span<const std::uint8_t> gray() const noexcept { return gray_; }

    // Image i (0 … 5), built on first use. An index above 5, or 4 or 5 while the frame has no
    // contrast image (ask has_qr_contrast first), is an internal invariant failure.
    std::span<const std::uint8_t> get(std::size_t i);

    struct WithRuns {
        std::span<const std::uint8_t> image;
        const RunCache& runs;
    };
    // Image i with its run cache, after caching rows 0, step, 2 step, … as far as the cache's
    // row and byte limits allow. Step 0 caches nothing.
    WithRuns get_with_runs(std::size_t i, std::uint64_t step);

    // Whether the frame has a contrast image (an Otsu split whose lowest occupied level lies at
    // least 6 levels below it, and a second split inside the dark class); decided once.
    bool has_qr_contrast();
    std::uint8_t contrast_threshold() const noexcept { return contrast_threshold_; }

    // Whether images 0 and 1 are identical, so that the detectors may skip images 1 and 3;
    // decided once per frame, by whichever detector asks first.
    bool local_equals_global();

private:
    enum : std::uint8_t { kContrastUntested = 0, kContrastAbsent = 1, kContrastPresent = 2 };
    enum : std::uint8_t { kDiffer = 0, kEqual = 1, kUncompared = 2 };

    static std::size_t cache_index(std::size_t i) noexcept { return i < 4 ? i % 2 : 2; }
    std::vector<std::uint8_t> build(std::size_t i);

    std::array<std::optional<std::vector<std::uint8_t>>, kImageCount> images_;
    std::array<std::optional<RunCache>, 3> run_caches_;
    std::span<const std::uint8_t> gray_;  // exactly width × height bytes
    std::uint64_t width_;
    std::uint64_t height_;
    std::uint8_t contrast_ = kContrastUntested;
    std::uint8_t contrast_threshold_ = 0;
    std::uint8_t local_equals_global_ = kUncompared;
};

// The texture test: false when nearly all edge energy of the binary image within `radius` of
// (cx, cy) runs in one direction (stripes, text lines), true otherwise, and true whenever the
// window holds too few samples or edges to tell.
bool has_two_directions(std::span<const std::uint8_t> image, std::uint64_t width,
                        std::uint64_t height, float cx, float cy, float radius);

}  // namespace brontive::multiformat::binarization

namespace brontive::multiformat::qr_detect {

// A new binary image of the first width × height gray bytes: `local` false gives the global
// Otsu image, `local` true the local-mean image (dark when more than 5 levels below the mean of
// the 33 × 33 window around the pixel, cut at the frame's edges).
std::vector<std::uint8_t> binarize(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, bool local);
inline constexpr bool kLocalMean = true;
inline constexpr bool kGlobalOtsu = false;

}  // namespace brontive::multiformat::qr_detect
