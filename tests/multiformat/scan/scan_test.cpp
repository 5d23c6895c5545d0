/*
 * Runs the scanner end to end through scan_observed, first on image fixtures and then on pixel
 * buffers built in memory. The expected texts of most single linear symbols come from a manifest,
 * so those tests depend on the manifest being read before any image is scanned. The built buffers
 * cover input that must be refused, the count of scan lines, and a dim symbol inside glare.
 * Detections are compared by format, text, add-on, support and outline, and the line count tells
 * whether the linear pass ran at all. The last test pins the line step and angles on which the
 * exact line counts rest.
 */
#include "multiformat/scan/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "support/fixture.h"
#include "multiformat/scan/scan_groups.h"

namespace brontive::multiformat {
namespace {

// Pixels are one byte each in row order without padding, so pixel (x, y) is at y * width + x.
struct Gray {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> pixels;
};

std::string fixture_path(const std::string& name) {
    return brontive::test::data_path("multiformat/" + name);
}

// Adds the fixture directory itself, so callers pass the bare file name as it stands in the
// manifest.
Gray load(const std::string& name) {
    const tools::Image gray = test::load_gray_fixture("multiformat/" + name);
    return Gray{gray.width, gray.height, gray.pixels};
}

Scan scan(const Gray& g, std::uint32_t flags, ScanDepth effort) {
    return scan_observed(g.pixels, g.width, g.height, flags, effort);
}

// Returns 0 for a name outside the table, so a manifest row with such a format selects no
// symbology.
std::uint32_t bit_of(const std::string& format) {
    // The parameter is also called format, but a name in front of :: is looked up only among
    // namespaces and types, so format::EAN13 still means the namespace's constant.
    static const std::pair<const char*, std::uint32_t> kBits[] = {
        {"EAN13", format::EAN13}, {"UPCA", format::UPCA},       {"EAN8", format::EAN8},     {"UPCE", format::UPCE},
        {"Code128", format::Code128}, {"Code39", format::Code39}, {"ITF", format::ITF},   {"Codabar", format::Codabar},
        {"Code93", format::Code93}};
    for (const auto& [name, bit] : kBits) {
        if (format == name) return bit;
    }
    return 0;
}

// One manifest row. The columns are split at white space, so no value may contain a space, and an
// absent add-on needs the "-" to keep the columns in step.
struct Fixture {
    std::string file;
    std::string format;
    std::string text;
    std::string add_on;  // "-" when none
};

// A row is kept only when all four columns were read; a cut-off last row is dropped. A file that
// cannot be opened gives an empty list, which the callers must check for.
std::vector<Fixture> manifest() {
    std::ifstream in(fixture_path("manifest.txt"));
    std::vector<Fixture> out;
    Fixture f;
    while (in >> f.file >> f.format >> f.text >> f.add_on) out.push_back(f);
    return out;
}

// Box of the pixels darker than mid-gray: where the symbol is.
Quad dark_box(const Gray& g) {
    // The box starts inside out, so the first dark pixel sets all four sides. With no dark pixel
    // it stays inside out, hence the image needs at least one.
    std::uint64_t x0 = g.width, y0 = g.height, x1 = 0, y1 = 0;
    for (std::uint64_t y = 0; y < g.height; ++y) {
        for (std::uint64_t x = 0; x < g.width; ++x) {
            if (g.pixels[y * g.width + x] >= 128) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    // The sides are pixel indices, not outer edges: dark columns 10 to 19 give a width of 9, not
    // 10.
    const auto fx0 = static_cast<float>(x0), fx1 = static_cast<float>(x1);
    const auto fy0 = static_cast<float>(y0), fy1 = static_cast<float>(y1);
    // Corners run top left, top right, bottom right, bottom left as x, y pairs. The outline test
    // relies on this order when it picks single elements.
    return {fx0, fy0, fx1, fy0, fx1, fy1, fx0, fy1};
}

TEST(ScanDriverFixtures, ReadsEverySymbolUprightTurnedAndRotated) {
    const std::vector<Fixture> fixtures = manifest();
    // Without this check a missing or shortened manifest would let the loop pass with little or
    // nothing tested.
    ASSERT_GE(fixtures.size(), 40u);
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.file);
        const Gray g = load(f.file);
        // A rotation off the line angles needs the finer angle families.
        const bool oblique = f.file.find("-r17") != std::string::npos;
        std::uint32_t flags = bit_of(f.format);
        // A UPC-A symbol has the same bars as an EAN-13 with a leading zero. With both selected
        // the scan must still report it once, and as UPCA.
        if (f.format == "UPCA") flags |= format::EAN13;
        if (f.add_on != "-") flags |= format::kAddOnSearch;
        const Scan result = scan(g, flags, oblique ? ScanDepth::Thorough : ScanDepth::Standard);
        // The assertion leaves the whole test, not just this fixture, because the next line reads
        // element 0.
        ASSERT_EQ(result.detections.size(), 1u);
        const Detection& d = result.detections[0];
        EXPECT_EQ(d.format, f.format);
        EXPECT_EQ(d.text, f.text);
        if (f.add_on == "-") {
            EXPECT_FALSE(d.ean_add_on.has_value());
        } else {
            // An empty optional compares unequal to a string, so a missing add-on fails here
            // without being dereferenced.
            EXPECT_EQ(d.ean_add_on, f.add_on);
        }
        EXPECT_GE(d.support, 2u);
        EXPECT_LT(d.error, 0.2f);
        EXPECT_FALSE(d.bytes.has_value());
        EXPECT_FALSE(d.reader_initialization);
        EXPECT_FALSE(d.gs1);
        EXPECT_FALSE(result.truncated);
        EXPECT_GT(result.lines, 0u);
        EXPECT_TRUE(result.regions.empty());
        // The outline lies over the bars: most of it inside their box.
        EXPECT_GE(regions::region_coverage(d.polygon, dark_box(g)), 0.8f);
    }
}

TEST(ScanDriverFixtures, EffortZeroReadsAxisAlignedSymbols) {
    const std::vector<Fixture> fixtures = manifest();
    // Quick has only the two axis directions. The upright and half-turned symbols lie along one
    // and the quarter-turned one along the other, so all four are within its reach.
    for (const char* file : {"ean13.png", "code128-r90.png", "itf-r180.png", "code39.png"}) {
        SCOPED_TRACE(file);
        const auto f = std::find_if(fixtures.begin(), fixtures.end(), [&](const Fixture& x) { return x.file == file; });
        // Guards the dereferences of f below when the manifest lacks the file.
        ASSERT_NE(f, fixtures.end());
        const Scan result = scan(load(file), format::Set::kLinear, ScanDepth::Quick);
        ASSERT_EQ(result.detections.size(), 1u);
        EXPECT_EQ(result.detections[0].format, f->format);
        EXPECT_EQ(result.detections[0].text, f->text);
    }
}

TEST(ScanDriverFixtures, OutlineSpansTheBarsNotJustTheReadingLines) {
    const Gray g = load("code128.png");
    const Scan result = scan(g, format::Code128, ScanDepth::Standard);
    ASSERT_EQ(result.detections.size(), 1u);
    const Quad& p = result.detections[0].polygon;
    const Quad bars = dark_box(g);
    // Elements 7 and 1 are the y values of the left side's ends, 2 and 0 the x values of the top
    // side's. Only lengths are compared, so a shifted outline would pass here; the coverage check
    // in the fixture loop looks at position.
    EXPECT_NEAR(p[7] - p[1], bars[7] - bars[1], 4.0f);
    EXPECT_NEAR(p[2] - p[0], bars[2] - bars[0], 4.0f);
}

TEST(ScanDriverFixtures, AddOnPolicy) {
    const Gray with = load("ean13-addon.png");
    const Gray without = load("ean13.png");
    // Without the search the add-on is not attached.
    Scan r = scan(with, format::EAN13, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_FALSE(r.detections[0].ean_add_on.has_value());
    // Required: a symbol without one is not reported.
    r = scan(without, format::EAN13 | format::kAddOnSearch | format::kAddOnRequired, ScanDepth::Standard);
    EXPECT_TRUE(r.detections.empty());
    // The same flags on the symbol that has an add-on show that the empty result above came from
    // the missing add-on and not from the flags.
    r = scan(with, format::EAN13 | format::kAddOnSearch | format::kAddOnRequired, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].ean_add_on, "12");
}

TEST(ScanDriverFixtures, TwoSymbolsSideBySide) {
    const Scan r = scan(load("pair.png"), format::Code128 | format::EAN8, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 2u);
    std::vector<std::string> texts{r.detections[0].text, r.detections[1].text};
    // Sorting makes the check independent of the order of detections. Digits sort before letters,
    // so the EAN-8 text comes first.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"96385074", "Brontive-128"}));
}

TEST(ScanDriverFixtures, UnselectedSymbologiesAreNotReported) {
    // Other tests read these two images with the right flag, so an empty result here is due to the
    // selection.
    EXPECT_TRUE(scan(load("ean13.png"), format::Code128 | format::Code39, ScanDepth::Standard).detections.empty());
    EXPECT_TRUE(scan(load("code39.png"), format::EAN13, ScanDepth::Standard).detections.empty());
}

TEST(ScanDriverFixtures, BlurredSymbolIsRead) {
    const Scan r = scan(load("ean13-blur.png"), format::EAN13, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].text, "5901234123457");
}

TEST(ScanDriverFixtures, MatrixDetectorsRunOnTheSameImage) {
    Scan r = scan(load("pdf417.png"), format::PDF417, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].format, "PDF417");
    EXPECT_EQ(r.detections[0].text, "Brontive-PDF417");
    // No linear symbology is selected, so no scan lines are counted although a symbol was found.
    EXPECT_EQ(r.lines, 0u);

    struct Case {
        const char* file;
        std::uint32_t flags;
        const char* format;
        const char* text;
    };
    const Case cases[] = {
        {"aztec.png", format::Aztec, "Aztec", "Brontive-Aztec"},
        {"datamatrix.png", format::DataMatrix, "DataMatrix", "Brontive-DM"},
        {"maxicode.png", format::MaxiCode, "MaxiCode", "Brontive MaxiCode"},
    };
    for (const Case& c : cases) {
        r = scan(load(c.file), c.flags, ScanDepth::Standard);
        ASSERT_EQ(r.detections.size(), 1u) << c.file;
        EXPECT_EQ(r.detections[0].format, c.format);
        EXPECT_EQ(r.detections[0].text, c.text);
        EXPECT_EQ(r.lines, 0u);
        // A symbology not asked for is not looked for.
        EXPECT_TRUE(scan(load(c.file), format::PDF417, ScanDepth::Standard).detections.empty()) << c.file;
    }

    // Two detectors share the one binary-image cache of the frame.
    r = scan(load("matrix-pair.png"), format::DataMatrix | format::Aztec, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 2u);

    // Linear and matrix symbols of one image end up in one list; lines count the linear pass.
    const Gray mixed = load("mixed.png");
    r = scan(mixed, format::Code128 | format::PDF417, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 2u);
    std::vector<std::string> formats{r.detections[0].format, r.detections[1].format};
    std::sort(formats.begin(), formats.end());
    EXPECT_EQ(formats, (std::vector<std::string>{"Code128", "PDF417"}));
    // The formats were sorted in a copy, so the detections still have the scan's own order, which
    // must not rise in support.
    EXPECT_GE(r.detections[0].support, r.detections[1].support);
    EXPECT_GT(r.lines, 0u);
    r = scan(mixed, format::Code128, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].format, "Code128");
}

TEST(ScanDriverFixtures, RepeatedLinesAreCreditedWithoutDecoding) {
    // Every row through the upright symbol is the same; with DataBar selected the stacked
    // accumulators are shown each repeated line's readings again. The support must agree.
    const Gray g = load("ean13.png");
    const Scan skipped = scan(g, format::EAN13, ScanDepth::Standard);
    const Scan decoded = scan(g, format::EAN13 | format::DataBar, ScanDepth::Standard);
    ASSERT_EQ(skipped.detections.size(), 1u);
    ASSERT_EQ(decoded.detections.size(), 1u);
    // The two scans are compared with each other and not with a fixed number. Crediting a repeated
    // row too rarely or too often in the first scan would make them differ.
    EXPECT_EQ(skipped.detections[0].support, decoded.detections[0].support);
    EXPECT_EQ(skipped.detections[0].polygon, decoded.detections[0].polygon);
    EXPECT_EQ(skipped.lines, decoded.lines);
}

TEST(ScanDriverFixtures, DimSymbolInABrightSurroundIsSplitAgain) {
    // One row through the EAN-13 bars, modules widened to 30 samples (wider than the local-mean
    // window), bars 20 and spaces 120, between wide glare of 250. The line's Otsu level puts the
    // whole symbol in the dark class; only splitting that class again separates the bars.
    const Gray src = load("ean13.png");
    const std::uint64_t row = src.height / 2;
    std::vector<std::uint8_t> line;
    line.insert(line.end(), 1500, 250);
    // Each second column becomes 30 samples, which fits a fixture with two pixels a module: a
    // source 200 pixels wide would give 100 × 30 = 3000 samples between the two margins of 1500.
    for (std::uint64_t x = 0; x < src.width; x += 2) {
        const std::uint8_t v = src.pixels[row * src.width + x] < 128 ? 20 : 120;
        line.insert(line.end(), 30, v);
    }
    line.insert(line.end(), 1500, 250);
    Gray g{line.size(), 8, {}};
    for (int y = 0; y < 8; ++y) g.pixels.insert(g.pixels.end(), line.begin(), line.end());
    // Quick finds nothing in the very same pixels, so the read that follows rests on what Standard
    // does in addition.
    EXPECT_TRUE(scan(g, format::EAN13, ScanDepth::Quick).detections.empty());
    const Scan r = scan(g, format::EAN13, ScanDepth::Standard);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].text, "5901234123457");
    EXPECT_EQ(r.detections[0].support, 4u);
}

TEST(ScanDriverValidation, ImpossibleInputGivesAnEmptyScan) {
    const std::vector<std::uint8_t> pixels(100, 7);
    struct Case {
        const char* what;
        std::size_t length;
        std::uint64_t width;
        std::uint64_t height;
    };
    // In the last case 2^33 × 2^33 is 2^66, which wraps to 0 in 64 bits. A plain comparison of
    // that product with the length would accept the 100 bytes, so the size check has to allow for
    // overflow.
    const Case cases[] = {
        {"zero width", 100, 0, 10},
        {"zero height", 100, 10, 0},
        {"one byte short", 99, 10, 10},
        {"overflowing size", 100, 1ull << 33, 1ull << 33},
    };
    for (const Case& c : cases) {
        const Scan r = scan_observed(std::span(pixels).first(c.length), c.width, c.height,
                                     format::Set::kLinear | format::QRCode, ScanDepth::Exhaustive);
        EXPECT_TRUE(r.detections.empty()) << c.what;
        EXPECT_TRUE(r.regions.empty()) << c.what;
        EXPECT_EQ(r.lines, 0u) << c.what;
        EXPECT_FALSE(r.truncated) << c.what;
        // The overload taking a pointer and a length must refuse the same cases.
        const Scan p = scan_observed(pixels.data(), c.length, c.width, c.height, format::Set::kLinear, ScanDepth::Standard);
        EXPECT_EQ(p.lines, 0u) << c.what;
    }
    EXPECT_EQ(scan_observed(nullptr, 100, 10, 10, format::Set::kLinear, ScanDepth::Standard).lines, 0u);
    // The counterpart to the refusals: the same buffer with fitting sizes is scanned, at positions
    // 1, 3, 5, 7 and 9 in both directions, which makes 10 lines.
    EXPECT_EQ(scan_observed(pixels.data(), 100, 10, 10, format::Set::kLinear, ScanDepth::Quick).lines, 10u);
}

TEST(ScanDriverLines, CountsEveryLinePositionIncludingSkippedOnes) {
    // A uniform image has no edges and each line equals the last, so the count must include lines
    // that are passed over without decoding.
    const std::vector<std::uint8_t> uniform(100 * 100, 200);
    Scan r = scan_observed(uniform, 100, 100, format::EAN13, ScanDepth::Quick);
    EXPECT_EQ(r.lines, 100u);  // step 2: p = 1, 3, ..., 99 at 0 and at 90 degrees
    EXPECT_TRUE(r.detections.empty());
    r = scan_observed(uniform, 100, 100, format::QRCode | format::DataMatrix, ScanDepth::Quick);
    EXPECT_EQ(r.lines, 0u);
    // A buffer longer than the image is fine; the extra bytes are not part of it.
    std::vector<std::uint8_t> longer(100 * 100 + 17, 200);
    // The dark byte has index 10016, while the image ends at index 9999.
    longer.back() = 0;
    EXPECT_EQ(scan_observed(longer, 100, 100, format::EAN13, ScanDepth::Quick).lines, 100u);
}

TEST(ScanDriverLines, DiagonalFamiliesCoverTheImageDiagonal) {
    const std::vector<std::uint8_t> uniform(100 * 100, 200);
    const Scan r = scan_observed(uniform, 100, 100, format::Code39, ScanDepth::Standard);
    // Axis families: 50 each. At +-45 degrees p spans 99 sqrt 2 = 140.007: 70 positions each.
    EXPECT_EQ(r.lines, 50u + 50u + 70u + 70u);
}

TEST(ScanDriverConstants, LineStepAndAngles) {
    // The step is the distance between neighbouring lines, so more effort means a smaller one:
    // 2000 by 1500 gives 16 at Quick and 12 at Standard.
    EXPECT_EQ(line_step(100, 100, ScanDepth::Quick), 2u);
    EXPECT_EQ(line_step(300, 200, ScanDepth::Standard), 2u);
    EXPECT_EQ(line_step(2000, 1500, ScanDepth::Quick), 16u);
    EXPECT_EQ(line_step(2000, 1500, ScanDepth::Standard), 12u);
    EXPECT_EQ(line_step(640, 480, ScanDepth::Quick), 7u);
    EXPECT_EQ(line_angles(ScanDepth::Quick).size(), 2u);
    EXPECT_EQ(line_angles(ScanDepth::Standard).size(), 4u);
    EXPECT_EQ(line_angles(ScanDepth::Thorough).size(), 8u);
    EXPECT_EQ(line_angles(ScanDepth::Exhaustive).size(), 8u);
    // Index 4 is the first angle beyond the four that Standard has, so the order of the list
    // matters here as well as its length.
    EXPECT_EQ(line_angles(ScanDepth::Exhaustive)[4], 22.5f);
    const LineDirection d90 = direction_from_degrees(90.0f);
    // The comparison is exact on purpose: the cosine of a float nearest to a quarter turn is tiny
    // but not zero, so a plain cosine call would fail here.
    EXPECT_EQ(d90.cos, 0.0f);
    EXPECT_EQ(d90.sin, 1.0f);
    // Going through radians must arrive at the same exact values, although the angle is rounded on
    // the way.
    const LineDirection back = direction_from_radians(line_radians(90.0f));
    EXPECT_EQ(back.cos, 0.0f);
    EXPECT_EQ(back.sin, 1.0f);
}

}  // namespace
}  // namespace brontive::multiformat
