// The unrestored line counts that proposal recovery hands out beside its reads: a symbol that
// plain thresholds read counts its lines, one that only restored profiles show counts none.
#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/fast_linear/images.h"
#include "engine/fast_linear/recovery.h"
#include "engine/modes.h"

namespace brontive::fast_linear::recovery {
namespace {
using testing::TestImage;

TEST(FastLinearRecoveryUnrestored, RestoredOnlyReadsCountNoUnrestoredLine) {
    TestImage image(520, 200, 235);
    const auto drawn = testing::draw_symbol(image, "ean13_lead1", 260, 100, 3.0, 110.0);
    const std::vector<Envelope> proposals = {Envelope{drawn.outline(10.0), 0.9}};
    Sampler<kMedium> sampler;

    // Clean: every line reads before the restoration.
    auto clean = recover_proposals_variant<kMedium>(image.view(), proposals, format::EAN13, sampler,
                                                    Variant::contrast(1.0f));
    ASSERT_TRUE(clean);
    ASSERT_EQ(clean->reads.size(), 1u);
    ASSERT_EQ(clean->unrestored.size(), 1u);
    EXPECT_EQ(clean->reads[0].text, "1234567890128");
    EXPECT_GE(clean->unrestored[0], 4u);

    // A 4-pixel echo under a 1.5 blur: only the sharpened profile reads, and it reads other digits.
    const TestImage doubled = testing::blur_rows(testing::echoed(image, 4), 1.5);
    for (const Variant v : {Variant::contrast(1.0f), Variant::contrast_wide()}) {
        auto found = recover_proposals_variant<kMedium>(doubled.view(), proposals, format::EAN13, sampler, v);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->unrestored.size(), found->reads.size());
        EXPECT_FALSE(found->reads.empty()) << static_cast<int>(v.kind);
        for (std::size_t i = 0; i < found->reads.size(); ++i) {
            EXPECT_GE(found->reads[i].support, 4u);
            EXPECT_EQ(found->unrestored[i], 0u) << found->reads[i].text;
        }
    }

    // A variant without restoration counts every line it kept.
    auto plain = recover_proposals_variant<kMedium>(image.view(), proposals, format::EAN13, sampler,
                                                    Variant::contrast(0.0f));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->unrestored.size(), plain->reads.size());
    for (std::size_t i = 0; i < plain->reads.size(); ++i) EXPECT_GT(plain->unrestored[i], 0u);
}

// Joined reads keep one count: two strips of one Code 128 under a restoring variant.
TEST(FastLinearRecoveryUnrestored, JoinedReadsKeepOneCountEach) {
    TestImage image(440, 340, 235);
    const auto d = testing::draw_symbol(image, "c128_hello", 220, 170, 2.0, 160.0);
    const std::vector<Envelope> proposals = {Envelope{d.strip(-80, -10, 8.0), 0.9},
                                             Envelope{d.strip(10, 80, 8.0), 0.9}};
    Sampler<kMedium> sampler;
    auto found = recover_proposals_variant<kMedium>(image.view(), proposals, format::Code128, sampler,
                                                    Variant::contrast(2.0f));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->reads.size(), 1u);
    ASSERT_EQ(found->unrestored.size(), 1u);
    EXPECT_GT(found->unrestored[0], 0u);
}

}  // namespace
}  // namespace brontive::fast_linear::recovery
