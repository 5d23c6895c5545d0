/*
 * Decodes a PDF417 codeword sequence into bytes and text. The main loop keeps a current compaction
 * mode; codewords below 900 are data for that mode and higher ones switch it or act once. Text
 * compaction runs through a small state machine whose latched sub-mode and pending shift are held
 * by the caller. Bytes collect until the ECI changes or the data end, when the segment gathered so
 * far is converted under the ECI that applied to it.
 */
#include "multiformat/pdf417/decode.h"

#include <array>

#include "multiformat/eci_text/encoding.h"

namespace brontive::multiformat::pdf417 {

namespace {

constexpr std::uint64_t kText = 900;
constexpr std::uint64_t kByte = 901;
constexpr std::uint64_t kNumeric = 902;
constexpr std::uint64_t kByteShift = 913;
constexpr std::uint64_t kReaderInit = 921;
constexpr std::uint64_t kByteSix = 924;
constexpr std::uint64_t kEci = 927;

constexpr std::array<std::uint8_t, 25> kMixed = {'0', '1', '2', '3', '4', '5', '6', '7', '8',
                                                 '9', '&', '\r', '\t', ',', ':', '#', '-', '.',
                                                 '$', '/', '+', '%', '*', '=', '^'};
constexpr std::array<std::uint8_t, 29> kPunctuation = {';', '<', '>', '@', '[', '\\', ']', '_', '`', '~',
                                                       '!', '\r', '\t', ',', ':', '\n', '-', '.', '$', '/',
                                                       '"', '|', '*', '(', ')', '?', '{', '}', '\''};

// Unsigned integer of arbitrary size in base 10^9 limbs, least significant first: numeric
// compaction groups reach 900^15, beyond any built-in integer.
class BigNumber {
public:
    // Multiplies in place, carrying from the lowest limb up. A limb below 10^9 times a 32-bit
    // factor plus the carry fits in 64 bits. An empty number counts as zero and gains limbs only
    // from a nonzero carry.
    void mul_add(std::uint32_t factor, std::uint32_t addend) {
        std::uint64_t carry = addend;
        for (auto& limb : limbs_) {
            std::uint64_t v = static_cast<std::uint64_t>(limb) * factor + carry;
            limb = static_cast<std::uint32_t>(v % kBase);
            carry = v / kBase;
        }
        while (carry != 0) {
            limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
            carry /= kBase;
        }
    }

    std::string decimal() const {
        std::size_t top = limbs_.size();
        while (top > 0 && limbs_[top - 1] == 0) --top;
        if (top == 0) return "0";
        std::string out = std::to_string(limbs_[top - 1]);
        for (std::size_t i = top - 1; i-- > 0;) {
            std::string part = std::to_string(limbs_[i]);
            // Limbs below the top one need their leading zeros: limbs 5 and 1, lowest first, print
            // as 1000000005 and not 15.
            out.append(9 - part.size(), '0');
            out += part;
        }
        return out;
    }

private:
    static constexpr std::uint64_t kBase = 1000000000;
    std::vector<std::uint32_t> limbs_;
};

bool append_segment(Decoded& out, std::size_t segment_start, std::uint64_t eci) {
    return encoding::append_segment(out.text, out.bytes, segment_start, eci);
}

}  // namespace

// Handles one text value, 0 to 29, which either appends a byte or changes the sub-mode. A latch
// stays until replaced; a shift applies to the next value only.
bool text_value(std::uint64_t value, SubMode& latched, std::optional<SubMode>& shift,
                std::vector<std::uint8_t>& bytes) {
    if (value > 29) return false;
    SubMode mode = shift.value_or(latched);
    // The shift is cleared before the switch, so a case can set a new one for the following value.
    shift.reset();
    switch (mode) {
        case SubMode::Alpha:
        case SubMode::Lower:
            if (value < 26) {
                bytes.push_back(static_cast<std::uint8_t>((mode == SubMode::Alpha ? 'A' : 'a') + value));
            } else if (value == 26) {
                bytes.push_back(' ');
            } else if (value == 27) {
                // The same value means different things: Alpha latches to Lower, while Lower
                // borrows Alpha for a single value.
                if (mode == SubMode::Alpha) latched = SubMode::Lower;
                else shift = SubMode::Alpha;
            } else if (value == 28) {
                latched = SubMode::Mixed;
            } else {
                shift = SubMode::Punctuation;
            }
            break;
        case SubMode::Mixed:
            if (value < kMixed.size()) bytes.push_back(kMixed[value]);
            else if (value == 25) latched = SubMode::Punctuation;
            else if (value == 26) bytes.push_back(' ');
            else if (value == 27) latched = SubMode::Lower;
            else if (value == 28) latched = SubMode::Alpha;
            else shift = SubMode::Punctuation;
            break;
        case SubMode::Punctuation:
            if (value < kPunctuation.size()) bytes.push_back(kPunctuation[value]);
            else latched = SubMode::Alpha;
            break;
    }
    return true;
}

std::optional<Decoded> decode_codewords(std::span<const std::uint64_t> codewords,
                                        std::uint64_t length_descriptor) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length_descriptor, codewords.size()));
    // A length beyond the codewords present is refused. The length includes the descriptor itself
    // at index 0, which is why reading starts at 1.
    if (length_descriptor > codewords.size()) return std::nullopt;

    Decoded out;
    std::size_t segment_start = 0;
    std::uint64_t eci = 3;
    std::uint64_t mode = kText;
    SubMode latched = SubMode::Alpha;
    std::optional<SubMode> shift;

    std::size_t i = 1;
    while (i < n) {
        std::uint64_t c = codewords[i];
        std::uint64_t command;
        if (c >= 900 || mode == kText) {
            command = c;
            ++i;
        } else {
            // The data codeword is not consumed here: i stays on it and the branch of the current
            // mode reads it. This resumes byte or numeric data after an ECI codeword, for example.
            command = mode;
        }

        if (command < 900) {
            // One codeword holds two values: 67 is 2 × 30 + 7, which reads as "CH" in Alpha.
            // Neither value can exceed 29, so text_value cannot refuse them.
            text_value(command / 30, latched, shift, out.bytes);
            text_value(command % 30, latched, shift, out.bytes);
        } else if (command == kText) {
            latched = SubMode::Alpha;
            shift.reset();
            mode = kText;
        } else if (command == kByte || command == kByteSix) {
            std::size_t end = i;
            while (end < n && codewords[end] < 900) ++end;
            const std::size_t run = end - i;
            std::size_t groups;
            if (command == kByteSix) {
                // Under kByteSix the run must consist of whole groups, five codewords for six
                // bytes.
                if (run % 5 != 0) return std::nullopt;
                groups = run / 5;
            } else {
                // Under kByte the last one to five codewords stand for one byte each, even when
                // they would fill a group: a run of 10 gives one group and five single bytes.
                groups = run > 0 ? (run - 1) / 5 : 0;
            }
            for (std::size_t g = 0; g < groups; ++g) {
                std::uint64_t value = 0;
                for (std::size_t j = 0; j < 5; ++j) value = value * 900 + codewords[i + 5 * g + j];
                // Five codewords can reach 900^5 - 1, which exceeds 48 bits, so a group may hold a
                // value that no six bytes encode.
                if (value >= (std::uint64_t{1} << 48)) return std::nullopt;
                for (int b = 5; b >= 0; --b) out.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
            }
            for (std::size_t j = i + 5 * groups; j < end; ++j) {
                if (codewords[j] >= 256) return std::nullopt;
                out.bytes.push_back(static_cast<std::uint8_t>(codewords[j]));
            }
            mode = command;
            i = end;
        } else if (command == kNumeric) {
            while (i < n && codewords[i] < 900) {
                BigNumber number;
                std::size_t taken = 0;
                while (taken < 15 && i < n && codewords[i] < 900) {
                    number.mul_add(900, static_cast<std::uint32_t>(codewords[i]));
                    ++i;
                    ++taken;
                }
                std::string digits = number.decimal();
                // Each group of up to 15 codewords is a base 900 number with a 1 set before its
                // digits, which preserves leading zeros. Codewords 1 and 107 give 1007, hence
                // "007".
                if (digits[0] != '1') return std::nullopt;
                out.bytes.insert(out.bytes.end(), digits.begin() + 1, digits.end());
            }
            mode = kNumeric;
        } else if (command == kByteShift) {
            // Takes a single byte and leaves mode and latched sub-mode alone, so text goes on in
            // the same sub-mode; only a pending shift is dropped.
            shift.reset();
            if (i >= n || codewords[i] >= 256) return std::nullopt;
            out.bytes.push_back(static_cast<std::uint8_t>(codewords[i]));
            ++i;
        } else if (command == kReaderInit) {
            // The index has already moved past the command, so 2 means it stood directly after the
            // length descriptor, the only place accepted.
            if (i != 2) return std::nullopt;
            out.reader_initialization = true;
        } else if (command == kEci) {
            // The bytes so far must be converted before eci is overwritten, since they belong to
            // the old one.
            if (!append_segment(out, segment_start, eci)) return std::nullopt;
            if (i >= n) return std::nullopt;
            eci = codewords[i];
            ++i;
            segment_start = out.bytes.size();
        } else {
            // Codewords from 900 up that no branch handles end the decoding without a result.
            return std::nullopt;
        }
    }
    if (!out.bytes.empty() && !append_segment(out, segment_start, eci)) return std::nullopt;
    return out;
}

}  // namespace brontive::multiformat::pdf417
