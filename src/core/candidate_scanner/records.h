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
#include <vector>

#include "core/candidate_scanner/work.h"
#include "core/local_signal/local_signal.h"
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

namespace brontive::candidate_scanner {

using Digits = std::array<std::uint8_t, 13>;  // values 0..9, leading digit first

// Whole scan lines are sampled over this along interval.
inline constexpr double kLineFrom = -0.15;
inline constexpr double kLineTo = 1.15;

// One decoded interval of one scan line: a read, or a span that holds no valid read.
template <Mode M>
struct Observation {
    std::uint64_t axis = 0;
    double offset = 0;      // across position of the line, [0, 1]
    double start = 0;       // along the line, unit coordinates; start < end for a read
    double end = 0;
    float mean_error = 0;   // lower is better
    float margin = 0;       // smallest decision margin
    Digits digits{};        // all 0 for a conflict or veto span
    // A confident read whose check digit failed; only the invalid consensus looks at it.
    [[no_unique_address]] Only<M.invalid_flag, bool> invalid{};
    bool secondary = false;  // a read of lower standing: a duplicate without it is preferred
    bool veto = false;       // holds no valid read, never joins a track, knocks out what it overlaps

    friend bool operator==(const Observation&, const Observation&) = default;
};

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
template <Mode M>
class CandidateScanner {
public:
    static constexpr Mode mode = M;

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
};

// The pixel position of a point given in line coordinates; Geometry when it cannot be mapped.
// (Only the high and very_high cores' retry planning uses it.)
Expected<Point, sampling::Error> point(const sampling::Transform& transform, std::uint64_t axis, double along,
                                       double across);

}  // namespace brontive::candidate_scanner
