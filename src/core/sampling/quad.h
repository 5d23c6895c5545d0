// The plane geometry records shared by the detection cores: points, candidate quadrilaterals and
// localisation envelopes, all in pixel coordinates (pixel (c, r) sits at (c, r)).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace brontive {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Four corners in order around the region. The detection cores read the edge p0 -> p1 as the
// symbol's length and p0 -> p3 as its height.
struct Quad {
    std::array<Point, 4> corners{};

    Point& operator[](std::size_t i) { return corners[i]; }
    const Point& operator[](std::size_t i) const { return corners[i]; }

    // From and to the flat form x0, y0, x1, y1, x2, y2, x3, y3.
    static Quad from_coordinates(const std::array<double, 8>& v) {
        return Quad{{Point{v[0], v[1]}, Point{v[2], v[3]}, Point{v[4], v[5]}, Point{v[6], v[7]}}};
    }
    std::array<double, 8> coordinates() const {
        return {corners[0].x, corners[0].y, corners[1].x, corners[1].y,
                corners[2].x, corners[2].y, corners[3].x, corners[3].y};
    }

    // (0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1).
    static Quad full_frame(std::uint64_t width, std::uint64_t height) {
        const double r = static_cast<double>(width) - 1.0;
        const double b = static_cast<double>(height) - 1.0;
        return Quad{{Point{0, 0}, Point{r, 0}, Point{r, b}, Point{0, b}}};
    }

    // The axis-aligned box around the corners; NaN corners are ignored.
    struct Bounds {
        double min_x, max_x, min_y, max_y;
    };
    Bounds bounds() const {
        Bounds b{corners[0].x, corners[0].x, corners[0].y, corners[0].y};
        for (const Point& p : corners) {
            b.min_x = std::fmin(b.min_x, p.x);
            b.max_x = std::fmax(b.max_x, p.x);
            b.min_y = std::fmin(b.min_y, p.y);
            b.max_y = std::fmax(b.max_y, p.y);
        }
        return b;
    }

    friend bool operator==(const Quad&, const Quad&) = default;
};

// A localisation proposal: a region and how strongly the evidence supports it.
struct Envelope {
    Quad quad;
    double score = 0;
};

}  // namespace brontive
