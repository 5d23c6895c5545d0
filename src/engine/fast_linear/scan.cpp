// The low mode's fast linear scan.
#include "engine/fast_linear/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/modes.h"
#include "core/stripes/detector.h"
#include "engine/roads/additional.h"
#include "engine/fast_linear/candidate.h"
#include "engine/reads/finish.h"
#include "engine/modes.h"
#include "engine/reads/places.h"
#include "engine/entry/front.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "engine/pipeline/evidence.h"
#include "engine/pipeline/result.h"
#include "engine/segment_voting/segment_voting.h"
#include "engine/second_look/weak_modules.h"
#include "support/format.h"

namespace brontive::fast_linear {

namespace {
// Scans an image for the low mode by sweeping the localised envelopes and two full-frame windows,
// then adding reads from lines close to borders that stripes reach and from the other symbologies.
// Only when all of these read nothing do restoring passes run for the retail formats. The reads
// are then merged, filtered, ordered by support and cleared of repeats before they become the
// typed result. The line passes share the scanner's sampler, and the line count is passed by
// reference through the helpers so that the report gets the full total.
constexpr Mode M = kLow;

// Sample pools of the joining test. Each window has a pool of its own, so a sheet of many
// symbols does not leave its last windows without joins; the others are carried from candidate
// to candidate for the whole scan.
constexpr std::uint64_t kWindowPool = 524'288;
constexpr std::uint64_t kBorderPool = 131'072;
// At most six sweeps draw on this pool: two envelopes under two variants, then two deghost passes
// on the first envelope.
constexpr std::uint64_t kFallbackPool = 32'768;
constexpr std::uint64_t kRefinementPool = 131'072;
constexpr std::uint32_t kRetail = format::EAN13 | format::UPCA | format::EAN8 | format::UPCE;
constexpr std::uint32_t kOtherSymbologies = format::Codabar;  // this bit and every one above it

// Sweeps the 13 standard lines; the pool takes over what the candidate left.
void sweep(Candidate& c, Sampler<M>& sampler, std::uint64_t& pool) {
    for (double o : kStandardOffsets) sample_line_density<M>(c, sampler, kPlainLine, o);
    pool = c.budget;
}

// The modulo closes the outline: edge 3 runs from corner 3 back to corner 0.
double edge(const Quad& q, std::size_t i) { return distance(q[i], q[(i + 1) % 4]); }

double shortest_edge(const Quad& q) {
    return std::fmin(std::fmin(edge(q, 0), edge(q, 1)), std::fmin(edge(q, 2), edge(q, 3)));
}

double longest_edge(const Quad& q) {
    return std::fmax(std::fmax(edge(q, 0), edge(q, 1)), std::fmax(edge(q, 2), edge(q, 3)));
}

// Whether q only repeats the kept read s: same symbol, nearby centres, and overlapping, much
// thinner or lying beside it as a strip of the same symbol.
bool repeats(const read::Read& s, const read::Read& q) {
    if (s.text != q.text || s.format != q.format) return false;
    const Quad a = Quad::from_coordinates(s.polygon), b = Quad::from_coordinates(q.polygon);
    // Half the longest edge of either quad: with a longest edge of 200, centres 100 or more apart
    // count as two symbols.
    const double reach = std::fmax(longest_edge(a), longest_edge(b)) / 2;
    // Written as a negated comparison so that a NaN distance also ends in no repeat.
    if (!(distance(centre(a), centre(b)) < reach)) return false;
    // The thinness test stands in for overlap: shortest edges of 40 and 15 pass, since 15 is below
    // 20.
    return geometry::overlap_quads(a, b).first > 0.0 || shortest_edge(b) < shortest_edge(a) / 2 ||
           shortest_edge(a) < shortest_edge(b) / 2 || geometry::adjacent_strips(a, b);
}

// Drops every region that one of the reads covers by 0.65 of the region's own area.
void sort_by_support(std::vector<read::Read>& reads) {
    // The sort is stable, so reads of equal support keep their incoming order, and that order
    // decides which one survives where only the first is kept.
    std::stable_sort(reads.begin(), reads.end(),
                     [](const read::Read& a, const read::Read& b) { return a.support > b.support; });
}

// The 13 digits of a retail read, or nothing when its text is not 12 or 13 digits.
std::optional<source_evidence::Digits> retail_digits(const read::Read& r) {
    // A leading zero turns a 12-digit text into its 13-digit form: 036000291452 becomes
    // 0036000291452.
    const std::string text = r.text.size() == 12 ? "0" + r.text : r.text;
    if (text.size() != 13) return std::nullopt;
    source_evidence::Digits d{};
    for (std::size_t i = 0; i < 13; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        d[i] = static_cast<std::uint8_t>(text[i] - '0');
    }
    return d;
}

// Restoring passes over the best envelopes when the sweeps read nothing; a read is only taken
// when it is the one symbol they agree on and the source does not contradict it.
Expected<std::vector<read::Read>, sampling::Error> retail_fallback(engine::Scanner& scanner,
                                                                  const sampling::ImageView& image,
                                                                  std::span<const Envelope> envelopes,
                                                                  std::uint32_t mask, std::uint64_t& lines) {
    Sampler<M>& sampler = scanner.sampler<M.core>();
    std::uint64_t pool = kFallbackPool;
    auto keep_strong = [](std::vector<read::Read>& list) {
        // Fewer than 4 of a sweep's 13 lines is too little for a read that only a restored profile
        // may show.
        std::erase_if(list, [](const read::Read& r) { return r.support < 4; });
    };
    std::vector<read::Read> a, b, unused;
    // These are the localised envelopes without the two full-frame windows, so an image with no
    // envelope gets no fallback read.
    for (std::size_t i = 0; i < std::min<std::size_t>(envelopes.size(), 2); ++i) {
        for (const Variant v : {Variant::contrast(2.25f), Variant::highpass(1.5f)}) {
            Candidate c = Candidate::fresh(image, envelopes[i].quad, mask & kRetail, v, pool);
            sweep(c, sampler, pool);
            append_confirmed<M>(std::move(c), kUnrefined, a, unused);
            lines += kStandardOffsets.size();
        }
    }
    // Filtered before the emptiness test, so that weak reads do not keep the deghost passes from
    // running.
    keep_strong(a);
    if (a.empty() && (mask & format::EAN13) && !envelopes.empty()) {
        for (bool reversed : {false, true}) {
            Candidate c = Candidate::fresh(image, envelopes[0].quad, format::EAN13, Variant::deghost(reversed), pool);
            sweep(c, sampler, pool);
            append_confirmed<M>(std::move(c), kUnrefined, b, unused);
            lines += kStandardOffsets.size();
            // The reversed pass runs only when the forward one appended nothing.
            if (!b.empty()) break;
        }
        keep_strong(b);
    }

    std::vector<read::Read> passed;
    // Must be read before b is appended, since it marks where the deghosted reads begin. Those
    // exist only when a was empty, so it is 0 for them.
    const std::size_t from_a = a.size();
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    for (std::size_t i = 0; i < a.size(); ++i) {
        read::Read& r = a[i];
        // The source tests need 13 digits, so EAN-8 and UPC-E reads pass on their support alone.
        if (!format::in(r.format, format::UPCA | format::EAN13)) {
            passed.push_back(std::move(r));
            continue;
        }
        const auto digits = retail_digits(r);
        if (!digits) continue;
        const Quad quad = Quad::from_coordinates(r.polygon);
        // A deghosted read seen on 5 or more lines skips the agreement test, while one on exactly
        // 4 has to pass it. The contradiction test below applies to both.
        const bool trusted = i >= from_a && r.support > 4;
        if (!trusted && !source_evidence::recovered_ean_source_agreement(image, quad, *digits)) continue;
        const auto contradicted = source_evidence::source_contradiction(image, quad, *digits, sampler);
        if (!contradicted) return unexpected(contradicted.error());
        if (*contradicted) continue;
        passed.push_back(std::move(r));
    }
    auto merged = linear_duplicates::merge_fast(std::move(passed), image);
    // Merging first lets one symbol found by several passes count once; if two symbols remain,
    // neither is returned.
    if (merged.size() != 1) merged.clear();
    return merged;
}

// The borders that stripes of this image reach. The detection runs here, on this image, so that
// what the detector kept from an earlier scan never steers the border lines; an image too small
// for it has no border evidence.
std::uint32_t border_evidence(stripes::Detector& detector, const sampling::ImageView& image) {
    if (!stripes::detect<stripes::kLow>(detector, image)) return 0;
    return stripes::border_stripe_evidence<stripes::kLow>(detector);
}

}  // namespace

// Reads four lines close to each flagged border and keeps a result only when at least three of
// them agree across a sufficient distance.
std::vector<read::Read> border_reads(engine::Scanner& scanner, const sampling::ImageView& image,
                                     std::uint32_t borders, std::uint32_t mask, std::uint64_t& lines) {
    std::vector<read::Read> out;
    if (borders == 0) return out;
    const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    const Quad horizontal = Quad::full_frame(image.width, image.height);
    // The edge p0 to p1 runs up the left side, so lines run vertically and the offset grows from
    // left to right. This is why side 0 is the left border.
    const Quad vertical{{Point{0, h - 1}, Point{0, 0}, Point{w - 1, 0}, Point{w - 1, h - 1}}};
    std::uint64_t pool = kBorderPool;
    // Each border is one byte of the flags: top and bottom for the horizontal window, left and
    // right for the vertical one.
    const struct {
        Quad quad;
        std::array<unsigned, 2> shifts;
    } windows[] = {{horizontal, {0, 8}}, {vertical, {16, 24}}};
    for (const auto& win : windows) {
        const double height = quad_height(win.quad);
        const double d = std::fmin(height / 256.0, 1.0);
        for (int side = 0; side < 2; ++side) {
            if (((borders >> win.shifts[static_cast<std::size_t>(side)]) & 0xFFu) == 0) continue;
            Candidate c = Candidate::fresh(image, win.quad, mask & format::Set::kLinear, Variant::contrast(0.0f), pool);
            for (double px : {2.0, 6.0, 14.0, 30.0}) {
                const double o = px * d / height;
                // The far border mirrors the offset: at a height of 512, 30 pixels is about 0.059
                // on the near side and 0.941 on the far side.
                sample_line_density<M>(c, scanner.sampler<M.core>(), kPlainLine, side == 0 ? o : 1.0 - o);
            }
            pool = c.budget;
            lines += 4;
            for (LineRead& e : c.reads) {
                // The lines must also lie apart by at least the read's pitch: reads at 2, 6 and 14
                // pixels span 12, which is enough for a pitch of 12 but not of 13.
                if (e.read.support < 3 || !(height * (e.offset_max - e.offset_min) >= e.pitch)) continue;
                e.read.polygon = line_read_polygon(c, e);
                // The line count is replaced by 3 or 2, so even a read on all four lines ranks
                // behind sweep reads with more support.
                e.read.support = minimum_support(e.read.format) == 3 ? 3 : 2;
                out.push_back(std::move(e.read));
            }
        }
    }
    return out;
}

Expected<types::EngineScan, sampling::Error> scan(engine::Scanner& scanner, const sampling::ImageView& image,
                                                  std::uint32_t flags, std::uint32_t mask,
                                                  multiformat::MatrixMemo* memo) {
    if (const auto error = sampling::layout_error(image)) return unexpected(*error);
    const engine::Flags switches = engine::flags_of(flags);
    const bool keep_regions = switches.keep_regions;
    Sampler<M>& sampler = scanner.sampler<M.core>();

    const std::vector<Envelope> envelopes = segment_voting::localize(segment_voting::kLow, image).envelopes;
    std::vector<Envelope> windows = envelopes;
    const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    // The zero score marks the full-frame windows, which keeps them from being reported as unread
    // proposals below.
    windows.push_back(Envelope{Quad::full_frame(image.width, image.height), 0.0});
    windows.push_back(Envelope{Quad{{Point{0, h - 1}, Point{0, 0}, Point{w - 1, 0}, Point{w - 1, h - 1}}}, 0.0});

    std::uint64_t lines = 0;
    // Declared outside the loop so that all windows draw on one refinement allowance, unlike the
    // pool inside it.
    Refinement refinement{kRefinementPool, 0, kRefinementPool, 0};
    std::vector<read::Read> reads, confirmed;
    std::vector<read::Region> regions;
    for (const Envelope& window : windows) {
        std::uint64_t pool = kWindowPool;
        Candidate c = Candidate::fresh(image, window.quad, mask & format::Set::kLinear, Variant::contrast(0.0f), pool);
        sweep(c, sampler, pool);
        // Refinement needs the finished sweep and must come before the candidate is moved away.
        // Its result serves twice, as the number of lines added and, when not zero, as the sign
        // that the reads were confirmed.
        const std::uint64_t extra = refine<M>(c, sampler, refinement);
        const std::size_t before = reads.size() + confirmed.size();
        append_confirmed<M>(std::move(c), extra != 0, reads, confirmed);
        if (keep_regions && window.score > 0.0 && reads.size() + confirmed.size() == before)
            regions.push_back(read::Region::proposal(window.quad.coordinates()));
        lines += kStandardOffsets.size() + extra;
    }
    reads.insert(reads.end(), std::make_move_iterator(confirmed.begin()), std::make_move_iterator(confirmed.end()));

    auto border = border_reads(scanner, image, border_evidence(scanner.stripe_detector, image), mask, lines);
    reads.insert(reads.end(), std::make_move_iterator(border.begin()), std::make_move_iterator(border.end()));

    // The numeric comparison tests for a bit at or above Codabar's, because all lower bits
    // together stay below it. If that bit were 0x10, 0x0F would fail and 0x11 would pass.
    const bool other_symbologies = mask >= kOtherSymbologies;
    if (other_symbologies) {
        auto scans = formats::scan_additional(image, mask, 0, scanner.mode, scanner.gray, memo);
        // An error here ends the whole scan, and the linear reads gathered so far are not
        // returned.
        if (!scans) return unexpected(scans.error());
        std::vector<read::Read> additional;
        std::vector<read::Region> additional_regions;
        for (auto& s : *scans) {
            for (auto& d : s.detections) additional.push_back(read::Read::additional(std::move(d)));
            if (keep_regions)
                for (auto& r : s.regions) additional_regions.push_back(read::Region::candidate(std::move(r)));
        }
        // Duplicates go first, then the regions these reads explain, and only the remaining
        // regions are reduced to distinct ones.
        additional = formats::distinct(std::move(additional));
        formats::remove_explained(additional_regions, additional);
        additional_regions = formats::distinct_regions(std::move(additional_regions));
        reads.insert(reads.end(), std::make_move_iterator(additional.begin()),
                     std::make_move_iterator(additional.end()));
        regions.insert(regions.end(), additional_regions.begin(), additional_regions.end());
    }

    // The fallback waits until sweeps, borders and other symbologies have all come back empty, so
    // a restored read never competes with a direct one.
    if (reads.empty() && (mask & kRetail)) {
        auto fallback = retail_fallback(scanner, image, envelopes, mask, lines);
        if (!fallback) return unexpected(fallback.error());
        reads = std::move(*fallback);
    }

    reads = linear_duplicates::merge_fast(std::move(reads), image);
    weak_modules::drop_unsupported(reads, image);
    // The loop below keeps the first of several repeats, so this order makes the read with the
    // most support win.
    sort_by_support(reads);
    std::vector<read::Read> kept;
    for (read::Read& q : reads) {
        if (std::none_of(kept.begin(), kept.end(), [&](const read::Read& s) { return repeats(s, q); }))
            kept.push_back(std::move(q));
    }
    formats::settle_places(kept, image);
    // This second pass also weighs the linear reads and the proposal regions. It follows the
    // filtering, so a read dropped above cannot remove a region here.
    if (other_symbologies) formats::remove_explained(regions, kept);
    // The cut to a single result takes the first element, so the order by support has to hold
    // after the places are settled.
    sort_by_support(kept);
    if (!switches.multiple && kept.size() > 1) kept.resize(1);

    std::optional<nlohmann::json> report;
    // Built this late because the border lines and the fallback also add to the line count. The
    // reads themselves go only into the typed result.
    if (switches.inspect)
        report = scan_report(flags, lines, envelopes, image.width, image.height, regions);
    return formats::typed_result(std::move(kept), regions, formats::kUnfinished, std::move(report));
}

}  // namespace brontive::fast_linear
