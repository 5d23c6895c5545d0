// The multi-line scan execution of the low and medium cores.
#include <gtest/gtest.h>

#include <vector>

#include "../candidate_scanner/modes.h"
#include "../candidate_scanner/retail_images.h"
#include "core/multi_scan/policy.h"

namespace brontive::multi_scan {
namespace {

using candidate_scanner::Candidate;
using candidate_scanner::CandidateScanner;
using candidate_scanner::Mode;
using candidate_scanner::Track;

using candidate_scanner::testing::LowAndMedium;

// The fixture holds no state. Its type parameter supplies a core's Mode through `mode`, so each
// test body below is compiled and run once for every core listed in LowAndMedium.
template <class C>
class ExecutePolicyTest : public ::testing::Test {};
TYPED_TEST_SUITE(ExecutePolicyTest, LowAndMedium);

// Pins each limit at its edge: the last accepted value and the first refused one. The accepted
// cases pass no quads, so they exercise the validation without any scanning and must return an
// empty result rather than an error.
TYPED_TEST(ExecutePolicyTest, RejectsPoliciesOutOfRange) {
    constexpr Mode M = TypeParam::mode;
    std::vector<std::uint8_t> pixels(40 * 30, 200);
    const sampling::ImageView view{pixels.data(), pixels.size(), 40, 30, 1, 40};
    CandidateScanner<M> scanner;
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer; one with a capture would not compile here.
        void (*change)(ScanPolicy<TypeParam::mode>&);  // clang 14: a local class cannot name M
        std::size_t quads;
        bool accepted;
    };
    const Case cases[] = {
        {"65 quads", [](ScanPolicy<M>&) {}, 65, false},
        {"no quads", [](ScanPolicy<M>&) {}, 0, true},
        {"retry limit 4097", [](ScanPolicy<M>& p) { p.retry_limit = 4097; }, 1, false},
        {"retry limit 4096", [](ScanPolicy<M>& p) { p.retry_limit = 4096; }, 0, true},
        {"frame limit 65537", [](ScanPolicy<M>& p) { p.frame_retry_limit = 65537; }, 1, false},
        {"frame limit 65536", [](ScanPolicy<M>& p) { p.frame_retry_limit = 65536; }, 0, true},
        {"check limit 2000001", [](ScanPolicy<M>& p) { p.check_limit = 2000001; }, 1, false},
        {"check limit 2000000", [](ScanPolicy<M>& p) { p.check_limit = 2000000; }, 0, true},
        {"sample limit 16000001", [](ScanPolicy<M>& p) { p.sample_limit = 16000001; }, 1, false},
        {"sample limit 16000000", [](ScanPolicy<M>& p) { p.sample_limit = 16000000; }, 0, true},
        {"barcode limit 0", [](ScanPolicy<M>& p) { p.barcode_limit = 0; }, 1, false},
        {"barcode limit 4097", [](ScanPolicy<M>& p) { p.barcode_limit = 4097; }, 1, false},
        {"barcode limit 1", [](ScanPolicy<M>& p) { p.barcode_limit = 1; }, 0, true},
        {"barcode limit 4096", [](ScanPolicy<M>& p) { p.barcode_limit = 4096; }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh default policy for each case means that exactly one setting, or the number of
        // quads, can be the reason for a refusal.
        ScanPolicy<M> policy;
        c.change(policy);
        const std::vector<Quad> quads(c.quads, Quad::full_frame(40, 30));
        const auto result = scanner.execute_policy(view, quads, policy);
        ASSERT_EQ(result.has_value(), c.accepted);
        if (result) {
            EXPECT_EQ(result->size(), c.quads);
        } else {
            // Too many quads are reported with the same error as a policy value out of range.
            EXPECT_EQ(result.error(), sampling::Error::Parameters);
        }
    }
}

// Two candidates share a budget of 3 lines for the frame. Discovery visits the candidates in turn
// instead of finishing one first, so the budget is spent as 2 + 1 and both get at least one line.
TYPED_TEST(ExecutePolicyTest, TheFrameLimitStopsTheDiscoverySweeps) {
    constexpr Mode M = TypeParam::mode;
    std::vector<std::uint8_t> pixels(120 * 90, 200);
    const sampling::ImageView view{pixels.data(), pixels.size(), 120, 90, 1, 120};
    CandidateScanner<M> scanner;
    ScanPolicy<M> policy;
    policy.frame_retry_limit = 3;
    const std::vector<Quad> quads{Quad::full_frame(120, 90), Quad::full_frame(120, 90)};
    const auto result = scanner.execute_policy(view, quads, policy);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    // Both on axis 0 at 0.1, then the first on axis 1 at 0.1; every later visit is left pending.
    EXPECT_EQ((*result)[0].work.discovery_paths, 2u);
    EXPECT_EQ((*result)[1].work.discovery_paths, 1u);
    EXPECT_EQ((*result)[0].work.retry_paths, 2u);
    // The next test shows 10 discovery paths for a candidate when no limit interferes, so 10 - 2 =
    // 8 and 10 - 1 = 9 visits stay pending. These are lower bounds because planned lines that are
    // never scanned count as pending too.
    EXPECT_GE((*result)[0].work.retry_paths_pending, 8u);
    EXPECT_GE((*result)[1].work.retry_paths_pending, 9u);
    // Results keep the order of the quads, and the index names the quad's position even when two
    // quads are equal.
    EXPECT_EQ((*result)[1].candidate_index, 1u);
}

TYPED_TEST(ExecutePolicyTest, AnEmptiedPlanGetsNoSweeps) {
    constexpr Mode M = TypeParam::mode;
    // Nothing to read: the plan of the (not strong) candidate is emptied after discovery, so no
    // retry and no confirmation line follows, yet the final association runs.
    std::vector<std::uint8_t> pixels(120 * 90, 200);
    const sampling::ImageView view{pixels.data(), pixels.size(), 120, 90, 1, 120};
    CandidateScanner<M> scanner;
    const std::vector<Quad> quads{Quad::full_frame(120, 90)};
    const auto result = scanner.execute_policy(view, quads, ScanPolicy<M>{});
    ASSERT_TRUE(result);
    const auto& work = (*result)[0].work;
    EXPECT_EQ(work.discovery_paths, 10u);
    // Discovery lines count as retry paths as well. Equality with the 10 discovery paths therefore
    // proves that no line was scanned after discovery.
    EXPECT_EQ(work.retry_paths, 10u);
    EXPECT_GT(work.retry_paths_pending, 0u);  // planned, never scanned
    // The limit is still chosen for a candidate without reads, and it depends on the effort of the
    // core, even though the emptied plan leaves nothing to spend it on.
    EXPECT_EQ(work.selected_retry_limit, M.effort == sampling::Effort::Low ? 64u : 512u);
    // The condition is a compile-time one, so the check is left out for cores without structural
    // retry.
    if constexpr (M.structural_retry) {
        EXPECT_GT(work.structural_retry_skipped, 0u);
    }
}

TYPED_TEST(ExecutePolicyTest, ReadsRenderedSymbolsUnderTheFullFrame) {
    constexpr Mode M = TypeParam::mode;
    for (const auto& [id, angle] : {std::pair{"ean13_example", 0.0}, std::pair{"upca", 25.0}}) {
        SCOPED_TRACE(id);
        const auto symbol = candidate_scanner::testing::retail_symbol(id);
        candidate_scanner::testing::Layout layout;
        layout.module = 2.0;
        layout.height = 120;
        layout.angle = angle;
        layout.quiet = 10;
        layout.supersample = 3;
        const auto image = candidate_scanner::testing::render_symbol(symbol, layout);
        CandidateScanner<M> scanner;
        const std::vector<Quad> quads{Quad::full_frame(image.width, image.height)};
        const auto result = scanner.execute_policy(image.view(), quads, ScanPolicy<M>{});
        ASSERT_TRUE(result);
        const Candidate<M>& c = (*result)[0];
        ASSERT_FALSE(c.tracks.empty());
        // Several tracks may cover the one symbol, so their number is left open, but a single
        // misread among them fails the test.
        for (const Track& t : c.tracks) EXPECT_EQ(t.digits, symbol.digits());
        EXPECT_GT(c.work.retry_paths, 0u);
        // Read upright by the first lines, one strong barcode needs few retries; turned, it is
        // found only by the retries of a candidate without reads.
        if (angle == 0) {
            // Compare the 64 or 512 that the blank image gets in the test above: one strong read
            // brings the limit down to 10.
            EXPECT_EQ(c.work.selected_retry_limit, 10u);
        }
    }
}

// A box 10 pixels wide and 5 high starting at x, so the gap between track_at(0) and track_at(x) is
// x - 10. Passing `first` changes one digit and thereby makes it a different number.
Track track_at(double x, std::uint8_t first = 4) {
    Track t;
    t.polygon = Quad{{Point{x, 0}, Point{x + 10, 0}, Point{x + 10, 5}, Point{x, 5}}};
    t.digits = {first, 0, 0, 6, 3, 8, 9, 1, 2, 3, 4, 5, 6};
    return t;
}

TEST(MultipleInitial, OtherDigitsOrBoxesApart) {
    EXPECT_FALSE(multiple_initial({}));
    EXPECT_FALSE(multiple_initial(std::vector<Track>{track_at(0), track_at(0)}));
    // The same box with other digits is enough; position does not matter then.
    EXPECT_TRUE(multiple_initial(std::vector<Track>{track_at(0), track_at(0, 7)}));
    EXPECT_FALSE(multiple_initial(std::vector<Track>{track_at(0), track_at(12)}));   // 2 px apart
    EXPECT_TRUE(multiple_initial(std::vector<Track>{track_at(0), track_at(12.5)}));  // 2.5 px apart
    // The count alone can decide: 64 identical tracks are still one barcode, while the 65th turns
    // the answer to true although nothing disagrees.
    std::vector<Track> agreeing(64, track_at(0));
    EXPECT_FALSE(multiple_initial(agreeing));
    agreeing.push_back(track_at(0));
    EXPECT_TRUE(multiple_initial(agreeing));
}

}  // namespace
}  // namespace brontive::multi_scan
