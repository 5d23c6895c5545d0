#include "multiformat/qr_detect/alignment.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/qr_detect/binary_view.h"
#include "multiformat/qr_detect/template_rows.h"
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

// Up to this step the offsets of one dy are counted over whole pixel runs (see by_pixel_runs):
// the runs hold step pixels per offset, and past it the offset-by-offset count, which stops at
// the fourth mismatch, reads fewer.
constexpr std::int64_t kMaxRunStep = 16;

// Run positions counted on the stack: 63 offsets 16 pixels apart, in whole 16-byte blocks.
// Longer runs are left to the offset-by-offset count.
constexpr std::size_t kRunPositions = 1008;

struct Candidate {
    float score;
    float x;
    float y;
};

// What both searches share: the offsets, every offset -reach + i * step (i < count) along each
// axis, and the 5 x 5 template, row by row: the steps to each module centre and its colour.
struct Search {
    std::span<const std::uint8_t> image;
    std::uint64_t width;
    std::uint64_t height;
    Point predicted;
    std::int64_t reach;
    std::int64_t step;
    std::size_t count;
    std::array<Point, kModules> along;
    std::array<Point, kModules> across;
    std::array<std::uint8_t, kModules> expected;

    std::int64_t offset(std::size_t i) const { return -reach + static_cast<std::int64_t>(i) * step; }
};

// One image side, with what the per-point test reads converted once.
struct Axis {
    std::uint64_t side;
    float side_f = static_cast<float>(side);
    bool exact = side <= kExactSide;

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

// The pixel columns (or rows) of every module at every offset along one axis, module by module
// (entry k * kStackOffsets + i for module k at offset i), -1 outside the image: Axis::pixel for
// sides of at most 2^24, as a loop over plain arrays.
void module_pixels(const Search& s, bool vertical, std::array<std::int32_t, kModules * kStackOffsets>& out) {
    const float base = vertical ? s.predicted.y : s.predicted.x;
    const float side = static_cast<float>(vertical ? s.height : s.width);
    std::array<float, kStackOffsets> at;
    for (std::size_t i = 0; i < s.count; ++i) at[i] = base + static_cast<float>(s.offset(i));
    for (std::size_t k = 0; k < kModules; ++k) {
        const float a = vertical ? s.along[k].y : s.along[k].x;
        const float c = vertical ? s.across[k].y : s.across[k].x;
        std::int32_t* const pixel = out.data() + k * kStackOffsets;
        for (std::size_t i = 0; i < s.count; ++i) {
            const float v = (at[i] + a) + c;
            pixel[i] = ((v >= 0.0f) & (v < side)) ? static_cast<std::int32_t>(v) : -1;
        }
    }
}

// The mismatches of every offset, offered as offer(i, j, mismatches) for those with at most 3,
// in the order of the offset-by-offset search, counted for all offsets of one dy at once.
// Possible (and then true) when every module's columns lie inside the image and step by exactly
// `step` pixels from offset to offset: at the offsets of one dy, module k then reads every
// step-th pixel of one run along its pixel row, and counts over every pixel of the runs hold the
// offsets' counts at every step-th position. A module whose row is outside the image is a
// mismatch at every offset of that dy.
template <class Offer>
bool by_pixel_runs(const Search& s, Offer&& offer) {
    if (s.step > kMaxRunStep || s.count > kStackOffsets || s.width > kExactSide || s.height > kExactSide) {
        return false;
    }
    const auto step = static_cast<std::size_t>(s.step);
    const std::size_t length = (s.count - 1) * step + 1;  // pixels of one run
    const std::size_t blocks = (length + 15) / 16 * 16;   // the same in whole 16-byte blocks
    if (blocks > kRunPositions) return false;

    std::array<std::int32_t, kModules * kStackOffsets> columns, rows;
    module_pixels(s, false, columns);
    std::array<std::uint64_t, kModules> first;  // each module's column at the first offset
    std::int32_t off_step = 0;  // any bit set: some column does not step by exactly `step`
    for (std::size_t k = 0; k < kModules; ++k) {
        const std::int32_t* const column = columns.data() + k * kStackOffsets;
        std::int32_t want = column[0];
        for (std::size_t i = 0; i < s.count; ++i, want += static_cast<std::int32_t>(step)) off_step |= column[i] ^ want;
        if (column[0] < 0) return false;
        first[k] = static_cast<std::uint64_t>(column[0]);
    }
    if (off_step != 0) return false;
    module_pixels(s, true, rows);
    // The dy whose 25 rows all lie inside the image (most of them): no -1, no sign bit.
    std::array<std::int32_t, kStackOffsets> any_outside{};
    for (std::size_t k = 0; k < kModules; ++k) {
        for (std::size_t j = 0; j < s.count; ++j) any_outside[j] |= rows[k * kStackOffsets + j];
    }

    // Rows that also step by exactly `step` from dy to dy (all but near the image's top and
    // bottom, or where the rounding falls unevenly) move every run down as many rows at a time.
    std::int32_t off_rows = 0;
    for (std::size_t k = 0; k < kModules; ++k) {
        std::int32_t want = rows[k * kStackOffsets];
        for (std::size_t j = 0; j < s.count; ++j, want += static_cast<std::int32_t>(step)) {
            off_rows |= rows[k * kStackOffsets + j] ^ want;
        }
    }
    const bool rows_steady = off_rows == 0 && any_outside[0] >= 0;
    const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(step * s.width);

    std::array<std::uint8_t, kRunPositions> counts;
    std::array<const std::uint8_t*, kModules> runs;
    std::array<std::uint8_t, kModules> kept;  // the expected bytes of the rows inside
    std::uint64_t last_start = 0;             // where the furthest run starts
    for (std::size_t j = 0; j < s.count; ++j) {
        const std::uint8_t* expected = s.expected.data();
        int outside = 0;
        std::size_t n = 0;
        const auto add_run = [&](std::size_t k, std::int32_t row) {
            const std::uint64_t start = static_cast<std::uint64_t>(row) * s.width + first[k];
            last_start = std::max(last_start, start);
            runs[n++] = s.image.data() + start;
        };
        if (rows_steady && j > 0) {
            for (const std::uint8_t*& run : runs) run += down;
            last_start += static_cast<std::uint64_t>(down);
            n = kModules;
        } else if (any_outside[j] >= 0) {
            last_start = 0;
            for (std::size_t k = 0; k < kModules; ++k) add_run(k, rows[k * kStackOffsets + j]);
        } else {
            last_start = 0;
            expected = kept.data();
            for (std::size_t k = 0; k < kModules; ++k) {
                const std::int32_t row = rows[k * kStackOffsets + j];
                if (row < 0) {
                    ++outside;
                    continue;
                }
                kept[n] = s.expected[k];
                add_run(k, row);
            }
        }
        if (outside > 3) continue;
        // Every run ends inside its row; whole blocks may read on into the rows below, which only
        // fills counts at positions no offset uses, as long as the bytes are in the image.
        const std::size_t read = last_start + blocks <= s.image.size() ? blocks : length;
        // Only counts up to 3 − outside can pass: the count may stop at any position above that.
        const int least = count_run_mismatches(runs.data(), expected, n, read, counts.data(),
                                               static_cast<std::uint8_t>(3 - outside));
        if (least + outside > 3) continue;
        for (std::size_t i = 0; i < s.count; ++i) {
            const int mismatches = counts[i * step] + outside;
            if (mismatches <= 3) offer(i, j, mismatches);
        }
    }
    return true;
}

// The same offers, offset by offset.
template <class Offer>
void by_offset(const Search& s, Offer&& offer) {
    // A template point's x depends on the horizontal offset alone and its y on the vertical one,
    // so each module's pixel column per dx and pixel row start per dy are found once. -1 marks a
    // coordinate outside the image, and a point with either outside is a mismatch; the entry
    // after an offset's 25 is 1 when none of them is outside.
    constexpr std::size_t kStride = kModules + 1;
    Scratch<kStride * kStackOffsets> column_store(kStride * s.count), row_store(kStride * s.count);
    std::int64_t* const columns = column_store.data();
    std::int64_t* const rows = row_store.data();
    const Axis horizontal{s.width}, vertical{s.height};
    const auto row_length = static_cast<std::int64_t>(s.width);
    for (std::size_t i = 0; i < s.count; ++i) {
        const std::int64_t d = s.offset(i);
        const float X = s.predicted.x + static_cast<float>(d);
        const float Y = s.predicted.y + static_cast<float>(d);
        std::int64_t* const column = columns + i * kStride;
        std::int64_t* const row = rows + i * kStride;
        bool columns_inside = true, rows_inside = true;
        for (std::size_t k = 0; k < kModules; ++k) {
            column[k] = horizontal.pixel(X + s.along[k].x + s.across[k].x);
            const std::int64_t r = vertical.pixel(Y + s.along[k].y + s.across[k].y);
            row[k] = r < 0 ? -1 : r * row_length;
            columns_inside = columns_inside && column[k] >= 0;
            rows_inside = rows_inside && r >= 0;
        }
        column[kModules] = columns_inside ? 1 : 0;
        row[kModules] = rows_inside ? 1 : 0;
    }

    const std::uint8_t* const pixels = s.image.data();
    const auto& expected = s.expected;
    for (std::size_t j = 0; j < s.count; ++j) {
        const std::int64_t* const row = rows + j * kStride;
        const bool row_inside = row[kModules] != 0;
        std::array<const std::uint8_t*, kModules> row_start{};
        if (row_inside) {
            for (std::size_t k = 0; k < kModules; ++k) row_start[k] = pixels + row[k];
        }
        for (std::size_t i = 0; i < s.count; ++i) {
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
            if (mismatches <= 3) offer(i, j, mismatches);
        }
    }
}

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
    Search s{image, width, height, predicted, 0, 0, 0, {}, {}, {}};
    s.step = std::max<std::int64_t>(saturate_cast<std::int64_t>(std::round(0.4f * m)), 1);
    s.reach = saturate_cast<std::int64_t>(std::ceil(8.0f * m));
    s.count = static_cast<std::size_t>(2 * s.reach / s.step + 1);

    // Dark but for the ring around the centre.
    for (int r = -2; r <= 2; ++r) {
        for (int c = -2; c <= 2; ++c) {
            const float fc = static_cast<float>(c), fr = static_cast<float>(r);
            const int radius = std::max(std::abs(r), std::abs(c));
            const auto k = static_cast<std::size_t>(5 * (r + 2) + c + 2);
            s.along[k] = {fc * row_step.x, fc * row_step.y};
            s.across[k] = {fr * column_step.x, fr * column_step.y};
            s.expected[k] = static_cast<std::uint8_t>(radius == 1 ? 0 : 1);
        }
    }

    std::vector<Candidate> found;
    const auto offer = [&](std::size_t i, std::size_t j, int mismatches) {
        const std::int64_t dx = s.offset(i), dy = s.offset(j);
        const std::int64_t d2 = dx * dx + dy * dy;
        const float score =
            static_cast<float>(d2) / (m * m) * 0.04f + 3.0f * static_cast<float>(mismatches);
        found.push_back({score, predicted.x + static_cast<float>(dx), predicted.y + static_cast<float>(dy)});
    };
    if (!by_pixel_runs(s, offer)) by_offset(s, offer);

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
