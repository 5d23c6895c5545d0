/*
 * Runs a stripe pass as one fixed chain: the raster step fills a Detector with the reduced image
 * and its cells, the grouping reads those cells, the fitting turns groups into proposals, and the
 * finish makes the result. The entry points share that chain and differ in sampling, size limit,
 * observer and whose Detector they use. Border evidence is a separate reading of the cells a pass
 * left behind, so it must be asked before another pass on the same Detector replaces them.
 */
#include "core/stripes/detector.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "core/modes.h"
#include "core/stripes/groups.h"
#include "core/stripes/refine.h"
#include "support/numeric.h"

namespace brontive::stripes {

namespace {

template <Mode M>
groups::Groups group_cells(const Detector& detector) {
    if constexpr (M.switchable_growth)
        return groups::collect_with_growth<M>(detector, groups::kGrow);
    else
        return groups::collect<M>(detector);
}

// One pass: raster, grouping, fitting (reporting to the observer when there is one) and the
// final selection.
template <Mode M>
StripeResult run(Detector& detector, const sampling::ImageView& image, raster::Resampling mode, double limit,
                 const GroupObserver* observer) {
    // This must come first, because the grouping and fitting read what it writes into the
    // Detector. A failure ends the pass here, with nothing grouped and nothing reported to the
    // observer.
    if (auto error = raster::Raster::prepare<M>(detector, image, mode, limit)) return unexpected(*error);
    groups::Groups groups = group_cells<M>(detector);
    proposals::Fitted fitted = observer ? proposals::fit<M>(image, detector, groups, *observer)
                                        : proposals::fit<M>(image, detector, groups);
    return refinement::finish<M>(image, std::move(groups), std::move(fitted), detector.scale);
}

}  // namespace

template <Mode M>
StripeResult detect(Detector& detector, const sampling::ImageView& image) {
    return run<M>(detector, image, raster::Resampling::Nearest, raster::kDefaultLimit, nullptr);
}

template <Mode M>
    requires(M.has_detect_grid)
StripeResult detect_grid(Detector& detector, const sampling::ImageView& image, raster::Resampling mode,
                         const GroupObserver& observer, double limit) {
    return run<M>(detector, image, mode, limit, &observer);
}

template <Mode M>
    requires(M.has_detect_secondary)
StripeResult detect_secondary(Detector& detector, const sampling::ImageView& image) {
    return run<M>(detector, image, raster::Resampling::Bilinear, raster::kSecondaryLimit, nullptr);
}

template <Mode M>
    requires(M.has_fresh_detect)
StripeResult detect(const sampling::ImageView& image) {
    // The raster and cells die with this local, so border evidence cannot be read after this form.
    Detector fresh;
    return detect<M>(fresh, image);
}

template <Mode M>
    requires(M.has_observer_detect)
StripeResult detect_with_observer(const sampling::ImageView& image, const GroupObserver& observer) {
    Detector fresh;
    return run<M>(fresh, image, raster::Resampling::Nearest, raster::kDefaultLimit, &observer);
}

template <Mode M>
    requires(M.has_border_evidence)
std::uint32_t border_stripe_evidence(const Detector& detector) {
    const std::uint64_t cols = detector.cell_columns();
    // A zero column count has to be answered here, since the loop divides by it.
    if (detector.cells.empty() || cols == 0) return 0;
    // 30 source pixels and one cell, in raster pixels.
    const std::uint64_t margin = saturate_cast<std::uint64_t>(std::ceil(30.0 * detector.scale)) + kCellSize;
    // Distance from a cell's far side to the far raster edge, 0 for a cell cut off by that edge.
    auto room = [](std::uint64_t side, std::uint64_t start) {
        // The comparison comes before the subtraction because the values are unsigned: a cell
        // reaching past the edge would otherwise wrap to a huge distance and miss the margin.
        return start + kCellSize >= side ? std::uint64_t{0} : side - (start + kCellSize);
    };
    bool top = false, bottom = false, left = false, right = false;
    for (std::uint64_t i = 0; i < detector.cells.size(); ++i) {
        const Cell& cell = detector.cells[i];
        if (!cell.stripe) continue;
        // Up to 45 degrees either way the gradient is mostly horizontal, so the bars are upright
        // and their ends point at the top and bottom. Cells are stored row by row, hence row = i /
        // cols and column = i % cols.
        if (std::fabs(cell.angle) <= std::numbers::pi / 4) {
            const std::uint64_t y = kCellSize * (i / cols);
            // At scale 0.5 the margin is 15 pixels plus one cell, so at least the first two cell
            // rows count as near the top.
            top = top || y < margin;
            bottom = bottom || room(detector.height, y) < margin;
        } else {
            const std::uint64_t x = kCellSize * (i % cols);
            left = left || x < margin;
            right = right || room(detector.width, x) < margin;
        }
    }
    // Each flag sits in a byte of its own, so top and left together give 0x00010001.
    return (top ? kBorderTop : 0u) | (bottom ? kBorderBottom : 0u) | (left ? kBorderLeft : 0u) |
           (right ? kBorderRight : 0u);
}

// The templates are defined in this source file, so other translation units can link only to the
// combinations instantiated here; a core that needs another entry point needs another line.
template StripeResult detect<kLow>(Detector&, const sampling::ImageView&);
template StripeResult detect<kMedium>(Detector&, const sampling::ImageView&);
template StripeResult detect<kHigh>(Detector&, const sampling::ImageView&);
template StripeResult detect<kVeryHigh>(Detector&, const sampling::ImageView&);
template StripeResult detect_grid<kLow>(Detector&, const sampling::ImageView&, raster::Resampling,
                                        const GroupObserver&, double);
template StripeResult detect_grid<kHigh>(Detector&, const sampling::ImageView&, raster::Resampling,
                                         const GroupObserver&, double);
template StripeResult detect_grid<kVeryHigh>(Detector&, const sampling::ImageView&, raster::Resampling,
                                             const GroupObserver&, double);
template StripeResult detect_secondary<kVeryHigh>(Detector&, const sampling::ImageView&);
template StripeResult detect<kLow>(const sampling::ImageView&);
template StripeResult detect_with_observer<kMedium>(const sampling::ImageView&, const GroupObserver&);
template std::uint32_t border_stripe_evidence<kLow>(const Detector&);

}  // namespace brontive::stripes
