/*
 * Proposes stripe boxes straight from the source image, without building a gray plane. The pass
 * sets the raster size, fills each cell's gradient sums from sixteen samples, groups the cells
 * without growth and fits a box to each leading group. The detector carries the state between
 * these steps: fitting reads the size and cell sums written earlier, so it has to come last.
 * Proposals keep the order of the groups, and that order decides which ones survive the cap.
 */
#include "core/stripes/quick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/modes.h"
#include "core/stripes/raster.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::stripes::quick {

namespace {

constexpr double kMinLength = 16.0;
constexpr double kMinWidth = 6.0;
constexpr double kMaxRatio = 40.0;

using Positions = std::array<std::uint64_t, 4>;

// The source indices of the four samples of each cell column (or row): raster offsets 1, 3, 5, 7
// clamped to the raster, mapped to the source and kept one pixel inside it, so that every
// sample has its full 3 x 3 neighbourhood.
std::vector<Positions> sample_positions(std::uint64_t raster_size, std::uint64_t source_size) {
    // Rounds up, so a partial cell at the edge counts: a raster side of 770 gives 97 cells, the
    // last covering two pixels.
    const std::uint64_t cells = (raster_size + kCellSize - 1) / kCellSize;
    std::vector<Positions> positions(cells);
    for (std::uint64_t c = 0; c < cells; ++c) {
        for (std::uint64_t k = 0; k < 4; ++k) {
            // In that last cell of a 770 side the four positions would be 769, 771, 773 and 775;
            // all become 769, so a partial cell still receives sixteen samples.
            const std::uint64_t x = std::min(kCellSize * c + 2 * k + 1, raster_size - 1);
            const double source = (static_cast<double>(x) + 0.5) * static_cast<double>(source_size) /
                                  static_cast<double>(raster_size);
            const std::uint64_t s = saturate_cast<std::uint64_t>(std::floor(source));
            // The clamp needs a source side of at least 3; below that its upper bound falls under
            // the lower one or wraps.
            positions[c][k] = std::clamp<std::uint64_t>(s, 1, source_size - 2);
        }
    }
    return positions;
}

// Adds one sample's gradient, standing for 16 of the cell's 64 pixels.
void add_sample(Cell& cell, const sampling::ImageView& image, std::uint64_t x, std::uint64_t y) {
    // x and y must be at least 1, or the unsigned x + dx - 1 wraps; sample_positions keeps to
    // that.
    std::array<std::array<double, 3>, 3> p{};
    for (std::uint64_t dy = 0; dy < 3; ++dy)
        for (std::uint64_t dx = 0; dx < 3; ++dx) p[dy][dx] = source_gray(image, x + dx - 1, y + dy - 1);
    // The weights add up to 16 across a difference of two pixels, so a ramp rising one level per
    // pixel gives (6 + 20 + 6) / 16 = 2.
    const double gx = (3.0 * (p[0][2] - p[0][0]) + 10.0 * (p[1][2] - p[1][0]) + 3.0 * (p[2][2] - p[2][0])) / 16.0;
    const double gy = (3.0 * (p[2][0] - p[0][0]) + 10.0 * (p[2][1] - p[0][1]) + 3.0 * (p[2][2] - p[0][2])) / 16.0;
    cell.sxx += 16.0 * gx * gx;
    cell.sxy += 16.0 * gx * gy;
    cell.syy += 16.0 * gy * gy;
}

// Adds to the sums already in the cells, so they must arrive zeroed, in a grid of exactly this
// many columns and rows.
void fill_cells(Detector& detector, const sampling::ImageView& image) {
    const std::vector<Positions> columns = sample_positions(detector.width, image.width);
    const std::vector<Positions> rows = sample_positions(detector.height, image.height);
    for (std::uint64_t r = 0; r < rows.size(); ++r) {
        for (std::uint64_t c = 0; c < columns.size(); ++c) {
            Cell& cell = detector.cells[r * columns.size() + c];
            for (std::uint64_t i = 0; i < 4; ++i) add_sample(cell, image, columns[c][i], rows[r][i]);
            const double energy = cell.sxx + cell.syy;
            cell.angle = tensor_angle(cell.sxx, cell.sxy, cell.syy);
            // The ratio nears 1 when the gradients share one axis and 0 when they spread evenly.
            // Sums of 6000, 0 and 1000 give energy 7000 and 5000 / 7001 = 0.71, so the cell is a
            // stripe.
            cell.stripe = energy > kEnergy &&
                          std::hypot(cell.sxx - cell.syy, 2.0 * cell.sxy) / (energy + 1.0) > kCoherence;
        }
    }
}

}  // namespace

std::optional<Envelope> fit_group(std::span<const std::uint64_t> cells, const Detector& detector,
                                  std::uint64_t source_width, std::uint64_t source_height) {
    if (cells.empty() || detector.width == 0 || detector.height == 0) return std::nullopt;
    const std::uint64_t columns = detector.cell_columns();
    const Frame frame = Frame::of(cells_tensor(detector, cells).angle());
    const Extents extents = cell_extents(cells, columns, frame);
    const double a_min = extents.u_min, a_max = extents.u_max;
    const double e_min = extents.v_min, e_max = extents.v_max;
    const double length = a_max - a_min;
    const double width = e_max - e_min;
    // The width test comes before the division, so the divisor is at least 6 there. A box of 400
    // by 8 passes both minimum sizes but fails on its ratio of 50.
    if (length < kMinLength || width < kMinWidth || length / width > kMaxRatio) return std::nullopt;

    // The corners run round the box, so consecutive points of the quad share an edge.
    const std::array<Point, 4> frame_corners{
        frame.point(a_min, e_min), frame.point(a_max, e_min), frame.point(a_max, e_max), frame.point(a_min, e_max)};
    Envelope envelope;
    for (std::size_t k = 0; k < 4; ++k)
        envelope.quad[k] = to_source(frame_corners[k], source_width, source_height, detector.width, detector.height);
    envelope.score = kScore;
    return envelope;
}

template <Mode M>
    requires(M.has_quick_detect)
StripeResult detect(Detector& detector, const sampling::ImageView& image, double limit) {
    if (image.width < kMinSourceSide || image.height < kMinSourceSide) return unexpected(sampling::Error::Dimensions);
    ensure(!sampling::layout_error(image).has_value(), "quick stripes: the image view was not validated");

    // No raster is sampled here; its size only fixes the cell grid and the spacing of the samples.
    detector.scale = raster::raster_scale(limit, image.width, image.height);
    detector.width = std::min(raster::raster_side(detector.scale, image.width), image.width);
    detector.height = std::min(raster::raster_side(detector.scale, image.height), image.height);
    detector.sparse = false;
    detector.cells.assign(detector.cell_columns() * detector.cell_rows(), Cell{});
    fill_cells(detector, image);

    const groups::Groups found = groups::collect_with_growth<M>(detector, groups::kNoGrowth);
    // Without growth, primary equals the number of groups, so kFittedGroups is the bound that can
    // bite: of 80 groups, 64 are fitted and the set is marked truncated.
    const std::uint64_t fitted = std::min({static_cast<std::uint64_t>(found.groups.size()), found.primary, kFittedGroups});

    StripeSet set;
    for (std::uint64_t g = 0; g < fitted; ++g) {
        if (auto envelope = fit_group(found.groups[g], detector, image.width, image.height))
            set.proposals.push_back(*envelope);
    }
    // All proposals carry the same score, so position decides: with 30 of them the first 24 stay
    // and dropped is 6. Merged groups come after the flood-fill groups and are the first to go.
    if (set.proposals.size() > kKeptProposals) {
        set.dropped = set.proposals.size() - kKeptProposals;
        set.proposals.resize(kKeptProposals);
    }
    // Cut off means something was lost: proposals beyond the cap, or groups never fitted.
    set.truncated = set.dropped != 0 || found.groups.size() > fitted;
    return set;
}

template StripeResult detect<kMedium>(Detector&, const sampling::ImageView&, double);

}  // namespace brontive::stripes::quick
