// Decimal digit values of a decoded symbol as the text a read carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace brontive {

// Values 0..9, one character each.
inline std::string digit_text(std::span<const std::uint8_t> digits) {
    std::string text(digits.size(), '0');
    for (std::size_t i = 0; i < digits.size(); ++i) text[i] = static_cast<char>('0' + digits[i]);
    return text;
}

}  // namespace brontive
