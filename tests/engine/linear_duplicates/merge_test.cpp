/*
 * Checks how several reads of one linear symbol are reduced to one, mostly in all four modes.
 * merge_passes works on wrapped reads and joins or drops them by their outlines and the bars
 * between them; merge_reads, merge_output and merge_fast can also use footprints, which join
 * distant bands and stretch outlines over the full bar height. merge_primary does this in place
 * for decoded barcodes. In the joins shown the best supported read keeps its own fields, and
 * supports are not added up. The scenes are rendered, so the true ends of the bars are known.
 */
#include "engine/linear_duplicates/merge.h"

#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/linear_duplicates/bar_scene.h"
#include "engine/modes.h"

namespace brontive::linear_duplicates {
namespace {

using testing::band;
using testing::q4;
using testing::engine_read;
using testing::render;
using testing::Symbol;

// Tests compare these addresses to pick out kLow, so a mode has to be passed on by pointer or
// reference and not copied.
const Mode* const kModes[] = {&kLow, &kMedium, &kHigh, &kVeryHigh};
constexpr const char* kEan = "4006381333931";

// One tall symbol: bars from y = 50 to 250.
struct Tall {
    // Declared before the scene, whose initialiser draws it; the other order would render a symbol
    // that is not yet set.
    Symbol sym{45, 50, 250};
    testing::Scene scene = render(360, 300, {sym});
};

Quad quad_of(const read::Read& r) { return Quad::from_coordinates(r.polygon); }

// Every engine-read entry point of a mode, with footprints written.
std::vector<read::Read> merge_front(const Mode& mode, std::vector<read::Read> reads, const sampling::ImageView& image) {
    // kLow has its own entry point, which takes no flags. For the other modes the flags leave Code
    // 93 out and write the footprints into the outlines.
    if (&mode == &kLow) return merge_output(std::move(reads), image);
    return merge_reads(mode, std::move(reads), image, false, true);
}

TEST(LinearDuplicatesMerge, RepeatsAtSeveralHeightsCollapseToTheBestSupported) {
    const Tall t;
    for (const Mode* mode : kModes) {
        std::vector<read::Read> reads{engine_read(kEan, "EAN13", 3, band(t.sym, 80, 90)),
                                      engine_read(kEan, "EAN13", 5, band(t.sym, 150, 160)),
                                      engine_read(kEan, "EAN13", 2, band(t.sym, 210, 220))};
        // Marks the best supported read, so that the result shows which of the three survived.
        reads[1].axis = 1;
        // Without footprints the outline is the one the passes joined: from the top band to the
        // bottom band.
        const auto merged = merge_passes(*mode, wrap_reads(reads, false), t.scene.view());
        ASSERT_EQ(merged.size(), 1u);
        // The highest of 3, 5 and 2, not their sum.
        EXPECT_EQ(merged[0].support, 5u);
        // Here the outline stops at the outer bands, 80 and 220, although the bars run from 50 to
        // 250.
        EXPECT_EQ(merged[0].polygon, q4({45, 80}, {t.sym.right(), 80}, {t.sym.right(), 220}, {45, 220}));

        // The front's merge gives the read the whole bar height.
        const auto out = merge_front(*mode, reads, t.scene.view());
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].support, 5u);
        EXPECT_EQ(out[0].axis, std::optional<std::uint64_t>(1));
        const Quad q = quad_of(out[0]);
        EXPECT_NEAR(q[0].y, 50, 1.0);
        EXPECT_NEAR(q[2].y, 250, 1.0);
    }
}

TEST(LinearDuplicatesMerge, TwoThinBandsComeBackAsOneReadOfTheFullHeight) {
    const Tall t;
    for (const Mode* mode : kModes) {
        // Far apart: the passes cannot join them here, the footprints do.
        std::vector<read::Read> reads{engine_read(kEan, "EAN13", 4, band(t.sym, 60, 64)),
                                      engine_read(kEan, "EAN13", 4, band(t.sym, 236, 240))};
        // The band centres are 176 pixels apart. Both footprints grow to 50 and 250, so they
        // coincide although the reads do not touch.
        const auto out = merge_front(*mode, reads, t.scene.view());
        ASSERT_EQ(out.size(), 1u);
        const Quad q = quad_of(out[0]);
        EXPECT_NEAR(q[0].y, 50, 1.0);
        EXPECT_NEAR(q[1].y, 50, 1.0);
        EXPECT_NEAR(q[2].y, 250, 1.0);
        EXPECT_NEAR(q[3].y, 250, 1.0);
    }
}

TEST(LinearDuplicatesMerge, BandsOfATurnedSymbolJoinAlongItsBars) {
    const Symbol sym{45, 70, 230};
    // The turn is about the symbol's own centre, (180, 150), and keeps all of it inside the 360 x
    // 300 image.
    const testing::Turn turn{180, 150, 20};
    const auto scene = testing::render_turned(360, 300, sym, turn);
    for (const Mode* mode : kModes) {
        const std::vector<read::Read> reads{engine_read(kEan, "EAN13", 4, turn.apply(band(sym, 100, 106))),
                                            engine_read(kEan, "EAN13", 3, turn.apply(band(sym, 200, 206)))};
        const auto out = merge_front(*mode, reads, scene.view());
        ASSERT_EQ(out.size(), 1u) << int(mode->effort);
        // Back in the symbol's own frame the outline covers its whole height and length.
        const Quad q = quad_of(out[0]);
        // Undoing the turn allows the upright expectations to be used; the tolerance is 2 pixels
        // where the upright scenes use 1.
        const Point top_start = turn.undo(q[0]), top_end = turn.undo(q[1]);
        const Point bottom_end = turn.undo(q[2]), bottom_start = turn.undo(q[3]);
        EXPECT_NEAR(top_start.y, 70, 2.0);
        EXPECT_NEAR(top_end.y, 70, 2.0);
        EXPECT_NEAR(bottom_start.y, 230, 2.0);
        EXPECT_NEAR(bottom_end.y, 230, 2.0);
        EXPECT_NEAR(top_start.x, sym.left, 2.0);
        EXPECT_NEAR(bottom_end.x, sym.right(), 2.0);
    }
}

TEST(LinearDuplicatesMerge, ReadsOfDifferentAddOnsOrCopiesSurvive) {
    const Tall t;
    for (const Mode* mode : kModes) {
        std::vector<read::Read> reads{engine_read(kEan, "EAN13", 5, band(t.sym, 140, 150)),
                                      engine_read(kEan, "EAN13", 3, band(t.sym, 142, 152))};
        // The outlines share 8 of their 10 rows, so only the add-on keeps these reads apart.
        reads[1].ean_add_on = "12";
        const auto out = merge_front(*mode, reads, t.scene.view());
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].ean_add_on, std::nullopt);
        EXPECT_EQ(out[1].ean_add_on, std::optional<std::string>("12"));
    }
    // Two printed copies of one symbol, one above the other.
    const Symbol upper{45, 20, 130}, lower{45, 170, 280};
    const auto two = render(360, 300, {upper, lower});
    for (const Mode* mode : kModes) {
        std::vector<read::Read> reads{engine_read(kEan, "EAN13", 5, band(upper, 100, 110)),
                                      engine_read(kEan, "EAN13", 4, band(lower, 180, 190))};
        // The text is the same, but 40 rows of blank paper part the symbols. Each read must grow
        // over its own bars and stop at the strip, giving 20 for the top of the first and 280 for
        // the bottom of the second.
        const auto out = merge_front(*mode, reads, two.view());
        ASSERT_EQ(out.size(), 2u);
        EXPECT_NEAR(quad_of(out[0])[0].y, 20, 1.0);
        EXPECT_NEAR(quad_of(out[1])[2].y, 280, 1.0);
    }
}

TEST(LinearDuplicatesMerge, WeakGhostReadsOnARetailSymbol) {
    const Tall t;
    const Quad ean = band(t.sym, 100, 200);
    const Quad inner = band(t.sym, 140, 160);
    const Quad short_inner = q4({45, 140}, {200, 140}, {200, 160}, {45, 160});
    for (const Mode* mode : kModes) {
        struct Case {
            const char* format;
            std::uint64_t support;
            Quad quad;
            bool dropped;
        };
        // Support decides for an ITF read that lies wholly on the EAN-13: 2 is dropped, 3 stays.
        // In the last case the rows 190 to 210 are only half on the EAN-13, which ends at 200, so
        // even support 2 stays.
        const Case cases[] = {
            {"ITF", 2, inner, true},
            {"ITF", 3, inner, false},
            // Short retail reads are left to the last look at the scan's places, in every mode.
            {"UPCE", 1, short_inner, false},
            {"UPCE", 3, short_inner, false},
            // Only half of the smaller outline on the EAN-13.
            {"ITF", 2, band(t.sym, 190, 210), false},
        };
        for (const Case& c : cases) {
            std::vector<read::Read> reads{engine_read(kEan, "EAN13", 3, ean), engine_read("1234567", c.format, c.support, c.quad)};
            const auto out = merge_passes(*mode, wrap_reads(reads, false), t.scene.view());
            EXPECT_EQ(out.size(), c.dropped ? 1u : 2u) << c.format << c.support << " effort " << int(mode->effort);
            // The EAN-13 also comes first where both reads have support 3, because it was first in
            // the input.
            EXPECT_EQ(out[0].text, kEan);
        }
    }
}

// A retail symbol with a five-digit add-on after it, and bars that a short ITF read may come from
// inside the add-on or inside the main symbol.
TEST(LinearDuplicatesMerge, WeakItfGhostsOnAnAddOnOrADataBarSymbol) {
    const Symbol main{20, 50, 250};
    // A retail symbol is 95 modules wide, so one is 270 / 95 = 2.84 pixels here, whatever module
    // the bars were drawn with.
    const double module = (main.right() - main.left) / 95;
    Symbol add_on{main.right() + 9 * module, 60, 250};
    // Scales the 90-module pattern to 47 retail modules, about 133.6 pixels. After the gap of 9
    // the add-on ends 56 modules past the main symbol. Its width follows from this value, so it
    // has to be set before anything is drawn or outlined.
    add_on.module = main.module * 47 / 95;
    const testing::Scene scene = render(480, 300, {main, add_on});
    const Quad main_band = band(main, 100, 200);
    const Quad on_add_on = band(add_on, 130, 170);
    const Quad inside_main = band(main, 130, 170);
    struct Case {
        const char* format;
        std::optional<std::string> add_on;
        std::uint64_t itf_support;
        Quad itf;
        bool dropped;
    };
    // A five-digit add-on claims 59 modules beyond the read and so holds the whole add-on. A
    // two-digit one claims 32, which after the gap of 9 leaves 23 of the 47 modules, under half.
    // Without an add-on text nothing is claimed there. A weak ITF read inside a DataBar read is
    // dropped as well, but not one inside a Code 128 read.
    const Case cases[] = {
        {"EAN13", "99244", 2, on_add_on, true},
        {"UPCA", "12", 2, on_add_on, false},  // a two-digit add-on area holds too little of it
        {"EAN13", std::nullopt, 2, on_add_on, false},
        {"EAN13", "99244", 3, on_add_on, false},
        {"DataBar", std::nullopt, 2, inside_main, true},
        {"DataBarExpanded", std::nullopt, 2, inside_main, true},
        {"DataBar", std::nullopt, 3, inside_main, false},
        {"Code128", std::nullopt, 2, inside_main, false},
    };
    for (const Mode* mode : kModes) {
        for (const Case& c : cases) {
            read::Read other = engine_read(kEan, c.format, 125, main_band);
            other.ean_add_on = c.add_on;
            std::vector<read::Read> reads{other, engine_read("5082", "ITF", c.itf_support, c.itf)};
            const auto out = merge_passes(*mode, wrap_reads(reads, false), scene.view());
            EXPECT_EQ(out.size(), c.dropped ? 1u : 2u)
                << c.format << " " << c.add_on.value_or("-") << " " << c.itf_support << " effort " << int(mode->effort);
            EXPECT_EQ(out[0].format, c.format);
        }
    }
}

TEST(LinearDuplicatesMerge, AddOnOutlineLiesBeyondTheRetailRead) {
    // 95 pixels wide, so a module of an EAN-13 or UPC-A is exactly one pixel.
    const Quad q = q4({10, 20}, {105, 20}, {105, 60}, {10, 60});
    struct Case {
        const char* format;
        std::optional<std::string> add_on;
        std::optional<double> right;
    };
    // An EAN-8 has 67 modules, which makes each 95 / 67 = 1.42 pixels and its two-digit add-on
    // area 45.4 wide. Other digit counts, a missing add-on and formats that are not retail give no
    // outline.
    const Case cases[] = {
        {"EAN13", "12345", 105 + 59}, {"UPCA", "12", 105 + 32},     {"EAN8", "12", 105 + 32 * 95.0 / 67},
        {"EAN13", "123", std::nullopt}, {"EAN13", std::nullopt, std::nullopt}, {"ITF", "12", std::nullopt},
    };
    for (const Case& c : cases) {
        Fields f;
        f.format = c.format;
        f.ean_add_on = c.add_on;
        f.polygon = q;
        const auto outline = add_on_outline(f);
        ASSERT_EQ(outline.has_value(), c.right.has_value()) << c.format;
        if (!outline) continue;
        // The area begins on the read's right edge and keeps its height, so its left corners are
        // the read's right ones.
        EXPECT_EQ((*outline)[0], (Point{105, 20}));
        EXPECT_EQ((*outline)[3], (Point{105, 60}));
        EXPECT_NEAR((*outline)[1].x, *c.right, 1e-9);
        EXPECT_NEAR((*outline)[2].x, *c.right, 1e-9);
        EXPECT_EQ((*outline)[1].y, 20);
        EXPECT_EQ((*outline)[2].y, 60);
    }
}

TEST(LinearDuplicatesMerge, FootprintDropsOtherTextsInsideAWellSupportedRead) {
    const Tall t;
    for (const Mode* mode : kModes) {
        // The owner needs more than support 2 before its footprint may remove a read with another
        // text.
        for (const std::uint64_t owner_support : {2u, 3u}) {
            std::vector<read::Read> reads{engine_read(kEan, "EAN13", owner_support, band(t.sym, 140, 150)),
                                          engine_read("ABC", "Code128", 1, band(t.sym, 200, 210))};
            // No pair for the passes; the footprint stage still runs.
            const auto out = merge_reads(mode == &kLow ? kMedium : *mode, reads, t.scene.view(), false, false);
            EXPECT_EQ(out.size(), owner_support > 2 ? 1u : 2u) << owner_support;
            // Without footprints written, no outline changed.
            for (const read::Read& r : out) EXPECT_EQ(r.polygon, reads[r.text == "ABC" ? 1 : 0].polygon);
        }
    }
}

TEST(LinearDuplicatesMerge, WithoutFootprintsNoOutlineChanges) {
    const Tall t;
    const std::vector<read::Read> one{engine_read(kEan, "EAN13", 4, band(t.sym, 140, 150))};
    for (const Mode* mode : {&kMedium, &kHigh, &kVeryHigh}) {
        EXPECT_EQ(merge_reads(*mode, one, t.scene.view(), false, false)[0].polygon, one[0].polygon);
        // A single read has nothing to merge with, yet its outline is still replaced by the
        // footprint when writing is on.
        const Quad written = quad_of(merge_reads(*mode, one, t.scene.view(), false, true)[0]);
        EXPECT_NEAR(written[0].y, 50, 1.0);
    }
    EXPECT_TRUE(merge_reads(kMedium, {}, t.scene.view(), false, true).empty());
}

TEST(LinearDuplicatesMerge, Code93TakesPartOnlyWhenSelected) {
    const Tall t;
    const std::vector<read::Read> reads{engine_read("CODE", "Code93", 3, band(t.sym, 140, 150)),
                                        engine_read("CODE", "Code93", 2, band(t.sym, 141, 151))};
    // Same text and 9 of 10 rows shared: only the fourth argument, which selects Code 93, makes
    // the difference.
    EXPECT_EQ(merge_reads(kHigh, reads, t.scene.view(), false, false).size(), 2u);
    EXPECT_EQ(merge_reads(kHigh, reads, t.scene.view(), true, false).size(), 1u);
}

TEST(LinearDuplicatesMerge, NoPairKeepsInputOrder) {
    const Tall t;
    const std::vector<read::Read> reads{engine_read("A", "QRCode", 1, band(t.sym, 10, 20)),
                                        engine_read(kEan, "EAN13", 2, band(t.sym, 140, 150)),
                                        engine_read("B", "Code39", 9, q4({0, 270}, {300, 270}, {300, 280}, {0, 280}))};
    // The supports are 1, 2 and 9. Sorting by them would put B first, so this shows that the order
    // is left alone when no two reads can be the same symbol.
    const auto out = merge_passes(kHigh, wrap_reads(reads, false), t.scene.view());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "A");
    EXPECT_EQ(out[2].text, "B");
}

TEST(LinearDuplicatesMerge, SupportOrderAndTies) {
    const Tall t;
    std::vector<read::Read> reads{engine_read("A", "QRCode", 1, band(t.sym, 10, 20)),
                                  engine_read(kEan, "EAN13", 3, band(t.sym, 140, 150)),
                                  engine_read("B", "Code39", 9, q4({0, 270}, {300, 270}, {300, 280}, {0, 280})),
                                  engine_read(kEan, "EAN13", 3, band(t.sym, 141, 151))};
    // Tags the two equal reads, so that the survivor can be told apart.
    reads[1].axis = 0;
    reads[3].axis = 1;
    for (const Mode* mode : kModes) {
        const auto out = merge_passes(*mode, wrap_reads(reads, false), t.scene.view());
        ASSERT_EQ(out.size(), 3u);
        // With a pair present the result is ordered by support: 9, 3, 1.
        EXPECT_EQ(out[0].text, "B");
        EXPECT_EQ(out[1].text, kEan);
        EXPECT_EQ(out[1].item.axis, std::optional<std::uint64_t>(0));  // the earlier of equal support
        // The outline is not widened to row 151.
        EXPECT_EQ(out[1].polygon, band(t.sym, 140, 150));             // decided by overlap alone
        EXPECT_EQ(out[2].text, "A");
    }
}

// The bar test between two reads depends on which one it starts from, so swapping them can change
// the answer.
TEST(LinearDuplicatesMerge, OwnedBarsTryTheSecondDirectionAboveLow) {
    const Tall t;
    // The kept read is short and centred on the bars, the later one spans them: only the later
    // read's bars can be followed into the kept one (length ratio 0.76 against 1.32).
    const Quad kept = q4({77.5, 60}, {282.5, 60}, {282.5, 70}, {77.5, 70});
    const Quad later = band(t.sym, 140, 150);
    const std::vector<read::Read> reads{engine_read(kEan, "EAN13", 5, kept), engine_read(kEan, "EAN13", 3, later)};
    for (const Mode* mode : kModes) {
        const auto out = merge_passes(*mode, wrap_reads(reads, false), t.scene.view());
        // kLow tries one direction only, so the pair stays apart.
        if (mode == &kLow) {
            EXPECT_EQ(out.size(), 2u);
        } else {
            ASSERT_EQ(out.size(), 1u) << int(mode->effort);
            // The fields come from the better supported read even though its outline is given up.
            EXPECT_EQ(out[0].support, 5u);
            EXPECT_EQ(out[0].polygon, later);  // the larger outline stands for both
        }
    }
}

TEST(LinearDuplicatesMerge, FastPathRecordsFootprintsOnlyForARemainingPair) {
    const Tall t;
    // Different texts on one symbol: no pair, so the stage records no footprint and drops
    // nothing; the front's merge drops the weak read inside the strong one's footprint.
    const std::vector<read::Read> reads{engine_read(kEan, "EAN13", 5, band(t.sym, 140, 150)),
                                        engine_read("ABC", "Code128", 1, band(t.sym, 200, 210))};
    const auto fast = merge_fast(reads, t.scene.view());
    ASSERT_EQ(fast.size(), 2u);
    // The outline is still stretched up to the top of the bars, although both reads stay.
    EXPECT_NEAR(quad_of(fast[0])[0].y, 50, 1.0);
    // The same reads through the kLow entry point: the Code 128 read with support 1 is dropped.
    EXPECT_EQ(merge_output(reads, t.scene.view()).size(), 1u);

    // Two bands of one symbol too far apart for the passes: joined by their footprints.
    const std::vector<read::Read> bands{engine_read(kEan, "EAN13", 4, band(t.sym, 60, 64)),
                                        engine_read(kEan, "EAN13", 4, band(t.sym, 236, 240))};
    const auto joined = merge_fast(bands, t.scene.view());
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_NEAR(quad_of(joined[0])[2].y, 250, 1.0);
}

TEST(LinearDuplicatesMergePrimary, BarcodesOfOneSymbolBecomeOne) {
    const Tall t;
    // The candidate index records where a barcode came from and serves to identify the survivor.
    // The digits are those of kEan, held as numbers.
    const auto barcode = [](std::uint64_t support, const Quad& q, std::uint64_t candidate) {
        frame::Barcode b;
        b.candidate_indices = {candidate};
        b.polygon = q;
        b.support = support;
        b.digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
        return b;
    };
    for (const Mode* mode : kModes) {
        std::vector<frame::Barcode> empty;
        // An empty list must pass through unchanged in each mode.
        merge_primary(*mode, empty, t.scene.view());
        EXPECT_TRUE(empty.empty());

        std::vector<frame::Barcode> list{barcode(2, band(t.sym, 80, 90), 0), barcode(6, band(t.sym, 180, 190), 3)};
        merge_primary(*mode, list, t.scene.view());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].support, 6u);
        // The survivor keeps its own index; the one of the barcode merged into it is not added.
        EXPECT_EQ(list[0].candidate_indices, std::vector<std::uint64_t>{3});
        EXPECT_NEAR(list[0].polygon[0].y, 50, 1.0);
        EXPECT_NEAR(list[0].polygon[2].y, 250, 1.0);
    }
}

}  // namespace
}  // namespace brontive::linear_duplicates
