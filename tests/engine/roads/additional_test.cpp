#include "engine/roads/additional.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/modes.h"
#include "core/qr_frontend/drawn_qr.h"
#include "engine/modes.h"
#include "support/format.h"
#include "support/bounds.h"

namespace brontive::formats {
namespace {
using qr_frontend::testing::Drawing;
using qr_frontend::testing::Gray;

const char* const kText = "QR front end, version 2";  // the text of v2-modules.txt

Gray blank(std::uint64_t width, std::uint64_t height, std::uint8_t value) {
    return {std::vector<std::uint8_t>(width * height, value), width, height};
}

void paste(Gray& frame, const Gray& symbol, std::uint64_t x0, std::uint64_t y0) {
    ASSERT_LE(x0 + symbol.width, frame.width);
    ASSERT_LE(y0 + symbol.height, frame.height);
    for (std::uint64_t y = 0; y < symbol.height; ++y)
        std::copy_n(symbol.pixels.begin() + static_cast<std::ptrdiff_t>(y * symbol.width), symbol.width,
                    frame.pixels.begin() + static_cast<std::ptrdiff_t>((y0 + y) * frame.width + x0));
}

std::vector<multiformat::Scan> scan(const FrontMode& mode, const Gray& gray, std::uint32_t mask = format::QRCode,
                                    std::uint8_t policy = 0) {
    std::vector<std::uint8_t> buffer;
    const sampling::ImageView view{gray.pixels.data(), gray.pixels.size(), gray.width, gray.height, 1, gray.width};
    auto scans = scan_additional(mode, view, mask, policy, buffer);
    EXPECT_TRUE(scans);
    return scans ? std::move(*scans) : std::vector<multiformat::Scan>{};
}

// Index of the first scan that read something, -1 for none.
int first_read(const std::vector<multiformat::Scan>& scans) {
    for (std::size_t i = 0; i < scans.size(); ++i)
        if (!scans[i].detections.empty()) return static_cast<int>(i);
    return -1;
}

TEST(FormatsAdditionalScan, GroupsAndEffortsPerMode) {
    using D = multiformat::ScanDepth;
    struct Case {
        const FrontMode* mode;
        std::uint32_t selection;
        std::uint8_t policy;
        Group linear, other;
    };
    const Case cases[] = {
        // Under policy 0 the linear group is DataBar and DataBar Expanded, except in low.
        {&kLow, 0x261F0, 0, {0x61F0, D::Quick}, {0x20000, D::Standard}},
        {&kLow, 0x00200, 0, {0, D::Quick}, {0x200, D::Quick}},
        {&kMedium, 0x261F0, 0, {0x6000, D::Quick}, {0x20000, D::Standard}},
        {&kMedium, 0x00600, 0, {0, D::Quick}, {0x600, D::Standard}},
        {&kMedium, 0x261F3, 1, {0x61F3, D::Standard}, {0x20000, D::Standard}},
        {&kHigh, 0x261F0, 0, {0x6000, D::Thorough}, {0x20000, D::Standard}},
        {&kHigh, 0x21E00, 0, {0, D::Thorough}, {0x21E00, D::Thorough}},
        {&kHigh, 0x01C00, 0, {0, D::Thorough}, {0x1C00, D::Standard}},
        {&kHigh, 0x00213, 2, {0x13, D::Thorough}, {0x200, D::Thorough}},
        {&kVeryHigh, 0x261F0, 0, {0x6000, D::Thorough}, {0x20000, D::Standard}},
        {&kVeryHigh, 0x01200, 0, {0, D::Thorough}, {0x1200, D::Exhaustive}},
        {&kVeryHigh, 0x00400, 0, {0, D::Thorough}, {0x400, D::Standard}},
        {&kVeryHigh, 0x00010, 1, {0x10, D::Thorough}, {0, D::Standard}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode->report_name << " selection " << std::hex << c.selection
                                        << " policy " << int(c.policy));
        const auto groups = format_groups(*c.mode, c.selection, c.policy);
        EXPECT_EQ(groups[0].symbologies, c.linear.symbologies);
        EXPECT_EQ(groups[1].symbologies, c.other.symbologies);
        if (c.linear.symbologies) {
            EXPECT_EQ(groups[0].effort, c.linear.effort);
        }
        if (c.other.symbologies) {
            EXPECT_EQ(groups[1].effort, c.other.effort);
        }
    }

    // The scanner of a group by its decoder word; an add-on bit sends everything to the driver.
    struct Dispatch {
        std::uint32_t word;
        GroupScanner scanner;
    };
    const Dispatch dispatch[] = {
        {0x1000, GroupScanner::Matrix}, {0x21E00, GroupScanner::Matrix}, {0x1200, GroupScanner::Matrix},
        {0x200, GroupScanner::Qr},      {0x8200, GroupScanner::Driver},  {0x9000, GroupScanner::Driver},
        {0x600, GroupScanner::Driver},  {0x20000, GroupScanner::Driver}, {0x6000, GroupScanner::Driver},
        {0x1010, GroupScanner::Driver},
    };
    for (const Dispatch& d : dispatch) EXPECT_EQ(group_scanner(d.word), d.scanner) << std::hex << d.word;
}

// A version 2 symbol at 9 pixels per module in a 4000 x 3000 frame. Its data modules are painted
// over on every pixel that the 960 x 720 copy does not sample: at full resolution the symbol is
// located but does not read, on the copy it is intact.
TEST(FormatsAdditionalScan, LargeQrOnlyImageReadsOnTheReducedCopyInFullImageCoordinates) {
    constexpr std::uint64_t kWidth = 4000, kHeight = 3000, kX = 1000, kY = 800;
    constexpr double kModule = 9, kMargin = 17;
    Gray frame = blank(kWidth, kHeight, 235);
    paste(frame, qr_frontend::testing::draw(qr_frontend::testing::load_modules("v2-modules.txt"),
                                            {.module = kModule, .margin = kMargin}),
          kX, kY);
    const auto columns = sample_indices(kWidth, 960), rows = sample_indices(kHeight, 720);
    std::vector<bool> sampled_column(kWidth), sampled_row(kHeight);
    for (auto c : columns) sampled_column[c] = true;
    for (auto r : rows) sampled_row[r] = true;
    const double origin = kMargin * kModule;  // the symbol's first module, inside the drawing
    for (std::uint64_t y = 0; y < kHeight; ++y)
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const double u = (static_cast<double>(x - kX) - origin) / kModule;
            const double v = (static_cast<double>(y - kY) - origin) / kModule;
            if (x >= kX && y >= kY && u >= 9 && v >= 9 && u < 25 && v < 25 && !(sampled_column[x] && sampled_row[y]))
                frame.pixels[y * kWidth + x] = 20;
        }

    const float lo_x = kX + origin, lo_y = kY + origin, hi_x = lo_x + 25 * kModule, hi_y = lo_y + 25 * kModule;
    for (const FrontMode* mode : {&kLow, &kMedium, &kHigh, &kVeryHigh}) {
        SCOPED_TRACE(mode->report_name);
        const auto scans = scan(*mode, frame);
        // The full-resolution scan locates the symbol without reading it; the copy's scan reads
        // it; the QR grid step sees the candidate explained by that read and reads nothing.
        ASSERT_EQ(scans.size(), mode->recovery && mode != &kMedium ? 6u : 3u);
        EXPECT_TRUE(scans[0].detections.empty());
        ASSERT_EQ(scans[0].regions.size(), 1u);
        EXPECT_EQ(scans[0].regions[0].name, "QRCode");
        EXPECT_TRUE(scans[2].detections.empty());
        // The copy's read does not explain the candidate to the recovery stage: high and
        // very_high still retry it on a full-resolution crop (plain, sharpened, enlarged), in
        // vain. Medium's pixel budget is smaller than the crop, and low has no stage. Then
        // nothing more: a symbol is read, so the rescue chain has nothing to do.
        for (std::size_t i = 3; i < scans.size(); ++i) {
            EXPECT_TRUE(scans[i].detections.empty());
            EXPECT_TRUE(scans[i].truncated);
        }
        EXPECT_TRUE(scans[1].truncated);
        ASSERT_EQ(scans[1].detections.size(), 1u);
        EXPECT_EQ(scans[1].detections[0].text, kText);
        // Within one copy pixel (4000 / 960 ≈ 4.2 image pixels) of the drawn corners.
        test::expect_bounds(scans[1].detections[0].polygon, lo_x, lo_y, hi_x, hi_y, 5.0f);
    }
}

// The last looks at a QR-only selection that read nothing, counted per mode: the scan of each
// pass joins the list, and the passes that a size or a two-level image rules out are not made.
TEST(FormatsAdditionalScan, QrRescueChainPerModeAndImage) {
    // Soft texture without any symbol: the sharpened and equalised copies both differ from it.
    Gray texture = blank(600, 500, 0);
    for (std::uint64_t y = 0; y < texture.height; ++y)
        for (std::uint64_t x = 0; x < texture.width; ++x)
            texture.pixels[y * texture.width + x] = static_cast<std::uint8_t>(
                std::lround(128 + 50 * std::sin(static_cast<double>(x) / 13) * std::sin(static_cast<double>(y) / 17)));
    Gray small_texture = blank(400, 300, 0);
    for (std::uint64_t y = 0; y < small_texture.height; ++y)
        std::copy_n(texture.pixels.begin() + static_cast<std::ptrdiff_t>(y * texture.width), small_texture.width,
                    small_texture.pixels.begin() + static_cast<std::ptrdiff_t>(y * small_texture.width));
    Gray two_level = blank(400, 300, 255);
    for (std::uint64_t y = 0; y < two_level.height; ++y)
        for (std::uint64_t x = 0; x < two_level.width; ++x)
            if ((x / 40 + y / 40) % 2) two_level.pixels[y * two_level.width + x] = 0;
    const Gray large = blank(2000, 1500, 128);  // 3,000,000 pixels: no full-resolution pass
    const Gray wide = blank(1400, 1000, 128);   // 1,400,000 pixels, longer side between 1200 and 1600

    struct Case {
        const char* what;
        const Gray* image;
        std::size_t low, medium, high, very_high;
    };
    const Case cases[] = {
        // medium: low contrast, sharpened at Standard, sharpened for low contrast; high and
        // very_high: the same at Thorough, then equalised and inverted.
        {"400 x 300 texture", &small_texture, 1, 4, 6, 6},
        // medium sharpens only up to 262,144 pixels.
        {"600 x 500 texture", &texture, 1, 2, 6, 6},
        // No low-contrast or sharpened pass on 0 and 255 alone, and equalising changes nothing:
        // the inverted image remains.
        {"two-level", &two_level, 1, 1, 2, 2},
        // The 960-pixel copy of every mode, then the 1200- and 1600-pixel copies.
        {"2000 x 1500", &large, 2, 2, 3, 4},
        // No 960-pixel copy (not above 1920), the 1200-pixel copy only; a flat image is its own
        // sharpened and equalised copy.
        {"1400 x 1000 flat", &wide, 1, 2, 4, 4},
    };
    for (const Case& c : cases) {
        const std::pair<const FrontMode*, std::size_t> expected[] = {
            {&kLow, c.low}, {&kMedium, c.medium}, {&kHigh, c.high}, {&kVeryHigh, c.very_high}};
        for (const auto& [mode, count] : expected) {
            SCOPED_TRACE(testing::Message() << c.what << " in " << mode->report_name);
            const auto scans = scan(*mode, *c.image);
            EXPECT_EQ(scans.size(), count);
            EXPECT_EQ(first_read(scans), -1);
        }
    }

    // With EAN-13 in the mask, or an add-on policy, none of it runs.
    for (const FrontMode* mode : {&kMedium, &kHigh, &kVeryHigh}) {
        EXPECT_EQ(scan(*mode, large, format::QRCode | format::EAN13).size(), 1u) << mode->report_name;
        EXPECT_EQ(scan(*mode, small_texture, format::QRCode, 1).size(), 1u) << mode->report_name;
    }
}

// A faint symbol (levels 124 and 128 on black paper) that no plain, low-contrast or sharpened
// scan reads: high and very_high read it on the equalised copy, medium has no such pass.
TEST(FormatsAdditionalScan, FaintQrReadsOnlyThroughTheEqualisedPass) {
    const Gray faint = qr_frontend::testing::draw(qr_frontend::testing::load_modules("v2-modules.txt"),
                                                  {.module = 4, .dark = 124, .light = 128, .paper = 0, .margin = 20});
    for (const FrontMode* mode : {&kHigh, &kVeryHigh}) {
        SCOPED_TRACE(mode->report_name);
        const auto scans = scan(*mode, faint);
        // Plain, low contrast, sharpened, sharpened for low contrast, equalised; the inverted
        // pass is not made once a symbol is read.
        ASSERT_EQ(scans.size(), 5u);
        EXPECT_EQ(first_read(scans), 4);
        EXPECT_EQ(scans[4].detections[0].text, kText);
    }
    const auto medium = scan(kMedium, faint);
    EXPECT_EQ(medium.size(), 4u);
    EXPECT_EQ(first_read(medium), -1);
}

multiformat::regions::Region region(const char* name, float x, float y, float side) {
    return {name, "", {x, y, x + side, y, x + side, y + side, x, y + side}, 1, 1.0f};
}

// The recovery stage on candidates that no scanner reads: each visited QR Code candidate gets
// three crop scans (plain, sharpened, enlarged) while its crop fits the pixel budget left.
TEST(FormatsAdditionalScan, RecoveryStageVisitsEightCandidatesWithinItsBudgets) {
    const Gray gray = blank(1600, 800, 200);
    // A 150-pixel candidate has a 226 x 226 crop (51,076 pixels): medium's budget holds one,
    // high's two, very_high's five. The budget never fails the stage.
    multiformat::Scan large;
    for (int i = 0; i < 6; ++i) large.regions.push_back(region("QRCode", 30.0f + 250.0f * i, 100, 150));
    // Small candidates fit every budget; only the first eight regions, whatever their names,
    // are visited.
    multiformat::Scan small;
    small.regions.push_back(region("PDF417", 10, 600, 20));
    for (int i = 0; i < 9; ++i) small.regions.push_back(region("QRCode", 60.0f + 60.0f * i, 600, 20));

    const std::pair<const signal_recovery::Mode*, std::size_t> stages[] = {
        {&signal_recovery::kMedium, 1}, {&signal_recovery::kHigh, 2}, {&signal_recovery::kVeryHigh, 5}};
    for (const auto& [stage, crops] : stages) {
        SCOPED_TRACE(testing::Message() << "budget " << stage->pixel_budget);
        multiformat::Scan s = large;
        EXPECT_EQ(recover_matrix(*stage, gray.pixels, gray.width, gray.height, format::QRCode, format::QRCode, s).size(),
                  3 * crops);
        EXPECT_TRUE(s.truncated);  // its QR Code candidates are not explained
        s = small;
        EXPECT_EQ(recover_matrix(*stage, gray.pixels, gray.width, gray.height, format::QRCode, format::QRCode, s).size(),
                  3u * 7);
        // Not in the group: nothing requested, nothing tried, nothing marked.
        s = small;
        EXPECT_TRUE(
            recover_matrix(*stage, gray.pixels, gray.width, gray.height, format::Aztec, format::Aztec, s).empty());
        EXPECT_FALSE(s.truncated);
    }
}

// Only the group scan's own detections and the stage's scans explain a candidate: a QR Code
// detection covering it in the scan is enough to pass it over; one of another name is not.
TEST(FormatsAdditionalScan, RecoveryStagePassesOverCandidatesItsScanExplains) {
    const Gray gray = blank(400, 300, 200);
    multiformat::Scan s;
    s.regions.push_back(region("QRCode", 100, 100, 60));
    multiformat::Detection covering;
    covering.format = "QRCode";
    covering.polygon = {90, 90, 170, 90, 170, 170, 90, 170};
    multiformat::Detection other = covering;
    other.format = "DataMatrix";
    s.detections = {other};
    const auto& stage = signal_recovery::kHigh;
    EXPECT_EQ(recover_matrix(stage, gray.pixels, gray.width, gray.height, 0x600, 0x600, s).size(), 3u);
    EXPECT_TRUE(s.truncated);
    s.truncated = false;
    s.detections = {covering};
    EXPECT_TRUE(recover_matrix(stage, gray.pixels, gray.width, gray.height, 0x600, 0x600, s).empty());
    EXPECT_FALSE(s.truncated);
}

}  // namespace
}  // namespace brontive::formats
