// Loading a test image from tests/data as one gray byte per pixel.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "image_io.h"

namespace brontive::test {

// Whether this test program runs under AddressSanitizer, where an image scan takes several times
// as long: a heavy image suite whose faults are of logic, not memory, runs there only as far as
// it walks every road once.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The folder tests/data, as the build names it.
inline const std::string kDataDir = BRONTIVE_TEST_DATA_DIR;

// A file under tests/data. Built by appending: GCC 12 warns, wrongly, on the copy a chain of `+`
// on a temporary string makes.
inline std::string data_path(std::string_view relative) {
    std::string full = kDataDir;
    full += '/';
    full += relative;
    return full;
}

// path is relative to tests/data, e.g. "aztec/compact.png". A file that cannot be read fails the
// current test and gives an empty image.
inline tools::Image load_gray_fixture(const std::string& path) {
    tools::Image image;
    std::string error;
    const std::string full = data_path(path);
    EXPECT_TRUE(tools::load_image(full, image, error)) << full << ": " << error;
    return tools::to_gray(image);
}

// The rows of a tab-separated fixture file under tests/data that have exactly `fields` fields.
inline std::vector<std::vector<std::string>> read_table(const std::string& path, std::size_t fields) {
    std::ifstream in(data_path(path));
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) f.push_back(field);
        if (f.size() == fields) rows.push_back(std::move(f));
    }
    return rows;
}

// Undoes the escapes the fixture scripts write into text fields: "\\" and "\xHH".
inline std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The bytes written as pairs of hex digits, as the fixture scripts store UTF-8 texts.
inline std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace brontive::test
