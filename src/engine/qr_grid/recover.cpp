/*
 * Tries to read located but undecoded QR regions straight from the gray image. For each region not
 * yet covered, recover() has Recovery::region screen every corner rotation and version on a few
 * fixed modules, rank the survivors, then sample whole grids of the best and decode them. One
 * sample budget is shared by all regions of a call and only goes down, so early regions can use up
 * what later ones would need. New reads collect in found, which recover() consults before it
 * starts on the next region.
 */
#include "engine/qr_grid/recover.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/modes.h"
#include "engine/signal_recovery/retries.h"
#include "multiformat/geometry/grid.h"
#include "multiformat/qr/decode.h"
#include "multiformat/qr/plausibility.h"
#include "support/format.h"
#include "support/numeric.h"

namespace brontive::qr_grid {
namespace {

namespace qr_detect = multiformat::qr_detect;

constexpr std::size_t kMaxRegions = 8;
// Share of probes that must fall on the expected side of the threshold: of the 157 probes of a
// 21-module symbol, at most 34 may disagree.
constexpr float kMinAgreement = 0.78f;
constexpr float kMinContrast = 5.0f;

// A hypothesis that passed the probe stage. It keeps the threshold and polarity measured there, so
// that the full sampling judges modules by the same levels.
struct Candidate {
    qr_detect::Homography transform{};
    matrix_grid::Corners corners{};
    std::uint64_t dim = 0;
    float agreement = 0.0f;
    float threshold = 0.0f;
    bool inverted = false;
};

struct Recovery {
    const Mode& mode;
    std::span<const std::uint8_t> gray;
    std::uint64_t width, height;
    std::uint64_t budget;
    std::vector<multiformat::Detection> found;

    std::optional<float> at(const qr_detect::Homography& h, float u, float w) const {
        return matrix_grid::gray_at(gray, width, height, qr_detect::map_point(h, u, w));
    }

    // The probe stage of one corner assignment and version.
    std::optional<Candidate> screen(const matrix_grid::Corners& corners, std::uint64_t dim) {
        const float d = static_cast<float>(dim);
        const auto h = qr_detect::homography({{{0, 0}, {d, 0}, {d, d}, {0, d}}}, corners);
        if (!h) return std::nullopt;
        const std::vector<Probe> list = probes(dim);
        // The whole probe list is charged before sampling, even if a sample then fails. It holds
        // 157 probes at dim 21 and 469 at dim 177, so one region can cost up to 50,080 samples
        // over 40 versions and four rotations.
        if (budget < list.size()) return std::nullopt;
        budget -= list.size();
        std::vector<float> samples;
        samples.reserve(list.size());
        float dark_sum = 0.0f, light_sum = 0.0f;
        std::uint64_t dark_count = 0, light_count = 0;
        for (const Probe& p : list) {
            const auto v = at(*h, static_cast<float>(p.column) + 0.5f, static_cast<float>(p.row) + 0.5f);
            if (!v) return std::nullopt;
            samples.push_back(*v);
            (p.dark ? dark_sum : light_sum) += *v;
            ++(p.dark ? dark_count : light_count);
        }
        // Neither count can be zero here, as the finder blocks of every size from 21 up give both
        // dark and light probes.
        const float md = dark_sum / static_cast<float>(dark_count);
        const float ml = light_sum / static_cast<float>(light_count);
        const bool inverted = md > ml;
        const float t = (md + ml) * 0.5f;
        std::uint64_t mismatches = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // A sample should lie below the threshold when its probe is dark, or when it is light
            // and the symbol is inverted.
            if ((samples[i] < t) != (list[i].dark != inverted)) ++mismatches;
        }
        const float agreement =
            1.0f - static_cast<float>(mismatches) / static_cast<float>(list.size());
        // Written as negated comparisons so that a NaN also rejects the hypothesis.
        if (!(agreement >= kMinAgreement) || !(std::fabs(ml - md) >= kMinContrast)) return std::nullopt;
        return Candidate{*h, corners, dim, agreement, t, inverted};
    }

    std::optional<multiformat::qr::Payload> decode(std::span<const std::uint8_t> modules,
                                                   std::uint64_t dim) const {
        const bool plausible = multiformat::qr::plausible_image_header(
            dim, [&](std::uint64_t x, std::uint64_t y) { return modules[y * dim + x]; });
        if (!plausible) return std::nullopt;
        return multiformat::qr::decode_matrix(modules, dim);
    }

    void region(const multiformat::regions::Region& region) {
        const matrix_grid::Corners q = matrix_grid::corners_of(region.quad);
        std::vector<Candidate> candidates;
        for (std::size_t k = 0; k < 4; ++k) {
            // Rotating the list keeps its winding, so these four assignments cover the turns of a
            // symbol but not its mirror image, which the transposed decode below handles.
            const matrix_grid::Corners c{q[k], q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4]};
            for (std::uint64_t version = 1; version <= 40; ++version) {
                if (auto candidate = screen(c, 4 * version + 17)) candidates.push_back(*candidate);
            }
        }
        // Best agreement first; ties stay in order of rotation, then version, which keeps the
        // choice repeatable.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return total_order_less(b.agreement, a.agreement);
        });
        if (candidates.size() > mode.candidates) candidates.resize(mode.candidates);
        for (const Candidate& c : candidates) {
            const std::uint64_t dim = c.dim;
            for (const Offset& o : mode.offsets) {
                // A full grid costs dim squared samples, 441 at dim 21 and 31,329 at dim 177.
                // Running short ends the region, and reads of earlier regions stay in found.
                if (budget < dim * dim) return;
                budget -= dim * dim;
                std::vector<std::uint8_t> modules(dim * dim);
                bool inside = true;
                for (std::uint64_t r = 0; r < dim && inside; ++r) {
                    for (std::uint64_t col = 0; col < dim; ++col) {
                        const auto v = at(c.transform, static_cast<float>(col) + 0.5f + o.dx,
                                          static_cast<float>(r) + 0.5f + o.dy);
                        if (!v) {
                            inside = false;
                            break;
                        }
                        // One stands for a dark module in either polarity: with a threshold of
                        // 100, a sample of 40 gives 1 normally and 0 when inverted.
                        modules[r * dim + col] = static_cast<std::uint8_t>((*v < c.threshold) != c.inverted);
                    }
                }
                // A sample without a value gives up this candidate's remaining shifts; the next
                // candidate is still tried.
                if (!inside) break;
                auto payload = decode(modules, dim);
                // The mirrored reading reuses the modules already sampled, so it costs no budget.
                if (!payload) payload = decode(transpose_modules(modules, dim), dim);
                if (payload) {
                    found.push_back(multiformat::qr::to_detection(
                        "QRCode", std::move(*payload), matrix_grid::quad_of(c.corners), region.support));
                    return;
                }
            }
        }
    }
};

}  // namespace

std::vector<Probe> probes(std::uint64_t dim) {
    std::vector<Probe> out;
    if (dim < 21) return out;
    for (std::uint64_t m = 8; m + 9 <= dim; ++m) {
        out.push_back({6, m, m % 2 == 0});
        out.push_back({m, 6, m % 2 == 0});
    }
    // Centre of the far finders: at dim 21 it is 17, and the block spans modules 14 to 20, the
    // last one.
    const std::uint64_t far = dim - 4;
    for (const auto& [cx, cy] : {std::pair{std::uint64_t{3}, std::uint64_t{3}}, {far, 3}, {3, far}}) {
        for (std::uint64_t r = cy - 3; r <= cy + 3; ++r) {
            for (std::uint64_t c = cx - 3; c <= cx + 3; ++c) {
                const std::uint64_t dr = r > cy ? r - cy : cy - r, dc = c > cx ? c - cx : cx - c;
                // The larger of the two distances from the centre names the ring: 0 and 1 are the
                // dark core, 2 the light ring, 3 the dark border.
                out.push_back({c, r, std::max(dr, dc) != 2});
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> transpose_modules(std::span<const std::uint8_t> modules, std::uint64_t dim) {
    std::vector<std::uint8_t> out(dim * dim);
    // Input that is too short yields a full-size matrix of zeros, not an empty one.
    if (modules.size() < dim * dim) return out;
    for (std::uint64_t r = 0; r < dim; ++r)
        for (std::uint64_t c = 0; c < dim; ++c) out[r * dim + c] = modules[c * dim + r];
    return out;
}

multiformat::Scan recover(const Mode& mode, std::span<const std::uint8_t> gray,
                          std::uint64_t width, std::uint64_t height, const multiformat::Scan& scan,
                          std::span<const multiformat::Detection* const> detections) {
    multiformat::Scan out;
    out.truncated = true;
    // The division tests for overflow before width * height is formed, and the zero test ahead of
    // it keeps the divisor valid.
    if (width == 0 || height == 0 || height > UINT64_MAX / width || gray.size() < width * height) {
        return out;
    }
    Recovery recovery{mode, gray, width, height, mode.budget, {}};
    std::size_t seen = 0;
    for (const auto& region : scan.regions) {
        if (!format::is(region.name, format::QRCode)) continue;
        // Counted before the coverage test, so regions that are already covered use up places too.
        if (seen++ == kMaxRegions) break;
        const bool known =
            std::any_of(detections.begin(), detections.end(),
                        [&](const multiformat::Detection* d) { return d && covered(region.quad, d->polygon); }) ||
            std::any_of(recovery.found.begin(), recovery.found.end(),
                        [&](const multiformat::Detection& d) { return covered(region.quad, d.polygon); });
        if (known) continue;
        recovery.region(region);
    }
    out.detections = std::move(recovery.found);
    return out;
}

}  // namespace brontive::qr_grid
