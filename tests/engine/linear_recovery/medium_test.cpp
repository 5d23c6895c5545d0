// The medium front's linear recovery on rendered symbols (module rows made by zint).
#include "engine/linear_recovery/medium.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/modes.h"
#include "core/stripes/detector.h"
#include "engine/fast_linear/images.h"
#include "engine/modes.h"
#include "multiformat/databar/fixtures.h"
#include "support/format.h"

namespace brontive::formats {
namespace {
using fast_linear::testing::Drawn;
using fast_linear::testing::TestImage;
using Pipeline = engine::Result<candidate_scanner::kMedium>;

struct Outcome {
    Expected<std::vector<read::Region>, sampling::Error> returned;
    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
};

Outcome recover(engine::Scanner& scanner, const sampling::ImageView& image, std::uint32_t mask,
                const Pipeline* pipeline = nullptr, bool keep = true, std::vector<read::Read> reads = {}) {
    std::vector<read::Region> regions;
    auto returned = recover_linear_regions(scanner, pipeline, image, mask, keep, reads, regions);
    return Outcome{std::move(returned), std::move(reads), std::move(regions)};
}

std::string texts(const std::vector<read::Read>& reads) {
    std::string out;
    for (const auto& r : reads) out += r.format + ":" + r.text + " ";
    return out;
}

// A pipeline result with the given proposals and, as the medium pipeline gives it in retail
// mode, an empty grid list (so the narrow-stripe pass runs its own observer).
Pipeline pipeline_with(std::vector<Envelope> proposals) {
    Pipeline p;
    p.proposals = std::move(proposals);
    p.grid_proposals.emplace();
    return p;
}

// A box 100 pixels high from `top` down, reaching 10 pixels beyond the symbol's ends.
Envelope box_from(const Drawn& d, double top) {
    const double x0 = d.cx - d.length / 2 - 10, x1 = d.cx + d.length / 2 + 10;
    return Envelope{Quad{{Point{x0, top}, Point{x1, top}, Point{x1, top + 100}, Point{x0, top + 100}}}, 1.0};
}

bool cache_closed(engine::Scanner& scanner) {
    const auto& sampler = scanner.sampler<sampling::kMedium>();
    return !sampler.source_key && !sampler.cache_enabled && sampler.entries_used == 0;
}

struct DrawnSymbol {
    const char* id;
    std::uint32_t mask;
    const char* expected;  // format:text of the reads
};

// Every bar code is read without a pipeline result, from the stripe detector's proposals; EAN-8
// alone, which the sweep over every proposal leaves out, by the short retail passes.
TEST(MediumLinearRecovery, ReadsEachLinearSymbologyWithoutThePipeline) {
    const DrawnSymbol symbols[] = {{"c128_hello", format::Code128, "Code128:Hello, World! "},
                              {"c39_code39", format::Code39, "Code39:CODE39 "},
                              {"itf_digits", format::ITF, "ITF:0123456789 "},
                              {"codabar_1234", format::Codabar, "Codabar:1234 "},
                              {"c93_code93", format::Code93, "Code93:CODE93 "},
                              {"c128_hello", 0x1F0, "Code128:Hello, World! "},
                              {"ean8", format::EAN8, "EAN8:96385074 "}};
    engine::Scanner scanner(engine::Mode::Medium);
    for (const auto& s : symbols) {
        TestImage image(480, 240, 235);
        fast_linear::testing::draw_symbol(image, s.id, 240, 120, 2.0, 80.0);
        const auto out = recover(scanner, image.view(), s.mask);
        ASSERT_TRUE(out.returned.has_value()) << s.id;
        EXPECT_EQ(texts(out.reads), s.expected) << s.id;
        EXPECT_TRUE(cache_closed(scanner)) << s.id;
    }
}

// A flat EAN-8 whose stripe group the detector rejects as too narrow: the proposals alone miss
// it, the box the narrow-stripe observer lays four times its length around it finds it.
TEST(MediumLinearRecovery, NarrowStripeGroupsFindAFlatEan8) {
    TestImage image(480, 240, 235);
    fast_linear::testing::draw_symbol(image, "ean8", 240, 120, 2.0, 14.0);
    engine::Scanner scanner(engine::Mode::Medium);
    const auto observed = recover(scanner, image.view(), format::EAN8);
    ASSERT_TRUE(observed.returned.has_value());
    EXPECT_EQ(texts(observed.reads), "EAN8:96385074 ");

    // The same proposals with the empty grid list of a medium pipeline result: the observer
    // still runs and finds it.
    auto found = stripes::detect<stripes::kMedium>(scanner.stripe_detector, image.view());
    ASSERT_TRUE(found.has_value());
    const Pipeline pipeline = pipeline_with(found->proposals);
    const auto listed = recover(scanner, image.view(), format::EAN8, &pipeline);
    ASSERT_TRUE(listed.returned.has_value());
    EXPECT_EQ(texts(listed.reads), "EAN8:96385074 ");

    // A grid list that holds proposals stands in for the observer: one beside the symbol finds
    // nothing.
    Pipeline elsewhere = pipeline_with(found->proposals);
    elsewhere.grid_proposals->push_back(
        Envelope{Quad{{Point{10, 10}, Point{110, 10}, Point{110, 30}, Point{10, 30}}}, 0.0});
    const auto beside = recover(scanner, image.view(), format::EAN8, &elsewhere);
    ASSERT_TRUE(beside.returned.has_value());
    EXPECT_EQ(texts(beside.reads), "");
}

// A short code is taken from the first proposals only when at least 4 lines read it, and only
// where it overlaps no read taken before it.
TEST(MediumLinearRecovery, ShortCodesNeedFourLinesAndNoOverlap) {
    TestImage image(480, 400, 235);
    const Drawn upper = fast_linear::testing::draw_symbol(image, "ean8", 240, 100, 2.0, 80.0);
    const Drawn lower = fast_linear::testing::draw_symbol(image, "ean8_digits", 240, 300, 2.0, 80.0);
    engine::Scanner scanner(engine::Mode::Medium);
    const auto run = [&](std::vector<Envelope> proposals) {
        const Pipeline pipeline = pipeline_with(std::move(proposals));
        auto out = recover(scanner, image.view(), format::EAN8, &pipeline);
        EXPECT_TRUE(out.returned.has_value());
        return out.reads;
    };
    // A box reaching 30 pixels into the symbol crosses it with 4 of its lines, 5 pixels less with 3.
    const auto four = run({box_from(upper, 110)});
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0].support, 4u);
    EXPECT_TRUE(run({box_from(upper, 115)}).empty());

    // Two boxes over one symbol give it once; boxes over two symbols give both.
    const auto once = run({box_from(upper, 20), box_from(upper, 30)});
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].text, "96385074");
    EXPECT_EQ(texts(run({box_from(upper, 20), box_from(lower, 220)})), "EAN8:96385074 EAN8:01234565 ");
}

// EAN-13 and UPC-A on inverted lines are taken only when the proposals agree on one symbol.
TEST(MediumLinearRecovery, InvertedRetailReadsMustAgreeOnOneSymbol) {
    engine::Scanner scanner(engine::Mode::Medium);
    for (const bool two : {false, true}) {
        TestImage image(480, 400, 235);
        fast_linear::testing::draw_symbol(image, "ean13_example", 240, 100, 2.0, 80.0);
        if (two) fast_linear::testing::draw_symbol(image, "ean13_lead1", 240, 300, 2.0, 80.0);
        for (auto& p : image.pixels) p = static_cast<std::uint8_t>(255 - p);
        const auto out = recover(scanner, image.view(), format::EAN13 | format::UPCA);
        ASSERT_TRUE(out.returned.has_value());
        EXPECT_EQ(texts(out.reads), two ? "" : "EAN13:5901234123457 ") << two;
    }
}

// The source-line cache lives for one call: a second image in the same buffer, swept along the
// same proposals, is sampled afresh.
TEST(MediumLinearRecovery, NoSampledLineOutlivesTheCall) {
    TestImage image(480, 240, 235);
    const Drawn d = fast_linear::testing::draw_symbol(image, "c128_hello", 240, 120, 2.0, 80.0);
    const Pipeline pipeline = pipeline_with({Envelope{d.outline(12.0), 1.0}});
    engine::Scanner scanner(engine::Mode::Medium);
    const auto first = recover(scanner, image.view(), format::Code128, &pipeline);
    ASSERT_TRUE(first.returned.has_value());
    EXPECT_EQ(texts(first.reads), "Code128:Hello, World! ");
    EXPECT_TRUE(cache_closed(scanner));

    std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t{235});
    const auto second = recover(scanner, image.view(), format::Code128, &pipeline);
    ASSERT_TRUE(second.returned.has_value());
    EXPECT_EQ(texts(second.reads), "");

    // An error inside the scope closes it too.
    sampling::ImageView bad = image.view();
    bad.channels = 2;
    const auto failed = recover(scanner, bad, format::Code128);
    ASSERT_FALSE(failed.returned.has_value());
    EXPECT_EQ(failed.returned.error(), sampling::Error::Channels);
    EXPECT_TRUE(cache_closed(scanner));
}

// DataBar Expanded alone is proposed by the quick stripe detector (and, when that reads nothing,
// by the full one).
TEST(MediumLinearRecovery, ReadsDataBarExpandedAlone) {
    const auto& symbol = multiformat::databar::testing::symbol("exp-general");
    ASSERT_EQ(symbol.rows.size(), 1u);
    TestImage image(560, 200, 235);
    stripes::testing::draw_ean13(image, symbol.rows[0], 280, 100, 2.0, 80.0, 0.0);
    engine::Scanner scanner(engine::Mode::Medium);
    const auto out = recover(scanner, image.view(), format::DataBarExpanded);
    ASSERT_TRUE(out.returned.has_value());
    EXPECT_EQ(texts(out.reads), "DataBarExpanded:" + symbol.text + " ");
}

// Without keep-regions the passes' regions are dropped; the reads are the same.
TEST(MediumLinearRecovery, RegionsOfThePassesOnlyWhenKept) {
    TestImage image(480, 240, 235);
    const Drawn d = fast_linear::testing::draw_symbol(image, "c39_code39", 240, 120, 2.0, 80.0);
    // The second proposal lies on blank paper and becomes a region.
    const Pipeline pipeline = pipeline_with(
        {Envelope{d.outline(12.0), 1.0}, Envelope{Quad{{Point{10, 10}, Point{90, 10}, Point{90, 40}, Point{10, 40}}}, 1.0}});
    engine::Scanner scanner(engine::Mode::Medium);
    const auto kept = recover(scanner, image.view(), format::Code39, &pipeline, true);
    const auto dropped = recover(scanner, image.view(), format::Code39, &pipeline, false);
    ASSERT_TRUE(kept.returned.has_value() && dropped.returned.has_value());
    EXPECT_EQ(texts(kept.reads), "Code39:CODE39 ");
    EXPECT_EQ(texts(dropped.reads), texts(kept.reads));
    EXPECT_FALSE(kept.regions.empty());
    EXPECT_TRUE(std::all_of(kept.regions.begin(), kept.regions.end(),
                            [](const read::Region& r) { return r.format == "Unknown"; }));
    EXPECT_TRUE(dropped.regions.empty());
}

// An EAN-8 on the fifth proposal, past the four the short passes try: only the full-resolution
// crops of an image whose longest side exceeds 768 pixels find it.
TEST(MediumLinearRecovery, ShortCropsOnlyInLargeImages) {
    for (const std::uint64_t width : {800u, 768u}) {
        TestImage image(width, 600, 235);
        const Drawn d = fast_linear::testing::draw_symbol(image, "ean8", 420, 330, 1.5, 50.0);
        std::vector<Envelope> proposals;
        for (int i = 0; i < 4; ++i) {
            const double y = 20 + 40 * i;
            proposals.push_back(Envelope{Quad{{Point{20, y}, Point{120, y}, Point{120, y + 20}, Point{20, y + 20}}}, 0.5});
        }
        proposals.push_back(Envelope{d.outline(6.0), 0.9});
        const Pipeline pipeline = pipeline_with(proposals);
        engine::Scanner scanner(engine::Mode::Medium);
        const auto out = recover(scanner, image.view(), format::EAN8, &pipeline);
        ASSERT_TRUE(out.returned.has_value());
        EXPECT_EQ(texts(out.reads), width > 768 ? "EAN8:96385074 " : "") << width;
    }
}

// A blurred Code 128 that only the restored lines of the bar-code pass read. Beside an earlier
// read of the same text that overlaps it and that the image does not bridge, the new read only
// repeats it: it becomes a returned region (kept or not), and the earlier read stays.
TEST(MediumLinearRecovery, BarCodesOnRestoredLinesAndTheirReturnedRegions) {
    TestImage sharp(480, 240, 235);
    const Drawn d = fast_linear::testing::draw_symbol(sharp, "c128_hello", 240, 120, 2.0, 80.0);
    const TestImage image = fast_linear::testing::blur_rows(sharp, 1.4);
    const Pipeline pipeline = pipeline_with({Envelope{d.outline(12.0), 1.0}});
    engine::Scanner scanner(engine::Mode::Medium);

    const auto alone = recover(scanner, image.view(), format::Code128, &pipeline);
    ASSERT_TRUE(alone.returned.has_value());
    EXPECT_EQ(texts(alone.reads), "Code128:Hello, World! ");
    EXPECT_TRUE(alone.returned->empty());

    read::Read earlier;
    earlier.format = "Code128";
    earlier.text = "Hello, World!";
    earlier.support = 5;
    Quad shifted = d.outline();
    for (Point& c : shifted.corners) c.x -= 200;
    earlier.polygon = shifted.coordinates();
    for (const bool keep : {true, false}) {
        const auto out = recover(scanner, image.view(), format::Code128, &pipeline, keep, {earlier});
        ASSERT_TRUE(out.returned.has_value());
        ASSERT_EQ(out.reads.size(), 1u);
        EXPECT_EQ(out.reads[0].polygon, earlier.polygon);
        ASSERT_EQ(out.returned->size(), 1u) << keep;
        EXPECT_EQ((*out.returned)[0].format, "Code128");
        EXPECT_EQ((*out.returned)[0].text, "Hello, World!");
        EXPECT_EQ(out.regions.empty(), !keep);
    }
}

}  // namespace
}  // namespace brontive::formats
