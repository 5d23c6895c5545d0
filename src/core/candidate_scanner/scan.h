// Scanning one candidate quadrilateral: parallel lines across it in one or both directions, each
// sampled into a darkness profile and decoded, then joined into tracks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/candidate_scanner/records.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::candidate_scanner {

// How the lines of a candidate are laid and decoded.
struct LinePolicy {
    std::string_view name;
    // 0 profile decoding only, 1 run decoding only, 2 both (they must agree), 3 the line
    // collection cascade with the cut-off extension.
    std::uint8_t mode = 3;
    bool native = false;  // sample at the image's own density instead of 512 samples per line
    bool dense = false;   // 21 offsets per axis
    bool sparse = false;  // 3 offsets per axis (when not dense); else 5
};

inline constexpr LinePolicy kMultiFixed3{"multi_fixed3", 3, false, false, true};
inline constexpr LinePolicy kMultiFixed5{"multi_fixed5", 3, false, false, false};

// The policy every scan of the core uses.
template <Mode M>
constexpr const LinePolicy& core_line_policy() noexcept {
    return M.three_lines ? kMultiFixed3 : kMultiFixed5;
}

// The across positions of the lines of a policy, in scan order.
std::span<const double> line_offsets(const LinePolicy& policy) noexcept;

// Scans quadrilateral `quad` (corners for (0,0), (1,0), (1,1), (0,1) of the unit square) as the
// candidate numbered `index`. With primary_axis_only only axis 0 is scanned unless the
// quadrilateral is the full frame within a pixel. Mode-3 tracks are paid from `budget`, which
// the candidates of a frame share. Never fails: failures set the candidate's sampling_error.
template <Mode M>
Candidate<M> scan_candidate(CandidateScanner<M>& scanner, const sampling::ImageView& image, const LinePolicy& policy,
                            bool primary_axis_only, std::uint64_t index, association::Budget& budget, const Quad& quad);

}  // namespace brontive::candidate_scanner
