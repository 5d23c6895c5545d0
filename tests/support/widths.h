// Run widths to check a width matcher against a plain definition of it: patterns, patterns with
// a width moved, and noise.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace brontive::test {

// The widths of `modules` at `scale` samples per module, then the same with each width in turn
// moved by half a module and by exactly one module either way.
inline void add_pattern_widths(std::vector<std::vector<float>>& out, const std::vector<float>& modules, float scale) {
    std::vector<float> w;
    for (float m : modules) w.push_back(scale * m);
    out.push_back(w);
    for (std::size_t at = 0; at < w.size(); ++at) {
        for (const float shift : {0.5f, 1.0f, -1.0f}) {
            auto moved = w;
            moved[at] += shift * scale;
            out.push_back(moved);
        }
    }
}

// `count` sets of `length` noise widths as sampling gives them: whole ones from 1 to `widest`
// and fractional ones from 0.5 to `widest`, in turn.
inline void add_noise_widths(std::vector<std::vector<float>>& out, int count, std::size_t length, int widest,
                             unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> whole(1, widest);
    std::uniform_real_distribution<float> fraction(0.5f, static_cast<float>(widest));
    for (int k = 0; k < count; ++k) {
        std::vector<float> w(length);
        for (float& x : w) x = k % 2 == 0 ? static_cast<float>(whole(random)) : fraction(random);
        out.push_back(w);
    }
}

}  // namespace brontive::test
