// The standard normal distribution function, tabulated: the gray-level fits that blur a module
// pattern evaluate it millions of times.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace brontive {

// Tabulated over [-5, 5] and interpolated; taken once per fit and called inline.
class NormalTable {
public:
    static const NormalTable& table() {
        static const NormalTable phi;
        return phi;
    }
    double operator()(double x) const {
        if (!(x > -5)) return 0;  // and not a number
        if (x >= 5) return 1;
        const double f = (x + 5) * kSteps;
        const auto i = static_cast<std::size_t>(f);
        const double w = f - static_cast<double>(i);
        return i + 1 < values_.size() ? values_[i] * (1 - w) + values_[i + 1] * w : 1;
    }

private:
    static constexpr int kSteps = 256;  // a unit
    NormalTable() {
        for (std::size_t i = 0; i < values_.size(); ++i)
            values_[i] = 0.5 * std::erfc(-(static_cast<double>(i) / kSteps - 5) / std::sqrt(2.0));
    }
    std::array<double, 10 * kSteps + 1> values_{};
};

}  // namespace brontive
