// The short-retail collector: the EAN-8 and UPC-E reads that a detection core finds while it
// decodes its candidates, filed under the candidate area (coverage) whose lines found them,
// without repeats, together with a second reading of a few lines per coverage from their
// extrema. It also keeps the outlines of full-length barcodes already read, so that the
// finishing can reject short reads that are only a piece of one.
#pragma once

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
#include "core/sampling/quad.h"

namespace brontive::retail_pipeline {

// Format bits of EAN-8 and UPC-E: short codes are wanted when either is set.
inline constexpr std::uint32_t kShortFormats = 0xC;
// Reads and blocked spans one coverage holds at most.
inline constexpr std::size_t kMaxCoverageReads = 512;
// Peak requests one coverage is granted, and with the wide budget.
inline constexpr std::uint64_t kPeakBudget = 6;
inline constexpr std::uint64_t kWidePeakBudget = 32;
// Short reads per line, the short-code decoders' cap.
inline constexpr std::uint64_t kLineReadCap = 64;
// Modules of the short symbols when judged against a protected full-length barcode.
inline constexpr double kEan8Modules = 67;
inline constexpr double kUpcEModules = 51;

// A remembered peak profile. Nothing fills the cache yet; its lists come and go with coverages.
struct PeakCacheEntry {
    std::vector<std::uint8_t> gray;
};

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

// The short reads of a line from the run lists its local-signal decoding prepared: the bar runs
// of both lists, then, unless the extrema pass was capped or ambiguous, its runs.
multi_profile::retail_short::ShortReads local_short_reads(const local_signal::Scratch& local_scratch,
                                                          std::uint32_t formats,
                                                          const multi_profile::Reads& local_reads,
                                                          std::vector<std::size_t>& run_indices);

}  // namespace brontive::retail_pipeline
