// Edge segments: elongated regions of strong pixels that share one gradient direction.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

#include "engine/segment_voting/segment_voting.h"

namespace brontive::segment_voting {

namespace {

// The fill reads a plane of one-hot lanes: bit k of a pixel's 16-bit lane is set when the pixel
// is free and its bin is k, and a lane is zero once the pixel is in a region or where it is not
// strong. Four lanes load as one word, so one mask tests the three neighbours of a row at once.
using Lanes = std::uint64_t;

// The lanes of bins within one step of a seed's bin `seed` (a one-hot lane) modulo 16, in the
// first three lanes of a word; the fourth lane of a load lies past the neighbours.
Lanes joining_lanes(std::uint16_t seed) {
    const auto joins = static_cast<std::uint16_t>(seed | std::rotl(seed, 1) | std::rotr(seed, 1));
    const std::uint16_t lanes[4] = {joins, joins, joins, 0};
    Lanes word = 0;
    std::memcpy(&word, lanes, sizeof word);
    return word;
}

Lanes four_lanes(const std::uint16_t* first) {
    Lanes word = 0;
    std::memcpy(&word, first, sizeof word);
    return word;
}

// Which of a word's four lanes holds bit `bit`.
constexpr std::uint64_t lane_of(int bit) {
    const auto lane = static_cast<std::uint64_t>(bit) / 16;
    return std::endian::native == std::endian::little ? lane : 3 - lane;
}

// A pixel of the fill as one word, its column in the low 32 bits and its row in the high 32: a
// neighbour's word is the pixel's plus a constant.
constexpr std::uint64_t kRowStep = std::uint64_t{1} << 32;
std::uint64_t pixel_at(std::uint64_t x, std::uint64_t y) { return y * kRowStep + x; }
std::uint64_t column_of(std::uint64_t pixel) { return pixel & (kRowStep - 1); }
std::uint64_t row_of(std::uint64_t pixel) { return pixel >> 32; }

// Whether the outer rows and columns of the field hold no bin, as the field promises.
bool ring_is_clear(const OrientationField& field) {
    const std::uint64_t w = field.width;
    const std::uint64_t h = field.height;
    const std::uint8_t* bins = field.bins.data();
    for (std::uint64_t x = 0; x < w; ++x)
        if (bins[x] != kNotStrong || bins[(h - 1) * w + x] != kNotStrong) return false;
    for (std::uint64_t y = 1; y + 1 < h; ++y)
        if (bins[y * w] != kNotStrong || bins[y * w + w - 1] != kNotStrong) return false;
    return true;
}

// The moments of a region's pixels, sums of integers held as integers. Every partial sum is
// below 2^53 (the plane is at most 768 a side), where doubles add integers exactly as well: so
// neither the order in which the fill reaches the pixels nor the conversion at the end changes
// the doubles the segment is made from.
struct Moments {
    std::uint64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
};

// Takes the region of the free pixel `seed` (an index into the plane of lanes `free`, w a row):
// every free pixel 8-connected to it through pixels whose bins are within a step of the seed's,
// each lane cleared as its pixel is taken. Kept out of line, so that the fill has the registers
// to itself and the loop over the seeds keeps its own.
[[gnu::noinline]] Moments fill_region(std::uint16_t* free, std::uint64_t w, std::uint64_t seed,
                                      std::vector<std::uint64_t>& storage) {
    // The stack is reached through a plain pointer: a store of a lane could otherwise be the
    // vector's own fields as far as the compiler knows. It grows only as deep as a fill goes:
    // sizing it for every strong pixel at once would cost megabytes on a textured frame for
    // fills that stay shallow.
    std::uint64_t* stack = storage.data();
    std::size_t room = storage.size();
    std::size_t top = 0;
    const auto push = [&](std::uint64_t pixel) __attribute__((always_inline)) {
        if (top == room) {
            storage.resize(2 * room + 16);
            stack = storage.data();
            room = storage.size();
        }
        stack[top++] = pixel;
    };
    const Lanes joins = joining_lanes(free[seed]);
    free[seed] = 0;
    push(pixel_at(seed % w, seed / w));
    // Sums in locals rather than in the returned record, which a store to the stack could be.
    std::uint64_t n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    while (top > 0) {
        const std::uint64_t q = stack[--top];
        const std::uint64_t x = column_of(q);
        const std::uint64_t y = row_of(q);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        // The row above, the pixel's own and the row below, each from column x - 1: a lane joins
        // where it is free and its bin within a step of the seed's. The pixel's own lane is
        // already clear.
        const std::uint64_t i = y * w + x;
        const auto take_row = [&](std::uint64_t left, std::uint64_t left_pixel) __attribute__((always_inline)) {
            for (Lanes hits = four_lanes(free + left) & joins; hits != 0; hits &= hits - 1) {
                const std::uint64_t lane = lane_of(std::countr_zero(hits));
                free[left + lane] = 0;
                push(left_pixel + lane);
            }
        };
        take_row(i - w - 1, q - kRowStep - 1);
        take_row(i - 1, q - 1);
        take_row(i + w - 1, q + kRowStep - 1);
    }
    return Moments{n, sx, sy, sxx, syy, sxy};
}

// Clears the whole lane plane when a fill is cut short by an exception, so that the next call
// finds it clear as a finished fill leaves it.
struct ClearOnUnwind {
    std::vector<std::uint16_t>& plane;
    bool finished = false;
    ~ClearOnUnwind() {
        if (!finished) std::fill(plane.begin(), plane.end(), std::uint16_t{0});
    }
};

}  // namespace

void extract_segments(const OrientationField& field, Workspace& work, std::vector<Segment>& segments) {
    segments.clear();
    const std::uint64_t w = field.width;
    const std::uint64_t h = field.height;
    const std::uint64_t count = w * h;
    // The fill holds a column and a row in 32 bits each (the plane is at most 768 a side).
    if (w < 3 || h < 3 || w >= kRowStep || h >= kRowStep || field.bins.size() < count) return;
    // The lane plane is all clear between calls: every strong pixel set below is taken by a
    // region before the call ends. So it is only grown (the new lanes clear), never refilled,
    // and it keeps one lane past the plane for the last pixel's fourth lane.
    if (work.free_lanes.size() < count + 1) work.free_lanes.resize(count + 1);
    ClearOnUnwind guard{work.free_lanes};
    // The plane and the bins are reached through plain pointers: a store of a lane could
    // otherwise be any vector's own fields and force their storage to be fetched again.
    std::uint16_t* const free = work.free_lanes.data();
    const std::uint8_t* const bins = field.bins.data();
    // Only pixels inside the ring get a lane, so every pixel of a region has its eight
    // neighbours in the plane. A field keeps its ring clear; one that does not has its ring
    // pixels left out.
    const bool ring_clear = ring_is_clear(field);
    for (const std::uint64_t p : field.strong) {
        if (p >= count || bins[p] > 15) continue;  // not a pixel of this field, or not strong
        if (!ring_clear && (p % w == 0 || p % w == w - 1 || p < w || p >= count - w)) continue;
        free[p] = static_cast<std::uint16_t>(1u << bins[p]);
    }

    // A local view: a fill's stack could otherwise have changed the list, as far as the
    // compiler knows, and each step would fetch it again.
    const std::span<const std::uint64_t> strong = field.strong;
    for (const std::uint64_t p : strong) {
        if (p >= count || free[p] == 0) continue;  // not strong, or already in a region
        const auto [n, sx, sy, sxx, syy, sxy] = fill_region(free, w, p, work.stack);
        if (n < 6) continue;
        const auto real = [](std::uint64_t sum) { return static_cast<double>(sum); };
        const double dn = real(n);
        const double mx = real(sx) / dn;
        const double my = real(sy) / dn;
        const double vx = real(sxx) / dn - mx * mx;
        const double vy = real(syy) / dn - my * my;
        const double c = real(sxy) / dn - mx * my;
        const double tr = vx + vy;
        const double det = vx * vy - c * c;
        const double d = std::sqrt(std::fmax(tr * tr * 0.25 - det, 0.0));
        const double length = 4.0 * std::sqrt(tr * 0.5 + d);
        const double width = 4.0 * std::sqrt(std::fmax(tr * 0.5 - d, 1e-6));
        if (!(length >= 6.0) || !(length >= 3.0 * width)) continue;
        double angle = std::fmod(0.5 * std::atan2(2.0 * c, vx - vy), std::numbers::pi);
        if (angle < 0) angle += std::numbers::pi;
        segments.push_back(Segment{mx, my, angle, length});
    }
    guard.finished = true;
}

}  // namespace brontive::segment_voting
