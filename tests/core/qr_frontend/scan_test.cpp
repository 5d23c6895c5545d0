// The QR reader of the detection cores on drawn symbols: its pass plan, its entries per core,
// the merge of its passes and the variant walk of its detector.
#include "core/qr_frontend/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/modes.h"
#include "core/qr_frontend/binarization.h"
#include "core/qr_frontend/detect.h"
#include "drawn_qr.h"
#include "support/error.h"

namespace brontive::qr_frontend {
namespace {

using testing::Drawing;
using testing::Gray;
using multiformat::ScanDepth;

const char* const kV2 = "QR front end, version 2";
const char* const kV7 = "QR front end, version 7 with a version block";
const char* const kV10 = "QR front end, version 10 symbol";

Gray drawn(const char* dump, const Drawing& d) { return testing::draw(testing::load_modules(dump), d); }

// Routes a core to its entry point by address: `kLow` has its own call without a low-contrast
// switch, so `low_contrast` is dropped for it. The other cores go through `scan_impl`. A copy of
// `kLow` would miss the comparison, so tests must pass the named constants themselves.
multiformat::Scan scan(const CoreMode& mode, const Gray& g, bool low_contrast, ScanDepth effort) {
    if (&mode == &kLow) return scan_with_effort(g.pixels, g.width, g.height, effort);
    multiformat::Scan out;
    out.truncated = true;  // written whole
    scan_impl(mode, out, g.pixels, g.width, g.height, low_contrast, effort);
    return out;
}

// Keeps the order and number of detections, so comparing the result with a one-element list also
// fails on a duplicate or a stray read.
std::vector<std::string> texts(const multiformat::Scan& s) {
    std::vector<std::string> out;
    for (const auto& d : s.detections) out.push_back(d.text);
    return out;
}

// `first` and `end` bound a half-open range of binarization variants: {0, 4} runs variants 0 to 3.
// The low-contrast switch overrides the effort, so even Exhaustive then gives 4 to 7 with no
// curved recovery and no sharpened pass.
TEST(QrFrontendPlan, PassesBySwitchEffortAndSize) {
    struct Case {
        bool low_contrast;
        ScanDepth effort;
        std::uint64_t pixels;
        Pass frame;
        bool sharpened;
    };
    // The pair at 1u << 20 pins the size limit as inclusive: 1048576 pixels still get the
    // sharpened pass at Thorough, one more loses it. Depth 9 lies above the named efforts and must
    // plan as Exhaustive does.
    const Case cases[] = {
        {true, ScanDepth::Exhaustive, 100, {4, 8, false}, false},
        {false, ScanDepth::Quick, 100, {0, 4, false}, false},
        {false, ScanDepth::Standard, 100, {0, 4, false}, false},
        {false, ScanDepth::Thorough, 1u << 20, {0, 6, false}, true},
        {false, ScanDepth::Thorough, (1u << 20) + 1, {0, 6, false}, false},
        {false, ScanDepth::Exhaustive, 100, {0, 6, true}, true},
        {false, ScanDepth{9}, 100, {0, 6, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << static_cast<int>(c.effort) << " pixels " << c.pixels);
        const Plan p = plan(c.low_contrast, c.effort, c.pixels);
        EXPECT_EQ(p.frame.first, c.frame.first);
        EXPECT_EQ(p.frame.end, c.frame.end);
        EXPECT_EQ(p.frame.curved, c.frame.curved);
        // Must be an ASSERT: with a mismatch the test would go on to dereference an empty optional
        // below.
        ASSERT_EQ(p.sharpened.has_value(), c.sharpened);
        if (c.sharpened) {
            EXPECT_EQ(p.sharpened->end, 6u);
            EXPECT_EQ(p.sharpened->curved, c.frame.curved);
        }
    }
}

struct Rendering {
    const char* name;
    const char* dump;
    const char* text;
    Drawing drawing;
};

// Core k runs at effort k, so kLow is paired with Quick and kVeryHigh with Exhaustive. The cast
// relies on the efforts being numbered 0 to 3 in the same order as `cores`.
TEST(QrFrontendScan, EveryCoreReadsRenderedSymbols) {
    // The finder names count what is left: blanking two of the three corners leaves one finder,
    // blanking one leaves two. These rows need the detector's recoveries, as a full finder triple
    // is not there.
    const Rendering renderings[] = {
        {"clean", "v2-modules.txt", kV2, {}},
        {"turned", "v7-modules.txt", kV7, {.module = 4, .angle = 0.5}},
        {"perspective", "v10-modules.txt", kV10, {.module = 4, .angle = 0.1, .perspective = 0.15}},
        {"blurred", "v2-modules.txt", kV2, {.module = 6, .blur = 2}},
        {"one finder", "v7-modules.txt", kV7,
         {.module = 4, .blanked = testing::kTopLeft | testing::kBottomLeft}},
        {"two finders", "v10-modules.txt", kV10, {.module = 4, .blanked = testing::kTopLeft}},
    };
    const CoreMode* cores[] = {&kLow, &kMedium, &kHigh, &kVeryHigh};
    for (const Rendering& r : renderings) {
        const Gray g = drawn(r.dump, r.drawing);
        for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(r.name) + " in core " + std::to_string(k));
            const multiformat::Scan s = scan(*cores[k], g, false, static_cast<ScanDepth>(k));
            EXPECT_EQ(texts(s), std::vector<std::string>{r.text});
            EXPECT_EQ(s.lines, 0u);
            for (const auto& d : s.detections) EXPECT_EQ(d.format, "QRCode");
        }
    }
}

// Core and image stay the same and only the effort changes, so the difference comes from the plan:
// Exhaustive is the effort that sets `curved`.
TEST(QrFrontendScan, BentSymbolNeedsEffortThree) {
    const Gray g = drawn("v7-modules.txt", {.module = 5, .bend = 1.5});
    EXPECT_TRUE(scan(kHigh, g, false, ScanDepth::Thorough).detections.empty());
    EXPECT_EQ(texts(scan(kHigh, g, false, ScanDepth::Exhaustive)), std::vector<std::string>{kV7});
}

// Dark modules 100 and light ones 108 on white paper: the global threshold takes both into the
// dark class and the local mean sees too little contrast; only the dark sub-threshold splits
// them.
TEST(QrFrontendScan, LowContrastSymbolNeedsTheSwitch) {
    // The modules differ by only 8 grey levels while the paper is 147 above the lighter ones, so a
    // single threshold for the image falls between paper and symbol.
    const Gray g = drawn("v2-modules.txt", {.dark = 100, .light = 108, .paper = 255});
    // Both efforts plan variants 0 to 3 without the switch, which stops short of the dark
    // sub-threshold.
    for (ScanDepth effort : {ScanDepth::Quick, ScanDepth::Standard}) {
        EXPECT_TRUE(scan(kMedium, g, false, effort).detections.empty()) << static_cast<int>(effort);
        EXPECT_TRUE(scan_with_effort(g.pixels, g.width, g.height, effort).detections.empty());
    }
    // With the switch the lowest effort is enough, because the plan then starts at variant 4.
    EXPECT_EQ(texts(scan(kMedium, g, true, ScanDepth::Quick)), std::vector<std::string>{kV2});
    // From Thorough on the frame pass takes in the dark sub-threshold variants too.
    EXPECT_EQ(texts(scan_with_effort(g.pixels, g.width, g.height, ScanDepth::Thorough)), std::vector<std::string>{kV2});
    // The low core does not take the switch: asking for it throws instead of being ignored. The
    // call goes straight to `scan_impl` because the `scan` helper would drop the flag.
    multiformat::Scan out;
    EXPECT_THROW(scan_impl(kLow, out, g.pixels, g.width, g.height, true, ScanDepth::Quick), InternalError);
}

// Quick and Standard share one plan, so polygon and support must match exactly, with no tolerance.
TEST(QrFrontendScan, EffortZeroAndOneAgreeAndPassesMergeOnce) {
    const Gray g = drawn("v2-modules.txt", {.module = 4, .angle = 0.2});
    const auto zero = scan(kMedium, g, false, ScanDepth::Quick), one = scan(kMedium, g, false, ScanDepth::Standard);
    ASSERT_EQ(zero.detections.size(), 1u);
    ASSERT_EQ(one.detections.size(), 1u);
    EXPECT_EQ(zero.detections[0].polygon, one.detections[0].polygon);
    EXPECT_EQ(zero.detections[0].support, one.detections[0].support);
    // The frame pass and the sharpened pass both read it: it is reported once.
    EXPECT_EQ(scan(kVeryHigh, g, false, ScanDepth::Thorough).detections.size(), 1u);
}

// Guards the merge from the other side: equal text alone must not fold two reads into one when
// they lie in different places.
TEST(QrFrontendScan, EqualSymbolsApartBothStay) {
    const Gray one = drawn("v2-modules.txt", {.module = 4, .margin = 17});
    // The same symbol twice, side by side.
    Gray two{std::vector<std::uint8_t>(2 * one.width * one.height), 2 * one.width, one.height};
    for (std::uint64_t y = 0; y < one.height; ++y) {
        for (std::uint64_t x = 0; x < two.width; ++x) {
            // The modulo maps the right half back onto the source: column one.width + 5 copies
            // column 5.
            two.pixels[y * two.width + x] = one.pixels[y * one.width + x % one.width];
        }
    }
    EXPECT_EQ(texts(scan(kHigh, two, false, ScanDepth::Thorough)), (std::vector<std::string>{kV2, kV2}));
}

// In turn: no width, no height, a buffer one byte short, and a width times height that does not
// fit in 64 bits. Each must give an empty result without an exception.
TEST(QrFrontendScan, ImpossibleFramesGiveAnEmptyScan) {
    const Gray g = drawn("v2-modules.txt", {});
    const std::span<const std::uint8_t> bytes = g.pixels;
    struct Case {
        std::size_t length;
        std::uint64_t width, height;
    };
    const Case cases[] = {{bytes.size(), 0, g.height},
                          {bytes.size(), g.width, 0},
                          {bytes.size() - 1, g.width, g.height},
                          {bytes.size(), UINT64_MAX / 2, 3}};
    for (const Case& c : cases) {
        // Stale values are planted first, so a `scan_impl` that returned early without resetting
        // its output would be caught.
        multiformat::Scan out;
        out.truncated = true;
        out.lines = 5;
        scan_impl(kHigh, out, bytes.first(c.length), c.width, c.height, false, ScanDepth::Exhaustive);
        EXPECT_TRUE(out.detections.empty());
        EXPECT_TRUE(out.regions.empty());
        EXPECT_FALSE(out.truncated);
        EXPECT_EQ(out.lines, 0u);
    }
    // A longer buffer than the frame reads the frame alone.
    std::vector<std::uint8_t> longer = g.pixels;
    // The added bytes are zero, which would be black pixels if they were taken as part of the
    // image.
    longer.resize(longer.size() + 999, 0);
    EXPECT_EQ(texts(scan_with_effort(longer, g.width, g.height, ScanDepth::Quick)), std::vector<std::string>{kV2});
}

// Too many finder-like patterns: the candidate cap raises the regions' overflow flag, which
// makes the scan truncated.
TEST(QrFrontendScan, CandidateOverflowMakesTheScanTruncated) {
    // Tiles of 10 by 10 pixels give 24 × 24 = 576 patterns of 7 by 7 pixels, with 3 light pixels
    // between neighbours.
    Gray g{std::vector<std::uint8_t>(240 * 240, 235), 240, 240};
    for (std::uint64_t by = 0; by + 10 <= 240; by += 10) {
        for (std::uint64_t bx = 0; bx + 10 <= 240; bx += 10) {
            for (std::uint64_t j = 0; j < 7; ++j) {
                for (std::uint64_t i = 0; i < 7; ++i) {
                    // Square ring number around the centre (3, 3). Rings 0 and 1 form the dark 3
                    // by 3 core, ring 2 stays light and ring 3 is the dark border, which gives the
                    // 1:1:3:1:1 runs of a finder. For i = 1, j = 3 the result is max(2, 0) = 2, a
                    // light pixel. The conditionals keep the unsigned subtraction from wrapping.
                    const std::uint64_t ring = std::max(i > 3 ? i - 3 : 3 - i, j > 3 ? j - 3 : 3 - j);
                    if (ring != 2) g.pixels[(by + 1 + j) * 240 + bx + 1 + i] = 20;
                }
            }
        }
    }
    const auto s = scan_with_effort(g.pixels, g.width, g.height, ScanDepth::Quick);
    // Finders without any modules between them decode to nothing, so the flag is raised by the
    // candidates alone.
    EXPECT_TRUE(s.detections.empty());
    EXPECT_TRUE(s.truncated);
}

TEST(QrFrontendDetect, VariantRangeAndTheLightSplit) {
    const Gray g = drawn("v2-modules.txt", {.dark = 100, .light = 108, .paper = 255});
    multiformat::regions::Regions regions;
    binarization::Images images(g.pixels, g.width, g.height);
    // An empty range, 4 to 4, must do no work. The `Unmeasured` check below shows that the split
    // is computed on demand, and it has to come before the next call, which uses the same
    // `images`.
    auto [none, cut] = qr_detect::detect_with_recovery(g.width, g.height, regions, images, 4, 4, true);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(cut);
    EXPECT_EQ(images.dark_split().kind, binarization::SplitState::Kind::Unmeasured);

    // Only the dark sub-threshold variant holds the symbol; the light class is paper alone.
    auto [found, truncated] = qr_detect::detect_with_recovery(g.width, g.height, regions, images, 4, 8, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, kV2);
    EXPECT_FALSE(truncated);
    EXPECT_FALSE(images.light_split().present());

    // Inverted, the paper is dark and the symbol light: its modules split inside the light
    // class, so variant 6 or 7 reads it.
    Gray negative = g;
    // Greys 100, 108 and 255 become 155, 147 and 0: the paper falls into the dark class and both
    // module greys into the light one, with the formerly dark modules now the brighter.
    for (auto& v : negative.pixels) v = static_cast<std::uint8_t>(255 - v);
    binarization::Images inverse(negative.pixels, negative.width, negative.height);
    auto [light, _] = qr_detect::detect_with_recovery(g.width, g.height, regions, inverse, 6, 8, false);
    EXPECT_TRUE(inverse.light_split().present());
    EXPECT_EQ(light.size(), 1u);
}

}  // namespace
}  // namespace brontive::qr_frontend
