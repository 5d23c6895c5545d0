/*
 * Checks whether a detected Aztec rune is really the middle of a larger symbol. resolve_runes
 * picks the runes, and Resolution::rune varies each polygon in scale, angle, orientation and
 * offset, sampling a 15 × 15 core every time. Resolution::symbol looks for a mode message in that
 * core, projects the side it gives outwards and decodes the whole symbol, which then overwrites
 * the rune in the list. Every read draws on the caller's budget, and shortages are recorded in the
 * scan's truncated flag.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/matrix_grid/grid.h"
#include "core/aztec_frontend/decoder.h"
#include "multiformat/aztec/decode.h"
#include "support/format.h"

namespace brontive::matrix_grid {
namespace {

namespace qr_detect = multiformat::qr_detect;

constexpr std::size_t kExamined = 8;
// The 11 modules of a rune plus two on each side, enough to include the mode message ring of a
// full-range symbol, seven modules from the centre.
constexpr std::uint64_t kCoreSide = 15;
// Ordered by growing distance from the detected size, so the least altered polygons are tried
// first.
constexpr float kScales[] = {1.0f, 0.95f, 1.05f, 0.9f, 1.1f, 0.8f, 1.2f};
constexpr float kAngles[] = {0.0f, -3.0f, 3.0f};
// The rune's polygon as the outer corners of its 11 × 11 grid about its centre.
constexpr Corners kRuneFrame{{{-5.5f, -5.5f}, {5.5f, -5.5f}, {5.5f, 5.5f}, {-5.5f, 5.5f}}};

// Judges by format and text alone: "042" qualifies, while "42" and "04A" do not. An ordinary Aztec
// symbol holding three digits qualifies too, and stays as it is unless a symbol is read around it.
bool is_rune(const multiformat::Detection& d) {
    return format::is(d.format, format::Aztec) && d.text.size() == 3 &&
           std::all_of(d.text.begin(), d.text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Corners mapped_square(const qr_detect::Homography& h, float half) {
    return {qr_detect::map_point(h, -half, -half), qr_detect::map_point(h, half, -half),
            qr_detect::map_point(h, half, half), qr_detect::map_point(h, -half, half)};
}

// Running out of budget is kept apart from finding nothing, because it ends the work on all
// remaining runes, not just this one.
enum class Outcome { nothing, found, out_of_budget };

struct Resolution {
    std::span<const std::uint8_t> gray;
    std::uint64_t width, height;
    multiformat::Scan& scan;
    std::uint64_t& budget;

    // The whole symbol around one 15 × 15 core read whose mode message gives its side.
    std::optional<multiformat::Detection> symbol(std::span<const std::uint8_t> core,
                                                 const Corners& oriented, float offset,
                                                 std::uint64_t support) {
        for (bool compact : {true, false}) {
            const auto mode = aztec_frontend::decoder::read_mode(core, kCoreSide, compact);
            if (!mode) continue;
            const std::uint64_t size = compact ? multiformat::aztec::compact_size(mode->layers)
                                               : multiformat::aztec::full_size(mode->layers);
            // The frame is in module units about the centre, so half the side gives the symbol's
            // corners directly: a side of 27 reaches 13.5 modules out, against 5.5 for the rune.
            const auto h = qr_detect::homography(kRuneFrame, oriented);
            if (!h) continue;
            const Corners quad = mapped_square(*h, static_cast<float>(size) / 2.0f);
            // Marks the scan but goes on, since the other ring type may name a smaller side that
            // still fits the budget.
            if (size * size > budget) {
                scan.truncated = true;
                continue;
            }
            // Uses the offset at which the core gave its mode message, as that shift is known to
            // line up with the modules near the centre.
            const auto grid = sample(gray, width, height, quad, size, size, offset, budget);
            if (!grid) continue;
            if (auto p = aztec_frontend::decoder::decode_matrix_impl(grid_bits(*grid), size, aztec_frontend::decoder::kEither, std::nullopt)) {
                return detection(std::move(*p), quad, kAztecGroup, support);
            }
            if (auto r = refine_aztec(gray, width, height, quad, size, budget)) {
                return detection(std::move(r->first), r->second, kAztecGroup, support);
            }
        }
        return std::nullopt;
    }

    // Tries up to 7 × 3 × 8 × 3 = 504 cores of 225 samples, 113,400 in all, before the cost of any
    // whole symbols. The first symbol that decodes ends the search.
    Outcome rune(multiformat::Detection& rune) {
        const auto& p = rune.polygon;
        float cx = 0.0f, cy = 0.0f;
        for (int k = 0; k < 4; ++k) {
            cx += 0.25f * p[2 * k];
            cy += 0.25f * p[2 * k + 1];
        }
        for (float scale : kScales) {
            for (float degrees : kAngles) {
                const float a = degrees * (std::numbers::pi_v<float> / 180.0f);
                const float cs = std::cos(a), sn = std::sin(a);
                Corners c{};
                for (int k = 0; k < 4; ++k) {
                    // Scales and rotates each corner about the mean of the four, so the centre
                    // stays put. At scale 0.9 and no rotation, a corner 10 pixels to the right of
                    // the centre moves to 9.
                    const float u = scale * (p[2 * k] - cx), v = scale * (p[2 * k + 1] - cy);
                    c[k] = {(cx + u * cs) - v * sn, (cy + u * sn) + v * cs};
                }
                for (bool reversed : {false, true}) {
                    for (std::size_t r = 0; r < 4; ++r) {
                        const Corners oriented =
                            reversed ? Corners{c[r], c[(r + 3) % 4], c[(r + 2) % 4], c[(r + 1) % 4]}
                                     : Corners{c[r], c[(r + 1) % 4], c[(r + 2) % 4], c[(r + 3) % 4]};
                        const auto h = qr_detect::homography(kRuneFrame, oriented);
                        if (!h) continue;
                        const Corners core_quad = mapped_square(*h, 7.5f);
                        for (float offset : kSamplingOffsets) {
                            // Without this test, sample would refuse every further core and the
                            // loops would run to the end, reporting nothing instead of a lack of
                            // budget.
                            if (budget < kCoreSide * kCoreSide) {
                                scan.truncated = true;
                                return Outcome::out_of_budget;
                            }
                            const auto core = sample(gray, width, height, core_quad, kCoreSide,
                                                     kCoreSide, offset, budget);
                            if (!core) continue;
                            if (auto d = symbol(grid_bits(*core), oriented, offset, rune.support)) {
                                // This overwrites the polygon that p refers to, so the loops must
                                // not continue afterwards.
                                rune = std::move(*d);
                                return Outcome::found;
                            }
                        }
                    }
                }
            }
        }
        return Outcome::nothing;
    }
};

}  // namespace

void resolve_runes(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                   multiformat::Scan& scan, std::uint64_t& budget) {
    auto& list = scan.detections;
    // Runs before any rune is resolved, because the loop below may return early and would then
    // leave later runes unreported.
    for (std::size_t i = kExamined; i < list.size(); ++i) {
        if (is_rune(list[i])) scan.truncated = true;
    }
    Resolution resolution{gray, width, height, scan, budget};
    for (std::size_t i = 0; i < list.size() && i < kExamined; ++i) {
        if (!is_rune(list[i])) continue;
        // The truncated flag is already set at this point. Any other outcome moves on to the next
        // detection, and a rune without a larger symbol around it stays unchanged.
        if (resolution.rune(list[i]) == Outcome::out_of_budget) return;
    }
}

}  // namespace brontive::matrix_grid
