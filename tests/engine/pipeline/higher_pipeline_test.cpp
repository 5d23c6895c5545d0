// The high and very_high retail pipelines over rendered zint symbols, the short retail reads of a
// retail scan in every mode that collects them, and the removal of short reads lying on longer
// codes.
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/modes.h"
#include "core/stripes/detector.h"
#include "engine/geometry/quads.h"
#include "engine/modes.h"
#include "engine/segment_voting/segment_voting.h"
#include "pipeline_images.h"

namespace brontive::pipeline {
namespace {

using namespace testing;

ct::Rendered render_case(const Case& c) { return testing::render(c.id, c.angle, c.module, c.blur, c.slant, c.noise); }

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
        const auto image = render_case(c);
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

TEST(PipelineHigherScan, HighSameResultFirstOrAfterOtherImages) { same_result_first_or_after_others<kHigh>(); }
TEST(PipelineHigherScan, VeryHighSameResultFirstOrAfterOtherImages) {
    same_result_first_or_after_others<kVeryHigh>();
}

TEST(PipelineHigherScan, ImageErrorsAndBlankImages) {
    image_errors_and_blank_images<kHigh>();
    image_errors_and_blank_images<kVeryHigh>();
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
        const auto image = render_case(c);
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
        // Without the merge rule: each unrefined proposal is a voting envelope or a stripe
        // proposal, and stripe proposals are among them only on the small image.
        const auto holds = [](const std::vector<Envelope>& list, const Quad& q) {
            return std::any_of(list.begin(), list.end(), [&](const Envelope& e) { return e.quad == q; });
        };
        std::size_t from_stripes = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const Quad& q = result->proposals[i].quad;
            if (holds(voting, q)) continue;
            ++from_stripes;
            EXPECT_TRUE(holds(stripe->proposals, q)) << i;
        }
        EXPECT_EQ(from_stripes > 0, small);
        EXPECT_EQ(result->omitted, (small ? stripe->dropped : 0) + (k > 4 ? k - 4 : 0));
    }
}

}  // namespace
}  // namespace brontive::pipeline
