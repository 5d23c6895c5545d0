// The zint-made PDF417 images of tests/data/pdf417 as gray pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "support/fixture.h"

namespace brontive::multiformat::pdf417::testing {

// The text most of those images hold.
inline const std::string kText = "PDF417 reader fixture: Hello, World! 0123456789";

struct Gray {
    std::vector<std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

inline Gray load(const std::string& name) {
    tools::Image gray = test::load_gray_fixture("pdf417/" + name);
    return {gray.pixels, gray.width, gray.height};
}

}  // namespace brontive::multiformat::pdf417::testing
