// Cell grouping: stripe cells of similar orientation joined by a flood fill, flood-fill groups
// lying side by side along the reading direction merged, and small groups grown by weaker
// neighbouring cells along their reading axis. Merged and grown groups are added after the
// flood-fill groups; nothing is removed, so one cell can belong to several groups.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/stripes/records.h"

namespace brontive::stripes {

namespace groups {

using CellList = std::vector<std::uint64_t>;

struct Groups {
    // First the flood-fill groups, largest first; then the merged groups; then the grown groups.
    std::vector<CellList> groups;
    std::uint64_t found = 0;        // flood-fill groups
    std::uint64_t considered = 0;   // min(found, 64): those taking part in merging and growth
    std::uint64_t merged = 0;       // merged groups
    std::uint64_t comparisons = 0;  // group-pair tests made while merging
    std::uint64_t primary = 0;      // found + merged: groups below this index are leading
    bool capped = false;            // some grown group reached the 64-cell cap
};

// Flood-fill groups beyond this many take no part in merging and growth.
inline constexpr std::uint64_t kConsideredGroups = 64;
// A merge cluster stops at this many members.
inline constexpr std::uint64_t kClusterMembers = 8;
// A grown group stops at this many cells.
inline constexpr std::uint64_t kGrownCells = 64;

// All three phases (the cores without the growth switch).
template <Mode M>
    requires(!M.switchable_growth)
Groups collect(const Detector& detector);

// All phases, growth only when `grow` is set (the core with the growth switch).
template <Mode M>
    requires(M.switchable_growth)
Groups collect_with_growth(const Detector& detector, bool grow);
// collect_with_growth's grow by name.
inline constexpr bool kGrow = true;
inline constexpr bool kNoGrowth = false;

// The cell lists of the members, concatenated in member order.
CellList merged_cells(std::span<const CellList> lists, std::span<const std::uint64_t> members);

}  // namespace groups

// The group angle of each list: the tensor angle of the sums of its cells' sums. Cell indices
// outside the grid are an internal error.
std::vector<double> group_angles(const Detector& detector, std::span<const groups::CellList> lists);

}  // namespace brontive::stripes
