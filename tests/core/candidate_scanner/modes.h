// The candidate scanner's cores as gtest types, and small line profiles drawn from run widths.
#pragma once

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "core/candidate_scanner/records.h"
#include "core/modes.h"

namespace brontive::candidate_scanner::testing {

template <Mode M>
struct Core {
    static constexpr Mode mode = M;
};

using AllCores = ::testing::Types<Core<kLow>, Core<kMedium>, Core<kHigh>, Core<kVeryHigh>>;
// The cores whose scan execution and reconciliation stand on their own.
using LowAndMedium = ::testing::Types<Core<kLow>, Core<kMedium>>;

inline constexpr float kBar = 0.95f;
inline constexpr float kSpace = 0.05f;

// A darkness profile of `total` samples: `lead` light samples, then the runs (the first one a bar)
// at `module` samples per unit width, then light up to the end.
inline std::vector<float> draw_runs(const std::vector<float>& widths, std::size_t module, std::size_t lead,
                                    std::size_t total) {
    std::vector<float> p(lead, kSpace);
    for (std::size_t i = 0; i < widths.size(); ++i)
        p.insert(p.end(), static_cast<std::size_t>(widths[i]) * module, i % 2 == 0 ? kBar : kSpace);
    EXPECT_LE(p.size(), total);
    p.resize(total, kSpace);
    return p;
}

}  // namespace brontive::candidate_scanner::testing
