// The Data Matrix labellings' packed rows: bit 0 of every byte, in the vector form and the
// portable one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/datamatrix/dark_words.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::dm_detect {
namespace {

// Rows of every length about the 8-, 16- and 64-byte steps, at unaligned starts, in runs of
// bytes whose other bits are clear or set: each word holds exactly the row's bits 0, and the
// bits past the width are 0.
TEST(DataMatrixDarkWords, FormsPackBitZeroOfEveryByte) {
    std::mt19937 random(64);
    std::vector<std::size_t> lengths(test::kLengths.begin(), test::kLengths.end());
    for (const std::size_t n : {63u, 65u, 127u, 128u, 129u, 191u, 200u}) lengths.push_back(n);
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : lengths) {
            for (const std::vector<std::uint8_t>& alphabet :
                 {std::vector<std::uint8_t>{0, 1}, std::vector<std::uint8_t>{0xFE, 0xFF, 0x01, 0x80}}) {
                const std::size_t offset = random() % 16;
                const auto buffer = test::placed(test::random_runs(random, n, alphabet, 70), offset);
                const std::uint8_t* row = buffer.data() + offset;
                const std::size_t words = (n + 63) / 64;
                std::vector<std::uint64_t> expected(words, 0);
                for (std::size_t x = 0; x < n; ++x) expected[x / 64] |= std::uint64_t{row[x] & 1u} << (x % 64);
                std::vector<std::uint64_t> scalar(words, ~std::uint64_t{0}), vector(words, ~std::uint64_t{0});
                dark_words<simd::Scalar>(row, n, scalar.data());
                dark_words<Isa>(row, n, vector.data());
                EXPECT_EQ(scalar, expected) << "length " << n;
                EXPECT_EQ(vector, expected) << "length " << n;
            }
        }
    });
}

}  // namespace
}  // namespace brontive::multiformat::dm_detect
