// The localizer on rendered bar patterns, in every mode: covering envelopes in the specified order,
// and medium's voting groups naming returned envelopes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/modes.h"
#include "core/stripes/stripe_images.h"
#include "engine/modes.h"
#include "engine/segment_voting/segment_voting.h"
#include "support/fixture.h"

namespace brontive::segment_voting {
namespace {

using stripes::testing::draw_ean13;
using stripes::testing::ean13_modules;
using stripes::testing::TestImage;

constexpr Mode kModes[] = {kLow, kMedium, kHigh, kVeryHigh};

// Even-odd test of a point against a quad.
bool inside(const Quad& q, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = 3; i < 4; j = i++) {
        if ((q[i].y > y) != (q[j].y > y) && x < q[i].x + (q[j].x - q[i].x) * (y - q[i].y) / (q[j].y - q[i].y))
            in = !in;
    }
    return in;
}

double edge(const Quad& q, std::size_t a, std::size_t b) { return std::hypot(q[b].x - q[a].x, q[b].y - q[a].y); }

// The first envelope that holds the point, or -1.
int covering(const std::vector<Envelope>& envelopes, double x, double y) {
    for (std::size_t i = 0; i < envelopes.size(); ++i)
        if (inside(envelopes[i].quad, x, y)) return static_cast<int>(i);
    return -1;
}

void expect_well_formed(const std::vector<Envelope>& envelopes) {
    for (const Envelope& e : envelopes) {
        EXPECT_GE(shoelace(e.quad), 0.0);
        EXPECT_GE(e.score, 0.5);
        EXPECT_LE(e.score, 1.0);
        for (const Point& p : e.quad.corners) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

struct Scene {
    const char* name;
    std::uint64_t width, height;
    double cx, cy, module, bar_height, angle;  // one EAN-13, reading axis turned by angle
};

// Medium keeps exactly the voting groups that name returned envelopes; the other modes return the
// same envelopes and no groups.
void expect_modes_agree(const sampling::ImageView& view, const Localization& medium) {
    for (const VotingGroup& g : medium.voting_groups) {
        bool named = false;
        for (const Envelope& e : medium.envelopes) named = named || e.quad == g.quad;
        EXPECT_TRUE(named);
    }
    Workspace reused;
    for (const Mode& mode : kModes) {
        const Localization other = localize(mode, view, reused);
        ASSERT_EQ(other.envelopes.size(), medium.envelopes.size());
        for (std::size_t i = 0; i < other.envelopes.size(); ++i) {
            EXPECT_EQ(other.envelopes[i].quad, medium.envelopes[i].quad);
            EXPECT_EQ(other.envelopes[i].score, medium.envelopes[i].score);
        }
        EXPECT_EQ(other.voting_groups.empty(), !mode.voting_groups || medium.voting_groups.empty());
    }
}

TEST(SegmentVotingLocalize, OneSymbolIsCoveredAtAnyTurnAndSize) {
    const Scene scenes[] = {
        {"level", 400, 300, 200, 150, 2.0, 120, 0.0},
        {"turned 30", 400, 400, 200, 200, 2.0, 120, 30 * std::numbers::pi / 180},
        {"turned 100", 400, 400, 200, 200, 2.0, 120, 100 * std::numbers::pi / 180},
        {"reduced 1600 x 1000", 1600, 1000, 800, 500, 5.0, 300, 0.2},
    };
    const std::string modules = ean13_modules("ean13_lead0");
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        TestImage image(s.width, s.height, 220);
        draw_ean13(image, modules, s.cx, s.cy, s.module, s.bar_height, s.angle);
        const Localization medium = localize(kMedium, image.view());
        ASSERT_FALSE(medium.envelopes.empty());
        expect_well_formed(medium.envelopes);
        // The first envelope covers the symbol's centre, lies across the bars (first edge) and
        // reaches over most of the symbol's length.
        const Envelope& first = medium.envelopes.front();
        EXPECT_TRUE(inside(first.quad, s.cx, s.cy));
        const double across = std::atan2(first.quad[1].y - first.quad[0].y, first.quad[1].x - first.quad[0].x);
        EXPECT_NEAR(std::fabs(std::sin(across - s.angle)), 0.0, 0.1);
        EXPECT_GT(edge(first.quad, 0, 1), 0.7 * 95 * s.module);
        EXPECT_LT(edge(first.quad, 0, 1), 1.3 * 95 * s.module);
        EXPECT_GT(edge(first.quad, 0, 3), 0.5 * s.bar_height);
        EXPECT_FALSE(medium.voting_groups.empty());
        expect_modes_agree(image.view(), medium);
    }
}

TEST(SegmentVotingLocalize, TwoSymbolsComeLargestFirst) {
    // A wide symbol and a narrow one: kept groups come by decreasing member count, so both are
    // covered and the one with more segments leads.
    TestImage image(700, 300, 220);
    draw_ean13(image, ean13_modules("ean13_lead0"), 200, 150, 3.0, 200, 0.0);
    draw_ean13(image, ean13_modules("ean13_lead0"), 560, 150, 1.5, 100, 0.0);
    const Localization medium = localize(kMedium, image.view());
    expect_well_formed(medium.envelopes);
    const int big = covering(medium.envelopes, 200, 150);
    const int small = covering(medium.envelopes, 560, 150);
    ASSERT_GE(big, 0);
    ASSERT_GE(small, 0);
    EXPECT_LT(big, small);
    EXPECT_FALSE(inside(medium.envelopes[static_cast<std::size_t>(big)].quad, 560, 150));
    expect_modes_agree(image.view(), medium);
}

TEST(SegmentVotingLocalize, ZintSymbolAndItsAddOnFormOneGroup) {
    // The space before the add-on is narrower than 0.6 of a bar's length, so one run spans both.
    const tools::Image image = test::load_gray_fixture("e2e/ean13-addon5.png");
    const sampling::ImageView view{image.pixels.data(), image.pixels.size(), image.width, image.height, 1, image.width};
    const Localization medium = localize(kMedium, view);
    ASSERT_FALSE(medium.envelopes.empty());
    expect_well_formed(medium.envelopes);
    EXPECT_TRUE(inside(medium.envelopes[0].quad, 130, 60));  // the main symbol
    EXPECT_TRUE(inside(medium.envelopes[0].quad, 300, 60));  // the add-on
    expect_modes_agree(view, medium);
}

TEST(SegmentVotingLocalize, AReusedWorkspaceGivesWhatAFreshOneGives) {
    // Frames larger and smaller by turns: the planes and the fill's storage a frame leaves
    // behind must change nothing in the next one.
    TestImage large(900, 600, 220);
    draw_ean13(large, ean13_modules("ean13_lead0"), 450, 300, 3.0, 250, 0.3);
    TestImage small(300, 200, 220);
    draw_ean13(small, ean13_modules("ean13_lead0"), 150, 100, 1.5, 80, -0.2);
    Workspace reused;
    for (const TestImage* image : {&large, &small, &large, &small}) {
        const Localization fresh = localize(kMedium, image->view());
        const Localization again = localize(kMedium, image->view(), reused);
        ASSERT_FALSE(fresh.envelopes.empty());
        ASSERT_EQ(again.envelopes.size(), fresh.envelopes.size());
        for (std::size_t i = 0; i < fresh.envelopes.size(); ++i) {
            EXPECT_EQ(again.envelopes[i].quad, fresh.envelopes[i].quad);
            EXPECT_EQ(again.envelopes[i].score, fresh.envelopes[i].score);
        }
        ASSERT_EQ(again.voting_groups.size(), fresh.voting_groups.size());
        for (std::size_t i = 0; i < fresh.voting_groups.size(); ++i)
            EXPECT_EQ(again.voting_groups[i].quad, fresh.voting_groups[i].quad);
    }
}

TEST(SegmentVotingLocalize, FeaturelessAndInvalidImagesGiveNothing) {
    TestImage flat(300, 200, 128);
    TestImage faint(300, 200, 128);
    stripes::testing::draw_bars(faint, 50, 50, 250, 150, 6.0, 0.0, 124, 132);  // gradient far below 250
    for (const Mode& mode : kModes) {
        EXPECT_TRUE(localize(mode, flat.view()).envelopes.empty());
        EXPECT_TRUE(localize(mode, faint.view()).envelopes.empty());
        sampling::ImageView too_small = flat.view();
        too_small.width = 2;
        EXPECT_TRUE(localize(mode, too_small).envelopes.empty());
    }
}

TEST(SegmentVotingLocalize, ColourImagesUseTheirRawLuma) {
    // Equal bytes in three or four channels give the gray image's envelopes exactly.
    TestImage image(500, 300, 220);
    draw_ean13(image, ean13_modules("ean13_lead0"), 250, 150, 2.0, 150, 0.1);
    const Localization gray = localize(kLow, image.view());
    ASSERT_FALSE(gray.envelopes.empty());
    for (std::uint64_t channels : {3u, 4u}) {
        const TestImage colour = image.with_channels(channels);
        const Localization c = localize(kLow, colour.view());
        ASSERT_EQ(c.envelopes.size(), gray.envelopes.size());
        for (std::size_t i = 0; i < c.envelopes.size(); ++i) EXPECT_EQ(c.envelopes[i].quad, gray.envelopes[i].quad);
    }
}

}  // namespace
}  // namespace brontive::segment_voting
