// The short-retail collector: the EAN-8 and UPC-E reads that a detection core finds while it
// decodes its candidates, filed under the candidate area (coverage) whose lines found them,
// without repeats, together with a second reading of a few lines per coverage from their
// extrema. It also keeps the outlines of full-length barcodes already read, so that the
// finishing can reject short reads that are only a piece of one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/candidate_scanner/observation.h"
#include "core/frame/barcode.h"
#include "core/local_signal/local_signal.h"
#include "core/multi_profile/reads.h"
#include "core/multi_profile/retail_short/short_reads.h"
#include "core/retail_pipeline/peak_scratch.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::retail_pipeline {

// Collector::finish_typed's `report`: the short-retail report is written as well.
inline constexpr bool kWithReport = true;
inline constexpr bool kNoReport = false;

// Short codes are wanted when EAN-8 or UPC-E is selected.
inline constexpr std::uint32_t kShortFormats = format::Set::kShortRetail;
// Reads and blocked spans one coverage holds at most.
inline constexpr std::size_t kMaxCoverageReads = 512;
// Peak requests one coverage is granted, and with the wide budget.
inline constexpr std::uint64_t kPeakBudget = 6;
inline constexpr std::uint64_t kWidePeakBudget = 32;
// Short reads per line, the short-code decoders' cap.
inline constexpr std::uint64_t kLineReadCap = 64;
// Gray-template checks the recovery lines may spend until the collector is reset.
inline constexpr std::uint64_t kGrayChecks = 64;
// Modules of the short symbols when judged against a protected full-length barcode.
inline constexpr double kEan8Modules = 67;
inline constexpr double kUpcEModules = 51;

// A remembered peak profile. Nothing fills the cache yet; its lists come and go with coverages.
struct PeakCacheEntry {
    std::vector<std::uint8_t> gray;
};

// The finished short-code results of one collection (retail_pipeline/finish.h).
struct RetailResult;

template <candidate_scanner::Mode M>
struct Coverage {
    Quad quad;
    std::vector<candidate_scanner::Observation<M>> reads;
};

template <candidate_scanner::Mode M>
class Collector {
public:
    using Observation = candidate_scanner::Observation<M>;

    std::vector<std::uint64_t> scores;  // digit calls filed under each coverage
    std::vector<Quad> protected_quads;  // full-length barcodes of the frame with support > 2
    peak_scratch::Scratch scratch;
    std::vector<std::uint8_t> gray;                       // the 8-bit profile of the last peak request
    std::vector<std::vector<PeakCacheEntry>> peak_cache;  // one list per coverage
    std::vector<std::uint64_t> peak_counts;               // peak requests granted per coverage
    std::vector<Coverage<M>> coverages;
    std::vector<std::size_t> run_indices;  // lent to multi_profile::short_from_existing

    std::uint64_t protection_skips = 0;
    std::uint64_t recovery_profile_calls = 0;
    std::uint64_t gray_calls = 0;
    std::uint64_t protection_rejects = 0;
    std::uint64_t recovery_boxes = 0;
    std::uint64_t recovery_paths = 0;
    std::uint64_t recovery_samples = 0;
    std::uint64_t peak_requests = 0;
    std::uint64_t peak_unique = 0;
    std::uint64_t peak_cached = 0;

    std::size_t current = 0;  // the current coverage, meaningful only while it names one
    std::uint64_t paths = 0;
    std::uint64_t digit_calls = 0;

    std::uint32_t formats = 1;
    bool run_search = false;
    bool peak_reads = false;
    bool wide_peak_budget = false;
    bool unfinished = false;

    bool wants_short() const noexcept { return (formats & kShortFormats) != 0; }

    // Forgets every coverage, protected outline and count; keeps the buffers, the format
    // selection and the switches.
    void reset();

    // Makes the quadrilateral the current coverage: an identical one already registered, else a
    // new empty one. Nothing when short codes are not wanted.
    void coverage(const Quad& quad);

    // Files the short reads of one line of n samples over [from, to] under the current coverage.
    void append(double offset, double from, double to, const multi_profile::retail_short::ShortReads& reads,
                std::uint64_t axis, std::uint64_t n);

    // Reads the line's profile (darkness, 1 = bar) once more from its extrema, while the current
    // coverage has peak requests left, outside the line's EAN-13 reads.
    void peaks(double offset, double from, double to, std::span<const float> profile, const multi_profile::Reads& ean13,
               std::uint64_t axis);

    // Short reads from the run lists the line's local-signal decoding prepared in `scratch`.
    void local(double offset, double from, double to, const local_signal::Scratch& local_scratch,
               const multi_profile::Reads& local_reads, std::uint64_t axis,
               std::uint64_t n) requires(M.collector_local);

    // The outlines of the frame's barcodes with support above 2 become protected.
    void set_primary(std::span<const frame::Barcode> barcodes) requires(M.set_primary);

    // Turns what the collection holds into the image's EAN-8 and UPC-E results: tracks per
    // coverage, the recovery passes where a coverage gathered evidence but assembled nothing
    // (not in the low core), less the results along protected barcodes; with `report` also the
    // short-retail report. Recovery boxes stay as coverages; counters only grow.
    RetailResult finish_typed(const sampling::ImageView& image, bool report);

    // A recovery line read once more for EAN-8 by the gray-template decoder, while gray checks
    // are left; its reads clear of the line's EAN-13 reads and conflicts are filed like others.
    void recovery_profile(std::span<const float> profile, std::uint64_t n, const multi_profile::Reads& reads,
                          std::uint64_t axis, double across, double from, double to);

    // Whether the pixel segment p0 -> p1 of a short symbol of `modules` modules runs along one of
    // the protected full-length barcodes at its scale.
    static bool protected_segment(std::span<const Quad> quads, Point p0, Point p1, double modules);

    // Calls visit(key, value) for each counter under its report key, in field order.
    template <class Visit>
    void for_each_counter(Visit&& visit) const {
        visit(std::string_view{"protectionSkips"}, protection_skips);
        visit(std::string_view{"recoveryProfileCalls"}, recovery_profile_calls);
        visit(std::string_view{"grayCalls"}, gray_calls);
        visit(std::string_view{"protectionRejects"}, protection_rejects);
        visit(std::string_view{"recoveryBoxes"}, recovery_boxes);
        visit(std::string_view{"recoveryPaths"}, recovery_paths);
        visit(std::string_view{"recoverySamples"}, recovery_samples);
        visit(std::string_view{"peakRequests"}, peak_requests);
        visit(std::string_view{"peakUnique"}, peak_unique);
        visit(std::string_view{"peakCached"}, peak_cached);
        visit(std::string_view{"paths"}, paths);
        visit(std::string_view{"digitCalls"}, digit_calls);
    }

private:
    bool has_current() const noexcept { return current < coverages.size(); }
};

// One typed short-retail result: its outline (corners 0 and 3 at the start of the read), its
// support, its format code (kEan8Code, anything else UPC-E) and its digits.
struct RetailItem {
    Quad polygon;
    std::uint64_t support = 0;
    std::uint32_t format = 0;
    std::array<std::uint8_t, 8> digits{};
    friend bool operator==(const RetailItem&, const RetailItem&) = default;
};

// Removes, keeping the order of the rest, the items whose middle line runs along a protected
// full-length barcode at the scale of their own symbol.
template <candidate_scanner::Mode M>
void retain_unprotected(std::vector<RetailItem>& items, const Collector<M>& collector) {
    std::erase_if(items, [&](const RetailItem& item) {
        const Quad& q = item.polygon;
        const Point from{(q[0].x + q[3].x) / 2, (q[0].y + q[3].y) / 2};
        const Point to{(q[1].x + q[2].x) / 2, (q[1].y + q[2].y) / 2};
        const bool ean8 = item.format == multi_profile::retail_short::kEan8Code;
        return Collector<M>::protected_segment(collector.protected_quads, from, to,
                                               ean8 ? kEan8Modules : kUpcEModules);
    });
}

namespace retail_roi {

// The coverages i in [first, end) whose has-read flag is false and whose score is not zero, in
// order: the ones worth a recovery. Indices past either list are not listed.
template <candidate_scanner::Mode M>
std::vector<std::size_t> unread_coverages(std::span<const bool> has_read, const Collector<M>& collector,
                                          std::size_t first, std::size_t end) {
    std::vector<std::size_t> out;
    for (std::size_t i = first; i < end && i < has_read.size() && i < collector.scores.size(); ++i)
        if (!has_read[i] && collector.scores[i] != 0) out.push_back(i);
    return out;
}

}  // namespace retail_roi

// The short reads of a line from the run lists its local-signal decoding prepared: the bar runs
// of both lists, then, unless the extrema pass was capped or ambiguous, its runs.
multi_profile::retail_short::ShortReads local_short_reads(const local_signal::Scratch& local_scratch,
                                                          std::uint32_t formats,
                                                          const multi_profile::Reads& local_reads,
                                                          std::vector<std::size_t>& run_indices);

}  // namespace brontive::retail_pipeline
