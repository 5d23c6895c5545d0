// Shared by the QR detection tests: fixtures, module dumps and drawn binary images.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "multiformat/binarization/images.h"
#include "multiformat/detections/detection.h"
#include "multiformat/qr_detect/finder.h"
#include "multiformat/qr_detect/fit.h"
#include "multiformat/qr_detect/triples.h"
#include "multiformat/detections/regions.h"
#include "image_io.h"
#include "support/fixture.h"

namespace brontive::multiformat::qr_detect::testing {

// For files a test opens itself; load_gray passes its relative path to the shared image loader
// instead.
inline std::string fixture(const std::string& name) {
    return brontive::test::data_path("qr_detect/" + name);
}

inline tools::Image load_gray(const std::string& name) {
    return test::load_gray_fixture("qr_detect/" + name);
}

// A zint module dump: one row per line, hexadecimal, most significant bit first.
inline std::vector<std::vector<std::uint8_t>> load_modules(const std::string& name) {
    // A file that cannot be opened yields no lines, and the result is then an empty list of rows.
    std::ifstream in(fixture(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    // The symbol is square, so the number of non-empty lines is also the number of modules in a
    // row.
    const std::size_t dim = lines.size();
    std::vector<std::vector<std::uint8_t>> rows;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::vector<std::uint8_t> bits;
        for (std::string w; words >> w;) {
            const unsigned v = std::stoul(w, nullptr, 16);
            // Each hexadecimal digit gives four bits, leading zeros included, because the count
            // comes from the word's length: "0A" becomes 0 0 0 0 1 0 1 0.
            for (int b = static_cast<int>(4 * w.size()) - 1; b >= 0; --b) bits.push_back((v >> b) & 1u);
        }
        // Drops the padding bits of the last digit: 21 modules need six digits, or 24 bits, of
        // which three are cut.
        bits.resize(dim);
        rows.push_back(bits);
    }
    return rows;
}

// A binary image (1 = dark) of width × height.
struct Canvas {
    std::uint64_t width, height;
    std::vector<std::uint8_t> px;
    Canvas(std::uint64_t w, std::uint64_t h) : width(w), height(h), px(w * h, 0) {}
    // Coordinates are signed and each pixel is clipped on its own, so a shape may start or end
    // outside the image and only its visible part is drawn.
    void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t v = 1) {
        for (std::int64_t j = y; j < y + h; ++j) {
            for (std::int64_t i = x; i < x + w; ++i) {
                if (i >= 0 && j >= 0 && static_cast<std::uint64_t>(i) < width &&
                    static_cast<std::uint64_t>(j) < height) {
                    px[j * width + i] = v;
                }
            }
        }
    }
    // A finder pattern whose top-left corner is (x, y), module m pixels.
    void finder(std::int64_t x, std::int64_t y, std::int64_t m) {
        // The order matters, as each square overwrites the middle of the one before. A line
        // through the centre then crosses dark, light, dark, light, dark in the ratio 1:1:3:1:1.
        // No light margin is drawn around it.
        fill(x, y, 7 * m, 7 * m, 1);
        fill(x + m, y + m, 5 * m, 5 * m, 0);
        fill(x + 2 * m, y + 2 * m, 3 * m, 3 * m, 1);
    }
};

// The counters cover all triples of one search, and triples_tried includes the one that ended it.
struct Outcome {
    std::vector<Detection> detections;
    regions::Regions regions;
    std::size_t candidates = 0;
    std::size_t triples_tried = 0;
    FitCounters counters;
};

// The finder search on one binary image, then its triples in order until one decodes.
inline Outcome search_and_fit(std::span<const std::uint8_t> binary, std::uint64_t width,
                              std::uint64_t height, const binarization::RunCache* runs,
                              bool extended) {
    Outcome out;
    const FinderSearch search = find_finders(binary, width, height, runs);
    out.candidates = search.candidates.size();
    // Shared by all the triples, so finders taken by an earlier one stay known to the later ones.
    std::vector<FinderCandidate> used;
    const TripleOrder order = local_triples(search.candidates);
    for (const Triple& t : order.triples) {
        ++out.triples_tried;
        // A Triple holds indices into search.candidates, in the order that attempt_triple receives
        // the finders.
        const std::array<FinderCandidate, 3> triple = {search.candidates[t[0]], search.candidates[t[1]],
                                                       search.candidates[t[2]]};
        const TripleOutcome r = attempt_triple(binary, width, height, triple, extended, used,
                                               out.detections, out.regions, out.counters);
        // An exhausted budget ends the loop as well as a decode.
        if (r != TripleOutcome::kNotDecoded) break;
    }
    return out;
}

// Every expected corner lies within `tolerance` pixels of a corner of the polygon, in order
// along the outline (either direction, any start).
inline void expect_corners(const Quad& polygon, const std::vector<std::array<float, 2>>& expected,
                           float tolerance) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(expected.size(), 4u);
    int best_shift = -1;
    for (int shift = 0; shift < 4 && best_shift < 0; ++shift) {
        // Four starting corners in two directions make eight pairings, and one that fits at all
        // four corners is enough.
        for (int dir : {1, -1}) {
            bool ok = true;
            for (int k = 0; k < 4 && ok; ++k) {
                // The remainder of a negative number is negative in C++, hence the added 4: shift
                // 0, direction -1 and k = 3 give -3, then 1.
                const int i = ((shift + dir * k) % 4 + 4) % 4;
                // The polygon is flat, with corner i at positions 2i and 2i + 1.
                ok = std::hypot(polygon[2 * i] - expected[k][0], polygon[2 * i + 1] - expected[k][1]) <=
                     tolerance;
            }
            if (ok) best_shift = shift;
        }
    }
    EXPECT_GE(best_shift, 0) << "polygon " << polygon[0] << "," << polygon[1] << " " << polygon[2]
                             << "," << polygon[3] << " " << polygon[4] << "," << polygon[5] << " "
                             << polygon[6] << "," << polygon[7];
}

}  // namespace brontive::multiformat::qr_detect::testing
