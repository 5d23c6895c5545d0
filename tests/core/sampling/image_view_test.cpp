#include "core/sampling/image_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace brontive::sampling {
namespace {

// A gray image whose pixel (c, r) holds 10 * r + c, so every read names its pixel.
struct NumberedGray {
    std::vector<std::uint8_t> bytes;
    ImageView view;
    NumberedGray(std::uint64_t w, std::uint64_t h) : bytes(w * h) {
        for (std::uint64_t r = 0; r < h; ++r)
            for (std::uint64_t c = 0; c < w; ++c) bytes[r * w + c] = static_cast<std::uint8_t>(10 * r + c);
        view = ImageView{bytes.data(), bytes.size(), w, h, 1, w};
    }
};

TEST(SamplingImageView, GrayClampsAndTruncates) {
    NumberedGray image(10, 5);
    const ImageView& v = image.view;
    EXPECT_EQ(v.gray(-3.7, 1e9), 40.0);  // column 0, row 4
    EXPECT_EQ(v.gray(2.9, 1.2), 12.0);   // truncated, not rounded
    EXPECT_EQ(v.gray(std::nan(""), std::nan("")), 0.0);
    EXPECT_EQ(v.gray(1e300, -1e300), 9.0);
    EXPECT_EQ(v.gray(std::numeric_limits<double>::infinity(), 3.0), 39.0);
}

TEST(SamplingImageView, BilinearReadsPixelsAndBlends) {
    NumberedGray image(10, 5);
    const ImageView& v = image.view;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 10; ++c) EXPECT_EQ(v.bilinear(c, r), static_cast<float>(10 * r + c));
    EXPECT_EQ(v.bilinear(9.5, 0.0), 9.0f);  // beyond the last column reads the last column
    EXPECT_EQ(v.bilinear(2.5, 1.0), 12.5f);
    EXPECT_EQ(v.bilinear(2.25, 1.5), 17.25f);
    EXPECT_EQ(v.bilinear(-5.0, -5.0), 0.0f);
    EXPECT_EQ(v.bilinear(-0.5, 0.0), 0.0f);
}

TEST(SamplingImageView, BorderedReadsWhiteOutside) {
    NumberedGray image(10, 5);
    const ImageView& v = image.view;
    EXPECT_EQ(v.bilinear_bordered(-0.001, 3.0), 255.0f);
    EXPECT_EQ(v.bilinear_bordered(9.0, 4.0), 49.0f);  // the corner itself is inside
    EXPECT_EQ(v.bilinear_bordered(9.0001, 4.0), 255.0f);
    EXPECT_EQ(v.bilinear_bordered(3.0, 4.0001), 255.0f);
    EXPECT_EQ(v.bilinear_bordered(std::nan(""), 1.0), 255.0f);
    EXPECT_EQ(v.bilinear_bordered(2.5, 1.0), 12.5f);
}

TEST(SamplingImageView, ColourWeights) {
    EXPECT_EQ(kRedWeight[255], 76.24499999999999);
    EXPECT_EQ(kGreenWeight[255], 149.685);
    EXPECT_EQ(kBlueWeight[255], 29.07);

    // Pixel 0 white, pixel 1 black, pixel 2 pure green, in three and four channels; the fourth
    // byte varies wildly and must never show.
    const std::uint8_t rgb[] = {255, 255, 255, 0, 0, 0, 0, 200, 0};
    const std::uint8_t rgba[] = {255, 255, 255, 0, 0, 0, 0, 255, 0, 200, 0, 77};
    const ImageView v3{rgb, sizeof rgb, 3, 1, 3, 9};
    const ImageView v4{rgba, sizeof rgba, 3, 1, 4, 12};
    EXPECT_EQ(v3.gray(0, 0), 255.0);
    EXPECT_EQ(v3.gray(1, 0), 0.0);
    EXPECT_EQ(v3.gray(2, 0), 0.587 * 200);
    for (double x : {0.0, 0.3, 1.0, 1.7, 2.0}) {
        EXPECT_EQ(v3.gray(x, 0), v4.gray(x, 0));
        EXPECT_EQ(v3.bilinear(x, 0), v4.bilinear(x, 0));
    }
}

// A view marked as holding equal colours reads its gray from the first byte alone: every level,
// whole and between pixels and at the clamped border, must read exactly as the unmarked view of
// the same bytes does (the colour sum, which is not always the level itself).
TEST(SamplingImageView, EqualColoursReadAsTheColourSum) {
    constexpr std::uint64_t kWidth = 16;
    constexpr std::uint64_t kHeight = 16;
    std::vector<std::uint8_t> rgba(4 * kWidth * kHeight);
    for (std::uint64_t i = 0; i < kWidth * kHeight; ++i) {
        const auto v = static_cast<std::uint8_t>((i * 37) % 256);  // every level once
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
        rgba[4 * i + 3] = static_cast<std::uint8_t>(255 - v);  // the fourth byte never shows
    }
    const ImageView plain{rgba.data(), rgba.size(), kWidth, kHeight, 4, 4 * kWidth};
    ImageView marked = plain;
    marked.equal_colours = true;
    bool some_level_differs = false;
    for (std::uint64_t v = 0; v < 256; ++v) {
        const std::uint8_t p[3] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                   static_cast<std::uint8_t>(v)};
        EXPECT_EQ(kEqualColourGray[v], ImageView::colour_gray(p)) << v;
        some_level_differs = some_level_differs || kEqualColourGray[v] != static_cast<double>(v);
    }
    EXPECT_TRUE(some_level_differs);  // so a one-channel read would not do
    for (double y = -1.0; y <= 16.5; y += 0.37)
        for (double x = -1.0; x <= 16.5; x += 0.29) {
            EXPECT_EQ(marked.gray(x, y), plain.gray(x, y)) << x << ", " << y;
            EXPECT_EQ(marked.bilinear(x, y), plain.bilinear(x, y)) << x << ", " << y;
        }
}

TEST(SamplingImageView, StrideSeparatesRows) {
    // Two rows of 3 gray pixels with 2 padding bytes that must never be read as pixels.
    const std::uint8_t bytes[] = {1, 2, 3, 99, 99, 4, 5, 6};
    const ImageView v{bytes, sizeof bytes, 3, 2, 1, 5};
    EXPECT_FALSE(layout_error(v).has_value());
    EXPECT_EQ(v.gray(0, 1), 4.0);
    EXPECT_EQ(v.gray(7, 1), 6.0);
    EXPECT_EQ(v.bilinear(2.5, 0.5), 4.5f);  // (3 + 6) / 2, never the padding
}

struct LayoutCase {
    const char* name;
    std::uint64_t length, width, height, channels, stride;
    std::optional<Error> layout;
    std::optional<Error> scan;
};

TEST(SamplingImageView, LayoutChecksInOrder) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const LayoutCase cases[] = {
        {"3x3 gray", 9, 3, 3, 1, 3, std::nullopt, std::nullopt},
        {"short last row", 2 * 16 + 3 * 4, 3, 3, 4, 16, std::nullopt, std::nullopt},
        {"padded rows, exact length", 2 * 8 + 3, 3, 3, 1, 8, std::nullopt, std::nullopt},
        {"one byte short", 2 * 8 + 2, 3, 3, 1, 8, Error::BufferLength, Error::BufferLength},
        {"zero width", 100, 0, 3, 1, 3, Error::Dimensions, Error::Parameters},
        {"zero height", 100, 3, 0, 1, 3, Error::Dimensions, Error::Parameters},
        {"two channels, short buffer", 1, 3, 3, 2, 6, Error::Channels, Error::Channels},
        {"stride below row", 100, 3, 3, 3, 8, Error::Stride, Error::Stride},
        {"row overflow", kMax, kMax / 2, 3, 4, kMax, Error::Dimensions, Error::Dimensions},
        {"rows overflow", kMax, 3, kMax / 2, 1, 4, Error::Dimensions, Error::Dimensions},
        {"sum overflow", kMax, 8, 3, 1, kMax / 2, Error::Dimensions, Error::Dimensions},
        {"exactly 128 MiB", kMaxLayoutBytes, 4096, 8192, 4, 4096 * 4, std::nullopt, std::nullopt},
        {"128 MiB plus one", kMaxLayoutBytes + 1, 4096, 8192, 4, 4096 * 4 + 1, Error::Dimensions,
         Error::Dimensions},
        {"2 x 100", 200, 2, 100, 1, 2, std::nullopt, Error::Parameters},
        {"100 x 2 with a short buffer", 1, 100, 2, 1, 100, Error::BufferLength, Error::Parameters},
    };
    std::vector<std::uint8_t> dummy(1);
    for (const LayoutCase& c : cases) {
        // The check reads only the fields, never the pixels, so one byte stands in for any buffer.
        const ImageView v{dummy.data(), c.length, c.width, c.height, c.channels, c.stride};
        EXPECT_EQ(layout_error(v), c.layout) << c.name;
        EXPECT_EQ(scan_image_error(v), c.scan) << c.name;
    }
    const ImageView null_data{nullptr, 9, 3, 3, 1, 3};
    EXPECT_EQ(layout_error(null_data), Error::BufferLength);
}

TEST(SamplingImageView, ErrorNamesAndCodes) {
    const std::pair<Error, const char*> names[] = {
        {Error::Dimensions, "Dimensions"}, {Error::Channels, "Channels"},
        {Error::Stride, "Stride"},         {Error::BufferLength, "BufferLength"},
        {Error::Geometry, "Geometry"},     {Error::Path, "Path"},
        {Error::Allocation, "Allocation"}, {Error::OutputShape, "OutputShape"},
        {Error::Parameters, "Parameters"},
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(error_code(names[i].first), i);
        EXPECT_EQ(error_name(names[i].first), names[i].second);
    }
    EXPECT_EQ(kNoErrorStatus, 9);
}

}  // namespace
}  // namespace brontive::sampling
