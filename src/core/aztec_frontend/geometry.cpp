/*
 * Turns the outline of one blob into candidate quadrilaterals for a bull's-eye ring. Both entry
 * points hull the seed's component and hand the hull to reduce; QuadMemo also remembers recent
 * hulls with their results, so that repeated probes of a blob skip the reduction.
 */
#include "core/aztec_frontend/geometry.h"

#include <algorithm>
#include <cstring>

namespace brontive::aztec_frontend::geometry {
namespace {

// The quadrilaterals of one hull; `truncated` as quads() sets it.
std::vector<Quadrilateral> reduce(const std::vector<Point>& hull, bool& truncated) {
    std::vector<Quadrilateral> out;
    if (hull.size() < 4) return out;
    if (auto q = qr_frontend::dm_detect::quad(hull)) out.push_back(*q);
    if (auto q = multiformat::dm_detect::enclosing_quad(hull, truncated, 0.0f)) out.push_back(*q);
    return out;
}

// Bit for bit, so that a hull taken for another is one that reduces the same way.
bool same_points(const std::vector<Point>& a, const std::vector<Point>& b) {
    // Sizes are compared first so that memcmp stays within both arrays, and empty vectors are
    // settled without it because their data pointer may be null.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point)) == 0);
}

}  // namespace

std::optional<std::vector<Quadrilateral>> quads(std::span<const std::uint8_t> image,
                                                std::uint64_t width, std::uint64_t seed_x,
                                                std::uint64_t seed_y, Box box, AreaLimits limits,
                                                bool& truncated) {
    const auto hull =
        qr_frontend::component_geometry::outline(image, width, seed_x, seed_y, box, limits);
    if (!hull) return std::nullopt;
    return reduce(*hull, truncated);
}

QuadMemo::QuadMemo(std::span<const std::uint8_t> image, std::uint64_t width)
    : outlines_(image, width) {}

std::optional<std::vector<Quadrilateral>> QuadMemo::quads(std::uint64_t seed_x,
                                                          std::uint64_t seed_y, Box box,
                                                          AreaLimits limits, bool& truncated) {
    // The outline is asked for on every call because box and limits may make the same seed succeed
    // or fail; only the reduction is remembered here.
    auto hull = outlines_.outline(seed_x, seed_y, box, limits);
    if (!hull) return std::nullopt;
    const auto known = std::find_if(reduced_.begin(), reduced_.end(),
                                    [&](const Reduced& r) { return same_points(r.hull, *hull); });
    if (known != reduced_.end()) {
        // A remembered hull reports its cut again, so the caller sees the same flag as on the
        // first reduction.
        if (known->truncates) truncated = true;
        return known->quads;
    }
    // A fresh flag records this hull's own cut; the caller's may already be set by an earlier one.
    bool truncates = false;
    auto out = reduce(*hull, truncates);
    if (truncates) truncated = true;
    // The oldest entry goes first, and a hit does not renew an entry's place.
    if (reduced_.size() == kKept) reduced_.erase(reduced_.begin());
    reduced_.push_back({std::move(*hull), out, truncates});
    return out;
}

}  // namespace brontive::aztec_frontend::geometry
