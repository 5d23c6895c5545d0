// Raising the effort never loses a read: a symbol that a lower mode reads on an image is read by
// every higher mode too, with the same text and add-on, and nothing else is read there.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

struct EffortCase {
    const char* fixture;
    std::uint32_t formats;
    std::uint32_t policy;
    std::uint32_t lowest_mode;  // the lowest mode that reads the symbol
    std::uint32_t format;
    const char* text;
    const char* add_on;  // the read's add-on, "-" for none
};

constexpr EffortCase kCases[] = {
    // A small Code 128 that the low mode's line sweeps read but the higher modes' own searches,
    // which look for it only where their retail localisation proposes, did not.
    {"efforts/code128-small.png", BRONTIVE_FORMAT_ALL, 0, 0, BRONTIVE_FORMAT_CODE128, "HPtn8Wxz", "-"},
    {"efforts/code128-small.png", BRONTIVE_FORMAT_CODE128, 0, 0, BRONTIVE_FORMAT_CODE128, "HPtn8Wxz", "-"},
    {"efforts/code128-small.png", BRONTIVE_FORMAT_CODE128 | BRONTIVE_FORMAT_EAN13, 0, 0, BRONTIVE_FORMAT_CODE128,
     "HPtn8Wxz", "-"},
    // A small EAN-13 whose add-on the low mode read and medium did not: medium read the symbol
    // on single lines and looked for the add-on only beside their thin strips, not at the
    // outline of the whole symbol.
    {"efforts/ean13-addon5-small.png", BRONTIVE_FORMAT_ALL, 1, 0, BRONTIVE_FORMAT_EAN13, "8304820326954", "77883"},
    {"efforts/ean13-addon5-small.png", BRONTIVE_FORMAT_EAN13, 1, 0, BRONTIVE_FORMAT_EAN13, "8304820326954", "77883"},
    {"efforts/ean13-addon5-small.png", BRONTIVE_FORMAT_EAN13, 2, 0, BRONTIVE_FORMAT_EAN13, "8304820326954", "77883"},
    // EAN-13s of 1.2 to 1.6 pixels a module whose two-digit add-ons a lower mode read and a higher
    // one did not: on such fine modules which lines read the add-on depends on where its edges
    // fall between pixels, and each mode's road takes lines of its own. Very_high's search found
    // "05" on the symbol of scale 0.8 and refused it, its lines not agreeing.
    {"efforts/ean13-1926540635559-05-s68.png", BRONTIVE_FORMAT_ALL, 1, 0, BRONTIVE_FORMAT_EAN13, "1926540635559", "05"},
    {"efforts/ean13-1926540635559-05-s70.png", BRONTIVE_FORMAT_ALL, 1, 0, BRONTIVE_FORMAT_EAN13, "1926540635559", "05"},
    {"efforts/ean13-1926540635559-05-s80.png", BRONTIVE_FORMAT_ALL, 1, 0, BRONTIVE_FORMAT_EAN13, "1926540635559", "05"},
    {"efforts/ean13-3209554197564-55-s61.png", BRONTIVE_FORMAT_ALL, 1, 1, BRONTIVE_FORMAT_EAN13, "3209554197564", "55"},
    // An EAN-13 with a five-digit add-on on a label seen at a slant, its bars sheared against
    // its rows: very_high read it on an outline square to the bars, whose lines behind the
    // symbol's end rose past the add-on; that search, which saw the symbol on few of its lines,
    // said nothing of an add-on, and the lower mode's front was not asked.
    {"camera/ean13-sheared.jpg", BRONTIVE_FORMAT_ALL, 1, 0, BRONTIVE_FORMAT_EAN13, "1218854575844", "92002"},
    // The same in deep sensor noise: very_high read the symbol on a few lines, and the noise hid
    // it from every line of the add-on search; the smoothed image's scan reads the add-on.
    {"camera/ean13-noisy.jpg", BRONTIVE_FORMAT_ALL, 1, 1, BRONTIVE_FORMAT_EAN13, "8249904643995", "70877"},
    // A wide PDF417 turned between the directions its localiser searches, and one seen at a slant
    // (rows not square to its columns): every mode located them, and none could read them.
    {"pdf417/wide_tilt65.png", BRONTIVE_FORMAT_ALL, 0, 0, BRONTIVE_FORMAT_PDF417,
     "PDF417 reader fixture: Hello, World! 0123456789", "-"},
    {"pdf417/wide_slant30_8.png", BRONTIVE_FORMAT_ALL, 1, 0, BRONTIVE_FORMAT_PDF417,
     "PDF417 reader fixture: Hello, World! 0123456789", "-"},
    // A Codabar in dim light that high reads only in a located region's crop enlarged twice:
    // very_high located a dark blot beside the label as well, listed ahead of that region, and
    // spent the enlarged crops' budget on the blot.
    {"camera/codabar-dim.jpg", BRONTIVE_FORMAT_ALL, 1, 2, BRONTIVE_FORMAT_CODABAR, "9047783051", "-"},
};

TEST(EffortModes, HigherModesKeepTheReadsOfLowerOnes) {
    for (const EffortCase& c : kCases) {
        const brontive::tools::Image image = brontive::test::load_fixture(c.fixture);
        for (std::uint32_t mode = c.lowest_mode; mode < 4; ++mode) {
            SCOPED_TRACE(std::string(c.fixture) + ", formats " + std::to_string(c.formats) + ", policy " +
                         std::to_string(c.policy) + ", mode " + std::to_string(mode));
            const brontive::test::HostScan scan =
                brontive::test::host_scan(image, brontive_options{mode, c.formats, c.policy}, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            ASSERT_EQ(scan.barcodes.size(), 1u);
            EXPECT_EQ(scan.barcodes[0].format, c.format);
            EXPECT_EQ(scan.barcodes[0].text, c.text);
            EXPECT_EQ(scan.barcodes[0].add_on, c.add_on);
        }
    }
}

struct PairCase {
    std::uint32_t formats;
    std::uint32_t policy;
};

// An EAN-13 beside the small Code 128: the higher modes read the EAN-13 and only located the
// Code 128, which the low mode reads. Every mode reads both, each once; the lower road adds no
// second read of the EAN-13 it also reads.
constexpr PairCase kPairCases[] = {
    {BRONTIVE_FORMAT_ALL, 0},
    {BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_CODE128, 0},
    {BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_UPCA | BRONTIVE_FORMAT_EAN8 | BRONTIVE_FORMAT_UPCE |
         BRONTIVE_FORMAT_CODE128 | BRONTIVE_FORMAT_CODE39,
     0},
};

TEST(EffortModes, HigherModesReadTheSymbolALowerOneReadsBesideTheirOwn) {
    const brontive::tools::Image image = brontive::test::load_fixture("efforts/ean13-beside-code128.png");
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {BRONTIVE_FORMAT_EAN13, "5901234123457"}, {BRONTIVE_FORMAT_CODE128, "HPtn8Wxz"}};
    for (const PairCase& c : kPairCases) {
        for (std::uint32_t mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE("formats " + std::to_string(c.formats) + ", policy " + std::to_string(c.policy) +
                         ", mode " + std::to_string(mode));
            const brontive::test::HostScan scan =
                brontive::test::host_scan(image, brontive_options{mode, c.formats, c.policy}, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            std::vector<std::pair<std::uint32_t, std::string>> read;
            for (const auto& b : scan.barcodes) read.emplace_back(b.format, b.text);
            std::sort(read.begin(), read.end());
            EXPECT_EQ(read, expected);
        }
    }
}

// Two retail labels in one photograph: medium reads a dim EAN-13 on two lines where high and
// very_high read the far UPC-E below it and left the EAN-13's located region undecoded. A higher
// mode with reads in hand still runs medium's front over such a region, so it keeps medium's read.
TEST(EffortModes, HigherModesKeepMediumsReadBesideTheirOwn) {
    const brontive::tools::Image image = brontive::test::load_fixture("camera/retail-pair.jpg");
    constexpr std::uint32_t kRetail =
        BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_UPCA | BRONTIVE_FORMAT_EAN8 | BRONTIVE_FORMAT_UPCE;
    for (std::uint32_t policy = 0; policy < 2; ++policy) {
        const brontive::test::HostScan medium =
            brontive::test::host_scan(image, brontive_options{BRONTIVE_MODE_MEDIUM, kRetail, policy}, false);
        ASSERT_EQ(medium.status, BRONTIVE_STATUS_OK);
        const auto ean13 = std::find_if(medium.barcodes.begin(), medium.barcodes.end(),
                                        [](const auto& b) { return b.text == "8895356390095"; });
        ASSERT_NE(ean13, medium.barcodes.end()) << "policy " << policy;
        for (std::uint32_t mode = BRONTIVE_MODE_HIGH; mode <= BRONTIVE_MODE_VERY_HIGH; ++mode) {
            SCOPED_TRACE("policy " + std::to_string(policy) + ", mode " + std::to_string(mode));
            const brontive::test::HostScan scan =
                brontive::test::host_scan(image, brontive_options{mode, kRetail, policy}, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            for (const auto& m : medium.barcodes) {
                EXPECT_TRUE(std::any_of(scan.barcodes.begin(), scan.barcodes.end(), [&](const auto& b) {
                    return b.format == m.format && b.text == m.text && b.add_on == m.add_on;
                })) << m.text;
            }
        }
    }
}

// Where a higher mode falls back on a lower mode's road, the inspection lists what the scan
// returns.
struct InspectCase {
    const char* fixture;
    std::size_t count;
    std::vector<const char*> texts;  // "text" entries the report lists
};

TEST(EffortModes, InspectionListsTheReadsOfTheLowerRoad) {
    // Alone, the Code 128 is the lower road's only read; beside the EAN-13 it follows the
    // higher mode's own read in the report.
    const InspectCase cases[] = {
        {"efforts/code128-small.png", 1, {"\"text\":\"HPtn8Wxz\""}},
        {"efforts/ean13-beside-code128.png", 2, {"\"text\":\"HPtn8Wxz\"", "\"text\":\"5901234123457\""}},
    };
    for (const InspectCase& c : cases) {
        const brontive::tools::Image image = brontive::test::load_fixture(c.fixture);
        for (std::uint32_t mode = 1; mode < 4; ++mode) {
            SCOPED_TRACE(std::string(c.fixture) + ", mode " + std::to_string(mode));
            brontive_scan_info info{};
            const std::string json =
                brontive::test::inspect_json(image, brontive_options{mode, BRONTIVE_FORMAT_ALL, 0}, &info);
            EXPECT_EQ(info.barcode_count, c.count);
            // The report's list of the scan's reads holds the read of the lower road.
            for (const char* text : c.texts) EXPECT_NE(json.find(text), std::string::npos) << json.substr(0, 400);
        }
    }
}

}  // namespace
