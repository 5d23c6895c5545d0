// libFuzzer target over the Code 128 text of a symbol value sequence.
//
// Input: one byte per symbol value, taken modulo 107 (so the start, stop and every function
// value appear), the first one the start value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "multiformat/linear/detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brontive;
    std::vector<int> values;
    values.reserve(size);
    for (std::size_t i = 0; i < size; ++i) values.push_back(data[i] % 107);
    const auto text = multiformat::linear::c128_text(values);
    if (!text) return 0;
    if (text->text.empty()) fuzz::finding("fuzz_code128", "an empty text was accepted");
    if (!fuzz::valid_utf8(text->text)) fuzz::finding("fuzz_code128", "the text is not UTF-8");
    return 0;
}
