/*
 * Turns the detector's cell grid into lists of cell indices, in two or three passes over one
 * shared result. A flood fill collects neighbouring stripe cells and sorts the groups largest
 * first; an angle is then computed for each leading group, and those groups are merged and, on
 * request, grown. Merging and growth read only the first `considered` lists and append their
 * output behind the rest, so a flood-fill group keeps its index and stays aligned with its angle.
 * `primary` is set after merging and before growth, which puts grown groups at or above that
 * index.
 */
#include "core/stripes/groups.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/modes.h"
#include "core/stripes/raster.h"
#include "support/error.h"

namespace brontive::stripes {

namespace {

constexpr double kFloodAngle = 0.3490658503988659;   // 20 degrees, strictly below joins
constexpr double kMergeAngle = 0.17453292519943295;  // 10 degrees, at most merges
constexpr double kGrowthAngle = 0.3490658503988659;  // 20 degrees, at most grows
constexpr double kBarExtentRatio = 0.65;
constexpr double kBarOverlap = 0.8;
constexpr double kMergeGap = 16.0;
constexpr double kGrowthReach = 24.0;
constexpr std::uint64_t kMinGroupCells = 3;
constexpr std::uint64_t kMaxGrowingCells = 24;
constexpr int kGrowthWaves = 3;

struct Grid {
    std::uint64_t columns;
    std::uint64_t rows;
};

Grid grid_of(const Detector& detector) {
    const Grid grid{detector.cell_columns(), detector.cell_rows()};
    // The walks below derive neighbour indices from columns and rows alone and use them on `cells`
    // unchecked, so both sizes must agree before any walk starts.
    ensure(detector.cells.size() == grid.columns * grid.rows, "stripe grouping: cell grid does not match the raster");
    return grid;
}

// The eight neighbours of a cell inside the grid, row above to row below, left to right.
template <class Visit>
void for_each_neighbour(const Grid& grid, std::uint64_t index, Visit&& visit) {
    const std::uint64_t cx = index % grid.columns;
    const std::uint64_t cy = index / grid.columns;
    for (int dy = -1; dy <= 1; ++dy) {
        // The edge is tested before the step is taken, because stepping up from row 0 would wrap
        // the unsigned index to a huge value.
        if ((dy < 0 && cy == 0) || (dy > 0 && cy + 1 >= grid.rows)) continue;
        // Minus one becomes 2^64 - 1 in the cast, and the unsigned addition wraps back to cy - 1.
        const std::uint64_t ny = cy + static_cast<std::uint64_t>(static_cast<std::int64_t>(dy));
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            if ((dx < 0 && cx == 0) || (dx > 0 && cx + 1 >= grid.columns)) continue;
            const std::uint64_t nx = cx + static_cast<std::uint64_t>(static_cast<std::int64_t>(dx));
            visit(ny * grid.columns + nx);
        }
    }
}

// Breadth-first search in which the queue is also the finished group: entries are read by position
// and never removed. A neighbour is compared with the cell it is reached from, not with the seed,
// so a group may bend gradually. Cells at 0, 15 and 30 degrees in a chain all join, although the
// ends are 30 degrees apart.
std::vector<groups::CellList> flood_fill(const Detector& detector, const Grid& grid) {
    const std::vector<Cell>& cells = detector.cells;
    std::vector<std::uint8_t> visited(cells.size(), 0);
    std::vector<groups::CellList> found;
    for (std::uint64_t seed = 0; seed < cells.size(); ++seed) {
        if (!cells[seed].stripe || visited[seed]) continue;
        // Cells are marked when they enter the queue, not when they leave it; otherwise a cell
        // touching several members would be queued more than once.
        visited[seed] = 1;
        groups::CellList queue{seed};
        for (std::size_t next = 0; next < queue.size(); ++next) {
            // The index is copied out because the push_back below may reallocate the queue.
            const std::uint64_t current = queue[next];
            const double angle = cells[current].angle;
            for_each_neighbour(grid, current, [&](std::uint64_t neighbour) {
                if (!cells[neighbour].stripe || visited[neighbour]) return;
                // The negated form also refuses the join when the difference is NaN.
                if (!(axis_difference(cells[neighbour].angle, angle) < kFloodAngle)) return;
                visited[neighbour] = 1;
                queue.push_back(neighbour);
            });
        }
        // Cells of a group that is too small stay visited and seed nothing later, though growth
        // may still take them up.
        if (queue.size() >= kMinGroupCells) found.push_back(std::move(queue));
    }
    // Stability keeps groups of equal size in seed order, row by row, so the cut at
    // kConsideredGroups is the same on every run.
    std::stable_sort(found.begin(), found.end(),
                     [](const groups::CellList& a, const groups::CellList& b) { return a.size() > b.size(); });
    return found;
}

// Whether a candidate fails a cluster member: orientations too far apart, or bars of clearly
// different height or position.
bool fails_member(double member_angle, double candidate_angle, const Extents& member, const Extents& candidate) {
    if (axis_difference(member_angle, candidate_angle) > kMergeAngle) return true;
    const double member_bars = member.v_max - member.v_min;
    const double candidate_bars = candidate.v_max - candidate.v_min;
    const double shorter = std::min(member_bars, candidate_bars);
    const double longer = std::max(member_bars, candidate_bars);
    // Bars of 40 and 24 give 0.6 and fail; bars of 40 and 28 give 0.7 and go on to the overlap
    // test.
    if (shorter / longer < kBarExtentRatio) return true;
    // Negative when the bars do not meet, which fails as well. For bars of 40 and 28 the shared
    // part must be at least 22.4.
    const double overlap = std::min(member.v_max, candidate.v_max) - std::max(member.v_min, candidate.v_min);
    return overlap < kBarOverlap * shorter;
}

bool near_member(const Extents& member, const Extents& candidate) {
    // Zero when the two ranges overlap. A member over 0..40 and a candidate over 52..90 are 12
    // apart and near; a candidate starting at 60 is 20 apart and is not.
    const double gap = std::max({member.u_min - candidate.u_max, candidate.u_min - member.u_max, 0.0});
    return gap <= kMergeGap;
}

// Greedy clustering with the largest unused group as seed. A candidate must agree with every
// present member but needs to be near only one, so a cluster can extend along a line. A group
// joins at most one cluster, and its own list stays in the result.
void merge(groups::Groups& result, const std::vector<double>& angles, const Grid& grid) {
    const std::uint64_t considered = result.considered;
    // This span points into the storage of result.groups, so merged lists are collected aside and
    // appended only after the last read through it.
    const std::span<const groups::CellList> lists(result.groups.data(), considered);
    std::vector<std::uint8_t> used(considered, 0);
    std::vector<groups::CellList> merged;
    std::vector<std::optional<Extents>> extents(considered);
    for (std::uint64_t seed = 0; seed < considered; ++seed) {
        if (used[seed]) continue;
        used[seed] = 1;
        const Frame frame = Frame::of(angles[seed]);
        // Extents are measured in the seed's frame, so those cached for the previous seed are
        // meaningless now.
        std::fill(extents.begin(), extents.end(), std::nullopt);
        // The returned references stay valid while other entries are filled in, because the vector
        // never changes size.
        const auto extents_of = [&](std::uint64_t g) -> const Extents& {
            if (!extents[g]) extents[g] = cell_extents(lists[g], grid.columns, frame);
            return *extents[g];
        };
        std::vector<std::uint64_t> members{seed};
        bool added = true;
        // Further passes are needed because a candidate that was too far away can become near once
        // another has joined. With the seed at 0..40, a group at 100..140 is skipped at first, one
        // at 50..90 joins, and the next pass takes the skipped one with a gap of 10.
        while (added && members.size() < groups::kClusterMembers) {
            added = false;
            for (std::uint64_t candidate = 0; candidate < considered && members.size() < groups::kClusterMembers;
                 ++candidate) {
                if (used[candidate]) continue;
                bool failed = false;
                bool near = false;
                for (const std::uint64_t member : members) {
                    // Repeats in later passes count again; members after the first failure are not
                    // counted.
                    ++result.comparisons;
                    const Extents& m = extents_of(member);
                    const Extents& c = extents_of(candidate);
                    if (fails_member(angles[member], angles[candidate], m, c)) {
                        failed = true;
                        break;
                    }
                    near = near || near_member(m, c);
                }
                if (failed || !near) continue;
                members.push_back(candidate);
                used[candidate] = 1;
                added = true;
            }
        }
        // A seed left alone adds nothing, as its cells are already listed as a flood-fill group.
        if (members.size() >= 2) merged.push_back(groups::merged_cells(lists, members));
    }
    result.merged = merged.size();
    for (groups::CellList& list : merged) result.groups.push_back(std::move(list));
}

// Does not look at the cell's stripe flag, so cells the flood fill passed over can be admitted.
// The angle is compared with the whole group's, not with the adjoining cell's.
template <Mode M>
bool admits_growth(const Cell& cell, double theta) {
    const double energy = cell.sxx + cell.syy;
    if (!(energy > kStripeEnergy)) return false;
    if (!(coherence<M>(cell.sxx, cell.sxy, cell.syy) >= kGrowthCoherence)) return false;
    return axis_difference(cell.angle, theta) <= kGrowthAngle;
}

// Widens small groups by up to three rings of neighbours. The angle and the window come from the
// source group and stay fixed, so accepted cells cannot make it drift: centres may lie up to 24
// beyond either end along the axis, but not outside the original bar height.
template <Mode M>
void grow(groups::Groups& result, const Detector& detector, const std::vector<double>& angles, const Grid& grid) {
    std::vector<groups::CellList> grown_groups;
    for (std::uint64_t g = 0; g < result.considered; ++g) {
        // A reference into result.groups, which is why grown lists wait in grown_groups until the
        // loop has ended.
        const groups::CellList& source = result.groups[g];
        if (source.size() < kMinGroupCells || source.size() > kMaxGrowingCells) continue;
        const double theta = angles[g];
        const Frame frame = Frame::of(theta);
        const Extents e = cell_extents(source, grid.columns, frame);
        const double u_low = e.u_min - kGrowthReach;
        const double u_high = e.u_max + kGrowthReach;

        groups::CellList grown = source;
        groups::CellList frontier = source;
        for (int wave = 0; wave < kGrowthWaves && !frontier.empty(); ++wave) {
            groups::CellList next;
            for (const std::uint64_t cell_index : frontier) {
                for_each_neighbour(grid, cell_index, [&](std::uint64_t neighbour) {
                    if (grown.size() >= groups::kGrownCells) return;
                    // Covers the source cells as well as those added; the linear search stays
                    // short because the list holds at most kGrownCells entries.
                    if (std::find(grown.begin(), grown.end(), neighbour) != grown.end()) return;
                    const Cell& cell = detector.cells[neighbour];
                    if (!admits_growth<M>(cell, theta)) return;
                    // The half cell added gives the centre: with 8-pixel cells, column 5 lies at
                    // 44.
                    const double cx = static_cast<double>((neighbour % grid.columns) * kCellSize) + 4.0;
                    const double cy = static_cast<double>((neighbour / grid.columns) * kCellSize) + 4.0;
                    const double u = frame.along(cx, cy);
                    const double v = frame.across(cx, cy);
                    if (u < u_low || u > u_high || v < e.v_min || v > e.v_max) return;
                    grown.push_back(neighbour);
                    next.push_back(neighbour);
                });
            }
            frontier = std::move(next);
        }
        // A group that gained nothing would only repeat its source, so it is not appended.
        if (grown.size() > source.size()) {
            if (grown.size() >= groups::kGrownCells) result.capped = true;
            grown_groups.push_back(std::move(grown));
        }
    }
    for (groups::CellList& list : grown_groups) result.groups.push_back(std::move(list));
}

template <Mode M>
groups::Groups collect_groups(const Detector& detector, bool with_growth) {
    const Grid grid = grid_of(detector);
    groups::Groups result;
    result.groups = flood_fill(detector, grid);
    result.found = result.groups.size();
    result.considered = std::min<std::uint64_t>(result.found, groups::kConsideredGroups);
    const std::vector<double> angles =
        group_angles(detector, std::span<const groups::CellList>(result.groups.data(), result.considered));
    merge(result, angles, grid);
    result.primary = result.found + result.merged;
    if (with_growth) grow<M>(result, detector, angles, grid);
    return result;
}

}  // namespace

// Summing the tensors before taking one angle gives cells with strong gradients more say and
// avoids the wrap of axis angles: the plain mean of 1 and 179 degrees would be 90, although those
// axes are only 2 degrees apart.
std::vector<double> group_angles(const Detector& detector, std::span<const groups::CellList> lists) {
    std::vector<double> angles;
    angles.reserve(lists.size());
    for (const groups::CellList& list : lists) {
        double sxx = 0, sxy = 0, syy = 0;
        for (const std::uint64_t index : list) {
            ensure(index < detector.cells.size(), "stripe group: cell index outside the grid");
            const Cell& cell = detector.cells[index];
            sxx += cell.sxx;
            sxy += cell.sxy;
            syy += cell.syy;
        }
        angles.push_back(tensor_angle(sxx, sxy, syy));
    }
    return angles;
}

namespace groups {

// Repeated cells are not filtered out. The lists passed by merge share none, since the flood fill
// puts a cell into one group at most.
CellList merged_cells(std::span<const CellList> lists, std::span<const std::uint64_t> members) {
    CellList cells;
    for (const std::uint64_t member : members) {
        ensure(member < lists.size(), "stripe merge: member outside the group list");
        cells.insert(cells.end(), lists[member].begin(), lists[member].end());
    }
    return cells;
}

template <Mode M>
    requires(!M.switchable_growth)
Groups collect(const Detector& detector) {
    return collect_groups<M>(detector, groups::kGrow);
}

template <Mode M>
    requires(M.switchable_growth)
Groups collect_with_growth(const Detector& detector, bool grow) {
    return collect_groups<M>(detector, grow);
}

// The templates are defined in this source, so callers elsewhere can link only to the modes
// instantiated here.
template Groups collect<kLow>(const Detector&);
template Groups collect<kHigh>(const Detector&);
template Groups collect<kVeryHigh>(const Detector&);
template Groups collect_with_growth<kMedium>(const Detector&, bool);

}  // namespace groups

}  // namespace brontive::stripes
