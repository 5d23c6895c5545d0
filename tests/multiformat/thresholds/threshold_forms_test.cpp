// The vector forms of the line thresholds against their portable forms, bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "multiformat/thresholds/threshold_forms.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Histogram = std::array<std::uint64_t, 256>;

// Histograms with few and many occupied levels, empty stretches of every length (the level
// search passes over four empty levels at once), and counts up to the largest the exact sums take.
std::vector<Histogram> histograms() {
    std::mt19937 random(50);
    std::vector<Histogram> out;
    for (const unsigned occupied_every : {1u, 2u, 5u, 17u, 64u, 128u}) {
        for (const std::uint64_t largest : {std::uint64_t{1}, std::uint64_t{255}, std::uint64_t{1} << 20,
                                            (std::uint64_t{1} << 44) - 1}) {
            for (int trial = 0; trial < 8; ++trial) {
                Histogram h{};
                for (auto& count : h) {
                    if (random() % occupied_every == 0) count = 1 + random() % largest;
                }
                out.push_back(h);
            }
        }
    }
    Histogram two{};
    two[3] = two[250] = 7;
    out.push_back(two);
    Histogram ends{};
    ends[0] = 1;
    ends[255] = 1;
    ends[128] = 5;
    out.push_back(ends);
    return out;
}

// A test line of `length` samples: random bytes for an empty alphabet, else random runs of the
// alphabet's values at most `longest` long; placed at a random offset of its buffer, so that the
// vector forms meet every alignment.
struct PlacedLine {
    Bytes buffer;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::span<const std::uint8_t> at() const { return {buffer.data() + offset, length}; }
};

PlacedLine placed_line(std::mt19937& random, std::size_t length, const Bytes& alphabet, std::size_t longest) {
    Bytes line(length);
    if (alphabet.empty()) {
        for (auto& b : line) b = static_cast<std::uint8_t>(random());
    } else {
        line = test::random_runs(random, length, alphabet, longest);
    }
    const std::size_t offset = random() % 16;
    return PlacedLine{test::placed(line, offset), offset, length};
}

TEST(ThresholdForms, OtsuLevelsAgree) {
    test::for_each_vector_form([](auto form) {
        using Isa = decltype(form);
        for (const Histogram& h : histograms()) EXPECT_EQ(otsu_level_form<simd::Scalar>(h), otsu_level_form<Isa>(h));
    });
}

// Lines of every length at every start, from flat ones (where the window sums are extremes) to
// noise, read under every radius the 16-bit lanes take and the first ones they do not.
TEST(ThresholdForms, LocalMeanLinesAgree) {
    std::mt19937 random(51);
    const std::vector<Bytes> alphabets = {{0}, {255}, {0, 255}, {10, 12, 13, 200}, {}};
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::uint64_t radius : {0u, 1u, 2u, 3u, 7u, 24u, 64u, 125u, 126u, 127u, 300u}) {
            for (const std::size_t n : test::kLengths) {
                for (const std::size_t length : {n, n + 300}) {
                    for (const Bytes& alphabet : alphabets) {
                        const PlacedLine line = placed_line(random, length, alphabet, 40);
                        const std::span<const std::uint8_t> at = line.at();
                        Bytes scalar{9, 9}, vector{9, 9};  // appended to, not replaced
                        adaptive_threshold_form<simd::Scalar>(at, radius, scalar);
                        adaptive_threshold_form<Isa>(at, radius, vector);
                        ASSERT_TRUE(test::same_bits(scalar, vector)) << "radius " << radius << ", length " << length;
                    }
                }
            }
        }
    });
}

TEST(ThresholdForms, TransitionOffsetsAgree) {
    std::mt19937 random(52);
    const std::vector<Bytes> alphabets = {{0}, {0, 1}, {0, 1, 255}, {}};
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const Bytes& alphabet : alphabets) {
                for (const std::size_t longest : {1u, 3u, 20u}) {
                    const PlacedLine line = placed_line(random, n, alphabet, longest);
                    const std::span<const std::uint8_t> at = line.at();
                    std::vector<std::uint64_t> scalar{5}, vector{6};  // emptied first
                    transition_offsets_form<simd::Scalar>(at, scalar);
                    transition_offsets_form<Isa>(at, vector);
                    ASSERT_TRUE(test::same_bits(scalar, vector)) << "length " << n;
                }
            }
        }
    });
}

TEST(ThresholdForms, RefinedRunWidthsAgree) {
    // Edges of thresholded lines, whose steps are steep, flat (a level or none) and every slope
    // between, then edges at every offset, at the first and last samples too.
    std::mt19937 random(53);
    const std::vector<Bytes> alphabets = {{0, 1, 2}, {0, 255}, {100, 101, 140, 250}, {}};
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const Bytes& alphabet : alphabets) {
                const PlacedLine line = placed_line(random, n, alphabet, 4);
                const std::span<const std::uint8_t> at = line.at();
                const std::uint8_t level = alphabet.empty() ? 127 : alphabet[(alphabet.size() - 1) / 2];
                Bytes binary(n);
                for (std::size_t i = 0; i < n; ++i) binary[i] = at[i] <= level ? 1 : 0;
                std::vector<std::uint64_t> every(n + 1);
                for (std::size_t i = 0; i <= n; ++i) every[i] = i;
                std::vector<std::uint64_t> edges;
                transition_offsets_form<simd::Scalar>(binary, edges);
                for (const auto& offsets : {edges, every}) {
                    std::vector<float> scalar{5.0f}, vector{6.0f};  // emptied first
                    refine_run_offsets_form<simd::Scalar>(offsets, at, scalar);
                    refine_run_offsets_form<Isa>(offsets, at, vector);
                    ASSERT_TRUE(test::same_bits(scalar, vector)) << "length " << n;
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::multiformat
