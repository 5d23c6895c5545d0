// The medium pipeline's recovery passes on rendered EAN-13 images: a clean symbol is read by the
// core scan; echoed, blurred and noisy ones each by the one pass made for them (proposal
// recovery, unread crops, the deblurred rescan, the restored region, the downscaled rescan), and
// never as other digits.
#include <gtest/gtest.h>

#include <random>

#include "core/modes.h"
#include "engine/fast_linear/images.h"
#include "engine/modes.h"
#include "engine/pipeline/deblur.h"
#include "engine/pipeline/evidence.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/rescans.h"
#include "engine/pipeline/retail_collector.h"
#include "multiformat/linear/symbols.h"
#include "brontive.h"

namespace brontive::pipeline {
namespace {

using fast_linear::testing::echoed;
using fast_linear::testing::TestImage;

std::string digits_text(const frame::Barcode& b) {
    std::string s;
    for (auto d : b.digits) s.push_back(static_cast<char>('0' + d));
    return s;
}

void expect_only_the_deblurred_rescan_reads(const TestImage& image);

TEST(PipelineRecovery, EchoedSymbolReadsThroughTheDeblurredRescan) {
    TestImage image(520, 200, 235);
    fast_linear::testing::draw_symbol(image, "ean13_lead1", 260, 100, 3.0, 110.0);
    engine::Scanner scanner(engine::Mode::Medium);
    const Flags flags{};
    auto clean = scan<kMedium>(scanner, image.view(), flags, {}, true, false);
    ASSERT_TRUE(clean.has_value());
    ASSERT_EQ(clean->scan.frame.barcodes.size(), 1u);
    EXPECT_EQ(digits_text(clean->scan.frame.barcodes[0]), "1234567890128");

    // Echo and blur strengths that the core scan cannot read, each recovered by one pass: the
    // proposal recovery (which also runs in rescans, with recovery off), the unread-crop rescan and
    // the deblurred rescan; the passes before each have found nothing.
    struct Case {
        double sigma;
        int shift;
        bool read_in_rescans;
    };
    for (const Case& c : {Case{1.5, 3, true}, Case{2.0, 2, false}, Case{2.0, 3, false}}) {
        const TestImage doubled = fast_linear::testing::blur_rows(echoed(image, c.shift), c.sigma);
        auto found = scan<kMedium>(scanner, doubled.view(), flags, {}, true, false);
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->scan.frame.barcodes.size(), 1u) << c.sigma << " " << c.shift;
        EXPECT_EQ(digits_text(found->scan.frame.barcodes[0]), "1234567890128");
        EXPECT_TRUE(found->scan.frame.barcodes[0].candidate_indices.empty());
        auto rescan = scan_prepared<kMedium>(scanner, doubled.view(), flags, {}, kMergePrimary, kNoShortRetail, kNoRecoveryPasses);
        ASSERT_TRUE(rescan.has_value());
        EXPECT_EQ(rescan->scan.frame.barcodes.size(), c.read_in_rescans ? 1u : 0u) << c.sigma << " " << c.shift;
    }
    // The strongest echo and blur: the passes before the deblurred rescan read nothing, the
    // deblurred rescan alone reads it (checked below, beside the other passes' checks).
    expect_only_the_deblurred_rescan_reads(fast_linear::testing::blur_rows(echoed(image, 3), 2.0));
}

// A 4-pixel echo under a 1.5 blur: every line of the proposal sweep with contrast restoration 1.0
// decodes 8240161890122 from the restored profile only (no unrestored line reads it), support 13,
// and neither source check refutes it. The proposal pass refuses a read that no unrestored line
// saw; a miss would be acceptable here, other digits are not.
TEST(PipelineRecovery, FourPixelEchoNeverReadsAsOtherDigits) {
    TestImage image(520, 200, 235);
    fast_linear::testing::draw_symbol(image, "ean13_lead1", 260, 100, 3.0, 110.0);
    engine::Scanner scanner(engine::Mode::Medium);
    const Flags flags{};
    const TestImage doubled = fast_linear::testing::blur_rows(echoed(image, 4), 1.5);
    auto found = scan<kMedium>(scanner, doubled.view(), flags, {}, true, false);
    ASSERT_TRUE(found.has_value());
    for (const auto& b : found->scan.frame.barcodes) EXPECT_EQ(digits_text(b), "1234567890128");

    // The same image as a host scans it: medium, EAN-13 alone, no add-ons.
    const brontive_options options{BRONTIVE_MODE_MEDIUM, BRONTIVE_FORMAT_EAN13, 0};
    std::uint64_t host = 0, result = 0;
    ASSERT_EQ(brontive_scanner_create(&options, &host, nullptr), BRONTIVE_STATUS_OK);
    const brontive_image record{doubled.pixels.data(), doubled.pixels.size(), doubled.width, doubled.height, 1, 0};
    char message[BRONTIVE_ERROR_BUFFER_SIZE];
    ASSERT_EQ(brontive_scan(host, &record, nullptr, &result, message), BRONTIVE_STATUS_OK);
    std::size_t count = 0;
    ASSERT_EQ(brontive_result_count(result, &count), BRONTIVE_STATUS_OK);
    for (std::size_t i = 0; i < count; ++i) {
        brontive_barcode_info info;
        ASSERT_EQ(brontive_result_barcode(result, i, &info), BRONTIVE_STATUS_OK);
        std::string text(info.text_len + 1, '\0');
        ASSERT_EQ(brontive_result_copy(result, i, BRONTIVE_COPY_TEXT, text.data(), text.size()), BRONTIVE_STATUS_OK);
        text.resize(info.text_len);
        EXPECT_EQ(text, "1234567890128");
    }
    brontive_result_destroy(result);
    brontive_scanner_destroy(host);
}

// Echoes of about 1.3 modules under a blur, each of which once read as other digits through the
// proposal pass: restored sweeps that no unrestored line supports (the contrast run and the wide
// contrast run), and an unrestored evidence read that the high-pass run contests with the right
// digits in the same place. None may read as other digits; the ones that later passes read right
// must still read.
TEST(PipelineRecovery, EchoedAndBlurredSymbolsReadRightOrNotAtAll) {
    struct Case {
        const char* id;
        std::uint64_t width;
        double module;
        int shift;
        double sigma;
        bool reads;
    };
    engine::Scanner scanner(engine::Mode::Medium);
    const Flags flags{};
    for (const Case& c : {Case{"ean13_lead1", 520, 3.0, 4, 1.5, true}, Case{"ean13_lead9", 460, 3.0, 4, 1.5, true},
                          Case{"ean13_lead9", 520, 3.0, 4, 1.5, true}, Case{"ean13_lead9", 640, 4.0, 5, 1.5, false},
                          Case{"ean13_lead1", 460, 3.0, 4, 1.0, true}, Case{"ean13_lead4", 460, 3.0, 5, 1.5, true}}) {
        const std::string want = multiformat::linear::testing::symbol(c.id).text;
        TestImage image(c.width, 200, 235);
        fast_linear::testing::draw_symbol(image, c.id, static_cast<double>(c.width) / 2, 100, c.module, 110.0);
        const TestImage doubled = fast_linear::testing::blur_rows(echoed(image, c.shift), c.sigma);
        auto found = scan<kMedium>(scanner, doubled.view(), flags, {}, true, false);
        ASSERT_TRUE(found.has_value());
        const auto& barcodes = found->scan.frame.barcodes;
        for (const auto& b : barcodes) EXPECT_EQ(digits_text(b), want) << c.id << " " << c.width;
        if (c.reads) {
            EXPECT_EQ(barcodes.size(), 1u) << c.id << " " << c.width;
        }
    }
}

// The services the medium stage driver lends its passes when only EAN-13 and UPC-A are selected:
// crops and reduced images scanned by the stage driver with retail and recovery off, and the
// source checks with the scanner's line sampler.
restoration::Services driver_services(engine::Scanner& scanner, const Flags& flags) {
    restoration::Services services;
    const auto nested = [&scanner, flags](const sampling::ImageView& image, std::span<const Quad> hints,
                                          bool merge) -> Expected<restoration::Rescanned, sampling::Error> {
        auto found = scan_prepared<kMedium>(scanner, image, flags, hints, merge, kNoShortRetail, kNoRecoveryPasses);
        if (!found) return unexpected(found.error());
        return restoration::Rescanned{std::move(found->scan.frame.barcodes), found->scan.frame.unfinished};
    };
    services.nested = nested;
    services.crop = [nested](const sampling::ImageView& crop, std::span<const Quad> hints, const Quad&, bool merge) {
        return nested(crop, hints, merge);
    };
    services.agrees = source_evidence::recovered_ean_source_agreement;
    services.contradicted = [&scanner](const sampling::ImageView& source, const Quad& polygon,
                                       const restoration::Digits& digits) {
        return source_evidence::source_contradiction(source, polygon, digits, scanner.sampler<sampling::kMedium>());
    };
    return services;
}

// Scans the image whole and with the recovery cascade off (core scan, rescans, detail search and
// proposal passes), then runs one pass on its own on the frame of the latter with the stage
// driver's services: the scan without the cascade reads nothing, and the pass alone reads the
// whole scan's barcode exactly (once finished as the driver finishes its list).
template <class Pass>
void expect_only_the_pass_reads(const TestImage& image, Pass pass) {
    engine::Scanner scanner(engine::Mode::Medium);
    const Flags flags{};
    auto found = scan<kMedium>(scanner, image.view(), flags, {}, true, false);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->scan.frame.barcodes.size(), 1u);
    const frame::Barcode& whole = found->scan.frame.barcodes[0];
    EXPECT_EQ(digits_text(whole), "1234567890128");

    auto plain = scan_prepared<kMedium>(scanner, image.view(), flags, {}, kMergePrimary, kNoShortRetail, kNoRecoveryPasses);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->scan.frame.barcodes.empty());

    const restoration::Services services = driver_services(scanner, flags);
    const std::vector<CandidateEvidence> evidence =
        candidate_evidence<candidate_scanner::kMedium>(plain->scan.frame.candidates);
    std::vector<frame::Barcode> primary;
    bool unfinished = false;
    restoration::Workspace work;
    const std::span<const Envelope> proposals(plain->proposals);
    EXPECT_EQ(pass(work, services, proposals, PassFrame{primary, unfinished, evidence}), sampling::kNoErrorStatus);
    ASSERT_EQ(primary.size(), 1u);
    EXPECT_EQ(digits_text(primary[0]), "1234567890128");
    finish_primary<kMedium>(primary, image.view(), true, false);
    ASSERT_EQ(primary.size(), 1u);
    EXPECT_EQ(primary[0].polygon, whole.polygon);
    EXPECT_EQ(primary[0].support, whole.support);
}

// One region of a crop or a deblurred raster scanned by the medium core under the policy built
// for it, as the stage driver does.
Expected<restoration::Rescanned, sampling::Error> scan_one_region(const sampling::ImageView& raster,
                                                                  const Envelope& region, const Flags& flags) {
    region_scan::RegionScanner<candidate_scanner::kMedium> core;
    engine::prepare_collector(core.scanner.collector, false);
    const Envelope one[] = {region};
    const Quad quads[] = {region.quad};
    auto found = core.scan(raster, quads, scan_policy(raster, one, flags));
    if (!found) return unexpected(found.error());
    return restoration::Rescanned{std::move(found->frame.barcodes), found->frame.unfinished};
}

// The deblurred rescan on its own, and the earlier recovery passes on their own, each over the
// frame of the scan without the cascade: only the deblurred rescan reads the image.
void expect_only_the_deblurred_rescan_reads(const TestImage& image) {
    const Flags flags{};
    expect_only_the_pass_reads(image, [&](restoration::Workspace&, const restoration::Services& services,
                                          std::span<const Envelope> proposals, PassFrame pass_frame) {
        const deblur::Rescan rescan = [&](const sampling::ImageView& raster, const Envelope& region)
            -> Expected<std::vector<frame::Barcode>, sampling::Error> {
            auto found = scan_one_region(raster, region, flags);
            if (!found) return unexpected(found.error());
            return std::move(found->barcodes);
        };
        const deblur::Contradiction contradicted = [&](const Quad& polygon, const restoration::Digits& digits) {
            return services.contradicted(image.view(), polygon, digits);
        };
        deblur::Workspace work;
        return deblur::recover_deblurred_crops(work, image.view(), proposals, pass_frame.primary, rescan,
                                               contradicted);
    });
    engine::Scanner scanner(engine::Mode::Medium);
    auto plain = scan_prepared<kMedium>(scanner, image.view(), flags, {}, kMergePrimary, kNoShortRetail, kNoRecoveryPasses);
    ASSERT_TRUE(plain.has_value());
    restoration::Services services = driver_services(scanner, flags);
    services.one_region = [&](const sampling::ImageView& crop, const Envelope& region, std::span<const Quad>) {
        return scan_one_region(crop, region, flags);
    };
    const std::vector<CandidateEvidence> evidence =
        candidate_evidence<candidate_scanner::kMedium>(plain->scan.frame.candidates);
    std::vector<frame::Barcode> primary;
    bool unfinished = false;
    restoration::Workspace work;
    const PassFrame frame{primary, unfinished, evidence};
    EXPECT_EQ(restoration::recover_restored_regions(kMediumPasses, work, services, image.view(), {},
                                                    plain->proposals, frame, false),
              sampling::kNoErrorStatus);
    EXPECT_TRUE(primary.empty());
    EXPECT_EQ(recover_unread_crops(kMediumPasses, work, services, image.view(), {}, plain->proposals, frame),
              sampling::kNoErrorStatus);
    EXPECT_TRUE(primary.empty());
}

// A 5-pixel echo under a 1.5 blur (3 px modules): the proposal pass's sweeps see the symbol only
// on restored profiles and refuse it; the unsharp crop of the region the candidate saw guard
// patterns in, rescanned by the stage driver, reads it.
TEST(PipelineRecovery, EchoedSymbolReadsOnlyThroughTheRestoredRegion) {
    TestImage image(520, 200, 235);
    fast_linear::testing::draw_symbol(image, "ean13_lead1", 260, 100, 3.0, 110.0);
    const TestImage doubled = fast_linear::testing::blur_rows(echoed(image, 5), 1.5);
    expect_only_the_pass_reads(doubled, [&](restoration::Workspace& work, const restoration::Services& services,
                                            std::span<const Envelope> proposals, PassFrame frame) {
        return restoration::recover_restored_regions(kMediumPasses, work, services, doubled.view(), {}, proposals,
                                                     frame, false);
    });
}

// Gaussian-like noise of deviation `sigma` (the sum of four uniform variates, from a fixed seed),
// clamped to bytes.
TestImage noisy(const TestImage& image, double sigma, std::uint32_t seed) {
    TestImage out = image;
    std::mt19937 rng(seed);
    const auto uniform = [&] { return static_cast<double>(rng()) / 4294967296.0 - 0.5; };
    for (std::uint8_t& p : out.pixels) {
        const double n = (uniform() + uniform() + uniform() + uniform()) * std::sqrt(3.0) * sigma;
        p = static_cast<std::uint8_t>(std::clamp(std::round(p + n), 0.0, 255.0));
    }
    return out;
}

// A 1600 px wide photo of a small blurred symbol under heavy noise: the full-size scans and every
// pass before the downscaled rescan read nothing, while the image reduced to 768 px averages the
// noise away and reads.
TEST(PipelineRecovery, NoisyWidePhotoReadsOnlyThroughTheDownscaledRescan) {
    TestImage image(1600, 300, 235);
    fast_linear::testing::draw_symbol(image, "ean13_lead1", 800, 150, 4.0, 160.0);
    const TestImage photo = noisy(fast_linear::testing::blur_rows(image, 2.5), 50.0, 12);
    expect_only_the_pass_reads(photo, [&](restoration::Workspace& work, const restoration::Services& services,
                                          std::span<const Envelope>, PassFrame frame) {
        return recover_downscaled(kMediumPasses, work, services, photo.view(), {}, frame);
    });
}

}  // namespace
}  // namespace brontive::pipeline
