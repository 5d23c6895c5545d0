#include "multiformat/qr_detect/alignment.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/qr_detect/binary_view.h"
#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {
namespace {

// No symbol has modules this large; the bound keeps the offset loops finite and exact.
constexpr float kMaxModule = 1e6f;

struct Candidate {
    float score;
    float x;
    float y;
};

}  // namespace

std::vector<Point> alignment(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height, Point predicted, Point row_step,
                             Point column_step) {
    std::vector<Point> kept;
    const auto view = BinaryView::make(image, width, height);
    if (!view) return kept;
    const float m = (std::hypot(row_step.x, row_step.y) + std::hypot(column_step.x, column_step.y)) / 2.0f;
    if (!(m <= kMaxModule)) return kept;  // also refuses NaN
    const auto step = std::max<std::int64_t>(saturate_cast<std::int64_t>(std::round(0.4f * m)), 1);
    const auto reach = saturate_cast<std::int64_t>(std::ceil(8.0f * m));

    // The 5 x 5 template, row by row: the steps to each module centre (the same products for
    // every offset) and its colour, dark but for the ring around the centre.
    struct Module {
        Point along;
        Point across;
        std::uint8_t expected;
    };
    std::array<Module, 25> modules{};
    for (int r = -2; r <= 2; ++r) {
        for (int c = -2; c <= 2; ++c) {
            const float fc = static_cast<float>(c), fr = static_cast<float>(r);
            const int radius = std::max(std::abs(r), std::abs(c));
            modules[static_cast<std::size_t>(5 * (r + 2) + c + 2)] = {
                {fc * row_step.x, fc * row_step.y}, {fr * column_step.x, fr * column_step.y},
                static_cast<std::uint8_t>(radius == 1 ? 0 : 1)};
        }
    }

    std::vector<Candidate> found;
    for (std::int64_t dy = -reach; dy <= reach; dy += step) {
        for (std::int64_t dx = -reach; dx <= reach; dx += step) {
            const float X = predicted.x + static_cast<float>(dx);
            const float Y = predicted.y + static_cast<float>(dy);
            int mismatches = 0;
            for (const Module& module : modules) {
                const Point p{X + module.along.x + module.across.x, Y + module.along.y + module.across.y};
                if (view->read(p) != module.expected && ++mismatches > 3) break;
            }
            if (mismatches > 3) continue;
            const std::int64_t d2 = dx * dx + dy * dy;
            const float score =
                static_cast<float>(d2) / (m * m) * 0.04f + 3.0f * static_cast<float>(mismatches);
            found.push_back({score, X, Y});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return total_order_less(a.score, b.score);
    });
    for (const Candidate& c : found) {
        if (kept.size() >= kMaxAlignmentCentres) break;
        const bool apart = std::all_of(kept.begin(), kept.end(), [&](const Point& k) {
            return std::hypot(c.x - k.x, c.y - k.y) > m;
        });
        if (apart) kept.push_back({c.x, c.y});
    }
    return kept;
}

}  // namespace brontive::multiformat::qr_detect
