#include "multiformat/geometry/outline.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "multiformat/geometry/outline_runs.h"
#include "support/error.h"

namespace brontive::multiformat::component_geometry {

// Every answer here rests on one fact. A fill inside box B with area limits L gives nothing
// exactly when the 4-connected component C of the seed's byte does not lie inside B's interior
// (off its outer rows and columns) or its area is outside L, whatever order the pixels are
// visited in: a path from the seed out of the interior meets B's outer rows or columns inside B,
// and a component inside the interior has all its neighbours in B. Otherwise it gives the hull of
// C's row extents. So a fill that stops early still knows pixels of C (those it filled, and the
// one that stopped it) and a lower bound on C's area, and fills of C from other seeds and boxes
// know more of the same.

namespace {

// Known pixels of one component: their extent, and how many pixels the component has at least
// (exactly, once it was filled whole).
struct Known {
    std::uint64_t lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
    std::uint64_t area = 0;

    void note(std::uint64_t x, std::uint64_t y) {
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }
    void merge(const Known& other) {
        lo_x = std::min(lo_x, other.lo_x);
        hi_x = std::max(hi_x, other.hi_x);
        lo_y = std::min(lo_y, other.lo_y);
        hi_y = std::max(hi_y, other.hi_y);
        area = std::max(area, other.area);
    }
    bool inside(const Box& box) const {
        return box.x0 < lo_x && hi_x + 1 < box.x1 && box.y0 < lo_y && hi_y + 1 < box.y1;
    }
    // Whether a fill inside `box` with `limits` gives nothing, whatever else the component holds.
    bool refused(const Box& box, const AreaLimits& limits) const {
        return !inside(box) || static_cast<double>(area) > static_cast<double>(limits.max);
    }
};

// The row extents of a component filled whole, per row of the box it was filled in: `none` (the
// box's x1) marks a row without pixels.
struct Rows {
    std::uint64_t y0 = 0, none = 0;
    std::vector<std::uint64_t> leftmost, rightmost;
};

// The hull of the pixel corners of the row extents.
std::vector<dm_detect::Point> hull_of(const Rows& rows) {
    std::vector<dm_detect::Point> corners;
    for (std::uint64_t row = 0; row < rows.leftmost.size(); ++row) {
        if (rows.leftmost[row] == rows.none) continue;
        const float y = static_cast<float>(rows.y0 + row);
        const float left = static_cast<float>(rows.leftmost[row]);
        const float right = static_cast<float>(rows.rightmost[row] + 1);
        corners.push_back({left, y});
        corners.push_back({right, y});
        corners.push_back({right, y + 1.0f});
        corners.push_back({left, y + 1.0f});
    }
    return dm_detect::hull(std::move(corners));
}

// What a fill inside `box` with `limits` gives, when what is known decides it (`decided` false
// leaves it open). `hull` makes the hull of a component known whole.
struct Answer {
    bool decided = true;
    std::optional<std::vector<dm_detect::Point>> outline;
};

template <class Hull>
Answer answer(const Known& known, bool whole, const Box& box, const AreaLimits& limits, Hull&& hull) {
    if (known.refused(box, limits)) return {};
    if (!whole) return {false, std::nullopt};
    if (static_cast<double>(known.area) < static_cast<double>(limits.min)) return {};
    return {true, hull()};
}

// The box cut to the image, or nothing when the seed is not strictly inside it.
std::optional<Box> seed_box(std::span<const std::uint8_t> image, std::uint64_t width,
                            std::uint64_t seed_x, std::uint64_t seed_y, Box box) {
    if (width == 0) return std::nullopt;
    box.x1 = std::min(box.x1, width);
    box.y1 = std::min<std::uint64_t>(box.y1, image.size() / width);
    if (!(box.x0 < seed_x && seed_x + 1 < box.x1 && box.y0 < seed_y && seed_y + 1 < box.y1)) {
        return std::nullopt;
    }
    return box;
}

enum class End : std::uint8_t { kComplete, kBorder, kArea, kKnown };

// What one fill found: how it ended, the pixels it knows and, filled whole, the row extents.
struct Found {
    End end = End::kComplete;
    Known known;
    Rows rows;
};

// What the fill does with the first pixel of an unfilled-looking run next to a filled stretch.
enum class Admit : std::uint8_t { kSkip, kPush, kStop };

// The marks of a fill of its own: a byte per box pixel. The fill mostly stops after a few rows
// of a large box, so a row is cleared only when the fill first comes near it.
class BoxMarks {
public:
    explicit BoxMarks(const Box& box)
        : x0_(box.x0), y0_(box.y0), bw_(box.x1 - box.x0),
          visited_(std::make_unique_for_overwrite<std::uint8_t[]>(bw_ * (box.y1 - box.y0))),
          cleared_(box.y1 - box.y0, 0) {}

    void prepare(std::uint64_t y) {
        if (cleared_[y - y0_]) return;
        std::fill_n(row(y), bw_, std::uint8_t{0});
        cleared_[y - y0_] = 1;
    }
    bool seen(std::uint64_t x, std::uint64_t y) const { return row(y)[x - x0_] != 0; }
    void mark(std::uint64_t y, std::uint64_t l, std::uint64_t r) {
        std::fill_n(row(y) + (l - x0_), r - l + 1, std::uint8_t{1});
    }
    Admit admit(std::uint64_t x, std::uint64_t y) const { return seen(x, y) ? Admit::kSkip : Admit::kPush; }

private:
    std::uint8_t* row(std::uint64_t y) const { return visited_.get() + (y - y0_) * bw_; }

    std::uint64_t x0_, y0_, bw_;
    std::unique_ptr<std::uint8_t[]> visited_;
    std::vector<std::uint8_t> cleared_;
};

// Fills the seed's component inside the box (already cut, the seed strictly inside), until the
// fill is complete, meets the box's outer rows or columns, passes `max_area`, or the marks stop
// it (what they know decides the answer).
//
// Every filled stretch is a whole run of the seed's byte in its row (a fill that would reach past
// it meets the box's outer columns and stops), so a run is either filled all through or not at
// all: the stretches are found on the bytes alone, and the marks are read once per run.
template <class Marks>
void fill(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t seed_x,
          std::uint64_t seed_y, const Box& box, float max_area_limit, Marks& marks, Found& out) {
    const std::uint64_t x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    const std::uint64_t bh = y1 - y0;
    out.known.lo_x = out.known.hi_x = seed_x;
    out.known.lo_y = out.known.hi_y = seed_y;
    out.rows.y0 = y0;
    out.rows.none = x1;
    out.rows.leftmost.assign(bh, x1);
    out.rows.rightmost.assign(bh, x0);
    const std::uint8_t* const pixels = image.data();
    const std::uint8_t value = pixels[seed_y * width + seed_x];
    auto row_at = [&](std::uint64_t y) { return pixels + y * width; };
    const double max_area = static_cast<double>(max_area_limit);
    std::uint64_t& area = out.known.area;

    struct Seed {
        std::uint64_t x, y;
    };
    std::vector<Seed> stack;
    stack.push_back({seed_x, seed_y});

    // Pushes the first pixel of every unfilled run of the byte in row y over columns l … r, left
    // to right; false when the marks stop the fill at one of them.
    std::uint64_t stop_x = 0, stop_y = 0;
    auto push_runs = [&](std::uint64_t y, std::uint64_t l, std::uint64_t r) {
        const std::uint8_t* const row = row_at(y);
        bool go_on = true;
        auto push = [&](std::uint64_t x) {
            if (!go_on) return;
            switch (marks.admit(x, y)) {
                case Admit::kSkip: break;
                case Admit::kPush: stack.push_back({x, y}); break;
                case Admit::kStop:
                    go_on = false;
                    stop_x = x;
                    stop_y = y;
                    break;
            }
        };
        for_each_run_start(row, l, r, value, push);
        return go_on;
    };
    auto stop = [&](End end, std::uint64_t x, std::uint64_t y) {
        out.known.note(x, y);
        out.end = end;
    };

    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        marks.prepare(s.y);
        if (marks.seen(s.x, s.y)) continue;
        if (s.y == y0 || s.y == y1 - 1 || s.x == x0 || s.x == x1 - 1) {
            return stop(End::kBorder, s.x, s.y);
        }
        marks.prepare(s.y - 1);
        marks.prepare(s.y + 1);

        const std::uint8_t* const row = row_at(s.y);
        const std::uint64_t l = run_start(row, s.x, x0, value);
        if (l == x0) return stop(End::kBorder, l, s.y);
        const std::uint64_t r = run_end(row, s.x + 1, x1, value) - 1;
        if (r == x1 - 1) return stop(End::kBorder, r, s.y);

        marks.mark(s.y, l, r);
        area += r - l + 1;
        out.known.note(l, s.y);
        out.known.note(r, s.y);
        if (static_cast<double>(area) > max_area) return stop(End::kArea, l, s.y);

        const std::uint64_t box_row = s.y - y0;
        out.rows.leftmost[box_row] = std::min(out.rows.leftmost[box_row], l);
        out.rows.rightmost[box_row] = std::max(out.rows.rightmost[box_row], r);

        if (!push_runs(s.y - 1, l, r) || !push_runs(s.y + 1, l, r)) {
            return stop(End::kKnown, stop_x, stop_y);
        }
    }
    out.end = End::kComplete;
}

}  // namespace

std::optional<std::vector<dm_detect::Point>> outline(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t seed_x,
                                                     std::uint64_t seed_y, Box box,
                                                     AreaLimits limits) {
    const auto cut = seed_box(image, width, seed_x, seed_y, box);
    if (!cut) return std::nullopt;
    BoxMarks marks(*cut);
    Found f;
    fill(image, width, seed_x, seed_y, *cut, limits.max, marks, f);
    // A fill decides its own box and limits.
    return answer(f.known, f.end == End::kComplete, *cut, limits, [&] { return hull_of(f.rows); })
        .outline;
}

// One or more fills' knowledge of one component, under the label of each pixel they filled.
// Labels of one component found by different fills are united, the root holding what all of
// them know.
struct OutlineCache::Component {
    std::uint32_t parent;
    bool whole = false;
    Known known;
    Rows rows;                                          // when whole
    std::optional<std::vector<dm_detect::Point>> hull;  // when whole, once asked for
};

// The marks of a fill of the cache: the pixels' labels. A pixel under another label is of the
// same component (it is next to a filled stretch and holds the same byte), so meeting it unites
// the two, and what they know together may decide the fill's answer before it goes on.
class OutlineCache::Marks {
public:
    Marks(OutlineCache& cache, const Box& box, const AreaLimits& limits, std::uint32_t label,
          const Found& found)
        : cache_(cache), box_(box), limits_(limits), label_(label), found_(found),
          ready_(box.y1 - box.y0, 0) {}

    // Row y holds labels: over the whole width, so that the boxes of other centres find it
    // ready.
    void prepare(std::uint64_t y) {
        if (ready_[y - box_.y0]) return;
        ready_[y - box_.y0] = 1;
        std::vector<std::uint32_t>& row = cache_.rows_[y];
        if (!row.empty()) return;
        row.assign(cache_.width_, 0);
        cache_.labels_ += cache_.width_;
    }
    bool seen(std::uint64_t x, std::uint64_t y) const { return at(x, y) == label_; }
    void mark(std::uint64_t y, std::uint64_t l, std::uint64_t r) {
        std::fill_n(&at(l, y), r - l + 1, label_);
    }
    Admit admit(std::uint64_t x, std::uint64_t y) {
        const std::uint32_t other = at(x, y);
        if (other == label_) return Admit::kSkip;
        if (other == 0) return Admit::kPush;
        cache_.unite(label_, other);
        const Component& c = cache_.components_[cache_.root(label_) - 1];
        Known together = c.known;
        together.merge(found_.known);
        return c.whole || together.refused(box_, limits_) ? Admit::kStop : Admit::kPush;
    }

private:
    std::uint32_t& at(std::uint64_t x, std::uint64_t y) const { return cache_.rows_[y][x]; }

    OutlineCache& cache_;
    Box box_;
    AreaLimits limits_;
    std::uint32_t label_;
    const Found& found_;
    std::vector<std::uint8_t> ready_;
};

OutlineCache::OutlineCache(std::span<const std::uint8_t> image, std::uint64_t width)
    : image_(image), width_(width), rows_(width == 0 ? 0 : image.size() / width) {}

OutlineCache::~OutlineCache() = default;

std::uint32_t OutlineCache::root(std::uint32_t label) {
    while (components_[label - 1].parent != label) {
        Component& c = components_[label - 1];
        c.parent = components_[c.parent - 1].parent;  // halves the path
        label = c.parent;
    }
    return label;
}

void OutlineCache::unite(std::uint32_t a, std::uint32_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    // A component known whole stays the root: nothing can add to it.
    if (components_[b - 1].whole) std::swap(a, b);
    Component& keep = components_[a - 1];
    components_[b - 1].parent = a;
    if (!keep.whole) keep.known.merge(components_[b - 1].known);
}

void OutlineCache::forget() {
    for (auto& row : rows_) row = {};
    components_.clear();
    labels_ = 0;
}

std::optional<std::vector<dm_detect::Point>> OutlineCache::outline(std::uint64_t seed_x,
                                                                   std::uint64_t seed_y, Box box,
                                                                   AreaLimits limits) {
    const auto cut = seed_box(image_, width_, seed_x, seed_y, box);
    if (!cut) return std::nullopt;
    auto label_at = [&](std::uint64_t x, std::uint64_t y) -> std::uint32_t {
        return rows_[y].empty() ? 0 : rows_[y][x];
    };
    auto decide = [&](std::uint32_t label) {
        Component& c = components_[root(label) - 1];
        return answer(c.known, c.whole, *cut, limits, [&] {
            if (!c.hull) c.hull = hull_of(c.rows);
            return *c.hull;
        });
    };
    const std::uint32_t known = label_at(seed_x, seed_y);
    if (known != 0) {
        if (auto a = decide(known); a.decided) return std::move(a.outline);
    }
    if (labels_ + width_ * (cut->y1 - cut->y0) > kLabelBudget ||
        components_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        forget();
    }
    const auto label = static_cast<std::uint32_t>(components_.size() + 1);
    components_.push_back({label, false, {seed_x, seed_y, seed_x, seed_y, 0}, {}, std::nullopt});
    // The seed's earlier fills (unless just forgotten) are of the same component.
    if (const std::uint32_t earlier = label_at(seed_x, seed_y); earlier != 0) unite(label, earlier);

    Found f;
    Marks marks(*this, *cut, limits, label, f);
    fill(image_, width_, seed_x, seed_y, *cut, limits.max, marks, f);
    Component& c = components_[root(label) - 1];
    if (f.end == End::kComplete) {
        // The fill met every pixel of the component: what it counted is all there is.
        c.whole = true;
        c.known = f.known;
        c.rows = std::move(f.rows);
    } else if (!c.whole) {
        c.known.merge(f.known);
    }
    auto a = decide(label);
    // Every fill ends decided: whole, at a pixel of the box's outer rows or columns, past the
    // maximum, or where what is known refuses the box or limits.
    ensure(a.decided, "outline cache: a fill left its own answer open");
    return std::move(a.outline);
}

}  // namespace brontive::multiformat::component_geometry
