// Proposal recovery and the reconciliation of recovered reads.
#include <gtest/gtest.h>

#include "engine/fast_linear/images.h"
#include "engine/fast_linear/modes.h"
#include "engine/fast_linear/recovery.h"

namespace brontive::fast_linear::recovery {
namespace {
using testing::Drawn;
using testing::TestImage;

// Each test body runs once per type in RecoveryModes, and that type's static `mode` becomes M, a
// compile-time constant because the functions under test take the mode as a template argument.
// GoogleTest builds a new fixture per test, so the sampler starts fresh there but is reused by the
// calls within one test.
template <class T>
class FastLinearRecovery : public ::testing::Test {
protected:
    static constexpr Mode M = T::mode;
    Sampler<M> sampler;
};
TYPED_TEST_SUITE(FastLinearRecovery, testing::RecoveryModes);

using testing::TallCode128;

// Works on its own copy, so the caller's read keeps its place. The polygon holds four corners as
// x, y pairs, hence the step of two; text, format and support stay equal, which makes the result a
// repeat of the same read somewhere else.
read::Read moved(read::Read r, double dx, double dy) {
    for (std::size_t i = 0; i < 8; i += 2) {
        r.polygon[i] += dx;
        r.polygon[i + 1] += dy;
    }
    return r;
}

// Two thin strips of one tall Code 128 must become one read when the image between them shows the
// same bars. The start index 0 makes the whole list fresh.
TYPED_TEST(FastLinearRecovery, ReconcileJoinsStripsOfOneSymbolAndKeepsOtherFormatsApart) {
    const TallCode128 t;
    EXPECT_TRUE(reconcile_recovered<TestFixture::M>({}, 0, t.image.view(), this->sampler, 2.0f).reads.empty());

    read::Read top = testing::strip_read(t.d, "c128_hello", -50, -48);
    read::Read bottom = testing::strip_read(t.d, "c128_hello", 20, 22);
    top.support = 3;
    bottom.support = 5;
    auto joined = reconcile_recovered<TestFixture::M>({top, bottom}, 0, t.image.view(), this->sampler, 2.0f);
    ASSERT_EQ(joined.reads.size(), 1u);
    EXPECT_TRUE(joined.regions.empty());
    // The joined polygon runs from the upper edge of the top strip (-50) to the lower edge of the
    // bottom one (22). Its support is 5, the larger of 3 and 5, and not their sum of 8.
    EXPECT_EQ(joined.reads[0].polygon, t.d.strip(-50, 22).coordinates());
    EXPECT_EQ(joined.reads[0].support, 5u);

    // Identical EAN-13 reads are left to the later duplicate reconciliation.
    read::Read ean = top;
    // The polygon is still that of the top strip, so these two reads coincide completely and
    // differ from the joined pair in format and text alone.
    ean.format = "EAN13";
    ean.text = "5901234123457";
    const auto eans = reconcile_recovered<TestFixture::M>({ean, ean}, 0, t.image.view(), this->sampler, 2.0f);
    EXPECT_EQ(eans.reads.size(), 2u);
}

// On plain paper no bars connect two reads, so the outcome rests on overlap, text, format, GS1
// flag and whether a read is fresh. A demoted read is not dropped: it moves from `reads` to
// `regions`.
TYPED_TEST(FastLinearRecovery, FreshReadsThatOnlyRepeatAnOverlappingReadBecomeRegions) {
    // A blank image: nothing bridges.
    const TestImage blank(300, 200, 235);
    read::Read a;
    a.text = "AB";
    a.format = "Code39";
    a.support = 4;
    a.polygon = Quad{{Point{50, 50}, Point{250, 50}, Point{250, 60}, Point{50, 60}}}.coordinates();
    // The base read covers y 50 to 60. Shifted by 5 it covers 55 to 65 and overlaps half of it;
    // shifted by 40 it covers 90 to 100 and does not touch it.
    const read::Read overlapping = moved(a, 0, 5);
    const read::Read apart = moved(a, 0, 40);

    auto r = reconcile_recovered<TestFixture::M>({a, overlapping}, 0, blank.view(), this->sampler, 2.0f);
    EXPECT_EQ(r.reads.size(), 1u);
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_EQ(r.regions[0].format, "Code39");
    EXPECT_EQ(r.regions[0].text, "AB");
    EXPECT_EQ(r.regions[0].support, 4u);
    // With equal support of 4 on both sides, the earlier read stays and the later one is demoted,
    // keeping its own polygon. It comes from a read and not from a localiser proposal, so it
    // carries no score.
    EXPECT_EQ(r.regions[0].polygon, overlapping.polygon);
    EXPECT_FALSE(r.regions[0].localization_score);

    // Old reads (below the start index) are never demoted; fresh ones elsewhere are kept.
    EXPECT_EQ(reconcile_recovered<TestFixture::M>({a, overlapping}, 2, blank.view(), this->sampler, 2.0f).reads.size(),
              2u);
    EXPECT_EQ(reconcile_recovered<TestFixture::M>({a, apart}, 0, blank.view(), this->sampler, 2.0f).reads.size(), 2u);

    // An absent GS1 flag equals false; a set one makes another symbol.
    read::Read flag_false = overlapping, flag_true = overlapping;
    flag_false.gs1 = false;
    flag_true.gs1 = true;
    EXPECT_EQ(reconcile_recovered<TestFixture::M>({a, flag_false}, 0, blank.view(), this->sampler, 2.0f).regions.size(),
              1u);
    EXPECT_EQ(reconcile_recovered<TestFixture::M>({a, flag_true}, 0, blank.view(), this->sampler, 2.0f).reads.size(),
              2u);

    // append_recovered demotes among the fresh reads only.
    const auto appended = append_recovered<TestFixture::M>({a}, {overlapping}, blank.view(), this->sampler, 2.0f);
    // The same pair as above, now split between the old and the fresh list: the fresh read repeats
    // an old one and is demoted.
    EXPECT_EQ(appended.regions.size(), 1u);
    // Passed together as old reads, the pair survives even though the two overlap.
    const auto old = append_recovered<TestFixture::M>({a, overlapping}, {}, blank.view(), this->sampler, 2.0f);
    EXPECT_EQ(old.reads.size(), 2u);

    // An image view the engine rejects skips the reconciliation.
    sampling::ImageView two = blank.view();
    two.channels = 2;
    // This pair gave one read and one region on the valid view, so two untouched reads show that
    // the step was left out. The result has no error channel here; the input simply comes back.
    const auto skipped = reconcile_recovered<TestFixture::M>({a, overlapping}, 0, two, this->sampler, 2.0f);
    EXPECT_EQ(skipped.reads.size(), 2u);
    EXPECT_TRUE(skipped.regions.empty());
}

// The order of the input matters: `aside` comes first, so it is the first partner that `lower` can
// meet. A search that gave up after that failed bridge would never join `upper` with `lower`.
TYPED_TEST(FastLinearRecovery, AFailedBridgeWithOneReadDoesNotHideAJoinWithALaterOne) {
    const TallCode128 t;
    const read::Read upper = testing::strip_read(t.d, "c128_hello", -50, -48);
    const read::Read lower = testing::strip_read(t.d, "c128_hello", 20, 22);
    // Overlaps `lower` but sits 30 % further along the scan direction: no bridge geometry.
    const read::Read aside = moved(lower, 0.3 * t.d.length, 0);
    const auto r = reconcile_recovered<TestFixture::M>({aside, upper, lower}, 0, t.image.view(), this->sampler, 2.0f);
    ASSERT_EQ(r.reads.size(), 2u);
    EXPECT_TRUE(r.regions.empty());
    // The joined read sits at index 1, behind the read that found no partner, and spans both
    // strips from -50 to 22.
    EXPECT_EQ(r.reads[1].polygon, t.d.strip(-50, 22).coordinates());
}

// The images each variant reads: plain gray, gray with coloured ink, inverted gray.
struct Scene {
    TestImage gray{300, 200, 235};
    // Members are initialised in declaration order and this initialiser draws into `gray`, so
    // `gray` has to be declared before it.
    Drawn d = testing::draw_symbol(gray, "ean13_lead1", 150, 100, 2.0, 80.0);
    TestImage coloured{300, 200, 255, 3};
    // The copy supplies a buffer of the right size; the constructor then overwrites all of its
    // pixels.
    TestImage inverted = gray;
    Scene() {
        for (std::uint64_t i = 0; i < 300 * 200; ++i) {
            const double ink = (235.0 - gray.pixels[i]) / 205.0;  // 0 paper .. 1 bar
            // Paper (ink 0) stays at 255 in the three channels. A full bar (ink 1) gives 120, 120
            // and 20, so the third channel has the strongest contrast. In the inverted image paper
            // of 235 becomes 20.
            coloured.pixels[3 * i] = coloured.pixels[3 * i + 1] = static_cast<std::uint8_t>(255 - 135 * ink);
            coloured.pixels[3 * i + 2] = static_cast<std::uint8_t>(255 - 235 * ink);
            inverted.pixels[i] = static_cast<std::uint8_t>(255 - gray.pixels[i]);
        }
    }
    // Returns a reference into the scene, so the scene must outlive any view taken from it.
    const TestImage& image_for(const Variant& v) const {
        if (v.kind == Kind::ColorLimited) return coloured;
        if (v.kind == Kind::Inverted) return inverted;
        return gray;
    }
};

TYPED_TEST(FastLinearRecovery, AnUnreadProposalIsRecoveredUnderEveryVariantOfTheMode) {
    const Scene scene;
    const TestImage blank(300, 200, 235);
    // The symbol is 80 high around y 100 and so covers y 60 to 140. The second quad ends at y 30
    // and holds nothing but paper.
    const std::vector<Envelope> proposals = {Envelope{scene.d.outline(10.0), 0.9},
                                             Envelope{Quad{{Point{10, 10}, Point{60, 10}, Point{60, 30}, Point{10, 30}}}, 0.5}};
    for (const Variant v : {Variant::contrast(0.0f), Variant::contrast(1.0f), Variant::color_limited(1),
                            Variant::inverted(), Variant::contrast_wide(), Variant::band_limited(1.5),
                            Variant::highpass(1.5f), Variant::deghost(false), Variant::deghost(true)}) {
        // A mode supports a subset of the variant kinds, given as bits in `kinds`; the others are
        // passed over.
        if (!(TestFixture::M.kinds & kind_bit(v.kind))) continue;
        const auto found = recover_proposals_variant<TestFixture::M>(scene.image_for(v).view(), proposals, format::EAN13,
                                                                     this->sampler, v);
        ASSERT_TRUE(found) << static_cast<int>(v.kind);
        ASSERT_EQ(found->reads.size(), 1u) << static_cast<int>(v.kind);
        EXPECT_EQ(found->reads[0].text, "1234567890128");
        EXPECT_EQ(found->reads[0].format, "EAN13");
        EXPECT_GE(found->reads[0].support, 4u);
        // The blank second proposal is the only region.
        ASSERT_EQ(found->regions.size(), 1u) << static_cast<int>(v.kind);
        EXPECT_EQ(found->regions[0].format, "Unknown");
        EXPECT_EQ(found->regions[0].support, 0u);
        // An unread proposal is handed back with its quad unchanged and a support of 0.
        EXPECT_EQ(found->regions[0].polygon, proposals[1].quad.coordinates());
    }
}

TYPED_TEST(FastLinearRecovery, ProposalsBeyondThirtyTwoAndEmptyMasksReadNothing) {
    const Scene scene;
    EXPECT_TRUE(recover_proposals_variant<TestFixture::M>(scene.gray.view(), {}, format::EAN13, this->sampler,
                                                          Variant::contrast(0.0f))
                    ->regions.empty());
    // Forty copies of one proposal with an empty format mask: nothing can be read, so each
    // proposal that is looked at ends as a region. The count of 32 shows that the last eight are
    // left out and that equal quads are not merged.
    const std::vector<Envelope> many(40, Envelope{scene.d.outline(10.0), 1.0});
    const auto none = recover_proposals_variant<TestFixture::M>(scene.gray.view(), many, 0, this->sampler,
                                                                Variant::contrast(0.0f));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->reads.empty());
    EXPECT_EQ(none->regions.size(), 32u);

    struct Case {
        const char* name;
        sampling::ImageView view;
        sampling::Error error;
    };
    // Four copies of one valid view, each then spoiled in a single field, so that each case can
    // fail for one reason. The stride of 299 is one byte short of a 300 pixel row.
    sampling::ImageView two = scene.gray.view(), zero = two, stride = two, length = two;
    two.channels = 2;
    zero.width = 0;
    stride.stride = 299;
    length.length -= 1;
    for (const Case& k : {Case{"two channels", two, sampling::Error::Channels},
                          Case{"zero width", zero, sampling::Error::Dimensions},
                          Case{"short stride", stride, sampling::Error::Stride},
                          Case{"short buffer", length, sampling::Error::BufferLength}}) {
        const auto r = recover_proposals_variant<TestFixture::M>(k.view, many, format::EAN13, this->sampler,
                                                                 Variant::contrast(0.0f));
        ASSERT_FALSE(r) << k.name;
        EXPECT_EQ(r.error(), k.error) << k.name;
    }
}

}  // namespace
}  // namespace brontive::fast_linear::recovery
