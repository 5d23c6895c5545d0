// Short-crop recovery of EAN-8 and UPC-E symbols in large images.
#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/fast_linear/images.h"
#include "engine/modes.h"
#include "engine/short_crop/short_crop.h"

namespace brontive::short_crop {
namespace {
using fast_linear::testing::Drawn;
using fast_linear::testing::TestImage;

Envelope box(double x, double y, double w, double h, double score) {
    return Envelope{Quad{{Point{x, y}, Point{x + w, y}, Point{x + w, y + h}, Point{x, y + h}}}, score};
}

read::Read read_at(const Quad& q, std::string format, std::string text) {
    read::Read r;
    r.format = std::move(format);
    r.text = std::move(text);
    r.polygon = q.coordinates();
    r.support = 4;
    return r;
}

TEST(ShortCrop, OnlyLongConfidentUnreadProposalsAreEligible) {
    const read::Read existing = read_at(box(500, 500, 60, 20, 1).quad, "EAN13", "5901234123457");
    const std::vector<Envelope> proposals = {
        box(10, 10, 60, 20, 0.8),    // eligible
        box(10, 40, 60, 20, 0.79),   // score too low
        box(10, 70, 23.9, 10, 0.9),  // too short
        box(10, 90, 60, 40.1, 0.9),  // not 1.5 times as long as wide
        box(530, 510, 60, 20, 0.9),  // touches a read
        box(10, 140, 30, 20, 0.9),   // eligible: exactly 1.5
    };
    const auto eligible = eligible_proposals(proposals, std::vector<read::Read>{existing});
    ASSERT_EQ(eligible.size(), 2u);
    EXPECT_EQ(eligible[0].quad, proposals[0].quad);
    EXPECT_EQ(eligible[1].quad, proposals[5].quad);
}

TEST(ShortCrop, CropsAreDecimatedToTheirShareOfTheBudget) {
    EXPECT_EQ(crop_step(300, 200, 65'536), std::optional<std::uint64_t>(2));
    EXPECT_EQ(crop_step(1024, 1024, 65'536), std::optional<std::uint64_t>(6));
    EXPECT_EQ(crop_step(1025, 1024, 65'536), std::nullopt);
    EXPECT_EQ(crop_step(100, 100, 255), std::nullopt);
    EXPECT_EQ(crop_step(100, 100, 256), std::optional<std::uint64_t>(6));
    EXPECT_EQ(crop_step(2, 100, 65'536), std::nullopt);
    EXPECT_EQ(crop_step(30000, 8, 65'536), std::nullopt);  // step 3 leaves 2 rows
}

struct LargeImage {
    TestImage image{800, 600, 235};
    Drawn d = fast_linear::testing::draw_symbol(image, "ean8", 520, 330, 1.5, 50.0);
    // A rough proposal around the symbol, as a reduced detection would give it.
    Envelope proposal{d.outline(6.0), 0.9};
};

TEST(ShortCrop, FindsAnEan8InALargeImage) {
    const LargeImage large;
    stripes::Detector detector;
    fast_linear::Sampler<fast_linear::kMedium> sampler;
    std::vector<read::Read> reads;
    const std::vector<Envelope> proposals = {large.proposal};
    const auto found = recover(detector, large.image.view(), proposals, format::EAN8 | format::UPCE, sampler, reads);
    ASSERT_TRUE(found);
    ASSERT_EQ(*found, 1u);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].format, "EAN8");
    EXPECT_EQ(reads[0].text, "96385074");
    EXPECT_GE(reads[0].support, 4u);

    // A read of the same symbol elsewhere in the list keeps it out; so does an EAN-8-less mask.
    std::vector<read::Read> known = {read_at(box(10, 10, 60, 20, 1).quad, "EAN8", "96385074")};
    EXPECT_EQ(recover(detector, large.image.view(), proposals, format::EAN8, sampler, known).value(), 0u);
    EXPECT_EQ(known.size(), 1u);
    std::vector<read::Read> none;
    EXPECT_EQ(recover(detector, large.image.view(), proposals, format::UPCE, sampler, none).value(), 0u);

    // No eligible proposal: nothing to do.
    const std::vector<Envelope> weak = {Envelope{large.proposal.quad, 0.5}};
    EXPECT_EQ(recover(detector, large.image.view(), weak, format::EAN8, sampler, none).value(), 0u);
    EXPECT_TRUE(none.empty());

    sampling::ImageView short_buffer = large.image.view();
    short_buffer.length -= 1;
    EXPECT_EQ(recover(detector, short_buffer, proposals, format::EAN8, sampler, none).error(),
              sampling::Error::BufferLength);
}

}  // namespace
}  // namespace brontive::short_crop
