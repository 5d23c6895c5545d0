/*
 * Runs the whole Aztec search on drawn and rendered images and checks what it finds, what it skips
 * and what it spends. A grey frame is turned into 0/1 bits and both go to threshold_candidates in
 * an ImageRef, while the contrast pass takes the grey pixels alone. Detections, budgets and the
 * truncated flag live in Search, the found regions in Regions, and both carry over from call to
 * call. Tests therefore build a new Frontend for an independent run and reuse one where the
 * carrying over is the point.
 */
#include "core/aztec_frontend/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/aztec_frontend/decoder.h"
#include "core/aztec_frontend/render.h"
#include "core/modes.h"
#include "multiformat/aztec/rendered.h"
#include "multiformat/aztec/symbols.h"
#include "core/qr_frontend/binarization.h"
#include "image_io.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/fixture.h"

namespace brontive::aztec_frontend {
namespace {

using multiformat::aztec::testing::symbol;
using multiformat::regions::Regions;

// Row source handed to the search: it appends nothing of its own but lets transition_offsets_into
// fill out from the row's pixels. The context and both numbers are ignored, which is why the
// callers can pass nullptr as context.
void rows(void*, std::uint64_t, std::span<const std::uint8_t> row, std::uint64_t,
          std::vector<std::uint64_t>& out) {
    multiformat::transition_offsets_into(row, out);
}

struct Core {
    const char* name;
    const Mode* mode;
};
// The zint test takes entries 0 and 1 by position, so low and medium must stay in front.
constexpr Core kCores[] = {{"low", &kLow}, {"medium", &kMedium}, {"high", &kHigh}, {"very_high", &kVeryHigh}};

// The expected text comes from decoding the stored matrix directly, so a mismatch points at the
// image search and not at the symbol data. The name must be that of a symbol that decodes, as the
// result is dereferenced at once.
std::string text_of(const char* name) {
    const auto& s = symbol(name);
    return decoder::decode_matrix_impl(s.modules, s.n, decoder::kEither, std::nullopt)->text;
}

// State of one frame's searches. The mode sets the starting budgets, and later calls on the same
// object go on with what is left of them.
struct Frontend {
    Search search;
    Regions regions;
    explicit Frontend(const Mode& m) : search(m) {}
};

// The bits are dark-on-light whatever the variant; the number changes just how the search treats
// them. Passing no centres leaves the search to find them through the rows callback.
void search_binary(Frontend& run, const testing::Frame& f, std::uint64_t variant = 0) {
    const auto bits = f.binary();
    run.search.threshold_candidates(ImageRef{bits, f.gray, f.width, f.height, variant}, run.regions,
                                    nullptr, rows, std::nullopt);
}

TEST(AztecFrontendSearch, ReadsDrawnSymbolsInEveryCore) {
    struct Case {
        const char* name;
        double module;
        double degrees;
    };
    const Case cases[] = {
        {"rune200", 5, 0},    {"rune7", 4, 33},     {"compact1", 4, 0},  {"compact2", 3, 17},
        {"compact4", 4, 200}, {"full1", 5, 45},     {"full2", 4, 290},   {"full10", 3, 12},
        {"structapp_id", 4, 100},
    };
    for (const Core& core : kCores) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(core.name) + " " + c.name + " at " + std::to_string(c.degrees));
            const auto& s = symbol(c.name);
            testing::Drawing d;
            d.module = c.module;
            d.degrees = c.degrees;
            const auto f = testing::draw(s.modules, s.n, d);
            Frontend run(*core.mode);
            search_binary(run, f);
            ASSERT_EQ(run.search.detections.size(), 1u);
            const auto& found = run.search.detections[0];
            EXPECT_EQ(found.format, "Aztec");
            EXPECT_EQ(found.text, text_of(c.name));
            // Of these cases, the two at 0 degrees have module edges parallel to the pixel grid,
            // so no module may be misread and the error must be exactly 0. Turned symbols are
            // allowed corrections.
            if (std::fmod(c.degrees, 90.0) == 0.0) {
                EXPECT_EQ(found.error, 0.0f);
            }
            EXPECT_GE(found.support, 1u);
            // The polygon is the symbol's outline.
            const auto& q = found.polygon;
            // The polygon holds four corners as x, y pairs, so the mean of the corners is its
            // centre.
            const double cx = (q[0] + q[2] + q[4] + q[6]) / 4.0, cy = (q[1] + q[3] + q[5] + q[7]) / 4.0;
            EXPECT_NEAR(cx, f.cx, c.module);
            EXPECT_NEAR(cy, f.cy, c.module);
            // The first side must be n modules long, give or take two: compact1 at 4 pixels per
            // module gives 15 × 4 = 60 ± 8 pixels.
            EXPECT_NEAR(std::hypot(q[2] - q[0], q[3] - q[1]), c.module * static_cast<double>(s.n), 2.0 * c.module);
            if (s.n > 11) {
                EXPECT_FALSE(run.regions.regions.empty());  // registered before decoding
            }
        }
    }
}

TEST(AztecFrontendSearch, InvertedVariantReadsLightOnDark) {
    const auto& s = symbol("compact3");
    testing::Drawing d;
    d.module = 4;
    d.degrees = 8;
    d.dark = 255;
    d.light = 0;
    const auto f = testing::draw(s.modules, s.n, d);
    // The inverse of the global image: dark where the symbol's (light-printed) dark modules are.
    std::vector<std::uint8_t> bits(f.gray.size());
    // The comparison is the reverse of Frame::binary(), which sets 1 for grey values up to 127 and
    // would mark the background here.
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = f.gray[i] > 127;
    Frontend run(kMedium);
    // The grey image is passed as it is, not inverted. Variant 2 is what states the polarity, just
    // as it turns the sign of the refinement score.
    run.search.threshold_candidates(ImageRef{bits, f.gray, f.width, f.height, 2}, run.regions,
                                    nullptr, rows, std::nullopt);
    ASSERT_EQ(run.search.detections.size(), 1u);
    EXPECT_EQ(run.search.detections[0].text, text_of("compact3"));
}

TEST(AztecFrontendSearch, MildlyBentSymbolNeedsTheMediumBudgets) {
    const auto& s = symbol("compact3");
    testing::Drawing d;
    d.module = 5;
    // With n = 23 the half side is 11.5, so the rows are off by 0.2 × (11.5² − 16) / 11.5, about 2
    // modules, at the left and right edges. At 4 modules from the centre the shift is zero, so the
    // bull's-eye stays nearly straight while a flat grid misses the outer data.
    d.bend = 0.2;
    const auto f = testing::draw(s.modules, s.n, d);
    Frontend low(kLow);
    search_binary(low, f);
    EXPECT_TRUE(low.search.detections.empty());
    // A symbol given up for lack of budget has to be reported, so that an empty result is not
    // taken for an empty image.
    EXPECT_TRUE(low.search.truncated);
    for (const Mode* mode : {&kMedium, &kHigh, &kVeryHigh}) {
        Frontend run(*mode);
        search_binary(run, f);
        ASSERT_EQ(run.search.detections.size(), 1u);
        EXPECT_EQ(run.search.detections[0].text, text_of("compact3"));
        // Some of this budget must be gone: it proves that the symbol was read through the bent
        // grid and not by a flat one that happened to fit.
        EXPECT_LT(run.search.bend_budget_1, mode->bend_budget_1);
    }
}

TEST(AztecFrontendSearch, StretchedSymbolIsReadThroughTheStretchedGridInEveryCore) {
    const auto& s = symbol("compact3");
    testing::Drawing d;
    d.module = 5;
    // The edge columns move from 11.5 modules to 11.5 × (1 + 0.3 × (1 − 0.121)), about 14.5, while
    // those at 4 modules stay in place. The bull's-eye thus gives the right module size but a
    // plain grid drawn from it falls short by 3 modules at the edge.
    d.stretch = 0.3;
    const auto f = testing::draw(s.modules, s.n, d);
    for (const Core& core : kCores) {
        SCOPED_TRACE(core.name);
        Frontend run(*core.mode);
        search_binary(run, f);
        ASSERT_EQ(run.search.detections.size(), 1u);
        EXPECT_EQ(run.search.detections[0].text, text_of("compact3"));
        // Stretching draws on bend_budget_0, the bent symbol above on bend_budget_1; here even the
        // low mode has enough.
        EXPECT_LT(run.search.bend_budget_0, core.mode->bend_budget_0);
    }
}

TEST(AztecFrontendSearch, BudgetsCarryOverAndCoveredCentresAreSkipped) {
    const auto& s = symbol("full2");
    testing::Drawing d;
    d.module = 4;
    const auto f = testing::draw(s.modules, s.n, d);
    Frontend run(kMedium);
    search_binary(run, f);
    ASSERT_EQ(run.search.detections.size(), 1u);
    // A clean bull's-eye passes more than 12 of its 90 rotation trials: reported unfinished.
    EXPECT_TRUE(run.search.truncated);
    // The same image again: its centre lies on the detection and is not examined twice.
    const auto regions = run.regions.regions.size();
    search_binary(run, f);
    EXPECT_EQ(run.search.detections.size(), 1u);
    EXPECT_EQ(run.regions.regions.size(), regions);
    // Blank and empty frames leave everything as it was.
    Frontend blank(kLow);
    const std::vector<std::uint8_t> white(64 * 64, 0), grey(64 * 64, 255);
    blank.search.threshold_candidates(ImageRef{white, grey, 64, 64, 0}, blank.regions, nullptr, rows,
                                      std::nullopt);
    // Empty spans with zero width and height must be accepted without any pixel being read.
    blank.search.threshold_candidates(ImageRef{{}, {}, 0, 0, 0}, blank.regions, nullptr, rows,
                                      std::nullopt);
    blank.search.contrast(grey, 64, 64, blank.regions);
    EXPECT_TRUE(blank.search.detections.empty());
    EXPECT_TRUE(blank.regions.regions.empty());
    EXPECT_FALSE(blank.search.truncated);
    // An untouched budget shows that no refinement was paid for without a bull's-eye to work on.
    EXPECT_EQ(blank.search.refine_budget, kLow.refine_budget);

    // Damaged symbols and noise: whatever is found is read right or not at all.
    std::uint32_t state = 7;
    // A fixed seed and unsigned wrap-around make the noise the same on every run. The upper 16
    // bits are used because the low bits of such a generator repeat after short periods. Values go
    // up to 65535, enough to reach each of the frame's 116 × 116 = 13456 pixels.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    testing::Frame noisy = f;
    // XOR with 255 swaps black and white; a pixel drawn twice returns to its old value, so at most
    // 1500 pixels, about 11 percent, are wrong.
    for (int i = 0; i < 1500; ++i) noisy.gray[next() % noisy.gray.size()] ^= 255;
    // The first 12 rows are the default margin above the symbol, so this noise fills the quiet
    // strip and leaves the modules alone.
    for (std::size_t i = 0; i < noisy.width * 12; ++i) noisy.gray[i] = (next() & 1) ? 0 : 255;
    Frontend damaged(kMedium);
    search_binary(damaged, noisy);
    damaged.search.contrast(noisy.gray, noisy.width, noisy.height, damaged.regions);
    // The loop also passes with no detections: the damage may hide the symbol but must not produce
    // a wrong text.
    for (const auto& found : damaged.search.detections) EXPECT_EQ(found.text, text_of("full2"));
}

// The data decodes of a frame draw on one budget: a symbol whose grid it cannot pay for is not
// read, and the frame says so; the same symbol reads with the mode's budget. (A symbol too large
// for the bent-grid retries, which have budgets of their own.)
TEST(AztecFrontendSearch, SpentDecodeBudgetTruncatesTheFrame) {
    const auto& s = symbol("full23");
    // Guards the premise: a smaller symbol could be read through the bent-grid retries and their
    // separate budgets, and the starved run would no longer come out empty.
    ASSERT_GE(s.n, 64u);
    testing::Drawing d;
    d.module = 3;
    const auto f = testing::draw(s.modules, s.n, d);
    Mode poor = kMedium;
    // One short of the n × n modules that the grid costs, so the very first decode cannot be paid.
    poor.decode_budget = s.n * s.n - 1;
    Frontend starved(poor);
    search_binary(starved, f);
    EXPECT_TRUE(starved.search.detections.empty());
    EXPECT_TRUE(starved.search.truncated);
    EXPECT_LT(starved.search.decodes.budget(), s.n * s.n);
    for (const Core& core : kCores) {
        Frontend run(*core.mode);
        search_binary(run, f);
        ASSERT_EQ(run.search.detections.size(), 1u) << core.name;
        EXPECT_EQ(run.search.detections[0].text, text_of("full23")) << core.name;
    }
}

// A symbol printed in two dark tones on a white page: the page's global threshold sees one dark
// blob, the dark-class sub-threshold sees the symbol.
testing::Frame two_tone(const char* name, double degrees) {
    // Tones 20 and 80 are both below the 127 used by binary(), so the symbol and the patch around
    // it all turn to 1 and the page to 0.
    const auto& s = symbol(name);
    testing::Drawing d;
    d.module = 4;
    d.degrees = degrees;
    d.dark = 20;
    d.light = 80;
    d.margin = 60;
    auto f = testing::draw(s.modules, s.n, d);
    // Half side of the dark patch, 3n + 6 pixels. A symbol of 4-pixel modules reaches at most 2n ×
    // √2, about 2.83n, from its centre at any angle, so the patch covers it whole. For n = 19 that
    // is 63 against 54, and the margin of 60 leaves white page outside.
    const double keep = static_cast<double>(s.n) * 4.0 * 0.75 + 6.0;
    for (std::uint64_t y = 0; y < f.height; ++y)
        for (std::uint64_t x = 0; x < f.width; ++x)
            if (std::fabs(static_cast<double>(x) + 0.5 - f.cx) > keep ||
                std::fabs(static_cast<double>(y) + 0.5 - f.cy) > keep)
                f.gray[y * f.width + x] = 255;
    return f;
}

TEST(AztecFrontendSearch, TwoToneDarkSymbolIsFoundOnlyByTheContrastPass) {
    for (const Core& core : kCores) {
        for (const char* name : {"compact2", "full2"}) {
            SCOPED_TRACE(std::string(core.name) + " " + name);
            const auto f = two_tone(name, 21);
            Frontend run(*core.mode);
            search_binary(run, f);
            EXPECT_TRUE(run.search.detections.empty());
            // Runs on the same Frontend, so it starts with the budgets that the failed binary
            // search left over.
            run.search.contrast(f.gray, f.width, f.height, run.regions);
            ASSERT_EQ(run.search.detections.size(), 1u);
            EXPECT_EQ(run.search.detections[0].text, text_of(name));
            // Once read, the bull's-eye is covered: a second contrast pass searches nothing.
            const auto budget = run.search.refine_budget;
            run.search.contrast(f.gray, f.width, f.height, run.regions);
            EXPECT_EQ(run.search.detections.size(), 1u);
            // The equal budget shows that a covered centre is turned away before any refinement is
            // paid for, not merely dropped as a duplicate afterwards.
            EXPECT_EQ(run.search.refine_budget, budget);
        }
    }
}

}  // namespace
}  // namespace brontive::aztec_frontend

namespace brontive::aztec_frontend {
namespace {

// Rendered by zint (turned, mirrored, in perspective, inverted), searched on the QR front end's
// binary variants 0 to 3 and then by the contrast pass, as a frame's searches run.
TEST(AztecFrontendSearch, ReadsZintRenderedSymbols) {
    const auto cases = multiformat::aztec::testing::rendered_symbols();
    for (const Core& core : {kCores[0], kCores[1]}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(core.name) + " " + c.file);
            const auto gray = test::load_gray_fixture(std::string("aztec/") + c.file + ".png");
            qr_frontend::binarization::Images images(gray.pixels, gray.width, gray.height);
            // One Frontend serves the four variants and the contrast pass, so they share budgets,
            // and a symbol read early covers its centre for the later ones.
            Frontend run(*core.mode);
            for (std::size_t v = 0; v < 4; ++v) {
                // When images 0 and 1 are equal, variants 1 and 3 are left out and the search runs
                // on 0 and 2.
                if (v % 2 == 1 && images.zero_equals_one()) continue;
                run.search.threshold_candidates(
                    ImageRef{images.get(v), gray.pixels, gray.width, gray.height, v}, run.regions,
                    nullptr, rows, std::nullopt);
            }
            run.search.contrast(gray.pixels, gray.width, gray.height, run.regions);
            // More than one detection is accepted, but the first one must carry the right text.
            ASSERT_GE(run.search.detections.size(), 1u);
            EXPECT_EQ(run.search.detections[0].text, c.text);
        }
    }
}

}  // namespace
}  // namespace brontive::aztec_frontend

namespace brontive::aztec_frontend {
namespace {

TEST(AztecFrontendSearch, GivenCentresSkipsAndCaps) {
    const auto& s = symbol("compact2");
    testing::Drawing d;
    d.module = 4;
    d.margin = 40;
    const auto f = testing::draw(s.modules, s.n, d);
    const auto bits = f.binary();
    const ImageRef image{bits, f.gray, f.width, f.height, 0};
    // The entry holds the support, the centre and the module size in pixels; the 5 must come back
    // as the detection's support below.
    const center_index::Entry centre{5, static_cast<float>(f.cx), static_cast<float>(f.cy), 4.0f};
    // A detection whose polygon centre lies 2.9 modules away hides the bull's-eye; 3.0 does not.
    for (float modules : {2.9f, 3.0f}) {
        Frontend run(kMedium);
        multiformat::Detection earlier;
        const float ox = static_cast<float>(f.cx) + modules * 4.0f, oy = static_cast<float>(f.cy);
        // A small square around (ox, oy), so that its position and not its extent decides. At 4
        // pixels per module the distances are 11.6 and 12 pixels, which pins the limit as strictly
        // below 3 modules.
        earlier.polygon = {ox - 1, oy - 1, ox + 1, oy - 1, ox + 1, oy + 1, ox - 1, oy + 1};
        run.search.detections.push_back(earlier);
        run.search.threshold_candidates(image, run.regions, nullptr, rows,
                                        std::vector<center_index::Entry>{centre});
        EXPECT_EQ(run.search.detections.size(), modules < 3.0f ? 1u : 2u) << modules;
        if (run.search.detections.size() == 2) {
            EXPECT_EQ(run.search.detections[1].support, 5u);
            EXPECT_EQ(run.search.detections[1].text, "Aztec Code 2D!");
        }
    }
    // 65 centres: only 64 are examined, and the cut is reported; the symbol's centre fits the
    // template best and comes first.
    std::vector<center_index::Entry> many(64, center_index::Entry{1, 8.0f, 8.0f, 4.0f});
    many.push_back(centre);
    Frontend run(kMedium);
    run.search.threshold_candidates(image, run.regions, nullptr, rows, many);
    EXPECT_TRUE(run.search.truncated);
    ASSERT_EQ(run.search.detections.size(), 1u);

    // Centres no row scan would give: nothing found, nothing broken.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    Frontend odd(kLow);
    // Converting NaN, infinity or 1e30 to an integer is undefined in C++, so such values have to
    // be turned away before a pixel index is made from them. The zero and negative module sizes
    // test the same for scale.
    odd.search.threshold_candidates(
        image, odd.regions, nullptr, rows,
        std::vector<center_index::Entry>{{1, nan, 10, 4}, {1, 10, 10, nan}, {1, -inf, inf, 4},
                                         {1, 10, 10, -4}, {1, 10, 10, 1e30f}, {1, 1e30f, -1e30f, 0}});
    EXPECT_TRUE(odd.search.detections.empty());
}

TEST(AztecFrontendSearch, RuneWithOneCorrectionIsConfirmedAndKeptUntilTheCentreEnds) {
    auto m = symbol("rune77").modules;
    m[0 * 11 + 3] ^= 1;  // one mode-ring module: one corrected word
    // Row 1 is four modules from the centre at (5, 5), inside the bull's-eye; the mode ring lies
    // five away.
    m[1 * 11 + 4] ^= 1;  // one bull's-eye module: within its tolerance
    testing::Drawing d;
    d.module = 6;
    const auto f = testing::draw(m, 11, d);
    Frontend run(kMedium);
    search_binary(run, f);
    ASSERT_EQ(run.search.detections.size(), 1u);
    EXPECT_EQ(run.search.detections[0].text, "077");
    // The error counts the corrected ring word; the wrong bull's-eye module adds nothing.
    EXPECT_EQ(run.search.detections[0].error, 1.0f);
    EXPECT_FALSE(run.search.detections[0].gs1);

    // Two corrections: confirmed by the offset re-reads on the front's own images, dropped
    // without a region on the contrast images.
    auto two = symbol("rune77").modules;
    two[0 * 11 + 3] ^= 1;
    // Row 3 of the right column is ring bit 8, in another 4-bit word than bit 1 on the top row, so
    // two words need correcting.
    two[3 * 11 + 10] ^= 1;
    const auto g = testing::draw(two, 11, d);
    // Both rounds search identical pixels; the variant number alone makes the difference between a
    // kept and a dropped rune.
    for (std::uint64_t variant : {0u, 4u}) {
        SCOPED_TRACE(variant);
        Frontend r(kMedium);
        search_binary(r, g, variant);
        if (variant == 0) {
            ASSERT_EQ(r.search.detections.size(), 1u);
            EXPECT_EQ(r.search.detections[0].text, "077");
            EXPECT_EQ(r.search.detections[0].error, 2.0f);
        } else {
            EXPECT_TRUE(r.search.detections.empty());
            EXPECT_TRUE(r.regions.regions.empty());
        }
    }
}

}  // namespace
}  // namespace brontive::aztec_frontend
