#include "multiformat/maxicode/detect.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/binarization/images.h"
#include "multiformat/maxicode/decode.h"
#include "support/numeric.h"

namespace brontive::multiformat::maxicode_detect {
namespace {

constexpr std::size_t kCandidateCap = 32;
constexpr std::size_t kPoseCap = 32;
constexpr std::uint64_t kPoseMismatchLimit = 6;
constexpr std::uint64_t kRegionMismatches = 3;
constexpr int kRingMismatchLimit = 16;
constexpr float kRowPitch = 0.8660254f;
constexpr float kPi = 3.14159265358979f;

struct TemplatePoint {
    float u, v;
    std::uint8_t dark;
};

// The positions without data bits, away from the bull's-eye, whose value every symbol fixes.
std::vector<TemplatePoint> orientation_template() {
    struct Row {
        int row;
        std::initializer_list<int> dark, light;
    };
    static const Row kRows[] = {
        {0, {28, 29}, {}},   {9, {10, 11}, {17}}, {10, {11}, {17, 18}}, {11, {}, {11}},
        {15, {7}, {}},       {16, {8, 20}, {7, 9, 19, 21}},            {17, {20}, {}},
        {21, {}, {11, 16}},  {22, {10, 17}, {11}}, {23, {10, 17}, {16}},
    };
    std::vector<TemplatePoint> out;
    for (const Row& r : kRows) {
        std::vector<std::pair<int, std::uint8_t>> cols;
        for (int c : r.dark) cols.push_back({c, 1});
        for (int c : r.light) cols.push_back({c, 0});
        std::sort(cols.begin(), cols.end());
        for (auto [c, dark] : cols) {
            out.push_back({static_cast<float>(c - 14) + 0.5f * static_cast<float>(r.row % 2),
                           static_cast<float>(r.row - 16) * kRowPitch, dark});
        }
    }
    return out;
}

// The pixel value at a position truncated to whole pixels: 1 dark, 0 light, -1 outside.
int pixel(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height,
          float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return -1;
    const std::int64_t px = saturate_cast<std::int64_t>(x);
    const std::int64_t py = saturate_cast<std::int64_t>(y);
    if (px < 0 || py < 0 || static_cast<std::uint64_t>(px) >= width ||
        static_cast<std::uint64_t>(py) >= height) {
        return -1;
    }
    return image[static_cast<std::size_t>(static_cast<std::uint64_t>(py) * width +
                                          static_cast<std::uint64_t>(px))] &
           1;
}

// False only for run windows that ring_runs rejects, decided on whole run lengths: the narrowest
// and widest of the eight inner ring bands and the light centre. ring_runs leaves the inner bands
// as they are and wants each within [0.2045, 1.3646] of the mean after one rounded division, and
// the centre within [0.6, 3] of it; so the widest band is at most 6.68 times the narrowest, the
// centre at most 14.7 times the narrowest band and at least 0.439 times the widest. The bounds
// below (7, 15, 0.4) leave room for every rounding.
bool may_be_rings(std::uint64_t narrowest, std::uint64_t widest, std::uint64_t centre) {
    return widest <= 7 * narrowest && centre <= 15 * narrowest && 5 * centre >= 2 * widest;
}

// The test above on a window of twelve run offsets, the sixth run the centre: every window of a
// scanned row goes through it and nearly all fail it.
bool may_be_rings(std::span<const std::uint64_t, 12> offsets) {
    std::uint64_t narrowest = UINT64_MAX, widest = 0;
    static constexpr std::size_t kBands[] = {1, 2, 3, 4, 6, 7, 8, 9};
    for (std::size_t k : kBands) {
        const std::uint64_t run = offsets[k + 1] - offsets[k];
        narrowest = std::min(narrowest, run);
        widest = std::max(widest, run);
    }
    return may_be_rings(narrowest, widest, offsets[6] - offsets[5]);
}

// The cross check, with the light centre run [left, right) it measured along the line (empty
// when the start pixel is dark or outside). Everything after the centre run follows from the
// run's two ends.
struct CentredCross {
    std::uint64_t left = 0, right = 0;
    std::optional<CrossResult> result;
};

CentredCross centred_cross(std::span<const std::uint8_t> image, std::uint64_t width,
                           std::uint64_t height, std::uint64_t x, std::uint64_t y, bool vertical);

struct Search {
    std::uint64_t width;
    std::uint64_t height;
    regions::Regions& regions;
    std::vector<TemplatePoint> orientation = orientation_template();
    std::vector<Detection> detections;
    bool truncated = false;

    void scan_image(std::span<const std::uint8_t> image, const binarization::RunCache& runs,
                    std::uint64_t step);
    void try_candidate(std::span<const std::uint8_t> image, const Candidate& candidate);
    // Every pose within the mismatch limit, fewest mismatches first; row_scale stretches the
    // symbol's vertical axis against the bull's-eye's.
    std::vector<Pose> search_poses(std::span<const std::uint8_t> image, const Candidate& candidate,
                                   float row_scale) const;
    bool decode_poses(std::span<const std::uint8_t> image, const Candidate& candidate,
                      std::span<const Pose> poses, bool add_regions);
};

constexpr bool kAddRegions = true;
constexpr bool kNoRegions = false;

void Search::scan_image(std::span<const std::uint8_t> image, const binarization::RunCache& runs,
                        std::uint64_t step) {
    std::vector<Candidate> candidates;
    std::vector<std::uint64_t> offsets;
    std::array<float, 11> window{};
    // The check down a column depends only on the column's light run through the row, and the
    // sampled rows often cross one run several times: the last run of each column is kept.
    struct ColumnRun {
        std::uint64_t top = 0, bottom = 0;
        std::optional<CrossResult> down;
    };
    std::vector<ColumnRun> columns(width);
    for (std::uint64_t y = 0; y < height; y += step) {
        runs.row_into(image, width, y, offsets);
        if (offsets.size() < 2) continue;
        const std::size_t run_count = offsets.size() - 1;
        const bool first_dark = (image[static_cast<std::size_t>(y * width)] & 1u) != 0;
        for (std::size_t i = 0; i + 10 < run_count; ++i) {
            const bool dark = (i % 2 == 0) == first_dark;
            if (!dark) continue;
            if (!may_be_rings(std::span<const std::uint64_t, 12>(offsets.data() + i, 12))) continue;
            for (std::size_t k = 0; k < 11; ++k) {
                window[k] = static_cast<float>(offsets[i + k + 1] - offsets[i + k]);
            }
            if (!ring_runs(window)) continue;
            const std::uint64_t centre_run = offsets[i + 6] - offsets[i + 5];
            const std::uint64_t x = offsets[i + 5] + centre_run / 2;
            if (x >= width) continue;  // never: the centre run ends inside the row
            ColumnRun& column = columns[x];
            if (!(column.top <= y && y < column.bottom)) {
                auto checked = centred_cross(image, width, height, x, y, kVertical);
                column = {checked.left, checked.right, checked.result};
            }
            const std::optional<CrossResult>& down = column.down;
            if (!down) continue;
            const auto across = cross(image, width, height, x,
                                      saturate_cast<std::uint64_t>(std::floor(down->centre)),
                                      false);
            if (!across) continue;
            const float units = across->unit / down->unit;
            if (!(units >= 0.5f && units <= 2.0f)) continue;

            // Ring test at 16 angles: light centre, then dark, light, dark, light, dark rings.
            const float c = (down->ratio + across->ratio) / 4.0f;
            std::array<float, 6> radius{0.2f};
            for (int j = 0; j < 5; ++j) {
                radius[static_cast<std::size_t>(j + 1)] =
                    c + (4.5f - c) * (static_cast<float>(j) + 0.5f) / 5.0f;
            }
            int mismatches = 0;
            for (int k = 0; k < 16 && mismatches <= kRingMismatchLimit; ++k) {
                const float theta = static_cast<float>(k) * 2.0f * kPi / 16.0f;
                const float cs = std::cos(theta), sn = std::sin(theta);
                for (std::size_t j = 0; j < radius.size(); ++j) {
                    const int expected = (j == 0) ? 0 : (j % 2 == 1 ? 1 : 0);
                    const int value = pixel(image, width, height,
                                            across->centre + radius[j] * across->unit * cs,
                                            down->centre + radius[j] * down->unit * sn);
                    if (value != expected) ++mismatches;
                }
            }
            if (mismatches > kRingMismatchLimit) continue;

            const float m = std::fmin(across->unit, down->unit);
            Candidate* merged = nullptr;
            for (Candidate& cand : candidates) {
                if (std::hypot(cand.centre_x - across->centre, cand.centre_y - down->centre) <
                    1.2f * m) {
                    merged = &cand;
                    break;
                }
            }
            if (merged) {
                const float n = static_cast<float>(merged->hits);
                auto mix = [n](float old, float value) { return (old * n + value) / (n + 1.0f); };
                merged->centre_x = mix(merged->centre_x, across->centre);
                merged->centre_y = mix(merged->centre_y, down->centre);
                merged->horizontal_unit = mix(merged->horizontal_unit, across->unit);
                merged->vertical_unit = mix(merged->vertical_unit, down->unit);
                ++merged->hits;
            } else {
                candidates.push_back({1, across->centre, down->centre, across->unit, down->unit});
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.hits > b.hits; });
    if (candidates.size() > kCandidateCap) {
        truncated = true;
        candidates.resize(kCandidateCap);
    }
    for (const Candidate& candidate : candidates) try_candidate(image, candidate);
}

void Search::try_candidate(std::span<const std::uint8_t> image, const Candidate& candidate) {
    for (const Detection& det : detections) {
        const auto& q = det.polygon;
        const float x = (q[0] + q[2] + q[4] + q[6]) / 4.0f;
        const float y = (q[1] + q[3] + q[5] + q[7]) / 4.0f;
        if (std::hypot(x - candidate.centre_x, y - candidate.centre_y) <
            4.0f * candidate.horizontal_unit) {
            return;
        }
    }
    std::vector<Pose> poses = search_poses(image, candidate, 1.0f);
    if (poses.size() > kPoseCap) {
        truncated = true;
        poses.resize(kPoseCap);
    }
    if (decode_poses(image, candidate, poses, kAddRegions)) return;
    // Only a candidate whose fixed modules matched somewhere is a symbol worth the retries.
    if (poses.empty()) return;

    // Symbols drawn at a few pixels per module get their dot rows rounded to whole pixels, which
    // pitches the rows up to a tenth away from what the round bull's-eye implies, and no pose
    // then lands on the outer rows. Retry with the rows pitched closer and wider. This is extra
    // effort beyond the search above, so its caps neither flag truncation nor add regions.
    static constexpr float kRowScales[] = {0.92f, 1.08f, 0.96f, 1.04f, 0.88f, 1.12f};
    for (float row_scale : kRowScales) {
        poses = search_poses(image, candidate, row_scale);
        if (poses.size() > kPoseCap) poses.resize(kPoseCap);
        if (decode_poses(image, candidate, poses, kNoRegions)) return;
    }
}

std::vector<Pose> Search::search_poses(std::span<const std::uint8_t> image,
                                       const Candidate& candidate, float row_scale) const {
    static constexpr float kScales[5] = {0.94f, 0.97f, 1.0f, 1.03f, 1.06f};
    std::vector<Pose> poses;
    for (int degree = 0; degree < 360; ++degree) {
        const float theta = static_cast<float>(degree) * kPi / 180.0f;
        const float cs = std::cos(theta), sn = std::sin(theta);
        for (float s : kScales) {
            Pose pose{0,
                      s * candidate.horizontal_unit * cs,
                      -s * candidate.horizontal_unit * sn * row_scale,
                      candidate.centre_x,
                      s * candidate.vertical_unit * sn,
                      s * candidate.vertical_unit * cs * row_scale,
                      candidate.centre_y};
            for (const TemplatePoint& t : orientation) {
                const int value = pixel(image, width, height,
                                        pose.cx + pose.a * t.u + pose.b * t.v,
                                        pose.cy + pose.c * t.u + pose.d * t.v);
                if (value != t.dark && ++pose.mismatches >= kPoseMismatchLimit) break;
            }
            if (pose.mismatches < kPoseMismatchLimit) poses.push_back(pose);
        }
    }
    std::stable_sort(poses.begin(), poses.end(),
                     [](const Pose& a, const Pose& b) { return a.mismatches < b.mismatches; });
    return poses;
}

bool Search::decode_poses(std::span<const std::uint8_t> image, const Candidate& candidate,
                          std::span<const Pose> poses, bool add_regions) {
    std::vector<std::uint8_t> grid(maxicode::kGridModules);
    for (const Pose& pose : poses) {
        auto map = [&](float u, float v) {
            return std::pair{pose.cx + pose.a * u + pose.b * v, pose.cy + pose.c * u + pose.d * v};
        };
        Quad polygon{};
        static constexpr float kCorners[4][2] = {
            {-14.5f, -14.433757f}, {15.5f, -14.433757f}, {15.5f, 14.433757f}, {-14.5f, 14.433757f}};
        for (int k = 0; k < 4; ++k) {
            const auto [x, y] = map(kCorners[k][0], kCorners[k][1]);
            polygon[static_cast<std::size_t>(2 * k)] = x;
            polygon[static_cast<std::size_t>(2 * k + 1)] = y;
        }
        if (add_regions && pose.mismatches < kRegionMismatches) {
            regions.add("MaxiCode", polygon, candidate.hits,
                        1.0f - static_cast<float>(pose.mismatches) / 25.0f);
        }
        for (std::size_t r = 0; r < maxicode::kGridRows; ++r) {
            for (std::size_t k = 0; k < maxicode::kGridColumns; ++k) {
                const float u = static_cast<float>(k) - 14.0f + 0.5f * static_cast<float>(r % 2);
                const float v = (static_cast<float>(r) - 16.0f) * kRowPitch;
                const auto [x, y] = map(u, v);
                const int value = pixel(image, width, height, x, y);
                grid[r * maxicode::kGridColumns + k] = static_cast<std::uint8_t>(value == 1);
            }
        }
        auto payload = maxicode::decode_matrix(grid);
        if (!payload) continue;
        Detection det = qr::to_detection("MaxiCode", std::move(*payload), polygon, candidate.hits);
        det.gs1 = false;  // MaxiCode reports no GS1 flag
        detections.push_back(std::move(det));
        return true;
    }
    return false;
}

}  // namespace

std::optional<float> ring_runs(std::span<const float, 11> runs) {
    std::array<float, 11> r{};
    std::copy(runs.begin(), runs.end(), r.begin());
    // Without a NaN the plain comparisons decide as fmin and fmax would (equal values, zeros of
    // either sign included, leave the runs as they are), and spare two library calls per run.
    const bool ordered = !std::isnan(r[0]) && !std::isnan(r[10]);
    const float outer_small = ordered ? (r[10] < r[0] ? r[10] : r[0]) : std::fmin(r[0], r[10]);
    const float outer_large = ordered ? (r[10] < r[0] ? r[0] : r[10]) : std::fmax(r[0], r[10]);
    if (outer_large > 1.5f * outer_small) r[0] = r[10] = outer_small;
    // Data dots may touch the outermost ring on both sides of the line (a hexagon drawn
    // straight above and below the bull's-eye, say), and then neither outer run is a ring's
    // width. The outer runs count as at most the mean width of the eight inner ring bands.
    const float inner = (r[1] + r[2] + r[3] + r[4] + r[6] + r[7] + r[8] + r[9]) / 8.0f;
    for (std::size_t i : {std::size_t{0}, std::size_t{10}}) {
        if (r[i] > 1.5f * inner) r[i] = inner;
    }
    float sum = 0.0f;
    for (float v : r) sum += v;
    const float mean = sum / 9.0f;
    if (!(mean >= 1.0f)) return std::nullopt;
    const float centre = r[5] / mean;
    if (!(centre >= 0.6f && centre <= 3.0f)) return std::nullopt;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i == 5) continue;
        if (!(std::fabs(r[i] / mean - 0.78453f) <= 0.58f)) return std::nullopt;
    }
    return mean;
}

namespace {

// Directions and colour of centred_cross's outward walks.
constexpr bool kLeftward = true;
constexpr bool kRightward = false;
constexpr bool kDarkRun = true;

CentredCross centred_cross(std::span<const std::uint8_t> image, std::uint64_t width,
                           std::uint64_t height, std::uint64_t x, std::uint64_t y, bool vertical) {
    CentredCross out;
    if (x >= width || y >= height || image.size() < width * height) return out;
    const std::uint64_t limit = vertical ? height : width;
    const std::uint64_t start = vertical ? y : x;
    auto at = [&](std::uint64_t p) {
        const std::uint64_t px = vertical ? x : p, py = vertical ? p : y;
        return (image[static_cast<std::size_t>(py * width + px)] & 1u) != 0;
    };
    if (at(start)) return out;
    std::uint64_t left = start;
    while (left > 0 && !at(left - 1)) --left;
    std::uint64_t right = start + 1;
    while (right < limit && !at(right)) ++right;
    out.left = left;
    out.right = right;

    // The run outward from p, dark or light, walked no further than one pixel past `cap`; a run
    // beyond the edge has length 0.
    const auto walk = [&](std::uint64_t& p, bool leftward, bool dark, std::uint64_t cap) {
        std::uint64_t n = 0;
        if (leftward) {
            for (; p > 0 && n <= cap && at(p - 1) == dark; --p) ++n;
        } else {
            for (; p < limit && n <= cap && at(p) == dark; ++p) ++n;
        }
        return n;
    };
    // Five runs outward on each side, dark first; the eight inner bands before the outer runs,
    // as may_be_rings judges them with the centre. A band wider than 2.5 centres or 7 times a
    // band walked before fails that test however the walk goes on, and so does a band of length
    // 0 (at the edge), for the centre is at most 15 times the narrowest: the walk ends there.
    const std::uint64_t centre = right - left;
    std::array<std::uint64_t, 11> lengths{};
    lengths[5] = centre;
    std::uint64_t narrowest = UINT64_MAX, widest = 0, cap = 5 * centre / 2;
    std::uint64_t lp = left, rp = right;  // runs leftward cover lp - 1, lp - 2, …
    for (int side = 0; side < 2; ++side) {
        for (std::size_t k = 0; k < 4; ++k) {
            const bool dark = k % 2 == 0;
            const std::uint64_t n = side == 0 ? walk(lp, kLeftward, dark, cap) : walk(rp, kRightward, dark, cap);
            if (n == 0 || n > cap) return out;
            lengths[side == 0 ? 4 - k : 6 + k] = n;
            narrowest = std::min(narrowest, n);
            widest = std::max(widest, n);
            cap = std::min(cap, 7 * n);
        }
    }
    if (!may_be_rings(narrowest, widest, centre)) return out;
    std::array<float, 11> runs{};
    for (std::size_t k = 0; k < runs.size(); ++k) runs[k] = static_cast<float>(lengths[k]);
    // ring_runs takes an outer run longer than 1.5 times the inner bands' mean as that mean, and
    // one longer than 1.5 times the other outer run as the other: past both it reads the same
    // whatever the length. So each outer run is walked only past ⌊1.5 × mean⌋ (both beyond it
    // read alike), and one beyond it on as far as 1.5 times the other decides.
    const float inner = (runs[1] + runs[2] + runs[3] + runs[4] + runs[6] + runs[7] + runs[8] +
                         runs[9]) / 8.0f;
    const float clamp = 1.5f * inner;
    // Below 2^21 the runs, and 1.5 times them, are exact in single precision.
    constexpr float kExact = 2097152.0f;
    if (clamp + 1.0f < kExact) {
        const auto u = static_cast<std::uint64_t>(clamp);  // every run above u reads as past it
        std::uint64_t n0 = walk(lp, kLeftward, kDarkRun, u);
        std::uint64_t n10 = walk(rp, kRightward, kDarkRun, u);
        // A run past u that is the longer one: on up to ⌊1.5 × the other⌋ + 1.
        if (n0 > u && n10 <= u && 3 * n10 / 2 > u) {
            n0 += walk(lp, kLeftward, kDarkRun, 3 * n10 / 2 - n0);
        } else if (n10 > u && n0 <= u && 3 * n0 / 2 > u) {
            n10 += walk(rp, kRightward, kDarkRun, 3 * n0 / 2 - n10);
        }
        lengths[0] = n0;
        lengths[10] = n10;
    } else {
        lengths[0] = walk(lp, kLeftward, kDarkRun, limit);  // no run is longer than the line
        lengths[10] = walk(rp, kRightward, kDarkRun, limit);
    }
    runs[0] = static_cast<float>(lengths[0]);
    runs[10] = static_cast<float>(lengths[10]);
    const auto mean = ring_runs(runs);
    if (!mean) return out;
    out.result = CrossResult{static_cast<float>(left + right) / 2.0f, *mean, runs[5] / *mean};
    return out;
}

}  // namespace

std::optional<CrossResult> cross(std::span<const std::uint8_t> image, std::uint64_t width,
                                 std::uint64_t height, std::uint64_t x, std::uint64_t y,
                                 bool vertical) {
    return centred_cross(image, width, height, x, y, vertical).result;
}

std::pair<std::vector<Detection>, bool> detect(std::uint64_t width, std::uint64_t height,
                                               regions::Regions& regions,
                                               binarization::Images& images) {
    if (width == 0 || height == 0 || images.width() != width || images.height() != height) {
        return {{}, false};
    }
    Search search{width, height, regions, orientation_template(), {}, false};
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 700);
    for (std::size_t t = 0; t < 4; ++t) {
        if ((t == 1 || t == 3) && images.local_equals_global()) continue;
        const auto with_runs = images.get_with_runs(t, step);
        search.scan_image(with_runs.image, with_runs.runs, step);
    }
    return {std::move(search.detections), search.truncated};
}

}  // namespace brontive::multiformat::maxicode_detect
