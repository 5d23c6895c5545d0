/*
 * Adapts the shared multi-format Aztec reader to the detection cores by passing their matrices
 * through and turning their kind codes into an Expectation. decode_matrix_impl is the entry for a
 * whole upright matrix and sends size 11 to the rune reader, while the orientation and mode
 * functions serve callers that have sampled only the core.
 */
#include "core/aztec_frontend/decoder.h"

namespace brontive::aztec_frontend::decoder {

namespace aztec = multiformat::aztec;
using multiformat::qr::Payload;
using multiformat::reed_binary::Field;

namespace field {
// The arguments below are the smallest layer counts that use each data word width: 1 for 6 bits, 3
// for 8, 9 for 10 and 23 for 12.
const Field& F4() { return aztec::mode_field(); }
const Field& F6() { return aztec::data_field(1); }
const Field& F8() { return aztec::data_field(3); }
const Field& F10() { return aztec::data_field(9); }
const Field& F12() { return aztec::data_field(23); }
}  // namespace field

bool orientation_valid(std::span<const std::uint8_t> matrix, std::uint64_t size, bool compact,
                       std::uint64_t rotation, bool mirror) {
    return aztec::orientation_valid(matrix, size, compact, static_cast<unsigned>(rotation & 3),
                                    mirror);
}

std::optional<std::vector<std::uint16_t>> mode_words(std::span<const std::uint8_t> matrix,
                                                     std::uint64_t size, bool compact) {
    return aztec::mode_words(matrix, size, compact);
}

std::optional<ModeMessage> read_mode(std::span<const std::uint8_t> matrix, std::uint64_t size,
                                     bool compact) {
    return aztec::read_mode(matrix, size, compact);
}

std::optional<Payload> decode_rune(std::span<const std::uint8_t> matrix, std::uint64_t size) {
    return aztec::read_rune(matrix, size);
}

std::optional<Payload> decode_matrix_impl(std::span<const std::uint8_t> matrix,
                                          std::uint64_t size, std::uint8_t compact,
                                          const std::optional<ModeMessage>& expected) {
    // Size alone marks a rune, so neither the kind nor the expected mode message is looked at
    // here.
    if (size == 11) return decode_rune(matrix, size);
    aztec::Expectation expectation;
    expectation.compact = compact == kCompact || compact == kEither;
    expectation.full = compact == kFull || compact == kEither;
    // With kEither a mode message passed in is ignored, since it would belong to one kind only.
    if (compact != kEither) expectation.mode = expected;
    return aztec::decode_symbol(matrix, size, expectation);
}

}  // namespace brontive::aztec_frontend::decoder
