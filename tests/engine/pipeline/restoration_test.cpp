// Restoration passes and the crop and downscaled rescans: the gray reduction, the unsharp
// restoration, crop boxes and views, and the passes' choice of regions, budgets and admission,
// with the nested scans replaced by recording stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/modes.h"
#include "engine/pipeline/rescans.h"
#include "engine/pipeline/restoration.h"

namespace brontive::restoration {
namespace {

Quad box(double x0, double y0, double x1, double y1) {
    return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

TEST(Restoration, ReductionAveragesBoxesAndKeepsThreePixels) {
    // Colour pixels (103, 100, 100): 77 R + 150 G + 29 B = 256 * 100 + 231, truncated to 100.
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 4 * 2; ++i) rgb.insert(rgb.end(), {103, 100, 100});
    GrayImage out;
    reduce_gray(sampling::ImageView{rgb.data(), rgb.size(), 4, 2, 3, 12}, 0.5, out);
    EXPECT_EQ(out.width, 3u);  // floor(2) raised to 3
    EXPECT_EQ(out.height, 3u);
    for (std::uint8_t v : out.pixels) EXPECT_EQ(v, 100);

    // A gray ramp halved: each output averages a 2 x 2 box, rounding half up.
    std::vector<std::uint8_t> gray(8 * 6);
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<std::uint8_t>((i % 8) * 10 + 1);
    reduce_gray(sampling::ImageView{gray.data(), gray.size(), 8, 6, 1, 8}, 0.5, out);
    ASSERT_EQ(out.width, 4u);
    ASSERT_EQ(out.height, 3u);
    EXPECT_EQ(out.pixels[0], 6);   // (1 + 11) / 2
    EXPECT_EQ(out.pixels[3], 66);  // (61 + 71) / 2
    // A scale below 3 / W still gives 3 columns, each over the source's last pixels at least.
    reduce_gray(sampling::ImageView{gray.data(), gray.size(), 8, 6, 1, 8}, 0.1, out);
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.pixels[2], 71);
}

// The reduction as its definition reads, output pixel by output pixel: the source box of each,
// its truncated gray summed and averaged with rounding half up.
GrayImage reduced_by_definition(const sampling::ImageView& image, double scale) {
    const auto side = [&](std::uint64_t n) {
        return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(scale * static_cast<double>(n))), 3);
    };
    const auto span = [&](std::uint64_t i, std::uint64_t n) {
        const std::uint64_t first = std::min(static_cast<std::uint64_t>(std::floor(static_cast<double>(i) / scale)), n - 1);
        const auto end = static_cast<std::uint64_t>(std::ceil(static_cast<double>(i + 1) / scale));
        return std::pair{first, std::max(std::min(end, n), first + 1)};
    };
    GrayImage out;
    out.width = side(image.width);
    out.height = side(image.height);
    for (std::uint64_t r = 0; r < out.height; ++r)
        for (std::uint64_t i = 0; i < out.width; ++i) {
            const auto [y0, y1] = span(r, image.height);
            const auto [x0, x1] = span(i, image.width);
            std::uint64_t sum = 0;
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const std::uint8_t* p = image.data + y * image.stride + x * image.channels;
                    sum += image.channels == 1 || image.equal_colours ? p[0] : (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
                }
            const std::uint64_t n = (x1 - x0) * (y1 - y0);
            out.pixels.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>((sum + n / 2) / n, 255)));
        }
    return out;
}

TEST(Restoration, ReductionMatchesItsDefinitionAtEveryScale) {
    // Gray, colour and packed gray rows with padding; scales that halve, that leave boxes of
    // uneven widths overlapping, and that fall below three pixels a side.
    std::mt19937 random(11);
    GrayImage out;
    struct Form {
        std::uint64_t channels;
        bool equal_colours;
    };
    for (const auto& [w, h] : {std::pair{3, 3}, {8, 6}, {17, 5}, {40, 29}, {64, 64}})
        for (const Form form : {Form{1, false}, Form{3, false}, Form{4, false}, Form{4, true}})
            for (const double scale : {1.0, 0.5, 0.37, 0.21, 0.05}) {
                const std::size_t stride = static_cast<std::size_t>(w) * form.channels + 5;
                std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(h));
                for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(random() % 256);
                if (form.equal_colours)
                    for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
                        for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
                            std::uint8_t* p = pixels.data() + y * stride + 4 * x;
                            p[1] = p[2] = p[0];
                        }
                const sampling::ImageView view{pixels.data(), pixels.size(), static_cast<std::uint64_t>(w),
                                               static_cast<std::uint64_t>(h), form.channels, stride,
                                               form.equal_colours};
                reduce_gray(view, scale, out);
                const GrayImage expected = reduced_by_definition(view, scale);
                EXPECT_EQ(out.width, expected.width);
                EXPECT_EQ(out.height, expected.height);
                EXPECT_EQ(out.pixels, expected.pixels)
                    << w << "x" << h << "x" << form.channels << (form.equal_colours ? " equal" : "") << " at " << scale;
            }
}

TEST(Restoration, UnsharpRestorationSharpensEdgesAndKeepsFlatAreas) {
    std::vector<std::uint8_t> flat(7 * 5, 93), out;
    std::vector<std::uint32_t> scratch;
    restore_with_kernel<kRestoreKernel>(sampling::ImageView{flat.data(), flat.size(), 7, 5, 1, 7}, out, scratch);
    EXPECT_EQ(out, flat);

    // A step from 50 to 200: the dark side darkens and the light side lightens next to the edge,
    // clamped to bytes; the smoothed crop kernel does the same over a wider reach.
    std::vector<std::uint8_t> step(10 * 3);
    for (std::size_t i = 0; i < step.size(); ++i) step[i] = (i % 10) < 5 ? 50 : 200;
    const sampling::ImageView view{step.data(), step.size(), 10, 3, 1, 10};
    restore_with_kernel<kRestoreKernel>(view, out, scratch);
    // Column 4: s = (50 * 11 + 200 * 5 + 128) / 16 = 98 (integer), out = (250 - 294 + 1) / 2 = -21 -> 0.
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 255);
    EXPECT_EQ(out[0], 50);
    restore_with_kernel<kSmoothKernel>(view, out, scratch);
    EXPECT_LT(out[2], 50);
    EXPECT_GT(out[7], 200);

    // Colour input rounds its gray: (25831 + 128) >> 8 = 101, where the reduction truncates to 100.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 9; ++i) rgba.insert(rgba.end(), {103, 100, 100, 0});
    restore_with_kernel<kRestoreKernel>(sampling::ImageView{rgba.data(), rgba.size(), 3, 3, 4, 12}, out, scratch);
    EXPECT_EQ(out, std::vector<std::uint8_t>(9, 101));
}

// The restoration as its definition reads, pixel by pixel with clamped neighbours.
std::vector<std::uint8_t> restored_by_definition(const sampling::ImageView& image, std::span<const std::uint32_t> kernel) {
    const auto w = static_cast<std::int64_t>(image.width), h = static_cast<std::int64_t>(image.height);
    const auto n = static_cast<std::int64_t>(kernel.size());
    const auto gray = [&](std::int64_t x, std::int64_t y) -> std::uint64_t {
        x = std::clamp<std::int64_t>(x, 0, w - 1);
        y = std::clamp<std::int64_t>(y, 0, h - 1);
        const std::uint8_t* p = image.data + y * static_cast<std::int64_t>(image.stride) + x * static_cast<std::int64_t>(image.channels);
        return image.channels == 1 ? p[0] : (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
    };
    std::uint64_t total = 0;
    for (std::uint32_t k : kernel) total += k;
    std::vector<std::uint8_t> out;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint64_t v = 0;
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < n; ++j)
                    v += std::uint64_t{kernel[static_cast<std::size_t>(i)]} * kernel[static_cast<std::size_t>(j)] *
                         gray(x + j - n / 2, y + i - n / 2);
            const auto s = static_cast<std::int64_t>((v + total * total / 2) / (total * total));
            const auto g = static_cast<std::int64_t>(gray(x, y));
            out.push_back(static_cast<std::uint8_t>(std::clamp<std::int64_t>((5 * g - 3 * s + 1) / 2, 0, 255)));
        }
    return out;
}

TEST(Restoration, UnsharpRestorationMatchesItsDefinitionAtEverySize) {
    // Sizes below, at and above the kernels' reach, gray and colour rows with padding.
    std::mt19937 random(7);
    std::vector<std::uint8_t> out;
    std::vector<std::uint32_t> scratch;
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {4, 9}, {9, 4}, {5, 5}, {10, 11}, {23, 17}})
        for (const int channels : {1, 3, 4}) {
            const std::size_t stride = static_cast<std::size_t>(w * channels + 3);
            std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(h));
            for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 256 : 128);
            const sampling::ImageView view{pixels.data(), pixels.size(), static_cast<std::uint64_t>(w),
                                           static_cast<std::uint64_t>(h), static_cast<std::uint64_t>(channels), stride};
            restore_with_kernel<kRestoreKernel>(view, out, scratch);
            EXPECT_EQ(out, restored_by_definition(view, kRestoreKernel)) << w << "x" << h << "x" << channels;
            restore_with_kernel<kSmoothKernel>(view, out, scratch);
            EXPECT_EQ(out, restored_by_definition(view, kSmoothKernel)) << w << "x" << h << "x" << channels;
        }
}

TEST(Restoration, CropBoxesClampToTheImageAndViewsBorrowTheRest) {
    // 0.2 of the extent plus 4 px on each side.
    const CropBox inner = crop_box(box(50, 40, 100, 60), 200, 100);
    EXPECT_EQ(inner.x0, 36u);
    EXPECT_EQ(inner.x1, 114u);
    EXPECT_EQ(inner.y0, 32u);
    EXPECT_EQ(inner.y1, 68u);
    const CropBox edge = crop_box(box(-10, 90, 30, 120), 200, 100);
    EXPECT_EQ(edge.x0, 0u);
    EXPECT_EQ(edge.y1, 100u);
    const CropBox outside = crop_box(box(300, 10, 310, 20), 200, 100);
    EXPECT_EQ(outside.width(), 0u);

    std::vector<std::uint8_t> pixels(200 * 100 * 3);
    const sampling::ImageView image{pixels.data(), pixels.size(), 200, 100, 3, 600};
    const sampling::ImageView view = crop_view(image, inner);
    EXPECT_EQ(view.data, pixels.data() + 36 * 3 + 32 * 600);
    EXPECT_EQ(view.length, pixels.size() - (36 * 3 + 32 * 600));
    EXPECT_EQ(view.stride, 600u);
    EXPECT_FALSE(sampling::layout_error(view).has_value());
}

frame::Barcode barcode(const Quad& polygon, std::uint64_t support, std::uint8_t lead) {
    frame::Barcode b;
    b.polygon = polygon;
    b.support = support;
    b.digits.fill(3);
    b.digits[0] = lead;
    return b;
}

// Stand-in scans that record what they were asked and answer queued barcodes in crop pixels.
struct Stage {
    std::vector<std::uint64_t> areas;   // width x height of each scanned image
    std::vector<std::vector<Quad>> hints;
    std::vector<Rescanned> answers;
    bool contradict = false;
    bool agree = true;
    Services services() {
        Services s;
        const auto answer = [this](const sampling::ImageView& image,
                                   std::span<const Quad> h) -> Expected<Rescanned, sampling::Error> {
            areas.push_back(image.width * image.height);
            hints.emplace_back(h.begin(), h.end());
            if (areas.size() > answers.size()) return Rescanned{};
            return answers[areas.size() - 1];
        };
        s.crop = [answer](const sampling::ImageView& i, std::span<const Quad> h, const Quad&, bool) {
            return answer(i, h);
        };
        s.nested = [answer](const sampling::ImageView& i, std::span<const Quad> h, bool) { return answer(i, h); };
        s.one_region = [answer](const sampling::ImageView& i, const Envelope&, std::span<const Quad> h) {
            return answer(i, h);
        };
        s.threshold = [answer](const sampling::ImageView& i, std::span<const Quad> q, const pipeline::ThresholdLimits&) {
            return answer(i, q);
        };
        s.contradicted = [this](const sampling::ImageView&, const Quad&, const Digits&) -> Expected<bool, sampling::Error> {
            return contradict;
        };
        s.agrees = [this](const sampling::ImageView&, const Quad&, const Digits&) { return agree; };
        return s;
    }
};

struct Scene {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(1000 * 600, 200);
    sampling::ImageView image{pixels.data(), pixels.size(), 1000, 600, 1, 1000};
    std::vector<frame::Barcode> primary;
    bool unfinished = false;
    std::vector<pipeline::CandidateEvidence> candidates;
    pipeline::PassFrame frame() { return {primary, unfinished, candidates}; }
};

pipeline::CandidateEvidence guards(std::uint64_t n, bool tracks = false) {
    pipeline::CandidateEvidence c;
    c.guard_pass = n;
    c.tracks = tracks;
    return c;
}

TEST(Restoration, RestoredRegionsFollowGuardPatternsBudgetsAndSupport) {
    Scene s;
    Workspace work;
    // 100 x 50 quads: crop boxes of 148 x 78 px.
    const std::vector<Envelope> proposals{{box(100, 100, 200, 150), 0.5},
                                          {box(400, 100, 500, 150), 0.5},
                                          {box(700, 100, 800, 150), 0.5},
                                          {box(100, 400, 200, 450), 0.5}};
    s.candidates = {guards(4), guards(9), guards(2), guards(12, true)};
    Stage stage;
    const std::vector<Quad> hints{box(410, 110, 420, 120)};
    // Region 1 first (9 guard patterns), then region 0; region 2 has too few, region 3 read.
    stage.answers = {Rescanned{{barcode(box(40, 20, 110, 60), 5, 1), barcode(box(40, 20, 110, 60), 4, 2)}, true},
                     Rescanned{{barcode(box(0, 0, 3, 3), 9, 3)}, false}};
    EXPECT_EQ(recover_restored_regions(pipeline::kHighPasses, work, stage.services(), s.image, hints, proposals,
                                       s.frame(), false),
              9);
    ASSERT_EQ(stage.areas.size(), 2u);
    EXPECT_EQ(stage.areas[0], 148u * 78u);
    EXPECT_EQ(stage.hints[0][0][0].x, 410.0 - 376.0);  // hints move into the crop
    ASSERT_EQ(s.primary.size(), 1u);  // support 4 and a barcode outside its region are refused
    EXPECT_EQ(s.primary[0].digits[0], 1);
    EXPECT_EQ(s.primary[0].polygon[0].x, 416.0);
    EXPECT_FALSE(s.unfinished);  // a nested scan's unfinished flag is not carried over

    // The medium single-region request considers only the first region.
    Stage single;
    s.primary.clear();
    recover_restored_regions(pipeline::kMediumPasses, work, single.services(), s.image, hints, proposals, s.frame(),
                             true);
    EXPECT_EQ(single.areas.size(), 1u);
    // Crops of 400 x 456 and 428 x 428 px: both above medium's 131072; in high the first fits
    // 262144 and leaves too little for the second.
    const std::vector<Envelope> large{{box(100, 100, 380, 420), 0.5}, {box(600, 100, 900, 400), 0.5}};
    s.candidates = {guards(9), guards(8)};
    Stage budget;
    recover_restored_regions(pipeline::kMediumPasses, work, budget.services(), s.image, hints, large, s.frame(),
                             false);
    EXPECT_TRUE(budget.areas.empty());
    Stage budget_high;
    recover_restored_regions(pipeline::kHighPasses, work, budget_high.services(), s.image, hints, large, s.frame(),
                             false);
    EXPECT_EQ(budget_high.areas, (std::vector<std::uint64_t>{400u * 456u}));
}

TEST(Restoration, ThresholdPassScansTwoRegionsOnlyInTheHigherModes) {
    Scene s;
    const std::vector<Envelope> proposals{{box(100, 100, 200, 150), 0.5}, {box(400, 100, 500, 150), 0.5},
                                          {box(700, 100, 800, 150), 0.5}};
    s.candidates = {guards(1), guards(3), guards(2)};
    Stage stage;
    stage.answers = {Rescanned{{barcode(box(400, 100, 500, 150), 4, 5), barcode(box(405, 100, 500, 150), 4, 6),
                                barcode(box(700, 100, 800, 150), 3, 7)},
                               true}};
    EXPECT_EQ(recover_threshold_regions(pipeline::kMediumPasses, stage.services(), s.image, proposals, s.frame()), 9);
    EXPECT_TRUE(stage.hints.empty());
    EXPECT_EQ(recover_threshold_regions(pipeline::kVeryHighPasses, stage.services(), s.image, proposals, s.frame()), 9);
    ASSERT_EQ(stage.hints.size(), 1u);
    EXPECT_EQ(stage.hints[0], (std::vector<Quad>{proposals[1].quad, proposals[2].quad}));
    // Support 4 suffices; the second overlaps the admitted first; support 3 is refused.
    ASSERT_EQ(s.primary.size(), 1u);
    EXPECT_EQ(s.primary[0].digits[0], 5);
    EXPECT_TRUE(s.unfinished);

    // An invalid image ends the pass with its kind before any scan.
    sampling::ImageView narrow = s.image;
    narrow.length -= 1;
    EXPECT_EQ(recover_threshold_regions(pipeline::kHighPasses, stage.services(), narrow, proposals, s.frame()), 3);
}

TEST(Restoration, DownscaledRescanNeedsALongSideOf1600AndSourceAgreement) {
    std::vector<std::uint8_t> pixels(1600 * 200, 200);
    const sampling::ImageView wide{pixels.data(), pixels.size(), 1600, 200, 1, 1600};
    const sampling::ImageView narrower{pixels.data(), pixels.size(), 1599, 200, 1, 1599};
    std::vector<frame::Barcode> primary{barcode(box(0, 0, 10, 10), 5, 1)};
    bool unfinished = false;
    std::vector<pipeline::CandidateEvidence> candidates{guards(1, true)};
    Workspace work;
    Stage stage;
    stage.answers = {Rescanned{{barcode(box(500, 10, 600, 60), 3, 1),  // digits already read elsewhere
                                barcode(box(100, 10, 200, 60), 2, 2), barcode(box(100, 10, 200, 60), 3, 4)},
                               false}};
    const std::vector<Quad> hints{box(800, 100, 1600, 200)};
    EXPECT_EQ(pipeline::recover_downscaled(pipeline::kMediumPasses, work, stage.services(), narrower, hints,
                                           {primary, unfinished, candidates}),
              9);
    EXPECT_TRUE(stage.areas.empty());
    EXPECT_EQ(pipeline::recover_downscaled(pipeline::kLowPasses, work, stage.services(), wide, hints,
                                           {primary, unfinished, candidates}),
              9);
    EXPECT_TRUE(stage.areas.empty());
    EXPECT_EQ(pipeline::recover_downscaled(pipeline::kHighPasses, work, stage.services(), wide, hints,
                                           {primary, unfinished, candidates}),
              9);
    ASSERT_EQ(stage.areas.size(), 1u);
    EXPECT_EQ(stage.areas[0], 768u * 96u);
    EXPECT_DOUBLE_EQ(stage.hints[0][0][2].x, 768.0);
    ASSERT_EQ(primary.size(), 2u);
    EXPECT_EQ(primary[1].digits[0], 4);
    EXPECT_DOUBLE_EQ(primary[1].polygon[1].x, 200.0 / 0.48);

    // No candidate saw guard patterns or blur: nothing is rescanned. Disagreeing sources admit nothing.
    candidates = {guards(0)};
    Stage none;
    pipeline::recover_downscaled(pipeline::kMediumPasses, work, none.services(), wide, hints,
                                 {primary, unfinished, candidates});
    EXPECT_TRUE(none.areas.empty());
    candidates = {guards(2)};
    Stage doubt;
    doubt.agree = false;
    doubt.answers = stage.answers;
    doubt.answers[0].barcodes[2].digits[0] = 8;
    pipeline::recover_downscaled(pipeline::kMediumPasses, work, doubt.services(), wide, hints,
                                 {primary, unfinished, candidates});
    EXPECT_EQ(primary.size(), 2u);
}

TEST(Restoration, UnreadCropsTrySmoothedThenReducedCrops) {
    Scene s;
    Workspace work;
    // A small region (smoothed only) and a large one with a crop box of 824 x 600 px (reduced only).
    const std::vector<Envelope> proposals{{box(100, 100, 200, 150), 0.5}, {box(300, 50, 900, 550), 0.95}};
    s.candidates = {guards(5), guards(1)};
    Stage stage;
    // The smoothed crop yields nothing; the large region is reduced (to about 131072 px) and then,
    // as nothing is admitted, restored and scanned again.
    EXPECT_EQ(pipeline::recover_unread_crops(pipeline::kMediumPasses, work, stage.services(), s.image, {}, proposals,
                                             s.frame()),
              9);
    ASSERT_EQ(stage.areas.size(), 3u);
    EXPECT_EQ(stage.areas[0], 148u * 78u);
    EXPECT_NEAR(static_cast<double>(stage.areas[1]), 131072.0, 2000.0);
    EXPECT_EQ(stage.areas[2], stage.areas[1]);

    // A smoothed-crop barcode needs support 5 and lands in the primary list; the reduced step is
    // then skipped.
    Stage found;
    found.answers = {Rescanned{{barcode(box(14, 9, 114, 59), 4, 2), barcode(box(14, 9, 114, 59), 5, 3)}, true}};
    pipeline::recover_unread_crops(pipeline::kMediumPasses, work, found.services(), s.image, {}, proposals, s.frame());
    EXPECT_EQ(found.areas.size(), 1u);
    ASSERT_EQ(s.primary.size(), 1u);
    EXPECT_EQ(s.primary[0].digits[0], 3);
    EXPECT_EQ(s.primary[0].polygon[0].x, 90.0);
    EXPECT_TRUE(s.unfinished);

    // Only medium has the pass.
    Stage high;
    pipeline::recover_unread_crops(pipeline::kHighPasses, work, high.services(), s.image, {}, proposals, s.frame());
    EXPECT_TRUE(high.areas.empty());
}

TEST(Restoration, ReducedCropReadsMapBackAndMustBeNewAndAgree) {
    Scene s;
    s.primary = {barcode(box(900, 500, 950, 550), 5, 1)};
    Stage stage;
    const ReducedCrop crop{{}, 100, 100, 0.5, box(200, 200, 400, 300)};
    GrayImage reduced;
    reduce_gray(s.image, 0.1, reduced);
    stage.answers = {Rescanned{{barcode(box(50, 50, 150, 100), 3, 1),   // same digits far away
                                barcode(box(50, 50, 150, 100), 2, 2),   // support 2
                                barcode(box(0, 0, 20, 20), 9, 3),       // outside the region
                                barcode(box(50, 50, 150, 100), 3, 4)},  // admitted
                               true}};
    auto admitted = admit_reduced_reads(stage.services(), s.image, crop, reduced.view(), s.frame());
    ASSERT_TRUE(admitted.has_value());
    EXPECT_TRUE(*admitted);
    ASSERT_EQ(s.primary.size(), 2u);
    EXPECT_EQ(s.primary[1].digits[0], 4);
    EXPECT_EQ(s.primary[1].polygon[0], (Point{200, 200}));
    EXPECT_TRUE(s.unfinished);
    // The same read again touches the admitted one; a contradicted read is not admitted either.
    stage.areas.clear();
    stage.answers[0].barcodes[3].digits[0] = 6;
    EXPECT_FALSE(*admit_reduced_reads(stage.services(), s.image, crop, reduced.view(), s.frame()));
    stage.areas.clear();
    s.primary.resize(1);
    stage.contradict = true;
    EXPECT_FALSE(*admit_reduced_reads(stage.services(), s.image, crop, reduced.view(), s.frame()));
}

}  // namespace
}  // namespace brontive::restoration
