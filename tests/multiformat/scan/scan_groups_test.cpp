#include "multiformat/scan/scan_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brontive::multiformat {
namespace {

// Builds one read as a line would deliver it; start and end are offsets along that line, not image
// coordinates. A null add_on leaves the field untouched, which is how the tests express a line
// that read no add-on.
ObservedRead observed(const char* format, const char* text, std::uint64_t start,
                      std::uint64_t end, float error = 0.05f, LineMode mode = LineMode::kOtsu,
                      const char* add_on = nullptr, bool confirmed = true) {
    ObservedRead o;
    o.read.format = format;
    o.read.text = text;
    if (add_on) o.read.add_on = std::string(add_on);
    o.read.error = error;
    o.read.confirmed = confirmed;
    o.mode = mode;
    o.start = start;
    o.end = end;
    return o;
}

LinePlace line(std::uint64_t number, float cross, float origin = 0.0f, float angle = 0.0f) {
    return LinePlace{number, cross, origin, angle};
}

TEST(ScanGroupsJoin, NeighbouringLinesOfOneSymbolFormOneGroup) {
    std::vector<Group> groups;
    // The crosses are 1, 3 and 7. The last gap of 4 passes over a line without a read and still
    // joins, because three steps of 2 allow 6. The group then holds the extremes of its reads:
    // starts 10, 14 and 9 give 9, ends 110, 112 and 109 give 112, and the lowest error, 0.03,
    // wins. lines counts the reads joined, 3, while last_line keeps the number 4.
    group_observations(groups, std::vector{observed("Code39", "AB", 10, 110, 0.07f)}, line(1, 1), 2);
    group_observations(groups, std::vector{observed("Code39", "AB", 14, 112, 0.03f)}, line(2, 3), 2);
    group_observations(groups, std::vector{observed("Code39", "AB", 8, 108, 0.05f)}, line(4, 7, 1.0f), 2);
    ASSERT_EQ(groups.size(), 1u);
    const Group& g = groups[0];
    EXPECT_EQ(g.lines, 3u);
    EXPECT_EQ(g.last_line, 4u);
    EXPECT_EQ(g.first_cross, 1.0f);
    EXPECT_EQ(g.last_cross, 7.0f);
    EXPECT_EQ(g.start, 9.0f);  // origin 1 + offset 8
    EXPECT_EQ(g.end, 112.0f);
    EXPECT_EQ(g.error, 0.03f);
    EXPECT_FALSE(g.retail_only);
    EXPECT_TRUE(g.confirmed);
}

TEST(ScanGroupsJoin, ReadsThatDoNotMatchOpenNewGroups) {
    struct Case {
        const char* what;
        ObservedRead second;
        LinePlace place;
    };
    // Each case changes one property of a read that would otherwise join. The first read spans 10
    // to 110, so the moved start is off by 25 of 100 pixels, and the moved end by 35 where the
    // second read is 135 long. The distant line lies 6.5 from cross 1, just past the limit of 6.
    const Case cases[] = {
        {"other text", observed("Code39", "AC", 10, 110), line(2, 3)},
        {"other format", observed("Code93", "AB", 10, 110), line(2, 3)},
        {"unconfirmed", observed("Code39", "AB", 10, 110, 0.05f, LineMode::kOtsu, nullptr, false), line(2, 3)},
        {"start moved a quarter", observed("Code39", "AB", 35, 110), line(2, 3)},
        {"end moved a quarter", observed("Code39", "AB", 10, 145), line(2, 3)},
        {"lines too far apart", observed("Code39", "AB", 10, 110), line(2, 7.5f)},
        {"other angle", observed("Code39", "AB", 10, 110), line(2, 3, 0, line_radians(45))},
    };
    // Every case starts from an empty list, so a read that wrongly joins in one case cannot change
    // the count in the next.
    for (const Case& c : cases) {
        std::vector<Group> groups;
        group_observations(groups, std::vector{observed("Code39", "AB", 10, 110)}, line(1, 1), 2);
        group_observations(groups, std::vector{c.second}, c.place, 2);
        EXPECT_EQ(groups.size(), 2u) << c.what;
    }
    // Exactly three steps apart still joins.
    std::vector<Group> groups;
    group_observations(groups, std::vector{observed("Code39", "AB", 10, 110)}, line(1, 1), 2);
    // Cross 7 minus cross 1 is 6, which equals three steps of 2, so the limit itself is included.
    group_observations(groups, std::vector{observed("Code39", "AB", 10, 110)}, line(2, 7), 2);
    EXPECT_EQ(groups.size(), 1u);
}

TEST(ScanGroupsJoin, AddOnsMustAgreeOnlyWhenBothArePresent) {
    std::vector<Group> groups;
    group_observations(groups, std::vector{observed("EAN13", "1", 0, 190, 0.0f, LineMode::kOtsu, "12")}, line(1, 1), 2);
    group_observations(groups, std::vector{observed("EAN13", "1", 0, 190)}, line(2, 3), 2);
    group_observations(groups, std::vector{observed("EAN13", "1", 0, 190, 0.0f, LineMode::kOtsu, "12")}, line(3, 5), 2);
    group_observations(groups, std::vector{observed("EAN13", "1", 0, 190, 0.0f, LineMode::kOtsu, "34")}, line(4, 7), 2);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].lines, 3u);
    EXPECT_EQ(groups[0].add_on_lines, 2u);
    EXPECT_EQ(groups[0].add_on, "12");
    EXPECT_EQ(groups[1].add_on, "34");
    EXPECT_EQ(groups[1].add_on_lines, 1u);
}

TEST(ScanGroupsJoin, SecondReadOfTheSameLineOnlyClearsRetailOnly) {
    std::vector<Group> groups;
    // Both reads come from one line, so they are one piece of evidence: lines stays 1 and the
    // second read's better error of 0.01 does not replace 0.2. What the second read does change is
    // the flag, since an Otsu read shows that the symbol was not seen in the gray profile alone.
    const std::vector<ObservedRead> reads = {observed("EAN8", "96385074", 10, 100, 0.2f, LineMode::kGrayProfile),
                                             observed("EAN8", "96385074", 11, 101, 0.01f, LineMode::kOtsu)};
    group_observations(groups, reads, line(1, 1), 2);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].lines, 1u);
    EXPECT_EQ(groups[0].error, 0.2f);
    EXPECT_FALSE(groups[0].retail_only);
    // A later line counts as new support, and joining it must not set the flag again once it has
    // been cleared.
    group_observations(groups, std::vector{observed("EAN8", "96385074", 10, 100, 0.2f, LineMode::kSharpenedOtsu)},
                       line(2, 3), 2);
    EXPECT_FALSE(groups[0].retail_only);
    EXPECT_EQ(groups[0].lines, 2u);
}

// A flat image passes the orientation test and leaves outlines as the lines drew them.
struct Flat {
    std::uint64_t width;
    std::uint64_t height;
    std::vector<std::uint8_t> pixels;
    GrayImage view() const { return GrayImage{pixels, width, height}; }
};

Flat flat(std::uint64_t w, std::uint64_t h) { return Flat{w, h, std::vector<std::uint8_t>(w * h, 200)}; }

Group group(const char* format, const char* text, std::uint64_t lines, float error,
            bool confirmed = true) {
    Group g;
    g.format = format;
    g.text = text;
    g.lines = lines;
    g.error = error;
    g.confirmed = confirmed;
    g.start = 20;
    g.end = 150;
    g.first_cross = 30;
    g.last_cross = 30 + 2.0f * static_cast<float>(lines - 1);
    return g;
}

struct Results {
    std::vector<Detection> detections;
    regions::Regions regions;
};

// Starts each call with empty detections and regions, so an expected count refers to this one set
// of groups.
Results finish(std::vector<Group> groups, const Flat& image, std::uint32_t flags, float step = 2) {
    Results r;
    groups_to_results(groups, image.view(), flags, step, r.detections, r.regions);
    return r;
}

TEST(ScanGroupsResults, ConfirmedGroupBecomesADetectionWithTheLineBox) {
    Group g = group("Code128", "hello", 3, 0.04f);
    g.gs1 = true;
    const Results r = finish({g}, flat(200, 100), format::Code128);
    ASSERT_EQ(r.detections.size(), 1u);
    const Detection& d = r.detections[0];
    EXPECT_EQ(d.format, "Code128");
    EXPECT_EQ(d.text, "hello");
    EXPECT_EQ(d.support, 3u);
    EXPECT_EQ(d.error, 0.04f);
    EXPECT_TRUE(d.gs1);
    EXPECT_FALSE(d.reader_initialization);
    EXPECT_FALSE(d.bytes || d.ean_add_on || d.structured_append);
    // The box reaches half a step beyond the outer lines: crosses 30 and 34 with step 2 become 29
    // and 35, while 20 and 150 along the line stay as they are. Corners run from the start on the
    // first line to its end, then back along the last line.
    EXPECT_EQ(d.polygon, (Quad{20, 29, 150, 29, 150, 35, 20, 35}));
    EXPECT_TRUE(r.regions.regions.empty());
}

TEST(ScanGroupsResults, VerticalLineBoxMapsThroughTheLineFrame) {
    // At 90 degrees a point at t along and p across the line lies at x = -p, y = t. Crosses -30
    // and -20, widened by half a step to -31 and -19, therefore give x = 31 and 19, and the range
    // 10 to 60 becomes y. Negative crosses are normal for this angle.
    Group g = group("Code39", "AB", 2, 0.0f);
    g.angle = line_radians(90.0f);
    g.start = 10;
    g.end = 60;
    g.first_cross = -30;
    g.last_cross = -20;
    const Results r = finish({g}, flat(100, 100), format::Code39);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].polygon, (Quad{31, 10, 31, 60, 19, 60, 19, 10}));
}

TEST(ScanGroupsResults, SingleLineReadsCountOnlyInTinyImages) {
    // A height of 5 still demands a second line, and a height of 4 accepts one, since so low an
    // image offers hardly any room for more.
    EXPECT_TRUE(finish({group("Code39", "AB", 1, 0.0f)}, flat(200, 5), format::Code39).detections.empty());
    EXPECT_EQ(finish({group("Code39", "AB", 1, 0.0f)}, flat(200, 4), format::Code39).detections.size(), 1u);
}

TEST(ScanGroupsResults, UnconfirmedGroupsBecomeRegionsWhenSeenOftenAndWell) {
    // The region's score is 1 minus the group's error, here 1 - 0.05 = 0.95. The two groups after
    // it each miss one condition: an error of 0.09 is too high despite 3 lines, and 2 lines are
    // too few despite an error of 0.01.
    Results r = finish({group("Code39", "", 3, 0.05f, false)}, flat(200, 100), format::Code39);
    EXPECT_TRUE(r.detections.empty());
    ASSERT_EQ(r.regions.regions.size(), 1u);
    EXPECT_EQ(r.regions.regions[0].name, "Code39");
    EXPECT_EQ(r.regions.regions[0].support, 3u);
    EXPECT_FLOAT_EQ(r.regions.regions[0].score, 0.95f);
    EXPECT_TRUE(finish({group("Code39", "", 3, 0.09f, false)}, flat(200, 100), format::Code39)
                    .regions.regions.empty());
    EXPECT_TRUE(finish({group("Code39", "", 2, 0.01f, false)}, flat(200, 100), format::Code39)
                    .regions.regions.empty());
}

TEST(ScanGroupsResults, AddOnQuotaAndRequiredAddOns) {
    // One add-on line among four is too little to report the add-on, and two are enough. With too
    // few, the flags decide what happens to the symbol: a mere search keeps it and leaves the
    // add-on out, a requirement drops it altogether.
    Group g = group("EAN13", "5901234123457", 4, 0.01f);
    g.add_on = "12";
    g.add_on_lines = 1;
    EXPECT_TRUE(finish({g}, flat(200, 100), format::EAN13 | format::kAddOnSearch | format::kAddOnRequired).detections.empty());
    Results r = finish({g}, flat(200, 100), format::EAN13 | format::kAddOnSearch);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_FALSE(r.detections[0].ean_add_on.has_value());
    g.add_on_lines = 2;
    r = finish({g}, flat(200, 100), format::EAN13 | format::kAddOnSearch | format::kAddOnRequired);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].ean_add_on, "12");
    // One line suffices in an image at most 4 pixels high.
    g.add_on_lines = 1;
    EXPECT_EQ(finish({g}, flat(200, 4), format::EAN13 | format::kAddOnRequired).detections.size(), 1u);
    // The requirement concerns only EAN/UPC.
    EXPECT_EQ(finish({group("Code128", "x", 3, 0.0f)}, flat(200, 100), format::Code128 | format::kAddOnRequired)
                  .detections.size(),
              1u);
}

// A misplaced bar edge can turn one add-on into another valid one on many lines at once: where
// lines of one symbol read rival add-ons, whatever became of their groups, none is reported, and
// a required add-on then drops the symbol. Groups of the same text elsewhere keep theirs.
TEST(ScanGroupsResults, RivalAddOnsAtOnePlaceGiveNone) {
    // Gives every group the same text and the same extent along the line, so cross alone decides
    // whether two of them lie at one place.
    auto with_add_on = [](std::uint64_t lines, const char* add_on, std::uint64_t add_on_lines, float cross) {
        Group g = group("EAN8", "70227543", lines, 0.01f);
        g.add_on = add_on;
        g.add_on_lines = add_on_lines;
        g.first_cross = cross;
        g.last_cross = cross + 2.0f * static_cast<float>(lines - 1);
        return g;
    };
    // 21 lines from cross 17 reach 17 + 2 * 20 = 57. The rival's lines at 51 to 57 and the single
    // ones at 37 and 41 all fall inside that stretch, so they count as lines of the same symbol.
    const Group majority = with_add_on(21, "47", 18, 17);
    const Group rival = with_add_on(4, "37", 4, 51);
    // Single lines, never detections themselves, count together.
    const Group single = with_add_on(1, "37", 1, 37);
    const Group another = with_add_on(1, "37", 1, 41);
    for (const auto& groups : {std::vector{majority, rival}, std::vector{majority, single, another}}) {
        Results r = finish(groups, flat(200, 100), format::EAN8 | format::kAddOnSearch);
        ASSERT_EQ(r.detections.size(), 1u);
        // Support stays at 21 instead of growing to 25 or 23: the rival lines take away the add-on
        // but are not added to the symbol's own lines.
        EXPECT_EQ(r.detections[0].support, 21u);
        EXPECT_FALSE(r.detections[0].ean_add_on.has_value());
        EXPECT_TRUE(finish(groups, flat(200, 100), format::EAN8 | format::kAddOnRequired).detections.empty());
    }
    // Lines that agree, read no add-on, or one stray line, leave it standing.
    Group plain = group("EAN8", "70227543", 4, 0.01f);
    // Moves the group without an add-on to crosses 51 to 57, inside the majority's stretch; left
    // at the default 30 it would still overlap, but not at the place the rival occupied above.
    plain.first_cross = 51;
    plain.last_cross = 57;
    Results r = finish({majority, with_add_on(4, "47", 4, 51), plain, single}, flat(200, 100),
                       format::EAN8 | format::kAddOnSearch);
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_EQ(r.detections[0].ean_add_on, "47");
    // The same symbol printed again further down keeps its own add-on.
    r = finish({majority, with_add_on(4, "37", 4, 300)}, flat(200, 400), format::EAN8 | format::kAddOnSearch);
    ASSERT_EQ(r.detections.size(), 2u);
    EXPECT_EQ(r.detections[0].ean_add_on, "47");
    EXPECT_EQ(r.detections[1].ean_add_on, "37");
}

TEST(ScanGroupsResults, GrayProfileOnlyReadsNeedALowError) {
    // The stricter error limit applies only while retail_only is set: 0.15 is refused and 0.14
    // accepted with the flag, and the same 0.15 passes once the flag is off.
    Group g = group("EAN8", "96385074", 5, 0.15f);
    g.retail_only = true;
    EXPECT_TRUE(finish({g}, flat(200, 100), format::EAN8).detections.empty());
    g.error = 0.14f;
    EXPECT_EQ(finish({g}, flat(200, 100), format::EAN8).detections.size(), 1u);
    g.error = 0.15f;
    g.retail_only = false;
    EXPECT_EQ(finish({g}, flat(200, 100), format::EAN8).detections.size(), 1u);
}

TEST(ScanGroupsResults, RepeatedGroupAtTheSamePlaceIsDropped) {
    Group a = group("ITF", "1234", 5, 0.0f);
    Group b = group("ITF", "1234", 3, 0.0f);
    b.start = 25;  // centre 2.5 px away
    Group c = group("ITF", "1234", 2, 0.0f);
    c.first_cross = 60;  // elsewhere
    c.last_cross = 62;
    // The groups go in with the weakest first, so the expected order of 5 before 2 can only come
    // from sorting. That order also decides which of two groups at one place survives: a with 5
    // lines, not b with 3.
    const Results r = finish({c, b, a}, flat(200, 100), format::ITF);
    ASSERT_EQ(r.detections.size(), 2u);
    EXPECT_EQ(r.detections[0].support, 5u);  // sorted by lines
    EXPECT_EQ(r.detections[1].support, 2u);
}

TEST(ScanGroupsResults, BarsParallelToTheLinesAreNoSymbol) {
    // Horizontal stripes: lines at 0 degrees run along them, not across.
    Flat stripes = flat(200, 100);
    for (std::uint64_t y = 0; y < 100; ++y) {
        // Stripes are three rows high, alternating between 220 and 30. Brightness changes only
        // from row to row, so a line at 0 degrees runs along the bars and crosses none.
        for (std::uint64_t x = 0; x < 200; ++x) stripes.pixels[y * 200 + x] = (y / 3) % 2 ? 30 : 220;
    }
    // Passes a confirmed and an unconfirmed group together, because the orientation test has to
    // reject both kinds; otherwise the second would come back as a region.
    Results r = finish({group("Code39", "AB", 4, 0.0f), group("Code39", "", 4, 0.01f, false)},
                       stripes, format::Code39);
    EXPECT_TRUE(r.detections.empty());
    EXPECT_TRUE(r.regions.regions.empty());
    // The same stripes read by vertical lines are across the lines: accepted.
    Group v = group("Code39", "AB", 4, 0.0f);
    // For vertical lines x is the negated cross, so -100 to -94 puts them at x = 100 to 94, inside
    // the image, and 10 to 90 is their range in y.
    v.angle = line_radians(90.0f);
    v.first_cross = -100;
    v.last_cross = -94;
    v.start = 10;
    v.end = 90;
    r = finish({v}, stripes, format::Code39);
    EXPECT_EQ(r.detections.size(), 1u);
}

Detection itf(const char* text, std::uint64_t support, const Quad& polygon) {
    Detection d;
    d.format = "ITF";
    d.text = text;
    d.support = support;
    d.polygon = polygon;
    return d;
}

TEST(ScanGroupsItf, ShortReadInsideALongerOneIsRemoved) {
    const Quad big{0, 0, 200, 0, 200, 50, 0, 50};
    // Lies wholly inside the big quad and runs the same way. With support 2 against 4 and the text
    // 1234 contained in 123456, it meets every condition for removal, and each case below breaks
    // one of them.
    const Quad piece{20, 10, 120, 10, 120, 40, 20, 40};
    std::vector<Detection> list = {itf("1234", 2, piece), itf("123456", 4, big)};
    remove_contained_itf(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].text, "123456");

    struct Case {
        const char* what;
        Detection piece;
    };
    // The quad that runs across lies inside the big one, but its first edge goes down instead of
    // along it. The quad ending at x = 210 has its centre at 115, still inside, so only the corner
    // past 200 saves it. The last one has its centre at x = 225, beyond the end.
    const Case kept[] = {
        {"support only 1.5 times", itf("1234", 3, piece)},
        {"text not contained", itf("9999", 2, piece)},
        {"across the longer one", itf("1234", 2, Quad{20, 10, 20, 40, 40, 40, 40, 10})},
        {"corner beyond the end", itf("1234", 2, Quad{20, 10, 210, 10, 210, 40, 20, 40})},
        {"centre outside", itf("1234", 2, Quad{150, 10, 300, 10, 300, 40, 150, 40})},
    };
    for (const Case& c : kept) {
        std::vector<Detection> pair = {c.piece, itf("123456", 4, big)};
        remove_contained_itf(pair);
        EXPECT_EQ(pair.size(), 2u) << c.what;
    }
    // Corners may stick out a little across the bars.
    std::vector<Detection> loose = {itf("1234", 2, Quad{20, -3, 120, -3, 120, 53, 20, 53}),
                                    itf("123456", 4, big)};
    // The corners at y = -3 and 53 stick out 3 pixels beyond the range 0 to 50, which is tolerated
    // across the bars, unlike the 10 pixels past the end above.
    remove_contained_itf(loose);
    EXPECT_EQ(loose.size(), 1u);
    // Other symbologies are never touched.
    std::vector<Detection> other = {itf("1234", 2, piece), itf("123456", 4, big)};
    other[0].format = "Code39";
    remove_contained_itf(other);
    EXPECT_EQ(other.size(), 2u);
}

TEST(ScanGroupsItf, RemovalsAreDecidedBeforeAnyIsApplied) {
    // b lies in a and c in b: both go, although b is itself removed.
    const std::vector<Detection> list = {
        itf("12345678", 8, Quad{0, 0, 400, 0, 400, 50, 0, 50}),
        itf("123456", 4, Quad{10, 5, 300, 5, 300, 45, 10, 45}),
        itf("1234", 2, Quad{20, 10, 200, 10, 200, 40, 20, 40}),
    };
    // Supports halve from one read to the next, 8, 4 and 2, so each shorter read has a container
    // with twice its support. The longest read alone has none and remains.
    std::vector<Detection> copy = list;
    remove_contained_itf(copy);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].text, "12345678");
}

TEST(ScanGroupsRepeats, SameTextAppendAndPlace) {
    Detection a;
    a.text = "x";
    a.polygon = Quad{0, 0, 10, 0, 10, 10, 0, 10};
    std::vector<Detection> held = {a};
    Detection b = a;
    b.format = "QRCode";  // the format is not compared
    EXPECT_TRUE(repeats_detection(held, b));
    // Shifting a box 10 wide by 4 leaves 6 by 10 in common, 60 of its 100 square pixels. That is
    // too little to count as the same place.
    b.polygon = Quad{4, 0, 14, 0, 14, 10, 4, 10};  // overlap 0.6
    EXPECT_FALSE(repeats_detection(held, b));
    b = a;
    b.structured_append = StructuredAppend{1, 2, std::nullopt, std::nullopt};
    EXPECT_FALSE(repeats_detection(held, b));
    b = a;
    b.text = "y";
    EXPECT_FALSE(repeats_detection(held, b));
}

// The old walk in from both ends of the line, kept here to check the bisection against it.
std::optional<DiagonalLine::Extent> walked_extent(const DiagonalLine& line, std::uint64_t w, std::uint64_t h) {
    // Width and height are cast to signed types because positions before the image give negative
    // coordinates; in an unsigned comparison these would turn into huge values.
    auto inside = [&](std::size_t i) {
        const auto [x, y] = line.pixel(i);
        return x >= 0 && y >= 0 && x < static_cast<std::int64_t>(w) && y < static_cast<std::int64_t>(h);
    };
    const std::size_t count = line.along_cos.size();
    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i)
        if (inside(i)) {
            first = i;
            break;
        }
    // No position inside means the line misses the image. Returning here also guarantees for the
    // walk back that position first is inside.
    if (first == count) return std::nullopt;
    std::size_t last = first;
    // The condition tests i before lowering it, so the body sees count - 1 down to first and never
    // goes below it, even when first is 0. The walk stops at first at the latest, since that
    // position is known to be inside.
    for (std::size_t i = count; i-- > first;)
        if (inside(i)) {
            last = i;
            break;
        }
    return DiagonalLine::Extent{first, last};
}

// Every diagonal line of every scan angle, on long thin, tall thin, tiny and ordinary images,
// at the scan's own across positions and at many in between: the same first and last position.
TEST(DiagonalLines, ExtentMatchesTheWalkFromBothEnds) {
    // The extreme shapes matter most: in an image one or three pixels wide a diagonal line has
    // very few positions inside, so an extent that is off by one shows up at once.
    const std::uint64_t shapes[][2] = {{3, 3}, {1, 1}, {2, 500}, {3, 4000}, {4000, 3}, {640, 3}, {3, 640},
                                       {97, 61}, {61, 97}, {640, 480}, {1, 300}, {300, 1}};
    std::size_t lines = 0;
    for (const auto& [w, h] : shapes) {
        for (float degrees : line_angles(ScanDepth::Thorough)) {
            if (degrees == 0.0f || degrees == 90.0f) continue;
            const LineDirection dir = direction_from_degrees(degrees);
            const float w1 = static_cast<float>(w - 1), h1 = static_cast<float>(h - 1);
            const float cx[4] = {0.0f, w1, w1, 0.0f}, cy[4] = {0.0f, 0.0f, h1, h1};
            // Projecting the four corners on the direction and its normal gives the range of t
            // along and p across the lines. For 3 by 3 at 45 degrees the corners lie at 0 and 2,
            // so t runs from 0 to about 2.83 and p from about -1.41 to 1.41.
            float t_min = INFINITY, t_max = -INFINITY, p_min = INFINITY, p_max = -INFINITY;
            for (int k = 0; k < 4; ++k) {
                t_min = std::fmin(t_min, cx[k] * dir.cos + cy[k] * dir.sin);
                t_max = std::fmax(t_max, cx[k] * dir.cos + cy[k] * dir.sin);
                p_min = std::fmin(p_min, cy[k] * dir.cos - cx[k] * dir.sin);
                p_max = std::fmax(p_max, cy[k] * dir.cos - cx[k] * dir.sin);
            }
            // Positions are one pixel apart, and rounding up plus one makes them reach the far
            // corner: a span of 2.83 gives 3 + 1 = 4 positions, at offsets 0 to 3.
            const auto count = static_cast<std::size_t>(std::ceil(t_max - t_min)) + 1;
            std::vector<float> along_cos(count), along_sin(count);
            for (std::size_t i = 0; i < count; ++i) {
                const float t = t_min + static_cast<float>(i);
                along_cos[i] = t * dir.cos;
                along_sin[i] = t * dir.sin;
            }
            const float step = static_cast<float>(line_step(w, h, ScanDepth::Thorough));
            std::vector<float> places;
            // The first line lies half a step in, or in the middle when the image is narrower than
            // a step. For 1 by 1 the range is 0, so the one scan line sits at p = 0 instead of
            // beyond the end.
            for (float p = p_min + std::fmin(step / 2.0f, (p_max - p_min) / 2.0f); p <= p_max; p += step)
                places.push_back(p);
            // Starting 2 before the range and ending 2 after it adds lines that miss the image, so
            // the empty result is compared as well. The odd stride of 0.37 varies how the lines
            // fall between pixel centres.
            for (float p = p_min - 2.0f; p <= p_max + 2.0f; p += 0.37f) places.push_back(p);
            for (float p : places) {
                // Undoing the projection gives x = t cos - p sin and y = t sin + p cos. The
                // products with t are shared by all lines of an angle, and only the two products
                // with p change from line to line.
                const DiagonalLine line{along_cos, along_sin, p * dir.sin, p * dir.cos};
                const auto got = line.extent(w, h);
                const auto want = walked_extent(line, w, h);
                // Has to come before the values are read: once both agree on having an extent, a
                // check of got alone is enough to use want too.
                ASSERT_EQ(got.has_value(), want.has_value()) << w << "x" << h << " at " << degrees << " p " << p;
                if (!got) continue;
                ++lines;
                ASSERT_EQ(got->first, want->first) << w << "x" << h << " at " << degrees << " p " << p;
                ASSERT_EQ(got->last, want->last) << w << "x" << h << " at " << degrees << " p " << p;
            }
        }
    }
    // Only lines that touch the image are counted, so the test cannot pass by comparing nothing
    // but empty results.
    EXPECT_GT(lines, 1000u);
}

}  // namespace
}  // namespace brontive::multiformat

namespace brontive::multiformat {
namespace {

TEST(ScanGroupsDistinct, SortsBySupportAndDropsOnlyTheSameRead) {
    // Boxes are 10 by 10 and differ only in x, so two of them overlap by 1 - dx / 10: x = 0 and 1
    // share 0.9, while 1 and 5.5 share 0.55.
    auto read = [](const char* format, const char* text, std::uint64_t support, float x) {
        Detection d;
        d.format = format;
        d.text = text;
        d.support = support;
        d.polygon = {x, 0, x + 10, 0, x + 10, 10, x, 10};
        return d;
    };
    Detection bytes = read("QRCode", "a", 2, 0);
    bytes.bytes = std::vector<std::uint8_t>{1, 2};
    bytes.gs1 = true;
    bytes.error = 3.0f;
    Detection init = read("QRCode", "a", 2, 0);
    init.reader_initialization = true;
    Detection appended = read("QRCode", "a", 2, 0);
    appended.structured_append = StructuredAppend{1, 2, std::nullopt, std::uint8_t{7}};
    Detection add_on = read("QRCode", "a", 2, 0);
    add_on.ean_add_on = "12";
    const std::vector<Detection> found = {
        read("QRCode", "a", 1, 0),     // weaker first: the stronger one below wins
        read("QRCode", "a", 5, 1),     // overlaps the first by 0.9
        bytes,                         // differs only in bytes, GS1 and error: dropped
        init, appended, add_on,        // kept
        read("Aztec", "a", 2, 0),      // another format: kept
        read("QRCode", "a", 2, 5.5f),  // overlaps the others by 0.55 at most: kept
        read("QRCode", "b", 5, 0),     // another text: kept, before the support-2 reads
    };
    // The strongest read at x = 1 is taken first, and the reads behind it are held against those
    // already kept. Of the support-2 reads, bytes falls to it, and the support-1 read falls last,
    // although it came first in the input.
    const auto kept = distinct_by_support(found);
    std::vector<std::string> got;
    for (const Detection& d : kept) got.push_back(d.format + ":" + d.text + ":" + std::to_string(d.support));
    // Reads of equal support keep their input order, which is why b follows a at 5 and Aztec
    // stands between the QRCode reads at 2. The indexes checked below rely on that order.
    EXPECT_EQ(got, (std::vector<std::string>{"QRCode:a:5", "QRCode:b:5", "QRCode:a:2", "QRCode:a:2",
                                             "QRCode:a:2", "Aztec:a:2", "QRCode:a:2"}));
    EXPECT_TRUE(kept[2].reader_initialization);
    EXPECT_TRUE(kept[3].structured_append.has_value());
    EXPECT_TRUE(kept[4].ean_add_on.has_value());
    // The winner stays as it was read: the bytes of the dropped duplicate are not carried over to
    // it.
    EXPECT_FALSE(kept[0].bytes.has_value());
}

}  // namespace
}  // namespace brontive::multiformat
