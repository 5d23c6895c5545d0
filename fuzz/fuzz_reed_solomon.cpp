// libFuzzer target over Reed-Solomon correction in every field the symbologies use.
//
// Input: byte 0 the field (modulo 7: QR Code, Data Matrix, then the word fields of 4, 6, 8, 10
// and 12 bits), byte 1 the first root (modulo 4), byte 2 the number of check words, byte 3 bit 0
// the kind of block. Kind 0: the remaining input, two bytes a word in the word fields, is the
// block as read, unmasked, so words outside the field reach the decoder too. Kind 1: byte 4 the
// number of errors, then the message words, then a position and a value per error; the block is
// the encoded message with those errors, and must come back whole whenever the errors are within
// half the check words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "multiformat/reed_solomon/field.h"

namespace {

using brontive::fuzz::finding;
using brontive::fuzz::Input;
using brontive::multiformat::reed_solomon::Correction;
using brontive::multiformat::reed_solomon::Field;
using brontive::multiformat::reed_solomon::GaloisField;

constexpr const char* kTarget = "fuzz_reed_solomon";

// All syndromes zero: the block is a codeword of the generator with these roots.
template <class Word>
bool is_codeword(const GaloisField& field, std::span<const Word> block, std::uint64_t check_count,
                 std::uint64_t first_root) {
    const std::vector<std::uint16_t> coefficients(block.begin(), block.end());
    for (std::uint64_t i = 0; i < check_count; ++i)
        if (field.eval(coefficients, field.exp(first_root + i)) != 0) return false;
    return true;
}

// Systematic encoding: the message, then the remainder of message * x^check_count divided by
// the generator, whose roots are alpha^first_root ... alpha^(first_root + check_count - 1).
template <class Word>
std::vector<Word> encode(const GaloisField& field, std::span<const Word> message, std::size_t check_count,
                         std::uint64_t first_root) {
    std::vector<std::uint16_t> generator{1};  // lowest power first, monic
    for (std::size_t i = 0; i < check_count; ++i) {
        const std::uint16_t root = field.exp(first_root + i);
        std::vector<std::uint16_t> next(generator.size() + 1, 0);
        for (std::size_t k = 0; k < next.size(); ++k) {
            const std::uint16_t shifted = k > 0 ? generator[k - 1] : 0;
            const std::uint16_t scaled = k < generator.size() ? field.multiply(root, generator[k]) : 0;
            next[k] = static_cast<std::uint16_t>(shifted ^ scaled);
        }
        generator = std::move(next);
    }
    std::vector<std::uint16_t> remainder(check_count, 0);  // lowest power first
    for (const Word m : message) {
        const auto feedback = static_cast<std::uint16_t>(m ^ remainder[check_count - 1]);
        for (std::size_t k = check_count - 1; k > 0; --k)
            remainder[k] = static_cast<std::uint16_t>(remainder[k - 1] ^ field.multiply(feedback, generator[k]));
        remainder[0] = field.multiply(feedback, generator[0]);
    }
    std::vector<Word> block(message.begin(), message.end());
    for (std::size_t k = check_count; k-- > 0;) block.push_back(static_cast<Word>(remainder[k]));
    return block;
}

template <class Word>
std::size_t differences(std::span<const Word> a, std::span<const Word> b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// A block as read: whatever the decoder claims must hold.
template <class Word>
void check_read_block(const GaloisField& field, std::vector<Word> block,
                      std::uint64_t check_count, std::uint64_t first_root) {
    const std::vector<Word> read = block;
    const Correction result = field.correct(std::span<Word>(block), check_count, first_root);
    const bool refused = check_count == 0 || check_count >= block.size() || block.size() > field.order() ||
                         std::any_of(read.begin(), read.end(), [&](Word w) { return w > field.order(); });
    if (refused) {
        if (result.ok) finding(kTarget, "a block that must be refused was corrected");
        if (block != read) finding(kTarget, "a refused block was altered");
        return;
    }
    if (!result.ok) return;
    if (!is_codeword<Word>(field, block, check_count, first_root))
        finding(kTarget, "a corrected block has a nonzero syndrome");
    const std::size_t changed = differences<Word>(block, read);
    if (changed != result.corrected) finding(kTarget, "the correction count is not the words changed");
    if (2 * changed > check_count) finding(kTarget, "more words changed than the check words can correct");
}

// An encoded block with a few errors: within the correction capacity it must come back whole.
template <class Word>
void check_encoded_block(const GaloisField& field, Input& in,
                         std::uint64_t check_count, std::uint64_t first_root) {
    const std::size_t errors = in.byte();
    std::vector<Word> message;
    const bool wide = field.bits() > 8;
    const std::size_t most = field.order() - check_count;
    while (in.left() > 3 * errors && message.size() < most)
        message.push_back(static_cast<Word>((wide ? in.word() : in.byte()) & field.order()));
    if (message.empty() || check_count == 0) return;
    const std::vector<Word> sent = encode<Word>(field, message, check_count, first_root);
    if (!is_codeword<Word>(field, sent, check_count, first_root)) finding(kTarget, "the encoder is wrong");
    std::vector<Word> block = sent;
    for (std::size_t e = 0; e < errors; ++e) {
        const std::size_t at = in.word() % block.size();
        block[at] = static_cast<Word>(block[at] ^ (in.byte() & field.order()));
    }
    const std::size_t changed = differences<Word>(block, sent);
    const Correction result = field.correct(std::span<Word>(block), check_count, first_root);
    if (2 * changed <= check_count) {
        if (!result.ok) finding(kTarget, "correctable errors were not corrected");
        if (block != sent) finding(kTarget, "the corrected block is not the one sent");
        if (result.corrected != changed) finding(kTarget, "the correction count is not the errors made");
    } else if (result.ok && !is_codeword<Word>(field, block, check_count, first_root)) {
        finding(kTarget, "a corrected block has a nonzero syndrome");
    }
}

template <class Word>
void run(const GaloisField& field, Input& in, std::uint64_t check_count,
         std::uint64_t first_root, bool encoded) {
    if (encoded) {
        check_encoded_block<Word>(field, in, std::min<std::uint64_t>(check_count, field.order() - 1),
                                  first_root);
        return;
    }
    std::vector<Word> block;
    while (in.left() > 0 && block.size() <= field.order())
        block.push_back(static_cast<Word>(sizeof(Word) == 1 ? in.byte() : in.word()));
    check_read_block<Word>(field, std::move(block), check_count, first_root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const unsigned which = in.byte() % 7u;
    const std::uint64_t first_root = in.byte() % 4u;
    const std::uint64_t check_count = in.byte();
    const bool encoded = (in.byte() & 1u) != 0;
    if (which < 2) {
        static const Field qr(285), data_matrix(301);
        const Field& field = which == 0 ? qr : data_matrix;
        run<std::uint8_t>(field, in, check_count, first_root, encoded);
        return 0;
    }
    // The word fields of Aztec (and, at 6 bits, MaxiCode).
    static const GaloisField words[5] = {{4, 0x13}, {6, 0x43}, {8, 0x12D}, {10, 0x409}, {12, 0x1069}};
    const GaloisField& field = words[which - 2];
    run<std::uint16_t>(field, in, check_count, first_root, encoded);
    return 0;
}
