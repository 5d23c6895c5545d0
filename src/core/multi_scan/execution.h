// How the multi-line scans of the detection cores differ: the record each core's execution
// reads its switches from (the four records are in core/modes.h).
#pragma once

#include <cstdint>

namespace brontive::multi_scan {

// What sets the executions of the cores apart. The lower cores judge from a first association
// how much retrying a frame deserves; the higher ones spend their budget on more kinds of lines.
struct Execution {
    // Initial lines on axis 0 unless the quad is the full frame: low halves its initial lines,
    // and only the full frame, of unknown orientation, keeps both axes.
    bool primary_axis_only;
    // Discovery of the full frame without cascade and interior passes, and axis 1 only where an
    // initial line of axis 1 read something: low, which scans the full frame on every image.
    bool light_full_frame;
    bool choose_limits;          // an initial association chooses the frame's and candidates' limits
    std::uint64_t unread_limit;  // frame retry limit when nothing was read
    // Candidate limits by guard_pass, full frame and reads: medium alone, whose voting envelopes
    // carry no stripe evidence, so a guard seen is its sign that a candidate holds a barcode.
    bool guard_limit;
    bool reserve;                // retry plans leave a reserve below the candidate's limit
    // Plans of structurally empty candidates (discovery done, nothing accepted, at most 29 runs)
    // are dropped in low and very_high; medium and high retry them, and their reads keep those.
    bool structural_skip;
    bool five_line_discovery;    // ... also when only five discovery lines ran (light_full_frame)
    bool strong_keep;            // plans are kept for strong regions and candidates with reads
    // Associations after sweeps 31 and 95 may lower a limit: medium alone, as low's limits stay
    // below 128 wherever the checks apply and the higher cores choose no limits to lower.
    bool midway_checks;
    bool emptied_plan_confirms;  // a candidate whose plan was emptied still gets confirmation lines
    bool confirm_skips_vetoes;   // no confirmation lines beside veto spans
    bool early_claims;           // claims before discovery cut half of the discovery lines
    bool phase_rescue;           // half-pixel shifted lines for unread candidates with many runs
    bool subpixel;               // whole-symbol model fits of small exact rectangles
    std::uint64_t recovery_units;  // low-resolution recovery scans per frame
};

}  // namespace brontive::multi_scan
