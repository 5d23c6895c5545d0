/*
 * Reads a symbol whose modules lie along bowed rows or columns by guessing the bow from its timing
 * patterns. Each trial bend shifts module positions before the homography maps them to pixels, and
 * is ranked by how many timing modules then show the right colour. The best few are sampled into a
 * full module matrix through that same shift and passed to the decoder, and the first payload ends
 * the search.
 */
#include "multiformat/qr_detect/curved.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "multiformat/qr/decode.h"
#include "multiformat/qr/plausibility.h"
#include "multiformat/qr_detect/binary_view.h"
#include "multiformat/qr_detect/fit.h"

namespace brontive::multiformat::qr_detect::curved {
namespace {

constexpr std::size_t kMaxTried = 6;
constexpr std::array<float, 3> kPeaks = {0.35f, 0.5f, 0.65f};

struct Candidate {
    std::uint64_t agreement;
    Bend bend;
};

// Timing modules l = 8 … dim − 9 that read as expected (dark for even l) under the bend, along
// row 6 for axis 0 and column 6 for axis 1.
std::uint64_t timing_agreement(const BinaryView& view, const Homography& t, std::uint64_t dim,
                               const Bend& bend) {
    std::uint64_t agree = 0;
    for (std::uint64_t l = 8; l + 9 <= dim; ++l) {
        const Point m = bend.axis == 0 ? bent_position(bend, dim, l, 6) : bent_position(bend, dim, 6, l);
        const std::uint8_t v = view.read(map_point(t, m.x, m.y));
        // kOutside is 2, so its low bit would otherwise pass for a light module.
        if (v == kOutside) continue;
        if ((v & 1u) == (l % 2 == 0 ? 1u : 0u)) ++agree;
    }
    return agree;
}

}  // namespace

Point bent_position(const Bend& bend, std::uint64_t dim, std::uint64_t x, std::uint64_t y) {
    float u = static_cast<float>(x) + 0.5f;
    float w = static_cast<float>(y) + 0.5f;
    const float q = bend.axis == 0 ? u : w;
    // g is 0 at the centre of module 3 and 1 at that of module dim − 4. For dim 25, module 12
    // gives (12.5 − 3.5) / 18 = 0.5, and with peak 0.35 a tent of 0.5 / 0.65 ≈ 0.77. Beyond either
    // end the tent goes negative, so the outermost modules shift the opposite way.
    const float g = (q - 3.5f) / static_cast<float>(dim - 7);
    const float tent = g < bend.peak ? g / bend.peak : (1.0f - g) / (1.0f - bend.peak);
    const float shift = bend.amplitude * tent;
    if (bend.axis == 0) {
        w += shift;
    } else {
        u += shift;
    }
    return {u, w};
}

std::optional<qr::Payload> recover(std::span<const std::uint8_t> image, std::uint64_t width,
                                   std::uint64_t height, std::uint64_t dim,
                                   const Homography& transform) {
    // 177 is the largest symbol; larger values are no QR Code and would only cost time.
    if (dim < 25 || dim > 177) return std::nullopt;
    const auto view = BinaryView::make(image, width, height);
    if (!view) return std::nullopt;
    const std::uint64_t timing = dim - 16;
    // Amplitudes run in half modules up to about dim / 6: for dim 25, k reaches ±8, or ±4 modules.
    const auto reach = static_cast<std::int32_t>(dim / 3);

    std::vector<Candidate> candidates;
    for (int axis = 0; axis < 2; ++axis) {
        const std::uint64_t straight = timing_agreement(*view, transform, dim, {axis, 0.0f, 0.5f});
        // An axis whose timing pattern already fits at 90 % counts as flat; the other may still be
        // bent.
        if (10 * straight >= 9 * timing) continue;
        for (const float peak : kPeaks) {
            for (std::int32_t k = -reach; k <= reach; ++k) {
                if (k == 0) continue;
                const Bend bend{axis, static_cast<float>(k) / 2.0f, peak};
                const std::uint64_t a = timing_agreement(*view, transform, dim, bend);
                // For dim 25 there are 9 timing modules, so a bend needs at least 8 of them and
                // two more than the flat reading.
                if (a >= straight + 2 && 100 * a >= 85 * timing) candidates.push_back({a, bend});
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
        // Equal agreement favours the gentler bend; remaining ties keep the order of generation.
        if (p.agreement != q.agreement) return p.agreement > q.agreement;
        return std::fabs(p.bend.amplitude) < std::fabs(q.bend.amplitude);
    });
    if (candidates.size() > kMaxTried) candidates.resize(kMaxTried);

    std::vector<std::uint8_t> matrix(dim * dim);
    for (const Candidate& c : candidates) {
        auto sample = [&](std::uint64_t x, std::uint64_t y) {
            const Point m = bent_position(c.bend, dim, x, y);
            return view->read(map_point(transform, m.x, m.y));
        };
        if (!qr::plausible_image_header(dim, sample)) continue;
        for (std::uint64_t y = 0; y < dim; ++y) {
            for (std::uint64_t x = 0; x < dim; ++x) {
                const std::uint8_t v = sample(x, y);
                // A bent grid that leaves the image ends the whole recovery: the symbol
                // then reaches the frame's edge, where no bend is measured reliably.
                if (v == kOutside) return std::nullopt;
                // The matrix is reused between candidates without clearing, since a pass that
                // reaches the decoder has overwritten every module.
                matrix[y * dim + x] = v;
            }
        }
        if (auto payload = qr::decode_matrix(matrix, dim)) return payload;
        // The transposed matrix covers a mirrored symbol.
        if (auto payload = qr::decode_matrix(transpose_modules(matrix, dim), dim)) return payload;
    }
    return std::nullopt;
}

}  // namespace brontive::multiformat::qr_detect::curved
