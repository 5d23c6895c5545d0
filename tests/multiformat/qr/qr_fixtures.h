// Loading the zint-generated QR Code fixtures of tests/data/qr.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace brontive::multiformat::qr::testing {

struct TableSymbol {
    std::uint64_t version = 0;
    unsigned level = 0;  // L, M, Q, H = 0 … 3
    unsigned mask = 0;
    std::string text;
    std::uint64_t dim = 0;
    std::vector<std::uint8_t> modules;  // dim × dim, 1 = dark
};

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// tests/data/qr/table_symbols.bin, written by tools/qr_derive_tables.py.
inline std::vector<TableSymbol> load_table_symbols() {
    // A file that cannot be opened reads as empty and yields no symbols, so a test should check
    // that the result is not empty before looping over it.
    const auto raw = read_file(brontive::test::data_path("qr/table_symbols.bin"));
    std::vector<TableSymbol> out;
    if (raw.size() < 8 || std::string(raw.begin(), raw.begin() + 4) != "BRQR") return out;
    auto u32 = [&](std::size_t at) {
        // Little-endian; each byte is widened to 32 bits before its shift, so a high byte of 0x80
        // or more does not overflow a signed int.
        return std::uint32_t{raw[at]} | std::uint32_t{raw[at + 1]} << 8 |
               std::uint32_t{raw[at + 2]} << 16 | std::uint32_t{raw[at + 3]} << 24;
    };
    const std::uint32_t count = u32(4);
    std::size_t at = 8;
    for (std::uint32_t i = 0; i < count && at + 8 <= raw.size(); ++i) {
        TableSymbol s;
        s.version = raw[at];
        s.level = raw[at + 1];
        s.mask = raw[at + 2];
        const unsigned kind = raw[at + 3];
        const std::uint32_t n = u32(at + 4);
        at += 8;
        if (kind == 0) {
            // Kind 0 stores no text bytes, only the length: n = 12 gives "012345678901", and at
            // stays on the modules.
            for (std::uint32_t k = 0; k < n; ++k) s.text.push_back(static_cast<char>('0' + k % 10));
        } else {
            if (at + n > raw.size()) break;
            s.text.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                          raw.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        s.dim = 4 * s.version + 17;
        const std::size_t bits = s.dim * s.dim;
        // Rows are packed back to back without row padding; version 1 has 21 × 21 = 441 bits,
        // hence 56 bytes with 7 bits unused.
        const std::size_t packed = (bits + 7) / 8;
        // A truncated record is dropped, while the symbols read before it are still returned.
        if (at + packed > raw.size()) break;
        for (std::size_t b = 0; b < bits; ++b) {
            s.modules.push_back((raw[at + b / 8] >> (7 - b % 8)) & 1);
        }
        at += packed;
        out.push_back(std::move(s));
    }
    return out;
}

// Swaps rows and columns, which gives the mirrored symbol; m must hold at least dim × dim modules.
inline std::vector<std::uint8_t> transpose(const std::vector<std::uint8_t>& m, std::uint64_t dim) {
    std::vector<std::uint8_t> t(m.size());
    for (std::uint64_t r = 0; r < dim; ++r)
        for (std::uint64_t c = 0; c < dim; ++c) t[c * dim + r] = m[r * dim + c];
    return t;
}

}  // namespace brontive::multiformat::qr::testing
