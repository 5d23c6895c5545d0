// Test helpers: the zint symbols of tests/data/databar/symbols.txt (made by
// tools/make_databar_fixtures.py) and the scan lines drawn from their rows.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "multiformat/databar/databar.h"
#include "support/fixture.h"

namespace brontive::multiformat::databar::testing {

struct Symbol {
    std::string id;
    std::string type;
    std::string text;
    std::vector<std::string> rows;
};

inline const std::vector<Symbol>& symbols() {
    static const std::vector<Symbol> all = [] {
        std::vector<Symbol> out;
        for (const auto& f : test::read_table("databar/symbols.txt", 4)) {
            Symbol s{f[0], f[1], test::unescape(f[2]), {}};
            std::stringstream rs(f[3]);
            std::string field;
            while (std::getline(rs, field, ',')) s.rows.push_back(field);
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

inline const Symbol& symbol(const std::string& id) {
    for (const Symbol& s : symbols()) {
        if (s.id == id) return s;
    }
    static const Symbol none{};
    return none;
}

// Run lengths in modules of a row between quiet zones of `quiet` modules; run 0 is a space.
inline std::vector<int> module_runs(const std::string& row, int quiet = 12) {
    std::string all = std::string(quiet, '0') + row + std::string(quiet, '0');
    std::vector<int> runs;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j] == all[i]) ++j;
        runs.push_back(static_cast<int>(j - i));
        i = j;
    }
    return runs;
}

// One reading of a sampled line, owning its buffers.
struct Line {
    std::vector<float> widths;
    std::vector<std::uint64_t> edges;
    ScanLine view;
};

// A line through `row` at `scale` samples per module; `reversed` reads it from its far end.
inline Line make_line(const std::string& row, int scale, std::uint64_t id, float cross,
                      bool reversed, float step = 1.0f) {
    Line line;
    const std::vector<int> runs = module_runs(row);
    std::vector<std::uint64_t> offsets{0};
    for (int r : runs) offsets.push_back(offsets.back() + static_cast<std::uint64_t>(r * scale));
    const std::uint64_t length = offsets.back();
    for (int r : runs) line.widths.push_back(static_cast<float>(r * scale));
    line.edges = offsets;
    bool first_dark = false;  // the quiet zone comes first either way
    if (reversed) {
        const std::vector<float> forward = line.widths;
        line.widths.assign(forward.rbegin(), forward.rend());
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            line.edges[k] = length - offsets[offsets.size() - 1 - k];
        }
    }
    line.view = ScanLine{line.widths, line.edges, length, id,   0.0f,
                         cross,       0.0f,       step,   std::uint8_t(first_dark ? 1 : 0),
                         reversed};
    return line;
}

// Widths of a row at a given scale with the runs after the quiet zone, for the one-line
// decoder; run 0 is the leading quiet space.
inline std::vector<float> row_widths(const std::string& row, float scale) {
    std::vector<float> w;
    for (int r : module_runs(row)) w.push_back(static_cast<float>(r) * scale);
    return w;
}

}  // namespace brontive::multiformat::databar::testing
