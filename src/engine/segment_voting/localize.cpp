// The localizer's driver and its final selection.
#include <algorithm>
#include <cmath>

#include "engine/segment_voting/segment_voting.h"

namespace brontive::segment_voting {

// A group with ten or more members stays whatever its area; a smaller one must cover at least 3 %
// of reference_area, which has to be in the same units as the quads.
void retain_significant(std::vector<GroupEnvelope>& list, double reference_area) {
    const double limit = 0.03 * reference_area;
    std::erase_if(list, [limit](const GroupEnvelope& g) {
        if (g.members > 9) return false;
        const double area = 0.5 * std::fabs(shoelace(g.quad));
        return !(area >= limit);  // a NaN area is dropped
    });
}

// Matching is by exact quad equality, which works after merging because merge_groups writes each
// grown quad into the voting groups too. A voting group whose envelope was cut by the cap or by
// area goes with it.
void retain_matched_groups(std::vector<VotingGroup>& voting, std::span<const GroupEnvelope> list) {
    std::erase_if(voting, [list](const VotingGroup& v) {
        return std::none_of(list.begin(), list.end(), [&v](const GroupEnvelope& g) { return g.quad == v.quad; });
    });
}

Localization localize(const Mode& mode, const sampling::ImageView& image, Workspace& work) {
    Localization out;
    if (image.data == nullptr || sampling::scan_image_error(image)) return out;

    reduce_gray(image, work.reduced);
    orientation_field(work.reduced, work, work.field);
    extract_segments(work.field, work, work.segments);
    if (work.segments.empty()) return out;

    std::vector<GroupEnvelope> groups;
    std::vector<VotingGroup> voting;
    vote_groups(work.segments, work.reduced.width, work.reduced.height, work.reduced.scale, groups,
                mode.voting_groups ? &voting : nullptr);
    std::vector<GroupEnvelope> list = merge_groups(std::move(groups), voting);
    // Pairs are added beside the groups they join, not in their place. Their members are summed,
    // so two groups of five and six pass retain_significant as a pair of eleven even where each
    // alone is dropped.
    const std::vector<GroupEnvelope> pairs = pair_groups(list);
    list.insert(list.end(), pairs.begin(), pairs.end());

    // Dividing by the squared scale brings the area back to source pixels: a reduced plane of 800
    // by 600 at scale 0.5 gives 1,920,000, hence a limit of 57,600.
    const double scale = work.reduced.scale;
    const double reference_area =
        static_cast<double>(work.reduced.width) * static_cast<double>(work.reduced.height) / (scale * scale);
    retain_significant(list, reference_area);
    retain_matched_groups(voting, list);

    out.envelopes.reserve(list.size());
    for (const GroupEnvelope& g : list) out.envelopes.push_back(Envelope{g.quad, g.score});
    out.voting_groups = std::move(voting);
    return out;
}

Localization localize(const Mode& mode, const sampling::ImageView& image) {
    Workspace work;
    return localize(mode, image, work);
}

}  // namespace brontive::segment_voting
