#include "engine/high_front/linear_recovery.h"

#include <gtest/gtest.h>

#include <tuple>

#include <vector>

#include "core/modes.h"
#include "core/stripes/detector.h"
#include "engine/fast_linear/images.h"
#include "engine/modes.h"
#include "support/format.h"

namespace brontive::formats {
namespace {

read::Read make(std::string format, std::string text, read::Polygon polygon = {}) {
    read::Read r;
    r.format = std::move(format);
    r.text = std::move(text);
    r.polygon = polygon;
    return r;
}

// Two copies of one short code found at two places remove each other, however far apart.
TEST(HighLinearRecovery, RepeatedKeysDropEveryCopy) {
    const std::vector<read::Read> reads{make("EAN8", "12345670", {0, 0, 10, 0, 10, 10, 0, 10}),
                                        make("UPCE", "01234565"), make("EAN8", "12345670", {900, 900, 910, 900, 910, 910, 900, 910}),
                                        make("EAN8", "96385074"), make("UPCE", "12345670")};
    const auto keys = repeated_keys(reads);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"EAN8", "12345670"}));
    const auto kept = drop_listed_reads(reads, keys);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].text, "01234565");
    EXPECT_EQ(kept[1].text, "96385074");
    EXPECT_EQ(kept[2].format, "UPCE");  // same text, other symbology: another key
}

TEST(HighLinearRecovery, UncoveredProposalsSkipThoseInsideOneReadAndStopAtTheLimit) {
    const auto box = [](double x, double y, double s) {
        return Envelope{Quad::from_coordinates({x, y, x + s, y, x + s, y + s, x, y + s}), 1.0};
    };
    const std::vector<read::Read> reads{make("Code128", "A", {0, 0, 100, 0, 100, 100, 0, 100}),
                                        make("Code128", "B", {100, 0, 200, 0, 200, 100, 100, 100})};
    // Inside the first read; its corners on the read's edge count as inside; across both reads
    // (no single read holds all four corners); outside; outside.
    const std::vector<Envelope> proposals{box(10, 10, 20), box(0, 0, 100), box(50, 10, 100), box(300, 0, 10),
                                          box(400, 0, 10)};
    const auto open = uncovered_proposals(proposals, reads, 2);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].quad[0].x, 50);
    EXPECT_EQ(open[1].quad[0].x, 300);
    EXPECT_EQ(uncovered_proposals(proposals, reads, 16).size(), 3u);
}

template <fast_linear::Mode L, stripes::Mode S>
std::vector<read::Read> recover_drawn(const LinearRecovery& mode, const char* id, std::uint32_t mask) {
    fast_linear::testing::TestImage image(480, 240, 235);
    fast_linear::testing::draw_symbol(image, id, 240, 120, 2.0, 80.0);
    fast_linear::Sampler<L> sampler;
    stripes::Detector detector;
    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
    const auto got = recover_linear<L, S>(mode, image.view(), mask, true, std::nullopt, sampler, detector, reads,
                                          regions);
    EXPECT_TRUE(got.has_value()) << id;
    return reads;
}

// Without a pipeline result the stripe detector proposes; a bar code is read on every proposal,
// an EAN-8 alone by the short retail retry.
TEST(HighLinearRecovery, ReadsRenderedSymbolsInBothModes) {
    for (const auto& [id, mask, text] : {std::tuple{"c39_code39", format::Code39, "CODE39"},
                                         std::tuple{"ean8", format::EAN8, "96385074"}}) {
        const auto high = recover_drawn<fast_linear::kHigh, stripes::kHigh>(kHighRecovery, id, mask);
        ASSERT_EQ(high.size(), 1u) << id;
        EXPECT_EQ(high[0].text, text);
        const auto very_high = recover_drawn<fast_linear::kVeryHigh, stripes::kVeryHigh>(kVeryHighRecovery, id, mask);
        ASSERT_EQ(very_high.size(), 1u) << id;
        EXPECT_EQ(very_high[0].text, text);
    }
}

}  // namespace
}  // namespace brontive::formats
