// Retail symbols of tests/data/linear/symbols.txt (made with zint) rendered into small images,
// with the digits a candidate scan should report for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../lowres/photo/ean_render.h"
#include "core/candidate_scanner/records.h"
#include "support/fixture.h"

namespace brontive::candidate_scanner::testing {

struct RetailSymbol {
    std::string id;
    std::string format;
    std::string text;
    std::string modules;
    bool full_length() const { return format == "EAN13" || format == "UPCA"; }
    // The 13 digits of a full-length read (UPC-A gets its leading 0), or of a short read as the
    // collector files them: the kind code (14 EAN-8, 18 UPC-E), four zeros, the eight digits.
    Digits digits() const {
        Digits d{};
        if (full_length()) {
            const std::string t = format == "UPCA" ? "0" + text : text;
            for (std::size_t i = 0; i < 13; ++i) d[i] = static_cast<std::uint8_t>(t[i] - '0');
        } else {
            d[0] = format == "EAN8" ? 14 : 18;
            for (std::size_t i = 0; i < 8; ++i) d[5 + i] = static_cast<std::uint8_t>(text[i] - '0');
        }
        return d;
    }
};

inline RetailSymbol retail_symbol(const std::string& id) {
    for (const auto& row : brontive::test::read_table("linear/symbols.txt", 6))
        if (row[0] == id) return RetailSymbol{row[0], row[1], row[2], row[5]};
    ADD_FAILURE() << "no fixture " << id;
    return {};
}

using lowres::photo::testing::Layout;
using lowres::photo::testing::Rendered;

inline Rendered render_symbol(const RetailSymbol& symbol, const Layout& layout) {
    return lowres::photo::testing::render(symbol.modules, layout);
}

// A symbol of about `module` pixels per module, small in a larger image: 40 pixels high, turned
// by a degree, with sensor noise and 40 modules of room around it.
inline Rendered render_small(const RetailSymbol& symbol, double module) {
    Layout layout;
    layout.module = module;
    layout.height = 40;
    layout.quiet = 40;
    layout.angle = 1.0;
    layout.noise = 10;
    layout.supersample = 4;
    return render_symbol(symbol, layout);
}

}  // namespace brontive::candidate_scanner::testing
