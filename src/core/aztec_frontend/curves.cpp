/*
 * Keeps failed symbol readings whose bull's-eye stands out in the grey frame, then reads them
 * again through bent or shifted grids. retain ranks the hypotheses; recover walks the first two
 * through a fixed schedule, calling sample for the modules, orient_modules to turn them upright
 * and the decoder to read them. The distortion is defined once, in bent, which sample and
 * bend_point share, so the reported corners follow the bend of the grid that was read. The budgets
 * belong to the caller and run down across calls.
 */
#include "core/aztec_frontend/curves.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/aztec/decode.h"
#include "multiformat/qr/payload.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/numeric.h"

namespace brontive::aztec_frontend {

using multiformat::qr_detect::Point;

std::vector<std::uint8_t> orient_modules(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                         bool mirror, std::uint64_t k) {
    // Masking with 3 takes the turn count modulo four, so 5 turns the matrix as 1 does.
    return multiformat::aztec::orient(matrix, n, static_cast<unsigned>(k & 3), mirror);
}

namespace curves {
namespace {

// The bend applied to a point relative to the symbol's centre; both bends vanish four modules
// from the centre line.
Point bent(Point p, float half, float amount, std::uint64_t axis, std::uint64_t mode) noexcept {
    float& along = axis == 0 ? p.x : p.y;
    float& across = axis == 0 ? p.y : p.x;
    // The old coordinate is copied first because `along` refers into p and the stretch overwrites
    // it.
    const float a = along;
    if (mode == 0) {
        const float r = a / half, four = 4.0f / half;
        // With half 7.5 and amount 0.1, the edge a = 7.5 has r = 1 and is scaled by 1 + 0.1 × (1 −
        // 0.284), landing near 8.04, while points nearer than four modules move slightly inwards.
        along = a * (1.0f + amount * (r * r - four * four));
    } else {
        // With half 7.5 and amount 0.1, the edge shifts sideways by 0.1 × (56.25 − 16) / 7.5,
        // about 0.54 modules, and the centre by about −0.21.
        across += amount * (a * a - 16.0f) / half;
    }
    return p;
}

struct Entry {
    float amount, dx, dy;
};
// The flat grid comes first, then four shifts without a bend, then bends of growing strength in
// both directions. Since recover stops at the first success, this order decides which reading
// wins.
constexpr std::array<Entry, 13> kSchedule{{{0, 0, 0},
                                           {0, -0.15f, 0},
                                           {0, 0.15f, 0},
                                           {0, 0, -0.15f},
                                           {0, 0, 0.15f},
                                           {-0.05f, 0, 0},
                                           {0.05f, 0, 0},
                                           {-0.1f, 0, 0},
                                           {0.1f, 0, 0},
                                           {-0.2f, 0, 0},
                                           {0.2f, 0, 0},
                                           {-0.3f, 0, 0},
                                           {0.3f, 0, 0}}};

}  // namespace

void retain(std::vector<Candidate>& list, const GrayRef& image, Candidate candidate) {
    const Transform& t = candidate.transform;
    const float s = static_cast<float>(candidate.size) / 2.0f;
    const float d = 1.0f + (t[6] + t[7]) * s;
    // Moves the grid origin from the symbol's corner to its centre, where refinement::score
    // expects it. The shift changes the homography's implied last element from 1 to d, so all
    // eight values are divided by d to restore it.
    Transform centred{t[0], t[1], t[2] + (t[0] + t[1]) * s, t[3], t[4], t[5] + (t[3] + t[4]) * s,
                      t[6], t[7]};
    for (float& v : centred) v /= d;
    const float score =
        refinement::score(image.gray, image.width, image.height, centred, image.variant);
    // The bull's-eye's dark rings must average at least 8 grey levels below its light rings, in
    // the variant's polarity; an infinite score means a sample fell outside the frame.
    if (!std::isfinite(score) || score > -8.0f) return;
    candidate.score = score;
    list.push_back(candidate);
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
        return total_order_less(a.score, b.score);
    });
    if (list.size() > kRetained) list.resize(kRetained);
}

std::optional<std::vector<std::uint8_t>> sample(const GrayRef& image, const Transform& transform,
                                                std::uint64_t n, const Bend& bend,
                                                std::uint64_t& budget, bool& truncated) {
    const std::uint64_t cost = n * n;
    // The bound on n also guards the product above: up to UINT32_MAX the square fits in 64 bits,
    // and a larger n is refused before the cost is used.
    if (n > UINT32_MAX || budget < cost) {
        truncated = true;
        return std::nullopt;
    }
    // Paid before any pixel is read, so a grid that turns out to leave the frame still costs n².
    budget -= cost;
    if (image.width == 0 || image.gray.size() / image.width < image.height) return std::nullopt;
    const float half = static_cast<float>(n) / 2.0f;
    std::vector<std::uint8_t> values(cost);
    for (std::uint64_t r = 0; r < n; ++r) {
        for (std::uint64_t c = 0; c < n; ++c) {
            Point p{static_cast<float>(c) + 0.5f - half, static_cast<float>(r) + 0.5f - half};
            p = bent(p, half, bend.amount, bend.axis, bend.mode);
            // The shift is added after the bend, in grid modules, and adding half returns to the
            // corner origin that the transform expects.
            const Point q = multiformat::qr_detect::map_point(
                transform, half + p.x + bend.dx, half + p.y + bend.dy);
            // Mapped positions count from pixel edges while bilinear counts from pixel centres,
            // hence the half pixel.
            const float x = q.x - 0.5f, y = q.y - 0.5f;
            if (!inside_for_bilinear(x, y, image.width, image.height)) return std::nullopt;
            const float v = std::round(bilinear(image.gray, image.width, x, y));
            values[r * n + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
    const bool invert = inverted_variant(image.variant);
    std::vector<std::uint8_t> modules(cost);
    if (bend.mode != 2) {
        std::array<std::uint64_t, 256> histogram{};
        for (std::uint8_t v : values) ++histogram[v];
        const std::uint8_t level = multiformat::otsu_level(histogram);
        // Values at or below the level become 1; for an inverted variant the comparison is
        // flipped, so 1 still marks the symbol's own dark modules.
        for (std::uint64_t i = 0; i < cost; ++i) modules[i] = (values[i] <= level) != invert;
        return modules;
    }
    // Summed-area table over (n + 1) × (n + 1).
    const std::uint64_t m = n + 1;
    std::vector<std::uint64_t> sums(m * m, 0);
    for (std::uint64_t r = 0; r < n; ++r)
        for (std::uint64_t c = 0; c < n; ++c)
            sums[(r + 1) * m + c + 1] = values[r * n + c] + sums[r * m + c + 1] +
                                        sums[(r + 1) * m + c] - sums[r * m + c];
    for (std::uint64_t r = 0; r < n; ++r) {
        // The ranges are half open and clipped at the matrix edge: with n = 15, row 1 uses rows 0
        // to 4 and row 7 uses rows 4 to 10.
        const std::uint64_t r0 = r >= 3 ? r - 3 : 0, r1 = std::min(n, r + 4);
        for (std::uint64_t c = 0; c < n; ++c) {
            const std::uint64_t c0 = c >= 3 ? c - 3 : 0, c1 = std::min(n, c + 4);
            const std::uint64_t sum = sums[r1 * m + c1] - sums[r0 * m + c1] - sums[r1 * m + c0] +
                                      sums[r0 * m + c0];
            const std::uint64_t count = (r1 - r0) * (c1 - c0);
            // Compares with the neighbourhood mean without dividing: for 49 samples summing to
            // 4900, a value of 99 gives 4851 and counts as dark, while 100 does not.
            modules[r * n + c] = (values[r * n + c] * count < sum) != invert;
        }
    }
    return modules;
}

Point bend_point(Point grid, const Candidate& candidate, float amount, std::uint64_t axis,
                 std::uint64_t mode) {
    const float half = static_cast<float>(candidate.size) / 2.0f;
    const Point p = bent({grid.x - half, grid.y - half}, half, amount, axis, mode);
    return multiformat::qr_detect::map_point(candidate.transform, half + p.x, half + p.y);
}

std::optional<multiformat::Detection> recover(const GrayRef& image,
                                              const std::vector<Candidate>& list,
                                              std::uint64_t support, std::uint64_t& budget_0,
                                              std::uint64_t& budget_1, std::uint64_t& budget_2,
                                              bool& truncated) {
    const std::size_t tried = std::min<std::size_t>(list.size(), 2);
    std::uint64_t* budgets[3] = {&budget_0, &budget_1, &budget_2};
    // The mode is the outer loop, so both candidates go through the whole stretch schedule before
    // either is bowed.
    for (std::uint64_t mode = 0; mode < 3; ++mode) {
        for (std::size_t i = 0; i < tried; ++i) {
            const Candidate& cand = list[i];
            const std::uint64_t n = cand.size;
            for (const Entry& e : kSchedule) {
                // A bow of amount zero is the same grid and threshold as the flat stretch already
                // tried in mode 0.
                if (mode == 1 && e.amount == 0.0f) continue;
                // Mode 2 runs only the flat entry, so what it changes is the threshold and not the
                // grid.
                if (mode == 2 && (e.amount != 0.0f || e.dx != 0.0f || e.dy != 0.0f)) continue;
                // Without a bend the axis makes no difference, so one pass is enough.
                for (std::uint64_t axis = 0; axis < (e.amount != 0.0f ? 2u : 1u); ++axis) {
                    const Bend bend{axis, e.dx, e.dy, mode, e.amount};
                    const auto matrix =
                        sample(image, cand.transform, n, bend, *budgets[mode], truncated);
                    // Running out of budget does not end the search: a smaller candidate or the
                    // next mode's own budget may still pay.
                    if (!matrix) continue;
                    const auto oriented = orient_modules(*matrix, n, cand.mirror != 0, cand.rotation);
                    // cand.compact names one kind, so the mode message read earlier must appear
                    // again, which keeps a distorted grid from decoding as some other symbol.
                    auto payload = decoder::decode_matrix_impl(oriented, n, cand.compact, cand.mode);
                    if (!payload) continue;
                    multiformat::Quad polygon{};
                    bool finite = true;
                    const Point corners[4] = {{0, 0},
                                              {static_cast<float>(n), 0},
                                              {static_cast<float>(n), static_cast<float>(n)},
                                              {0, static_cast<float>(n)}};
                    for (int k = 0; k < 4; ++k) {
                        const Point q = bend_point(corners[k], cand, e.amount, axis, mode);
                        polygon[2 * k] = q.x;
                        polygon[2 * k + 1] = q.y;
                        finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
                    }
                    if (!finite) continue;
                    return multiformat::qr::to_detection("Aztec", std::move(*payload), polygon,
                                                         support);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace curves
}  // namespace brontive::aztec_frontend
