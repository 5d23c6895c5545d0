#include "image_io.h"

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>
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
    struct stat info;
    if (fstat(fileno(f.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = path + ": is a directory, not an image file";
        return false;
    }
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    if (std::ferror(f.get())) {
        error = path + ": read error: " + std::strerror(errno);
        return false;
    }
    if (bytes.empty()) {
        error = path + ": empty file";
        return false;
    }
    return true;
}

// Refuses an image without pixels, and one too large for the library, before its pixels are
// allocated. Returns an empty text when the size can be loaded.
std::string size_problem(std::uint64_t width, std::uint64_t height) {
    if (width == 0) return "image has zero width";
    if (height == 0) return "image has zero height";
    if (width * height > kMaxPixels)
        return "image of " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels exceeds the library's limit of 32 megapixels";
    return {};
}

bool start_image(const std::string& path, std::uint64_t width, std::uint64_t height, std::uint32_t channels,
                 Image& image, std::string& error) {
    if (auto problem = size_problem(width, height); !problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.channels = channels;
    image.pixels.assign(width * height * channels, 0);
    return true;
}

std::uint8_t scale_to_byte(std::uint32_t value, std::uint32_t maxval) {
    return static_cast<std::uint8_t>((value * 255u + maxval / 2) / maxval);
}

// Gray+alpha (2 channels) becomes gray and RGBA (4) becomes RGB, each pixel laid over white.
void composite_onto_white(Image& image) {
    if (image.channels != 2 && image.channels != 4) return;
    const std::uint32_t colours = image.channels - 1;
    const std::size_t n = std::size_t{image.width} * image.height;
    const std::uint8_t* in = image.pixels.data();
    std::uint8_t* out = image.pixels.data();
    for (std::size_t i = 0; i < n; ++i, in += image.channels) {
        const std::uint32_t alpha = in[colours];
        for (std::uint32_t c = 0; c < colours; ++c)
            *out++ = static_cast<std::uint8_t>((in[c] * alpha + 255u * (255u - alpha) + 127u) / 255u);
    }
    image.channels = colours;
    image.pixels.resize(n * colours);
}

struct PngSource {
    const std::vector<std::uint8_t>& bytes;
    std::size_t pos = 0;
    std::string message;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->bytes.size() - source->pos < count) png_error(png, "truncated file");
    std::memcpy(out, source->bytes.data() + source->pos, count);
    source->pos += count;
}

void png_fail(png_structp png, png_const_charp message) {
    static_cast<PngSource*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

bool load_png(const std::string& path, const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
    PngSource source{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_fail, png_ignore_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = path + ": out of memory";
        return false;
    }
    std::vector<png_bytep> rows;
    bool size_ok = true;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + (source.message == "truncated file" ? ": truncated PNG file"
                                                           : ": not a readable PNG file: " + source.message);
        return false;
    }
    png_set_read_fn(png, &source, png_read_bytes);
    png_read_info(png, info);
    // Plain scaling of 16-bit samples (no gamma conversion); palettes, low bit depths and tRNS
    // transparency become 8-bit gray, RGB and alpha channels.
    png_set_scale_16(png);
    png_set_expand(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::uint32_t channels = png_get_channels(png, info);
    size_ok = png_get_rowbytes(png, info) == std::size_t{png_get_image_width(png, info)} * channels &&
              start_image(path, png_get_image_width(png, info), png_get_image_height(png, info), channels, image,
                          error);
    if (size_ok) {
        rows.resize(image.height);
        for (std::uint32_t y = 0; y < image.height; ++y)
            rows[y] = image.pixels.data() + std::size_t{y} * image.width * channels;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    } else if (error.empty()) {
        error = path + ": unsupported PNG pixel layout";
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return size_ok;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

void jpeg_fail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings about corrupt data still leave a usable image; running out of data does not.
void jpeg_warn(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(info->err)->truncated = true;
}

std::uint8_t product_byte(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint8_t>((a * b + 127u) / 255u); }

bool load_jpeg(const std::string& path, const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_warn;
    err.message[0] = 0;
    err.truncated = false;
    std::vector<std::uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        error = path + (err.truncated ? std::string(": truncated JPEG file")
                                      : std::string(": not a readable JPEG file: ") + err.message);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    bool ok = true;
    const bool cmyk = info.num_components == 4;
    switch (info.num_components) {
        case 1: info.out_color_space = JCS_GRAYSCALE; break;
        case 3: info.out_color_space = JCS_RGB; break;
        // libjpeg turns YCCK into CMYK; CMYK becomes RGB below.
        case 4: info.out_color_space = JCS_CMYK; break;
        default:
            error = path + ": unsupported JPEG file with " + std::to_string(info.num_components) + " components";
            ok = false;
    }
    ok = ok && start_image(path, info.image_width, info.image_height, cmyk ? 3 : info.num_components, image, error);
    if (ok) {
        jpeg_start_decompress(&info);
        const std::size_t stride = std::size_t{image.width} * image.channels;
        row.resize(std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components));
        // Adobe's CMYK files store every ink inverted (0 is full ink); others store ink as is.
        const bool inverted = info.saw_Adobe_marker;
        while (info.output_scanline < info.output_height) {
            std::uint8_t* out = image.pixels.data() + stride * info.output_scanline;
            JSAMPROW target = cmyk ? row.data() : out;
            if (jpeg_read_scanlines(&info, &target, 1) != 1) break;
            if (!cmyk) continue;
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const std::uint8_t* ink = row.data() + std::size_t{x} * 4;
                const std::uint32_t k = inverted ? ink[3] : 255u - ink[3];
                for (int c = 0; c < 3; ++c) out[x * 3 + c] = product_byte(inverted ? ink[c] : 255u - ink[c], k);
            }
        }
        jpeg_finish_decompress(&info);
        if (err.truncated) {
            error = path + ": truncated JPEG file";
            ok = false;
        }
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

// PGM and PPM, binary (P5, P6) or ASCII (P2, P3), with a maximum sample value up to 65535.
bool load_pnm(const std::string& path, const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
    const bool ascii = bytes[1] == '2' || bytes[1] == '3';
    const std::uint32_t channels = bytes[1] == '2' || bytes[1] == '5' ? 1 : 3;
    std::size_t pos = 2;
    auto skip_space = [&] {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (std::isspace(bytes[pos])) {
                ++pos;
            } else {
                break;
            }
        }
    };
    auto next_number = [&](std::uint32_t& out) {
        skip_space();
        if (pos >= bytes.size() || !std::isdigit(bytes[pos])) return false;
        out = 0;
        while (pos < bytes.size() && std::isdigit(bytes[pos])) {
            out = out * 10 + static_cast<std::uint32_t>(bytes[pos] - '0');
            if (out > 1000000) return false;
            ++pos;
        }
        return true;
    };
    std::uint32_t width, height, maxval;
    if (!next_number(width) || !next_number(height) || !next_number(maxval) || pos >= bytes.size() ||
        !std::isspace(bytes[pos])) {
        error = path + (pos >= bytes.size() ? ": truncated PGM/PPM file" : ": not a readable PGM/PPM file: bad header");
        return false;
    }
    if (maxval == 0 || maxval > 65535) {
        error = path + ": not a readable PGM/PPM file: maximum sample value " + std::to_string(maxval) +
                " is outside 1-65535";
        return false;
    }
    ++pos;  // the single whitespace byte after the header
    const std::size_t remaining = bytes.size() - pos;
    const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
    const std::uint64_t samples = std::uint64_t{width} * height * channels;
    // Each ASCII sample takes a digit and a separator, the last one perhaps only its digit.
    const bool truncated = ascii ? samples > remaining / 2 + 1 : samples > remaining / sample_bytes;
    if (auto problem = size_problem(width, height); !problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    if (truncated) {
        error = path + ": truncated PGM/PPM file";
        return false;
    }
    if (!start_image(path, width, height, channels, image, error)) return false;
    for (auto& p : image.pixels) {
        std::uint32_t value = 0;
        if (ascii) {
            if (!next_number(value)) {
                error = path + (pos >= bytes.size() ? ": truncated PGM/PPM file"
                                                    : ": not a readable PGM/PPM file: bad sample");
                return false;
            }
        } else {
            value = sample_bytes == 2 ? std::uint32_t{bytes[pos]} << 8 | bytes[pos + 1] : bytes[pos];
            pos += sample_bytes;
        }
        if (value > maxval) {
            error = path + ": not a readable PGM/PPM file: sample " + std::to_string(value) +
                    " above the maximum value " + std::to_string(maxval);
            return false;
        }
        p = maxval == 255 ? static_cast<std::uint8_t>(value) : scale_to_byte(value, maxval);
    }
    return true;
}

}  // namespace

bool load_image(const std::string& path, Image& image, std::string& error) {
    std::vector<std::uint8_t> bytes;
    image = Image{};
    error.clear();
    if (!read_all(path, bytes, error)) return false;
    bool ok = false;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        ok = load_png(path, bytes, image, error);
    } else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        ok = load_jpeg(path, bytes, image, error);
    } else if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] != 0 && std::strchr("2356", bytes[1])) {
        ok = load_pnm(path, bytes, image, error);
    } else {
        error = path + ": unknown image format (PNG, JPEG, PGM and PPM are read)";
    }
    if (!ok) {
        image = Image{};
        return false;
    }
    composite_onto_white(image);
    return true;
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
