// The scan tool's image loaders on small files written here with libpng and libjpeg: every
// layout they read becomes 8-bit gray or RGB laid over white, and every broken file is refused
// with a message that says what is wrong with it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "image_io.h"

namespace brontive::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libpng hands over the file in several pieces, so each one is added at the end of the Bytes that
// png_set_write_fn was given.
void append_to(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A one-row PNG; 16-bit samples are given as they are, 8-bit ones in the low byte.
Bytes png_file(int color_type, int bit_depth, std::uint32_t width, const std::vector<std::uint16_t>& samples) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes row;
    for (auto s : samples) {
        // PNG stores 16-bit samples with the high byte first: 257 * 10 = 0x0A0A becomes 10, 10.
        if (bit_depth == 16) row.push_back(static_cast<std::uint8_t>(s >> 8));
        row.push_back(static_cast<std::uint8_t>(s));
    }
    // A libpng error jumps back to this point with a nonzero result, so the jump target must be
    // set before the write calls below. ADD_FAILURE is used because FAIL returns without a value,
    // which this function cannot do.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test image";
        return {};
    }
    png_set_write_fn(png, &out, append_to, nullptr);
    // The header has to be set before png_write_info. The height of 1 matches the single
    // png_write_row, and png_write_end adds the closing chunk.
    png_set_IHDR(png, info, width, 1, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An 8 × 8 JPEG of one colour, at the best quality, so that every pixel decodes to that colour
// within a step or two. An Adobe marker is written only when asked for.
Bytes jpeg_file(J_COLOR_SPACE space, const std::vector<std::uint8_t>& pixel, bool adobe_marker) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which can itself report an
    // error. The standard handler ends the process on a fatal one.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one and replaces it as the output grows, so the
    // pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = static_cast<int>(pixel.size());
    info.in_color_space = space;
    // Picks the colour space of the file from in_color_space, so that field must be set by now,
    // and resets the other parameters, so quality and the marker are set afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    // The defaults turn this marker on for CMYK, so it is set either way, not just when wanted.
    info.write_Adobe_marker = adobe_marker;
    jpeg_start_compress(&info, TRUE);
    Bytes row;
    for (int x = 0; x < 8; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    // jpeg_write_scanlines advances next_scanline, which ends the loop after the same row has gone
    // in eight times.
    while (info.next_scanline < 8) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    // The buffer belongs to the caller and jpeg_destroy_compress does not release it, so it is
    // freed here once copied.
    std::free(buffer);
    return out;
}

// A header or ASCII file, perhaps followed by binary samples.
Bytes text(const std::string& s, const Bytes& samples = {}) {
    // Binary samples come separately because a string made from a literal stops at the first zero
    // byte.
    Bytes out(s.begin(), s.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Works on its own copy, so the caller's bytes stay whole. keep must not exceed the size, or zeros
// would be added at the end.
Bytes cut(Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// Gives each test a directory of its own for the files it writes and removes it with its contents
// afterwards.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's files.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("image_io_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const Bytes& bytes) {
        const auto path = (dir_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before the path is returned for loading.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path dir_;
};

// One file that must load, with the image it must give.
struct Readable {
    const char* name;
    // A function, not the bytes, so the file is made inside the loop and a failure in making it is
    // reported under the case's name.
    std::function<Bytes()> file;
    std::uint32_t width;
    std::uint32_t channels;
    // Either every sample of the image or the samples of one pixel that repeats all over it.
    Bytes pixels;
    int tolerance;  // JPEG is lossy
};

// The 16-bit samples are multiples of 257, so both bytes are equal and scale exactly: 257 * 128 =
// 0x8080 gives 128. The Adobe CMYK case holds the same inks as the plain one but inverted, 255 -
// 128 = 127 and 255 - 64 = 191, so both must decode to the same colour.
TEST_F(LoaderTest, ReadsEveryLayoutAsEightBitGrayOrRgbOverWhite) {
    // 100 at alpha 128 over white: (100 * 128 + 255 * 127) / 255, rounded.
    const std::vector<Readable> cases = {
        {"gray_alpha.png", [] { return png_file(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 3, {0, 0, 0, 255, 100, 128}); }, 3, 1,
         {255, 0, 177}, 0},
        {"rgba.png", [] { return png_file(PNG_COLOR_TYPE_RGBA, 8, 2, {0, 0, 0, 0, 10, 20, 30, 255}); }, 2, 3,
         {255, 255, 255, 10, 20, 30}, 0},
        {"gray16.png", [] { return png_file(PNG_COLOR_TYPE_GRAY, 16, 3, {0, 257 * 128, 65535}); }, 3, 1,
         {0, 128, 255}, 0},
        {"rgb16.png", [] { return png_file(PNG_COLOR_TYPE_RGB, 16, 1, {257 * 10, 257 * 200, 65535}); }, 1, 3,
         {10, 200, 255}, 0},
        {"gray16.pgm", [] { return text("P5\n3 1\n65535\n", {0, 0, 0x80, 0x80, 0xff, 0xff}); }, 3, 1,
         {0, 128, 255}, 0},
        {"rgb16.ppm", [] { return text("P6 1 1 65535 ", {10, 10, 200, 200, 0xff, 0xff}); }, 1, 3,
         {10, 200, 255}, 0},
        // 8 of 15 scales to 136.
        {"ascii.pgm", [] { return text("P2\n# a comment\n3 1\n15\n0 15\n8\n"); }, 3, 1, {0, 255, 136}, 0},
        {"ascii.ppm", [] { return text("P3 2 1 255 1 2 3 250 251 252"); }, 2, 3, {1, 2, 3, 250, 251, 252}, 0},
        {"rgb.jpg", [] { return jpeg_file(JCS_RGB, {200, 40, 90}, false); }, 8, 3, {200, 40, 90}, 2},
        {"gray.jpg", [] { return jpeg_file(JCS_GRAYSCALE, {77}, false); }, 8, 1, {77}, 1},
        // Half magenta ink under a quarter of black: red and blue keep 191, green keeps 96.
        {"cmyk.jpg", [] { return jpeg_file(JCS_CMYK, {0, 128, 0, 64}, false); }, 8, 3, {191, 96, 191}, 3},
        {"cmyk_adobe.jpg", [] { return jpeg_file(JCS_CMYK, {255, 127, 255, 191}, true); }, 8, 3, {191, 96, 191}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string error;
        ASSERT_TRUE(load_image(write(c.name, c.file()), image, error)) << error;
        EXPECT_EQ(image.width, c.width);
        ASSERT_EQ(image.channels, c.channels);
        // A one-colour JPEG is checked at every pixel against its one colour.
        const std::size_t expected = std::size_t{image.width} * image.height * image.channels;
        // An assertion that stops the test, since the loop below indexes pixels up to this count.
        ASSERT_EQ(image.pixels.size(), expected);
        // The remainder repeats the expected pixel: in the RGB JPEG, sample 4 is held against
        // entry 4 % 3 = 1, the green 40.
        for (std::size_t i = 0; i < expected; ++i)
            EXPECT_NEAR(image.pixels[i], c.pixels[i % c.pixels.size()], c.tolerance) << "sample " << i;
    }
}

TEST_F(LoaderTest, SaysWhatIsWrongWithAFile) {
    const Bytes png = png_file(PNG_COLOR_TYPE_GRAY, 8, 64, std::vector<std::uint16_t>(64, 9));
    const Bytes jpeg = jpeg_file(JCS_RGB, {1, 2, 3}, false);
    // The huge files carry no samples, so their size has to be refused from the header, before the
    // data is found missing. 4000000 * 4000000 does not fit in 32 bits, which catches a pixel
    // count that wraps. The PNG loses 20 bytes: its 12-byte end chunk and the last 8 bytes of the
    // chunk before.
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"zero_width.pgm", text("P5\n0 4\n255\n"), "image has zero width"},
        {"zero_height.ppm", text("P3 4 0 255\n"), "image has zero height"},
        {"huge.pgm", text("P5\n8193 4096\n255\n"), "image of 8193x4096 pixels exceeds the library's limit"},
        {"huge_sides.pgm", text("P2 4000000 4000000 255\n"),
         "image of 4000000x4000000 pixels exceeds the library's limit"},
        {"short.pgm", text("P5\n4 4\n255\n0123456789"), "truncated PGM/PPM file"},
        {"short_header.pgm", text("P5\n4 4"), "truncated PGM/PPM file"},
        {"short_ascii.pgm", text("P2 4 1 255 1 2 3"), "truncated PGM/PPM file"},
        {"bad_maxval.pgm", text("P5 1 1 0 x"), "maximum sample value 0 is outside 1-65535"},
        {"above_max.pgm", text("P2 2 1 15 3 16"), "sample 16 above the maximum value 15"},
        {"short.png", cut(png, png.size() - 20), "truncated PNG file"},
        {"short.jpg", cut(jpeg, jpeg.size() / 2), "truncated JPEG file"},
        {"empty.png", {}, "empty file"},
        {"notes.txt", text("not an image"), "unknown image format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(c.name, c.bytes);
        Image image;
        std::string error;
        EXPECT_FALSE(load_image(path, image, error));
        // Searching backwards from position 0 can match only there, so this asks that the message
        // begin with the path.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refused file must leave no partly decoded pixels behind.
        EXPECT_TRUE(image.pixels.empty());
    }

    Image image;
    std::string error;
    EXPECT_FALSE(load_image(dir_.string(), image, error));
    EXPECT_EQ(error, dir_.string() + ": is a directory, not an image file");
    EXPECT_FALSE(load_image((dir_ / "absent.png").string(), image, error));
    // Only this part of the message is fixed; whatever else it says is left open.
    EXPECT_NE(error.find("cannot open file"), std::string::npos) << error;
}

}  // namespace
}  // namespace brontive::tools
