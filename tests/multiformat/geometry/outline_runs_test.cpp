// The vector forms of the component fill's byte-run scans against their portable forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/geometry/outline_runs.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::component_geometry {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows of runs of the byte values a fill meets (binary images, and a stray other value), with
// every bound of a short row and the far ends of a long one.
struct Rows {
    // Both tests build a new Rows for each vector form, so every form starts from the same seed
    // and meets the same rows.
    std::mt19937 random{130};
    // Calls check with nine rows per length, one for each pairing of alphabet and longest run. The
    // row pointer refers to a local buffer and must not be kept after the call.
    template <class Check>
    void each(Check&& check) {
        for (const std::size_t n : test::kLengths) {
            for (const Bytes& alphabet : {Bytes{0, 1}, Bytes{0, 255, 7}, Bytes{1}}) {
                for (const std::size_t longest : {1u, 5u, 40u}) {
                    // Starting the row 0 to 15 bytes into its buffer varies its alignment.
                    const std::size_t offset = random() % 16;
                    const Bytes buffer = test::placed(test::random_runs(random, n, alphabet, longest), offset);
                    std::vector<std::uint64_t> bounds;
                    for (std::uint64_t b = 0; b <= n; ++b) {
                        // The checks loop over pairs of bounds, so long rows get a selection: for
                        // n = 100 these are 0, 1, 2, 50 and 80 to 100. The bound n itself is
                        // included because an end may lie one past the last byte.
                        if (n <= 40 || b < 3 || b + 20 >= n || b == n / 2) bounds.push_back(b);
                    }
                    check(buffer.data() + offset, n, bounds, alphabet);
                }
            }
        }
    }
};

TEST(OutlineRunForms, RunEndsAndStartsAgree) {
    test::for_each_vector_form([](auto form) {
        using Isa = decltype(form);
        Rows().each([](const std::uint8_t* row, std::size_t, const std::vector<std::uint64_t>& bounds,
                       const Bytes& alphabet) {
            for (const std::uint8_t value : alphabet) {
                for (const std::uint64_t lo : bounds) {
                    for (const std::uint64_t hi : bounds) {
                        // Equal bounds stay in, so the empty range is compared too.
                        if (hi < lo) continue;
                        // A mismatch ends the check of this row only, since ASSERT returns from
                        // the innermost lambda.
                        ASSERT_EQ(run_end<simd::Scalar>(row, lo, hi, value), run_end<Isa>(row, lo, hi, value))
                            << "from " << lo << " to " << hi;
                        ASSERT_EQ(run_start<simd::Scalar>(row, hi, lo, value), run_start<Isa>(row, hi, lo, value))
                            << "from " << hi << " down to " << lo;
                    }
                }
            }
        });
    });
}

TEST(OutlineRunForms, RunStartsOverAStretchAgree) {
    test::for_each_vector_form([](auto form) {
        using Isa = decltype(form);
        Rows().each([](const std::uint8_t* row, std::size_t n, const std::vector<std::uint64_t>& bounds,
                       const Bytes& alphabet) {
            for (const std::uint8_t value : alphabet) {
                for (const std::uint64_t l : bounds) {
                    for (const std::uint64_t end : bounds) {
                        // Here end is exclusive while the scan takes its last column inclusively.
                        // Skipping end <= l keeps end - 1 from wrapping at 0 or falling before l.
                        if (end <= l || end > n) continue;
                        std::vector<std::uint64_t> scalar, vector;
                        for_each_run_start<simd::Scalar>(row, l, end - 1, value, [&](std::uint64_t x) { scalar.push_back(x); });
                        for_each_run_start<Isa>(row, l, end - 1, value, [&](std::uint64_t x) { vector.push_back(x); });
                        // Comparing whole vectors covers the number of reported starts and their
                        // order as well as their positions.
                        ASSERT_EQ(scalar, vector) << "columns " << l << " to " << end - 1;
                    }
                }
            }
        });
    });
}

}  // namespace
}  // namespace brontive::multiformat::component_geometry
