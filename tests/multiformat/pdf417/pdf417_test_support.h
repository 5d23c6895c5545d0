// Small encoders for building PDF417 codeword streams in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/pdf417/cluster_tables.h"
#include "multiformat/reed_solomon/reed_prime.h"

namespace brontive::multiformat::pdf417::testing {

// Check codewords that make `data` followed by them vanish at 3^1 ... 3^k.
inline std::vector<std::uint64_t> check_words(const std::vector<std::uint64_t>& data, std::size_t k) {
    using reed_prime::field_mul;
    constexpr std::uint64_t p = reed_prime::kPrime;
    std::vector<std::uint64_t> g{1};  // highest degree first
    std::uint64_t root = 1;
    for (std::size_t i = 0; i < k; ++i) {
        root = field_mul(root, 3);
        std::vector<std::uint64_t> next(g.size() + 1, 0);
        for (std::size_t j = 0; j < g.size(); ++j) {
            next[j] = (next[j] + g[j]) % p;
            next[j + 1] = (next[j + 1] + p - field_mul(g[j], root)) % p;
        }
        g = next;
    }
    std::vector<std::uint64_t> rem(data);
    rem.resize(data.size() + k, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint64_t coef = rem[i];
        for (std::size_t j = 1; j <= k; ++j) rem[i + j] = (rem[i + j] + p - field_mul(coef, g[j])) % p;
    }
    std::vector<std::uint64_t> out;
    for (std::size_t i = data.size(); i < rem.size(); ++i) out.push_back((p - rem[i]) % p);
    return out;
}

// data followed by its k check codewords.
inline std::vector<std::uint64_t> with_checks(std::vector<std::uint64_t> data, std::size_t k) {
    auto checks = check_words(data, k);
    data.insert(data.end(), checks.begin(), checks.end());
    return data;
}

// Numeric compaction of a digit string: groups of up to 44 digits, each prefixed by 1 and
// written in base 900.
inline std::vector<std::uint64_t> numeric_codewords(const std::string& digits) {
    std::vector<std::uint64_t> out;
    for (std::size_t start = 0; start < digits.size(); start += 44) {
        std::string number(1, '1');
        number.append(digits, start, 44);
        std::vector<std::uint64_t> group;
        while (!(number.size() == 1 && number[0] == '0')) {
            std::string quotient;
            std::uint64_t rem = 0;
            for (char ch : number) {
                rem = rem * 10 + static_cast<std::uint64_t>(ch - '0');
                quotient.push_back(static_cast<char>('0' + rem / 900));
                rem %= 900;
            }
            group.insert(group.begin(), rem);
            auto nz = quotient.find_first_not_of('0');
            number = nz == std::string::npos ? "0" : quotient.substr(nz);
        }
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

// Byte compaction of a byte string as a latch codeword and its run: 924 for a multiple of six
// bytes, else 901.
inline std::vector<std::uint64_t> byte_codewords(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint64_t> out{bytes.size() % 6 == 0 ? 924u : 901u};
    std::size_t full = bytes.size() / 6 * 6;
    for (std::size_t s = 0; s < full; s += 6) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 6; ++i) v = (v << 8) | bytes[s + i];
        std::uint64_t group[5];
        for (int i = 4; i >= 0; --i) {
            group[i] = v % 900;
            v /= 900;
        }
        out.insert(out.end(), group, group + 5);
    }
    for (std::size_t i = full; i < bytes.size(); ++i) out.push_back(bytes[i]);
    return out;
}

// A PDF417 symbol drawn from its codeword matrix, for tests that need symbols zint would not
// make (damaged, inconsistent or with unsupported content).
struct Drawing {
    std::vector<std::uint8_t> pixels;  // 0 for bars, 255 for spaces and margins
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

struct SymbolSpec {
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::uint64_t level = 0;
    bool compact = false;
    // Cells drawn in the cluster of another row (so that a reader discards them).
    std::vector<std::uint64_t> foreign_cells;
};

inline Drawing draw_symbol(const std::vector<std::uint64_t>& words, const SymbolSpec& spec, int module_px = 2,
                           int row_modules = 3) {
    const int quiet = 2;
    std::vector<std::vector<int>> rows;
    for (std::uint64_t r = 0; r < spec.rows; ++r) {
        const std::uint64_t k = r % 3;
        const std::uint64_t base = 30 * (r / 3);
        const std::uint64_t left[3] = {(spec.rows - 1) / 3, 3 * spec.level + (spec.rows - 1) % 3, spec.columns - 1};
        const std::uint64_t right[3] = {spec.columns - 1, (spec.rows - 1) / 3, 3 * spec.level + (spec.rows - 1) % 3};
        std::vector<int> bits;
        auto put = [&](std::uint32_t pattern, int count) {
            for (int b = count - 1; b >= 0; --b) bits.push_back((pattern >> b) & 1);
        };
        put(0x1FEA8, 17);
        put(kClusterPatterns[k][base + left[k]], 17);
        for (std::uint64_t c = 0; c < spec.columns; ++c) {
            const std::uint64_t cell = r * spec.columns + c;
            bool foreign = false;
            for (auto f : spec.foreign_cells) foreign = foreign || f == cell;
            put(kClusterPatterns[foreign ? (k + 1) % 3 : k][words[cell]], 17);
        }
        if (spec.compact) {
            put(1, 1);
        } else {
            put(kClusterPatterns[k][base + right[k]], 17);
            put(0x3FA29, 18);
        }
        rows.push_back(bits);
    }
    Drawing d;
    const std::uint64_t modules_wide = rows[0].size() + 2 * quiet;
    d.width = modules_wide * module_px;
    d.height = (spec.rows * row_modules + 2 * quiet) * module_px;
    d.pixels.assign(d.width * d.height, 255);
    for (std::uint64_t r = 0; r < spec.rows; ++r) {
        for (int rr = 0; rr < row_modules * module_px; ++rr) {
            const std::uint64_t y = (quiet + r * row_modules) * module_px + rr;
            for (std::size_t m = 0; m < rows[r].size(); ++m) {
                if (!rows[r][m]) continue;
                for (int px = 0; px < module_px; ++px) d.pixels[y * d.width + (quiet + m) * module_px + px] = 0;
            }
        }
    }
    return d;
}

// The full codeword matrix of a symbol: length descriptor, data, padding, check codewords.
inline std::vector<std::uint64_t> symbol_words(std::vector<std::uint64_t> data, const SymbolSpec& spec,
                                               std::optional<std::uint64_t> descriptor = std::nullopt) {
    const std::size_t ec = std::size_t{1} << (spec.level + 1);
    const std::size_t n = spec.rows * spec.columns - ec;
    data.insert(data.begin(), descriptor.value_or(n));
    while (data.size() < n) data.push_back(900);
    return with_checks(data, ec);
}

}  // namespace brontive::multiformat::pdf417::testing
