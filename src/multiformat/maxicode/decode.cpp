/*
 * Turns a sampled grid of modules into a decoded payload. decode_matrix packs the modules into
 * six-bit codewords, corrects the first block, reads the mode from it, and only then can correct
 * the two interleaved halves of the rest, because the mode sets their number of check words. The
 * corrected words go to decode_codewords, which picks the data words, strips a sequence indicator,
 * and runs a Decoder over what is left. Decoder is a state machine over the tables in kSets that
 * gathers bytes and converts them to text one ECI segment at a time. In modes 2 and 3 a carrier
 * message built from the first ten words is then inserted into both bytes and text.
 */
#include "multiformat/maxicode/decode.h"

#include <algorithm>
#include <string>
#include <vector>

#include "multiformat/eci_text/encoding.h"
#include "multiformat/reed_solomon/field.h"

namespace brontive::multiformat::maxicode {
namespace {

constexpr std::size_t kPrimaryWords = 20;
constexpr std::size_t kPrimaryCheck = 10;
constexpr std::uint8_t kGroupSeparator = 29;

// The values are row indexes into kSets and do not follow the letters: E comes before C and D.
enum CodeSet { kA = 0, kB = 1, kE = 2, kC = 3, kD = 4 };

// Character byte of each codeword per code set; -1 marks a function codeword.
using SetRow = std::array<std::int16_t, 64>;

// Every cell starts as -1, and 28 to 30 stand for themselves in each set until set E overrides
// them. A cell left at -1 sends the codeword to the switch in Decoder::run, so filling one in here
// disables the function handled there.
constexpr std::array<SetRow, 5> build_sets() {
    std::array<SetRow, 5> t{};
    for (auto& row : t) {
        for (auto& v : row) v = -1;
        for (int i = 28; i <= 30; ++i) row[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i);
    }
    // Maps a run of codewords to consecutive bytes: put(kA, 1, 26, 65) gives 1 the byte 65 ('A')
    // and 26 the byte 65 + 26 - 1 = 90 ('Z').
    auto put = [&](int set, int from, int to, int first) {
        for (int i = from; i <= to; ++i) {
            t[static_cast<std::size_t>(set)][static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>(first + i - from);
        }
    };
    auto list = [&](int set, int from, std::initializer_list<int> values) {
        int i = from;
        for (int v : values) t[static_cast<std::size_t>(set)][static_cast<std::size_t>(i++)] =
            static_cast<std::int16_t>(v);
    };
    // Set A: upper case, digits and common punctuation.
    put(kA, 0, 0, 13);
    put(kA, 1, 26, 65);
    put(kA, 32, 32, 32);
    put(kA, 34, 58, 34);
    // Set B: lower case and the remaining punctuation.
    put(kB, 0, 0, 96);
    put(kB, 1, 26, 97);
    put(kB, 32, 32, 123);
    put(kB, 34, 36, 125);
    put(kB, 37, 41, 59);
    put(kB, 42, 46, 91);
    list(kB, 47, {32, 44, 46, 47, 58, 64, 33, 124});
    // Set C: accented upper case.
    put(kC, 0, 26, 192);
    put(kC, 32, 36, 219);
    list(kC, 37, {170, 172, 177, 178, 179, 181, 185, 186, 188, 189, 190});
    put(kC, 48, 57, 128);
    put(kC, 59, 59, 32);
    // Set D: accented lower case.
    put(kD, 0, 26, 224);
    put(kD, 32, 36, 251);
    list(kD, 37, {161, 168, 171, 175, 176, 180, 183, 184, 187, 191});
    put(kD, 47, 57, 138);
    put(kD, 59, 59, 32);
    // Set E: control characters and the rest of Latin-1.
    put(kE, 0, 26, 0);
    // Set E undoes the shared entries: 28 must be -1 to reach the pad case, 29 ends in the default
    // case as invalid, and the control bytes 28 to 31 move to codewords 32 to 35.
    t[kE][28] = -1;
    t[kE][29] = -1;
    put(kE, 30, 30, 27);
    put(kE, 32, 35, 28);
    list(kE, 36, {159, 160, 162, 163, 164, 165, 166, 167, 169, 173, 174, 182});
    put(kE, 48, 57, 149);
    put(kE, 59, 59, 32);
    return t;
}

constexpr std::array<SetRow, 5> kSets = build_sets();

// Pads but never truncates, so a value with too many digits comes back longer than width;
// carrier_message relies on that to reject it.
std::string padded_decimal(std::uint64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Bytes from segment_start onward are not yet in text and belong to the current eci. The initial 3
// is ISO-8859-1.
struct Decoder {
    std::vector<std::uint8_t> bytes;
    std::string text;
    std::size_t segment_start = 0;
    std::uint64_t eci = 3;

    // Has to run before eci changes and once at the end, otherwise bytes would be converted under
    // the wrong character set or be missing from text.
    bool flush() {
        if (!encoding::append_segment(text, bytes, segment_start, eci)) return false;
        segment_start = bytes.size();
        return true;
    }

    bool run(std::span<const std::uint16_t> data);
};

bool Decoder::run(std::span<const std::uint16_t> data) {
    const std::size_t n = data.size();
    int latched = kA;
    int shift_set = kA;
    int shift_uses = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t ch = data[i];
        if (ch >= 64) return false;
        const int set = shift_uses > 0 ? shift_set : latched;
        // A use is spent before the codeword is examined, so a function codeword read under a
        // shift consumes one too. The cases below may then overwrite the count.
        if (shift_uses > 0) --shift_uses;
        const std::int16_t value = kSets[static_cast<std::size_t>(set)][ch];
        if (value >= 0) {
            bytes.push_back(static_cast<std::uint8_t>(value));
            continue;
        }
        switch (ch) {
            case 27: {  // ECI designator
                if (!flush()) return false;
                if (i + 1 >= n) return false;
                const std::uint64_t p = data[++i];
                // The leading bits of the first word give the length: below 32 it stands alone,
                // below 48 one more follows, below 56 two, below 60 three. For 33 followed by 5
                // the number is (33 & 15) * 64 + 5 = 69.
                int extra = p < 32 ? 0 : p < 48 ? 1 : p < 56 ? 2 : p < 60 ? 3 : -1;
                if (extra < 0 || i + static_cast<std::size_t>(extra) >= n) return false;
                std::uint64_t number = p < 32 ? p : p < 48 ? (p & 15) : p < 56 ? (p & 7) : (p & 3);
                for (int k = 0; k < extra; ++k) number = number * 64 + data[++i];
                if (number > 999999) return false;
                eci = number;
                break;
            }
            case 31: {  // numeric shift: nine digits in five codewords
                if (n - i - 1 < 5) return false;
                std::uint64_t number = 0;
                for (int k = 0; k < 5; ++k) number = number * 64 + data[++i];
                // Five codewords hold 30 bits, up to 1073741823, which is more than nine digits
                // can show. Smaller numbers keep their leading zeros: 64 becomes 000000064.
                if (number > 999999999) return false;
                for (char c : padded_decimal(number, 9)) bytes.push_back(static_cast<std::uint8_t>(c));
                break;
            }
            case 33:
            case 28: {  // pad (33 in sets A and B, 28 in set E)
                if ((ch == 33) != (set == kA || set == kB)) return false;
                // Padding must run to the end of the data, so any other codeword after the first
                // pad makes the message invalid. Setting i to n then ends the outer loop.
                for (std::size_t k = i + 1; k < n; ++k) {
                    if (data[k] != ch) return false;
                }
                i = n;
                break;
            }
            case 56:
            case 57:
                // Only set B has no character at 56 and 57. They read the next two or three
                // codewords in set A, after which the latched set applies again.
                if (set != kB) return false;
                shift_set = kA;
                shift_uses = ch == 56 ? 2 : 3;
                break;
            case 58:
                if (set == kA || set == kB) return false;
                latched = kA;
                shift_uses = 0;
                break;
            case 59:
                if (set != kA && set != kB) return false;
                shift_set = set == kA ? kB : kA;
                shift_uses = 1;
                break;
            case 60:
            case 61:
            case 62: {
                const int target = ch == 60 ? kC : ch == 61 ? kD : kE;
                // The same codeword twice is a latch, once is a shift for one character. From set
                // A, 60 60 latches set C, while 60 1 yields the single byte 193 and returns to A.
                if (i + 1 < n && data[i + 1] == ch) {
                    ++i;
                    latched = target;
                    shift_uses = 0;
                } else {
                    shift_set = target;
                    shift_uses = 1;
                }
                break;
            }
            case 63:
                // Goes by the set in effect, shifted or latched: B leads to A, and every other set
                // leads to B.
                latched = set == kB ? kA : kB;
                shift_uses = 0;
                break;
            default:
                return false;
        }
    }
    // A shift still waiting for characters at the end means the message is incomplete.
    if (shift_uses > 0) return false;
    return flush();
}

// The postal code, country and class of service of modes 2 and 3, separated and ended by GS.
std::optional<std::string> carrier_message(std::uint64_t mode,
                                           const std::array<std::uint16_t, kCodewords>& w) {
    std::string postal;
    if (mode == 2) {
        // Fields straddle words, low bits first. The length takes the top two bits of w[5] and the
        // low four of w[6]: 1 + 2 * 4 = 9. The value's 30 bits start above the mode in w[0] and
        // end in the low four bits of w[5].
        const std::uint64_t length = (w[5] >> 4) + (w[6] & 15u) * 4;
        if (length < 1 || length > 9) return std::nullopt;
        const std::uint64_t value = (w[0] >> 4) + (std::uint64_t{w[1]} << 2) +
                                    (std::uint64_t{w[2]} << 8) + (std::uint64_t{w[3]} << 14) +
                                    (std::uint64_t{w[4]} << 20) +
                                    (std::uint64_t{w[5] & 15u} << 26);
        postal = padded_decimal(value, static_cast<std::size_t>(length));
        if (postal.size() > length) return std::nullopt;
    } else {
        // The six characters are stored last first, hence the descending order. Each takes the top
        // two bits of one word and the low four of the next.
        static constexpr std::size_t kPairs[6] = {5, 4, 3, 2, 1, 0};
        for (std::size_t first : kPairs) {
            const std::size_t v = (w[first] >> 4) + (w[first + 1] & 15u) * 4;
            const std::int16_t c = kSets[kA][v];
            // Rejects function codewords (-1) as well as the control characters of set A, so a
            // separator cannot appear inside the postal code.
            if (c < 32) return std::nullopt;
            postal.push_back(static_cast<char>(c));
        }
        while (!postal.empty() && postal.back() == ' ') postal.pop_back();
    }
    // Both fields have ten bits and could reach 1023, hence the limit of 999 below. Country 840 is
    // 0 + 18 * 4 + 3 * 256.
    const std::uint64_t country = (w[6] >> 4) + w[7] * 4u + (w[8] & 3u) * 256;
    const std::uint64_t service = (w[8] >> 2) + w[9] * 16u;
    if (country > 999 || service > 999) return std::nullopt;
    const char gs = static_cast<char>(kGroupSeparator);
    return postal + gs + padded_decimal(country, 3) + gs + padded_decimal(service, 3) + gs;
}

}  // namespace

std::array<std::uint16_t, kCodewords> gather_codewords(std::span<const std::uint8_t> modules) {
    std::array<std::uint16_t, kCodewords> words{};
    const std::size_t count = std::min(modules.size(), kGridModules);
    for (std::size_t pos = 0; pos < count; ++pos) {
        const std::uint16_t n = kPlacement[pos];
        if (n == 0 || (modules[pos] & 1u) == 0) continue;
        // Placement numbers count bits from 1, with 0 for a module that carries none, and the
        // first bit of a word is its highest. Number 8 falls in word 1 as 1 << 4.
        words[(n - 1u) / 6u] |= static_cast<std::uint16_t>(1u << (5u - (n - 1u) % 6u));
    }
    return words;
}

std::optional<qr::Payload> decode_codewords(const std::array<std::uint16_t, kCodewords>& words) {
    const std::uint64_t mode = words[0] & 15u;
    if (mode < 2 || mode > 6) return std::nullopt;
    // Modes 2 and 3 keep postal code bits above the mode; in the others these two bits must be
    // zero.
    if (mode >= 4 && words[0] >= 16) return std::nullopt;
    // Of the 124 words after the primary block, mode 5 has 2 * 28 check words and the others 2 *
    // 20. This must agree with check in decode_matrix.
    const std::size_t secondary_data = mode == 5 ? 68 : 84;

    std::vector<std::uint16_t> data;
    if (mode >= 4) data.assign(words.begin() + 1, words.begin() + 10);
    data.insert(data.end(), words.begin() + kPrimaryWords,
                words.begin() + static_cast<std::ptrdiff_t>(kPrimaryWords + secondary_data));

    std::optional<StructuredAppend> append;
    std::size_t start = 0;
    // A message of nothing but pads (a carrier message without secondary data) starts with
    // the pad codeword too, but its second codeword cannot be a sequence indicator.
    const bool only_pads =
        std::all_of(data.begin(), data.end(), [](std::uint16_t w) { return w == 33; });
    if (!data.empty() && data[0] == 33 && !only_pads) {
        if (data.size() < 2) return std::nullopt;
        const std::uint64_t p = data[1];
        // The low three bits hold the total less one, the high three the zero-based position. 10
        // means symbol 2 of 3. A total of one, or a position beyond the total, is refused.
        if ((p & 7u) < 1 || p / 8 > (p & 7u)) return std::nullopt;
        append = StructuredAppend{p / 8 + 1, (p & 7u) + 1, std::nullopt, std::nullopt};
        start = 2;
    }
    Decoder decoder;
    if (!decoder.run(std::span(data).subspan(start))) return std::nullopt;

    qr::Payload payload;
    payload.bytes = std::move(decoder.bytes);
    payload.text = std::move(decoder.text);
    payload.structured_append = append;
    payload.reader_initialization = mode == 6;
    if (mode <= 3) {
        const auto carrier = carrier_message(mode, words);
        if (!carrier) return std::nullopt;
        static constexpr std::uint8_t kHeader[7] = {'[', ')', '>', 0x1E, '0', '1', 0x1D};
        std::size_t at = 0;
        const auto& b = payload.bytes;
        // If the message opens with this header and two digits, the carrier data goes after those
        // nine characters, otherwise at the front. The one offset serves both bytes and text, so
        // it relies on each header character taking a single byte in the text.
        if (b.size() >= 9 && std::equal(kHeader, kHeader + 7, b.begin()) && b[7] >= '0' &&
            b[7] <= '9' && b[8] >= '0' && b[8] <= '9') {
            at = 9;
        }
        payload.bytes.insert(payload.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             carrier->begin(), carrier->end());
        payload.text.insert(at, *carrier);
    }
    return payload;
}

std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules) {
    if (modules.size() != kGridModules) return std::nullopt;
    auto words = gather_codewords(modules);
    // Arithmetic over the 64 values of a six-bit codeword; 67 is the polynomial x^6 + x + 1.
    const reed_binary::Field field(6, 67);

    const auto primary = field.correct(std::span(words).first(kPrimaryWords), kPrimaryCheck, 1);
    if (!primary.ok) return std::nullopt;
    const std::uint64_t mode = words[0] & 15u;
    // Repeats the test of decode_codewords because the mode is needed here, after correction, to
    // choose the check count.
    if (mode < 2 || mode > 6 || (mode >= 4 && words[0] >= 16)) return std::nullopt;

    const std::uint64_t check = mode == 5 ? 28 : 20;
    std::uint64_t corrected = primary.corrected;
    for (std::size_t half = 0; half < 2; ++half) {
        std::array<std::uint16_t, 62> part{};
        // The halves take alternate words: 20, 22, up to 142, and 21, 23, up to 143. Writing them
        // back to the same slots leaves all data words ahead of the check words, as
        // decode_codewords expects.
        for (std::size_t j = 0; j < part.size(); ++j) part[j] = words[kPrimaryWords + half + 2 * j];
        const auto result = field.correct(std::span(part), check, 1);
        if (!result.ok) return std::nullopt;
        corrected += result.corrected;
        for (std::size_t j = 0; j < part.size(); ++j) words[kPrimaryWords + half + 2 * j] = part[j];
    }
    auto payload = decode_codewords(words);
    if (!payload) return std::nullopt;
    payload->corrected = corrected;
    return payload;
}

}  // namespace brontive::multiformat::maxicode
