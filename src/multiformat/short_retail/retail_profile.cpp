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
    runs_into(row, p);
    return p;
}

void runs_into(std::span<const std::uint8_t> row, Profile& p) {
    p.widths.clear();
    p.boundaries.clear();
    p.boundaries.push_back(0);
    const std::size_t n = row.size();
    if (n == 0) {
        p.binary.clear();
        return;
    }
    // Each edge lies between two neighbouring extremes, so it is placed as soon as the second of
    // them is known: no list of extremes is kept, and a width is taken as soon as its run ends.
    std::size_t extremes = 0;
    Extreme last{0, 0};
    bool starts_dark = false;
    double previous_edge = 0.0;
    const auto reach = [&](const Extreme& next) {
        if (extremes == 1) starts_dark = last.value < next.value;
        if (extremes >= 1) {
            const float t = static_cast<float>(last.value + next.value) / 2.0f;
            for (std::size_t l = last.position + 1; l <= next.position && l < n; ++l) {
                const bool above_before = static_cast<float>(row[l - 1]) >= t;
                const bool above = static_cast<float>(row[l]) >= t;
                if (above_before == above) continue;
                const float x0 = row[l - 1], x1 = row[l];
                const double edge = static_cast<double>(l - 1) + static_cast<double>((t - x0) / (x1 - x0));
                p.boundaries.push_back(l);
                p.widths.push_back(static_cast<float>(edge - previous_edge));
                previous_edge = edge;
                break;
            }
        }
        last = next;
        ++extremes;
    };
    enum class Direction { unknown, rising, falling };
    Direction dir = Direction::unknown;
    Extreme hi{0, row[0]}, lo{0, row[0]};
    for (std::size_t k = 0; k < n; ++k) {
        const int x = row[k];
        if (dir != Direction::falling) {
            if (x >= hi.value) hi = {k, x};
            if (hi.value - x >= kHysteresis) {
                reach(hi);
                dir = Direction::falling;
                lo = {k, x};
            } else if (dir == Direction::rising) {
                continue;
            }
        }
        if (dir != Direction::rising) {
            if (x <= lo.value) lo = {k, x};
            if (x - lo.value >= kHysteresis) {
                reach(lo);
                dir = Direction::rising;
                hi = {k, x};
            }
        }
    }
    reach(dir == Direction::rising ? hi : lo);
    p.boundaries.push_back(n);
    p.widths.push_back(static_cast<float>(static_cast<double>(n) - previous_edge));

    // Every sample is written, so a list already as long is not cleared first.
    p.binary.resize(n);
    for (std::size_t j = 0; j + 1 < p.boundaries.size(); ++j) {
        const bool dark = starts_dark != (j % 2 == 1);
        std::fill(p.binary.begin() + static_cast<std::ptrdiff_t>(p.boundaries[j]),
                  p.binary.begin() + static_cast<std::ptrdiff_t>(p.boundaries[j + 1]), dark ? 1 : 0);
    }
}

}  // namespace brontive::multiformat::retail_profile
