#include "engine/reads/places.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brontive::formats {
namespace {

read::Read read_at(const char* format, const char* text, double x0, double y0, double x1, double y1) {
    read::Read r;
    r.format = format;
    r.text = text;
    r.polygon = {x0, y0, x1, y0, x1, y1, x0, y1};
    r.support = 4;
    return r;
}

// A candidate region reaching past the image has its lines sample the edge's pixels over and
// over; the edge row of a blurred symbol, drawn out that way, read as an EAN-8 lying wholly above
// the image. A read centred beyond the edge is dropped, whatever its symbology; one centred on the
// image stands, its corners brought within half a pixel of it.
TEST(SettlePlaces, AReadCentredOutsideTheImageIsDropped) {
    const std::vector<std::uint8_t> white(200 * 100, 255);
    const sampling::ImageView image{white.data(), white.size(), 200, 100, 1, 200};
    struct Case {
        read::Read read;
        bool kept;
        const char* what;
    };
    const Case cases[] = {
        {read_at("Code39", "ABC", 40, -60, 160, -30), false, "above the image"},
        {read_at("Code39", "ABC", 210, 20, 330, 60), false, "right of the image"},
        {read_at("Code39", "ABC", -130, 20, -10, 60), false, "left of the image"},
        {read_at("QRCode", "x", 40, 120, 80, 160), false, "a matrix symbol below the image"},
        {read_at("Code39", "ABC", 40, -10, 160, 30), true, "across the top edge, centred inside"},
        {read_at("Code39", "ABC", 40, -3.4, 160, 0.6), true, "centred within a pixel of the edge"},
        {read_at("Code39", "ABC", 40, 20, 160, 60), true, "inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<read::Read> reads{c.read};
        settle_places(reads, image);
        ASSERT_EQ(reads.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        for (std::size_t i = 0; i < 8; i += 2) {
            EXPECT_GE(reads[0].polygon[i], -0.5);
            EXPECT_LE(reads[0].polygon[i], 199.5);
            EXPECT_GE(reads[0].polygon[i + 1], -0.5);
            EXPECT_LE(reads[0].polygon[i + 1], 99.5);
        }
    }
}

// Two texts of one linear symbology at one place drop each other; a read from beyond the edge
// is no rival of the one on the image.
TEST(SettlePlaces, AReadFromBeyondTheEdgeDropsNoReadOfTheImage) {
    const std::vector<std::uint8_t> white(200 * 100, 255);
    const sampling::ImageView image{white.data(), white.size(), 200, 100, 1, 200};
    std::vector<read::Read> reads{read_at("Code39", "OUT", 40, -70, 160, 10), read_at("Code39", "IN", 40, 0, 160, 40)};
    settle_places(reads, image);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "IN");

    std::vector<read::Read> rivals{read_at("Code39", "ONE", 40, 0, 160, 40), read_at("Code39", "TWO", 40, 5, 160, 45)};
    settle_places(rivals, image);
    EXPECT_TRUE(rivals.empty());
}

}  // namespace
}  // namespace brontive::formats
