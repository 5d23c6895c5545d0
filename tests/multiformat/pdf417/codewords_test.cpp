#include "multiformat/pdf417/codewords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "multiformat/pdf417/cluster_tables.h"
#include "multiformat/pdf417/decode.h"
#include "multiformat/reed_solomon/reed_prime.h"
#include "support/fixture.h"

namespace brontive::multiformat::pdf417 {
namespace {

// Element widths in modules of a 17-module pattern, bar first.
std::vector<int> elements(std::uint32_t pattern, int modules = 17) {
    std::vector<int> out;
    int previous = -1;
    for (int bit = modules - 1; bit >= 0; --bit) {
        int v = (pattern >> bit) & 1;
        if (v == previous) ++out.back();
        else out.push_back(1);
        previous = v;
    }
    return out;
}

std::vector<float> widths_of(std::uint32_t pattern, float pixels_per_module) {
    std::vector<float> w;
    for (int e : elements(pattern)) w.push_back(static_cast<float>(e) * pixels_per_module);
    return w;
}

TEST(Pdf417Table, EveryPatternIsAWellFormedCharacterOfItsCluster) {
    for (std::size_t k = 0; k < kClusterCount; ++k) {
        std::set<std::uint32_t> seen;
        for (std::size_t c = 0; c < kCodewordCount; ++c) {
            const std::uint32_t p = kClusterPatterns[k][c];
            ASSERT_LT(p, 1u << 17);
            auto e = elements(p);
            ASSERT_EQ(e.size(), 8u) << "cluster " << k << " codeword " << c;
            ASSERT_EQ((p >> 16) & 1u, 1u);
            for (int w : e) {
                ASSERT_GE(w, 1);
                ASSERT_LE(w, 6);
            }
            // The cluster number of a character follows from its bar widths.
            EXPECT_EQ((e[0] - e[2] + e[4] - e[6] + 9) % 9, static_cast<int>(3 * k)) << c;
            EXPECT_TRUE(seen.insert(p).second) << "pattern listed twice in cluster " << k;
        }
        EXPECT_EQ(seen.size(), kCodewordCount);
    }
}

TEST(Pdf417Table, LookupInvertsTheTables) {
    const LookupTable& table = lookup();
    EXPECT_EQ(&table, &lookup());  // built once
    std::size_t filled = 0;
    for (auto entry : table) filled += entry != 0;
    EXPECT_EQ(filled, kClusterCount * kCodewordCount);
    for (std::size_t k = 0; k < kClusterCount; ++k) {
        for (std::size_t c = 0; c < kCodewordCount; ++c) {
            const std::uint16_t entry = table[(kClusterPatterns[k][c] >> 1) & 0x7FFF];
            ASSERT_EQ(entry, 1 + k * 1024 + c);
        }
    }
}

TEST(Pdf417Symbol, ReadsEveryCodewordCleanAndWithInkSpread) {
    for (std::size_t k = 0; k < kClusterCount; ++k) {
        for (std::size_t c = 0; c < kCodewordCount; ++c) {
            const SymbolCharacter expected{c, k};
            auto w = widths_of(kClusterPatterns[k][c], 3.0f);
            auto clean = symbol(w);
            ASSERT_TRUE(clean.has_value()) << k << "/" << c;
            ASSERT_EQ(*clean, expected);
            // Bars 0.3 modules wider, spaces 0.3 narrower: still read.
            for (std::size_t i = 0; i < 8; ++i) w[i] += (i % 2 == 0 ? 0.9f : -0.9f);
            auto spread = symbol(w);
            ASSERT_TRUE(spread.has_value()) << k << "/" << c;
            ASSERT_EQ(*spread, expected);
        }
    }
}

TEST(Pdf417Symbol, RejectsShortOrTinyOrMalformedInput) {
    auto w = widths_of(kClusterPatterns[1][417], 3.0f);
    EXPECT_FALSE(symbol(std::span<const float>(w).first(7)));
    auto tiny = widths_of(kClusterPatterns[1][417], 0.6f);  // module below 0.65 samples
    EXPECT_FALSE(symbol(tiny));
    std::vector<float> huge{30, 3, 3, 3, 3, 3, 3, 3};  // far off any pattern
    EXPECT_FALSE(symbol(huge));
}

TEST(Pdf417Symbol, AmbiguousReadingGivesNothing) {
    // No exact reading; the -0.3 correction reads cluster 3 codeword 793 (score about 0.128) and
    // the +0.3 one codeword 873 (about 0.130): too close to call.
    std::vector<float> torn{6, 4.5f, 13.5f, 9, 3, 3, 15, 3};
    EXPECT_FALSE(symbol(torn));
}

// A gray line: `margin` light samples, then the elements (bar first) at `ppm` samples per module,
// then `margin` light samples.
std::vector<std::uint8_t> line_of(const std::vector<int>& modules, int ppm, int margin) {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(margin), 255);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        line.insert(line.end(), static_cast<std::size_t>(modules[i] * ppm), i % 2 == 0 ? 10 : 245);
    }
    line.insert(line.end(), static_cast<std::size_t>(margin), 255);
    return line;
}

const std::vector<int> kStart = {8, 1, 1, 1, 1, 1, 1, 3};

std::vector<int> start_and(std::uint64_t cluster, std::uint64_t codeword, std::vector<int> tail = {}) {
    std::vector<int> m = kStart;
    auto e = elements(kClusterPatterns[cluster][codeword]);
    m.insert(m.end(), e.begin(), e.end());
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
}

TEST(Pdf417Start, WidthTest) {
    std::vector<float> exact{8, 1, 1, 1, 1, 1, 1, 3};
    EXPECT_TRUE(start_widths_pass(exact));
    std::vector<float> scaled{24, 3, 3, 3, 3, 3, 3, 9};
    EXPECT_TRUE(start_widths_pass(scaled));
    std::vector<float> stop_like{7, 1, 1, 3, 1, 1, 1, 2};
    EXPECT_FALSE(start_widths_pass(stop_like));
    std::vector<float> tiny{4.8f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 1.8f};  // module 0.6
    EXPECT_FALSE(start_widths_pass(tiny));
}

TEST(Pdf417Start, LeftIndicatorAfterMarginAndNotElsewhere) {
    for (std::uint64_t mode : {0u, 1u}) {
        for (int margin : {0, 12}) {
            auto line = line_of(start_and(2, 123, {1, 1, 2, 2, 3, 3, 4, 1}), 3, margin);
            auto ind = left_indicator(line, mode);
            ASSERT_TRUE(ind.has_value()) << "mode " << mode << " margin " << margin;
            EXPECT_EQ(ind->codeword, 123u);
            EXPECT_EQ(ind->cluster, 2u);
            EXPECT_FLOAT_EQ(ind->module, 3.0f);
        }
    }
    // The first bar run is not a start pattern: nothing, although one follows.
    std::vector<int> late = {2, 2};
    auto rest = start_and(0, 5, {1, 1, 2, 2, 3, 3, 4, 1});
    late.insert(late.end(), rest.begin(), rest.end());
    EXPECT_FALSE(left_indicator(line_of(late, 3, 6), 0));
    // No indicator character after the start pattern.
    EXPECT_FALSE(left_indicator(line_of({8, 1, 1, 1, 1, 1, 1, 3, 6, 6, 5}, 3, 6), 0));
    EXPECT_FALSE(left_indicator({}, 0));
}

TEST(Pdf417Start, ReachTestNeverRefusesWhatTheGateLetsPass) {
    // The bar part of accepted_start's integer test, as it computes it.
    auto bar_passes = [](std::uint64_t bar, std::uint64_t rest) {
        const double h = static_cast<double>(bar + rest);
        const double l = 2.0 + h * 0.000001;
        const double m = std::max(h - l, 0.0) / 17.0;
        return static_cast<double>(bar) + l >= 7.0 * m;
    };
    auto offsets_of = [](std::uint64_t bar, std::uint64_t rest) {
        // A light run, the bar, then seven runs of `rest` in all, the last one taking the rest.
        std::vector<std::uint64_t> offsets{0, 5, 5 + bar};
        for (std::uint64_t k = 1; k < 7; ++k) offsets.push_back(offsets.back() + 1);
        offsets.push_back(5 + bar + rest);
        offsets.push_back(offsets.back() + 3);
        return offsets;
    };
    std::uint64_t refused = 0;
    auto check = [&](std::uint64_t bar, std::uint64_t rest) {
        const bool reach = start_in_reach(offsets_of(bar, rest), 1);
        if (bar_passes(bar, rest)) {
            EXPECT_TRUE(reach) << "bar " << bar << ", rest " << rest;
        }
        if (!reach) ++refused;
    };
    for (std::uint64_t bar = 1; bar <= 300; ++bar) {
        for (std::uint64_t rest = 7; rest <= 1000; ++rest) check(bar, rest);
    }
    // Long lines, where the tolerance grows with the runs' sum.
    for (const std::uint64_t bar : {1000000u, 10000000u, 100000000u}) {
        for (std::uint64_t rest = bar * 10 / 7; rest <= bar * 10 / 7 + 2000; ++rest) check(bar, rest);
    }
    // Most bars among short runs are refused without the full test.
    EXPECT_GT(refused, 200000u);
}

TEST(Pdf417Start, AcceptedStartGateAndReversal) {
    auto line = line_of(start_and(1, 77, {1, 1, 1, 1}), 4, 8);
    // Offsets of the forward binary line (light margin first, so the start is run 1).
    std::vector<std::uint64_t> offsets{0};
    for (std::size_t i = 1; i < line.size(); ++i) {
        if ((line[i] < 128) != (line[i - 1] < 128)) offsets.push_back(i);
    }
    offsets.push_back(line.size());
    EXPECT_TRUE(accepted_start(offsets, 1, line, false));
    EXPECT_FALSE(accepted_start(offsets, 3, line, false));
    EXPECT_FALSE(accepted_start(offsets, offsets.size() - 2, line, false));  // too few runs left
    EXPECT_FALSE(accepted_start(offsets, 1000, line, false));

    // The same line read backwards: the start pattern now ends the reading.
    std::vector<std::uint8_t> reversed(line.rbegin(), line.rend());
    std::vector<std::uint64_t> roffsets{0};
    for (std::size_t i = 1; i < reversed.size(); ++i) {
        if ((reversed[i] < 128) != (reversed[i - 1] < 128)) roffsets.push_back(i);
    }
    roffsets.push_back(reversed.size());
    // Reading the reversed line through the original with the reversed flag matches reading it
    // forwards.
    const std::size_t runs = roffsets.size() - 1;
    std::vector<std::uint64_t> rev_of_rev;  // offsets of the original line seen from its end
    for (std::size_t i = roffsets.size(); i-- > 0;) rev_of_rev.push_back(reversed.size() - roffsets[i]);
    ASSERT_EQ(rev_of_rev, offsets);
    EXPECT_TRUE(accepted_start(offsets, 1, reversed, true));
    EXPECT_FALSE(accepted_start(roffsets, runs - 9, reversed, false));
}

// --- Table against zint module dumps: every row's characters read through the lookup form a
// valid Reed-Solomon word whose data decode to the text the symbol was made from.

std::vector<std::string> dump_rows(const std::string& name) {
    std::ifstream in(brontive::test::data_path("pdf417/" + name));
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::string bits;
        for (char ch : line) {
            if (ch == ' ') continue;
            int v = std::stoi(std::string(1, ch), nullptr, 16);
            for (int b = 3; b >= 0; --b) bits.push_back(((v >> b) & 1) ? '1' : '0');
        }
        if (!bits.empty()) rows.push_back(bits);
    }
    return rows;
}

struct DumpCase {
    const char* file;
    bool compact;
    std::string text;
};

class Pdf417Dump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(Pdf417Dump, RowsReadThroughTheLookup) {
    const auto& param = GetParam();
    auto rows = dump_rows(param.file);
    ASSERT_GE(rows.size(), 3u);
    const LookupTable& table = lookup();
    const std::size_t width = rows[0].size();
    const std::size_t columns = (width - (param.compact ? 35 : 69)) / 17;
    std::vector<std::uint64_t> words;
    std::optional<std::uint64_t> level;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto read = [&](std::size_t at) {
            std::uint32_t p = static_cast<std::uint32_t>(std::stoul(rows[r].substr(at, 17), nullptr, 2));
            std::uint16_t entry = table[(p >> 1) & 0x7FFF];
            EXPECT_NE(entry, 0) << "row " << r << " at " << at;
            EXPECT_EQ((entry - 1u) / 1024u, r % 3) << "row " << r;
            return static_cast<std::uint64_t>((entry - 1u) % 1024u);
        };
        std::uint64_t left = read(17);
        EXPECT_EQ(left / 30, r / 3);
        if (r % 3 == 1) level = (left % 30) / 3;
        if (r % 3 == 2) {
            EXPECT_EQ(left % 30, columns - 1);
        }
        for (std::size_t c = 0; c < columns; ++c) words.push_back(read(34 + 17 * c));
        if (!param.compact) {
            std::uint64_t right = read(34 + 17 * columns);
            EXPECT_EQ(right / 30, r / 3);
            if (r % 3 == 0) {
            EXPECT_EQ(right % 30, columns - 1);
        }
        }
    }
    ASSERT_TRUE(level.has_value());
    const std::uint64_t ec = std::uint64_t{1} << (*level + 1);
    auto correction = reed_prime::correct(words, ec, {});
    ASSERT_TRUE(correction.ok);
    EXPECT_EQ(correction.corrected, 0u);
    EXPECT_EQ(words[0], words.size() - ec);
    auto decoded = decode_codewords(words, words[0]);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->text, param.text);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Pdf417Dump,
    ::testing::Values(
        DumpCase{"text.dump", false, "PDF417 reader fixture: Hello, World! 0123456789"},
        DumpCase{"compact.dump", true, "PDF417 reader fixture: Hello, World! 0123456789"},
        DumpCase{"binary.dump", false,
                 std::string("\x00\x01\x02\x7f\xc2\x80\xc2\x81\xc3\xbe\xc3\xbf\x10\x20\x30\x40PDF\xc3\x83\x28\x0d\x0a", 24)},
        DumpCase{"eci26.dump", false, "Grüße aus Köln, 5 € — ünïcödé"},
        DumpCase{"numeric.dump", false,
                 "31415926535897932384626433832795028841971693993751058209749445923078164062862089986280348253421170679"}));

}  // namespace
}  // namespace brontive::multiformat::pdf417
