// The gray levels along a symbol's outline confirm its own text and refute a text one character
// away, wherever the character lies.
#include <gtest/gtest.h>

#include <string>

#include "api/host_scan.h"
#include "engine/second_look/pattern_fit.h"

namespace {

using brontive::formats::pattern_refutes;

struct Case {
    const char* fixture;
    const char* format;
    const char* text;
    const char* one_digit_away;
};

TEST(PatternFit, ConfirmsTheTextAndRefutesAnotherDigit) {
    const Case cases[] = {
        {"places/upce.png", "UPCE", "12345656", "12348656"},
        {"places/ean13-upce-pattern.png", "EAN13", "9548689395747", "9548689395717"},
        {"places/ean13-upce-pattern.png", "EAN13", "9548689395747", "9548639395747"},
        {"places/ean13-upce-pattern.png", "UPCA", "548689395747", "548689395741"},
        // The two-width symbologies at about a pixel a module, blurred.
        {"places/itf-small.png", "ITF", "31415926", "31475926"},
        {"places/itf-small.png", "ITF", "31415926", "31415920"},
        {"places/codabar-small.png", "Codabar", "90291788", "90291-88"},
        {"places/codabar-small.png", "Codabar", "90291788", "40291788"},
        // Code 128 at 1.6 pixels a module, blurred: a letter, and a digit pair of code set C.
        {"places/code128-small.png", "Code128", "Rq48217aZx", "Rq48217aZy"},
        {"places/code128-small.png", "Code128", "Rq48217aZx", "Rq48517aZx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.one_digit_away);
        const auto image = brontive::test::load_fixture(c.fixture);
        const brontive::sampling::ImageView view{image.pixels.data(), image.pixels.size(), image.width,
                                                 image.height, image.channels, image.width * image.channels};
        const auto scan = brontive::test::host_scan(image, brontive_options{1, BRONTIVE_FORMAT_ALL, 0}, false);
        ASSERT_EQ(scan.barcodes.size(), 1u);
        brontive::read::Read read;
        read.format = c.format;
        read.polygon = scan.barcodes[0].polygon;
        read.text = c.text;
        // The UPC-A reading of the EAN-13 fixture is only a test of the pattern of a leading 0.
        if (read.format != "UPCA") {
            EXPECT_FALSE(pattern_refutes(read, view));
        }
        read.text = c.one_digit_away;
        EXPECT_TRUE(pattern_refutes(read, view));
    }
}

// An outline that starts at the symbol's end (a symbol upside down) is weighed the other way
// round along its lines, to the same verdicts: the text's pattern fits its lines backwards.
TEST(PatternFit, WeighsAnOutlineFromEitherEnd) {
    const Case cases[] = {
        {"places/ean13-upce-pattern.png", "EAN13", "9548689395747", "9548689395717"},
        {"places/codabar-small.png", "Codabar", "90291788", "40291788"},
        {"places/code128-small.png", "Code128", "Rq48217aZx", "Rq48517aZx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.one_digit_away);
        const auto image = brontive::test::load_fixture(c.fixture);
        const brontive::sampling::ImageView view{image.pixels.data(), image.pixels.size(), image.width,
                                                 image.height, image.channels, image.width * image.channels};
        const auto scan = brontive::test::host_scan(image, brontive_options{1, BRONTIVE_FORMAT_ALL, 0}, false);
        ASSERT_EQ(scan.barcodes.size(), 1u);
        brontive::read::Read read;
        read.format = c.format;
        // Corners 1, 0, 3, 2: the lines run from the symbol's end to its start.
        const auto& q = scan.barcodes[0].polygon;
        read.polygon = {q[2], q[3], q[0], q[1], q[6], q[7], q[4], q[5]};
        read.text = c.text;
        EXPECT_FALSE(pattern_refutes(read, view));
        read.text = c.one_digit_away;
        EXPECT_TRUE(pattern_refutes(read, view));
    }
}

TEST(PatternFit, LeavesWhatItCannotWeigh) {
    const auto image = brontive::test::load_fixture("places/upce.png");
    const brontive::sampling::ImageView view{image.pixels.data(), image.pixels.size(), image.width, image.height,
                                             image.channels, image.width * image.channels};
    const auto scan = brontive::test::host_scan(image, brontive_options{1, BRONTIVE_FORMAT_ALL, 0}, false);
    ASSERT_EQ(scan.barcodes.size(), 1u);
    brontive::read::Read read;
    read.format = "UPCE";
    read.text = "12348656";
    read.polygon = scan.barcodes[0].polygon;
    // Another symbology, a text of another length, an outline off the image.
    read.format = "Code128";
    EXPECT_FALSE(pattern_refutes(read, view));
    read.format = "UPCE";
    read.text = "1234865";
    EXPECT_FALSE(pattern_refutes(read, view));
    read.text = "12348656";
    for (std::size_t i = 0; i < 8; i += 2) read.polygon[i] += static_cast<double>(image.width);
    EXPECT_FALSE(pattern_refutes(read, view));
}

}  // namespace
