// libFuzzer target over the QR Code data bit stream parser.
//
// Input: byte 0 the version (modulo 40, plus 1), then the data codewords of all blocks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_input.h"
#include "multiformat/qr/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brontive;
    fuzz::Input in(data, size);
    const std::uint64_t version = in.byte() % 40u + 1;
    const auto parsed = multiformat::qr::parse(in.rest(), version);
    if (!parsed) return 0;
    if (!fuzz::valid_utf8(parsed->text)) fuzz::finding("fuzz_qr_payload", "the text is not UTF-8");
    return 0;
}
