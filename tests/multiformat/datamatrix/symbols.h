// The zint Data Matrix symbols of tests/data/datamatrix/symbols.txt: label, flags, latch, size,
// expected text and the module rows.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace brontive::multiformat::datamatrix::testing {

struct Fixture {
    std::string label;
    std::string flags;
    int latch = 0;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::string text;
    // Row-major with no padding: one byte per module, 0 or 1, so module (r, c) sits at r * cols +
    // c.
    std::vector<std::uint8_t> modules;
};

inline std::vector<Fixture> load_fixtures() {
    std::ifstream in(brontive::test::data_path("datamatrix/symbols.txt"));
    std::vector<Fixture> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Fixture f;
        std::string text_hex, rows_hex;
        fields >> f.label >> f.flags >> f.latch >> f.rows >> f.cols >> text_hex >> rows_hex;
        // Extraction with >> cannot yield an empty field, so the data file writes a lone "-" for
        // empty text.
        f.text = text_hex == "-" ? "" : test::from_hex(text_hex);
        std::istringstream rows(rows_hex);
        std::string row;
        while (std::getline(rows, row, '/')) {
            for (std::uint64_t c = 0; c < f.cols; ++c) {
                // Each hex digit holds four modules, leftmost in the high bit: column 5 reads
                // digit 1 and shifts by 2. A row with too few digits makes stoi throw, so bad data
                // stops the load.
                const int digit = std::stoi(row.substr(c / 4, 1), nullptr, 16);
                f.modules.push_back(static_cast<std::uint8_t>((digit >> (3 - c % 4)) & 1));
            }
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace brontive::multiformat::datamatrix::testing
