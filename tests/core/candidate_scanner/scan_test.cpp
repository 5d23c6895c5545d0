// Whole candidates scanned end to end: rendered zint symbols under a full-frame quadrilateral.
#include "core/candidate_scanner/scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "modes.h"
#include "retail_images.h"

namespace brontive::candidate_scanner {
namespace {

using testing::AllCores;

template <class C>
class ScanCandidateTest : public ::testing::Test {};
TYPED_TEST_SUITE(ScanCandidateTest, AllCores);

struct Case {
    const char* id;
    double angle;   // degrees
    double module;  // pixels
    double blur;
};

const Case kCases[] = {
    {"ean13_example", 0, 2.0, 0},  {"ean13_example", 7, 2.0, 0},   {"ean13_lead7", 180, 2.0, 0},
    {"upca", 0, 2.0, 0},           {"upca", -6, 2.5, 0},           {"upca", 90, 2.0, 0},
    {"ean8", 0, 2.0, 0},           {"ean8", 8, 2.5, 0},            {"ean8", 180, 2.0, 0},
    {"ean13_lead3", 12, 2.5, 0.8}, {"ean8_digits", 15, 2.5, 0.6}, {"upce_ns0_check0", 0, 2.0, 0}, {"upce_ns0_check1", 6, 2.5, 0}, {"upce_ns0_check2", 270, 2.0, 0},
};

template <Mode M>
void prepare(CandidateScanner<M>& scanner) {
    scanner.collector.formats = 0xF;
    scanner.collector.run_search = scanner.collector.peak_reads = scanner.collector.wide_peak_budget = true;
    scanner.collector.reset();
}

TYPED_TEST(ScanCandidateTest, FullFrameReadsEveryRetailSymbol) {
    constexpr Mode M = TypeParam::mode;
    CandidateScanner<M> scanner;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.angle));
        const auto symbol = testing::retail_symbol(c.id);
        testing::Layout layout;
        layout.module = c.module;
        layout.height = 1.3 * c.module * static_cast<double>(symbol.modules.size());
        layout.angle = c.angle;
        layout.blur = c.blur;
        layout.quiet = 10;
        layout.supersample = 3;
        const auto image = testing::render_symbol(symbol, layout);
        prepare(scanner);
        association::Budget budget{200000, 2000000};
        const Candidate<M> candidate = scan_candidate(scanner, image.view(), core_line_policy<M>(), M.effort == sampling::Effort::Low, 0,
                                                      budget, Quad::full_frame(image.width, image.height));
        EXPECT_FALSE(candidate.sampling_error);
        const Digits expected = symbol.digits();
        if (symbol.full_length()) {
            ASSERT_FALSE(candidate.tracks.empty());
            for (const Track& t : candidate.tracks) EXPECT_EQ(t.digits, expected);
        } else {
            EXPECT_TRUE(candidate.tracks.empty());
            ASSERT_EQ(scanner.collector.coverages.size(), 1u);
            const auto& reads = scanner.collector.coverages[0].reads;
            EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [&](const auto& o) { return o.digits == expected; }));
            for (const auto& o : reads) {
                if (!o.veto) {
                    EXPECT_EQ(o.digits, expected);
                }
            }
        }
    }
}

}  // namespace
}  // namespace brontive::candidate_scanner
