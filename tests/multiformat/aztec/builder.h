// A small compact-symbol writer for the decoder tests: it turns a data bit stream into an
// upright compact Aztec matrix (stuffing, padding, check words, mode message, layer placement),
// so that contents zint will not write (broken flags, odd shifts) can be tested. The writer is
// itself checked against zint symbols.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "multiformat/reed_solomon/field.h"

namespace brontive::multiformat::aztec::testing {

struct Bits {
    std::vector<std::uint8_t> bits;
    Bits& put(std::uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) bits.push_back(static_cast<std::uint8_t>((value >> i) & 1));
        return *this;
    }
};

// Reed-Solomon check words (roots alpha^1 … alpha^k) appended to the data words.
inline std::vector<std::uint16_t> with_checks(std::vector<std::uint16_t> words, unsigned bits,
                                              std::uint64_t polynomial, std::size_t k) {
    const reed_solomon::GaloisField f(bits, polynomial);
    std::vector<std::uint16_t> g{1};  // generator, highest power first
    for (std::size_t i = 1; i <= k; ++i) {
        std::vector<std::uint16_t> next(g.size() + 1, 0);
        for (std::size_t j = 0; j < g.size(); ++j) {
            next[j] ^= g[j];
            next[j + 1] ^= f.multiply(g[j], f.exp(i));
        }
        g = next;
    }
    std::vector<std::uint16_t> rem(k, 0);
    for (std::uint16_t w : words) {
        const std::uint16_t factor = w ^ rem[0];
        for (std::size_t j = 0; j + 1 < k; ++j) rem[j] = rem[j + 1] ^ f.multiply(factor, g[j + 1]);
        rem[k - 1] = f.multiply(factor, g[k]);
    }
    words.insert(words.end(), rem.begin(), rem.end());
    return words;
}

struct Built {
    std::uint64_t n = 0;
    std::vector<std::uint8_t> modules;
};

// Stuffs the bits into data words and pads the last one with ones.
inline std::vector<std::uint16_t> stuff(const std::vector<std::uint8_t>& bits, unsigned ws) {
    std::vector<std::uint16_t> words;
    std::size_t i = 0;
    const std::uint16_t mask = static_cast<std::uint16_t>((1u << ws) - 1);
    while (i < bits.size()) {
        std::uint16_t w = 0;
        unsigned taken = 0;
        for (; taken < ws - 1; ++taken) w = static_cast<std::uint16_t>(w << 1 | (i < bits.size() ? bits[i++] : 1));
        const std::uint16_t head = w;
        if (head == 0) {
            w = 1;
        } else if (head == (mask >> 1)) {
            w = static_cast<std::uint16_t>(mask - 1);
        } else {
            w = static_cast<std::uint16_t>(w << 1 | (i < bits.size() ? bits[i++] : 1));
            if (w == mask) w = static_cast<std::uint16_t>(mask - 1);  // padded into all ones
        }
        words.push_back(w);
    }
    return words;
}

// An upright compact symbol of `layers` layers holding `data` words (6-bit for 1-2 layers,
// 8-bit for 3-4); `field_top` adds the reader-initialisation bit to the mode message.
inline Built build_compact(unsigned layers, const std::vector<std::uint16_t>& data,
                           bool reader_init = false) {
    const unsigned ws = layers <= 2 ? 6 : 8;
    const std::uint64_t poly = layers <= 2 ? 67 : 301;
    Built b;
    b.n = 4 * layers + 11;
    const std::uint64_t n = b.n;
    const int c = static_cast<int>(n / 2);
    b.modules.assign(n * n, 0);
    auto set = [&](int r, int col, int v) { b.modules[static_cast<std::size_t>(r) * n + static_cast<std::size_t>(col)] = static_cast<std::uint8_t>(v); };
    for (int dr = -4; dr <= 4; ++dr)
        for (int dc = -4; dc <= 4; ++dc) set(c + dr, c + dc, std::max(std::abs(dr), std::abs(dc)) % 2 == 0);
    const int lo = c - 5, hi = c + 5;
    set(lo, lo, 1), set(lo, lo + 1, 1), set(lo + 1, lo, 1);
    set(lo, hi, 1), set(lo, hi - 1, 0), set(lo + 1, hi, 1);
    set(hi, hi, 0), set(hi, hi - 1, 0), set(hi - 1, hi, 1);
    set(hi, lo, 0), set(hi, lo + 1, 0), set(hi - 1, lo, 0);

    const std::uint32_t field = static_cast<std::uint32_t>(data.size() - 1) | (reader_init ? 32u : 0u);
    const std::uint32_t v = (layers - 1) << 6 | field;
    const auto mode = with_checks({static_cast<std::uint16_t>(v >> 4), static_cast<std::uint16_t>(v & 15)}, 4, 19, 5);
    Bits mb;
    for (auto w : mode) mb.put(w, 4);
    std::size_t m = 0;
    for (int i = -3; i <= 3; ++i) set(c - 5, c + i, mb.bits[m++]);
    for (int i = -3; i <= 3; ++i) set(c + i, c + 5, mb.bits[m++]);
    for (int i = 3; i >= -3; --i) set(c + 5, c + i, mb.bits[m++]);
    for (int i = 3; i >= -3; --i) set(c + i, c - 5, mb.bits[m++]);

    std::uint64_t total = 0;
    for (unsigned i = 0; i < layers; ++i) total += 8 * ((layers - i) * 4 + 9);
    const std::size_t codewords = total / ws;
    const auto words = with_checks(data, ws, poly, codewords - data.size());
    std::vector<std::uint8_t> raw(total % ws, 0);
    for (auto w : words)
        for (unsigned k = ws; k-- > 0;) raw.push_back(static_cast<std::uint8_t>((w >> k) & 1));
    std::uint64_t offset = 0;
    for (unsigned i = 0; i < layers; ++i) {
        const int row_size = static_cast<int>((layers - i) * 4 + 9);
        const int l = static_cast<int>(2 * i), h = static_cast<int>(n) - 1 - static_cast<int>(2 * i);
        for (int j = 0; j < row_size; ++j) {
            for (int k = 0; k < 2; ++k) {
                const std::size_t bit = offset + static_cast<std::size_t>(2 * j + k);
                set(l + j, l + k, raw[bit]);
                set(h - k, l + j, raw[bit + static_cast<std::size_t>(2 * row_size)]);
                set(h - j, h - k, raw[bit + static_cast<std::size_t>(4 * row_size)]);
                set(l + k, h - j, raw[bit + static_cast<std::size_t>(6 * row_size)]);
            }
        }
        offset += 8 * static_cast<std::uint64_t>(row_size);
    }
    return b;
}

}  // namespace brontive::multiformat::aztec::testing
