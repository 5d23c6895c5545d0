#include "image_io.h"

#include <cstdio>
#include <cstring>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace brontive::tools {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool read_all(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = path + ": cannot open file: " + std::strerror(errno);
        return false;
    }
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    if (std::ferror(f.get())) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool load_png(const std::string& path, const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        error = path + ": not a readable PNG file: " + png.message;
        return false;
    }
    bool has_color = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    bool has_alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = has_color ? (has_alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : PNG_FORMAT_GRAY;
    image.width = png.width;
    image.height = png.height;
    image.channels = has_color ? (has_alpha ? 4 : 3) : 1;
    image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        error = path + ": not a readable PNG file: " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

bool load_jpeg(const std::string& path, const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        error = path + ": not a readable JPEG file: " + err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.channels = static_cast<std::uint32_t>(info.output_components);
    std::size_t stride = std::size_t{image.width} * image.channels;
    image.pixels.assign(stride * image.height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Binary PGM (P5) and PPM (P6) with a maximum value of at most 255.
bool load_pnm(const std::string& path, const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
    std::size_t pos = 2;
    auto next_number = [&](unsigned long& out) {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (std::isspace(bytes[pos])) {
                ++pos;
            } else {
                break;
            }
        }
        if (pos >= bytes.size() || !std::isdigit(bytes[pos])) return false;
        out = 0;
        while (pos < bytes.size() && std::isdigit(bytes[pos])) {
            out = out * 10 + (bytes[pos] - '0');
            if (out > 1000000) return false;
            ++pos;
        }
        return true;
    };
    unsigned long w, h, maxval;
    if (!next_number(w) || !next_number(h) || !next_number(maxval) || maxval == 0 || maxval > 255 ||
        pos >= bytes.size()) {
        error = path + ": not a readable PGM/PPM file";
        return false;
    }
    ++pos;  // the single whitespace byte after the header
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    image.channels = bytes[1] == '5' ? 1 : 3;
    std::size_t size = std::size_t{image.width} * image.height * image.channels;
    if (bytes.size() - pos < size) {
        error = path + ": truncated PGM/PPM file";
        return false;
    }
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
    if (maxval != 255) {
        for (auto& p : image.pixels) p = static_cast<std::uint8_t>((p * 255u + maxval / 2) / maxval);
    }
    return true;
}

}  // namespace

bool load_image(const std::string& path, Image& image, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_all(path, bytes, error)) return false;
    image = Image{};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return load_png(path, bytes, image, error);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return load_jpeg(path, bytes, image, error);
    if (bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6'))
        return load_pnm(path, bytes, image, error);
    error = path + ": unknown image format (PNG, JPEG, PGM and PPM are read)";
    return false;
}

Image to_gray(const Image& image) {
    if (image.channels == 1) return image;
    Image gray;
    gray.width = image.width;
    gray.height = image.height;
    gray.channels = 1;
    std::size_t n = std::size_t{image.width} * image.height;
    gray.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = image.pixels.data() + i * image.channels;
        double v = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        gray.pixels[i] = static_cast<std::uint8_t>(v + 0.5 > 255.0 ? 255.0 : v + 0.5);
    }
    return gray;
}

}  // namespace brontive::tools
