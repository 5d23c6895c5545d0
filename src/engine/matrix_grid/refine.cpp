#include <cmath>
#include <limits>

#include "engine/matrix_grid/grid.h"
#include "core/aztec_frontend/decoder.h"
#include "multiformat/aztec/decode.h"

namespace brontive::matrix_grid {
namespace {

struct BullsEye {
    std::uint64_t side;    // modules across the bull's-eye with its innermost ring of data
    std::uint64_t centre;  // index of the centre module
};

// Compact symbols first: their bull's-eye is the smaller one.
constexpr BullsEye kBullsEyes[] = {{9, 4}, {13, 6}};
constexpr float kStepFactors[] = {0.3f, 0.15f, 0.075f};

// Mean agreement (0 … 255) of the bull's-eye sampled over q with dark even rings and light odd
// ones; minus infinity when the read is refused.
float score(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
            const Corners& q, const BullsEye& eye, std::uint64_t& budget) {
    const auto grid = sample(gray, width, height, q, eye.side, eye.side, 0.0f, budget);
    if (!grid) return -std::numeric_limits<float>::infinity();
    float sum = 0.0f;
    for (std::uint64_t r = 0; r < eye.side; ++r) {
        for (std::uint64_t k = 0; k < eye.side; ++k) {
            const std::uint64_t dr = r > eye.centre ? r - eye.centre : eye.centre - r;
            const std::uint64_t dk = k > eye.centre ? k - eye.centre : eye.centre - k;
            const float v = static_cast<float>((*grid)[r * eye.side + k]);
            sum += std::max(dr, dk) % 2 == 0 ? 255.0f - v : v;
        }
    }
    return sum / static_cast<float>(eye.side * eye.side);
}

}  // namespace

std::optional<std::pair<multiformat::qr::Payload, Corners>> refine_aztec(
    std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
    const Corners& quad, std::uint64_t size, std::uint64_t& budget) {
    for (const BullsEye& eye : kBullsEyes) {
        auto start = reframe(quad, size, eye.side);
        if (!start) return std::nullopt;
        Corners q = *start;
        const float module =
            std::hypot(q[1].x - q[0].x, q[1].y - q[0].y) / static_cast<float>(eye.side);
        float best = score(gray, width, height, q, eye, budget);
        // Climbs from the rough corners, one coordinate at a time: a trial is taken only when
        // it agrees strictly better with the rings than everything seen so far.
        for (float factor : kStepFactors) {
            const float step = factor * module;
            for (int pass = 0; pass < 2; ++pass) {
                bool improved = false;
                for (std::size_t i = 0; i < 4; ++i) {
                    for (float Point::*axis : {&Point::x, &Point::y}) {
                        const Corners from = q;
                        for (float delta : {-step, step}) {
                            Corners trial = from;
                            trial[i].*axis += delta;
                            const float s = score(gray, width, height, trial, eye, budget);
                            if (s > best) {
                                best = s;
                                q = trial;
                                improved = true;
                            }
                        }
                    }
                }
                if (!improved) break;
            }
        }
        const auto symbol = reframe(q, eye.side, size);
        if (!symbol) return std::nullopt;
        for (float offset : kSamplingOffsets) {
            const auto grid = sample(gray, width, height, *symbol, size, size, offset, budget);
            if (!grid) continue;
            if (auto payload = aztec_frontend::decoder::decode_matrix_impl(grid_bits(*grid), size, aztec_frontend::decoder::kEither, std::nullopt)) {
                return std::pair{std::move(*payload), *symbol};
            }
        }
    }
    return std::nullopt;
}

}  // namespace brontive::matrix_grid
