// The records of the detail search, which looks around a few strongly striped seed points for
// small linear barcodes that localisation and the core scan missed, enlarges promising windows
// three times and rescans them: its per-mode traits, options, seeds, windows, the records its
// report is made from, and its outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frame/barcode.h"
#include "core/sampling/image_view.h"
#include "core/sampling/mode.h"
#include "core/sampling/quad.h"
#include "engine/reads/read.h"
#include "support/types.h"

namespace brontive::detail {

// How the detail search differs between the modes that have one. Medium makes one pass over at
// most two seeds; high and very high add a second pass with longer probes, larger windows, a
// lower seed threshold and stripe quads of the enlarged window.
struct Mode {
    std::size_t max_seeds;  // seeds kept by the grid search
    bool second_pass;
};

struct SearchOptions {
    std::uint64_t max_probes = 1;  // passing probes per seed before the remaining angles are skipped
    bool unbounded = false;        // copied into every core scan policy
    bool retail = false;           // collect EAN-8 and UPC-E reads too
    bool inspect = false;          // build the report
};

// A seed: the centre of a 24 x 24 block (13 + 24 i, 13 + 24 j) and its stripe strength, above 5.
struct Seed {
    double x = 0;
    double y = 0;
    double strength = 0;
};

// Where a window lies in the image and its size, in source pixels.
struct Placement {
    std::uint64_t x0 = 0, y0 = 0, w = 0, h = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// The part of the image one seed's scans see, enlarged three times into an RGBA image it owns.
// The buffer keeps its storage when the window is rebuilt for the next seed.
struct Window {
    static constexpr std::uint64_t kFactor = 3;

    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    std::vector<std::uint8_t> pixels;  // 3w x 3h pixels, 4 bytes each, rows of 12 w bytes
    bool gray = false;                 // enlarged from gray pixels: every pixel's colours are equal

    Placement placement() const { return Placement{x0, y0, w, h}; }
    sampling::ImageView view() const {
        return sampling::ImageView{pixels.data(), pixels.size(), kFactor * w, kFactor * h, 4, 4 * kFactor * w, gray};
    }
    // Window image point -> image point, and back; each corner separately.
    Point to_image(Point p) const {
        return Point{p.x / 3.0 + static_cast<double>(x0), p.y / 3.0 + static_cast<double>(y0)};
    }
    Point to_window(Point q) const {
        return Point{(q.x - static_cast<double>(x0)) * 3.0, (q.y - static_cast<double>(y0)) * 3.0};
    }
    Quad to_image(const Quad& q) const {
        return Quad{{to_image(q[0]), to_image(q[1]), to_image(q[2]), to_image(q[3])}};
    }
    Quad to_window(const Quad& q) const {
        return Quad{{to_window(q[0]), to_window(q[1]), to_window(q[2]), to_window(q[3])}};
    }
};

// One scanned quad as the report shows it: the quad in image coordinates, the strength of its
// window's seed and an empty text.
struct Proposal {
    Quad quad;
    double score = 0;
    std::string text;
};

// One scanned quad of a window, kept only when inspecting.
struct Attempt {
    std::uint64_t x0 = 0, y0 = 0, w = 0, h = 0;
    std::uint64_t factor = Window::kFactor;
    types::Report frame;                   // the window frame report, "retail" included when present
    std::vector<read::Read> reads;         // 13-digit reads that passed the thin test
    std::vector<read::Read> deferred_reads;  // those that did not
    Proposal proposal;
    bool unfinished = false;
};

// What the core's scan of one quad of one window gave: the window's 13-digit reads (window
// coordinates), whether it was cut short, its short retail reads (image coordinates) and, when
// inspecting, its frame report.
struct QuadScan {
    Placement window;
    Quad quad;
    std::vector<frame::Barcode> barcodes;
    bool unfinished = false;
    std::vector<read::Read> retail;
    types::Report report;
};

// The stripe quads of one window (image coordinates), taken from its enlarged pixels.
struct WindowStripes {
    Placement window;
    std::vector<Quad> quads;
};

// What the searches over one image share. A quad's scan depends on nothing but the window's
// pixels, the quad and the search options, and a window's stripe quads on its pixels alone; so a
// window's quads shared by several seeds are scanned once, and the searches of other pipelines
// over the same image, under the same options, take the scans and stripe quads of the windows and
// quads they see again, and enlarge only a window that something still needs the pixels of.
struct Scans {
    std::vector<QuadScan> quads;
    std::vector<WindowStripes> windows;
};

}  // namespace brontive::detail

namespace brontive::read {

// What the detail search hands back: its unread quads, the short retail reads it found (its
// 13-digit reads go to the frame's barcodes instead) and, when inspecting, its report object.
struct Recovery {
    std::vector<Region> regions;
    std::vector<Read> reads;
    types::Report report;
};

}  // namespace brontive::read
