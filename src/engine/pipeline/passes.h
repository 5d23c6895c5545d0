// The recovery passes the medium stage driver runs after its core scan and rescans, in their
// final order. Each answers a status byte: kNoErrorStatus to go on, else the error kind that ends
// the scan. They read the working state and append what they recover to it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/frame/barcode.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/read.h"

namespace brontive::pipeline {

struct PassState {
    const sampling::ImageView& image;
    std::span<const Envelope> envelopes;
    std::span<const Quad> hints;
    const std::array<std::uint8_t, 4>& flags;
    bool retail;
    std::vector<frame::Barcode>& primary;
    std::vector<read::Read>& reads;
};

// The passes are not written yet: each goes on without recovering anything.
inline std::uint8_t recover_primary_proposals(PassState&) { return sampling::kNoErrorStatus; }
inline std::uint8_t recover_deferred_proposals(PassState&) { return sampling::kNoErrorStatus; }
inline std::uint8_t recover_restored_regions(PassState&) { return sampling::kNoErrorStatus; }
inline std::uint8_t recover_unread_crops(PassState&) { return sampling::kNoErrorStatus; }
inline std::uint8_t recover_deblurred_crops(PassState&) { return sampling::kNoErrorStatus; }
inline std::uint8_t recover_downscaled(PassState&) { return sampling::kNoErrorStatus; }

// The passes after proposal recovery, in the order and under the conditions of the medium driver:
// with a primary barcode in retail mode and without `unbounded` none runs; the restored regions
// next; the crop and downscaled rescans only while nothing is read.
inline std::uint8_t recovery_passes(PassState& s) {
    const bool unbounded = (s.flags[0] & 1) != 0;
    if (s.retail && !unbounded && !s.primary.empty()) return sampling::kNoErrorStatus;
    if (auto st = recover_restored_regions(s); st != sampling::kNoErrorStatus) return st;
    if (!s.primary.empty()) return sampling::kNoErrorStatus;
    if (s.reads.empty())
        if (auto st = recover_unread_crops(s); st != sampling::kNoErrorStatus) return st;
    if (!s.primary.empty() || !s.reads.empty()) return sampling::kNoErrorStatus;
    if (auto st = recover_deblurred_crops(s); st != sampling::kNoErrorStatus) return st;
    if (!s.primary.empty()) return sampling::kNoErrorStatus;
    return recover_downscaled(s);
}

}  // namespace brontive::pipeline
