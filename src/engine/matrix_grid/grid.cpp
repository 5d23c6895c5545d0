/*
 * Turns quadrilaterals in a gray frame into module bits, and decoded payloads back into
 * detections. A read goes through sample, which charges the caller's budget, projects each module
 * centre into the image and interpolates it with gray_at; grid_bits then thresholds the samples
 * into the row-major bits the decoders take. reframe carries a quadrilateral between concentric
 * module squares, so corners fitted on an Aztec bull's-eye can be extended to the whole symbol.
 * The budget is the only state shared between calls.
 */
#include "engine/matrix_grid/grid.h"

#include <algorithm>
#include <cmath>

#include "multiformat/aztec/decode.h"
#include "multiformat/thresholds/thresholds.h"

namespace brontive::matrix_grid {

namespace qr_detect = multiformat::qr_detect;

// Width and height must be nonzero, because the bounds use width - 1 and height - 1 unsigned;
// sample checks this before its first call.
std::optional<float> gray_at(std::span<const std::uint8_t> gray, std::uint64_t width,
                             std::uint64_t height, Point p) noexcept {
    const float x = p.x - 0.5f, y = p.y - 0.5f;
    // NaN fails every comparison, so only the explicit finiteness test keeps it from the integer
    // casts below, where it would be undefined.
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0f || y < 0.0f ||
        x > static_cast<float>(width - 1) || y > static_cast<float>(height - 1)) {
        return std::nullopt;
    }
    const auto x0 = static_cast<std::uint64_t>(std::floor(x));
    const auto y0 = static_cast<std::uint64_t>(std::floor(y));
    // On the last pixel centre the right or lower neighbour would lie outside the image. With
    // width 10 and p.x = 9.5, x is 9 and x1 stays 9 instead of 10; fx is 0 there, so the result is
    // unaffected.
    const std::uint64_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    auto g = [&](std::uint64_t i, std::uint64_t j) { return static_cast<float>(gray[j * width + i]); };
    return (1.0f - fy) * ((1.0f - fx) * g(x0, y0) + fx * g(x1, y0)) +
           fy * ((1.0f - fx) * g(x0, y1) + fx * g(x1, y1));
}

std::optional<std::vector<std::uint8_t>> sample(std::span<const std::uint8_t> gray,
                                                std::uint64_t width, std::uint64_t height,
                                                const Corners& quad, std::uint64_t cols,
                                                std::uint64_t rows, float offset,
                                                std::uint64_t& budget) {
    if (rows != 0 && cols > UINT64_MAX / rows) return std::nullopt;
    const std::uint64_t count = cols * rows;
    if (count > budget) return std::nullopt;
    budget -= count;

    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    const auto h = qr_detect::homography({{{0, 0}, {fc, 0}, {fc, fr}, {0, fr}}}, quad);
    if (!h) return std::nullopt;
    // Dividing instead of multiplying keeps width × height from overflowing; the zero tests come
    // first because they guard the division.
    if (width == 0 || height == 0 || height > gray.size() / width) return std::nullopt;

    std::vector<std::uint8_t> grid;
    grid.reserve(count);
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < cols; ++c) {
            const float u = (static_cast<float>(c) + 0.5f) + offset;
            const float v = (static_cast<float>(r) + 0.5f) + offset;
            const auto value = gray_at(gray, width, height, qr_detect::map_point(*h, u, v));
            // One missing centre discards the whole grid, so callers can index a returned grid as
            // r * cols + c without checking its length.
            if (!value) return std::nullopt;
            grid.push_back(static_cast<std::uint8_t>(std::clamp(std::round(*value), 0.0f, 255.0f)));
        }
    }
    return grid;
}

std::optional<Corners> reframe(const Corners& quad, std::uint64_t from, std::uint64_t to) {
    // Both squares are centred on the origin, which makes them concentric under one projective
    // map. From 9 to 27, s is 4.5 and t is 13.5, so the corners are extrapolated threefold along
    // with any error in them.
    const float s = static_cast<float>(from) / 2.0f;
    const auto h = qr_detect::homography({{{-s, -s}, {s, -s}, {s, s}, {-s, s}}}, quad);
    if (!h) return std::nullopt;
    const float t = static_cast<float>(to) / 2.0f;
    return Corners{qr_detect::map_point(*h, -t, -t), qr_detect::map_point(*h, t, -t),
                   qr_detect::map_point(*h, t, t), qr_detect::map_point(*h, -t, t)};
}

std::vector<std::uint8_t> grid_bits(std::span<const std::uint8_t> samples) {
    std::array<std::uint64_t, 256> histogram{};
    for (std::uint8_t v : samples) ++histogram[v];
    // The histogram covers only this grid's samples, so lighting elsewhere in the frame cannot
    // shift the level.
    const std::uint8_t level = multiformat::otsu_level(histogram);
    std::vector<std::uint8_t> bits(samples.size());
    std::transform(samples.begin(), samples.end(), bits.begin(),
                   [level](std::uint8_t v) { return static_cast<std::uint8_t>(v <= level); });
    return bits;
}

multiformat::Detection detection(multiformat::qr::Payload payload, const Corners& corners,
                                 std::uint32_t group, std::uint64_t support) {
    return multiformat::qr::to_detection(group == kDataMatrixGroup ? "DataMatrix" : "Aztec",
                                         std::move(payload), quad_of(corners), support);
}

std::vector<std::uint64_t> full_aztec_sizes() {
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t layers = 1; layers <= 32; ++layers) {
        sizes.push_back(multiformat::aztec::full_size(layers));
    }
    return sizes;
}

Corners corners_of(const multiformat::Quad& q) noexcept {
    return {Point{q[0], q[1]}, Point{q[2], q[3]}, Point{q[4], q[5]}, Point{q[6], q[7]}};
}

multiformat::Quad quad_of(const Corners& c) noexcept {
    return {c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y};
}

}  // namespace brontive::matrix_grid
