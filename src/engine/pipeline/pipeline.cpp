// The low and medium retail pipelines.
#include "engine/pipeline/pipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/sampling/shear.h"
#include "core/stripes/detector.h"
#include "engine/detail/evidence.h"
#include "engine/detail/recover.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "engine/pipeline/evidence.h"
#include "engine/pipeline/passes.h"
#include "engine/pipeline/proposals.h"
#include "engine/pipeline/rescans.h"
#include "engine/retail_collector.h"
#include "engine/segment_voting/segment_voting.h"

namespace brontive::pipeline {

namespace {

constexpr std::size_t kMaxEnvelopes = 32;
constexpr std::size_t kMaxSegmentQuads = 24;

Quad full_frame(const sampling::ImageView& image) { return Quad::full_frame(image.width, image.height); }

bool beyond_32_bits(const sampling::ImageView& image) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return image.width - 1 > kMax || image.height - 1 > kMax;
}

std::vector<Quad> quads_of(std::span<const Envelope> envelopes) {
    std::vector<Quad> quads;
    quads.reserve(envelopes.size() + 1);
    for (const auto& e : envelopes) quads.push_back(e.quad);
    return quads;
}

// The limits and switches every core scan of the pipeline shares.
template <candidate_scanner::Mode M>
multi_scan::ScanPolicy<M> base_policy(const Flags& flags) {
    multi_scan::ScanPolicy<M> policy;
    policy.unbounded = (flags[0] & 1) != 0;
    return policy;
}

using engine::prepare_collector;

double longest_side(const Quad& q) {
    double l = 0;
    for (std::size_t i = 0; i < 4; ++i) l = std::fmax(l, std::hypot(q[(i + 1) % 4].x - q[i].x, q[(i + 1) % 4].y - q[i].y));
    return l;
}
double shortest_side(const Quad& q) {
    double l = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 4; ++i) l = std::fmin(l, std::hypot(q[(i + 1) % 4].x - q[i].x, q[(i + 1) % 4].y - q[i].y));
    return l;
}
Quad quad_of(const read::Polygon& p) { return Quad::from_coordinates(p); }
std::string cross_list_key(const std::string& text) { return text.size() == 12 ? "0" + text : text; }

bool overlaps(const Quad& a, const Quad& b) { return geometry::overlap_quads(a, b).first > 0; }

// The short retail reads of the collector. Its finishing comes with the short-retail orchestration;
// until then a retail scan collects nothing beside the primary list.
template <candidate_scanner::Mode M>
std::vector<read::Read> finish_retail(region_scan::ScanResult<M>&, retail_pipeline::Collector<M>& collector,
                                      const sampling::ImageView&) {
    if (!collector.wants_short()) return {};
    return {};
}

// A candidate that saw something of a barcode.
template <candidate_scanner::Mode M>
bool shows_evidence(const candidate_scanner::Candidate<M>& c, bool other_linear) {
    if (other_linear) return c.work.guard_pass >= 4;
    return c.work.guard_pass >= 1 || c.work.forward_blur_windows >= 2;
}

double shoelace_sum(const Quad& q) {
    double s = 0;
    for (std::size_t i = 0; i < 4; ++i) s += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    return s;
}

Point clamp_point(Point p, const sampling::ImageView& image) {
    const double w = static_cast<double>(image.width - 1);
    const double h = static_cast<double>(image.height - 1);
    return Point{std::fmin(std::fmax(p.x, 0.0), w), std::fmin(std::fmax(p.y, 0.0), h)};
}

// Rescans of the members of the voting groups whose envelope's candidate saw a barcode but which
// nothing read; new barcodes the source does not contradict join the primary list.
Expected<bool, sampling::Error> segment_rescan(engine::Scanner& scanner, const sampling::ImageView& image,
                                               const Flags& flags,
                                               std::span<const segment_voting::VotingGroup> groups,
                                               std::span<const Envelope> envelopes,
                                               Result<kMedium>& result) {
    constexpr candidate_scanner::Mode M = candidate_scanner::kMedium;
    auto& frame = result.scan.frame;
    std::vector<Quad> segments;
    for (const auto& group : groups) {
        auto it = std::find_if(envelopes.begin(), envelopes.end(),
                               [&](const Envelope& e) { return e.quad == group.quad; });
        if (it == envelopes.end()) continue;
        const auto i = static_cast<std::size_t>(it - envelopes.begin());
        if (i >= frame.candidates.size()) continue;
        const auto& work = frame.candidates[i].work;
        if (work.guard_pass == 0 && work.forward_blur_windows < 2) continue;
        const bool read_there =
            std::any_of(frame.barcodes.begin(), frame.barcodes.end(),
                        [&](const frame::Barcode& b) { return geometry::overlap_quads(b.polygon, group.quad).first > 0.3; }) ||
            std::any_of(result.reads.begin(), result.reads.end(), [&](const read::Read& r) {
                return geometry::overlap_quads(quad_of(r.polygon), group.quad).first > 0.3;
            });
        if (read_there) continue;
        if (auto refined = shear::refine_envelope<sampling::kMedium>(image, group.quad, false)) segments.push_back(refined->quad);
        for (const Quad& v : group.variants) {
            Quad q = v;
            for (auto& p : q.corners) p = clamp_point(p, image);
            segments.push_back(q);
        }
    }
    std::erase_if(segments, [](const Quad& q) { return !(std::fabs(shoelace_sum(q)) > 16.0); });
    if (segments.size() > kMaxSegmentQuads) segments.resize(kMaxSegmentQuads);
    if (segments.empty()) return true;

    std::vector<Envelope> as_envelopes;
    for (const Quad& q : segments) as_envelopes.push_back(Envelope{q, 0.0});
    const auto policy = scan_policy(image, as_envelopes, flags);
    auto rescan = region_scan::scan_frame<M>(scanner.medium_core.scanner, image, segments, policy);
    if (!rescan) return unexpected(rescan.error());
    region_scan::ScanResult<M> rescanned{std::move(*rescan), {}};
    auto reads = finish_retail<M>(rescanned, scanner.medium_core.scanner.collector, image);

    for (const auto& b : rescanned.frame.barcodes) {
        auto contradicted = source_evidence::source_contradiction<sampling::kMedium>(image, b.polygon, b.digits,
                                                                                    scanner.medium_sampler);
        if (!contradicted) return unexpected(contradicted.error());
        if (*contradicted) continue;
        const bool repeat = std::any_of(frame.barcodes.begin(), frame.barcodes.end(), [&](const frame::Barcode& p) {
            return p.digits == b.digits && overlaps(b.polygon, p.polygon);
        });
        if (!repeat) frame.barcodes.push_back(b);
    }
    for (auto& r : reads) {
        const bool repeat = std::any_of(result.reads.begin(), result.reads.end(), [&](const read::Read& k) {
            return k.text == r.text && overlaps(quad_of(r.polygon), quad_of(k.polygon));
        });
        if (!repeat) result.reads.push_back(std::move(r));
    }
    return true;
}

// One region of an image (a crop, a deblurred raster) scanned by the medium core under the policy
// built for it, the collector set up without short retail collection.
Expected<restoration::Rescanned, sampling::Error> scan_one_region(engine::Scanner& scanner,
                                                                  const sampling::ImageView& image,
                                                                  const Envelope& region, const Flags& flags) {
    if (auto error = sampling::scan_image_error(image)) return unexpected(*error);
    const Envelope one[] = {region};
    const auto policy = scan_policy(image, one, flags);
    prepare_collector(scanner.medium_core.scanner.collector, false);
    const Quad quads[] = {region.quad};
    auto frame = region_scan::scan_frame<candidate_scanner::kMedium>(scanner.medium_core.scanner, image, quads, policy);
    if (!frame) return unexpected(frame.error());
    return restoration::Rescanned{std::move(frame->barcodes), frame->unfinished};
}

Expected<Result<kMedium>, sampling::Error> scan_medium(engine::Scanner& scanner, const sampling::ImageView& image,
                                                       const Flags& flags, std::span<const Quad> hints, bool merge,
                                                       bool retail, bool recovery);

// The nested stage driver of a crop or a reduced image: retail and recovery off.
Expected<restoration::Rescanned, sampling::Error> scan_nested(engine::Scanner& scanner,
                                                              const sampling::ImageView& image, const Flags& flags,
                                                              std::span<const Quad> hints, bool merge) {
    auto nested = scan_medium(scanner, image, flags, hints, merge, false, false);
    if (!nested) return unexpected(nested.error());
    return restoration::Rescanned{std::move(nested->scan.frame.barcodes), nested->scan.frame.unfinished};
}

// The medium recovery cascade after the core scan and the rescans, in its order: the proposal
// passes, then (with recovery on) the restored regions unless a bounded retail scan has read a
// primary barcode, and while nothing is read the unread crops, the deblurred crop and the
// downscaled image.
std::uint8_t medium_passes(engine::Scanner& scanner, const sampling::ImageView& image, const Flags& flags,
                           std::span<const Quad> hints, bool retail, bool recovery,
                           std::span<const Envelope> envelopes, Result<kMedium>& result) {
    constexpr std::uint8_t kGoOn = sampling::kNoErrorStatus;
    const Passes& passes = kMediumPasses;
    auto& frame = result.scan.frame;
    const std::vector<CandidateEvidence> evidence =
        candidate_evidence<candidate_scanner::kMedium>(frame.candidates);
    const PassFrame state{frame.barcodes, frame.unfinished, evidence};
    auto& sampler = scanner.medium_sampler;

    if (auto st = recover_primary_proposals<fast_linear::kMedium>(passes, image, envelopes, state, sampler);
        st != kGoOn)
        return st;
    if (frame.barcodes.empty() && result.reads.empty())
        if (auto st = recover_deferred_proposals<fast_linear::kMedium>(passes, image, envelopes, state, sampler);
            st != kGoOn)
            return st;
    if (!recovery) return kGoOn;

    const bool unbounded = (flags[0] & 1) != 0;
    if (retail && !unbounded && !frame.barcodes.empty()) return kGoOn;
    restoration::Services services;
    services.crop = [&](const sampling::ImageView& crop, std::span<const Quad> crop_hints, const Quad& crop_quad,
                        bool merge) {
        if (scanner.other_linear_selected) return scan_one_region(scanner, crop, Envelope{crop_quad, 1.0}, flags);
        return scan_nested(scanner, crop, flags, crop_hints, merge);
    };
    services.nested = [&](const sampling::ImageView& reduced, std::span<const Quad> reduced_hints, bool merge) {
        return scan_nested(scanner, reduced, flags, reduced_hints, merge);
    };
    services.one_region = [&](const sampling::ImageView& crop, const Envelope& region, std::span<const Quad>) {
        return scan_one_region(scanner, crop, region, flags);
    };
    services.contradicted = [&](const sampling::ImageView& source, const Quad& polygon,
                                const restoration::Digits& digits) {
        return source_evidence::source_contradiction(source, polygon, digits, sampler);
    };
    services.agrees = [](const sampling::ImageView& source, const Quad& polygon, const restoration::Digits& digits) {
        return source_evidence::recovered_ean_source_agreement(source, polygon, digits);
    };

    if (auto st = restoration::recover_restored_regions(passes, scanner.restoration, services, image, hints,
                                                        envelopes, state, retail && !unbounded);
        st != kGoOn)
        return st;
    if (!frame.barcodes.empty()) return kGoOn;
    if (result.reads.empty())
        if (auto st = recover_unread_crops(passes, scanner.restoration, services, image, hints, envelopes, state);
            st != kGoOn)
            return st;
    if (!frame.barcodes.empty() || !result.reads.empty()) return kGoOn;
    const deblur::Rescan rescan = [&](const sampling::ImageView& raster, const Envelope& region)
        -> Expected<std::vector<frame::Barcode>, sampling::Error> {
        auto found = scan_one_region(scanner, raster, region, flags);
        if (!found) return unexpected(found.error());
        return std::move(found->barcodes);
    };
    const deblur::Contradiction contradicted = [&](const Quad& polygon, const restoration::Digits& digits) {
        return source_evidence::source_contradiction(image, polygon, digits, sampler);
    };
    if (auto st = deblur::recover_deblurred_crops(scanner.deblur, image, envelopes, frame.barcodes, rescan,
                                                  contradicted);
        st != kGoOn)
        return st;
    if (!frame.barcodes.empty()) return kGoOn;
    return recover_downscaled(passes, scanner.restoration, services, image, hints, state);
}

Expected<Result<kMedium>, sampling::Error> scan_medium(engine::Scanner& scanner, const sampling::ImageView& image,
                                                       const Flags& flags, std::span<const Quad> hints, bool merge,
                                                       bool retail, bool recovery) {
    constexpr candidate_scanner::Mode M = candidate_scanner::kMedium;
    Result<kMedium> result;
    result.flags = flags;
    auto located = segment_voting::localize(segment_voting::kMedium, image, scanner.voting);
    std::vector<Envelope> envelopes = std::move(located.envelopes);
    const std::size_t k = envelopes.size();
    if (retail) result.grid_proposals.emplace();
    // The full frame is refined only on the stripe cells of a stripe pass of this scan; medium
    // runs none before its core scan, and cells an earlier image left behind must not decide.
    if (k > 0)
        if (auto refined = shear::refine_envelope<sampling::kMedium>(image, envelopes[0].quad, false))
            envelopes.push_back(*refined);
    if (envelopes.size() > kMaxEnvelopes || beyond_32_bits(image)) return unexpected(sampling::Error::Parameters);
    result.omitted = k > 0 ? k - 1 : 0;
    result.localization_limited = k >= 2;

    std::vector<Quad> regions = quads_of(envelopes);
    if (!recovery) {
        regions.push_back(full_frame(image));
        result.search_window = regions.back();
    }
    auto& core = scanner.medium_core;
    auto policy = scan_policy(image, envelopes, flags);
    prepare_collector(core.scanner.collector, retail);
    auto frame = region_scan::scan_frame<M>(core.scanner, image, regions, policy);
    if (!frame) return unexpected(frame.error());
    result.scan.frame = std::move(*frame);
    result.scan.failed = region_scan::failed_candidates<M>(result.scan.frame.candidates);
    result.reads = finish_retail<M>(result.scan, core.scanner.collector, image);

    if (recovery && result.scan.frame.barcodes.empty() && result.reads.empty() &&
        std::any_of(result.scan.frame.candidates.begin(), result.scan.frame.candidates.end(),
                    [&](const auto& c) { return shows_evidence<M>(c, scanner.other_linear_selected); })) {
        regions.push_back(full_frame(image));
        policy = scan_policy(image, envelopes, flags);
        prepare_collector(core.scanner.collector, retail);
        auto rescan = core.scan(image, regions, policy);
        if (!rescan) return unexpected(rescan.error());
        result.scan = std::move(*rescan);
        result.reads = finish_retail<M>(result.scan, core.scanner.collector, image);
        result.search_window = regions.back();
    }

    if (!located.voting_groups.empty() && !envelopes.empty()) {
        auto rescanned = segment_rescan(scanner, image, flags, located.voting_groups, envelopes, result);
        if (!rescanned) return unexpected(rescanned.error());
    }

    // The detail search is an optional recovery: it cannot fail the scan, whatever it appended stays.
    detail::SearchOptions search;
    search.max_probes = 1;
    search.unbounded = (flags[0] & 1) != 0;
    search.retail = retail;
    search.inspect = (flags[3] & 1) != 0;
    result.recovery = detail::recover(detail::kMedium, image, result.scan.frame.barcodes, scanner.low_core, hints,
                                      result.reads, search);
    result.reads.insert(result.reads.end(), result.recovery->reads.begin(), result.recovery->reads.end());
    result.scan.frame.unfinished = true;

    if (const auto status = medium_passes(scanner, image, flags, hints, retail, recovery, envelopes, result);
        status != sampling::kNoErrorStatus)
        return unexpected(static_cast<sampling::Error>(status));

    merge_cross_list_duplicates(result.scan.frame.barcodes, result.reads);
    finish_primary<kMedium>(result.scan.frame.barcodes, image, merge, (flags[1] & 1) != 0);
    result.proposals = std::move(envelopes);
    return result;
}

Expected<Result<kLow>, sampling::Error> scan_low(engine::Scanner& scanner, const sampling::ImageView& image,
                                                 const Flags& flags, bool merge, bool retail) {
    constexpr candidate_scanner::Mode M = candidate_scanner::kLow;
    Result<kLow> result;
    result.flags = flags;
    GridContext grid;
    stripes::StripeResult found = [&] {
        if (!retail) return stripes::detect<stripes::kLow>(scanner.stripe_detector, image);
        const double w = static_cast<double>(image.width);
        const double h = static_cast<double>(image.height);
        const double s = std::fmin(768.0 / std::fmax(w, h), 1.0);
        grid.sx = w / std::fmax(std::round(s * w), 3.0);
        grid.sy = h / std::fmax(std::round(s * h), 3.0);
        const stripes::GroupObserver observer = [&grid](const stripes::GroupDecision& d) { localize(grid, d); };
        return stripes::detect_grid<stripes::kLow>(scanner.stripe_detector, image, stripes::raster::Resampling::Nearest,
                                                   observer, 768.0);
    }();
    if (!found) return unexpected(found.error());
    if (found->proposals.size() > kMaxEnvelopes || beyond_32_bits(image))
        return unexpected(sampling::Error::Parameters);

    std::vector<Quad> regions = quads_of(found->proposals);
    regions.push_back(full_frame(image));
    const auto policy = base_policy<M>(flags);
    prepare_collector(scanner.low_core.scanner.collector, retail);
    auto scan = scanner.low_core.scan(image, regions, policy);
    if (!scan) return unexpected(scan.error());
    result.scan = std::move(*scan);
    finish_primary<kLow>(result.scan.frame.barcodes, image, merge, (flags[1] & 1) != 0);

    result.search_window = regions.back();
    result.omitted = found->proposals.size() + found->dropped;
    result.localization_limited = !found->proposals.empty() || found->truncated;
    result.proposals = std::move(found->proposals);
    if (retail) {
        result.grid_proposals.emplace();
        for (const auto& g : grid.grid) result.grid_proposals->push_back(Envelope{g.quad, 0.0});
    }
    return result;
}

}  // namespace

Flags flag_bytes(std::uint32_t word) noexcept {
    Flags f{};
    for (std::size_t i = 0; i < 4; ++i) f[i] = static_cast<std::uint8_t>(word >> (8 * i));
    return f;
}

multi_scan::ScanPolicy<candidate_scanner::kMedium> scan_policy(const sampling::ImageView& image,
                                                               std::span<const Envelope> envelopes,
                                                               const Flags& flags) {
    auto policy = base_policy<candidate_scanner::kMedium>(flags);
    const auto masks = detail::retry_masks(image, envelopes);
    policy.strong_regions = masks.strong;
    policy.shaped_regions = masks.shaped;
    return policy;
}

void localize(GridContext& context, const stripes::GroupDecision& d) {
    const double along = d.along_max - d.along_min;
    const double across = d.across_max - d.across_min;
    if (!(along / across >= 2.0 && across >= 5.0 && along >= 24.0 && d.reason == "narrow" && d.edges >= 120)) return;
    const double c = (d.along_min + d.along_max) / 2.0;
    const double ct = std::cos(d.refined_angle);
    const double st = std::sin(d.refined_angle);
    auto at = [&](double s, double t) {
        return Point{(s * ct - t * st) * context.sx, (s * st + t * ct) * context.sy};
    };
    const Quad box{{at(c - 2 * along, d.across_min), at(c + 2 * along, d.across_min), at(c + 2 * along, d.across_max),
                    at(c - 2 * along, d.across_max)}};
    auto& grid = context.grid;
    grid.push_back(GridEntry{d.edges, box});
    std::stable_sort(grid.begin(), grid.end(), [](const GridEntry& a, const GridEntry& b) { return a.edges > b.edges; });
    if (grid.size() > 4) grid.resize(4);
}

bool same_footprint(const Quad& a, const Quad& b) noexcept {
    if (geometry::overlap_quads(a, b).first > 0) return true;
    const double sa = shortest_side(a);
    const double sb = shortest_side(b);
    if (sa < sb / 2 || sb < sa / 2) return true;
    return geometry::adjacent_strips(a, b);
}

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
        std::string text(13, '0');
        for (std::size_t i = 0; i < 13; ++i) text[i] = static_cast<char>('0' + b.digits[i]);
        records.push_back(Record{std::move(text), centre_of(b.polygon), longest_side(b.polygon), b.polygon});
    }
    std::vector<std::size_t> order(reads.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reads[a].support > reads[b].support; });
    std::vector<bool> keep(reads.size(), true);
    std::vector<std::size_t> kept;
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
    std::erase_if(reads, [&](const read::Read&) { return !keep[i++]; });
}

template <const Mode& P>
void finish_primary(std::vector<frame::Barcode>& primary, const sampling::ImageView& image, bool merge,
                    bool multiple) {
    if (merge) {
        if constexpr (P.core.effort == sampling::Effort::Low)
            linear_duplicates::merge_primary(linear_duplicates::kLow, primary, image);
        else
            linear_duplicates::merge_primary(linear_duplicates::kMedium, primary, image);
    }
    if (multiple || primary.empty()) return;
    auto best = primary.begin();
    for (auto it = primary.begin(); it != primary.end(); ++it)
        if (it->support > best->support) best = it;
    frame::Barcode kept = std::move(*best);
    primary.clear();
    primary.push_back(std::move(kept));
}

template <const Mode& P>
Expected<Result<P>, sampling::Error> scan_prepared(engine::Scanner& scanner, const sampling::ImageView& image,
                                                   const Flags& flags, std::span<const Quad> hints, bool merge,
                                                   bool retail, bool recovery) {
    if (auto error = sampling::scan_image_error(image)) return unexpected(*error);
    if constexpr (P.stripe_localization)
        return scan_low(scanner, image, flags, merge, retail);
    else
        return scan_medium(scanner, image, flags, hints, merge, retail, recovery);
}

template <const Mode& P>
Expected<Result<P>, sampling::Error> scan(engine::Scanner& scanner, const sampling::ImageView& image,
                                          const Flags& flags, std::span<const Quad> hints, bool merge, bool retail) {
    if (auto error = sampling::scan_image_error(image)) return unexpected(*error);
    if (!retail || (image.channels == 4 && image.stride == 4 * image.width))
        return scan_prepared<P>(scanner, image, flags, hints, merge, retail, true);

    // Borrowed out of the scanner for the one call and always put back, so its capacity is reused.
    std::vector<std::uint8_t> rgba = std::exchange(scanner.rgba_scratch, {});
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    rgba.resize(4 * w * h, 255);
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = image.data + y * image.stride;
        std::uint8_t* out = rgba.data() + 4 * w * y;
        for (std::uint64_t x = 0; x < w; ++x, out += 4) {
            const std::uint8_t* px = row + x * image.channels;
            if (image.channels == 1) {
                out[0] = out[1] = out[2] = px[0];
            } else {
                out[0] = px[0];
                out[1] = px[1];
                out[2] = px[2];
            }
            out[3] = 255;
        }
    }
    const sampling::ImageView packed{rgba.data(), rgba.size(), w, h, 4, 4 * w};
    auto result = scan_prepared<P>(scanner, packed, flags, hints, merge, true, true);
    scanner.rgba_scratch = std::move(rgba);
    return result;
}

template Expected<Result<kLow>, sampling::Error> scan<kLow>(engine::Scanner&, const sampling::ImageView&,
                                                            const Flags&, std::span<const Quad>, bool, bool);
template Expected<Result<kMedium>, sampling::Error> scan<kMedium>(engine::Scanner&, const sampling::ImageView&,
                                                                  const Flags&, std::span<const Quad>, bool, bool);
template Expected<Result<kLow>, sampling::Error> scan_prepared<kLow>(engine::Scanner&, const sampling::ImageView&,
                                                                     const Flags&, std::span<const Quad>, bool, bool,
                                                                     bool);
template Expected<Result<kMedium>, sampling::Error> scan_prepared<kMedium>(engine::Scanner&,
                                                                           const sampling::ImageView&, const Flags&,
                                                                           std::span<const Quad>, bool, bool, bool);
template void finish_primary<kLow>(std::vector<frame::Barcode>&, const sampling::ImageView&, bool, bool);
template void finish_primary<kMedium>(std::vector<frame::Barcode>&, const sampling::ImageView&, bool, bool);

}  // namespace brontive::pipeline
