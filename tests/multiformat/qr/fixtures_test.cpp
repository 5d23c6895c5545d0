// zint symbols of every segment kind, as module matrices and as rendered images.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "image_io.h"
#include "multiformat/binarization/images.h"
#include "multiformat/geometry/grid.h"
#include "multiformat/qr/decode.h"
#include "qr_fixtures.h"
#include "support/fixture.h"

namespace brontive::multiformat::qr {
namespace {

// One row of the payload table: where the symbol comes from and everything the decoder should
// report about it. The quiet zone, in modules, is used only for images.
struct Fixture {
    std::string name;
    std::string source;  // "matrix:<hex>" or "png:<file>"
    std::uint64_t dim = 0;
    std::uint64_t quiet = 0;
    std::string text;
    std::vector<std::uint8_t> bytes;
    bool gs1 = false;
    std::optional<StructuredAppend> structured_append;
};

// Turns pairs of hex digits into bytes; a lone dash stands for an empty field, and an unpaired
// last digit is ignored.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<Fixture> load_fixtures() {
    std::vector<Fixture> out;
    for (const auto& f : test::read_table("qr/payloads.txt", 8)) {
        Fixture x;
        x.name = f[0];
        x.source = f[1];
        x.dim = std::stoull(f[2]);
        x.quiet = std::stoull(f[3]);
        // The text is stored as hex, so it may hold bytes that would break up a table line.
        const auto text = from_hex(f[4]);
        x.text.assign(text.begin(), text.end());
        x.bytes = from_hex(f[5]);
        x.gs1 = f[6] == "1";
        // A dash means the symbol is not part of a sequence, and the optional stays empty, which
        // differs from a sequence entry of zeros.
        if (f[7] != "-") {
            StructuredAppend sa;
            unsigned index = 0, count = 0, parity = 0;
            std::sscanf(f[7].c_str(), "%u,%u,%u", &index, &count, &parity);
            sa.index = index;
            sa.count = count;
            sa.parity = static_cast<std::uint8_t>(parity);
            x.structured_append = sa;
        }
        out.push_back(std::move(x));
    }
    return out;
}

void expect_payload(const std::optional<Payload>& p, const Fixture& f) {
    // A failed ASSERT returns from this helper only, before p is dereferenced; the calling test
    // goes on.
    ASSERT_TRUE(p.has_value()) << f.name;
    EXPECT_EQ(p->text, f.text) << f.name;
    EXPECT_EQ(p->bytes, f.bytes) << f.name;
    EXPECT_EQ(p->gs1, f.gs1) << f.name;
    EXPECT_EQ(p->structured_append, f.structured_append) << f.name;
    EXPECT_EQ(p->corrected, 0u) << f.name;
    EXPECT_FALSE(p->reader_initialization);
}

class QrFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(QrFixture, DecodesToTheEncodedContent) {
    const Fixture& f = GetParam();
    if (f.source.rfind("matrix:", 0) == 0) {
        const auto packed = from_hex(f.source.substr(7));
        std::vector<std::uint8_t> m(f.dim * f.dim);
        // The bits are packed row after row without padding between rows, highest bit first:
        // module 10 is bit 5 of byte 1.
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = (packed[i / 8] >> (7 - i % 8)) & 1;
        expect_payload(decode_matrix(m, f.dim), f);
        // Mirrored: nothing as it stands, the content once transposed back.
        const auto mirrored = testing::transpose(m, f.dim);
        EXPECT_FALSE(decode_matrix(mirrored, f.dim).has_value());
        expect_payload(decode_matrix(testing::transpose(mirrored, f.dim), f.dim), f);
        return;
    }

    // A rendered image: binary images of the frame, the grid sampled through the homography of
    // the symbol's known corners (inside the quiet zone), then the matrix decoder.
    tools::Image rgb;
    std::string error;
    ASSERT_TRUE(tools::load_image(brontive::test::data_path("qr/" + f.source.substr(4)),
                                  rgb, error))
        << error;
    const tools::Image gray = tools::to_gray(rgb);
    ASSERT_EQ(gray.width, gray.height);
    const std::uint64_t side = f.dim + 2 * f.quiet;
    // Modules must be a whole number of pixels, or the corners worked out below would be off.
    ASSERT_EQ(gray.width % side, 0u);
    const float module = static_cast<float>(gray.width / side);
    // With dimension 21, a quiet zone of 4 and an image 290 pixels wide, the side is 29 modules of
    // 10 pixels and the symbol spans 40 to 250.
    const float lo = module * static_cast<float>(f.quiet);
    const float hi = module * static_cast<float>(f.quiet + f.dim);
    const float d = static_cast<float>(f.dim);
    // Maps module coordinates to pixels, both sets of corners in the same order; a different order
    // would turn or mirror the sampled grid.
    const auto h = qr_detect::homography(
        {qr_detect::Point{0, 0}, {d, 0}, {d, d}, {0, d}},
        {qr_detect::Point{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}});
    ASSERT_TRUE(h.has_value());

    // The inverted frame reads through the inverse images 2 and 3.
    std::vector<std::uint8_t> inverted(gray.pixels);
    for (auto& v : inverted) v = static_cast<std::uint8_t>(255 - v);
    for (bool invert : {false, true}) {
        binarization::Images images(invert ? inverted : gray.pixels, gray.width, gray.height);
        for (std::size_t i : {0u, 1u}) {
            const std::size_t index = invert ? i + 2 : i;
            const auto image = images.get(index);
            // Shifting the sampling points by a fifth of a unit either way must not change the
            // content, nor even need a correction.
            for (float offset : {0.0f, -0.2f, 0.2f}) {
                const auto m = qr_detect::sample(image, gray.width, gray.height, f.dim, *h, offset);
                ASSERT_TRUE(m.has_value()) << f.name << " image " << index;
                expect_payload(decode_matrix(*m, f.dim), f);
            }
        }
    }
}

// The name column becomes part of the test name, so it has to be unique and limited to letters,
// digits and underscores. The table is read when the tests are registered, before any of them
// runs.
INSTANTIATE_TEST_SUITE_P(Zint, QrFixture, ::testing::ValuesIn(load_fixtures()),
                         [](const auto& info) { return info.param.name; });

// Guards the table itself, since a lost row would just mean one test fewer. The counts have to
// change together with it.
TEST(QrFixtures, EveryKindIsPresent) {
    const auto all = load_fixtures();
    EXPECT_EQ(all.size(), 15u);
    int images = 0;
    for (const auto& f : all) images += f.source.rfind("png:", 0) == 0;
    EXPECT_EQ(images, 3);
}

}  // namespace
}  // namespace brontive::multiformat::qr
