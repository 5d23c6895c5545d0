#include "core/run_ean/cut_off.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/run_ean/ean_widths.h"

namespace brontive::run_ean {
namespace {

using ProfileRun = multi_profile::Run;
using testing::ideal_widths;
using testing::kExample;

// Runs of a line made of `elements` (widths in samples, alternating from `first_dark`), cut
// at `length` or padded with a space up to it.
std::vector<ProfileRun> line_runs(const std::vector<float>& elements, bool first_dark, std::uint64_t length) {
    std::vector<ProfileRun> runs;
    std::uint64_t at = 0;
    bool dark = first_dark;
    for (const float w : elements) {
        if (at >= length) break;
        const std::uint64_t end = std::min<std::uint64_t>(at + static_cast<std::uint64_t>(w), length);
        runs.push_back({at, end, dark});
        at = end;
        dark = !dark;
    }
    if (at < length) {
        if (!runs.empty() && !runs.back().dark) runs.back().end = length;
        else runs.push_back({at, length, false});
    }
    return runs;
}

std::vector<ProfileRun> mirror(const std::vector<ProfileRun>& runs, std::uint64_t length) {
    std::vector<ProfileRun> out;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) out.push_back({length - it->end, length - it->start, it->dark});
    return out;
}

// A quiet space of `quiet` samples, then the example EAN-13 at two samples per module.
std::vector<float> quiet_then_ean13(float quiet) {
    std::vector<float> e = {quiet};
    for (const float w : ideal_widths(kExample)) e.push_back(2.0F * w);
    return e;
}

std::vector<float> ean8_elements(const std::array<std::uint8_t, 8>& d) {
    std::vector<float> w = {1, 1, 1};
    for (std::size_t j = 0; j < 4; ++j)
        for (const auto m : CODE_WIDTHS[kSetL][d[j]]) w.push_back(m);
    for (int k = 0; k < 5; ++k) w.push_back(1);
    for (std::size_t j = 4; j < 8; ++j)
        for (const auto m : CODE_WIDTHS[kSetR][d[j]]) w.push_back(m);
    for (int k = 0; k < 3; ++k) w.push_back(1);
    return w;
}

TEST(RunEanCutOff, SymbolRunningOffTheEnd) {
    struct Case {
        std::uint64_t length;
        bool found;
        float missing;
    };
    // The symbol ends at sample 210; five modules of quiet zone add 10 samples.
    const Case cases[] = {{120, true, 100}, {200, true, 20}, {210, true, 10}, {219, true, 1}, {220, false, 0},
                          {230, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const auto runs = line_runs(quiet_then_ean13(20), false, c.length);
        const MissingAfter after = missing_after(runs, c.length);
        EXPECT_EQ(after.found, c.found);
        if (c.found) {
            EXPECT_FLOAT_EQ(after.missing, c.missing);
        }
        const PartialExtension ext = partial_extension(runs, c.length);
        EXPECT_EQ(ext.side, c.found ? kExtendAfter : kNoExtension);
        EXPECT_FLOAT_EQ(ext.missing, c.found ? c.missing : 0.0F);
    }
}

TEST(RunEanCutOff, SymbolRunningOffTheStart) {
    const auto runs = line_runs(quiet_then_ean13(20), false, 180);
    const auto mirrored = mirror(runs, 180);
    EXPECT_FALSE(missing_after(mirrored, 180).found);
    const PartialExtension ext = partial_extension(mirrored, 180);
    EXPECT_EQ(ext.side, kExtendBefore);
    EXPECT_FLOAT_EQ(ext.missing, 40.0F);
}

// The symbol met from its right end: the right half read backwards matches G patterns.
TEST(RunEanCutOff, SymbolFacingTheOtherWay) {
    std::vector<float> e = {20};
    auto w = ideal_widths(kExample);
    std::reverse(w.begin(), w.end());
    for (const float x : w) e.push_back(2.0F * x);
    const auto runs = line_runs(e, false, 150);
    const MissingAfter after = missing_after(runs, 150);
    EXPECT_TRUE(after.found);
    EXPECT_FLOAT_EQ(after.missing, 70.0F);
}

TEST(RunEanCutOff, QuietZone) {
    // Four modules of quiet space at the profile's start may be cut by it.
    const auto at_start = line_runs(quiet_then_ean13(8), false, 150);
    const MissingAfter cut = missing_after(at_start, 150);
    EXPECT_TRUE(cut.found);
    EXPECT_FLOAT_EQ(cut.missing, 200.0F + 8.0F - 150.0F);
    // After a bar the same space is too narrow.
    std::vector<float> e = {4};
    for (const float x : quiet_then_ean13(8)) e.push_back(x);
    EXPECT_FALSE(missing_after(line_runs(e, true, 150), 150).found);
    EXPECT_EQ(partial_extension(line_runs(e, true, 150), 150).side, kNoExtension);
    // Ten samples (five modules) after a bar are enough.
    e[1] = 10;
    EXPECT_TRUE(missing_after(line_runs(e, true, 150), 150).found);
}

TEST(RunEanCutOff, FirstBarTooWideForItsSpace) {
    auto e = quiet_then_ean13(20);
    e[1] = 6;  // 4 x 6 > 20: the space is no quiet zone for this bar
    const auto runs = line_runs(e, false, 150);
    EXPECT_FALSE(missing_after(runs, 150).found);
}

TEST(RunEanCutOff, Ean8WhenTheEan13ShapeFails) {
    std::vector<float> e = {20};
    for (const float w : ean8_elements({1, 2, 3, 4, 5, 6, 7, 0})) e.push_back(2.0F * w);
    const auto runs = line_runs(e, false, 120);
    const MissingAfter after = missing_after(runs, 120);
    EXPECT_TRUE(after.found);
    EXPECT_FLOAT_EQ(after.missing, 44.0F);
}

// The left half must match well character by character and on average: a leading 0 makes
// every left character a 0 of set L, some of which are then distorted.
TEST(RunEanCutOff, LeftHalfMatchLimits) {
    // Errors from the nearest L or G pattern (an L 0): 0.25 and 0.36.
    const std::array<float, 4> fair = {3.5F, 2.5F, 0.5F, 0.5F};
    const std::array<float, 4> poor = {3.6F, 2.6F, 0.4F, 0.4F};
    struct Case {
        std::vector<std::size_t> fair_at;
        std::vector<std::size_t> poor_at;
        bool found;
    };
    const Case cases[] = {{{}, {}, true}, {{0, 4}, {}, true}, {{0, 2, 4}, {}, false}, {{}, {3}, false}};
    for (const auto& c : cases) {
        const testing::Digits d = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
        auto w = ideal_widths(d);
        for (const std::size_t j : c.fair_at) std::copy(fair.begin(), fair.end(), w.begin() + 3 + 4 * j);
        for (const std::size_t j : c.poor_at) std::copy(poor.begin(), poor.end(), w.begin() + 3 + 4 * j);
        std::vector<float> e = {100};
        for (const float x : w) e.push_back(10.0F * x);  // ten samples per module keep the widths exact
        const auto runs = line_runs(e, false, 600);
        const MissingAfter after = missing_after(runs, 600);
        EXPECT_EQ(after.found, c.found) << c.fair_at.size() << " " << c.poor_at.size();
        if (after.found) {
            EXPECT_FLOAT_EQ(after.missing, 1000.0F + 100.0F - 600.0F);
        }
    }
}

// The first left half that fits decides, even when its symbol is whole and a later one is cut.
TEST(RunEanCutOff, FirstAcceptedLeftHalfDecides) {
    auto e = quiet_then_ean13(20);
    e.push_back(30);
    for (const float w : ideal_widths(kExample)) e.push_back(2.0F * w);
    const auto runs = line_runs(e, false, 300);
    EXPECT_FALSE(missing_after(runs, 300).found);
}

TEST(RunEanCutOff, NothingToFind) {
    EXPECT_FALSE(missing_after({}, 0).found);
    EXPECT_EQ(partial_extension({}, 100).side, kNoExtension);
    const std::vector<ProfileRun> blank = {{0, 100, false}};
    EXPECT_EQ(partial_extension(blank, 100).side, kNoExtension);
    // Alternating one-sample runs: no space four times wider than its bar.
    std::vector<ProfileRun> comb;
    for (std::uint64_t i = 0; i < 64; ++i) comb.push_back({i, i + 1, i % 2 == 1});
    EXPECT_EQ(partial_extension(comb, 64).side, kNoExtension);
    // Runs that do not match the stated length are handled without wrapping.
    const auto runs = line_runs(quiet_then_ean13(20), false, 200);
    EXPECT_NO_THROW(partial_extension(runs, 50));
}

}  // namespace
}  // namespace brontive::run_ean
