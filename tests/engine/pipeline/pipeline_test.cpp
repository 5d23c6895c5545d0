// The low and medium retail pipelines over rendered zint symbols, and the finishing of their lists.
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "core/modes.h"
#include "engine/modes.h"
#include "engine/segment_voting/segment_voting.h"
#include "pipeline_images.h"

namespace brontive::pipeline {
namespace {

using namespace testing;

template <const Mode& P>
void reads_rendered_symbols() {
    const Case cases[] = {
        {"ean13_lead0", 0, 2.0, 0, 0, 0},      // clean
        {"ean13_lead1", 27, 2.0, 0, 0, 0},     // rotated
        {"ean13_lead2", -8, 2.2, 0, 0.25, 0},  // sheared like a perspective view
        {"ean13_lead3", 0, 2.2, 1.1, 0, 0},    // blurred
        {"ean13_lead4", 12, 2.5, 0.7, 0, 30},  // noisy, photo-like
    };
    engine::Scanner scanner(engine::Mode::Medium);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto image = render(c.id, c.angle, c.module, c.blur, c.slant, c.noise);
        auto result = scan<P>(scanner, image.view(), kMultiple, {}, true, false);
        ASSERT_TRUE(result);
        EXPECT_EQ(texts_of<P>(*result), std::vector<std::string>{ct::retail_symbol(c.id).text});
        // The switches come back as they were passed in.
        EXPECT_TRUE(result->multiple());
        EXPECT_FALSE(result->unbounded() || result->keep_regions() || result->inspect());
        EXPECT_FALSE(result->grid_proposals);
    }
}

TEST(PipelineScan, LowReadsRenderedEan13) { reads_rendered_symbols<kLow>(); }
TEST(PipelineScan, MediumReadsRenderedEan13) { reads_rendered_symbols<kMedium>(); }

TEST(PipelineScan, ImageAndLayoutErrors) {
    image_errors_and_blank_images<kLow>();
    image_errors_and_blank_images<kMedium>();
}

TEST(PipelineScan, SameResultFirstOrAfterOtherImages) { same_result_first_or_after_others<kMedium>(); }

// In retail mode an RGBA image with a padded row is packed into the scanner's buffer, its fourth
// bytes ignored, and reads like its gray copy; a packed RGBA image is used as it is.
TEST(PipelineScan, RetailPacksPaddedRgbaLikeItsGrayCopy) {
    const auto image = render("ean13_lead7", 10, 2.0, 0.5);
    const std::uint64_t w = image.width, h = image.height, stride = 4 * w + 4;
    std::vector<std::uint8_t> padded(stride * h, 9), packed(4 * w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint8_t v = image.pixels[y * w + x];
            std::uint8_t* p = &padded[y * stride + 4 * x];
            std::uint8_t* q = &packed[(y * w + x) * 4];
            p[0] = p[1] = p[2] = q[0] = q[1] = q[2] = v;
            p[3] = static_cast<std::uint8_t>(x * 7);  // not alpha: never read
            q[3] = 255;
        }

    engine::Scanner scanner(engine::Mode::Medium);
    auto packed_result = scan<kMedium>(scanner, {packed.data(), packed.size(), w, h, 4, 4 * w}, kMultiple, {}, true, true);
    ASSERT_TRUE(packed_result);
    EXPECT_EQ(scanner.rgba_scratch.capacity(), 0u);  // not copied

    auto gray = scan<kMedium>(scanner, image.view(), kMultiple, {}, true, true);
    ASSERT_TRUE(gray);
    const auto capacity = scanner.rgba_scratch.capacity();
    EXPECT_GE(capacity, 4 * w * h);  // given back to the scanner

    auto rgba = scan<kMedium>(scanner, {padded.data(), padded.size(), w, h, 4, stride}, kMultiple, {}, true, true);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(scanner.rgba_scratch.capacity(), capacity);
    EXPECT_EQ(texts_of<kMedium>(*gray), std::vector<std::string>{ct::retail_symbol("ean13_lead7").text});
    EXPECT_EQ(rgba->scan.frame.barcodes, gray->scan.frame.barcodes);
    EXPECT_EQ(packed_result->scan.frame.barcodes, gray->scan.frame.barcodes);
    ASSERT_TRUE(gray->grid_proposals);  // retail mode: medium rescues no stripe groups
    EXPECT_TRUE(gray->grid_proposals->empty());
}

TEST(PipelineScan, MediumResultCounters) {
    // Counted by hand for images whose symbols the localizer finds one envelope each: the first
    // envelope gets one refined copy; every envelope after the first is left unrefined, and with
    // two or more the localization is limited. A crop rescan (recovery off) scans the full frame
    // as its last region, one candidate per region.
    struct Row {
        std::vector<std::string> ids;
        std::size_t envelopes, proposals, omitted;
        bool limited;
    };
    const Row rows[] = {
        {{}, 0, 0, 0, false},
        {{"ean13_lead8"}, 1, 2, 0, false},
        {{"ean13_lead8", "ean13_lead2"}, 2, 3, 1, true},
    };
    engine::Scanner scanner(engine::Mode::Medium);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ids.size()) + " symbols");
        // The symbols one above the other, with a light frame when there are none.
        std::uint64_t w = 0, h = 0;
        std::vector<ct::Rendered> parts;
        for (const auto& id : row.ids) parts.push_back(render(id, 0, 2.0, 0));
        for (const auto& p : parts) w = std::max(w, p.width);
        if (parts.empty()) w = 300;
        std::vector<std::uint8_t> pixels;
        for (const auto& p : parts) {
            for (std::uint64_t y = 0; y < p.height; ++y) {
                pixels.insert(pixels.end(), p.pixels.begin() + static_cast<std::ptrdiff_t>(y * p.width),
                              p.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * p.width));
                pixels.insert(pixels.end(), w - p.width, p.pixels[y * p.width]);
            }
            h += p.height;
        }
        if (parts.empty()) {
            h = 120;
            pixels.assign(w * h, 230);
        }
        const sampling::ImageView view{pixels.data(), pixels.size(), w, h, 1, w};
        ASSERT_EQ(segment_voting::localize(segment_voting::kMedium, view).envelopes.size(), row.envelopes);
        auto crop = scan_prepared<kMedium>(scanner, view, kMultiple, {}, kMergePrimary, kNoShortRetail, kNoRecoveryPasses);
        ASSERT_TRUE(crop);
        ASSERT_TRUE(crop->search_window);
        EXPECT_EQ(*crop->search_window, Quad::full_frame(w, h));
        EXPECT_EQ(crop->proposals.size(), row.proposals);
        EXPECT_EQ(crop->omitted, row.omitted);
        EXPECT_EQ(crop->localization_limited, row.limited);
        EXPECT_EQ(crop->scan.frame.candidates.size(), row.proposals + 1);
        EXPECT_EQ(crop->scan.frame.barcodes.size(), row.ids.size());
    }
}

frame::Barcode barcode(std::uint64_t support, double x, std::uint8_t last = 0) {
    frame::Barcode b;
    b.polygon = Quad{{Point{x, 0}, Point{x + 100, 0}, Point{x + 100, 40}, Point{x, 40}}};
    b.support = support;
    b.digits[12] = last;
    return b;
}

TEST(PipelineFinish, BestPrimaryUnlessMultiple) {
    const std::vector<std::uint8_t> blank(300 * 60, 255);
    const sampling::ImageView view{blank.data(), blank.size(), 300, 60, 1, 300};
    struct Row {
        std::uint64_t a, b;
        std::uint8_t kept;
    };
    for (const Row& r : {Row{5, 5, 1}, Row{4, 6, 2}, Row{7, 3, 1}}) {
        std::vector<frame::Barcode> list{barcode(r.a, 0, 1), barcode(r.b, 150, 2)};
        finish_primary<kMedium>(list, view, false, false);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].digits[12], r.kept);
    }
    std::vector<frame::Barcode> list{barcode(5, 0, 1), barcode(6, 150, 2)};
    finish_primary<kMedium>(list, view, false, true);
    EXPECT_EQ(list.size(), 2u);
}

read::Read read_at(const std::string& text, const char* format, std::uint64_t support, double x, double h = 40) {
    read::Read r;
    r.text = text;
    r.format = format;
    r.support = support;
    r.polygon = {x, 0, x + 100, 0, x + 100, h, x, h};
    return r;
}

// The primary list wins over the reads; among the reads the better supported one wins; the key
// is the text alone, a UPC-A read taking its leading 0.
TEST(PipelineFinish, CrossListDuplicates) {
    const std::vector<frame::Barcode> primary{barcode(3, 0, 5)};
    std::vector<read::Read> reads{
        read_at("000000000005", "UPCA", 9, 10),   // the primary barcode's 13 digits with a 0 in front
        read_at("000000000005", "UPCA", 9, 400),  // the same text far away
        read_at("123", "EAN13", 2, 200),
        read_at("123", "EAN13", 4, 240),          // overlaps the one above and is better supported
        read_at("123", "EAN13", 1, 260, 10),      // no overlap but half as thin: the same footprint
    };
    reads[4].polygon = {240, 45, 340, 45, 340, 55, 240, 55};
    merge_cross_list_duplicates(primary, reads);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].polygon[0], 400);
    EXPECT_EQ(reads[1].support, 4u);

    // Two reads of one text whose centres lie 0.6 of the longer side apart are both kept.
    std::vector<read::Read> apart{read_at("7", "EAN13", 2, 0), read_at("7", "EAN13", 3, 60)};
    merge_cross_list_duplicates({}, apart);
    EXPECT_EQ(apart.size(), 2u);
}

TEST(PipelineLocalize, RescuesNarrowStripeGroups) {
    GridContext context;
    context.sx = 2.0;
    context.sy = 1.0;
    stripes::GroupDecision d;
    d.reason = "narrow";
    d.edges = 120;
    d.along_min = 100;
    d.along_max = 140;
    d.across_min = 0;
    d.across_max = 12;
    localize(context, d);
    ASSERT_EQ(context.grid.size(), 1u);
    EXPECT_DOUBLE_EQ(context.grid[0].quad[0].x, 2 * 40.0);  // c - 2L = 40, scaled by sx
    EXPECT_DOUBLE_EQ(context.grid[0].quad[1].x, 2 * 200.0);
    EXPECT_DOUBLE_EQ(context.grid[0].quad[2].y, 12.0);

    auto rejected = [&](auto change) {
        stripes::GroupDecision e = d;
        change(e);
        GridContext c;
        localize(c, e);
        return c.grid.empty();
    };
    EXPECT_TRUE(rejected([](auto& e) { e.edges = 119; }));
    EXPECT_TRUE(rejected([](auto& e) { e.along_max = e.along_min + 23; }));
    EXPECT_TRUE(rejected([](auto& e) { e.across_max = 4.9; }));
    EXPECT_TRUE(rejected([](auto& e) { e.reason = "short"; }));
    EXPECT_FALSE(rejected([](auto& e) { e.along_max = e.along_min + 24; }));

    for (std::uint64_t edges : {300, 200, 500, 150, 400}) {
        d.edges = edges;
        localize(context, d);
    }
    ASSERT_EQ(context.grid.size(), 4u);
    EXPECT_EQ(context.grid[0].edges, 500u);
    EXPECT_EQ(context.grid[3].edges, 200u);
}

}  // namespace
}  // namespace brontive::pipeline

namespace brontive::pipeline {
namespace {

// The medium pipeline runs its detail search over a symbol of about one pixel per module;
// inspecting the scan adds the search's report, never changes its reads.
TEST(PipelineDetailSearch, MediumRunsTheSearchAndInspectionKeepsTheReads) {
    const auto image = ct::render_small(ct::retail_symbol("ean13_example"), 0.96);

    engine::Scanner scanner(engine::Mode::Medium);
    auto plain = scan<kMedium>(scanner, image.view(), kMultiple, {}, true, true);
    auto inspected = scan<kMedium>(scanner, image.view(), flags_of(0x01000100), {}, true, true);
    ASSERT_TRUE(plain && inspected);
    ASSERT_EQ(plain->scan.frame.barcodes.size(), 1u);
    EXPECT_EQ(digits_text(plain->scan.frame.barcodes[0]), "5901234123457");
    EXPECT_EQ(plain->scan.frame.barcodes, inspected->scan.frame.barcodes);
    ASSERT_EQ(plain->reads.size(), inspected->reads.size());
    ASSERT_TRUE(plain->recovery && inspected->recovery);
    EXPECT_EQ(plain->recovery->regions.size(), inspected->recovery->regions.size());
    EXPECT_FALSE(plain->recovery->report);
    ASSERT_TRUE(inspected->recovery->report);
    EXPECT_TRUE(plain->scan.frame.unfinished);
}

// The pipelines of one image share the detail search's quad scans through the memo: a second
// scan on the memo takes every scan from the book and reads and leaves unread what a scan alone
// does. The memo keeps a book for each image, retail collection and search switch, and gives the
// same book for the same ones.
TEST(PipelineDetailSearch, PipelinesSharingAMemoReadWhatEachReadsAlone) {
    // Read by the search alone.
    const auto image = ct::render_small(ct::retail_symbol("ean13_lead1"), 0.92);
    engine::Scanner first(engine::Mode::Medium), second(engine::Mode::Medium);
    Memo memo;
    auto alone = scan<kMedium>(second, image.view(), kMultiple, {}, true, true);
    ASSERT_TRUE(scan<kMedium>(first, image.view(), kMultiple, {}, true, true, &memo));
    const detail::Scans* book = &memo.detail_scans(image.view(), true, kMultiple);
    const std::size_t scanned = book->quads.size();
    ASSERT_GT(scanned, 0u);
    auto shared = scan<kMedium>(second, image.view(), kMultiple, {}, true, true, &memo);
    EXPECT_EQ(book->quads.size(), scanned);
    ASSERT_TRUE(alone && shared);
    ASSERT_EQ(alone->scan.frame.barcodes.size(), 1u);
    EXPECT_EQ(alone->scan.frame.barcodes, shared->scan.frame.barcodes);
    EXPECT_EQ(alone->reads.size(), shared->reads.size());
    ASSERT_TRUE(alone->recovery && shared->recovery);
    EXPECT_EQ(alone->recovery->regions.size(), shared->recovery->regions.size());

    const auto other = ct::render_small(ct::retail_symbol("ean13_example"), 0.96);
    EXPECT_EQ(book, &memo.detail_scans(image.view(), true, flags_of(0x00000000)));  // multiple: no matter
    EXPECT_NE(book, &memo.detail_scans(image.view(), false, kMultiple));
    EXPECT_NE(book, &memo.detail_scans(image.view(), true, flags_of(0x01000100)));  // inspected
    EXPECT_NE(book, &memo.detail_scans(image.view(), true, flags_of(0x00000101)));  // unbounded
    EXPECT_NE(book, &memo.detail_scans(other.view(), true, kMultiple));
    // A book stays where it is while others are added.
    EXPECT_EQ(book, &memo.detail_scans(image.view(), true, kMultiple));
    EXPECT_EQ(book->quads.size(), scanned);
}

}  // namespace
}  // namespace brontive::pipeline
