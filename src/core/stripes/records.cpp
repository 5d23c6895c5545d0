/*
 * Adds up gradient sums and measures rotated bounds for a list of grid cells, both addressed by
 * row-major index. The results serve callers that turn a set of cells into one orientation or one
 * box.
 */
#include "core/stripes/records.h"

#include <algorithm>
#include <array>

#include "support/error.h"

namespace brontive::stripes {

Tensor cells_tensor(const Detector& detector, std::span<const std::uint64_t> cells) {
    Tensor t;
    for (const std::uint64_t index : cells) {
        ensure(index < detector.cells.size(), "stripe cell outside the grid");
        t.sxx += detector.cells[index].sxx;
        t.sxy += detector.cells[index].sxy;
        t.syy += detector.cells[index].syy;
    }
    return t;
}

Extents cell_extents(std::span<const std::uint64_t> cells, std::uint64_t columns, const Frame& frame) {
    Extents e{0, 0, 0, 0};
    if (columns == 0) return e;
    bool first = true;
    for (const std::uint64_t index : cells) {
        // With 10 columns, index 23 is column 3 of row 2, so its cell starts at raster point (24,
        // 16).
        const double x0 = static_cast<double>((index % columns) * kCellSize);
        const double y0 = static_cast<double>((index / columns) * kCellSize);
        const std::array<Point, 4> corners{
            Point{x0, y0}, Point{x0 + 8.0, y0}, Point{x0, y0 + 8.0}, Point{x0 + 8.0, y0 + 8.0}};
        // Under a rotated frame a different corner can be the extreme for each range, so all four
        // are projected.
        for (const Point& p : corners) {
            const double u = frame.along(p.x, p.y);
            const double v = frame.across(p.x, p.y);
            if (first) {
                e = Extents{u, u, v, v};
                first = false;
            } else {
                e.u_min = std::min(e.u_min, u);
                e.u_max = std::max(e.u_max, u);
                e.v_min = std::min(e.v_min, v);
                e.v_max = std::max(e.v_max, v);
            }
        }
    }
    return e;
}

}  // namespace brontive::stripes
