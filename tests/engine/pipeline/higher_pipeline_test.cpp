// The high and very_high retail pipelines over rendered zint symbols, the short retail reads of a
// retail scan in every mode that collects them, and the removal of short reads lying on longer
// codes.
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/stripes/detector.h"
#include "engine/geometry/quads.h"
#include "engine/segment_voting/segment_voting.h"
#include "pipeline_images.h"

namespace brontive::pipeline {
namespace {

using namespace testing;

// A scanner holds only its own mode's state, so each pipeline runs on a scanner of its mode.
template <const Mode& P>
constexpr engine::Mode kScannerMode = static_cast<engine::Mode>(P.core.effort);

ct::Rendered render(const Case& c) { return testing::render(c.id, c.angle, c.module, c.blur, c.slant, c.noise); }

// The 13 digits of the primary list: a UPC-A symbol with its leading 0.
std::string primary_text(const char* id) {
    const auto symbol = ct::retail_symbol(id);
    return symbol.format == "UPCA" ? "0" + symbol.text : symbol.text;
}

constexpr Case kFullLength[] = {
    {"ean13_lead0", 0, 2.0, 0, 0, 0},      // clean
    {"ean13_lead1", 27, 2.0, 0, 0, 0},     // rotated
    {"ean13_lead3", 0, 2.2, 1.1, 0, 0},    // blurred
    {"ean13_lead4", 12, 2.5, 0.7, 0, 30},  // noisy, photo-like
    {"upca", 0, 2.0, 0, 0, 0},
    {"upca_digits", -35, 2.5, 0, 0, 0},
    {"upca", 8, 2.2, 1.0, 0, 0},
    {"upca_digits", -10, 2.4, 0.7, 0.2, 30},
};

template <const Mode& P>
void reads_full_length_symbols() {
    engine::Scanner scanner(kScannerMode<P>);
    for (const Case& c : kFullLength) {
        SCOPED_TRACE(c.id);
        const auto image = render(c);
        auto result = scan<P>(scanner, image.view(), kMultiple, {}, true, false);
        ASSERT_TRUE(result);
        EXPECT_EQ(texts_of<P>(*result), std::vector<std::string>{primary_text(c.id)});
        EXPECT_TRUE(result->reads.empty());
        ASSERT_TRUE(result->search_window);  // the full frame is always the last region
        EXPECT_EQ(*result->search_window, Quad::full_frame(image.width, image.height));
        EXPECT_EQ(result->scan.frame.candidates.size(), result->proposals.size() + 1);
        EXPECT_FALSE(result->grid_proposals);
        EXPECT_TRUE(result->recovery);
    }
}

TEST(PipelineHigherScan, HighReadsRenderedEan13AndUpcA) { reads_full_length_symbols<kHigh>(); }
TEST(PipelineHigherScan, VeryHighReadsRenderedEan13AndUpcA) { reads_full_length_symbols<kVeryHigh>(); }

// Neither the detector's stripe cells nor anything else an earlier image left in the scanner
// decides a later scan: a small image (stripe pass of its own) and a large one (none outside
// retail mode) read the same first and after others.
template <const Mode& P>
void same_result_first_or_after_others() {
    const auto small = render({"ean13_lead5", 5, 1.6, 0.8, 0, 0});
    const auto large = render({"upca", 3, 4.5, 0.8, 0, 10});
    ASSERT_GT(std::max(large.width, large.height), 383u);
    const auto other = render({"ean13_lead6", -30, 2.5, 0, 0, 0});
    const std::vector<std::uint8_t> blank(180 * 120, 128);
    const sampling::ImageView blank_view{blank.data(), blank.size(), 180, 120, 1, 180};

    for (const ct::Rendered* target : {&small, &large}) {
        engine::Scanner fresh(kScannerMode<P>);
        auto first = scan<P>(fresh, target->view(), kMultiple, {}, true, false);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->scan.frame.barcodes.size(), 1u);

        engine::Scanner used(kScannerMode<P>);
        ASSERT_TRUE(scan<P>(used, other.view(), kMultiple, {}, true, true));
        ASSERT_TRUE(scan<kLow>(used, other.view(), kMultiple, {}, true, true));  // leaves stripe cells behind
        ASSERT_TRUE(scan<P>(used, blank_view, kMultiple, {}, true, false));
        auto later = scan<P>(used, target->view(), kMultiple, {}, true, false);
        ASSERT_TRUE(later);

        EXPECT_EQ(later->scan.frame.barcodes, first->scan.frame.barcodes);
        EXPECT_EQ(later->proposals.size(), first->proposals.size());
        EXPECT_EQ(later->omitted, first->omitted);
        EXPECT_EQ(later->localization_limited, first->localization_limited);
        EXPECT_EQ(later->scan.frame.unfinished, first->scan.frame.unfinished);
        EXPECT_EQ(later->scan.frame.candidates.size(), first->scan.frame.candidates.size());
        EXPECT_EQ(later->reads.size(), first->reads.size());
    }
}

TEST(PipelineHigherScan, HighSameResultFirstOrAfterOtherImages) { same_result_first_or_after_others<kHigh>(); }
TEST(PipelineHigherScan, VeryHighSameResultFirstOrAfterOtherImages) {
    same_result_first_or_after_others<kVeryHigh>();
}

TEST(PipelineHigherScan, ImageErrorsAndBlankImages) {
    engine::Scanner high_scanner(engine::Mode::High);
    engine::Scanner very_high_scanner(engine::Mode::VeryHigh);
    std::vector<std::uint8_t> bytes(4096, 200);
    const sampling::ImageView narrow{bytes.data(), bytes.size(), 2, 100, 1, 2};
    const sampling::ImageView two_channels{bytes.data(), 10, 8, 8, 2, 16};
    EXPECT_EQ(scan<kHigh>(high_scanner, narrow, kMultiple, {}, true, false).error(), sampling::Error::Parameters);
    EXPECT_EQ(scan<kVeryHigh>(very_high_scanner, two_channels, kMultiple, {}, true, true).error(),
              sampling::Error::Channels);
    const sampling::ImageView tiny{bytes.data(), 9, 3, 3, 1, 3};
    for (bool retail : {false, true}) {
        auto high = scan<kHigh>(high_scanner, tiny, kMultiple, {}, true, retail);
        auto very_high = scan<kVeryHigh>(very_high_scanner, tiny, kMultiple, {}, true, retail);
        ASSERT_TRUE(high && very_high);
        EXPECT_TRUE(high->scan.frame.barcodes.empty());
        EXPECT_TRUE(very_high->scan.frame.barcodes.empty());
        EXPECT_EQ(high->grid_proposals.has_value(), retail);
    }
}

// A retail scan turns the collector's short items into EAN-8 and UPC-E reads; the primary list
// stays empty.
template <const Mode& P>
void reads_short_symbols() {
    const Case cases[] = {
        {"ean8", 0, 2.0, 0, 0, 0},
        {"ean8_digits", 20, 2.0, 0.6, 0, 0},
        {"upce_ns0_check3", 0, 2.0, 0, 0, 0},
        {"upce_ns1_check7", -15, 2.0, 0.6, 0, 0},
    };
    engine::Scanner scanner(kScannerMode<P>);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto symbol = ct::retail_symbol(c.id);
        const auto image = render(c);
        auto result = scan<P>(scanner, image.view(), kMultiple, {}, true, true);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->scan.frame.barcodes.empty());
        ASSERT_EQ(result->reads.size(), 1u);
        EXPECT_EQ(result->reads[0].text, symbol.text);
        EXPECT_EQ(result->reads[0].format, symbol.format);
        // Outside retail mode the collector takes no short codes.
        auto plain = scan<P>(scanner, image.view(), kMultiple, {}, true, false);
        ASSERT_TRUE(plain);
        EXPECT_TRUE(std::none_of(plain->reads.begin(), plain->reads.end(),
                                 [](const read::Read& r) { return r.format == "EAN8" || r.format == "UPCE"; }));
    }
}

TEST(PipelineShortRetail, MediumRetailScanReadsEan8AndUpcE) { reads_short_symbols<kMedium>(); }
TEST(PipelineShortRetail, HighRetailScanReadsEan8AndUpcE) { reads_short_symbols<kHigh>(); }
TEST(PipelineShortRetail, VeryHighRetailScanReadsEan8AndUpcE) { reads_short_symbols<kVeryHigh>(); }

read::Read read_at(const char* format, double x, double y, double w = 60, double h = 30) {
    read::Read r;
    r.text.push_back('7');
    r.format = format;
    r.support = 3;
    r.polygon = {x, y, x + w, y, x + w, y + h, x, y + h};
    return r;
}

// A short read whose corner mean lies on a primary barcode or on an EAN-13 / UPC-A read goes;
// beside them, or when it is of another kind, it stays, and the order of the rest is kept.
TEST(PipelineFinish, ShortGhostsOnLongerCodes) {
    frame::Barcode primary;
    primary.polygon = Quad{{Point{0, 0}, Point{200, 0}, Point{200, 80}, Point{0, 80}}};
    std::vector<read::Read> reads{
        read_at("UPCE", 50, 20),     // centre (80, 35) on the primary barcode
        read_at("EAN8", 250, 20),    // beside it
        read_at("UPCA", 400, 0, 200, 80),
        read_at("EAN8", 450, 30),    // on the UPC-A read
        read_at("EAN13", 120, 10),   // a long read on the primary barcode is not a ghost
        read_at("UPCE", 700, 0),
    };
    drop_short_ghosts(std::vector<frame::Barcode>{primary}, reads);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].polygon[0], 250);
    EXPECT_EQ(reads[1].format, "UPCA");
    EXPECT_EQ(reads[2].format, "EAN13");
    EXPECT_EQ(reads[3].polygon[0], 700);

    // An EAN-13 read alone shadows too, with an empty primary list.
    std::vector<read::Read> alone{read_at("EAN13", 0, 0, 200, 80), read_at("EAN8", 40, 20)};
    drop_short_ghosts({}, alone);
    EXPECT_EQ(alone.size(), 1u);
}

}  // namespace
}  // namespace brontive::pipeline

namespace brontive::pipeline {
namespace {

using namespace testing;

// The envelopes of a high scan outside retail mode: the voting envelopes, then (only for images
// whose longer side is at most 383 px) the stripe proposals no envelope already covers by 0.9,
// then the refined copies; the omitted count takes the stripe pass's dropped proposals only when
// its proposals were used.
TEST(PipelineHigherScan, StripeProposalsJoinOnlyOnSmallImages) {
    // The small symbol gives a stripe proposal that voting does not.
    for (const Case& c : {Case{"ean13_lead7", 30, 1.0, 0, 0, 20}, Case{"ean13_lead2", 7, 4.5, 0.5, 0, 0}}) {
        SCOPED_TRACE(c.id);
        const auto image = testing::render(c.id, c.angle, c.module, c.blur, c.slant, c.noise);
        const bool small = std::max(image.width, image.height) <= 383;
        EXPECT_EQ(small, c.module < 2);
        const auto voting = segment_voting::localize(segment_voting::kHigh, image.view()).envelopes;
        stripes::Detector detector;
        const auto stripe = stripes::detect<stripes::kHigh>(detector, image.view());
        ASSERT_TRUE(stripe);
        ASSERT_FALSE(stripe->proposals.empty());

        std::vector<Envelope> expected = voting;
        if (small)
            for (const Envelope& p : stripe->proposals)
                if (std::none_of(expected.begin(), expected.end(), [&](const Envelope& e) {
                        return geometry::overlap_quads(p.quad, e.quad).first >= 0.9;
                    }))
                    expected.push_back(p);
        EXPECT_EQ(expected.size() > voting.size(), small);
        const std::size_t k = std::min<std::size_t>(expected.size(), 16);
        expected.resize(k);

        engine::Scanner scanner(engine::Mode::High);
        auto result = scan<kHigh>(scanner, image.view(), kMultiple, {}, true, false);
        ASSERT_TRUE(result);
        ASSERT_GE(result->proposals.size(), k);
        EXPECT_LE(result->proposals.size(), k + std::min<std::size_t>(k, 4));
        for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(result->proposals[i].quad, expected[i].quad) << i;
        EXPECT_EQ(result->omitted, (small ? stripe->dropped : 0) + (k > 4 ? k - 4 : 0));
    }
}

}  // namespace
}  // namespace brontive::pipeline
