/*
 * Decodes an Aztec symbol or rune from a square matrix of sampled modules, one byte each. The ring
 * around the bull's-eye is read first: mode_words checks the corner marks and ring pattern, and
 * read_mode corrects the ring's words into a layer count and a data word count. decode_kind then
 * walks the layers into raw bits, corrects and unstuffs the codewords, and run_modes turns the
 * result into bytes and text. This path expects an upright, unmirrored matrix, so a caller finds
 * the turn with orientation_valid and applies it with orient beforehand. Failures along the way
 * come back as an empty optional. The Galois fields are built once and shared by later calls.
 */
#include "multiformat/aztec/decode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "multiformat/eci_text/encoding.h"
#include "multiformat/reed_solomon/field.h"

namespace brontive::multiformat::aztec {
namespace {

constexpr std::uint64_t kModePolynomial = 19;  // x^4 + x + 1
// Passed to each Reed-Solomon correction here: mode message, rune and data words alike.
constexpr std::uint64_t kFirstRoot = 1;
// The character set in force until the message names another; structured-append headers are also
// read in it.
constexpr std::uint64_t kLatin1Eci = 3;

// Codeword size in bits and the field polynomial of that same degree; the two belong together, so
// change them as a pair.
struct DataField {
    unsigned bits;
    std::uint64_t polynomial;
};

// Codewords widen with the symbol. read_mode takes its capacity from the same table that picks the
// data field, so both agree on the word size.
DataField data_field_spec(std::uint64_t layers) noexcept {
    if (layers <= 2) return {6, 67};
    if (layers <= 8) return {8, 301};
    if (layers <= 22) return {10, 1033};
    return {12, 4201};
}

// Distance from the centre to the ring that holds the orientation marks and the mode message;
// `ring` in mode_words has to stay equal to it.
std::uint64_t mode_radius(bool compact) noexcept { return compact ? 5 : 7; }

// The orientation marks of an upright symbol, as offsets from the ring's corners: each entry is
// (row from lo or hi, column from lo or hi, dark).
struct Mark {
    bool row_hi;
    int row_step;
    bool col_hi;
    int col_step;
    bool dark;
};

// Clockwise from the top left, the corners hold 3, 2, 1 and 0 dark marks. The counts differ, so a
// quarter turn or a mirrored reading disagrees with several marks.
constexpr std::array<Mark, 12> kMarks{{
    {false, 0, false, 0, true},  {false, 0, false, 1, true},  {false, 1, false, 0, true},
    {false, 0, true, 0, true},   {false, 0, true, -1, false}, {false, 1, true, 0, true},
    {true, 0, true, 0, false},   {true, 0, true, -1, false},  {true, -1, true, 0, true},
    {true, 0, false, 0, false},  {true, 0, false, 1, false},  {true, -1, false, 0, false},
}};

// Bits read most significant first from a list of 0/1 values.
class BitReader {
public:
    // Keeps a reference, so the bit list must outlive the reader.
    explicit BitReader(const std::vector<std::uint8_t>& bits) : bits_(bits) {}
    std::size_t remaining() const noexcept { return bits_.size() - pos_; }
    std::size_t position() const noexcept { return pos_; }
    // Whether every bit from `from` to the end is 1.
    bool ones_from(std::size_t from) const noexcept {
        for (std::size_t i = from; i < bits_.size(); ++i)
            if (bits_[i] == 0) return false;
        return true;
    }
    // Does no bounds check: callers compare remaining() with the count first, or the read runs
    // past the end of the list.
    std::uint32_t read(unsigned count) noexcept {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i) v = (v << 1) | bits_[pos_++];
        return v;
    }

private:
    const std::vector<std::uint8_t>& bits_;
    std::size_t pos_ = 0;
};

enum class Mode { Upper, Lower, Mixed, Punct, Digit };

// What one code does in one mode: put text, latch, shift, binary shift or FLG(n).
enum class Action : std::uint8_t { Text, Latch, Shift, BinaryShift, Flag, Invalid };

// `target` matters for Latch and Shift and `text` for Text; the other actions leave them at their
// defaults. A default Code is Invalid.
struct Code {
    Action action = Action::Invalid;
    Mode target = Mode::Upper;
    std::string_view text;
};

// Indexed directly by the Mixed code. Entry 0 is a placeholder that keeps the index aligned, since
// lookup handles code 0 as a shift before reaching the table.
constexpr std::string_view kMixedText[28] = {
    "",     " ",    "\x01", "\x02", "\x03", "\x04", "\x05", "\x06", "\x07", "\x08",
    "\x09", "\x0a", "\x0b", "\x0c", "\x0d", "\x1b", "\x1c", "\x1d", "\x1e", "\x1f",
    "@",    "\\",   "^",    "_",    "`",    "|",    "~",    "\x7f"};

// Indexed by the Punct code, with entry 0 a placeholder for FLG(n). Codes 2 to 5 each yield two
// characters, which is why Code carries a string view and not a single char.
constexpr std::string_view kPunctText[31] = {
    "",  "\r", "\r\n", ". ", ", ", ": ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*",
    "+", ",",  "-",    ".",  "/",  ":",  ";", "<",  "=", ">", "?", "[", "]", "{", "}"};

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Starts at code 1, so code 2 is '0' and code 11 is '9'; the ECI digits in run_modes use the same
// offset of 2.
constexpr std::string_view kDigitText = " 0123456789,.";

// Maps one code to its action without touching any state; run_modes applies it. Codes are below
// 32, or below 16 in Digit mode, because of the width they were read with.
Code lookup(Mode mode, std::uint32_t code) noexcept {
    auto text = [](std::string_view t) { return Code{Action::Text, Mode::Upper, t}; };
    auto latch = [](Mode m) { return Code{Action::Latch, m, {}}; };
    auto shift = [](Mode m) { return Code{Action::Shift, m, {}}; };
    switch (mode) {
        case Mode::Upper:
        case Mode::Lower:
            if (code == 0) return shift(Mode::Punct);
            if (code == 1) return text(" ");
            // Codes 2 to 27 are the letters: in Upper, code 2 gives index 0, 'A'; in Lower the
            // extra 26 makes it index 26, 'a'.
            if (code <= 27)
                return text(kLetters.substr((mode == Mode::Lower ? 26 : 0) + code - 2, 1));
            if (code == 28) return mode == Mode::Upper ? latch(Mode::Lower) : shift(Mode::Upper);
            if (code == 29) return latch(Mode::Mixed);
            if (code == 30) return latch(Mode::Digit);
            // Code 31, five ones. Padding of ones at the end of the data therefore looks like a
            // binary shift, which run_modes has to tell apart from a real one.
            return Code{Action::BinaryShift, Mode::Upper, {}};
        case Mode::Mixed:
            if (code == 0) return shift(Mode::Punct);
            if (code <= 27) return text(kMixedText[code]);
            if (code == 28) return latch(Mode::Lower);
            if (code == 29) return latch(Mode::Upper);
            if (code == 30) return latch(Mode::Punct);
            return Code{Action::BinaryShift, Mode::Upper, {}};
        case Mode::Punct:
            if (code == 0) return Code{Action::Flag, Mode::Upper, {}};
            if (code <= 30) return text(kPunctText[code]);
            return latch(Mode::Upper);
        case Mode::Digit:
            if (code == 0) return shift(Mode::Punct);
            if (code <= 13) return text(kDigitText.substr(code - 1, 1));
            if (code == 14) return latch(Mode::Upper);
            if (code == 15) return shift(Mode::Upper);
            return {};
    }
    return {};
}

// `bytes` grows with each code, while `text` catches up when a segment of one character set is
// closed, so the two match only after the last append_segment.
struct Decoded {
    std::vector<std::uint8_t> bytes;
    std::string text;
    bool gs1 = false;
};

bool append_segment(Decoded& out, std::size_t segment_start, std::uint64_t eci) {
    return encoding::append_segment(out.text, out.bytes, segment_start, eci);
}

// Runs the character modes over the unstuffed bits.
std::optional<Decoded> run_modes(const std::vector<std::uint8_t>& bits) {
    Decoded out;
    BitReader in(bits);
    Mode mode = Mode::Upper;
    Mode back = Mode::Upper;
    std::uint64_t eci = kLatin1Eci;
    std::size_t segment_start = 0;
    bool more = true;
    while (more) {
        const unsigned width = mode == Mode::Digit ? 4 : 5;
        // Fewer bits than one code are leftover padding and end the message normally.
        if (in.remaining() < width) break;
        const Code code = lookup(mode, in.read(width));
        switch (code.action) {
            case Action::Text:
                out.bytes.insert(out.bytes.end(), code.text.begin(), code.text.end());
                mode = back;
                break;
            case Action::Latch:
                mode = back = code.target;
                break;
            case Action::Shift:
                back = mode;
                mode = code.target;
                break;
            case Action::BinaryShift: {
                // The bytes end the shift: back to the mode the shift code was read in.
                back = mode;
                // Binary shift exists only in the five-bit modes, so the code began five bits
                // back. The padding test below needs that start to include the shift code itself.
                const std::size_t shift_start = in.position() - 5;
                if (in.remaining() < 5) {
                    more = false;
                    break;
                }
                std::uint64_t length = in.read(5);
                if (length == 0) {
                    if (in.remaining() < 11) {
                        more = false;
                        break;
                    }
                    // The long form begins where the short one stops: five bits give 1 to 31, and
                    // eleven bits give 31 to 2078.
                    length = in.read(11) + 31;
                }
                // Compared in whole bytes before reading, because BitReader does not check. Twelve
                // padding ones, for example, read as shift 31 and length 31 with 2 bits left: 31 >
                // 0, fewer than 8 bits remain and all are ones, so the data ends there.
                if (length > in.remaining() / 8) {
                    // A run longer than the data means the message was cut off: reading what
                    // is left would report part of it as the whole. Only the all-ones padding
                    // of the last codeword, which can look like a shift and a length, ends the
                    // data quietly.
                    if (in.remaining() < 8 && in.ones_from(shift_start)) {
                        more = false;
                        break;
                    }
                    return std::nullopt;
                }
                for (std::uint64_t i = 0; i < length; ++i)
                    out.bytes.push_back(static_cast<std::uint8_t>(in.read(8)));
                break;
            }
            case Action::Flag: {
                if (in.remaining() < 3) return std::nullopt;
                const std::uint32_t n = in.read(3);
                if (n == 7) return std::nullopt;
                if (n == 0) {
                    out.gs1 = true;
                    // At the start of the message the flag only sets gs1; after data it also acts
                    // as a separator and leaves the byte 29 (GS).
                    if (!out.bytes.empty()) out.bytes.push_back(29);
                } else {
                    // FLG(1) to FLG(6) give the number of ECI digits that follow, four bits each,
                    // so the value stays at or below 999999.
                    if (in.remaining() < 4 * n) return std::nullopt;
                    std::uint64_t value = 0;
                    for (std::uint32_t i = 0; i < n; ++i) {
                        const std::uint32_t digit = in.read(4);
                        if (digit < 2 || digit > 11) return std::nullopt;
                        // Codes 4 and 8 give the digits 2 and 6, hence ECI 26.
                        value = value * 10 + (digit - 2);
                    }
                    // The bytes gathered so far belong to the old character set, so they are
                    // closed under it before `eci` and `segment_start` move on. Swapping the steps
                    // would decode them in the new set.
                    if (!append_segment(out, segment_start, eci)) return std::nullopt;
                    eci = value;
                    segment_start = out.bytes.size();
                }
                mode = back;
                break;
            }
            case Action::Invalid:
                // Digit codes 16 and above cannot be read from four bits.
                return std::nullopt;
        }
        if (code.action == Action::BinaryShift) mode = back;
    }
    // A message that yields no bytes, such as one made of padding or a leading FLG(0) alone,
    // counts as a failure.
    if (out.bytes.empty()) return std::nullopt;
    if (!append_segment(out, segment_start, eci)) return std::nullopt;
    return out;
}

// Splits a structured-append header (optional " ID " then two letters) off the front of the
// decoded message.
bool take_structured_append(Decoded& d, StructuredAppend& sa) {
    std::size_t pos = 0;
    std::optional<std::string> id;
    if (!d.bytes.empty() && d.bytes[0] == ' ') {
        // The search starts after the opening space, which would otherwise match itself.
        const auto end = std::find(d.bytes.begin() + 1, d.bytes.end(), std::uint8_t{' '});
        if (end == d.bytes.end()) return false;
        const std::size_t close = static_cast<std::size_t>(end - d.bytes.begin());
        id = encoding::decode(std::span<const std::uint8_t>(d.bytes).subspan(1, close - 1), 1,
                              kLatin1Eci);
        if (!id) return false;
        pos = close + 1;
    }
    if (pos + 2 > d.bytes.size()) return false;
    const std::uint8_t x = d.bytes[pos], y = d.bytes[pos + 1];
    // The first letter is the position and the second the total. The total starts at 'B', meaning
    // two symbols, and the position may not exceed it.
    if (x < 'A' || x > 'Z' || y < 'B' || y > 'Z' || x > y) return false;
    const std::size_t header_length = pos + 2;
    auto header = encoding::decode(std::span<const std::uint8_t>(d.bytes).first(header_length), 1,
                                   kLatin1Eci);
    // The header may have a different length in text than in bytes, so it is decoded separately
    // and must match the start of the text before that many characters are erased.
    if (!header || !d.text.starts_with(*header)) return false;
    d.text.erase(0, header->size());
    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(header_length));
    // 'A' is 65, so the index counts from 1: "BD" is symbol 2 of 4.
    sa.index = x - 64u;
    sa.count = y - 64u;
    sa.id = std::move(id);
    sa.parity.reset();
    return true;
}

// The base-matrix coordinate map of a full-size symbol: base positions to matrix positions,
// stepping over the reference-grid lines every 16 modules from the centre.
std::vector<std::uint64_t> full_map(std::uint64_t base, std::uint64_t n) {
    std::vector<std::uint64_t> map(base);
    const std::uint64_t h = base / 2, c = n / 2;
    for (std::uint64_t m = 0; m < h; ++m) {
        map[h - 1 - m] = c - 1 - m - m / 15;
        map[h + m] = c + 1 + m + m / 15;
    }
    return map;
}

std::optional<qr::Payload> decode_kind(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                       bool compact, const std::optional<ModeMessage>& expected) {
    const auto mode = read_mode(matrix, n, compact);
    if (!mode) return std::nullopt;
    // Lets a caller who already knows the mode message reject a different reading before the
    // layers are walked.
    if (expected && *expected != *mode) return std::nullopt;
    const std::uint64_t layers = mode->layers;
    const std::uint64_t base = compact ? n : 4 * layers + 14;
    // The layer count must explain the matrix size exactly. This also keeps the mapped coordinates
    // below inside the matrix.
    if (n != (compact ? compact_size(layers) : full_size(layers))) return std::nullopt;

    std::vector<std::uint64_t> map;
    if (compact) {
        map.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) map[i] = i;
    } else {
        map = full_map(base, n);
    }

    // Raw bits, outermost layer first; each layer is a two-module band around the core.
    const std::uint64_t extra = compact ? 9 : 12;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < layers; ++i) total += 8 * ((layers - i) * 4 + extra);
    std::vector<std::uint8_t> raw(total);
    std::uint64_t offset = 0;
    auto at = [&](std::uint64_t r, std::uint64_t c) { return matrix[map[r] * n + map[c]] & 1; };
    for (std::uint64_t i = 0; i < layers; ++i) {
        // One side of the layer less its last two modules, which the next side takes. The four
        // sides thus turn round the core without overlap: for one full-size layer, base is 18 and
        // row_size 16, giving 8 × 16 = 128 bits.
        const std::uint64_t row_size = (layers - i) * 4 + extra;
        const std::uint64_t low = 2 * i, high = base - 1 - 2 * i;
        for (std::uint64_t j = 0; j < row_size; ++j) {
            for (std::uint64_t k = 0; k < 2; ++k) {
                const std::uint64_t b = offset + 2 * j + k;
                // The sides are read in the order left going down, bottom going right, right going
                // up and top going left. Each fills 2 × row_size bits, two modules across for
                // every step along.
                raw[b] = at(low + j, low + k);
                raw[b + 2 * row_size] = at(high - k, low + j);
                raw[b + 4 * row_size] = at(high - j, high - k);
                raw[b + 6 * row_size] = at(low + k, high - j);
            }
        }
        offset += 8 * row_size;
    }

    const reed_binary::Field& field = data_field(layers);
    const unsigned ws = field.bits();
    const std::uint64_t codewords = total / ws;
    // At least one check word has to remain; this also keeps the subtraction passed to correct()
    // above zero.
    if (mode->data_words >= codewords) return std::nullopt;
    std::vector<std::uint16_t> words(codewords);
    // Bits that do not fill a codeword sit at the front. One compact layer has 104 bits and 6-bit
    // words, so 2 bits are skipped and 17 words follow.
    std::uint64_t bit = total % ws;
    for (auto& w : words) {
        std::uint16_t v = 0;
        for (unsigned b = 0; b < ws; ++b) v = static_cast<std::uint16_t>((v << 1) | raw[bit++]);
        w = v;
    }
    const auto fix = field.correct(words, codewords - mode->data_words, kFirstRoot);
    if (!fix.ok) return std::nullopt;

    const std::uint16_t all_ones = static_cast<std::uint16_t>((1u << ws) - 1);
    std::vector<std::uint8_t> bits;
    bits.reserve(mode->data_words * ws);
    for (std::uint64_t i = 0; i < mode->data_words; ++i) {
        const std::uint16_t w = words[i];
        // Stuffing keeps data words from being all zeros or all ones, so such a word means the
        // correction settled on a wrong result.
        if (w == 0 || w == all_ones) return std::nullopt;
        // After ws − 1 equal bits the last bit is stuffing and is dropped: with 6-bit words,
        // 000001 gives five zeros and 111110 five ones.
        if (w == 1) {
            bits.insert(bits.end(), ws - 1, 0);
        } else if (w == all_ones - 1) {
            bits.insert(bits.end(), ws - 1, 1);
        } else {
            for (unsigned b = ws; b-- > 0;) bits.push_back(static_cast<std::uint8_t>((w >> b) & 1));
        }
    }

    // Two codes of 29 latch Upper to Mixed and straight back. They produce no output, so run_modes
    // passes over them and the marker has to be found in the bits.
    bool appended = false;
    if (bits.size() >= 10) {
        std::uint32_t first = 0, second = 0;
        for (int b = 0; b < 5; ++b) first = (first << 1) | bits[b];
        for (int b = 5; b < 10; ++b) second = (second << 1) | bits[b];
        appended = first == 29 && second == 29;
    }

    auto decoded = run_modes(bits);
    if (!decoded) return std::nullopt;
    qr::Payload payload;
    if (appended) {
        StructuredAppend sa;
        if (!take_structured_append(*decoded, sa)) return std::nullopt;
        payload.structured_append = std::move(sa);
    }
    payload.bytes = std::move(decoded->bytes);
    payload.text = std::move(decoded->text);
    payload.corrected = fix.corrected;
    payload.reader_initialization = mode->reader_initialization;
    payload.gs1 = decoded->gs1;
    return payload;
}

}  // namespace

std::uint64_t full_size(std::uint64_t layers) noexcept {
    const std::uint64_t base = 4 * layers + 14;
    // One centre line, plus one more on each side for every 15 base positions beyond the first
    // next to the centre: 4 layers give 30 + 1 = 31, 5 give 34 + 1 + 2 = 37, and 32 give 142 + 1 +
    // 8 = 151.
    return base + 1 + 2 * ((base / 2 - 1) / 15);
}

// Tells where the module at an upright (row, column) lies in the matrix as sampled: the transpose
// comes first, then k quarter turns, and changing that order changes the result. With n = 3 and k
// = 1, upright (0, 0) is read from row 0, column 2. Both coordinates must be below n.
std::uint64_t oriented_index(std::uint64_t n, std::uint64_t row, std::uint64_t column,
                             unsigned k, bool mirror) noexcept {
    if (mirror) std::swap(row, column);
    for (unsigned t = 0; t < (k & 3); ++t) {
        const std::uint64_t r = column, c = n - 1 - row;
        row = r;
        column = c;
    }
    return row * n + column;
}

std::vector<std::uint8_t> orient(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                 unsigned k, bool mirror) {
    std::vector<std::uint8_t> out;
    // Tests for exactly n × n modules without forming the product, which could overflow; a
    // mismatch returns an empty list.
    if (n == 0 || matrix.size() / n != n || matrix.size() % n != 0) return out;
    out.resize(matrix.size());
    for (std::uint64_t r = 0; r < n; ++r)
        for (std::uint64_t c = 0; c < n; ++c)
            out[r * n + c] = matrix[oriented_index(n, r, c, k, mirror)];
    return out;
}

bool orientation_valid(std::span<const std::uint8_t> matrix, std::uint64_t n, bool compact,
                       unsigned k, bool mirror) {
    // The minimum size keeps lo from going below zero and comes first, so n is not zero when it
    // divides.
    if (n < (compact ? 11u : 15u) || matrix.size() / n != n || matrix.size() % n != 0)
        return false;
    const std::uint64_t r = mode_radius(compact);
    const std::uint64_t lo = n / 2 - r, hi = n / 2 + r;
    int wrong = 0;
    for (const Mark& m : kMarks) {
        // A step of −1 becomes a huge unsigned value, and the sum wraps round to hi − 1 as
        // intended.
        const std::uint64_t row = (m.row_hi ? hi : lo) + static_cast<std::uint64_t>(m.row_step);
        const std::uint64_t col = (m.col_hi ? hi : lo) + static_cast<std::uint64_t>(m.col_step);
        const bool dark = matrix[oriented_index(n, row, col, k, mirror)] != 0;
        // Two of the twelve marks may be misread; the third wrong one rejects the orientation.
        if (dark != m.dark && ++wrong > 2) return false;
    }
    return true;
}

std::optional<std::vector<std::uint16_t>> mode_words(std::span<const std::uint8_t> matrix,
                                                     std::uint64_t n, bool compact) {
    if (!orientation_valid(matrix, n, compact, 0, kUnmirrored)) return std::nullopt;
    const std::int64_t c = static_cast<std::int64_t>(n / 2);
    const std::int64_t radius = compact ? 4 : 6;
    std::uint64_t mismatches = 0;
    for (std::int64_t dr = -radius; dr <= radius; ++dr) {
        for (std::int64_t dc = -radius; dc <= radius; ++dc) {
            // Modules at an even ring distance from the centre are dark, counted by the larger of
            // the row and column offsets.
            const bool dark = std::max(std::abs(dr), std::abs(dc)) % 2 == 0;
            const bool seen = matrix[static_cast<std::uint64_t>(c + dr) * n +
                                     static_cast<std::uint64_t>(c + dc)] != 0;
            if (dark != seen) ++mismatches;
        }
    }
    const std::uint64_t modules = static_cast<std::uint64_t>((2 * radius + 1) * (2 * radius + 1));
    // Under a tenth of the bull's-eye may be wrong: up to 8 of 81 modules in a compact symbol, up
    // to 16 of 169 in a full-size one.
    if (10 * mismatches >= modules) return std::nullopt;

    std::vector<std::uint8_t> bits;
    auto at = [&](std::int64_t r, std::int64_t col) {
        bits.push_back(matrix[static_cast<std::uint64_t>(r) * n + static_cast<std::uint64_t>(col)] & 1);
    };
    const std::int64_t ring = compact ? 5 : 7;
    const std::int64_t span = compact ? 3 : 5;
    // Full-size symbols carry the central reference-grid line through the ring's middle.
    auto skip = [&](std::int64_t i) { return !compact && i == 0; };
    // The ring is read clockwise from the top left, leaving out the corner marks. A compact side
    // gives 7 bits and a full-size side 10, so the result is 7 or 10 four-bit words.
    for (std::int64_t i = -span; i <= span; ++i)
        if (!skip(i)) at(c - ring, c + i);
    for (std::int64_t i = -span; i <= span; ++i)
        if (!skip(i)) at(c + i, c + ring);
    for (std::int64_t i = span; i >= -span; --i)
        if (!skip(i)) at(c + ring, c + i);
    for (std::int64_t i = span; i >= -span; --i)
        if (!skip(i)) at(c + i, c - ring);

    std::vector<std::uint16_t> words(bits.size() / 4);
    for (std::size_t w = 0; w < words.size(); ++w) {
        words[w] = static_cast<std::uint16_t>(bits[4 * w] << 3 | bits[4 * w + 1] << 2 |
                                              bits[4 * w + 2] << 1 | bits[4 * w + 3]);
    }
    return words;
}

std::optional<ModeMessage> read_mode(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                     bool compact) {
    auto words = mode_words(matrix, n, compact);
    if (!words) return std::nullopt;
    const std::uint64_t data = compact ? 2 : 4;
    // The remaining words are check words: 5 for a compact symbol, 6 for a full-size one.
    if (!mode_field().correct(*words, words->size() - data, kFirstRoot).ok) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < data; ++i) v = (v << 4) | (*words)[i];

    ModeMessage mode;
    // The high bits hold layers minus one: 2 bits for a compact symbol, so 1 to 4 layers, and 5
    // bits for a full-size one, so 1 to 32. The lower 6 or 11 bits hold data words minus one.
    mode.layers = (compact ? v >> 6 : v >> 11) + 1;
    const std::uint64_t f = compact ? v & 63 : v & 2047;
    const std::uint64_t top = compact ? 32 : 1024;
    const std::uint64_t area = ((compact ? 88 : 112) + 16 * mode.layers) * mode.layers;
    const std::uint64_t capacity = area / data_field_spec(mode.layers).bits;
    // The top count bit is a flag only where it cannot be part of a count. One compact layer holds
    // 104 / 6 = 17 words, so a count above 32 is impossible and the bit means reader
    // initialization; two layers hold 40, so there it stays part of the count.
    if ((f & top) != 0 && capacity <= top) {
        mode.reader_initialization = true;
        mode.data_words = (f & ~top) + 1;
    } else {
        mode.data_words = f + 1;
    }
    return mode;
}

std::optional<qr::Payload> decode_rune(std::span<const std::uint8_t> matrix, std::uint64_t n) {
    // A rune shares its marks and bull's-eye with a compact core, and its masked ring code lies
    // only four words from the compact mode-message code: two wrong words can put a compact
    // core within reach of both. Such a ring says nothing certain, and reading it as a rune
    // would hide the symbol around it, so it is not a rune.
    auto payload = read_rune(matrix, n);
    if (payload && read_mode(matrix, n, kCompactRing)) return std::nullopt;
    return payload;
}

std::optional<qr::Payload> read_rune(std::span<const std::uint8_t> matrix, std::uint64_t n) {
    if (n != 11) return std::nullopt;
    auto words = mode_words(matrix, n, kCompactRing);
    if (!words) return std::nullopt;
    // Undoes the rune's mask, which flips alternate bits of each word, before the same code as the
    // compact mode message is corrected.
    for (auto& w : *words) w ^= 10;
    const auto fix = mode_field().correct(*words, 5, kFirstRoot);
    if (!fix.ok) return std::nullopt;
    // Two words give 0 to 255, written as three digits with leading zeros: words 2 and 11 make 43,
    // so "043".
    const unsigned value = (*words)[0] * 16u + (*words)[1];
    qr::Payload payload;
    payload.text = {static_cast<char>('0' + value / 100), static_cast<char>('0' + value / 10 % 10),
                    static_cast<char>('0' + value % 10)};
    payload.bytes.assign(payload.text.begin(), payload.text.end());
    payload.corrected = fix.corrected;
    return payload;
}

std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> matrix, std::uint64_t n) {
    if (n == 11) return decode_rune(matrix, n);
    return decode_symbol(matrix, n, Expectation{});
}

std::optional<qr::Payload> decode_symbol(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                         const Expectation& expected) {
    // The range test precedes the product, so n * n cannot overflow. An even size has no centre
    // module, and 151 is the size of 32 full-size layers.
    if (n % 2 == 0 || n < 15 || n > 151 || matrix.size() != n * n) return std::nullopt;
    // Compact is tried first, and a failure there still falls through to full size when the caller
    // allows both.
    if (expected.compact)
        if (auto p = decode_kind(matrix, n, kCompactRing, expected.mode)) return p;
    if (expected.full) return decode_kind(matrix, n, kFullRing, expected.mode);
    return std::nullopt;
}

const reed_binary::Field& mode_field() {
    static const reed_binary::Field field(4, kModePolynomial);
    return field;
}

const reed_binary::Field& data_field(std::uint64_t layers) {
    // Built on first use; the language guarantees one thread-safe construction of each.
    static const reed_binary::Field f6(6, data_field_spec(1).polynomial);
    static const reed_binary::Field f8(8, data_field_spec(3).polynomial);
    static const reed_binary::Field f10(10, data_field_spec(9).polynomial);
    static const reed_binary::Field f12(12, data_field_spec(23).polynomial);
    switch (data_field_spec(layers).bits) {
        case 6: return f6;
        case 8: return f8;
        case 10: return f10;
        default: return f12;
    }
}

}  // namespace brontive::multiformat::aztec
