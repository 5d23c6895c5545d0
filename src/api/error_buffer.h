// The caller's 512-byte error buffer of create, scan and inspect.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace brontive::api {

inline constexpr std::size_t kErrorBufferSize = 512;

// Copies the longest prefix of at most 511 bytes that ends on a UTF-8 character boundary. The
// buffer was zeroed on entry, so the text stays NUL-terminated.
inline void write_error(char* buffer, std::string_view message) {
    if (!buffer) return;
    const std::size_t n = message.size();
    std::size_t k = std::min(n, kErrorBufferSize - 1);
    while (k > 0 && k < n && (static_cast<unsigned char>(message[k]) & 0xC0) == 0x80) --k;
    std::memcpy(buffer, message.data(), k);
}

}  // namespace brontive::api
