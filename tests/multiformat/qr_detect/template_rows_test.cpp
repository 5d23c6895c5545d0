// The vector form of the run-wise template count against its portable form, and both against
// the count written out pixel by pixel; with a limit, the counts within it exact.
#include "multiformat/qr_detect/template_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::qr_detect {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs of binary images and of stray bytes, as many as a template has points and fewer (rows
// outside the image leave some out), over every length around the 16-byte blocks and the four
// blocks counted together, each run at its own unaligned start.
TEST(QrTemplateRowForms, CountsAgreeWithThePixelByPixelCount) {
    std::mt19937 random(64);
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (std::size_t length = 0; length <= 200; length += length < 70 ? 1 : 13) {
            for (const std::size_t n : {0u, 1u, 22u, 25u}) {
                for (const Bytes& alphabet : {Bytes{0, 1}, Bytes{0, 1, 2, 255}}) {
                    std::vector<Bytes> buffers;
                    std::vector<const std::uint8_t*> runs;
                    Bytes expected;
                    for (std::size_t k = 0; k < n; ++k) {
                        const std::size_t offset = random() % 16;
                        buffers.push_back(test::placed(test::random_runs(random, length, alphabet, 6), offset));
                        expected.push_back(alphabet[random() % alphabet.size()]);
                    }
                    for (std::size_t k = 0; k < n; ++k) runs.push_back(buffers[k].data() + (buffers[k].size() - length));
                    Bytes want(length), scalar(length), vector(length);
                    std::uint8_t least = 255;
                    for (std::size_t x = 0; x < length; ++x) {
                        for (std::size_t k = 0; k < n; ++k) want[x] = static_cast<std::uint8_t>(want[x] + (runs[k][x] != expected[k]));
                        least = std::min(least, want[x]);
                    }
                    EXPECT_EQ(count_run_mismatches<simd::Scalar>(runs.data(), expected.data(), n, length, scalar.data()), least);
                    EXPECT_EQ(count_run_mismatches<Isa>(runs.data(), expected.data(), n, length, vector.data()), least)
                        << length << " " << n;
                    EXPECT_TRUE(test::same_bits(want, scalar)) << length << " " << n;
                    EXPECT_TRUE(test::same_bits(want, vector)) << length << " " << n;
                    // With a limit, counts within it stay exact and the others stay above it.
                    for (const std::uint8_t limit : {0, 3}) {
                        Bytes limited(length);
                        const std::uint8_t low =
                            count_run_mismatches<Isa>(runs.data(), expected.data(), n, length, limited.data(), limit);
                        if (least <= limit) {
                            EXPECT_EQ(low, least) << length << " " << n;
                        } else {
                            EXPECT_GT(low, limit) << length << " " << n;
                        }
                        for (std::size_t x = 0; x < length; ++x) {
                            if (want[x] <= limit) {
                                EXPECT_EQ(limited[x], want[x]) << length << " " << n << " " << x;
                            } else {
                                EXPECT_GT(limited[x], limit) << length << " " << n << " " << x;
                                EXPECT_GE(limited[x], want[x]) << length << " " << n << " " << x;
                            }
                        }
                    }
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
