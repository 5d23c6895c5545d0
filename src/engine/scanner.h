// One effort mode's reusable working state, kept by a scanner from scan to scan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/modes.h"
#include "core/region_scan/region_scanner.h"
#include "core/sampling/fast_profile.h"
#include "core/sampling/mode.h"
#include "core/stripes/records.h"
#include "engine/pipeline/deblur.h"
#include "engine/pipeline/restoration.h"
#include "engine/segment_voting/segment_voting.h"
#include "support/error.h"

namespace brontive::engine {

// The effort mode a scanner was made for: the one enumeration the detection cores use too.
using Mode = sampling::Effort;

// The state every mode uses is a plain member. The rest belongs to one or a few modes: the
// constructor builds only what the scanner's own mode uses, and asking a scanner for state of
// another mode throws instead of quietly building or sharing it.
class Scanner {
public:
    explicit Scanner(Mode m) : mode(m) {
        switch (m) {
        case Mode::Low:
            low_sampler_.emplace();
            break;
        case Mode::Medium:
            other_linear_selected_.emplace(false);
            medium_core_.emplace();
            medium_sampler_.emplace();
            break;
        case Mode::High:
            high_core_.emplace();
            high_sampler_.emplace();
            break;
        case Mode::VeryHigh:
            very_high_core_.emplace();
            very_high_sampler_.emplace();
            break;
        }
        // The segment voting and the recovery passes run in every pipeline but the low one.
        if (m != Mode::Low) {
            voting_.emplace();
            deblur_.emplace();
            restoration_.emplace();
        }
    }

    Mode mode;
    // Gray copy of the image for the additional-format scan; keeps its storage between scans.
    std::vector<std::uint8_t> gray;
    // The retail pipeline's reusable state. The RGBA copy of a retail scan keeps its capacity.
    std::vector<std::uint8_t> rgba_scratch;
    stripes::Detector stripe_detector;
    // The low pipeline's core, and in the other modes the detail search's window scanner.
    region_scan::RegionScanner<candidate_scanner::kLow> low_core;

    // The low mode's line sampler for the fast linear path; its buffers persist between scans.
    fast_profile::Sampler<sampling::kLow>& low_sampler() { return owned(low_sampler_, "low line sampler"); }
    // Set by the medium front around a pipeline call when other linear symbologies are selected too.
    bool& other_linear_selected() { return owned(other_linear_selected_, "other linear selection"); }
    region_scan::RegionScanner<candidate_scanner::kMedium>& medium_core() {
        return owned(medium_core_, "medium detection core");
    }
    fast_profile::Sampler<sampling::kMedium>& medium_sampler() {
        return owned(medium_sampler_, "medium line sampler");
    }
    region_scan::RegionScanner<candidate_scanner::kHigh>& high_core() {
        return owned(high_core_, "high detection core");
    }
    fast_profile::Sampler<sampling::kHigh>& high_sampler() { return owned(high_sampler_, "high line sampler"); }
    region_scan::RegionScanner<candidate_scanner::kVeryHigh>& very_high_core() {
        return owned(very_high_core_, "very_high detection core");
    }
    fast_profile::Sampler<sampling::kVeryHigh>& very_high_sampler() {
        return owned(very_high_sampler_, "very_high line sampler");
    }
    segment_voting::Workspace& voting() { return owned(voting_, "segment voting workspace"); }
    // Rasters and crops of the recovery passes.
    deblur::Workspace& deblur() { return owned(deblur_, "deblur workspace"); }
    restoration::Workspace& restoration() { return owned(restoration_, "restoration workspace"); }
    // The working state of a lower mode whose road this scanner's mode runs after its own, built
    // on first use. It is the lower mode's own scanner, so its road reads as it does alone.
    Scanner& lower(Mode m) {
        ensure(m < mode, "lower road asked of a mode that is not lower");
        if (!lower_) lower_ = std::make_unique<Scanner>(m);
        ensure(lower_->mode == m, "lower road of another mode");
        return *lower_;
    }

private:
    template <class T>
    static T& owned(std::optional<T>& state, const char* what) {
        ensure(state.has_value(), what);
        return *state;
    }

    std::optional<fast_profile::Sampler<sampling::kLow>> low_sampler_;
    std::optional<bool> other_linear_selected_;
    std::optional<region_scan::RegionScanner<candidate_scanner::kMedium>> medium_core_;
    std::optional<fast_profile::Sampler<sampling::kMedium>> medium_sampler_;
    std::optional<region_scan::RegionScanner<candidate_scanner::kHigh>> high_core_;
    std::optional<fast_profile::Sampler<sampling::kHigh>> high_sampler_;
    std::optional<region_scan::RegionScanner<candidate_scanner::kVeryHigh>> very_high_core_;
    std::optional<fast_profile::Sampler<sampling::kVeryHigh>> very_high_sampler_;
    std::optional<segment_voting::Workspace> voting_;
    std::optional<deblur::Workspace> deblur_;
    std::optional<restoration::Workspace> restoration_;
    std::unique_ptr<Scanner> lower_;
};

}  // namespace brontive::engine
