// One retail pipeline scan of one image in one effort mode: validation, the RGBA copy of
// retail mode, localisation, the scan policy, the detection core's scan, the rescans and
// recovery passes, and the finishing of the two read lists.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "core/modes.h"
#include "core/multi_scan/policy.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/fit.h"
#include "engine/detail/records.h"
#include "engine/pipeline/deblur.h"
#include "engine/pipeline/passes.h"
#include "engine/pipeline/result.h"
#include "engine/entry/scanner.h"
#include "support/expected.h"

namespace brontive {
namespace detail {
struct Mode;
}
namespace fast_linear {
struct Mode;
}
namespace linear_duplicates {
struct Mode;
}
}  // namespace brontive

namespace brontive::pipeline {

struct Passes;

// What differs between the modes' pipelines. Low localises with the stripe detector, scans the
// full frame always, has no region masks, runs no recovery and finishes its lists inline. The
// other modes share one driver: they localise by segment voting, scan the envelopes with the
// core, rescan, search for detail and run the recovery passes; the fields below are where they
// part.
struct Mode {
    candidate_scanner::Mode core;
    // The records of the families the pipeline drives beside its core. The scanner keeps the
    // core and the line sampler of the mode (by `core` and `*line`). Low's driver uses only its
    // duplicate merge; the others are none there.
    const sampling::CoreMode* line;
    const stripes::Mode* stripe;  // the stripe passes of high and very_high; none in medium
    const fast_linear::Mode* linear;
    const Passes* passes;
    const linear_duplicates::Mode* duplicates;
    const segment_voting::Mode* voting;
    const detail::Mode* search;
    // Whether the scanner's other_linear_selected counts: only the medium front sets it around
    // a pipeline call.
    bool other_linear_switch;
    bool stripe_localization;
    // A stripe pass's proposals join the voting envelopes on images whose longer side is at most
    // 383 px (high, very_high).
    bool merged_stripes;
    std::size_t envelope_cap;   // merged stripe and voting proposals kept (merged_stripes)
    std::size_t refined;        // envelopes whose refined copy is appended
    std::size_t max_envelopes;  // most envelopes one core scan takes
    bool secondary_stripes;
    // Medium scans the full frame only in a nested scan or, when a proposal saw a barcode that
    // nothing read, in a second core scan; the higher modes always scan it last, first time.
    bool full_frame_on_evidence;
    std::uint64_t detail_probes;  // passing probes per seed of the detail search
    // Medium's cascade stops at an EAN-8 or UPC-E read as at a primary one; the higher modes run
    // their restoration passes whatever the short reads hold.
    bool short_reads_end_recovery;
    // A bounded retail scan that read a primary barcode skips the restorations (medium alone).
    bool retail_read_ends_recovery;
};

template <const Mode& P>
using Result = engine::Result<P.core>;

using Flags = engine::Flags;

// The engine flag word's switches by name (engine/pipeline/result.h).
using engine::flags_of;

// The switches of scan and scan_prepared, by name where they are passed: `merge` (kMergePrimary,
// engine/pipeline/passes.h), `retail` (EAN-8 and UPC-E are collected, on a packed RGBA copy) and
// `recovery` (the recovery passes run).
inline constexpr bool kShortRetailCollected = true;
inline constexpr bool kNoShortRetail = false;
inline constexpr bool kRecoveryPasses = true;
inline constexpr bool kNoRecoveryPasses = false;

// What the scans of one image share within one front, in books kept for each image (as the
// caller passed it, before any packing): the deblur pass's outcomes, for each mode and switches,
// and what the detail searches scanned (quads, windows' stripes), which no mode changes, for each
// retail collection and switch the search passes on. The images must stay as they are while the memo lasts.
class Memo {
public:
    deblur::Outcomes& deblurred(const sampling::ImageView& image, const void* mode, const Flags& flags);
    detail::Scans& detail_scans(const sampling::ImageView& image, bool retail, const Flags& flags);

private:
    struct Source {
        const std::uint8_t* data;
        std::uint64_t width, height, stride, channels;
        bool equal_colours;
        explicit Source(const sampling::ImageView& image)
            : data(image.data), width(image.width), height(image.height), stride(image.stride),
              channels(image.channels), equal_colours(image.equal_colours) {}
        bool operator==(const Source&) const = default;
    };
    struct DeblurBook {
        Source source;
        const void* mode;
        Flags flags;
        deblur::Outcomes outcomes;
    };
    struct DetailBook {
        Source source;
        bool retail, unbounded, inspect;
        detail::Scans scans;
    };
    // Books stay in place as others are added: a scan holds its books while it runs.
    std::deque<DeblurBook> deblur_books_;
    std::deque<DetailBook> detail_books_;
};

// The entry: validates the image (a side below 3 -> Parameters, then the layout errors), packs it
// to RGBA in the scanner's reused buffer in retail mode (unless it is packed RGBA already) and runs
// the mode's stage driver with the recovery passes on, its deblur pass sharing `memo` when given.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan(engine::Scanner& scanner, const sampling::ImageView& image,
                                          const Flags& flags, std::span<const Quad> hints, bool merge, bool retail,
                                          Memo* memo = nullptr);

// The stage driver; crop rescans call it with `retail` and `recovery` off.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan_prepared(engine::Scanner& scanner, const sampling::ImageView& image,
                                                   const Flags& flags, std::span<const Quad> hints, bool merge,
                                                   bool retail, bool recovery);

// The policy of a medium core scan over `envelopes`: strong and barcode-shaped regions (bit n,
// the full-frame region after the envelopes, is strong), the fixed limits and switches.
// Proposals lying inside a `hints` polygon lose both bits.
multi_scan::ScanPolicy<candidate_scanner::kMedium> scan_policy(const sampling::ImageView& image,
                                                               std::span<const Envelope> envelopes,
                                                               const Flags& flags, std::span<const Quad> hints = {});

// The localisation observer of the stripe grid search: narrow groups shaped like the bars of a
// small code become boxes four times their length, the best four by edge points kept.
struct GridEntry {
    std::uint64_t edges = 0;
    Quad quad;
};
struct GridContext {
    double sx = 1;  // source pixels per raster pixel
    double sy = 1;
    std::vector<GridEntry> grid;
};
void localize(GridContext& context, const stripes::GroupDecision& decision);

// The collector's short retail items as reads, with the frame's barcodes of support above 2
// protected; nothing outside retail mode. A cut collection marks the frame unfinished.
template <candidate_scanner::Mode M>
std::vector<read::Read> finish_retail(region_scan::ScanResult<M>& scan, retail_pipeline::Collector<M>& collector,
                                      const sampling::ImageView& image);

// Finishing of the two lists, in the order the drivers call them.
// EAN-8 and UPC-E reads whose corner mean lies on a primary barcode or an EAN-13 / UPC-A read.
void drop_short_ghosts(std::span<const frame::Barcode> primary, std::vector<read::Read>& reads);
bool same_footprint(const Quad& a, const Quad& b) noexcept;
void merge_cross_list_duplicates(std::span<const frame::Barcode> primary, std::vector<read::Read>& reads);
// Merges the primary list when `merge`, then keeps only its best barcode (the first of equal
// support) unless `multiple`.
template <const Mode& P>
void finish_primary(std::vector<frame::Barcode>& primary, const sampling::ImageView& image, bool merge,
                    bool multiple);

}  // namespace brontive::pipeline
