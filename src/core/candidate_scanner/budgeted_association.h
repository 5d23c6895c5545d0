// The association of scan lines that carry several reads each, contradicting reads and veto
// spans. Reads of one line are first cleared of contradictions and duplicates; groups then grow
// line by line across an axis, a read joining a group only when the match is unambiguous and the
// bars run on between the lines. Every comparison and every probe sample is paid from the
// caller's budget, so a candidate with very many reads cannot make a scan slow.
//
// The cores whose reads carry the invalid flag run the consensus association: reads the
// invalid-visual evidence rejected, when three well separated lines agree on them, veto the
// ordinary reads inside their footprint. Their span rule measures every read as an EAN-13; the
// other cores also know the EAN-8 and UPC-E kinds of short retail reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/candidate_scanner/association.h"
#include "core/candidate_scanner/records.h"
#include "core/multi_profile/retail_short/short_reads.h"
#include "core/sampling/image_view.h"
#include "core/sampling/transform.h"

namespace brontive::candidate_scanner::association {

// First digits that mark the kind of a short retail read: the codes the retail collector gives
// EAN-8 and UPC-E reads, made from their format bits.
inline constexpr auto kEan8Kind = static_cast<std::uint8_t>(multi_profile::retail_short::kEan8Code);
inline constexpr auto kUpcEKind = static_cast<std::uint8_t>(multi_profile::retail_short::kUpcECode);

// Copies of the observations of `axis`, in list order, with every offset rounded to a multiple
// of 1e-12 so that the reads of one scan line compare equal in offset.
template <Mode M>
std::vector<Observation<M>> observations_for_axis(std::span<const Observation<M>> observations,
                                                  std::uint64_t axis);

// The budgeted association of the cores without the invalid consensus. With pixel_span_rule a
// group must span a few modules' worth of pixels across instead of 0.15 of the quadrilateral;
// with single_line_tracks a rejected group may still give a one-line track from its best clean,
// uncontradicted read. Axis 0 tracks come first.
template <Mode M>
    requires(!M.invalid_consensus)
std::vector<Track> assemble_many_budget_options(const sampling::ImageView& image,
                                                const sampling::Transform& transform,
                                                std::span<const Observation<M>> observations, Work<M>& work,
                                                bool pixel_span_rule, Budget& budget, bool single_line_tracks);

// The two switches of the budgeted association by name.
inline constexpr bool kPixelSpanRule = true;
inline constexpr bool kQuadSpanRule = false;
inline constexpr bool kSingleLineTracks = true;
inline constexpr bool kGroupTracksOnly = false;

// The budgeted association of the cores with the invalid consensus: as above, after the
// consensus of the invalid reads has turned the ordinary reads it covers into vetoes.
template <Mode M>
    requires(M.invalid_consensus)
std::vector<Track> assemble_many_budget_inner(const sampling::ImageView& image,
                                              const sampling::Transform& transform,
                                              std::span<const Observation<M>> observations, Work<M>& work,
                                              bool pixel_span_rule, Budget& budget, bool single_line_tracks);

// A read mapped to pixels: from its start to its end.
struct PixelSegment {
    Point from;
    Point to;
    friend bool operator==(const PixelSegment&, const PixelSegment&) = default;
};

// The observation's pixel segment when it has the track's axis and digits and both its ends lie
// inside the track's polygon (within 1e-6 of the border counts as inside).
template <Mode M>
    requires(M.invalid_consensus)
std::optional<PixelSegment> invalid_interval(const sampling::Transform& transform, const Track& track,
                                             const Observation<M>& observation);

// Whether at least three lines at least a pixel apart (each end of a later line a pixel or more
// off every earlier accepted line) back the track with reads inside it. Every test is paid from
// the budget; running out answers false.
template <Mode M>
    requires(M.invalid_consensus)
bool invalid_track_spaced(const sampling::Transform& transform, const Track& track,
                          std::span<const Observation<M>> observations, Budget& budget, Work<M>& work);

// The budgeted association of the core: with the invalid consensus where the core has it.
template <Mode M>
std::vector<Track> assemble_budgeted(const sampling::ImageView& image, const sampling::Transform& transform,
                                     std::span<const Observation<M>> observations, Work<M>& work,
                                     bool pixel_span_rule, Budget& budget, bool single_line_tracks) {
    if constexpr (M.invalid_consensus)
        return assemble_many_budget_inner(image, transform, observations, work, pixel_span_rule, budget,
                                          single_line_tracks);
    else
        return assemble_many_budget_options(image, transform, observations, work, pixel_span_rule, budget,
                                            single_line_tracks);
}

}  // namespace brontive::candidate_scanner::association
