// Loading a test image from tests/data as one gray byte per pixel.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "image_io.h"

namespace brontive::test {

// path is relative to tests/data, e.g. "aztec/compact.png". A file that cannot be read fails the
// current test and gives an empty image.
inline tools::Image load_gray_fixture(const std::string& path) {
    tools::Image image;
    std::string error;
    const std::string full = std::string(BRONTIVE_TEST_DATA_DIR) + "/" + path;
    EXPECT_TRUE(tools::load_image(full, image, error)) << full << ": " << error;
    return tools::to_gray(image);
}

}  // namespace brontive::test
