// Small encoders for building PDF417 codeword streams in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/reed_prime.h"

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

}  // namespace brontive::multiformat::pdf417::testing
