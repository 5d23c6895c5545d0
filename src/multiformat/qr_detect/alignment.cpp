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

constexpr std::size_t kModules = 25;

// Offsets per axis that the tables below hold on the stack; the step and reach rules give at
// most 63, larger counts use the heap.
constexpr std::size_t kStackOffsets = 64;

// Passing offsets up to this many are sorted in place.
constexpr std::size_t kInsertionSort = 32;

struct Candidate {
    float score;
    float x;
    float y;
};

// One image side, with what the per-point test reads converted once.
struct Axis {
    std::uint64_t side;
    float side_f = static_cast<float>(side);
    bool exact = side <= (std::uint64_t{1} << 24);

    // The pixel column (or row) under coordinate v, or -1 when v lies in no pixel: the per-axis
    // half of pixel_index, whose bounds tests and truncation split by axis.
    std::int64_t pixel(float v) const {
        if (exact) {
            if (!(v >= 0.0f && v < side_f)) return -1;
            return static_cast<std::int64_t>(v);
        }
        if (!std::isfinite(v)) return -1;
        const auto p = saturate_cast<std::int64_t>(std::floor(v));
        return p < 0 || static_cast<std::uint64_t>(p) >= side ? -1 : p;
    }
};

// Stack storage for the small tables, heap storage past it.
template <std::size_t N>
class Scratch {
public:
    explicit Scratch(std::size_t n) {
        if (n > N) heap_.resize(n);
    }
    std::int64_t* data() { return heap_.empty() ? stack_.data() : heap_.data(); }

private:
    std::array<std::int64_t, N> stack_;
    std::vector<std::int64_t> heap_;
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
    // Every template point of an empty image is outside: nothing can match.
    if (width == 0 || height == 0) return kept;
    const auto step = std::max<std::int64_t>(saturate_cast<std::int64_t>(std::round(0.4f * m)), 1);
    const auto reach = saturate_cast<std::int64_t>(std::ceil(8.0f * m));
    const auto count = static_cast<std::size_t>(2 * reach / step + 1);  // offsets per axis

    // The 5 x 5 template, row by row: the steps to each module centre and its colour, dark but
    // for the ring around the centre.
    std::array<Point, kModules> along{}, across{};
    std::array<std::uint8_t, kModules> expected{};
    for (int r = -2; r <= 2; ++r) {
        for (int c = -2; c <= 2; ++c) {
            const float fc = static_cast<float>(c), fr = static_cast<float>(r);
            const int radius = std::max(std::abs(r), std::abs(c));
            const auto k = static_cast<std::size_t>(5 * (r + 2) + c + 2);
            along[k] = {fc * row_step.x, fc * row_step.y};
            across[k] = {fr * column_step.x, fr * column_step.y};
            expected[k] = static_cast<std::uint8_t>(radius == 1 ? 0 : 1);
        }
    }

    // A template point's x depends on the horizontal offset alone and its y on the vertical one,
    // so each module's pixel column per dx and pixel row start per dy are found once. -1 marks a
    // coordinate outside the image, and a point with either outside is a mismatch; the entry
    // after an offset's 25 is 1 when none of them is outside.
    constexpr std::size_t kStride = kModules + 1;
    Scratch<kStride * kStackOffsets> column_store(kStride * count), row_store(kStride * count);
    std::int64_t* const columns = column_store.data();
    std::int64_t* const rows = row_store.data();
    const Axis horizontal{width}, vertical{height};
    const auto row_length = static_cast<std::int64_t>(width);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t d = -reach + static_cast<std::int64_t>(i) * step;
        const float X = predicted.x + static_cast<float>(d);
        const float Y = predicted.y + static_cast<float>(d);
        std::int64_t* const column = columns + i * kStride;
        std::int64_t* const row = rows + i * kStride;
        bool columns_inside = true, rows_inside = true;
        for (std::size_t k = 0; k < kModules; ++k) {
            column[k] = horizontal.pixel(X + along[k].x + across[k].x);
            const std::int64_t r = vertical.pixel(Y + along[k].y + across[k].y);
            row[k] = r < 0 ? -1 : r * row_length;
            columns_inside = columns_inside && column[k] >= 0;
            rows_inside = rows_inside && r >= 0;
        }
        column[kModules] = columns_inside ? 1 : 0;
        row[kModules] = rows_inside ? 1 : 0;
    }

    const std::uint8_t* const pixels = image.data();
    std::vector<Candidate> found;
    for (std::size_t j = 0; j < count; ++j) {
        const std::int64_t dy = -reach + static_cast<std::int64_t>(j) * step;
        const std::int64_t* const row = rows + j * kStride;
        const bool row_inside = row[kModules] != 0;
        std::array<const std::uint8_t*, kModules> row_start{};
        if (row_inside) {
            for (std::size_t k = 0; k < kModules; ++k) row_start[k] = pixels + row[k];
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t dx = -reach + static_cast<std::int64_t>(i) * step;
            const std::int64_t* const column = columns + i * kStride;
            // The count is the same in any order; a template row at a time, without branches
            // inside, and more than 3 ends the offset.
            int mismatches = 0;
            if (row_inside && column[kModules] != 0) {
                for (std::size_t k = 0; k < kModules && mismatches <= 3; k += 5) {
                    for (std::size_t e = k; e < k + 5; ++e) {
                        mismatches += static_cast<int>(row_start[e][column[e]] != expected[e]);
                    }
                }
            } else {
                for (std::size_t k = 0; k < kModules && mismatches <= 3; k += 5) {
                    for (std::size_t e = k; e < k + 5; ++e) {
                        const bool outside = (column[e] | row[e]) < 0;
                        const std::uint8_t v = pixels[outside ? 0 : column[e] + row[e]];
                        mismatches += static_cast<int>(outside || v != expected[e]);
                    }
                }
            }
            if (mismatches > 3) continue;
            const std::int64_t d2 = dx * dx + dy * dy;
            const float score =
                static_cast<float>(d2) / (m * m) * 0.04f + 3.0f * static_cast<float>(mismatches);
            found.push_back({score, predicted.x + static_cast<float>(dx), predicted.y + static_cast<float>(dy)});
        }
    }
    const auto better = [](const Candidate& a, const Candidate& b) { return total_order_less(a.score, b.score); };
    if (found.size() <= kInsertionSort) {
        // Stable like the sort below, and without its buffer for the few that pass.
        for (std::size_t i = 1; i < found.size(); ++i) {
            const Candidate c = found[i];
            std::size_t j = i;
            for (; j > 0 && better(c, found[j - 1]); --j) found[j] = found[j - 1];
            found[j] = c;
        }
    } else {
        std::stable_sort(found.begin(), found.end(), better);
    }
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
