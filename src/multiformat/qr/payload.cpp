/*
 * Interprets the corrected data codewords as a sequence of QR segments and packs the finished
 * payload into a detection. parse reads a four-bit mode at a time through one BitReader, whose
 * position is shared by the segment readers. Header modes update state that affects later
 * segments, while data modes fill a temporary segment that is converted to text and appended after
 * it has been read completely. Any malformed or truncated segment discards the whole result.
 */
#include "multiformat/qr/payload.h"

#include "multiformat/eci_text/encoding.h"
#include "multiformat/qr/tables.h"

namespace brontive::multiformat::qr {

// Moves the strings and vectors out of the payload, so the caller should not rely on their
// contents afterwards.
Detection to_detection(std::string_view format, Payload&& payload, const Quad& polygon, std::uint64_t support) {
    Detection d;
    d.format = std::string(format);
    d.text = std::move(payload.text);
    d.bytes = std::move(payload.bytes);
    d.structured_append = std::move(payload.structured_append);
    d.polygon = polygon;
    d.support = support;
    d.error = static_cast<float>(payload.corrected);
    d.reader_initialization = payload.reader_initialization;
    d.gs1 = payload.gs1;
    return d;
}
namespace {

// A character's index is its code value: digits are 0 to 9, letters 10 to 35, the space 36 and the
// colon 44.
constexpr char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
constexpr std::uint8_t kGroupSeparator = 0x1D;

// ECI assignment numbers of the character sets that the fixed-set modes imply.
constexpr std::uint64_t kEciLatin1 = 3;
constexpr std::uint64_t kEciShiftJis = 20;
constexpr std::uint64_t kEciGbk = 29;

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    // Cannot wrap, because read advances position_ after checking that enough bits are left.
    std::uint64_t remaining() const { return data_.size() * 8 - position_; }

    // The next `count` bits (at most 32), most significant first; nothing when too few remain.
    std::optional<std::uint32_t> read(unsigned count) {
        // A failed read leaves the position where it was. On success bits may cross byte
        // boundaries: with 0x41 0x23, reading 4 bits gives 4 and reading 8 more gives 0x12.
        if (remaining() < count) return std::nullopt;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++position_) {
            const std::uint8_t byte = data_[static_cast<std::size_t>(position_ / 8)];
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
        }
        return value;
    }

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t position_ = 0;
};

bool read_numeric(BitReader& in, std::uint32_t count, std::vector<std::uint8_t>& out) {
    static constexpr unsigned kBits[4] = {0, 4, 7, 10};
    static constexpr std::uint32_t kLimit[4] = {1, 10, 100, 1000};
    while (count > 0) {
        // Digits come in groups of three, with a last group of one or two in fewer bits. Ten bits
        // can hold up to 1023, so values from 1000 are rejected below.
        const unsigned k = count < 3 ? count : 3;
        const auto value = in.read(kBits[k]);
        if (!value || *value >= kLimit[k]) return false;
        // Dividing from the highest place down keeps leading zeros: a three-digit group with value
        // 12 yields "012".
        for (std::uint32_t div = kLimit[k] / 10; div > 0; div /= 10) {
            out.push_back(static_cast<std::uint8_t>('0' + (*value / div) % 10));
        }
        count -= k;
    }
    return true;
}

bool read_alphanumeric(BitReader& in, std::uint32_t count, std::vector<std::uint8_t>& out) {
    for (; count >= 2; count -= 2) {
        const auto pair = in.read(11);
        // A pair is first * 45 + second, so 462 gives 10 and 12, which is "AC". Eleven bits reach
        // 2047, beyond the largest valid pair, 2024, and the check keeps the table index in range.
        if (!pair || *pair >= 45 * 45) return false;
        out.push_back(static_cast<std::uint8_t>(kAlphanumeric[*pair / 45]));
        out.push_back(static_cast<std::uint8_t>(kAlphanumeric[*pair % 45]));
    }
    if (count == 1) {
        const auto single = in.read(6);
        if (!single || *single >= 45) return false;
        out.push_back(static_cast<std::uint8_t>(kAlphanumeric[*single]));
    }
    return true;
}

// In GS1 mode "%" stands for the group separator and "%%" for a literal percent sign.
std::vector<std::uint8_t> translate_fnc1(const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
        } else if (i + 1 < in.size() && in[i + 1] == '%') {
            out.push_back('%');
            ++i;
        } else {
            out.push_back(kGroupSeparator);
        }
    }
    return out;
}

bool read_bytes(BitReader& in, std::uint32_t count, std::vector<std::uint8_t>& out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto byte = in.read(8);
        if (!byte) return false;
        out.push_back(static_cast<std::uint8_t>(*byte));
    }
    return true;
}

// Thirteen-bit double-byte characters: Shift_JIS kanji, or GB 2312 Hanzi.
bool read_double_byte(BitReader& in, std::uint32_t count, bool hanzi,
                      std::vector<std::uint8_t>& out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto value = in.read(13);
        if (!value) return false;
        std::uint32_t code;
        if (hanzi) {
            // The value packs two offsets in base 0x60. Adding 0xA1A1 or 0xA6A1 restores the two
            // bytes; the second base skips a gap in the lead bytes, so 0x3C0 becomes 0xB0A1.
            const std::uint32_t a = (*value / 0x60) * 256 + *value % 0x60;
            code = a + (a < 0x0A00 ? 0xA1A1 : 0xA6A1);
        } else {
            // Same scheme in base 0xC0: 0xD9F splits into 0x12 and 0x1F, and 0x121F + 0x8140 gives
            // 0x935F. The larger base moves later characters to the second lead-byte range.
            const std::uint32_t a = (*value / 0xC0) * 256 + *value % 0xC0;
            code = a + (a < 0x1F00 ? 0x8140 : 0xC140);
        }
        out.push_back(static_cast<std::uint8_t>(code >> 8));
        out.push_back(static_cast<std::uint8_t>(code & 0xFF));
    }
    return true;
}

}  // namespace

std::optional<ParseResult> parse(std::span<const std::uint8_t> data, std::uint64_t version) {
    if (data.empty() || version < kMinVersion || version > kMaxVersion) return std::nullopt;
    BitReader in(data);
    ParseResult result;
    // Stays in force for later byte segments until another designator replaces it; the other modes
    // ignore it.
    std::optional<std::uint64_t> eci;

    // Fewer than four leftover bits end the stream normally, since a full symbol may have no room
    // for a complete terminator.
    while (in.remaining() >= 4) {
        const std::uint32_t mode = *in.read(4);
        if (mode == 0) break;  // terminator; the pad codewords after it are not read
        switch (mode) {
            case 5:  // FNC1 in first position
                result.gs1 = true;
                continue;
            case 9:  // FNC1 in second position: its application indicator is not data
                if (!in.read(8)) return std::nullopt;
                result.gs1 = true;
                continue;
            case 7: {  // ECI designator of one, two or three bytes
                const auto c = in.read(8);
                if (!c) return std::nullopt;
                // The leading bits give the length: 0 means 7 value bits, 10 means 14 and 110
                // means 21. The bytes 0x83 0xE8 therefore give 3 * 256 + 232 = 1000.
                if (*c < 0x80) {
                    eci = *c;
                } else if ((*c >> 6) == 0b10) {
                    const auto next = in.read(8);
                    if (!next) return std::nullopt;
                    eci = (std::uint64_t{*c} & 0x3F) << 8 | *next;
                } else if ((*c >> 5) == 0b110) {
                    const auto next = in.read(16);
                    if (!next) return std::nullopt;
                    eci = (std::uint64_t{*c} & 0x1F) << 16 | *next;
                } else {
                    return std::nullopt;
                }
                continue;
            }
            case 3: {  // structured append: only before any data
                if (result.structured_append || !result.bytes.empty()) return std::nullopt;
                const auto position = in.read(4);
                if (!position) return std::nullopt;
                const auto last = in.read(4);
                if (!last) return std::nullopt;
                const auto parity = in.read(8);
                if (!parity || *position > *last) return std::nullopt;
                // The symbol stores zero-based numbers, so position 1 with last 3 is reported as 2
                // of 4.
                result.structured_append = StructuredAppend{
                    *position + 1u, *last + 1u, std::nullopt, static_cast<std::uint8_t>(*parity)};
                continue;
            }
            // The data modes leave this switch and go on to read a count, whereas the header modes
            // above have already continued the outer loop.
            case 1:
            case 2:
            case 4:
            case 8:
            case 13:
                break;
            default:
                return std::nullopt;
        }

        const bool hanzi = mode == 13;
        // The subset indicator sits between the mode and the count, so it must be consumed before
        // the count is read.
        if (hanzi) {
            const auto subset = in.read(4);
            if (!subset || *subset != 1) return std::nullopt;  // only GB 2312
        }
        const CountMode count_mode = mode == 1   ? CountMode::kNumeric
                                     : mode == 2 ? CountMode::kAlphanumeric
                                     : mode == 4 ? CountMode::kByte
                                                 : CountMode::kKanji;
        // The width depends on the version as well as the mode: a numeric count takes 10 bits in
        // version 9 but 12 in version 10. Hanzi shares the kanji widths.
        const auto count = in.read(count_bits(count_mode, version));
        if (!count) return std::nullopt;

        std::vector<std::uint8_t> segment;
        bool has_eci = true;
        std::uint64_t segment_eci = kEciLatin1;
        bool ok = false;
        switch (mode) {
            case 1:
                ok = read_numeric(in, *count, segment);
                break;
            case 2:
                ok = read_alphanumeric(in, *count, segment);
                // Just the segments after the FNC1 marker are translated, and byte segments keep
                // their percent signs unchanged.
                if (ok && result.gs1) segment = translate_fnc1(segment);
                break;
            case 4:
                ok = read_bytes(in, *count, segment);
                // Without a designator the decoder is told that no character set was declared, and
                // the 0 below is merely a filler.
                has_eci = eci.has_value();
                segment_eci = eci.value_or(0);
                break;
            default:
                ok = read_double_byte(in, *count, hanzi, segment);
                segment_eci = hanzi ? kEciGbk : kEciShiftJis;
                break;
        }
        if (!ok) return std::nullopt;
        const auto text = encoding::decode(segment, has_eci ? 1 : 0, segment_eci);
        if (!text) return std::nullopt;
        result.text += *text;
        result.bytes.insert(result.bytes.end(), segment.begin(), segment.end());
    }

    // A stream holding nothing but headers or zero-length segments counts as a failure.
    if (result.bytes.empty()) return std::nullopt;
    return result;
}

}  // namespace brontive::multiformat::qr
