// The Aztec search of the detection cores: bull's-eye centres from sampled rows (or handed
// over), candidate transforms from ring outlines, rotation templates, rescaled copies and
// refinement, then runes, mode messages and whole symbols read through them, with the
// reference-grid refit of large symbols and the bent-grid retries as fallbacks. One Search
// holds what a frame's calls share: the detections, the budgets and the truncated flag.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/aztec_frontend/center_index.h"
#include "multiformat/aztec/decode_ledger.h"
#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"

namespace brontive::aztec_frontend {

// The per-frame budgets of an effort mode (sample units; refinement pays 81 per evaluation, a
// data decode the modules of its grid).
struct Mode {
    std::uint64_t refine_budget;
    std::uint64_t bend_budget_0;
    std::uint64_t bend_budget_1;
    std::uint64_t rune_budget;
    std::uint64_t bend_budget_2;
    std::uint64_t decode_budget;
};

// One binary image of the frame with the grey frame it came from; `variant` numbers the binary
// image as the QR front end's cache does (2, 3, 5 and 7 are inverted).
struct ImageRef {
    std::span<const std::uint8_t> bits;
    std::span<const std::uint8_t> gray;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t variant = 0;
};

// Fills `out` with the transition offsets of row y (0, each x where byte x differs from byte
// x − 1, the width); `row` is the row's bytes of the binary image.
using RowTransitionsFn = void (*)(void* context, std::uint64_t y, std::span<const std::uint8_t> row,
                                  std::uint64_t width, std::vector<std::uint64_t>& out);

// Whether some detection's centre (the mean of its polygon corners) lies closer than three
// modules to (x, y).
bool covered(const std::vector<multiformat::Detection>& detections, float x, float y, float module);

struct Search {
    std::vector<multiformat::Detection> detections;
    std::uint64_t refine_budget = 0;
    std::uint64_t bend_budget_0 = 0;
    std::uint64_t bend_budget_1 = 0;
    std::uint64_t rune_budget = 0;
    std::uint64_t bend_budget_2 = 0;
    multiformat::aztec::DecodeLedger decodes;
    bool truncated = false;

    explicit Search(const Mode& mode)
        : refine_budget(mode.refine_budget),
          bend_budget_0(mode.bend_budget_0),
          bend_budget_1(mode.bend_budget_1),
          rune_budget(mode.rune_budget),
          bend_budget_2(mode.bend_budget_2),
          decodes(mode.decode_budget) {}

    // Searches one binary image: from the given centres, or from its own row scan when there are
    // none. Appends detections, spends budgets, may set truncated and adds "Aztec" regions.
    void threshold_candidates(const ImageRef& image, multiformat::regions::Regions& regions,
                              void* context, RowTransitionsFn rows,
                              std::optional<std::vector<center_index::Entry>> centres);

    // The last search of a frame, on the two sub-threshold images of the grey frame (symbols
    // printed in two dark or two light tones); it runs the full search only for a bull's-eye
    // that no detection of the frame covers yet.
    void contrast(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                  multiformat::regions::Regions& regions);
};

}  // namespace brontive::aztec_frontend
