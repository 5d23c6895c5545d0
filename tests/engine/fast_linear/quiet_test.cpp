// The quiet-zone and source checks of the fast linear path's line reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fast_linear/line.h"

namespace brontive::fast_linear {
namespace {

using multiformat::linear::Read;

Read read_of(std::string_view format, std::string text, std::size_t first, std::size_t end) {
    Read r;
    r.format = format;
    r.text = std::move(text);
    r.first = first;
    r.end = end;
    r.confirmed = true;
    return r;
}

// A 100 x 100 image; only its size matters to the checks.
struct Line {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(100 * 100, 128);
    sampling::ImageView image{pixels.data(), pixels.size(), 100, 100, 1, 100};
    std::vector<float> widths;
    Point first{10, 50};
    Point last{90, 50};
    std::uint64_t samples = 121;  // 1.5 samples per pixel over 80 pixels

    LineContext context() const { return LineContext{widths, samples, &image, first, last}; }
};

// Quiet runs of `left` and `right` samples around an ITF whose start runs are 2 samples wide.
Line itf_line(float left, float right, bool profile_starts_at_symbol = false) {
    Line line;
    if (!profile_starts_at_symbol) line.widths.push_back(30.0f);
    line.widths.push_back(left);
    for (int i = 0; i < 20; ++i) line.widths.push_back(i % 3 == 0 ? 5.0f : 2.0f);
    for (int i = 0; i < 4; ++i) line.widths[line.widths.size() - 20 + i] = 2.0f;
    line.widths.push_back(right);
    line.widths.push_back(30.0f);
    return line;
}

TEST(FastLinearQuiet, ShortItfNeedsSevenNarrowElementsOnBothSides) {
    struct Case {
        const char* name;
        std::string text;
        float left;
        float right;
        bool start_outside;
        bool expected;
    };
    // The start runs are 2 samples wide: a quiet zone needs 14.
    const std::vector<Case> cases = {
        {"six digits are never tested", "123456", 1.0f, 1.0f, false, true},
        {"both sides exactly seven narrow", "1234", 14.0f, 14.0f, false, true},
        {"left just below", "1234", 13.99f, 14.0f, false, false},
        {"right just below", "1234", 14.0f, 13.99f, false, false},
    };
    for (const Case& c : cases) {
        Line line = itf_line(c.left, c.right);
        const Read r = read_of("ITF", c.text, 2, 22);
        EXPECT_EQ(source_quiet(line.context(), r), c.expected) << c.name;
    }
}

TEST(FastLinearQuiet, CutQuietZonesCountOnlyAtTheImageBorder) {
    // The symbol begins at run 1: its quiet zone is the profile's first run, cut by the line.
    Line line = itf_line(3.0f, 20.0f, true);
    const Read r = read_of("ITF", "1234", 1, 21);
    EXPECT_FALSE(source_quiet(line.context(), r));
    line.first = Point{0.0, 50.0};
    EXPECT_TRUE(source_quiet(line.context(), r));

    // A read from run 0 has no quiet run at all, whatever the border.
    const Read at_zero = read_of("ITF", "1234", 0, 20);
    line.widths.erase(line.widths.begin());
    EXPECT_FALSE(source_quiet(line.context(), at_zero));

    // A symbol running to the end of the profile passes on the right only at the border.
    Line tail = itf_line(20.0f, 20.0f);
    tail.widths.resize(22);
    const Read to_end = read_of("ITF", "1234", 2, 22);
    EXPECT_FALSE(source_quiet(tail.context(), to_end));
    tail.last = Point{99.0, 50.0};
    EXPECT_TRUE(source_quiet(tail.context(), to_end));
}

// A Codabar read beside a run that the line's own end cuts inside the picture: the line may start
// or end inside the symbol, the cut run be one of its spaces and the character behind it a data
// character read as a start/stop, so the run stands for a quiet zone only where it is wider than
// every space of the read. At the picture's border the decoder's own test stands.
TEST(FastLinearQuiet, CodabarRunsTheLineCutsInsideThePictureOutwidenEverySpace) {
    constexpr float kWhole = -1.0f;  // a whole quiet zone of 30 samples behind a bar of its own
    constexpr float kNone = -2.0f;   // the read ends the line
    struct Case {
        const char* name;
        const char* format;
        float lead;
        float trail;
        bool start_on_border;
        bool end_on_border;
        bool expected;
    };
    // Bars of 2 samples; spaces of 2, wide ones of 5: the widest space is 5.
    const std::vector<Case> cases = {
        {"whole on both sides", "Codabar", kWhole, kWhole, false, false, true},
        {"a narrow space cut by the line's start", "Codabar", 2.0f, kWhole, false, false, false},
        {"cut as wide as the widest space", "Codabar", 5.0f, kWhole, false, false, false},
        {"cut, wider than every space", "Codabar", 5.5f, kWhole, false, false, true},
        {"a narrow space cut at the picture's border", "Codabar", 2.0f, kWhole, true, false, true},
        {"a narrow space cut by the line's end", "Codabar", kWhole, 2.0f, false, false, false},
        {"cut by the line's end, wider than every space", "Codabar", kWhole, 5.5f, false, false, true},
        {"cut by the line's end at the picture's border", "Codabar", kWhole, 2.0f, false, true, true},
        {"the read ends the line", "Codabar", kWhole, kNone, false, false, false},
        {"the read ends the line at the picture's border", "Codabar", kWhole, kNone, false, true, true},
        {"another symbology", "Code39", 2.0f, 2.0f, false, false, true},
    };
    for (const Case& c : cases) {
        Line line;
        if (c.lead == kWhole) line.widths = {30.0f, 2.0f, 30.0f};
        else line.widths = {c.lead};
        const std::size_t first = line.widths.size();
        for (int i = 0; i < 31; ++i) line.widths.push_back(i % 2 == 0 ? 2.0f : (i % 8 == 3 ? 5.0f : 2.0f));
        const std::size_t end = line.widths.size();
        if (c.trail == kWhole) line.widths.insert(line.widths.end(), {30.0f, 2.0f, 30.0f});
        else if (c.trail != kNone) line.widths.push_back(c.trail);
        if (c.start_on_border) line.first = Point{0.0, 50.0};
        if (c.end_on_border) line.last = Point{99.0, 50.0};
        const Read r = read_of(c.format, "1234", first, end);
        EXPECT_EQ(codabar_cut_quiet(line.context(), r), c.expected) << c.name;
        EXPECT_EQ(quiet_read(line.context(), Variant::contrast(0.0f), r), c.expected) << c.name;
    }
}

TEST(FastLinearQuiet, RestoringVariantsAlsoTestUpcEAndCode39) {
    // UPC-E with guard runs of 2 samples and a quiet zone of only 5 on the left.
    Line upce = itf_line(5.0f, 20.0f);
    const Read e = read_of("UPCE", "01234565", 2, 22);
    EXPECT_TRUE(quiet_read(upce.context(), Variant::contrast(0.0f), e));
    EXPECT_FALSE(quiet_read(upce.context(), Variant::contrast(1.5f), e));
    EXPECT_FALSE(quiet_read(upce.context(), Variant::deghost(false), e));
    upce.widths[1] = 14.0f;
    EXPECT_TRUE(quiet_read(upce.context(), Variant::contrast(1.5f), e));

    // Code 39 with narrow runs of 1.4 samples at 1.5 samples per pixel: 0.93 pixels.
    Line c39;
    c39.widths = {30.0f};
    for (int i = 0; i < 29; ++i) c39.widths.push_back(i % 3 == 2 ? 3.5f : 1.4f);
    c39.widths.push_back(30.0f);
    const Read narrow = read_of("Code39", "AB", 1, 30);
    EXPECT_TRUE(quiet_read(c39.context(), Variant::contrast(0.0f), narrow));
    EXPECT_FALSE(quiet_read(c39.context(), Variant::highpass(1.5f), narrow));
    // The same runs on a line four times as long are 3.7 pixels wide.
    c39.last = Point{330, 50};
    EXPECT_TRUE(quiet_read(c39.context(), Variant::highpass(1.5f), narrow));
    // Reads the check cannot measure are rejected.
    EXPECT_FALSE(code39_source_resolution(c39.context(), read_of("Code39", "AB", 5, 5)));
    EXPECT_FALSE(code39_source_resolution(c39.context(), read_of("Code39", "AB", 1, 40)));
}

TEST(FastLinearQuiet, RetainKeepsTheOrderOfTheAcceptedReads) {
    Line line = itf_line(3.0f, 20.0f);
    std::vector<Read> reads = {read_of("Code128", "A", 0, 5), read_of("ITF", "1234", 2, 22),
                               read_of("ITF", "123456", 2, 22), read_of("EAN13", "5901234123457", 2, 22)};
    retain_quiet_reads(reads, line.context(), Variant::contrast(0.0f));
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].format, "Code128");
    EXPECT_EQ(reads[1].text, "123456");
    EXPECT_EQ(reads[2].format, "EAN13");
}

}  // namespace
}  // namespace brontive::fast_linear
