// The medium front's linear recovery on rendered symbols.
#include "engine/linear_recovery/medium.h"

#include <gtest/gtest.h>

#include "engine/fast_linear/images.h"
#include "multiformat/format_bits.h"

namespace brontive::formats {
namespace {

namespace bits = multiformat::format_bits;
using fast_linear::testing::Drawn;
using fast_linear::testing::TestImage;

struct Outcome {
    Expected<std::vector<read::Region>, sampling::Error> returned;
    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
};

Outcome recover(engine::Scanner& scanner, const TestImage& image, std::uint32_t mask,
                const engine::Result<candidate_scanner::kMedium>* pipeline = nullptr, bool keep = true,
                std::vector<read::Read> reads = {}) {
    std::vector<read::Region> regions;
    auto returned = recover_linear_regions(scanner, pipeline, image.view(), mask, keep, reads, regions);
    return Outcome{std::move(returned), std::move(reads), std::move(regions)};
}

std::string texts(const std::vector<read::Read>& reads) {
    std::string out;
    for (const auto& r : reads) out += r.format + ":" + r.text + " ";
    return out;
}

struct Symbol {
    const char* id;
    std::uint32_t mask;
    const char* expected;  // format:text of the one read
};

// Every bar code is read without a pipeline result, from the stripe detector's proposals; EAN-8
// alone, which the sweep over every proposal leaves out, by the short retail passes.
TEST(MediumLinearRecovery, ReadsEachLinearSymbologyWithoutThePipeline) {
    const Symbol symbols[] = {{"c128_hello", bits::kCode128, "Code128:Hello, World! "},
                              {"c39_code39", bits::kCode39, "Code39:CODE39 "},
                              {"itf_digits", bits::kItf, "ITF:0123456789 "},
                              {"codabar_1234", bits::kCodabar, "Codabar:1234 "},
                              {"c93_code93", bits::kCode93, "Code93:CODE93 "},
                              {"ean8", bits::kEan8, "EAN8:96385074 "}};
    engine::Scanner scanner(engine::Mode::Medium);
    for (const auto& s : symbols) {
        TestImage image(480, 240, 235);
        fast_linear::testing::draw_symbol(image, s.id, 240, 120, 2.0, 80.0);
        const auto out = recover(scanner, image, s.mask);
        ASSERT_TRUE(out.returned.has_value()) << s.id;
        EXPECT_EQ(texts(out.reads), s.expected) << s.id;
    }
}

}  // namespace
}  // namespace brontive::formats
