/*
 * Checks how corroborate() weighs a hypothesis against separate parts of the same pixel samples:
 * the two cell-parity halves and the four strips over the bar height. samples_of() renders a
 * symbol and samples it over its exact quadrilateral, scan_for() wraps digits as a single fit, and
 * corroborate() writes its findings into that scan. Disagreement is created either in the
 * hypothesis, through with(), or in the samples, by flattening a half, thinning strips or mixing
 * strips of different symbols in by_strip().
 */
#include "core/lowres/photo/corroborate.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ean/ean.h"
#include "core/lowres/photo/ean_render.h"
#include "core/lowres/photo/sampling.h"

namespace brontive::lowres::photo {
namespace {

using testing::Layout;
using testing::render;

const Layout kLayout{.module = 2.0, .height = 40, .blur = 0.6};

// Pixel samples of a symbol rendered with kLayout, read over its own quadrilateral.
std::vector<PixelSample> samples_of(const Digits& digits, Quad* symbol = nullptr) {
    const auto image = render(testing::modules_of(ean::encode(digits)), kLayout);
    if (symbol) *symbol = image.symbol;
    return pixels(image.view(), image.symbol);
}

// The exact hypothesis of such a symbol.
PatchScan scan_for(const Digits& digits) {
    PatchScan scan;
    Fit fit;
    fit.digits = digits;
    scan.fits.push_back(fit);
    return scan;
}

// Leaves the check digit as it is, so the result may be a string with a wrong one.
Digits with(Digits d, std::size_t position, std::uint8_t value) {
    d[position] = value;
    return d;
}

const Digits& symbol() {
    static const Digits digits = testing::zint_symbol("ean13_example").digits;  // 5901234123457
    return digits;
}

// Samples whose strip k comes from the k-th list (all lists from one geometry).
std::vector<PixelSample> by_strip(const std::array<const std::vector<PixelSample>*, 4>& sources) {
    // Index i must mean the same pixel in all four lists, which holds when they were rendered with
    // the same layout. The half-open strip ranges decide which list supplies it.
    std::vector<PixelSample> out;
    for (std::size_t i = 0; i < sources[0]->size(); ++i) {
        const double t = (*sources[0])[i].across;
        for (int k = 0; k < 4; ++k)
            if (t >= strip_low(k) && t < strip_high(k)) out.push_back((*sources[static_cast<std::size_t>(k)])[i]);
    }
    return out;
}

TEST(PhotoCorroborate, EmptyFitsGiveTheResetValues) {
    PatchScan scan;
    // Start values differ from the reset values, so a field left untouched shows up.
    scan.parity_agreements = 2;
    scan.min_strip_support = 3;
    scan.strip_conflicts = 5;
    scan.worst_error = 0.01f;
    scan.worst_margin = 0.5f;
    scan.evaluated = 77;
    corroborate(samples_of(symbol()), scan);
    EXPECT_EQ(scan.parity_agreements, 0u);
    EXPECT_EQ(scan.min_strip_support, 0u);
    EXPECT_EQ(scan.strip_conflicts, 0u);
    EXPECT_EQ(scan.worst_error, 1.0f);
    EXPECT_EQ(scan.worst_margin, 0.0f);
    // The count of hypotheses belongs to the search, so corroborate() must leave it alone.
    EXPECT_EQ(scan.evaluated, 77u);
}

TEST(PhotoCorroborate, TheTrueReadingIsSupportedEverywhere) {
    const auto samples = samples_of(symbol());
    for (int k = 0; k < 4; ++k) EXPECT_GE(strip_samples(samples, k).size(), 40u);
    PatchScan scan = scan_for(symbol());
    corroborate(samples, scan);
    EXPECT_EQ(scan.parity_agreements, 2u);
    EXPECT_EQ(scan.min_strip_support, 4u);
    EXPECT_EQ(scan.strip_conflicts, 0u);
    EXPECT_LT(scan.worst_error, 0.05f);
    EXPECT_GT(scan.worst_margin, 0.1f);
    EXPECT_EQ(scan.fits.size(), 1u);
}

TEST(PhotoCorroborate, AWrongDigitIsContradictedByTheStrips) {
    const auto samples = samples_of(symbol());
    // Position 12 changes from 7 to 2 while all four strips still show 7. Support is the minimum
    // over the digits, so this one position pulls it to 0.
    PatchScan scan = scan_for(with(symbol(), 12, 2));
    corroborate(samples, scan);
    // Both halves read the true digits, so neither agrees, but their fits still count.
    EXPECT_EQ(scan.parity_agreements, 0u);
    EXPECT_LT(scan.worst_error, 0.05f);
    EXPECT_GT(scan.worst_margin, 0.1f);
    EXPECT_EQ(scan.min_strip_support, 0u);
    EXPECT_EQ(scan.strip_conflicts, 1u);

    // Position 8 changes from 2 to 0 as well. The count rises to 2, not 8: strips that agree on
    // one other value make one conflict.
    PatchScan two = scan_for(with(with(symbol(), 12, 2), 8, 0));
    corroborate(samples, two);
    EXPECT_EQ(two.strip_conflicts, 2u);
}

TEST(PhotoCorroborate, AnUnreadableHalfCountsAsWorst) {
    auto samples = samples_of(symbol());
    for (PixelSample& s : samples)
        if (s.cell_parity == 0) s.gray = 0.5;
    PatchScan scan = scan_for(symbol());
    corroborate(samples, scan);
    EXPECT_EQ(scan.parity_agreements, 1u);
    EXPECT_EQ(scan.worst_error, 1.0f);
    EXPECT_EQ(scan.worst_margin, 0.0f);

    for (PixelSample& s : samples) s.gray = 0.5;
    // The same scan is used again, so the agreement count must restart from zero and not add to
    // the earlier 1.
    corroborate(samples, scan);
    EXPECT_EQ(scan.parity_agreements, 0u);
    EXPECT_EQ(scan.worst_error, 1.0f);
    EXPECT_EQ(scan.worst_margin, 0.0f);
}

TEST(PhotoCorroborate, SmallStripsAreSkipped) {
    const auto samples = samples_of(symbol());
    // Only the first strip: at most one strip supports each digit.
    std::vector<PixelSample> one = strip_samples(samples, 0);
    PatchScan scan = scan_for(symbol());
    corroborate(one, scan);
    EXPECT_EQ(scan.min_strip_support, 1u);
    // Fewer than 40 in every strip: nothing is read from them.
    std::vector<PixelSample> few;
    for (int k = 0; k < 4; ++k) {
        const auto strip = strip_samples(samples, k);
        few.insert(few.end(), strip.begin(), strip.begin() + 39);
    }
    scan = scan_for(symbol());
    corroborate(few, scan);
    EXPECT_EQ(scan.min_strip_support, 0u);
    EXPECT_EQ(scan.strip_conflicts, 0u);
}

TEST(PhotoCorroborate, ConflictsNeedTwoStripsReadingTheSameOtherValue) {
    const auto truth = samples_of(symbol());
    // Only the last digit differs, so the samples line up with those of truth, as by_strip()
    // needs.
    const auto other = samples_of(with(symbol(), 12, 3));
    const auto third = samples_of(with(symbol(), 12, 9));
    struct Case {
        std::array<const std::vector<PixelSample>*, 4> strips;
        std::uint64_t conflicts;
        std::uint64_t support;
    };
    // In the last case two strips read 3 and two read 9 at position 12: two conflicts at a single
    // position, and no strip left that supports the 7.
    const std::vector<Case> cases{
        {{&other, &truth, &truth, &truth}, 0, 3},
        {{&other, &other, &truth, &truth}, 1, 2},
        {{&other, &third, &truth, &truth}, 0, 2},
        {{&other, &other, &third, &third}, 2, 0},
    };
    for (const Case& c : cases) {
        PatchScan scan = scan_for(symbol());
        corroborate(by_strip(c.strips), scan);
        EXPECT_EQ(scan.strip_conflicts, c.conflicts);
        EXPECT_EQ(scan.min_strip_support, c.support);
    }
}

}  // namespace
}  // namespace brontive::lowres::photo
