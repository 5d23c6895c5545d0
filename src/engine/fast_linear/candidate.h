// Refinement and confirmation of a fast-path candidate: extra lines near reads that too few lines
// saw, dense lines when those do not settle it, and the reads that enough lines support turned
// into results with the polygon their lines cover.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/fast_linear/line.h"

namespace brontive::fast_linear {

// The 13 offsets every sweep reads, 0.08 + 0.07 k.
inline constexpr std::array<double, 13> kStandardOffsets{0.08, 0.15, 0.22, 0.29, 0.36, 0.43, 0.50,
                                                         0.57, 0.64, 0.71, 0.78, 0.85, 0.92};

// Lines a symbology class needs: 3 for Codabar, Code 39 and ITF, 2 for the others.
std::uint64_t minimum_support(std::string_view format);

// Shared by every candidate of one scan or recovery call: at most 32 extra and 32 dense lines in
// all, with their own sample budgets for joining line reads.
struct Refinement {
    std::uint64_t extra_budget = 0;
    std::uint64_t extra_lines = 0;
    std::uint64_t dense_budget = 0;
    std::uint64_t dense_lines = 0;
};

inline constexpr std::uint64_t kMaxRefinementLines = 32;

// The distance between the midpoints of the quad's edges p0-p1 and p3-p2.
double quad_height(const Quad& quad);

// Samples extra lines near promising reads, then dense lines, unless a read already has the
// support of its class. Answers the number of lines sampled (0: none).
template <Mode M>
std::uint64_t refine(Candidate& candidate, Sampler<M>& sampler, Refinement& state);

// Beside each read appended to the plain and the confirmed list: how many of its lines read it
// before any restoration (for a variant that restores nothing, every line).
struct UnrestoredLines {
    std::vector<std::uint64_t> plain;
    std::vector<std::uint64_t> confirmed;
};

// Turns the well supported line reads into reads (confirm: the caller refined this candidate)
// and releases the candidate; `unrestored`, when given, grows with the lists.
template <Mode M>
void append_confirmed(Candidate&& candidate, bool confirm, std::vector<read::Read>& plain,
                      std::vector<read::Read>& confirmed, UnrestoredLines* unrestored = nullptr);
// append_confirmed's confirm by name.
inline constexpr bool kRefined = true;
inline constexpr bool kUnrefined = false;

// The polygon a line read's lines cover.
read::Polygon line_read_polygon(const Candidate& candidate, const LineRead& read);

}  // namespace brontive::fast_linear
