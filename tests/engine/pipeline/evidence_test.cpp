// Source evidence checks of recovered EAN-13 reads, on rendered symbols.
#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/fast_linear/images.h"
#include "engine/modes.h"
#include "engine/pipeline/evidence.h"

namespace brontive::source_evidence {
namespace {

using fast_linear::testing::Drawn;
using fast_linear::testing::TestImage;

Digits digits_of(const std::string& text) {
    Digits d{};
    for (std::size_t i = 0; i < 13; ++i) d[i] = static_cast<std::uint8_t>(text[i] - '0');
    return d;
}

struct Ean {
    TestImage image{260, 120, 235};
    Drawn d = fast_linear::testing::draw_symbol(image, "ean13_lead1", 130, 60, 2.0, 70.0);
};

const Digits kOwn = digits_of("1234567890128");
const Digits kOther = digits_of("5901234123457");

TEST(SourceEvidence, ContradictionNeedsTheSameOtherStringOnTwoLines) {
    const Ean e;
    fast_profile::Sampler<sampling::kLow> sampler;
    EXPECT_EQ(source_contradiction(e.image.view(), e.d.outline(), kOwn, sampler).value(), false);
    // The source shows 1234567890128 on every line: another read is contradicted.
    EXPECT_EQ(source_contradiction(e.image.view(), e.d.outline(), kOther, sampler).value(), true);

    // Only one of the three lines crosses the symbol: not contradicted.
    TestImage thin(260, 120, 235);
    const Drawn strip = fast_linear::testing::draw_symbol(thin, "ean13_lead1", 130, 60, 2.0, 8.0);
    EXPECT_EQ(source_contradiction(thin.view(), strip.strip(-20, 20), kOther, sampler).value(), false);
    // A symbol whose ends lie over 0.12 of the line from where the quad puts them is not decoded.
    EXPECT_EQ(source_contradiction(e.image.view(), e.d.outline(40), kOther, sampler).value(), true);
    EXPECT_EQ(source_contradiction(e.image.view(), e.d.outline(80), kOther, sampler).value(), false);
}

TEST(SourceEvidence, ContradictionRejectsInvalidImages) {
    const Ean e;
    fast_profile::Sampler<sampling::kMedium> sampler;
    std::vector<std::uint8_t> pixels(2 * 100, 200);
    const sampling::ImageView narrow{pixels.data(), pixels.size(), 2, 100, 1, 2};
    EXPECT_EQ(source_contradiction(narrow, e.d.outline(), kOwn, sampler).error(), sampling::Error::Parameters);
    sampling::ImageView two = e.image.view();
    two.channels = 2;
    EXPECT_EQ(source_contradiction(two, e.d.outline(), kOwn, sampler).error(), sampling::Error::Channels);
    sampling::ImageView short_buffer = e.image.view();
    short_buffer.length -= 1;
    EXPECT_EQ(source_contradiction(short_buffer, e.d.outline(), kOwn, sampler).error(),
              sampling::Error::BufferLength);
}

TEST(SourceEvidence, AgreementFollowsTheBarPatternInEitherDirection) {
    const Ean e;
    EXPECT_TRUE(recovered_ean_source_agreement(e.image.view(), e.d.outline(), kOwn));
    EXPECT_FALSE(recovered_ean_source_agreement(e.image.view(), e.d.outline(), kOther));
    // Read upside down along P0 -> P1: the reversed model agrees.
    const Quad q = e.d.outline();
    const Quad turned{{q[2], q[3], q[0], q[1]}};
    EXPECT_TRUE(recovered_ean_source_agreement(e.image.view(), turned, kOwn));
    // A uniform region never agrees, nor does a polygon too thin for two lines 2 pixels apart.
    const TestImage blank(260, 120, 235);
    EXPECT_FALSE(recovered_ean_source_agreement(blank.view(), e.d.outline(), kOwn));
    EXPECT_FALSE(recovered_ean_source_agreement(e.image.view(), e.d.strip(-1.5, 1.5), kOwn));
    // Sides of 6 pixels: only the lines at 0.2 and 0.8 are far enough apart, and they agree.
    EXPECT_TRUE(recovered_ean_source_agreement(e.image.view(), e.d.strip(-3, 3), kOwn));
}

}  // namespace
}  // namespace brontive::source_evidence
