// The records of candidate scanning: the decoded intervals of one candidate's scan lines, the
// barcodes joined from them, the candidate that holds both, and the reusable working state of
// one core's candidate scanner.
//
// Line coordinates: the candidate quadrilateral maps onto the unit square (corner 0 to (0,0),
// 1 to (1,0), 2 to (1,1), 3 to (0,1)). A line of axis 0 runs along u at v = offset, one of axis 1
// along v at u = offset; a point on a line is (along, across). Whole lines cover along -0.15 to
// 1.15, so reads may lie a little outside 0..1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/candidate_scanner/observation.h"
#include "core/candidate_scanner/work.h"
#include "core/invalid_visual/vetoes.h"
#include "core/local_signal/local_signal.h"
#include "core/multi_scan/segment.h"
#include "core/retail_pipeline/collector.h"
#include "core/multi_profile/runs.h"
#include "core/profile/decoder.h"
#include "core/sampling/image_view.h"
#include "core/sampling/path_sampler.h"
#include "core/sampling/quad.h"
#include "core/sampling/transform.h"
#include "support/expected.h"

namespace brontive::association {

// The allowance of one budgeted association, owned by its caller and reduced by what the
// association spends: comparison steps and continuity probe samples.
struct Budget {
    std::uint64_t checks = 0;
    std::uint64_t samples = 0;
    friend bool operator==(const Budget&, const Budget&) = default;
};

}  // namespace brontive::association

namespace brontive::candidate_scanner::association {
using brontive::association::Budget;
}  // namespace brontive::candidate_scanner::association

namespace brontive::multi_scan {
template <candidate_scanner::Mode M>
struct ScanPolicy;
}  // namespace brontive::multi_scan

namespace brontive::candidate_scanner {

// Whole scan lines are sampled over this along interval.
inline constexpr double kLineFrom = -0.15;
inline constexpr double kLineTo = 1.15;

// One barcode of a candidate, joined from observations of one axis.
struct Track {
    Quad polygon;              // the group's unit box mapped to pixels
    std::uint64_t support = 0; // observations joined
    std::uint64_t axis = 0;
    Digits digits{};

    friend bool operator==(const Track&, const Track&) = default;
};

// The result of scanning one candidate quadrilateral.
template <Mode M>
struct Candidate {
    std::vector<Observation<M>> observations;  // in the order the line decoders appended them
    std::vector<Track> tracks;                 // replaced as a whole by each association
    std::uint64_t candidate_index = 0;         // position in the scanned list
    Quad coverage;                             // the quadrilateral as the caller gave it
    Work<M> work;
    double ms = 0;                             // the cores read no clock: always 0
    bool sampling_error = false;               // no transform, or a line failed to sample

    // A freshly made candidate: empty lists, zero counters.
    static Candidate make(std::uint64_t index, const Quad& quad) {
        Candidate c;
        c.candidate_index = index;
        c.coverage = quad;
        return c;
    }
};

// Whether the frame report counts the candidate as unfinished: a sampling failure, or any cap or
// pending work recorded in its counters.
template <Mode M>
bool unfinished(const Candidate<M>& candidate) noexcept {
    const Work<M>& w = candidate.work;
    return candidate.sampling_error || w.invalid_veto_intervals != 0 || w.truncated_paths != 0 ||
           w.retry_paths_pending != 0 || w.sampling_plan_capped != 0 || w.capped_paths != 0 ||
           w.association_truncated != 0;
}

// One remembered decode of the profile decoder, keyed by the exact profile.
struct ProfileCache {
    std::vector<float> samples;                   // the profile decoded, compared bit for bit
    std::vector<std::array<float, 2>> conflicts;  // the decoder's conflict spans, forward samples
    // boundary pairs, digit hypotheses, blur windows, blur model attempts, accepted blur windows,
    // conflicts
    std::array<std::uint64_t, 6> counts{};
    profile::ProfileDecode result;
};

// The answer of the single-read line decoders. Positions are profile samples, sample i centred
// at i; a caller maps them to the line as from + (s + 0.5) (to - from) / n.
struct LineDecode {
    bool found = false;
    double start = 0;
    double end = 0;
    float mean_error = 0;
    float margin = 0;
    Digits digits{};
    std::uint8_t direction = 2;  // run_decode: 0 forwards, 1 backwards, 2 no read

    friend bool operator==(const LineDecode&, const LineDecode&) = default;
};

// Outcome of sampling one line: true when `profile` holds a normalised darkness profile, false
// when the line's contrast was too low (`profile` then holds gray values nobody may decode).
using SampleResult = Expected<bool, sampling::Error>;

// The reusable working state of one core's candidate scans. Built empty, lent to one candidate
// scan at a time; its lists keep their capacity from line to line and image to image. Only the
// profile-cache slots remember anything, and a cache hit replays exactly what a fresh decode of
// the same profile would give.
// collect_policy's and extend_partial's thorough, and sample_segment's keep_raw, by name.
inline constexpr bool kThoroughCascade = true;
inline constexpr bool kPlainCascade = false;
inline constexpr bool kKeepRaw = true;
inline constexpr bool kDropRaw = false;
// CandidateScanner::diagnostic_profile's native: native density, else the 512-sample sampler.
inline constexpr bool kNativeDensity = true;
inline constexpr bool kFixedSamples = false;

template <Mode M>
class CandidateScanner {
public:
    static constexpr Mode mode = M;

    // The EAN-8 and UPC-E reads of the lines decoded, filed under the candidate being scanned.
    retail_pipeline::Collector<M> collector;
    // Where the profile decoder saw candidates with disagreeing digits (profile samples);
    // rewritten by every profile_decode().
    std::vector<std::array<double, 2>> profile_conflicts;
    // The current line: darkness in [0, 1] (1 = bar) after a successful sampling, 64..4096 values.
    std::vector<float> profile;
    // The gray samples of the last segment before normalisation, when sample_segment kept them.
    std::vector<float> raw_profile;
    // Scratch copy of the gray samples for the percentile selection.
    std::vector<float> selection;
    // The run list of the current profile.
    std::vector<multi_profile::Run> runs;
    local_signal::Scratch scratch;
    // Slot 0 for 512-sample profiles, slot 1 for the other lengths.
    [[no_unique_address]] Only<M.profile_cache, std::array<std::optional<ProfileCache>, 2>> profile_cache{};
    sampling::Sampler sampler;
    // The decoded windows of the line being collected, for its vetoes.
    invalid_visual::Evidence evidence;
    // A threshold-shifted copy of the profile, and the interior samples of a retry segment.
    std::vector<float> shifted;
    std::vector<float> interior;
    // Set only around the threshold rescan of the high cores: lines of 385 to 1536 samples then
    // get the threshold-shift retries too. Always false between scans.
    [[no_unique_address]] Only<M.long_line_switch, bool> long_line_bias{};

    // A whole line (along -0.15 to 1.15) at about one sample per pixel of its length, 64 to 4096
    // samples, bilinear; adds the count to work.samples and a line longer than 4096 pixels to
    // work.capped_paths. Geometry when an end or a sample cannot be mapped or the line crosses
    // the transform's horizon.
    SampleResult native_sample(const sampling::ImageView& image, const sampling::Transform& transform,
                               std::uint64_t axis, Work<M>& work, double offset);

    // `count` samples over along [from, to]: nearest pixels for 76..384 samples, bilinear
    // otherwise. Path for arguments out of range (nothing sampled, nothing counted); with
    // keep_raw the gray samples are also copied to raw_profile.
    SampleResult sample_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                                std::uint64_t axis, std::uint64_t count, bool keep_raw, Work<M>& work,
                                double offset, double from, double to);

    // A copy of one line's profile through the quadrilateral (native density, or the 512-sample
    // sampler with 0.15 extension), nothing for a line without contrast. No candidate counter is
    // touched; profile, selection and sampler contents are overwritten.
    Expected<std::optional<std::vector<float>>, sampling::Error> diagnostic_profile(
        const sampling::ImageView& image, const Quad& quad, std::uint64_t axis, bool native, double offset)
        requires(M.diagnostic_profile);

    // The one EAN-13 read that every decodable 59-run window of the profile agrees on.
    LineDecode run_decode(Work<M>& work);

    // The guard-fitted profile decoder's read of the profile, for the lengths the core accepts.
    LineDecode profile_decode(Work<M>& work);

    // Decodes the current profile, sampled over [from, to] of the line at `offset`, with the
    // cascade of EAN-13 decoders into observations of the line (reads, conflict spans, vetoes)
    // and hands its EAN-8 and UPC-E reads to the collector. `thorough` adds cluster repair,
    // the local-signal decoding and shifted retries; `bias` the ink-spread-corrected decodings.
    void collect_policy(std::uint64_t axis, Work<M>& work, std::vector<Observation<M>>& observations,
                        bool thorough, bool bias, double offset, double from, double to);

    // When the current profile ends inside a symbol cut off at one end of [from, to], samples the
    // segment once more, longer on that side by about 1.1 times the missing part, and collects
    // it; false when no cut-off is seen or the longer segment gives no profile.
    bool extend_partial(const sampling::ImageView& image, const sampling::Transform& transform, std::uint64_t axis,
                        Work<M>& work, std::vector<Observation<M>>& observations, bool thorough, bool bias,
                        double offset, double from, double to);

    // Scans one planned segment of the candidate and collects what it reads. A flat unresolved
    // probe is normalised by its own range instead; with `interior_renormalization` a segment
    // reaching past the quadrilateral is read once more, normalised by its samples inside it.
    void retry_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                       const multi_scan::Segment& segment, Candidate<M>& candidate, bool cascade_decoding,
                       bool interior_renormalization, bool dual_position_modes);

    // The multi-line scan of one image's quadrilaterals (at most 64) under the policy: initial
    // lines, discovery, retry and confirmation sweeps, and the final association. One candidate
    // per quadrilateral, in order; Parameters for a policy out of range.
    Expected<std::vector<Candidate<M>>, sampling::Error> execute_policy(const sampling::ImageView& image,
                                                                        std::span<const Quad> quads,
                                                                        const multi_scan::ScanPolicy<M>& policy);
};

// The pixel position of a point given in line coordinates; Geometry when it cannot be mapped.
// (Only the high and very_high cores' retry planning uses it.)
Expected<Point, sampling::Error> point(const sampling::Transform& transform, std::uint64_t axis, double along,
                                       double across);

}  // namespace brontive::candidate_scanner
