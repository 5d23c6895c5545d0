// Recovery of Aztec symbols printed on bent or slightly misregistered surfaces: the failed
// symbol hypotheses of one bull's-eye are kept (the four whose bull's-eye fits the grey frame
// best) and re-sampled through stretched, bowed and shifted grids, each sampling paid from a
// per-frame budget of its bend mode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/aztec_frontend/decoder.h"
#include "core/aztec_frontend/refinement.h"
#include "multiformat/detections/detection.h"

namespace brontive::aztec_frontend {

// The n × n module matrix seen in one of its eight orientations: output (r, c) is input
// (row Y, column X) where (X, Y) starts as (r, c) with `mirror` (a transposition) and as (c, r)
// without, then is replaced k times by (n − 1 − Y, X). Empty when the length is not n².
std::vector<std::uint8_t> orient_modules(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                         bool mirror, std::uint64_t k);

namespace curves {

// The grey frame of a search and the binary variant it searches (which tells the polarity).
struct GrayRef {
    std::span<const std::uint8_t> gray;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t variant = 0;
};

// A symbol hypothesis whose data did not decode through the plain transform.
struct Candidate {
    Transform transform{};  // grid coordinates of the symbol (origin at its corner) to pixels
    std::uint64_t size = 0;
    std::uint64_t rotation = 0;  // how the sampled matrix is turned before decoding
    std::uint8_t mirror = 0;
    decoder::ModeMessage mode;
    std::uint8_t compact = 0;
    float score = 0.0f;  // set by retain
};

struct Bend {
    std::uint64_t axis = 0;  // 0 bends along the column coordinate, 1 along the row coordinate
    float dx = 0.0f;         // shift of the grid, in modules
    float dy = 0.0f;
    std::uint64_t mode = 0;  // 0 stretch, 1 bow (global threshold), 2 bow (local threshold)
    float amount = 0.0f;
};

inline constexpr std::size_t kRetained = 4;

// Scores the candidate's bull's-eye on the grey frame and keeps it among the best four (lowest
// score first; a newcomer goes after equal scores) when the score is finite and at most −8.
void retain(std::vector<Candidate>& list, const GrayRef& image, Candidate candidate);

// The n × n modules through the bent transform, thresholded over the whole matrix (modes 0, 1)
// or over 7 × 7 neighbourhoods (mode 2), in the symbol's own polarity. Costs n² from the
// budget, or sets `truncated` and gives nothing when the budget cannot pay; nothing too when a
// module centre cannot be read.
std::optional<std::vector<std::uint8_t>> sample(const GrayRef& image, const Transform& transform,
                                                std::uint64_t n, const Bend& bend,
                                                std::uint64_t& budget, bool& truncated);

// The pixel position of a grid point under the bend (no shift, no half-pixel offset).
multiformat::qr_detect::Point bend_point(multiformat::qr_detect::Point grid,
                                         const Candidate& candidate, float amount,
                                         std::uint64_t axis, std::uint64_t mode);

// Re-samples the first two retained candidates in bend modes 0, 1 and 2 along the retry
// schedule, and returns the first symbol that decodes with the candidate's kind and mode message.
std::optional<multiformat::Detection> recover(const GrayRef& image,
                                              const std::vector<Candidate>& list,
                                              std::uint64_t support, std::uint64_t& budget_0,
                                              std::uint64_t& budget_1, std::uint64_t& budget_2,
                                              bool& truncated);

}  // namespace curves
}  // namespace brontive::aztec_frontend
