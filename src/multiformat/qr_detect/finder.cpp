#include "multiformat/qr_detect/finder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "multiformat/geometry/hull.h"
#include "multiformat/geometry/outline.h"
#include "multiformat/qr_detect/binary_view.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {
namespace {

constexpr std::uint64_t kCell = 32;

// The five run widths w1 … w5 of a finder cross-section fit module m.
bool runs_fit(float w1, float w2, float w3, float w4, float w5, float m) {
    const float t = 0.85f * m;
    return std::fabs(w1 - m) <= t && std::fabs(w2 - m) <= t && std::fabs(w3 - 3.0f * m) <= 1.8f * m &&
           std::fabs(w4 - m) <= t && std::fabs(w5 - m) <= t;
}

// Mismatches of the 7 × 7 finder template (light ring at Chebyshev radius 2, dark elsewhere)
// sampled at point(c, r), counted separately on the ring and in the 3 × 3 centre.
struct TemplateCount {
    int total = 0;
    int ring = 0;
    int centre = 0;
};

template <class PointAt>
TemplateCount count_finder_mismatches(const BinaryView& view, PointAt point_at) {
    return with_point_reads(view, [&](const auto& read) {
        TemplateCount n;
        for (int r = -3; r <= 3; ++r) {
            for (int c = -3; c <= 3; ++c) {
                const int radius = std::max(std::abs(r), std::abs(c));
                const std::uint8_t expected = radius == 2 ? 0 : 1;
                if (read(point_at(c, r)) == expected) continue;
                ++n.total;
                if (radius == 2) ++n.ring;
                if (radius < 2) ++n.centre;
            }
        }
        return n;
    });
}

// What the cross checks through one line (a column) found, for the next ones to use: pixels
// [lo, hi) all dark, and the last walk of each of the four runs beside a centre run.
struct KnownLine {
    struct Run {
        std::uint64_t start = UINT64_MAX;  // the pixel the walk started from (none yet)
        std::uint64_t length = 0;          // pixels of the run's colour from there
        bool whole = false;                // the run ends there: other colour or the line's end
    };
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::array<Run, 4> sides{};  // above then below the centre: light, dark, light, dark

    bool dark_at(std::uint64_t pos) const { return lo <= pos && pos < hi; }
};

// cross(), reading what `known` (when given) holds instead of walking those pixels again, and
// adding what the walks find to it.
std::optional<CrossHit> cross_through(const BinaryView& view, std::uint64_t x, std::uint64_t y,
                                      bool vertical, float expected_module, KnownLine* known) {
    const std::uint64_t width = view.width, height = view.height;
    if (x >= width || y >= height) return std::nullopt;
    const std::uint64_t length = vertical ? height : width;
    const std::uint64_t p = vertical ? y : x;
    auto dark = [&](std::uint64_t pos) {
        return (vertical ? view.at(x, pos) : view.at(pos, y)) == 1;
    };
    const auto cap = saturate_cast<std::uint64_t>(std::ceil(12.0f * expected_module));
    // A pass wants the module at most 2.5 expected ones, the centre run at most 4.8 modules and
    // every other run at most 1.85: at most 12 and 4.625 expected modules, that is cap and
    // 0.3855 cap with room for every rounding. Longer runs end the test as soon as they are seen.
    // (Past 2^40 the products below could overflow; such caps walk as far as they say.)
    const bool bounded = cap < (std::uint64_t{1} << 40);
    const std::uint64_t centre_bound = bounded ? cap + cap / 1024 + 1 : UINT64_MAX;
    const std::uint64_t side_bound = bounded ? cap * 3855 / 10000 + 1 : UINT64_MAX / 2;

    if (!dark(p)) return std::nullopt;
    std::uint64_t s = p;
    const std::uint64_t s_end = p >= cap ? p - cap : 0;  // the walk covers at most cap pixels
    if (known && s > s_end && known->dark_at(s - 1)) s = std::max(known->lo, s_end);
    while (s > s_end && dark(s - 1)) --s;
    std::uint64_t e = p;
    const std::uint64_t e_end = std::min({length, p + std::min(cap, length),
                                          centre_bound < length ? s + centre_bound + 1 : length});
    if (known && e < e_end && known->dark_at(e)) e = std::min(known->hi, e_end);
    while (e < e_end && dark(e)) ++e;
    if (known) {
        // Both stretches are dark: joined when they meet, else the new one, which the next
        // rows' checks are the likelier to meet.
        if (s <= known->hi && known->lo <= e) {
            known->lo = std::min(s, known->lo);
            known->hi = std::max(e, known->hi);
        } else {
            known->lo = s;
            known->hi = e;
        }
    }
    if (e - s > centre_bound) return std::nullopt;

    // runs_fit wants the centre run at least 1.2 modules and every other run at most 1.85, so a
    // run longer than 1.6 centres fails it whatever the others are: the walks stop one pixel past
    // that length, and any run that reaches it ends the test.
    const std::uint64_t centre = e - s;
    const std::uint64_t longest = std::min({cap, 8 * centre / 5 + 1, side_bound + 1});
    const auto too_long = [&](std::uint64_t run) { return 5 * run > 8 * centre || run > side_bound; };
    // The run of one colour from `from` (up: the pixels before it), at most `longest` pixels;
    // an earlier walk from the same pixel tells it without reading when it saw far enough.
    const auto side = [&](std::size_t which, std::uint64_t from, bool up, bool run_dark) {
        KnownLine::Run* const seen = known ? &known->sides[which] : nullptr;
        if (seen && seen->start == from) {
            if (seen->whole) return std::min(seen->length, longest);
            if (longest <= seen->length) return longest;
        }
        std::uint64_t n = 0;
        if (up) {
            for (std::uint64_t pos = from; pos > 0 && n < longest && dark(pos - 1) == run_dark; --pos) ++n;
        } else {
            for (std::uint64_t pos = from; pos < length && n < longest && dark(pos) == run_dark; ++pos) ++n;
        }
        if (seen) *seen = {from, n, n < longest};
        return n;
    };
    const std::uint64_t a = side(0, s, true, false);
    if (too_long(a)) return std::nullopt;
    const std::uint64_t b = side(1, s - a, true, true);
    if (too_long(b)) return std::nullopt;
    const std::uint64_t c = side(2, e, false, false);
    if (too_long(c)) return std::nullopt;
    const std::uint64_t d = side(3, e + c, false, true);
    if (too_long(d)) return std::nullopt;

    const auto f = [](std::uint64_t v) { return static_cast<float>(v); };
    const float centre_run = f(centre);
    const float m = (f(b) + f(a) + centre_run + f(c) + f(d)) / 7.0f;
    if (m < 0.75f) return std::nullopt;
    if (!runs_fit(f(b), f(a), centre_run, f(c), f(d), m)) return std::nullopt;
    const float ratio = m / expected_module;
    if (!(ratio >= 0.4f && ratio <= 2.5f)) return std::nullopt;
    return CrossHit{f(s + e) / 2.0f, m};
}

}  // namespace

std::optional<CrossHit> cross(std::span<const std::uint8_t> image, std::uint64_t width,
                              std::uint64_t height, std::uint64_t x, std::uint64_t y,
                              bool vertical, float expected_module) {
    const auto view = BinaryView::make(image, width, height);
    if (!view) return std::nullopt;
    return cross_through(*view, x, y, vertical, expected_module, nullptr);
}

bool isolated_finder_valid(std::span<const std::uint8_t> image, std::uint64_t width,
                           std::uint64_t height, const FinderCandidate& candidate) {
    if (!candidate.outline) return true;
    const auto view = BinaryView::make(image, width, height);
    if (!view) return true;  // nothing to check against; the later fitting reads nothing either
    constexpr std::array<Point, 4> centre_square = {Point{-1.5f, -1.5f}, Point{1.5f, -1.5f},
                                                    Point{1.5f, 1.5f}, Point{-1.5f, 1.5f}};
    const auto h = homography(centre_square, *candidate.outline);
    if (!h) return true;
    for (const float scale : {0.85f, 1.0f, 1.15f}) {
        const TemplateCount n = count_finder_mismatches(*view, [&](int c, int r) {
            return map_point(*h, static_cast<float>(c) * scale, static_cast<float>(r) * scale);
        });
        if (n.total < 15 || (n.ring <= 3 && n.centre <= 2)) return true;
    }
    return false;
}

FinderIndex::FinderIndex(std::uint64_t width, std::uint64_t height)
    : columns_(std::max<std::uint64_t>(1, (width + kCell - 1) / kCell)),
      rows_(std::max<std::uint64_t>(1, (height + kCell - 1) / kCell)),
      cells_(columns_ * rows_) {}

std::uint64_t FinderIndex::cell_of(float x, float y) const {
    const auto cx = saturate_cast<std::uint64_t>(std::floor(std::fmax(x, 0.0f))) / kCell;
    const auto cy = saturate_cast<std::uint64_t>(std::floor(std::fmax(y, 0.0f))) / kCell;
    return std::min(cy, rows_ - 1) * columns_ + std::min(cx, columns_ - 1);
}

void FinderIndex::add_hit(float x, float y, float module) {
    const float reach = 2.0f * module;
    auto matches = [&](const FinderCandidate& c) {
        const float ratio = c.module / module;
        return std::fabs(c.x - x) < reach && std::fabs(c.y - y) < reach && ratio > 0.4f &&
               ratio < 2.5f;
    };

    const std::uint64_t first = cell_of(x - reach, y - reach);
    const std::uint64_t last = cell_of(x + reach, y + reach);
    const std::uint64_t c0 = first % columns_, r0 = first / columns_;
    const std::uint64_t c1 = last % columns_, r1 = last / columns_;
    const std::uint64_t block = (c1 - c0 + 1) * (r1 - r0 + 1);

    std::optional<std::size_t> match;
    if (block < candidates_.size()) {
        for (std::uint64_t r = r0; r <= r1; ++r) {
            for (std::uint64_t c = c0; c <= c1; ++c) {
                for (const std::uint32_t i : cells_[r * columns_ + c]) {
                    if ((!match || i < *match) && matches(candidates_[i])) match = i;
                }
            }
        }
    } else {
        for (std::size_t i = 0; i < candidates_.size() && !match; ++i) {
            if (matches(candidates_[i])) match = i;
        }
    }

    if (!match) {
        cells_[cell_of(x, y)].push_back(static_cast<std::uint32_t>(candidates_.size()));
        candidates_.push_back({1, std::nullopt, x, y, module});
        return;
    }
    FinderCandidate& c = candidates_[*match];
    const std::uint64_t old_cell = cell_of(c.x, c.y);
    const float h = static_cast<float>(c.hits);
    c.x = (c.x * h + x) / (h + 1.0f);
    c.y = (c.y * h + y) / (h + 1.0f);
    c.module = (c.module * h + module) / (h + 1.0f);
    c.hits += 1;
    const std::uint64_t new_cell = cell_of(c.x, c.y);
    if (new_cell != old_cell) {
        std::erase(cells_[old_cell], static_cast<std::uint32_t>(*match));
        cells_[new_cell].push_back(static_cast<std::uint32_t>(*match));
    }
}

FinderSearch find_finders(std::span<const std::uint8_t> image, std::uint64_t width,
                          std::uint64_t height, const binarization::RunCache* runs) {
    FinderSearch result;
    const auto view = BinaryView::make(image, width, height);
    if (!view || width == 0 || height == 0) return result;

    FinderIndex index(width, height);
    // Rows close together meet the same columns (tall bars and strokes, the finders themselves):
    // what one row's vertical check walked through, the next one's need not read again.
    std::vector<KnownLine> known(width);
    // The windows of a row whose runs fit the finder pattern: where the cross checks start and
    // the module they expect.
    struct Window {
        std::uint64_t x0;
        float module;
    };
    std::vector<Window> windows;
    std::vector<std::uint64_t> computed;
    std::vector<float> widths;
    // The row's transition offsets, cached (32-bit) or computed here.
    const auto find_windows = [&](const std::uint8_t* row, const auto& e) {
        // Offsets that do not describe this row (out of order or past its end) are not used.
        if (e.size() < 6 || e.back() > width || !std::is_sorted(e.begin(), e.end())) return;
        // Each run's width as a float once, for the five windows that hold it.
        widths.resize(e.size() - 1);
        for (std::size_t a = 0; a + 1 < e.size(); ++a) widths[a] = static_cast<float>(e[a + 1] - e[a]);
        // Sorted offsets may repeat, so a window may still start at the row's end.
        for (std::size_t a = 0; a + 6 <= e.size(); ++a) {
            if (e[a] >= width || row[e[a]] != 1) continue;
            const float m = static_cast<float>(e[a + 5] - e[a]) / 7.0f;
            if (!(m >= 0.75f)) continue;
            if (!runs_fit(widths[a], widths[a + 1], widths[a + 2], widths[a + 3], widths[a + 4], m)) continue;
            windows.push_back({e[a + 2] + (e[a + 3] - e[a + 2]) / 2, m});
        }
    };
    const std::uint8_t* previous = nullptr;
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 600);
    for (std::uint64_t y = 0; y < height; y += step) {
        // A row equal to the one scanned before it (bars, flat areas) has its windows: its
        // offsets, computed or cached for this image, are the same.
        const std::uint8_t* const row = image.data() + y * width;
        if (!previous || !std::equal(row, row + width, previous)) {
            windows.clear();
            if (const binarization::RunCache::Row* cached = runs ? runs->find(y) : nullptr) {
                find_windows(row, cached->offsets);
            } else {
                transition_offsets_into(image.subspan(y * width, width), computed);
                find_windows(row, computed);
            }
        }
        previous = row;
        for (const Window& w : windows) {
            const auto v = cross_through(*view, w.x0, y, kVertical, w.module, &known[w.x0]);
            if (!v) continue;
            const std::uint64_t cy_row =
                std::min(saturate_cast<std::uint64_t>(std::floor(v->centre)), height - 1);
            const auto h = cross_through(*view, w.x0, cy_row, kHorizontal, v->module, nullptr);
            if (!h) continue;
            index.add_hit(h->centre, v->centre, (v->module + h->module) / 2.0f);
        }
    }

    std::vector<FinderCandidate> candidates = index.take();
    std::erase_if(candidates, [](const FinderCandidate& c) { return c.hits < 2; });
    std::erase_if(candidates, [&](const FinderCandidate& c) {
        return !binarization::has_two_directions(image, width, height, c.x, c.y, 4.0f * c.module);
    });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FinderCandidate& a, const FinderCandidate& b) { return a.hits > b.hits; });
    if (candidates.size() > kMaxFinderCandidates) {
        candidates.resize(kMaxFinderCandidates);
        result.cut = true;
    }

    for (FinderCandidate& c : candidates) {
        const auto i = saturate_cast<std::int64_t>(std::floor(c.x));
        const auto j = saturate_cast<std::int64_t>(std::floor(c.y));
        if (i < 0 || j < 0 || static_cast<std::uint64_t>(i) >= width ||
            static_cast<std::uint64_t>(j) >= height) {
            continue;
        }
        const auto ui = static_cast<std::uint64_t>(i), uj = static_cast<std::uint64_t>(j);
        if (view->at(ui, uj) != 1) continue;
        const auto r = std::min(saturate_cast<std::uint64_t>(std::ceil(3.5f * c.module)),
                                width + height) + 2;
        const component_geometry::Box box{ui > r ? ui - r : 0, uj > r ? uj - r : 0,
                                          std::min(ui + r + 1, width), std::min(uj + r + 1, height)};
        const auto points = component_geometry::outline(image, width, ui, uj, box,
                                                        {4.0f, 20.0f * c.module * c.module});
        if (!points) continue;
        if (const auto q = dm_detect::quad(*points)) c.outline = *q;
    }
    std::erase_if(candidates, [&](const FinderCandidate& c) {
        return !isolated_finder_valid(image, width, height, c);
    });
    result.candidates = std::move(candidates);
    return result;
}

}  // namespace brontive::multiformat::qr_detect
