#include "multiformat/pdf417/localize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/thresholds/thresholds.h"

namespace brontive::multiformat::pdf_localize {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct FilledCase {
    std::uint64_t length;
    std::uint64_t first;  // samples before it are fill
    std::uint64_t last;   // samples from it on are fill
};

// Rows of bars and spaces with noise inside the run, 255 outside it: the filled threshold must
// give the very binary samples of the plain one from one before the run to one past it, in every
// mode, wherever the run lies, and the plain one must be light everywhere else. The cases put
// the run's ends at, just inside and just beyond one and twice each local radius from the row's
// ends, leave no run at all, and make rows shorter than a radius.
TEST(PdfFilledThreshold, MatchesThePlainThresholdOfTheWholeRow) {
    const FilledCase cases[] = {
        {400, 0, 400},   {400, 1, 399},   {400, 47, 353},  {400, 48, 352},  {400, 49, 351},
        {400, 127, 273}, {400, 128, 272}, {400, 129, 271}, {400, 200, 201}, {400, 0, 30},
        {400, 370, 400}, {400, 150, 150}, {400, 0, 0},     {400, 400, 400}, {20, 5, 15},
        {20, 0, 7},      {60, 10, 50},    {97, 48, 49},    {1, 0, 1},       {1000, 300, 310},
        {400, 25, 375},  {400, 26, 374},  {400, 27, 373},  {400, 65, 335},  {400, 66, 334},
        {400, 67, 333},  {400, 2, 398},   {400, 0, 399},   {400, 1, 400},
    };
    std::mt19937 random(7);
    for (const FilledCase& c : cases) {
        for (int trial = 0; trial < 8; ++trial) {
            Bytes row(c.length, 255);
            std::uniform_int_distribution<int> run_length(1, 9);
            std::uniform_int_distribution<int> noise(-25, 25);
            // Dark-light runs from the first inside sample on; a light level of 255 now and then
            // so that the fill's level is shared with the run.
            bool dark = trial % 2 == 0;
            int left = run_length(random);
            for (std::uint64_t i = c.first; i < c.last; ++i) {
                if (--left == 0) {
                    dark = !dark;
                    left = run_length(random);
                }
                const int base = dark ? 40 + 10 * trial : (trial % 3 == 0 ? 255 : 210);
                row[i] = static_cast<std::uint8_t>(std::clamp(base + noise(random), 0, 255));
            }
            for (std::uint64_t mode : {0u, 1u, 2u}) {
                Bytes expected;
                threshold_into(row, mode, expected);
                Bytes got{9, 9, 9};  // stale content must be discarded
                const auto [from, samples] = threshold_filled_into(row, c.first, c.last, mode, got);
                const bool whole = c.first == 0 && c.last == c.length;
                const std::uint64_t lo = whole || c.first == 0 ? 0 : c.first - 1;
                const std::uint64_t hi = whole || c.last == c.length ? c.length : c.last + 1;
                const auto where = [&] {
                    return ::testing::Message() << "length " << c.length << " run " << c.first << ".." << c.last
                                                << " trial " << trial << " mode " << mode;
                };
                ASSERT_EQ(from, lo) << where();
                ASSERT_EQ(samples.size(), hi - lo) << where();
                ASSERT_TRUE(samples.data() >= got.data() && samples.data() + samples.size() <= got.data() + got.size())
                    << where();
                EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin() + static_cast<std::ptrdiff_t>(lo)))
                    << where();
                EXPECT_TRUE(std::all_of(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(lo),
                                        [](std::uint8_t b) { return b == 0; }))
                    << where();
                EXPECT_TRUE(std::all_of(expected.begin() + static_cast<std::ptrdiff_t>(hi), expected.end(),
                                        [](std::uint8_t b) { return b == 0; }))
                    << where();
            }
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat::pdf_localize
