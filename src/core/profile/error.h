// The input error of profile decoding: a profile (or a read cap) of the wrong size, or a sample
// that is not a darkness value.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace brontive::profile {

enum class Error : std::uint8_t {
    Length = 0,  // profile length out of range, or (where tested) the read cap
    Value = 1,   // a sample not finite or outside [0, 1]
};

// The kind's name, as diagnostics print it.
constexpr std::string_view debug_text(Error error) noexcept {
    switch (error) {
        case Error::Length:
            return "Length";
        case Error::Value:
            return "Value";
    }
    return "Unknown";
}

inline std::ostream& operator<<(std::ostream& out, Error error) { return out << debug_text(error); }

}  // namespace brontive::profile
