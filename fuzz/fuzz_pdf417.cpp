// libFuzzer target over the high-level decoding of PDF417 data codewords.
//
// Input: two bytes (big endian) the symbol length descriptor, then two bytes a codeword, taken
// modulo 929 unless the descriptor's top bit is set (then unreduced, so values no symbol holds
// reach the decoder too). The descriptor stands as codeword 0, as in a symbol.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "multiformat/pdf417/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brontive;
    fuzz::Input in(data, size);
    const std::uint16_t head = in.word();
    const bool raw = (head & 0x8000u) != 0;
    const std::uint64_t length_descriptor = head & 0x7FFFu;
    std::vector<std::uint64_t> codewords{length_descriptor};
    while (in.left() > 0) {
        const std::uint16_t value = in.word();
        codewords.push_back(raw ? value : value % 929u);
    }
    const auto decoded = multiformat::pdf417::decode_codewords(codewords, length_descriptor);
    if (!decoded) return 0;
    if (!fuzz::valid_utf8(decoded->text)) fuzz::finding("fuzz_pdf417", "the text is not UTF-8");
    return 0;
}
