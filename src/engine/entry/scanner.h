// One effort mode's reusable working state, kept by a scanner from scan to scan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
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
// constructor, the one place that looks at the mode, builds only what the scanner's own mode
// uses; the scan then asks for it by the record it runs on, and asking a scanner for state of
// another mode throws instead of quietly building or sharing it.
class Scanner {
public:
    explicit Scanner(Mode m) : mode(m) {
        switch (m) {
        case Mode::Low:
            sampler_.emplace<fast_profile::Sampler<sampling::kLow>>();
            break;
        case Mode::Medium:
            other_linear_selected_.emplace(false);
            core_.emplace<region_scan::RegionScanner<candidate_scanner::kMedium>>();
            sampler_.emplace<fast_profile::Sampler<sampling::kMedium>>();
            break;
        case Mode::High:
            core_.emplace<region_scan::RegionScanner<candidate_scanner::kHigh>>();
            sampler_.emplace<fast_profile::Sampler<sampling::kHigh>>();
            break;
        case Mode::VeryHigh:
            core_.emplace<region_scan::RegionScanner<candidate_scanner::kVeryHigh>>();
            sampler_.emplace<fast_profile::Sampler<sampling::kVeryHigh>>();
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

    // The mode's line sampler (in low, the fast linear path's); its buffers persist between
    // scans. S is the sampler record of the scanner's own mode.
    template <sampling::CoreMode S>
    fast_profile::Sampler<S>& sampler() {
        return owned<fast_profile::Sampler<S>>(sampler_, "line sampler of another mode");
    }
    // The detection core of a mode above low; C is the core record of the scanner's own mode.
    template <candidate_scanner::Mode C>
    region_scan::RegionScanner<C>& core() {
        return owned<region_scan::RegionScanner<C>>(core_, "detection core of another mode");
    }
    // Set by the medium front around a pipeline call when other linear symbologies are selected too.
    bool& other_linear_selected() {
        ensure(other_linear_selected_.has_value(), "other linear selection");
        return *other_linear_selected_;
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
    template <class T, class Variant>
    static T& owned(Variant& state, const char* what) {
        T* held = std::get_if<T>(&state);
        ensure(held != nullptr, what);
        return *held;
    }

    std::optional<bool> other_linear_selected_;
    std::variant<std::monostate, fast_profile::Sampler<sampling::kLow>, fast_profile::Sampler<sampling::kMedium>,
                 fast_profile::Sampler<sampling::kHigh>, fast_profile::Sampler<sampling::kVeryHigh>>
        sampler_;
    std::variant<std::monostate, region_scan::RegionScanner<candidate_scanner::kMedium>,
                 region_scan::RegionScanner<candidate_scanner::kHigh>,
                 region_scan::RegionScanner<candidate_scanner::kVeryHigh>>
        core_;
    std::optional<segment_voting::Workspace> voting_;
    std::optional<deblur::Workspace> deblur_;
    std::optional<restoration::Workspace> restoration_;
    std::unique_ptr<Scanner> lower_;
};

}  // namespace brontive::engine
