#include "multiformat/short_retail/retail_profile.h"

#include <algorithm>

namespace brontive::multiformat::retail_profile {

namespace {

constexpr int kHysteresis = 8;

struct Extreme {
    std::size_t position;
    int value;
};

}  // namespace

std::vector<std::uint8_t> sharpen_row(std::span<const std::uint8_t> row) {
    std::vector<std::uint8_t> out;
    sharpen_row_into(row, out);
    return out;
}

void sharpen_row_into(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
    const std::size_t n = row.size();
    out.resize(n);
    const auto at = [&](std::ptrdiff_t i) {
        return static_cast<int>(row[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
            i, 0, static_cast<std::ptrdiff_t>(n) - 1))]);
    };
    // Floor division by 8 of a non-negative value; negative results clip to black.
    const auto level = [](int v) { return static_cast<std::uint8_t>(std::min(std::max(v + 4, 0) >> 3, 255)); };
    const auto clamped = [&](std::size_t k) {
        const auto i = static_cast<std::ptrdiff_t>(k);
        return level(18 * at(i) - 4 * (at(i - 1) + at(i + 1)) - (at(i - 2) + at(i + 2)));
    };
    // Only the two samples at either end reach past the row; the ones between read their taps
    // in place, through plain pointers so the loop vectorises.
    const std::size_t head = std::min<std::size_t>(2, n);
    std::size_t k = 0;
    for (; k < head; ++k) out[k] = clamped(k);
    const std::uint8_t* p = row.data();
    std::uint8_t* o = out.data();
    for (; k + 2 < n; ++k) {
        o[k] = level(18 * int{p[k]} - 4 * (int{p[k - 1]} + int{p[k + 1]}) - (int{p[k - 2]} + int{p[k + 2]}));
    }
    for (; k < n; ++k) out[k] = clamped(k);
}

Profile runs(std::span<const std::uint8_t> row) {
    Profile p;
    const std::size_t n = row.size();
    if (n == 0) {
        p.boundaries.push_back(0);
        return p;
    }
    enum class Direction { unknown, rising, falling };
    Direction dir = Direction::unknown;
    Extreme hi{0, row[0]}, lo{0, row[0]};
    std::vector<Extreme> extremes;
    for (std::size_t k = 0; k < n; ++k) {
        const int x = row[k];
        if (dir != Direction::falling) {
            if (x >= hi.value) hi = {k, x};
            if (hi.value - x >= kHysteresis) {
                extremes.push_back(hi);
                dir = Direction::falling;
                lo = {k, x};
            } else if (dir == Direction::rising) {
                continue;
            }
        }
        if (dir != Direction::rising) {
            if (x <= lo.value) lo = {k, x};
            if (x - lo.value >= kHysteresis) {
                extremes.push_back(lo);
                dir = Direction::rising;
                hi = {k, x};
            }
        }
    }
    extremes.push_back(dir == Direction::rising ? hi : lo);

    const bool starts_dark = extremes.size() >= 2 && extremes[0].value < extremes[1].value;
    std::vector<double> edges{0.0};
    p.boundaries.push_back(0);
    for (std::size_t e = 0; e + 1 < extremes.size(); ++e) {
        const float t = static_cast<float>(extremes[e].value + extremes[e + 1].value) / 2.0f;
        for (std::size_t l = extremes[e].position + 1; l <= extremes[e + 1].position && l < n; ++l) {
            const bool above_before = static_cast<float>(row[l - 1]) >= t;
            const bool above = static_cast<float>(row[l]) >= t;
            if (above_before == above) continue;
            const float x0 = row[l - 1], x1 = row[l];
            p.boundaries.push_back(l);
            edges.push_back(static_cast<double>(l - 1) + static_cast<double>((t - x0) / (x1 - x0)));
            break;
        }
    }
    p.boundaries.push_back(n);
    edges.push_back(static_cast<double>(n));

    p.binary.assign(n, 0);
    for (std::size_t j = 0; j + 1 < p.boundaries.size(); ++j) {
        const bool dark = starts_dark != (j % 2 == 1);
        for (std::uint64_t k = p.boundaries[j]; k < p.boundaries[j + 1]; ++k) p.binary[k] = dark ? 1 : 0;
        p.widths.push_back(static_cast<float>(edges[j + 1] - edges[j]));
    }
    return p;
}

}  // namespace brontive::multiformat::retail_profile
