#include "image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace brontive::tools {
namespace {

// The file being loaded, read front to back in blocks, so that a file is refused by its first
// bytes before the rest is read and no more of it is held than the decoder needs. Reading stops
// with `too_large` set once more than kMaxFileBytes would be read.
class Input {
public:
    explicit Input(const std::string& path) : path_(path) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (file_ && file_ != stdin) std::fclose(file_);
    }

    // The name messages begin with.
    const std::string& name() const { return name_; }

    bool open(std::string& error) {
        if (path_ == "-") {
            file_ = stdin;
            name_ = "standard input";
        } else {
            file_ = std::fopen(path_.c_str(), "rb");
            name_ = path_;
            if (!file_) {
                error = name_ + ": cannot open file: " + std::strerror(errno);
                return false;
            }
        }
        struct stat info;
        if (fstat(fileno(file_), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                error = name_ + ": is a directory, not an image file";
                return false;
            }
            if (S_ISREG(info.st_mode)) {
                size_ = static_cast<std::uint64_t>(info.st_size);
                if (*size_ > kMaxFileBytes) {
                    error = name_ + ": file of " + std::to_string(*size_) + " bytes is " + too_large_text();
                    return false;
                }
            }
        }
        return true;
    }

    // Makes at least n bytes (fewer at the end of the file) available at data() without consuming
    // them; n is at most the block size.
    std::size_t peek(std::size_t n) {
        if (end_ - pos_ < n) fill();
        return std::min(n, end_ - pos_);
    }
    const std::uint8_t* data() const { return block_.data() + pos_; }

    // Copies up to n bytes to out; fewer only at the end of the file, on a read error or past the
    // size limit.
    std::size_t read(std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (pos_ == end_ && !fill()) break;
            const std::size_t take = std::min(n - done, end_ - pos_);
            std::memcpy(out + done, block_.data() + pos_, take);
            pos_ += take;
            done += take;
        }
        return done;
    }

    // The next byte, or -1 at the end of the file.
    int get() {
        if (pos_ == end_ && !fill()) return -1;
        return block_[pos_++];
    }

    // The bytes not yet consumed, when the file's size is known.
    std::optional<std::uint64_t> remaining() const {
        if (!size_) return std::nullopt;
        const std::uint64_t consumed = read_ - (end_ - pos_);
        return *size_ > consumed ? *size_ - consumed : 0;
    }

    bool too_large() const { return too_large_; }

    // Why reading stopped early: the size limit or a read error; empty at the true end of the file.
    std::string stop_reason() const {
        if (too_large_) return name_ + ": " + too_large_text();
        if (read_error_) return name_ + ": read error: " + std::strerror(read_errno_);
        return {};
    }

private:
    static std::string too_large_text() {
        return "larger than any image this tool reads (" + std::to_string(kMaxFileBytes) + " bytes)";
    }

    // Moves the unconsumed bytes to the front and reads more after them; false when nothing more
    // comes.
    bool fill() {
        if (too_large_ || read_error_ || !file_) return false;
        std::memmove(block_.data(), block_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        const std::size_t room = block_.size() - end_;
        // One byte past the limit is asked for to tell a file of exactly the limit from a longer one.
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(room, kMaxFileBytes + 1 - read_));
        const std::size_t got = std::fread(block_.data() + end_, 1, ask, file_);
        if (got < ask && std::ferror(file_)) {
            read_error_ = true;
            read_errno_ = errno;
        }
        read_ += got;
        if (read_ > kMaxFileBytes) {
            too_large_ = true;
            end_ = pos_ = 0;
            return false;
        }
        end_ += got;
        return got > 0;
    }

    std::string path_;
    std::string name_;
    std::FILE* file_ = nullptr;
    std::optional<std::uint64_t> size_;
    std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(65536);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t read_ = 0;  // bytes taken from the file so far
    bool too_large_ = false;
    bool read_error_ = false;
    int read_errno_ = 0;
};

// Refuses an image without pixels, and one too large for the library, before its pixels are
// allocated. Returns an empty text when the size can be loaded.
std::string size_problem(std::uint64_t width, std::uint64_t height) {
    if (width == 0) return "image has zero width";
    if (height == 0) return "image has zero height";
    if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels)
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
    Input& input;
    std::string message;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->input.read(out, count) < count) png_error(png, "truncated file");
}

void png_fail(png_structp png, png_const_charp message) {
    static_cast<PngSource*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

bool load_png(Input& input, Image& image, std::string& error) {
    const std::string& path = input.name();
    PngSource source{input, {}};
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
        error = input.stop_reason();
        if (error.empty())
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

// Feeds libjpeg from the input a block at a time. At the end of the file it supplies an end
// marker and warns, as libjpeg's own sources do, so that a truncated file is noticed.
struct JpegSource {
    jpeg_source_mgr mgr;
    Input* input;
    JOCTET block[65536];
};

void jpeg_source_init(j_decompress_ptr) {}

boolean jpeg_source_fill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    std::size_t n = source->input->read(source->block, sizeof source->block);
    if (n == 0) {
        if (source->input->too_large()) ERREXIT(info, JERR_INPUT_EOF);
        WARNMS(info, JWRN_JPEG_EOF);
        source->block[0] = 0xFF;
        source->block[1] = JPEG_EOI;
        n = 2;
    }
    source->mgr.next_input_byte = source->block;
    source->mgr.bytes_in_buffer = n;
    return TRUE;
}

void jpeg_source_skip(j_decompress_ptr info, long count) {
    auto& mgr = *info->src;
    while (count > static_cast<long>(mgr.bytes_in_buffer)) {
        count -= static_cast<long>(mgr.bytes_in_buffer);
        jpeg_source_fill(info);
    }
    if (count > 0) {
        mgr.next_input_byte += count;
        mgr.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void jpeg_source_term(j_decompress_ptr) {}

std::uint8_t product_byte(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint8_t>((a * b + 127u) / 255u); }

bool load_jpeg(Input& input, Image& image, std::string& error) {
    const std::string& path = input.name();
    jpeg_decompress_struct info;
    JpegSource source;
    source.mgr.init_source = jpeg_source_init;
    source.mgr.fill_input_buffer = jpeg_source_fill;
    source.mgr.skip_input_data = jpeg_source_skip;
    source.mgr.resync_to_restart = jpeg_resync_to_restart;
    source.mgr.term_source = jpeg_source_term;
    source.mgr.next_input_byte = nullptr;
    source.mgr.bytes_in_buffer = 0;
    source.input = &input;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_warn;
    err.message[0] = 0;
    err.truncated = false;
    std::vector<std::uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        error = input.stop_reason();
        if (error.empty())
            error = path + (err.truncated ? std::string(": truncated JPEG file")
                                          : std::string(": not a readable JPEG file: ") + err.message);
        return false;
    }
    jpeg_create_decompress(&info);
    info.src = &source.mgr;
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
            error = input.stop_reason();
            if (error.empty()) error = path + ": truncated JPEG file";
            ok = false;
        }
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

// PGM and PPM, binary (P5, P6) or ASCII (P2, P3), with a maximum sample value up to 65535.
bool load_pnm(Input& input, Image& image, std::string& error) {
    const std::string& path = input.name();
    input.get();  // 'P'
    const int kind = input.get();
    const bool ascii = kind == '2' || kind == '3';
    const std::uint32_t channels = kind == '2' || kind == '5' ? 1 : 3;
    int c = input.get();
    auto skip_space = [&] {
        while (c >= 0) {
            if (c == '#') {
                while (c >= 0 && c != '\n') c = input.get();
            } else if (std::isspace(c)) {
                c = input.get();
            } else {
                break;
            }
        }
    };
    // A number too long for 64 bits keeps the largest value, which every limit refuses.
    auto next_number = [&](std::uint64_t& out) {
        skip_space();
        if (c < 0 || !std::isdigit(c)) return false;
        out = 0;
        for (; c >= 0 && std::isdigit(c); c = input.get()) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            out = out > (UINT64_MAX - digit) / 10 ? UINT64_MAX : out * 10 + digit;
        }
        return true;
    };
    auto read_failure = [&](const char* problem) {
        error = input.stop_reason();
        if (error.empty()) error = path + (c < 0 ? ": truncated PGM/PPM file" : problem);
        return false;
    };
    std::uint64_t width, height, maxval;
    // The header ends with the single whitespace byte c holds.
    if (!next_number(width) || !next_number(height) || !next_number(maxval) || c < 0 || !std::isspace(c))
        return read_failure(": not a readable PGM/PPM file: bad header");
    if (maxval == 0 || maxval > 65535) {
        error = path + ": not a readable PGM/PPM file: maximum sample value " + std::to_string(maxval) +
                " is outside 1-65535";
        return false;
    }
    if (auto problem = size_problem(width, height); !problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
    const std::uint64_t samples = width * height * channels;
    // A file whose size is known is refused as truncated before its pixels are allocated. Each
    // ASCII sample takes a digit and a separator, the last one perhaps only its digit.
    if (const auto remaining = input.remaining();
        remaining && (ascii ? samples > *remaining / 2 + 1 : samples > *remaining / sample_bytes)) {
        error = path + ": truncated PGM/PPM file";
        return false;
    }
    if (!start_image(path, width, height, channels, image, error)) return false;
    std::vector<std::uint8_t> row(ascii ? 0 : static_cast<std::size_t>(width) * channels * sample_bytes);
    std::size_t in_row = row.size();
    for (auto& p : image.pixels) {
        std::uint64_t value = 0;
        if (ascii) {
            if (!next_number(value)) return read_failure(": not a readable PGM/PPM file: bad sample");
        } else {
            if (in_row == row.size()) {
                if (input.read(row.data(), row.size()) < row.size()) {
                    c = -1;
                    return read_failure("");
                }
                in_row = 0;
            }
            value = sample_bytes == 2 ? std::uint64_t{row[in_row]} << 8 | row[in_row + 1] : row[in_row];
            in_row += sample_bytes;
        }
        if (value > maxval) {
            error = path + ": not a readable PGM/PPM file: sample " + std::to_string(value) +
                    " above the maximum value " + std::to_string(maxval);
            return false;
        }
        p = maxval == 255 ? static_cast<std::uint8_t>(value)
                          : scale_to_byte(static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(maxval));
    }
    return true;
}

}  // namespace

bool load_image(const std::string& path, Image& image, std::string& error) {
    image = Image{};
    error.clear();
    Input input(path);
    if (!input.open(error)) return false;
    const std::size_t head = input.peek(8);
    const std::uint8_t* bytes = input.data();
    bool ok = false;
    if (head == 0) {
        error = input.stop_reason();
        if (error.empty()) error = input.name() + ": empty file";
    } else if (head >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0) {
        ok = load_png(input, image, error);
    } else if (head >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        ok = load_jpeg(input, image, error);
    } else if (head >= 2 && bytes[0] == 'P' && bytes[1] != 0 && std::strchr("2356", bytes[1])) {
        ok = load_pnm(input, image, error);
    } else {
        error = input.name() + ": unknown image format (PNG, JPEG, PGM and PPM are read)";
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
