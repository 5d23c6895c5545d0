// The retail pipelines of the four effort modes.
#include "engine/pipeline/pipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/modes.h"
#include "core/sampling/shear.h"
#include "core/retail_pipeline/finish.h"
#include "core/stripes/detector.h"
#include "engine/detail/evidence.h"
#include "engine/reads/containment.h"
#include "engine/detail/recover.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "engine/modes.h"
#include "engine/pipeline/evidence.h"
#include "engine/pipeline/passes.h"
#include "engine/pipeline/proposals.h"
#include "engine/pipeline/rescans.h"
#include "engine/pipeline/retail_collector.h"
#include "engine/segment_voting/segment_voting.h"
#include "support/digits.h"
#include "support/each_mode.h"
#include "support/format.h"

namespace brontive::pipeline {

namespace {

// The scanner's core and line sampler of the mode.
template <const Mode& P>
auto& core_of(engine::Scanner& s) {
    // P is a compile-time reference to the mode's description, so the core's type is fixed per
    // instantiation and nothing is looked up at run time.
    return s.core<P.core>();
}
template <const Mode& P>
auto& sampler_of(engine::Scanner& s) {
    return s.sampler<*P.line>();
}
// False for modes without the switch, whatever the scanner has selected; in the others the
// scanner's selection decides.
template <const Mode& P>
bool other_linear_selected(engine::Scanner& s) {
    return P.other_linear_switch && s.other_linear_selected();
}

// More stripe proposals than this make scan_low fail with a Parameters error; they are not cut to
// fit.
constexpr std::size_t kMaxEnvelopes = 32;
// Unlike kMaxEnvelopes this is a cut: segment_rescan drops the quads beyond it and goes on.
constexpr std::size_t kMaxSegmentQuads = 24;

Quad full_frame(const sampling::ImageView& image) { return Quad::full_frame(image.width, image.height); }

// Tests the last pixel index and not the size, so a side of exactly 2^32 still passes. Both sides
// must be at least 1, which the image check of the drivers ensures, or the subtraction would wrap.
bool beyond_32_bits(const sampling::ImageView& image) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return image.width - 1 > kMax || image.height - 1 > kMax;
}

std::vector<Quad> quads_of(std::span<const Envelope> envelopes) {
    std::vector<Quad> quads;
    // One place more than the envelopes, because the callers append the full frame.
    quads.reserve(envelopes.size() + 1);
    for (const auto& e : envelopes) quads.push_back(e.quad);
    return quads;
}

// The limits and switches every core scan of the pipeline shares.
template <candidate_scanner::Mode M>
multi_scan::ScanPolicy<M> base_policy(const Flags& flags) {
    multi_scan::ScanPolicy<M> policy;
    // The remaining limits keep the policy's defaults; policy_over adds the region masks on top.
    policy.unbounded = flags.unbounded;
    return policy;
}

// The masks of a core scan over `envelopes` (the strong mask's bit after them names the full-frame
// region), proposals inside a hint polygon cleared.
template <candidate_scanner::Mode M>
multi_scan::ScanPolicy<M> policy_over(const sampling::ImageView& image, std::span<const Envelope> envelopes,
                                      const Flags& flags, std::span<const Quad> hints) {
    // Mask bits follow the order of `envelopes`, so the caller has to pass its regions to the scan
    // in that same order, with a full frame last.
    auto policy = base_policy<M>(flags);
    const auto masks = detail::retry_masks(image, envelopes);
    policy.strong_regions = formats::uncovered_mask(envelopes, hints, masks.strong);
    policy.shaped_regions = formats::uncovered_mask(envelopes, hints, masks.shaped);
    return policy;
}

using engine::prepare_collector;

// The grid search of a retail scan with the observer that rescues narrow stripe groups: the raster
// has a longer side of at most 768 px, and the observer maps it back by the factors it gets.
template <stripes::Mode S>
stripes::StripeResult grid_stripes(stripes::Detector& detector, const sampling::ImageView& image, GridContext& grid) {
    const double w = static_cast<double>(image.width);
    const double h = static_cast<double>(image.height);
    // Capped at 1, so a small image is not enlarged.
    const double s = std::fmin(768.0 / std::fmax(w, h), 1.0);
    // The factors are computed from the rounded raster size, with its minimum of 3 samples, and so
    // may differ slightly between the axes. For 1920 x 1080, s is 0.4, the raster 768 x 432 and
    // both factors 2.5.
    grid.sx = w / std::fmax(std::round(s * w), 3.0);
    grid.sy = h / std::fmax(std::round(s * h), 3.0);
    // The factors must be set before detection starts, because localize uses them on each group it
    // accepts. The observer holds `grid` by reference and lives for this call only.
    const stripes::GroupObserver observer = [&grid](const stripes::GroupDecision& d) { localize(grid, d); };
    // The 768 must equal the limit used for s above, or the factors would map the groups to the
    // wrong place.
    return stripes::detect_grid<S>(detector, image, stripes::raster::Resampling::Nearest, observer, 768.0);
}

// The index modulo 4 closes the outline, so the edge from the last corner back to the first is
// measured too.
double longest_side(const Quad& q) {
    double l = 0;
    for (std::size_t i = 0; i < 4; ++i) l = std::fmax(l, std::hypot(q[(i + 1) % 4].x - q[i].x, q[(i + 1) % 4].y - q[i].y));
    return l;
}
// Starts from infinity so that the first edge replaces it. same_footprint compares two codes'
// heights by it.
double shortest_side(const Quad& q) {
    double l = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 4; ++i) l = std::fmin(l, std::hypot(q[(i + 1) % 4].x - q[i].x, q[(i + 1) % 4].y - q[i].y));
    return l;
}
Quad quad_of(const read::Polygon& p) { return Quad::from_coordinates(p); }
// A 12-digit UPC-A text gets the leading zero of its EAN-13 form, so the same symbol compares
// equal in both lists: "012345678905" becomes "0012345678905". Other lengths stay as they are.
std::string cross_list_key(const std::string& text) { return text.size() == 12 ? "0" + text : text; }

// Any positive overlap is enough here, in contrast to the 0.3 and 0.9 limits used elsewhere in
// these passes.
bool overlaps(const Quad& a, const Quad& b) { return geometry::overlap_quads(a, b).first > 0; }

// A candidate that saw something of a barcode.
template <candidate_scanner::Mode M>
bool shows_evidence(const candidate_scanner::Candidate<M>& c, bool other_linear) {
    // With another linear format selected, four guard passes are needed and blurred windows do not
    // count at all.
    if (other_linear) return c.work.guard_pass >= 4;
    return c.work.guard_pass >= 1 || c.work.forward_blur_windows >= 2;
}

// Twice the signed area of the quad. The sign depends on the corner order, so a caller interested
// in size has to take the absolute value.
double shoelace_sum(const Quad& q) {
    double s = 0;
    for (std::size_t i = 0; i < 4; ++i) s += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    return s;
}

// Keeps the point between the first and the last pixel index. fmax and fmin ignore a NaN operand,
// so a NaN coordinate becomes 0.
Point clamp_point(Point p, const sampling::ImageView& image) {
    const double w = static_cast<double>(image.width - 1);
    const double h = static_cast<double>(image.height - 1);
    return Point{std::fmin(std::fmax(p.x, 0.0), w), std::fmin(std::fmax(p.y, 0.0), h)};
}

// Rescans of the members of the voting groups whose envelope's candidate saw a barcode but which
// nothing read; new barcodes the source does not contradict join the primary list.
template <const Mode& P>
Expected<bool, sampling::Error> segment_rescan(engine::Scanner& scanner, const sampling::ImageView& image,
                                               const Flags& flags,
                                               std::span<const segment_voting::VotingGroup> groups,
                                               std::span<const Envelope> envelopes, Result<P>& result) {
    constexpr candidate_scanner::Mode M = P.core;
    auto& frame = result.scan.frame;
    std::vector<Quad> segments;
    for (const auto& group : groups) {
        // A group is tied to its envelope by exact equality of the quads. A group whose envelope
        // was cut from the list finds none and is skipped.
        auto it = std::find_if(envelopes.begin(), envelopes.end(),
                               [&](const Envelope& e) { return e.quad == group.quad; });
        if (it == envelopes.end()) continue;
        const auto i = static_cast<std::size_t>(it - envelopes.begin());
        // Candidate i is the scan of region i, and the regions were built in envelope order. The
        // frame may hold fewer candidates than there are envelopes.
        if (i >= frame.candidates.size()) continue;
        const auto& work = frame.candidates[i].work;
        if (work.guard_pass == 0 && work.forward_blur_windows < 2) continue;
        // An overlap above 0.3 with a barcode of either list counts as read, so the group's
        // members are not scanned again.
        const bool read_there =
            std::any_of(frame.barcodes.begin(), frame.barcodes.end(),
                        [&](const frame::Barcode& b) { return geometry::overlap_quads(b.polygon, group.quad).first > 0.3; }) ||
            std::any_of(result.reads.begin(), result.reads.end(), [&](const read::Read& r) {
                return geometry::overlap_quads(quad_of(r.polygon), group.quad).first > 0.3;
            });
        if (read_there) continue;
        // The refined quad goes before the variants, which matters when the list is cut to its
        // limit below. Refinement may also yield nothing.
        if (auto refined = shear::refine_envelope<*P.line>(image, group.quad, shear::kAnyShear)) segments.push_back(refined->quad);
        for (const Quad& v : group.variants) {
            Quad q = v;
            // Clamping can collapse a quad: one lying wholly to the right of the image gets x =
            // width - 1 at all four corners and no area, and the filter below removes it.
            for (auto& p : q.corners) p = clamp_point(p, image);
            segments.push_back(q);
        }
    }
    // The sum is twice the area, so quads of 8 square pixels or less go. Written as a negated
    // comparison, the test also drops a quad whose sum is NaN.
    std::erase_if(segments, [](const Quad& q) { return !(std::fabs(shoelace_sum(q)) > 16.0); });
    // Cut after the filter, so that collapsed quads do not use up places.
    if (segments.size() > kMaxSegmentQuads) segments.resize(kMaxSegmentQuads);
    if (segments.empty()) return true;

    std::vector<Envelope> as_envelopes;
    // The score of 0 is a placeholder: these envelopes exist only to build the policy's masks and
    // are not kept.
    for (const Quad& q : segments) as_envelopes.push_back(Envelope{q, 0.0});
    const auto policy = policy_over<M>(image, as_envelopes, flags, {});
    auto& core = core_of<P>(scanner);
    auto rescan = region_scan::scan_frame<M>(core.scanner, image, segments, policy);
    if (!rescan) return unexpected(rescan.error());
    region_scan::ScanResult<M> rescanned{std::move(*rescan), {}};
    auto reads = finish_retail<M>(rescanned, core.scanner.collector, image);

    // A barcode must pass the contradiction test before it is compared with the list. An error in
    // that test ends the whole scan.
    for (const auto& b : rescanned.frame.barcodes) {
        auto contradicted =
            source_evidence::source_contradiction<*P.line>(image, b.polygon, b.digits, sampler_of<P>(scanner));
        if (!contradicted) return unexpected(contradicted.error());
        if (*contradicted) continue;
        // Equal digits count as a repeat only where the polygons overlap, so the same code printed
        // twice is kept twice. The list grows within the loop, which also removes repeats among
        // the rescanned barcodes themselves.
        const bool repeat = std::any_of(frame.barcodes.begin(), frame.barcodes.end(), [&](const frame::Barcode& p) {
            return p.digits == b.digits && overlaps(b.polygon, p.polygon);
        });
        if (!repeat) frame.barcodes.push_back(b);
    }
    // The short reads are compared by text and overlap in the same way, but without a
    // contradiction test, which works on 13 digits.
    for (auto& r : reads) {
        const bool repeat = std::any_of(result.reads.begin(), result.reads.end(), [&](const read::Read& k) {
            return k.text == r.text && overlaps(quad_of(r.polygon), quad_of(k.polygon));
        });
        if (!repeat) result.reads.push_back(std::move(r));
    }
    // The value carries no information, here as in core_scan; callers look only at whether there
    // is an error.
    return true;
}

// One region of an image (a crop, a deblurred raster) scanned by the mode's core under the policy
// built for it, the collector set up without short retail collection.
template <const Mode& P>
Expected<restoration::Rescanned, sampling::Error> scan_one_region(engine::Scanner& scanner,
                                                                  const sampling::ImageView& image,
                                                                  const Envelope& region, const Flags& flags) {
    // The image is a crop or raster made by a recovery pass and not the one the driver checked, so
    // it is validated on its own.
    if (auto error = sampling::scan_image_error(image)) return unexpected(*error);
    const Envelope one[] = {region};
    const auto policy = policy_over<P.core>(image, one, flags, {});
    auto& core = core_of<P>(scanner);
    // The collector belongs to the scanner and may still be set up for the retail scan around this
    // one, so it is switched to no short collection before the scan.
    prepare_collector(core.scanner.collector, kNoShortRetail);
    const Quad quads[] = {region.quad};
    auto frame = region_scan::scan_frame<P.core>(core.scanner, image, quads, policy);
    if (!frame) return unexpected(frame.error());
    return restoration::Rescanned{std::move(frame->barcodes), frame->unfinished};
}

// What a scan shares with the other scans of its image through the memo; nothing without one.
struct Books {
    // Neither pointer is owned. Nested scans run with the default, so nothing found on a crop or a
    // reduced image gets into the books of the whole image.
    deblur::Outcomes* deblurred = nullptr;
    detail::Scans* detail = nullptr;
};

// Declared ahead because the drivers recurse: recovery passes call services, these call
// scan_nested, and that calls the driver again. The nested call turns recovery off and returns
// before any services are built, which ends the recursion after one level.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan_driver(engine::Scanner& scanner, const sampling::ImageView& image,
                                                 const Flags& flags, std::span<const Quad> hints, bool merge,
                                                 bool retail, bool recovery, Books books = {});

// The nested stage driver of a crop or a reduced image: retail and recovery off.
template <const Mode& P>
Expected<restoration::Rescanned, sampling::Error> scan_nested(engine::Scanner& scanner,
                                                              const sampling::ImageView& image, const Flags& flags,
                                                              std::span<const Quad> hints, bool merge) {
    auto nested = scan_driver<P>(scanner, image, flags, hints, merge, kNoShortRetail, kNoRecoveryPasses);
    if (!nested) return unexpected(nested.error());
    // Only the barcodes and the unfinished flag go back to the pass; the nested scan's short reads
    // and localisation results are dropped.
    return restoration::Rescanned{std::move(nested->scan.frame.barcodes), nested->scan.frame.unfinished};
}

// What the restoration and rescan passes ask of the mode's driver.
template <const Mode& P>
restoration::Services pass_services(engine::Scanner& scanner, const Flags& flags) {
    // The functions hold the scanner and the flags by reference, so the services must not outlive
    // the pass cascade that asked for them.
    restoration::Services services;
    services.crop = [&scanner, &flags](const sampling::ImageView& crop, std::span<const Quad> crop_hints,
                                       const Quad& crop_quad, bool merge) {
        // With another linear format selected the crop is scanned as a single region of score 1,
        // and the hints and the merge request are not used; otherwise it goes through the complete
        // nested driver.
        if (other_linear_selected<P>(scanner)) return scan_one_region<P>(scanner, crop, Envelope{crop_quad, 1.0}, flags);
        return scan_nested<P>(scanner, crop, flags, crop_hints, merge);
    };
    services.nested = [&scanner, &flags](const sampling::ImageView& reduced, std::span<const Quad> reduced_hints,
                                         bool merge) { return scan_nested<P>(scanner, reduced, flags, reduced_hints, merge); };
    services.one_region = [&scanner, &flags](const sampling::ImageView& crop, const Envelope& region,
                                             std::span<const Quad>) {
        return scan_one_region<P>(scanner, crop, region, flags);
    };
    services.threshold = [&scanner](const sampling::ImageView& image, std::span<const Quad> quads,
                                    const ThresholdLimits& limits) -> Expected<restoration::Rescanned, sampling::Error> {
        multi_scan::ScanPolicy<P.core> policy;
        // All regions count as strong and none as shaped, so no masks are computed from the image;
        // the work is bounded by the limits alone.
        policy.strong_regions = ~std::uint64_t{0};
        policy.shaped_regions = 0;
        policy.retry_limit = limits.retry_limit;
        policy.frame_retry_limit = limits.frame_retry_limit;
        policy.check_limit = limits.check_limit;
        policy.sample_limit = limits.sample_limit;
        policy.barcode_limit = limits.barcode_limit;
        auto& candidates = core_of<P>(scanner).scanner;
        // Long lines get the threshold-shift retries for this one rescan only; the switch is
        // cleared however the scan ends, so no later scan sees it.
        struct LongLines {
            candidate_scanner::CandidateScanner<P.core>& c;
            explicit LongLines(candidate_scanner::CandidateScanner<P.core>& s) : c(s) { set(true); }
            ~LongLines() { set(false); }
            void set(bool on) {
                // The field is touched only in modes that have the switch; in the others the guard
                // does nothing.
                if constexpr (P.core.long_line_switch) c.long_line_bias = on;
                else (void)on;
            }
        } long_lines{candidates};
        // Must run while `long_lines` is alive, since its destructor clears the switch at the end
        // of this function, on the error path too.
        auto frame = region_scan::scan_frame<P.core>(candidates, image, quads, policy);
        if (!frame) return unexpected(frame.error());
        return restoration::Rescanned{std::move(frame->barcodes), frame->unfinished};
    };
    // Tests against the image the pass hands in, which need not be the one the outer scan runs on;
    // the polygon has to be in that image's coordinates.
    services.contradicted = [&scanner](const sampling::ImageView& source, const Quad& polygon,
                                       const restoration::Digits& digits) {
        return source_evidence::source_contradiction<*P.line>(source, polygon, digits, sampler_of<P>(scanner));
    };
    services.agrees = [](const sampling::ImageView& source, const Quad& polygon, const restoration::Digits& digits) {
        return source_evidence::recovered_ean_source_agreement(source, polygon, digits);
    };
    return services;
}

// The deblurred crops of the envelopes, rescanned by the mode's core one region at a time.
template <const Mode& P>
std::uint8_t deblur_pass(engine::Scanner& scanner, const sampling::ImageView& image, const Flags& flags,
                         std::span<const Envelope> envelopes, std::vector<frame::Barcode>& primary,
                         deblur::Outcomes* known) {
    // Each raster is scanned under a policy built for its one region, and the barcodes come back
    // in raster coordinates.
    const deblur::Rescan rescan = [&](const sampling::ImageView& raster, const Envelope& region)
        -> Expected<std::vector<frame::Barcode>, sampling::Error> {
        auto found = scan_one_region<P>(scanner, raster, region, flags);
        if (!found) return unexpected(found.error());
        return std::move(found->barcodes);
    };
    // The test reads the original image and not the sharpened raster, so it expects polygons
    // already mapped back to image coordinates.
    const deblur::Contradiction contradicted = [&](const Quad& polygon, const restoration::Digits& digits) {
        return source_evidence::source_contradiction<*P.line>(image, polygon, digits, sampler_of<P>(scanner));
    };
    return deblur::recover_deblurred_crops(scanner.deblur(), image, envelopes, primary, rescan, contradicted, known);
}

// Works in one pass: stripe proposals, one core scan of them with the full frame, then the
// finishing of the primary list. It takes no hints and fills neither a reads list nor a recovery
// result.
Expected<Result<kLow>, sampling::Error> scan_low(engine::Scanner& scanner, const sampling::ImageView& image,
                                                 const Flags& flags, bool merge, bool retail) {
    constexpr candidate_scanner::Mode M = candidate_scanner::kLow;
    Result<kLow> result;
    result.flags = flags;
    GridContext grid;
    // Both branches give the same result type; the grid search additionally fills `grid` through
    // its observer, so `grid` stays empty without retail.
    stripes::StripeResult found = retail ? grid_stripes<stripes::kLow>(scanner.stripe_detector, image, grid)
                                         : stripes::detect<stripes::kLow>(scanner.stripe_detector, image);
    if (!found) return unexpected(found.error());
    // Checked before any region is built, since the number of proposals sets the number of
    // regions.
    if (found->proposals.size() > kMaxEnvelopes || beyond_32_bits(image))
        return unexpected(sampling::Error::Parameters);

    std::vector<Quad> regions = quads_of(found->proposals);
    // The full frame goes last, which is why the search window below can be taken from the back of
    // the list.
    regions.push_back(full_frame(image));
    // No region masks are built in this mode; the policy differs from its defaults only in
    // `unbounded`.
    const auto policy = base_policy<M>(flags);
    prepare_collector(scanner.low_core.scanner.collector, retail);
    auto scan = scanner.low_core.scan(image, regions, policy);
    if (!scan) return unexpected(scan.error());
    result.scan = std::move(*scan);
    finish_primary<kLow>(result.scan.frame.barcodes, image, merge, flags.multiple);

    result.search_window = regions.back();
    // Counts the proposals of the detector together with those it had dropped: 3 kept and 2
    // dropped give 5. The lines that read the proposals have to come before the list is moved into
    // the result.
    result.omitted = found->proposals.size() + found->dropped;
    result.localization_limited = !found->proposals.empty() || found->truncated;
    result.proposals = std::move(found->proposals);
    if (retail) {
        result.grid_proposals.emplace();
        for (const auto& g : grid.grid) result.grid_proposals->push_back(Envelope{g.quad, 0.0});
    }
    return result;
}

// The cells belong to the detector's last run, so the answer is meaningful only after a stripe
// pass of the same image.
bool holds_stripe_cell(const stripes::Detector& detector) {
    return std::any_of(detector.cells.begin(), detector.cells.end(), [](const stripes::Cell& c) { return c.stripe; });
}

// Localisation of the voting modes: the segment-voting envelopes, in high and very_high joined
// by a stripe pass's proposals on images whose longer side is at most 383 px (cut to the mode's
// cap), the refined copies of the first envelopes, on a small image without envelopes the full
// frame refined on the stripe cells, and in very_high the secondary stripe pass over large
// images. Fills the result's localisation fields.
template <const Mode& P>
Expected<segment_voting::Localization, sampling::Error> localize_envelopes(engine::Scanner& scanner,
                                                                          const sampling::ImageView& image,
                                                                          bool retail, Result<P>& result) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    const std::uint64_t longer = std::max(w, h);

    // Only a stripe pass of this scan may decide anything below; cells an earlier image left in
    // the detector must not.
    GridContext grid;
    std::optional<stripes::StripeSet> stripe;
    if constexpr (P.merged_stripes) {
        // On a larger retail image the stripe pass runs only for its grid groups; its proposals
        // are used up to 383 px, as `stripes_used` decides.
        if (retail || longer <= 383) {
            auto found = retail ? grid_stripes<*P.stripe>(scanner.stripe_detector, image, grid)
                                : stripes::detect<*P.stripe>(scanner.stripe_detector, image);
            // An error of this pass ends the scan, unlike one of the secondary pass below.
            if (!found) return unexpected(found.error());
            stripe = std::move(*found);
        }
    }

    auto located = segment_voting::localize(*P.voting, image, scanner.voting());
    std::vector<Envelope>& envelopes = located.envelopes;
    const bool stripes_used = stripe && longer <= 383;
    if (stripes_used) {
        for (const Envelope& p : stripe->proposals) {
            // A stripe proposal that overlaps a listed envelope by 0.9 or more adds nothing. The
            // search includes proposals just appended, so near copies among them are dropped as
            // well.
            const bool known = std::any_of(envelopes.begin(), envelopes.end(), [&](const Envelope& e) {
                return geometry::overlap_quads(p.quad, e.quad).first >= 0.9;
            });
            if (!known) envelopes.push_back(p);
        }
        // Cuts from the back, so the voting envelopes, which come first, survive before the stripe
        // proposals.
        if (envelopes.size() > P.envelope_cap) envelopes.resize(P.envelope_cap);
    }
    // Taken before any refined copy is appended: it bounds the refinement loop and the counts of
    // omitted envelopes.
    const std::size_t k = envelopes.size();
    if (retail) {
        result.grid_proposals.emplace();
        for (const auto& g : grid.grid) result.grid_proposals->push_back(Envelope{g.quad, 0.0});
    }

    // Adds a refined copy behind the originals, or nothing when the refinement fails; the
    // originals keep their positions, which the candidate indices rely on.
    auto refine_onto = [&](const Quad& quad, bool strict) {
        if (auto refined = shear::refine_envelope<*P.line>(image, quad, strict)) envelopes.push_back(*refined);
    };
    // The quad is copied because refine_onto appends to the very vector it comes from, and a
    // reference into it could be left dangling.
    for (std::size_t i = 0; i < std::min(k, P.refined); ++i) refine_onto(Quad(envelopes[i].quad), shear::kAnyShear);
    // 262'144 pixels is an area of 512 x 512. The test of `stripe` stands before the look at the
    // cells, so cells are consulted only when a pass of this scan produced them.
    if (k == 0 && w * h <= 262'144 && stripe && holds_stripe_cell(scanner.stripe_detector)) {
        const double x = static_cast<double>(w - 1);
        const double y = static_cast<double>(h - 1);
        // The same frame is tried twice with different starting corners: first with the top edge
        // as the reading edge, then with the left edge running upwards, which covers both
        // orientations of a code.
        refine_onto(Quad{{Point{0, 0}, Point{x, 0}, Point{x, y}, Point{0, y}}}, shear::kOnlyClearShear);
        refine_onto(Quad{{Point{0, y}, Point{0, 0}, Point{x, 0}, Point{x, y}}}, shear::kOnlyClearShear);
    }
    std::uint64_t secondary_term = 0;
    bool secondary_limited = false;
    if constexpr (P.secondary_stripes) {
        if (longer > 640) {
            auto second = stripes::detect_secondary<*P.stripe>(scanner.stripe_detector, image);
            // A failure here only marks the localisation as limited; the envelopes found so far
            // are still scanned.
            if (!second) {
                secondary_limited = true;
            } else {
                const std::vector<Envelope>& found = second->proposals;
                const std::size_t n = found.size();
                // Up to eight proposals join as they are, and the first four of them once more as
                // refined copies.
                for (std::size_t i = 0; i < std::min<std::size_t>(n, 8); ++i) envelopes.push_back(found[i]);
                for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) refine_onto(found[i].quad, shear::kAnyShear);
                // Counts the proposals that got no refinement attempt, including those the
                // detector dropped: 10 found and 1 dropped give 10 + 1 - 4 = 7.
                secondary_term = n + second->dropped - std::min<std::size_t>(n, 4);
                secondary_limited = second->truncated || secondary_term != 0;
            }
        }
    }
    // Checked last, when the voting, stripe, refined and secondary envelopes have all been added,
    // because it is their total that must fit.
    if (envelopes.size() > P.max_envelopes || beyond_32_bits(image)) return unexpected(sampling::Error::Parameters);
    // Stripe drops count only if the stripe proposals were used at all; to these come the
    // envelopes beyond the refinement limit and the secondary pass's share.
    result.omitted = (stripes_used ? stripe->dropped : 0) + (k > P.refined ? k - P.refined : 0) + secondary_term;
    result.localization_limited = (stripes_used && stripe->truncated) || k > P.refined || secondary_limited;
    return located;
}

// The core scan of the envelopes and, where the mode scans it last, the full frame. Medium adds
// the full frame only in a nested scan (recovery off) or, when nothing was read but a candidate
// saw a barcode, in a second scan that replaces the first; it then rescans the unread members of
// its voting groups.
template <const Mode& P>
Expected<bool, sampling::Error> core_scan(engine::Scanner& scanner, const sampling::ImageView& image,
                                          const Flags& flags, std::span<const Quad> hints, bool retail, bool recovery,
                                          const segment_voting::Localization& located, Result<P>& result) {
    constexpr candidate_scanner::Mode M = P.core;
    const std::vector<Envelope>& envelopes = located.envelopes;
    std::vector<Quad> regions = quads_of(envelopes);
    // Modes without the evidence rule scan the full frame at once. So does a nested scan, which
    // has no recovery to fall back on.
    if (!P.full_frame_on_evidence || !recovery) {
        regions.push_back(full_frame(image));
        result.search_window = regions.back();
    }
    auto& core = core_of<P>(scanner);
    auto policy = policy_over<M>(image, envelopes, flags, hints);
    // The collector has to be set up before each scan, and finish_retail must take its reads
    // before the next set-up.
    prepare_collector(core.scanner.collector, retail);
    auto scan = core.scan(image, regions, policy);
    if (!scan) return unexpected(scan.error());
    result.scan = std::move(*scan);
    result.reads = finish_retail<M>(result.scan, core.scanner.collector, image);

    if constexpr (P.full_frame_on_evidence) {
        const auto& candidates = result.scan.frame.candidates;
        // The second scan runs only if both lists are empty and at least one candidate saw
        // something, so an image without any trace of a barcode does not cost a full-frame scan.
        if (recovery && result.scan.frame.barcodes.empty() && result.reads.empty() &&
            std::any_of(candidates.begin(), candidates.end(),
                        [&](const auto& c) { return shows_evidence<M>(c, other_linear_selected<P>(scanner)); })) {
            regions.push_back(full_frame(image));
            policy = policy_over<M>(image, envelopes, flags, hints);
            prepare_collector(core.scanner.collector, retail);
            auto rescan = core.scan(image, regions, policy);
            if (!rescan) return unexpected(rescan.error());
            // Scan and reads are replaced together, so that both lists and the candidates come
            // from the same scan.
            result.scan = std::move(*rescan);
            result.reads = finish_retail<M>(result.scan, core.scanner.collector, image);
            result.search_window = regions.back();
        }
    }
    if constexpr (P.voting->voting_groups) {
        // The groups refer to envelopes, whose candidates segment_rescan looks up in the scan just
        // stored, so this has to follow the possible replacement above.
        if (!located.voting_groups.empty() && !envelopes.empty()) {
            auto rescanned = segment_rescan<P>(scanner, image, flags, located.voting_groups, envelopes, result);
            if (!rescanned) return unexpected(rescanned.error());
        }
    }
    return true;
}

// The detail search is an optional recovery: it cannot fail the scan, whatever it appended stays.
template <const Mode& P>
void detail_search(engine::Scanner& scanner, const sampling::ImageView& image, const Flags& flags,
                   std::span<const Quad> hints, bool retail, Result<P>& result, detail::Scans* shared) {
    detail::SearchOptions search;
    search.max_probes = P.detail_probes;
    search.unbounded = flags.unbounded;
    search.retail = retail;
    search.inspect = flags.inspect;
    // Uses the scanner's low core whatever mode is running. It is given the primary list and the
    // reads found so far.
    result.recovery = detail::recover(*P.search, image, result.scan.frame.barcodes, scanner.low_core, hints,
                                      result.reads, search, shared);
    // The reads are copied, so they stay visible in the recovery record as well as in the final
    // list.
    result.reads.insert(result.reads.end(), result.recovery->reads.begin(), result.recovery->reads.end());
    // Set regardless of what the search found, so a scan that came through here reports an
    // unfinished frame.
    result.scan.frame.unfinished = true;
}

// The recovery cascade after the core scan and the rescans, in its order: the proposal passes
// (medium's main and deferred ones, the higher modes' shorter one), then with recovery on the
// threshold regions and the restored regions, and while no primary barcode is read the unread
// crops, the deblurred crop and the downscaled image. In medium a short read stops the cascade
// like a primary one, and a bounded retail scan with a primary read restores nothing.
template <const Mode& P>
std::uint8_t recovery_passes(engine::Scanner& scanner, const sampling::ImageView& image, const Flags& flags,
                             std::span<const Quad> hints, bool retail, bool recovery,
                             std::span<const Envelope> envelopes, Result<P>& result, deblur::Outcomes* deblurred) {
    constexpr std::uint8_t kGoOn = sampling::kNoErrorStatus;
    constexpr const Passes& passes = *P.passes;
    auto& frame = result.scan.frame;
    // Taken once, before the passes start: they judge the candidates of the core scan. The vector
    // must live as long as `state`, which only views it.
    const std::vector<CandidateEvidence> evidence = candidate_evidence<P.core>(frame.candidates);
    // The list and the flag are held by reference, so what one pass appends is seen by the next
    // and by nothing_read.
    const PassFrame state{frame.barcodes, frame.unfinished, evidence};
    auto& sampler = sampler_of<P>(scanner);
    // Evaluated afresh before each step it guards. Short reads count only in modes with
    // short_reads_end_recovery.
    const auto nothing_read = [&] {
        return frame.barcodes.empty() && (!P.short_reads_end_recovery || result.reads.empty());
    };

    // The choice between the two kinds of proposal pass is made at compile time, so a mode
    // contains the code of one of them only.
    if constexpr (passes.proposal_passes) {
        if (auto st = recover_primary_proposals<*P.linear>(passes, image, envelopes, state, sampler); st != kGoOn)
            return st;
        if (nothing_read())
            if (auto st = recover_deferred_proposals<*P.linear>(passes, image, envelopes, state, sampler);
                st != kGoOn)
                return st;
    } else {
        if (auto st = recover_best_proposals<*P.linear>(passes, image, envelopes, state, sampler); st != kGoOn)
            return st;
    }
    // Nested scans end here, before any services exist that could start a further scan.
    if (!recovery) return kGoOn;

    const bool bounded_retail = retail && !flags.unbounded;
    // Bounded means retail without the unbounded flag; with that flag the restoring passes run
    // even when a barcode has been read.
    if (P.retail_read_ends_recovery && bounded_retail && !frame.barcodes.empty()) return kGoOn;
    const restoration::Services services = pass_services<P>(scanner, flags);
    if constexpr (passes.threshold.has_value())
        if (auto st = restoration::recover_threshold_regions(passes, services, image, envelopes, state); st != kGoOn)
            return st;
    if (auto st = restoration::recover_restored_regions(passes, scanner.restoration(), services, image, hints,
                                                        envelopes, state, bounded_retail);
        st != kGoOn)
        return st;
    // From here on the passes look for a first barcode, so one primary read makes them pointless.
    if (!frame.barcodes.empty()) return kGoOn;
    if constexpr (passes.unread_crops)
        if (result.reads.empty())
            if (auto st = recover_unread_crops(passes, scanner.restoration(), services, image, hints, envelopes, state);
                st != kGoOn)
                return st;
    // Asked again because the unread crops may just have added a barcode.
    if (!nothing_read()) return kGoOn;
    if (auto st = deblur_pass<P>(scanner, image, flags, envelopes, frame.barcodes, deblurred); st != kGoOn) return st;
    if (!frame.barcodes.empty()) return kGoOn;
    // The last pass's status is the result of the whole cascade.
    return recover_downscaled(passes, scanner.restoration(), services, image, hints, state);
}

// The driver of the voting modes (medium, high, very_high): localisation, the core scan and
// rescans, the detail search, the recovery cascade, and the finishing of the two lists.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan_voting(engine::Scanner& scanner, const sampling::ImageView& image,
                                                 const Flags& flags, std::span<const Quad> hints, bool merge,
                                                 bool retail, bool recovery, Books books) {
    Result<P> result;
    result.flags = flags;
    // Fills the localisation fields of the result as a side effect; the envelopes themselves are
    // moved in at the very end.
    auto located = localize_envelopes<P>(scanner, image, retail, result);
    if (!located) return unexpected(located.error());
    if (auto scanned = core_scan<P>(scanner, image, flags, hints, retail, recovery, *located, result); !scanned)
        return unexpected(scanned.error());
    // Runs before the cascade because its reads can stop the later passes through nothing_read.
    detail_search<P>(scanner, image, flags, hints, retail, result, books.detail);
    const std::vector<Envelope>& envelopes = located->envelopes;
    if (const auto status =
            recovery_passes<P>(scanner, image, flags, hints, retail, recovery, envelopes, result, books.deblurred);
        status != sampling::kNoErrorStatus)
        return unexpected(static_cast<sampling::Error>(status));

    auto& primary = result.scan.frame.barcodes;
    // The clean-up of the reads comes before finish_primary, which may reduce the primary list to
    // one barcode: the reads are to be compared with all primary barcodes found. Ghosts go first,
    // so that they do not take part in the duplicate search.
    drop_short_ghosts(primary, result.reads);
    merge_cross_list_duplicates(primary, result.reads);
    finish_primary<P>(primary, image, merge, flags.multiple);
    // Moved last, since `envelopes` above refers to this same vector until the cascade is done.
    result.proposals = std::move(located->envelopes);
    return result;
}

// Picks the driver at compile time after validating the image. The low mode's driver takes neither
// hints nor the recovery switch nor the books, so these have no effect there.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan_driver(engine::Scanner& scanner, const sampling::ImageView& image,
                                                 const Flags& flags, std::span<const Quad> hints, bool merge,
                                                 bool retail, bool recovery, Books books) {
    if (auto error = sampling::scan_image_error(image)) return unexpected(*error);
    if constexpr (P.stripe_localization)
        return scan_low(scanner, image, flags, merge, retail);
    else
        return scan_voting<P>(scanner, image, flags, hints, merge, retail, recovery, books);
}

}  // namespace

// Gives callers outside this file the medium mode's policy, built exactly as the core scan builds
// it.
multi_scan::ScanPolicy<candidate_scanner::kMedium> scan_policy(const sampling::ImageView& image,
                                                               std::span<const Envelope> envelopes,
                                                               const Flags& flags, std::span<const Quad> hints) {
    return policy_over<candidate_scanner::kMedium>(image, envelopes, flags, hints);
}

// Turns what the collector gathered during the scan into reads. The primary barcodes are handed
// over first, so the collector knows which places are already taken.
template <candidate_scanner::Mode M>
std::vector<read::Read> finish_retail(region_scan::ScanResult<M>& scan, retail_pipeline::Collector<M>& collector,
                                      const sampling::ImageView& image) {
    // A collector set up without short retail has nothing to finish, and neither the scan nor the
    // collector is changed.
    if (!collector.wants_short()) return {};
    if constexpr (M.set_primary) {
        // Modes with set_primary pass on the complete list; the others protect only the areas of
        // barcodes with a support of 3 or more.
        collector.set_primary(scan.frame.barcodes);
    } else {
        for (const frame::Barcode& b : scan.frame.barcodes)
            if (b.support > 2) collector.protected_quads.push_back(b.polygon);
    }
    const retail_pipeline::RetailResult found = collector.finish_typed(image, retail_pipeline::kNoReport);
    // Combined with OR, so a finished collection cannot clear the flag of an unfinished scan.
    scan.frame.unfinished = scan.frame.unfinished || found.unfinished;
    std::vector<read::Read> reads;
    reads.reserve(found.items.size());
    for (const retail_pipeline::RetailItem& item : found.items) {
        reads.push_back(read::Read::retail(static_cast<std::uint8_t>(item.format), digit_text(item.digits),
                                           item.polygon.coordinates(), item.support));
    }
    return reads;
}

// Removes short reads that are really parts of a longer symbol: each one whose centre lies inside
// a primary barcode or inside a UPC-A or EAN-13 read. Reads of other formats are kept.
void drop_short_ghosts(std::span<const frame::Barcode> primary, std::vector<read::Read>& reads) {
    // The footprints are copies, so erasing reads below cannot invalidate them.
    std::vector<formats::QuadCorners> footprints;
    for (const frame::Barcode& b : primary) footprints.push_back(b.polygon.coordinates());
    for (const read::Read& r : reads)
        if (format::in(r.format, format::UPCA | format::EAN13)) footprints.push_back(r.polygon);
    std::erase_if(reads, [&](const read::Read& r) {
        if (!format::in(r.format, format::Set::kShortRetail)) return false;
        const Point c = segment_voting::centre(quad_of(r.polygon));
        return std::any_of(footprints.begin(), footprints.end(),
                           [&](const formats::QuadCorners& f) { return formats::contains_point(c.x, c.y, f); });
    });
}

// Keeps the four groups with the most edges among those rejected as narrow, each as a box in image
// coordinates.
void localize(GridContext& context, const stripes::GroupDecision& d) {
    const double along = d.along_max - d.along_min;
    const double across = d.across_max - d.across_min;
    // Lengths are in raster samples: a group must be at least 24 long, 5 high and twice as long as
    // high, and have 120 edges. The negated form also rejects extents that are NaN.
    if (!(along / across >= 2.0 && across >= 5.0 && along >= 24.0 && d.reason == "narrow" && d.edges >= 120)) return;
    const double c = (d.along_min + d.along_max) / 2.0;
    const double ct = std::cos(d.refined_angle);
    const double st = std::sin(d.refined_angle);
    auto at = [&](double s, double t) {
        // Turns the group's own axes back by its angle and then scales each axis with its own
        // factor, from the raster to the image.
        return Point{(s * ct - t * st) * context.sx, (s * st + t * ct) * context.sy};
    };
    // The box is four times as long as the group and centred on it, as the group may cover only
    // part of the code. Extents 10 to 50 give along = 40, c = 30 and a box from -50 to 110; it is
    // not clipped to the image.
    const Quad box{{at(c - 2 * along, d.across_min), at(c + 2 * along, d.across_min), at(c + 2 * along, d.across_max),
                    at(c - 2 * along, d.across_max)}};
    auto& grid = context.grid;
    grid.push_back(GridEntry{d.edges, box});
    // Stable, so of groups with equal edge counts the one reported first stays ahead and survives
    // the cut.
    std::stable_sort(grid.begin(), grid.end(), [](const GridEntry& a, const GridEntry& b) { return a.edges > b.edges; });
    if (grid.size() > 4) grid.resize(4);
}

// Decides whether two reads of equal text with near centres, as its callers have established, are
// one symbol. It is not a general overlap test.
bool same_footprint(const Quad& a, const Quad& b) noexcept {
    if (geometry::overlap_quads(a, b).first > 0) return true;
    const double sa = shortest_side(a);
    const double sb = shortest_side(b);
    // Heights that differ by more than a factor of two count as the same symbol: with 10 and 25,
    // 10 is below 12.5 and the answer is true. Two printed copies side by side would be of similar
    // height.
    if (sa < sb / 2 || sb < sa / 2) return true;
    return geometry::adjacent_strips(a, b);
}

// Removes reads that repeat a primary barcode or a better supported read. The primary list is not
// changed; it wins over a read whatever the support of either.
void merge_cross_list_duplicates(std::span<const frame::Barcode> primary, std::vector<read::Read>& reads) {
    struct Record {
        std::string text;
        Point centre;
        double size;
        Quad polygon;
    };
    auto centre_of = [](const Quad& q) { return segment_voting::centre(q); };
    std::vector<Record> records;
    for (const auto& b : primary) {
        records.push_back(Record{digit_text(b.digits), centre_of(b.polygon), longest_side(b.polygon), b.polygon});
    }
    std::vector<std::size_t> order(reads.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Visits the reads from the highest support down, so the best of several repeats is the one
    // kept; equal support keeps the list order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reads[a].support > reads[b].support; });
    std::vector<bool> keep(reads.size(), true);
    std::vector<std::size_t> kept;
    // The callers pass half of the longer of the two longest sides: for sides of 100 and 80, the
    // centres must be less than 50 apart.
    auto near = [](Point a, Point b, double limit) { return std::hypot(a.x - b.x, a.y - b.y) < limit; };
    for (const std::size_t r : order) {
        const Quad polygon = quad_of(reads[r].polygon);
        const std::string key = cross_list_key(reads[r].text);
        const Point c = centre_of(polygon);
        const double l = longest_side(polygon);
        bool repeat = std::any_of(records.begin(), records.end(), [&](const Record& p) {
            return p.text == key && near(c, p.centre, std::fmax(l, p.size) / 2) && same_footprint(p.polygon, polygon);
        });
        if (!repeat)
            repeat = std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
                // Only reads already kept are compared, so a dropped read cannot cause another one
                // to be dropped.
                const Quad other = quad_of(reads[k].polygon);
                return cross_list_key(reads[k].text) == key &&
                       near(c, centre_of(other), std::fmax(l, longest_side(other)) / 2) &&
                       same_footprint(other, polygon);
            });
        if (repeat)
            keep[r] = false;
        else
            kept.push_back(r);
    }
    std::size_t i = 0;
    // The counter is captured by reference and advances once per read in list order, which keeps
    // keep[i] in step with the read under test. The survivors stay in their original order, not in
    // that of support.
    std::erase_if(reads, [&](const read::Read&) { return !keep[i++]; });
}

// Merges duplicates first, so the support compared afterwards is that of the merged barcodes.
template <const Mode& P>
void finish_primary(std::vector<frame::Barcode>& primary, const sampling::ImageView& image, bool merge,
                    bool multiple) {
    if (merge) linear_duplicates::merge_primary(*P.duplicates, primary, image);
    // With `multiple` the whole list stays; an empty list must leave here, because `best` below
    // needs an element.
    if (multiple || primary.empty()) return;
    auto best = primary.begin();
    for (auto it = primary.begin(); it != primary.end(); ++it)
        if (it->support > best->support) best = it;
    // Moved out before the list is cleared, since `best` points into it.
    frame::Barcode kept = std::move(*best);
    primary.clear();
    primary.push_back(std::move(kept));
}

// The entry for callers that choose the recovery switch themselves. The image goes to the driver
// as it is, without the RGBA packing of `scan`, and without a memo.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan_prepared(engine::Scanner& scanner, const sampling::ImageView& image,
                                                   const Flags& flags, std::span<const Quad> hints, bool merge,
                                                   bool retail, bool recovery) {
    return scan_driver<P>(scanner, image, flags, hints, merge, retail, recovery);
}

// Finds or creates the book for one image, mode and set of flags. The mode is told apart by the
// address of its description. Retail is not part of the key, because the deblurred rasters are
// rescanned without short retail collection in either case.
deblur::Outcomes& Memo::deblurred(const sampling::ImageView& image, const void* mode, const Flags& flags) {
    const Source source(image);
    const auto it = std::find_if(deblur_books_.begin(), deblur_books_.end(), [&](const DeblurBook& b) {
        return b.source == source && b.mode == mode && b.flags == flags;
    });
    if (it != deblur_books_.end()) return it->outcomes;
    deblur_books_.push_back(DeblurBook{source, mode, flags, {}});
    return deblur_books_.back().outcomes;
}

// Keyed by retail and the two flags that go into the search options, besides the image. The effort
// mode is not part of the key, so modes scanning the same image share one book.
detail::Scans& Memo::detail_scans(const sampling::ImageView& image, bool retail, const Flags& flags) {
    const Source source(image);
    const auto it = std::find_if(detail_books_.begin(), detail_books_.end(), [&](const DetailBook& b) {
        return b.source == source && b.retail == retail && b.unbounded == flags.unbounded && b.inspect == flags.inspect;
    });
    if (it != detail_books_.end()) return it->scans;
    detail_books_.push_back(DetailBook{source, retail, flags.unbounded, flags.inspect, {}});
    return detail_books_.back().scans;
}

namespace {

// One row of w pixels of kChannels bytes as RGBA, opaque: a gray pixel gives its level to all
// three colours. The channel count is fixed per loop, so that the loop over a frame's pixels
// tests nothing per pixel, and a gray row is written a pixel a word.
template <std::uint64_t kChannels>
void pack_row(const std::uint8_t* px, std::uint64_t w, std::uint8_t* out) {
    // The word is laid out for little-endian memory, where its top byte comes last; other machines
    // take the byte loop below.
    if constexpr (kChannels == 1 && std::endian::native == std::endian::little) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint32_t v = px[x];
            // A level of 0x80 gives 0xFF808080, stored as 80 80 80 FF.
            const std::uint32_t word = v | v << 8 | v << 16 | 0xFF000000u;  // bytes v, v, v, 255
            // Copied with memcpy because the byte buffer cannot simply be written through a 32-bit
            // pointer; it compiles to a plain store.
            std::memcpy(out + 4 * x, &word, sizeof word);
        }
    } else {
        for (std::uint64_t x = 0; x < w; ++x, px += kChannels, out += 4) {
            out[0] = px[0];
            out[1] = px[kChannels == 1 ? 0 : 1];
            out[2] = px[kChannels == 1 ? 0 : 2];
            // The alpha of a four-channel source is replaced by 255 too.
            out[3] = 255;
        }
    }
}

}  // namespace

// Scans the caller's image directly or, for retail, through a tightly packed RGBA copy.
// Coordinates need no mapping back, since the copy has the same width and height.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan(engine::Scanner& scanner, const sampling::ImageView& image,
                                          const Flags& flags, std::span<const Quad> hints, bool merge, bool retail,
                                          Memo* memo) {
    // Has to come first: the copy loop below trusts the data pointer, stride and size.
    if (auto error = sampling::scan_image_error(image)) return unexpected(*error);
    // The packed copy samples to the gray levels of the caller's image, so both share one book;
    // the detail search sees the packed copy exactly when it collects retail reads, which its
    // books tell apart.
    Books books;
    // Keyed by the caller's image and not by the packed copy, whose buffer is reused for other
    // images.
    if (memo) books = Books{&memo->deblurred(image, &P, flags), &memo->detail_scans(image, retail, flags)};
    // Four channels without row padding are already in the packed layout, so the image is used as
    // it is, with its own alpha values.
    if (!retail || (image.channels == 4 && image.stride == 4 * image.width))
        return scan_driver<P>(scanner, image, flags, hints, merge, retail, kRecoveryPasses, books);

    // Borrowed out of the scanner for the one call and always put back, so its capacity is reused.
    std::vector<std::uint8_t> rgba = std::exchange(scanner.rgba_scratch, {});
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    // The fill value reaches only bytes added by growth; all of them are overwritten by the row
    // loop.
    rgba.resize(4 * w * h, 255);
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = image.data + y * image.stride;
        std::uint8_t* out = rgba.data() + 4 * w * y;
        switch (image.channels) {
            case 1: pack_row<1>(row, w, out); break;
            case 3: pack_row<3>(row, w, out); break;
            // Four-channel images arrive here when their rows carry padding, which the copy
            // removes.
            default: pack_row<4>(row, w, out); break;
        }
    }
    // A gray source packs into equal colours, read a table entry a pixel.
    const sampling::ImageView packed{rgba.data(), rgba.size(), w, h, 4, 4 * w, image.channels == 1};
    auto result = scan_driver<P>(scanner, packed, flags, hints, merge, kShortRetailCollected, kRecoveryPasses, books);
    // Put back after the call whether the scan succeeded or failed; `packed` points into this
    // buffer, so it must not be returned earlier.
    scanner.rgba_scratch = std::move(rgba);
    return result;
}

// The templates are defined in this file, so each one that other files call must be instantiated
// here for every mode. A new template of that kind needs its own entry in the list.
#define BRONTIVE_PIPELINE(MODE)                                                                                 \
    template Expected<Result<MODE>, sampling::Error> scan<MODE>(engine::Scanner&, const sampling::ImageView&,      \
                                                                const Flags&, std::span<const Quad>, bool, bool,  \
                                                                Memo*);                                           \
    template Expected<Result<MODE>, sampling::Error> scan_prepared<MODE>(                                        \
        engine::Scanner&, const sampling::ImageView&, const Flags&, std::span<const Quad>, bool, bool, bool);     \
    template void finish_primary<MODE>(std::vector<frame::Barcode>&, const sampling::ImageView&, bool, bool);      \
    template std::vector<read::Read> finish_retail<MODE.core>(region_scan::ScanResult<MODE.core>&,               \
                                                              retail_pipeline::Collector<MODE.core>&,             \
                                                              const sampling::ImageView&);
BRONTIVE_EACH_MODE(BRONTIVE_PIPELINE)
#undef BRONTIVE_PIPELINE

}  // namespace brontive::pipeline
