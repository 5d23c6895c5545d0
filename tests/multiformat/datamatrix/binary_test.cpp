// The vector forms of the Data Matrix detector's four-pixel reads against their portable forms.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "multiformat/datamatrix/binary.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::dm_detect {
namespace {

struct Size {
    std::uint64_t width, height;
};

// Positions about the image and on its edges: the sides as floats and just below them, both
// zeros, NaNs, infinities and the magnitudes where truncation to 32-bit lanes would fail.
std::vector<float> positions(std::mt19937& random, float side) {
    std::vector<float> out = test::edge_values<float>({0.0f, side, side - 1.0f, 16777216.0f, 2147483648.0f});
    std::uniform_real_distribution<float> about(-3.0f, side + 3.0f);
    for (int k = 0; k < 40; ++k) out.push_back(about(random));
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<float>(random() % (static_cast<unsigned>(side) + 1)));
    return out;
}

// Images from one pixel to sides too long for the 16-bit products.
TEST(DataMatrixBinaryForms, FourPixelReadsAgree) {
    std::mt19937 random(110);
    const std::vector<Size> sizes = {{1, 1}, {3, 5}, {17, 9}, {640, 480}, {40000, 2}, {2, 40000}};
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const Size size : sizes) {
            std::vector<std::uint8_t> pixels(size.width * size.height);
            for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
            const Binary image{pixels, size.width, size.height};
            const std::vector<float> xs = positions(random, static_cast<float>(size.width));
            const std::vector<float> ys = positions(random, static_cast<float>(size.height));
            for (int trial = 0; trial < 4000; ++trial) {
                Lanes x, y;
                for (int l = 0; l < 4; ++l) {
                    x[l] = xs[random() % xs.size()];
                    y[l] = ys[random() % ys.size()];
                }
                for (const unsigned wanted : {0x1u, 0x3u, 0x7u, 0xFu}) {
                    unsigned scalar_dark = 99, vector_dark = 99;
                    const bool scalar = image.at4<simd::Scalar>(x, y, wanted, scalar_dark);
                    const bool vector = image.at4<Isa>(x, y, wanted, vector_dark);
                    ASSERT_EQ(scalar, vector) << size.width << " x " << size.height << ", lanes " << wanted;
                    if (scalar) {
                        ASSERT_EQ(scalar_dark, vector_dark) << size.width << " x " << size.height;
                    }
                }
                // The reads of all four lanes at once: the dark count of a group inside, and
                // the dark lanes with those outside light, in the image's form and the portable one.
                unsigned all_dark = 0;
                const bool inside = image.at4<simd::Scalar>(x, y, 0xFu, all_dark);
                unsigned lit = 0;
                for (int l = 0; l < 4; ++l) lit |= image.at(x[l], y[l]) == 1 ? 1u << l : 0u;
                const auto check = [&](auto by) {
                    unsigned count = 99;
                    ASSERT_EQ(image.dark_count4<by()>(x, y, count), inside) << size.width << " x " << size.height;
                    if (inside) {
                        ASSERT_EQ(count, static_cast<unsigned>(std::popcount(all_dark))) << size.width << " x " << size.height;
                    }
                    ASSERT_EQ(image.dark_lanes<by()>(x, y), lit) << size.width << " x " << size.height;
                };
                image.with_offsets<Isa>(check);
                check(std::integral_constant<Binary::Offsets, Binary::Offsets::kScalar>{});
            }
        }
    });
}

}  // namespace
}  // namespace brontive::multiformat::dm_detect
