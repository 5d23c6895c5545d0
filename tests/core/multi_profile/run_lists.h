// Test helpers: scan lines laid out as alternating run widths (a leading space, then symbols and
// quiet zones), turned into integer runs, sub-sample runs or sharp darkness profiles.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/modes.h"
#include "core/multi_profile/runs.h"

namespace brontive::multi_profile::testing {

// The four modes' records as gtest types, for suites run in every mode.
template <const Mode& M>
struct ModeOf {
    static constexpr Mode value = M;
};
using AllModes = ::testing::Types<ModeOf<kLow>, ModeOf<kMedium>, ModeOf<kHigh>, ModeOf<kVeryHigh>>;

// Widths of a line that starts with a space; even indices are spaces, odd ones bars.
class Line {
public:
    // Lengthens the current space, or opens a new one after a bar.
    Line& space(double width) {
        if (widths_.size() % 2 == 0) widths_.push_back(0.0);
        widths_.back() += width;
        return *this;
    }
    // Opens a new bar after a space, or lengthens the current bar.
    Line& bar(double width) {
        EXPECT_FALSE(widths_.empty()) << "a line starts with a space";
        if (widths_.size() % 2 == 1) widths_.push_back(0.0);
        widths_.back() += width;
        return *this;
    }
    // The widths of a symbol that starts and ends with a bar, each times `scale`.
    template <class W>
    Line& symbol(const std::vector<W>& widths, double scale = 1.0) {
        EXPECT_EQ(widths.size() % 2, 1u);
        for (std::size_t k = 0; k < widths.size(); ++k) {
            double w = static_cast<double>(widths[k]) * scale;
            if (k % 2 == 0) bar(w); else space(w);
        }
        return *this;
    }
    const std::vector<double>& widths() const { return widths_; }

    std::vector<SubsampleRun> subsample(double origin = 0.0) const {
        std::vector<SubsampleRun> runs;
        double at = origin;
        for (std::size_t k = 0; k < widths_.size(); ++k) {
            runs.push_back({at, at + widths_[k], k % 2 == 1});
            at += widths_[k];
        }
        return runs;
    }
    std::vector<Run> integer() const {
        std::vector<Run> runs;
        std::uint64_t at = 0;
        for (std::size_t k = 0; k < widths_.size(); ++k) {
            EXPECT_EQ(widths_[k], std::floor(widths_[k])) << "width " << k << " is not whole";
            auto w = static_cast<std::uint64_t>(widths_[k]);
            runs.push_back({at, at + w, k % 2 == 1});
            at += w;
        }
        return runs;
    }
    // One sample per unit of width: 1 in bars, 0 in spaces.
    std::vector<float> profile() const {
        std::vector<float> samples;
        for (const Run& r : integer())
            for (std::uint64_t s = r.start; s < r.end; ++s) samples.push_back(r.dark ? 1.0f : 0.0f);
        return samples;
    }

private:
    std::vector<double> widths_;
};

inline std::vector<SubsampleRun> as_subsample(const std::vector<Run>& runs) {
    std::vector<SubsampleRun> out;
    for (const Run& r : runs) out.push_back({static_cast<double>(r.start), static_cast<double>(r.end), r.dark});
    return out;
}

}  // namespace brontive::multi_profile::testing
