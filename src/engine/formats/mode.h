// What sets the engine fronts of the effort modes apart. Each front step is written once; where
// the modes really differ it reads one of these fields.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/qr_frontend/scan.h"
#include "engine/second_look/add_ons.h"
#include "engine/linear_duplicates/mode.h"
#include "engine/matrix_frontend/scan.h"
#include "engine/qr_grid/recover.h"
#include "engine/high_front/linear_recovery.h"
#include "engine/signal_recovery/retries.h"
#include "engine/entry/scanner.h"
#include "multiformat/scan/depth.h"
#include "support/format.h"

namespace brontive::formats {

// The last looks at a QR-only selection under policy 0 in which nothing was read: the image for
// low contrast, then sharpened, then downscaled copies, then equalised and inverted. The
// full-resolution passes run only on images of at most 2,097,152 pixels, and only while no scan
// of the call has read a symbol.
struct QrRescue {
    // Medium looks only when no candidate region was located either.
    bool only_without_regions;
    // The sharpened passes run only up to this many pixels, the first of them at this depth.
    std::uint64_t sharpened_max_pixels;
    multiformat::ScanDepth sharpened_effort;
    // Longer sides of the scaled retries at Thorough, each made while nothing is read and the
    // image's longer side exceeds it.
    std::span<const std::uint64_t> scaled_targets;
    // The equalised image, then the inverted one, at Thorough.
    bool equalized_and_inverted;
};

struct FrontMode {
    engine::Mode mode;
    std::string_view report_name;  // "mode" of the inspection report
    const qr_frontend::CoreMode* qr;  // the core whose QR Code reader the front calls
    const matrix_frontend::Mode* matrix;
    const qr_grid::Mode* qr_grid;
    // The matrix recovery stage under policy 0 (rune resolution, grid recovery and crop retries
    // of undecoded candidates, with its budgets); none in low.
    const signal_recovery::Mode* recovery;
    const linear_duplicates::Mode* duplicates;
    // Repeated linear reads are joined by the low front's own merge rather than merge_reads.
    bool low_duplicate_merge;

    // Additional-format scan. Under add-on policy 0 the linear group holds only these bits of
    // the selection (the others are read by the retail pipeline and the linear recovery, or, in
    // low, by the multi-format scan); under policy 1 or 2 it holds every linear bit.
    std::uint32_t linear_group_without_addons;
    // The linear group's scan depth under policy 0, and under policy 1 or 2.
    multiformat::ScanDepth linear_effort_without_addons;
    multiformat::ScanDepth linear_effort_with_addons;
    // The other group's scan depth with QR Code in the selection, and without it.
    multiformat::ScanDepth other_effort_with_qr;
    multiformat::ScanDepth other_effort_without_qr;
    // Low: a sparse image is scanned as a crop around its content first.
    bool sparse_crop;
    // Retries of a single-symbology selection that found nothing, beside the 960-pixel QR copy
    // of a large image that every mode makes: MaxiCode downscaled (1600, then 1200), a truncated
    // QR scan again at Thorough, DataBar on a sparse crop.
    bool single_symbology_retries;
    // The last looks at a QR-only selection that read nothing; none in low.
    const QrRescue* qr_rescue;
    // Under policy 0 EAN-8 and UPC-E are the retail pipeline's, not the additional scan's.
    bool short_retail_by_pipeline;
    // Scan depth of the QR scan of the 960-pixel copy of a large image.
    multiformat::ScanDepth first_qr_retry_effort;

    // Low: a linear selection without add-ons goes whole to the fast linear path.
    bool fast_linear_handoff;
    // Medium: the scanner's other_linear_selected is set around the pipeline call when Code 128,
    // Code 39, ITF, Codabar, Code 93 or DataBar are selected beside the retail symbologies.
    bool flags_other_linear;
    // Under policy 0 a linear recovery follows the scans when a width-coded symbology is selected;
    // in medium also for DataBar Expanded alone. None in low.
    bool linear_recovery;
    bool recovers_expanded_alone;
    // The high and very_high recoveries' record; the medium recovery has its own entry.
    const LinearRecovery* linear_traits;
    // Under policy 1 or 2: the add-on search at the place of every retail read without one.
    const add_ons::Mode* add_ons;
    // The next lower mode. Where this mode's road reads nothing, the lower mode's front (with its
    // own last passes) runs over the image; where it leaves undecoded a region away from its reads,
    // the front of beside_reads, a mode on that chain, does. Their reads at places this road did not
    // read are added, so raising the effort does not lose a read; none in low.
    const FrontMode* lower;
    // Medium for high and very_high: on a photograph of several labels the deeper roads read one
    // and leave a faint one beside it that medium's roads read, and the lowest mode's road alone
    // reads few of those. Very_high passes high by there: high's front would add a sixth to its
    // time on such images, for symbols medium's front mostly reads as well.
    const FrontMode* beside_reads;
    // A linear selection that read nothing is scanned once more on the unsharp-restored gray
    // image: defocus, dim light and a coloured ground leave bars too soft or too faint for the
    // thresholds of the first scan, and the restoration steepens their edges. Medium alone makes
    // it: the higher roads read less of a restored image than medium's, and a higher mode that
    // read nothing reaches it through its lower road anyway. None in low.
    bool sharpened_linear_retry;
    // A scan that read nothing on an image whose noise level (signal_recovery::noise_level) is at
    // least this is made once more on the gray image smoothed by the 5 × 5 binomial blur. Light
    // too dim for the exposure comes back amplified with its sensor noise: bar edges drown in it,
    // and the run thresholds of every decoder split the bars and spaces into noise. A clean image
    // measures 0 to 3. Low, which keeps to its first look, never retries (0).
    std::uint32_t noisy_retry_level;
    // A scan that read nothing though it located regions scans the first this many of them again,
    // each cropped and enlarged twice (engine/entry/enlarged_regions.h), where the crop holds at
    // most enlarged_max_pixels: symbols of one and a half to three pixels a module under defocus
    // keep their bar widths at twice the size, where the thresholds of the first scan lost them.
    // A larger crop holds a symbol whose modules were wide enough already. None in low (0).
    std::uint32_t enlarged_regions;
    std::uint64_t enlarged_max_pixels;
    // A colour image that every look above left unread is scanned once more in its channel of most
    // bar contrast, stretched (engine/entry/contrast_channel.h), where that channel's contrast is
    // at least this many percent of the gray image's: bars that differ from their ground in one
    // colour (black on a red tin, blue on white) keep little of it in the gray image. None in
    // low (0), which keeps to its first look.
    std::uint32_t channel_gain_percent;
    // Under policy 1 or 2, a retail read left without an add-on by searches that saw too little
    // of its symbol to tell (engine/second_look/add_ons.h) is looked at again: the lower front
    // runs, and on a noisy image the smoothed scan does, and either one's add-on of the symbol is
    // lent to it. Very_high alone: its road reads symbols on outlines the lower roads do not
    // take (across sheared bars, a dim symbol on a few lines of its own), where the search's lines
    // miss an add-on the lower roads read. In medium and high those looks found nothing on 2,176
    // camera renders, at a cost of two to three per cent on the corpus's noisy images.
    bool unseen_add_ons_looked_for;
};

// The record of a scanner's mode; none for a value outside the four modes.
const FrontMode* front_mode(engine::Mode mode) noexcept;

}  // namespace brontive::formats
