#include "multiformat/eci_text/encoding.h"

#include <cerrno>
#include <cstddef>
#include <iconv.h>

namespace brontive::multiformat::encoding {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A conversion step that ends the input, so that iconv writes out what it still holds.
constexpr bool kFlush = true;
constexpr bool kFeed = false;
// utf32's byte order.
constexpr bool kBigEndian = true;
constexpr bool kLittleEndian = false;

// One conversion descriptor of the C library, from a named character set to UTF-8. The
// descriptor lives exactly as long as the object, so no conversion state crosses calls.
class Converter {
public:
    explicit Converter(const char* charset) : descriptor_(iconv_open("UTF-8", charset)) {}
    ~Converter() {
        if (open()) iconv_close(descriptor_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The text, or nothing when the bytes hold a malformed, incomplete or unmappable sequence
    // (or the C library does not know the set).
    std::optional<std::string> convert(Bytes bytes) {
        if (!open()) return std::nullopt;
        std::string out(bytes.size() * 4 + 16, '\0');
        std::size_t used = 0;
        // iconv's prototype takes a non-const input pointer but only reads through it.
        char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        std::size_t in_left = bytes.size();
        auto step = [&](bool flush) -> bool {
            for (;;) {
                char* out_pos = out.data() + used;
                std::size_t out_left = out.size() - used;
                std::size_t r = flush ? iconv(descriptor_, nullptr, nullptr, &out_pos, &out_left)
                                      : iconv(descriptor_, &in, &in_left, &out_pos, &out_left);
                used = static_cast<std::size_t>(out_pos - out.data());
                if (r == static_cast<std::size_t>(-1)) {
                    if (errno != E2BIG) return false;  // EILSEQ or EINVAL: malformed or cut short
                    out.resize(out.size() * 2);
                    continue;
                }
                // A positive count means characters were replaced by approximations: the set
                // could not represent the input faithfully.
                if (r != 0) return false;
                if (flush || in_left == 0) return true;
            }
        };
        if (in_left > 0 && !step(kFeed)) return std::nullopt;
        if (!step(kFlush)) return std::nullopt;
        out.resize(used);
        return out;
    }

private:
    bool open() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t descriptor_;
};

std::optional<std::string> convert(const char* charset, Bytes bytes) {
    Converter converter(charset);
    return converter.convert(bytes);
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string as_bytes_text(Bytes bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string latin1(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) append_utf8(out, b);
    return out;
}

// Upper half of IBM code page 437 (bytes 0x80-0xFF).
constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

std::string cp437(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) append_utf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
    return out;
}

std::optional<std::string> ascii(Bytes bytes) {
    for (std::uint8_t b : bytes) {
        if (b >= 0x80) return std::nullopt;
    }
    return as_bytes_text(bytes);
}

std::optional<std::string> utf8(Bytes bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return as_bytes_text(bytes);
}

std::optional<std::string> utf32(Bytes bytes, bool big_endian) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint32_t b = bytes[i + (big_endian ? k : 3 - k)];
            cp = (cp << 8) | b;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        append_utf8(out, cp);
    }
    return out;
}

// The ISO sets 8859-9 and 8859-11 agree with their windows relatives above 0x9F but keep the
// C1 controls at 0x80-0x9F, where the windows sets put printable characters.
std::optional<std::string> iso_over_windows(Bytes bytes, const char* windows_charset) {
    Converter converter(windows_charset);
    std::string out;
    std::size_t start = 0;
    auto flush_run = [&](std::size_t end) -> bool {
        if (end == start) return true;
        // Single-byte sets are stateless, so a run converts exactly as its bytes one by one.
        auto text = converter.convert(bytes.subspan(start, end - start));
        if (!text) return false;
        out += *text;
        return true;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] >= 0x80 && bytes[i] <= 0x9F) {
            if (!flush_run(i)) return std::nullopt;
            append_utf8(out, bytes[i]);
            start = i + 1;
        }
    }
    if (!flush_run(bytes.size())) return std::nullopt;
    return out;
}

bool starts_with(Bytes bytes, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t b : prefix) {
        if (bytes[i++] != b) return false;
    }
    return true;
}

// A byte-order mark at the start names the set of the bytes after it. Returns false when there
// is no mark; otherwise `text` holds the decoding of the rest (nothing when it is malformed).
bool decode_after_mark(Bytes bytes, std::optional<std::string>& text) {
    if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
        text = utf8(bytes.subspan(3));
        return true;
    }
    if (starts_with(bytes, {0xFF, 0xFE})) {
        text = convert("UTF-16LE", bytes.subspan(2));
        return true;
    }
    if (starts_with(bytes, {0xFE, 0xFF})) {
        text = convert("UTF-16BE", bytes.subspan(2));
        return true;
    }
    return false;
}

std::string decode_without_eci(Bytes bytes) {
    if (is_valid_utf8(bytes)) return as_bytes_text(bytes);
    std::optional<std::string> text;
    if (!decode_after_mark(bytes, text)) text = convert("SHIFT_JIS", bytes);
    if (text) return *text;
    return latin1(bytes);
}

std::optional<std::string> decode_with_converter(Bytes bytes, const char* charset) {
    std::optional<std::string> text;
    if (decode_after_mark(bytes, text)) return text;
    return convert(charset, bytes);
}

// Character sets that the C library converts, by ECI assignment number.
const char* converter_charset(std::uint64_t eci) {
    switch (eci) {
        case 4: return "ISO-8859-2";
        case 5: return "ISO-8859-3";
        case 6: return "ISO-8859-4";
        case 7: return "ISO-8859-5";
        case 8: return "ISO-8859-6";
        case 9: return "ISO-8859-7";
        case 10: return "ISO-8859-8";
        case 12: return "ISO-8859-10";
        case 15: return "ISO-8859-13";
        case 16: return "ISO-8859-14";
        case 17: return "ISO-8859-15";
        case 18: return "ISO-8859-16";
        case 20: return "SHIFT_JIS";
        case 21: return "WINDOWS-1250";
        case 22: return "WINDOWS-1251";
        case 23: return "WINDOWS-1252";
        case 24: return "WINDOWS-1256";
        case 25: return "UTF-16BE";
        case 28: return "BIG5";
        case 29:
        case 31: return "GBK";
        case 30: return "EUC-KR";
        case 32: return "GB18030";
        case 33: return "UTF-16LE";
        default: return nullptr;
    }
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) lo = 0xA0;          // no overlong forms
            if (b == 0xED) hi = 0x9F;          // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) lo = 0x90;          // no overlong forms
            if (b == 0xF4) hi = 0x8F;          // nothing above U+10FFFF
        } else {
            return false;
        }
        if (n - i - 1 < extra) return false;
        if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t has_eci,
                                  std::uint64_t eci) {
    if ((has_eci & 1) == 0) return decode_without_eci(bytes);
    switch (eci) {
        case 0:
        case 2: return cp437(bytes);
        case 1:
        case 3:
        case 899: return latin1(bytes);
        case 11: return iso_over_windows(bytes, "WINDOWS-1254");
        case 13: return iso_over_windows(bytes, "WINDOWS-874");
        case 26: return utf8(bytes);
        case 27:
        case 170: return ascii(bytes);
        case 34: return utf32(bytes, kBigEndian);
        case 35: return utf32(bytes, kLittleEndian);
        default: break;
    }
    const char* charset = converter_charset(eci);
    if (charset == nullptr) return std::nullopt;
    return decode_with_converter(bytes, charset);
}

bool append_segment(std::string& text, std::span<const std::uint8_t> bytes, std::size_t segment_start,
                    std::uint64_t eci) {
    if (segment_start > bytes.size()) return false;
    auto decoded = decode(bytes.subspan(segment_start), 1, eci);
    if (!decoded) return false;
    text += *decoded;
    return true;
}

}  // namespace brontive::multiformat::encoding
