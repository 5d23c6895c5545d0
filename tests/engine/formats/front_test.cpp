/*
 * Tests the steps of a formats scan one by one on hand-made data: the order of the request checks,
 * the additional scan, the finishing of reads and regions, and the report text. Small helpers
 * build reads and regions with box outlines, so that shared areas can be worked out by hand. The
 * finishing steps edit the vector they are given, except distinct and retain_unresolved, whose
 * results are returned. Their order matters: the supplement policy lends an add-on first, and
 * distinct then folds the reads that have come to agree. The tests share no state.
 */
#include "engine/formats/front.h"

#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/modes.h"
#include "engine/roads/additional.h"
#include "engine/reads/finish.h"
#include "engine/entry/front.h"
#include "engine/modes.h"
#include "support/json_text.h"

namespace brontive::formats {
namespace {

using sampling::Error;

// The length is passed separately from data.size(), so a case can declare a buffer that is too
// short or empty. Only the vector's pointer is handed over, so the vector has to outlive the view.
// Note that the length comes last here but second in ImageView.
sampling::ImageView view(const std::vector<std::uint8_t>& data, std::uint64_t w, std::uint64_t h,
                         std::uint64_t channels, std::uint64_t stride, std::uint64_t length) {
    return sampling::ImageView{data.data(), length, w, h, channels, stride};
}

TEST(FormatsRequestChecks, FirstFailingCheckInOrder) {
    const std::vector<std::uint8_t> data(4000, 255);
    struct Case {
        std::uint32_t mask;
        sampling::ImageView image;
        std::optional<Error> error;
        const char* what;
    };
    // Rows with several faults fix the order: mask, pixel count, zero side, channels, stride,
    // length, smallest side. 0x2000001 pixels is one above 32 * 1024 * 1024, and 2^32 * 2^32 would
    // wrap to 0 in 64 bits and look small. Five RGB pixels need a stride of 15, so 14 fails; 5
    // rows of 5 bytes need 25, so 24 fails.
    const Case cases[] = {
        {0x0, view(data, 0, 0, 9, 0, 0), Error::Parameters, "empty mask before anything else"},
        {0x8000, view(data, 3, 3, 1, 3, 9), Error::Parameters, "a policy bit given as a format"},
        {0x20000, view(data, 3, 3, 1, 3, 9), std::nullopt, "MaxiCode alone, smallest image"},
        {0x1, view(data, 0x2000001, 1, 9, 0, 0), Error::Parameters, "pixel count before the layout"},
        {0x1, view(data, 0x2000000, 1, 1, 0x2000000, 0), Error::BufferLength, "exactly 32 Mi pixels pass the count"},
        {0x1, view(data, 1ull << 32, 1ull << 32, 1, 1ull << 32, 0), Error::Parameters, "a pixel count past 64 bits"},
        {0x1, view(data, 0, 5, 9, 0, 0), Error::Dimensions, "zero side before the channels"},
        {0x1, view(data, 5, 5, 2, 10, 50), Error::Channels, "two channels"},
        {0x1, view(data, 5, 5, 3, 14, 100), Error::Stride, "stride under a pixel row"},
        {0x1, view(data, 5, 5, 1, 5, 24), Error::BufferLength, "a byte short"},
        {0x1, view(data, 2, 1000, 1, 2, 2000), Error::Parameters, "a side of 2 after the layout checks"},
        {0x1, view(data, 2, 1000, 1, 1, 2000), Error::Stride, "the layout before the side"},
    };
    // An empty optional means the request is accepted, so one comparison covers both the refused
    // and the accepted rows.
    for (const Case& c : cases) EXPECT_EQ(check_request(c.image, c.mask), c.error) << c.what;
}

TEST(FormatsAdditionalScan, SampleIndicesAndEmptySelections) {
    // The expected indices fit the middle of each step, floor((i + 0.5) * source / target). For
    // 4000 to 960 the first is 0.5 * 4.1667 = 2.08, so 2, and the last is 959.5 * 4.1667 = 3997.9,
    // so 3997. For 2 to 5 the positions 0.2, 0.6, 1.0, 1.4 and 1.8 give 0, 0, 1, 1, 1.
    EXPECT_EQ(sample_indices(4000, 960)[0], 2u);
    EXPECT_EQ(sample_indices(4000, 960).back(), 3997u);
    EXPECT_EQ(sample_indices(3, 3), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(sample_indices(2, 5), (std::vector<std::uint64_t>{0, 0, 1, 1, 1}));

    // EAN-13 and UPC-A under policy 0 leave nothing to scan: no scan, and the gray buffer is not
    // touched even for a colour image.
    const std::vector<std::uint8_t> rgb(3 * 16 * 16, 200);
    std::vector<std::uint8_t> gray;
    auto scans = scan_additional(kMedium, view(rgb, 16, 16, 3, 48, rgb.size()), 0x3, 0, gray);
    // The result has two levels: a failed scan is false here, while a scan with nothing to do
    // succeeds with an empty list.
    ASSERT_TRUE(scans);
    EXPECT_TRUE(scans->empty());
    EXPECT_TRUE(gray.empty());
    // Under policy 1 the same selection is scanned, once per non-empty group.
    scans = scan_additional(kMedium, view(rgb, 16, 16, 3, 48, rgb.size()), 0x3, 1, gray);
    ASSERT_TRUE(scans);
    EXPECT_EQ(scans->size(), 1u);
    // One gray byte per pixel, 16 * 16, against the 768 bytes of the colour image.
    EXPECT_EQ(gray.size(), 256u);
}

// The rank is not set here, since sort_and_rank hands it out later. Without the last argument the
// read has no add-on, which is different from an empty one.
read::Read read_of(const char* format, const char* text, read::Polygon polygon, std::uint64_t support,
                   std::optional<std::string> add_on = std::nullopt) {
    read::Read r;
    r.format = format;
    r.text = text;
    r.polygon = polygon;
    r.support = support;
    r.ean_add_on = std::move(add_on);
    return r;
}

read::Region region_of(const char* format, read::Polygon polygon, std::uint64_t support) {
    read::Region r;
    r.format = format;
    r.polygon = polygon;
    r.support = support;
    return r;
}

// The corners run from (x0, y0) along the x axis first and then round the box, so the edge from
// the first to the second corner lies along the symbol's length.
read::Polygon box(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

TEST(FormatsFinishing, AddOnsTravelToOverlappingReadsOfTheSameSymbol) {
    // The carrier covers 70 % of the plain read: the add-on is copied, and the two reads of one
    // symbol then collapse into the better supported one.
    std::vector<read::Read> reads = {read_of("EAN13", "5901234123457", box(0, 0, 100, 50), 9),
                                     read_of("EAN13", "5901234123457", box(30, 0, 130, 50), 4, "12"),
                                     read_of("EAN13", "4006381333931", box(0, 0, 100, 50), 3)};
    std::vector<read::Region> regions;
    apply_supplement_policy(reads, regions, 1, true);
    // Columns 30 to 100 are shared, 70 of 100, which is above the 0.65 limit. The third read has
    // exactly the first one's outline, so its digits alone keep it from getting the add-on.
    ASSERT_EQ(reads[0].ean_add_on, std::optional<std::string>("12"));
    EXPECT_FALSE(reads[2].ean_add_on);  // other digits
    // This has to come after the policy step, which made the two reads agree on their add-on. The
    // read with other digits survives beside them on the same spot.
    reads = distinct(std::move(reads));
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].support, 9u);

    // Overlapping by less than 0.65: both stay, only the carrier has the add-on.
    reads = {read_of("EAN13", "5901234123457", box(0, 0, 100, 50), 9),
             read_of("EAN13", "5901234123457", box(40, 0, 140, 50), 4, "12")};
    apply_supplement_policy(reads, regions, 1, true);
    EXPECT_FALSE(reads[0].ean_add_on);
    EXPECT_EQ(distinct(std::move(reads)).size(), 2u);
    // The vector served both calls, so this shows that policy 1 turned no read into a region in
    // either of them.
    EXPECT_TRUE(regions.empty());
}

TEST(FormatsFinishing, AddOnsTravelToReadsOfTheSymbolAtOtherHeights) {
    // A read on the top rows of a symbol found the add-on, one lower down on the same bars did
    // not: they name one symbol, and lending the add-on lets the later merge report it once.
    struct Case {
        const char* name;
        read::Polygon plain;
        bool lent;
    };
    const read::Polygon top = box(23, 7, 156, 27);
    // The first outline shares rows 18 to 27 and columns 24 to 156 with top: 1188 of its 2660,
    // about 45 %, too little for the overlap rule, so the add-on is lent because the bars line up.
    // The second starts 13 below top. The third shares 66 of 133 columns, about half, and its ends
    // are 67 off along the axis.
    for (const Case& c : {Case{"lower rows sharing a little", box(24, 18, 157, 56), true},
                          Case{"lower rows beyond a gap", box(24, 40, 157, 77), false},
                          Case{"half beside it along the axis", box(90, 7, 223, 27), false}}) {
        std::vector<read::Read> reads = {read_of("EAN13", "6555782644507", top, 15, "49845"),
                                         read_of("EAN13", "6555782644507", c.plain, 5),
                                         read_of("EAN13", "4006381333931", c.plain, 5)};
        std::vector<read::Region> regions;
        apply_supplement_policy(reads, regions, 1, false);
        EXPECT_EQ(reads[1].ean_add_on.has_value(), c.lent) << c.name;
        EXPECT_FALSE(reads[2].ean_add_on) << c.name;  // other digits
    }
}

TEST(FormatsFinishing, RequiredAddOnsRemoveOnlyRetailReads) {
    // One read for each way through policy 2: retail without an add-on, which goes; another format
    // without one, which stays; and retail with one, which stays.
    std::vector<read::Read> reads = {read_of("UPCA", "725272702703", box(0, 0, 100, 50), 7),
                                     read_of("Code128", "A1", box(0, 60, 100, 90), 5),
                                     read_of("EAN8", "96385074", box(0, 100, 60, 130), 5, "12")};
    std::vector<read::Region> regions;
    apply_supplement_policy(reads, regions, 2, true);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].format, "Code128");
    ASSERT_EQ(regions.size(), 1u);
    // The removed read lives on as a region that keeps its format but gives up its digits and its
    // support of 7.
    EXPECT_EQ(regions[0].format, "UPCA");
    EXPECT_EQ(regions[0].text, "");
    EXPECT_EQ(regions[0].support, 0u);
}

TEST(FormatsFinishing, RegionsThatReadsExplainOrRepeat) {
    const std::vector<read::Read> reads = {read_of("Code39", "X", box(0, 0, 70, 100), 3)};
    // 70 % of the first region lies in the read; the second holds the whole read but only 60 %
    // of its own area; the third repeats the second with less support.
    std::vector<read::Region> regions = {region_of("Unknown", box(0, 0, 100, 100), 0),
                                         region_of("Unknown", box(-10, 0, 106.666, 100), 0)};
    // These two nearly coincide, with 95 of the wider one's 100 columns shared, so they count as
    // one place and the support of 4 wins over 1.
    regions.push_back(region_of("Unknown", box(200, 0, 300, 100), 1));
    regions.push_back(region_of("Unknown", box(205, 0, 300, 100), 4));
    auto kept = retain_unresolved(regions, reads);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].support, 4u);
    // The better supported region comes first. The comparison also needs the input vector to be
    // unchanged by the call.
    EXPECT_EQ(kept[1].polygon, regions[1].polygon);
}

TEST(FormatsGeneralRoad, UpcaRuleUnderEverySelection) {
    struct Case {
        std::uint32_t mask;
        std::vector<std::pair<std::string, std::string>> kept;  // format, text
    };
    // A UPC-A symbol arrives as an EAN-13 read with a leading 0. With UPC-A selected it is renamed
    // and loses that 0, so 0725272702703 becomes 725272702703; with EAN-13 alone it stays as it
    // is. Under 0x2 the read that starts with 5 cannot be UPC-A and is dropped.
    const Case cases[] = {
        {0x3, {{"UPCA", "725272702703"}, {"EAN13", "5901234123457"}, {"UPCA", "036000291452"}}},
        {0x2, {{"UPCA", "725272702703"}, {"UPCA", "036000291452"}}},
        {0x1, {{"EAN13", "0725272702703"}, {"EAN13", "5901234123457"}, {"EAN13", "0036000291452"}}},
        {0xc, {}},  // the pipeline ran for its short retail reads only
    };
    for (const Case& c : cases) {
        std::vector<read::Read> reads = {read_of("EAN13", "0725272702703", box(0, 0, 10, 5), 1),
                                         read_of("EAN13", "5901234123457", box(0, 10, 10, 15), 7),
                                         read_of("EAN13", "0036000291452", box(0, 20, 10, 25), 3)};
        apply_upca_rule(reads, c.mask);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& r : reads) got.emplace_back(r.format, r.text);
        EXPECT_EQ(got, c.kept) << "mask " << c.mask;
    }
}

TEST(FormatsGeneralRoad, ShortRetailReadsOfSelectedFormatsOnly) {
    const std::vector<read::Read> short_reads = {read_of("UPCE", "01234565", box(0, 0, 10, 5), 2),
                                                 read_of("EAN8", "96385074", box(0, 10, 10, 15), 4),
                                                 read_of("UPCE", "04252614", box(0, 20, 10, 25), 1)};
    struct Case {
        std::uint32_t mask;
        std::vector<std::string> texts;
    };
    // The step only appends: X stays under every mask, even where EAN-13 is not selected, and the
    // chosen short reads follow in their own order, not sorted by support.
    const Case cases[] = {{0x4, {"X", "96385074"}},
                          {0x8, {"X", "01234565", "04252614"}},
                          {0xc, {"X", "01234565", "96385074", "04252614"}},
                          {0x3, {"X"}}};
    for (const Case& c : cases) {
        std::vector<read::Read> reads = {read_of("EAN13", "X", box(0, 0, 1, 1), 1)};
        extend_selected_retail(reads, short_reads, c.mask);
        std::vector<std::string> got;
        for (const auto& r : reads) got.push_back(r.text);
        EXPECT_EQ(got, c.texts) << "mask " << c.mask;
    }
}

TEST(FormatsGeneralRoad, EqualSupportKeepsOrderThroughTheRanking) {
    std::vector<read::Read> reads = {read_of("Code128", "a", box(0, 0, 1, 1), 2), read_of("Code39", "b", box(0, 0, 1, 1), 5),
                                     read_of("ITF", "c", box(0, 0, 1, 1), 2), read_of("Code93", "d", box(0, 0, 1, 1), 5)};
    // The supports are 2, 5, 2, 5, so b and d move ahead of a and c, while each pair keeps its
    // input order. Ranks start at 1.
    sort_and_rank(reads);
    std::string order;
    for (const auto& r : reads) order += r.text;
    EXPECT_EQ(order, "bdac");
    for (std::size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i].rank, i + 1);
}

TEST(FormatsReport, DefaultObjectWithoutPipeline) {
    const std::vector<read::Read> reads = {read_of("Code128", "A1", box(0, 0, 10, 5), 2)};
    const std::vector<read::Region> regions = {region_of("Unknown", box(20, 20, 30, 30), 0)};
    auto none = format_diagnostics(kMedium, std::nullopt, reads, regions, kFlagMultiple | kFlagKeepRegions, 1.5);
    ASSERT_TRUE(none);
    // Success with an empty optional: without kFlagInspect no report is built, and that is not an
    // error.
    EXPECT_FALSE(*none);

    auto report = format_diagnostics(kLow, std::nullopt, reads, regions, kFlagKeepRegions | kFlagInspect, 12.5);
    ASSERT_TRUE(report && *report);
    // The whole text is compared, so key order and number form count too, such as 0.0 for a whole
    // coordinate. In this call without kFlagMultiple the barcodes array is empty and the read
    // heads the regions, with no rank.
    EXPECT_EQ(json_text::write(**report),
              R"({"elapsedMs":12.5,"localizationLimited":false,"mode":"low","multiple":false,"scan":{"barcodes":[],)"
              R"("regions":[{"format":"Code128","polygon":[0.0,0.0,10.0,0.0,10.0,5.0,0.0,5.0],"support":2,"text":"A1"},)"
              R"({"format":"Unknown","polygon":[20.0,20.0,30.0,20.0,30.0,30.0,20.0,30.0],"support":0,"text":""}],)"
              R"("unfinished":false},"schemaVersion":2})");
}

}  // namespace
}  // namespace brontive::formats
