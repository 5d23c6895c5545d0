/*
 * Checks which parts of a scanner can be reached in the modes Low, Medium, High and VeryHigh, and
 * which are refused. A table gives the expected ownership per mode, and one helper calls each
 * accessor: an owned part must return without throwing, any other must throw InternalError. A
 * second test checks the starting value of a flag that the table gives to Medium alone.
 */
#include "engine/entry/scanner.h"

#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/modes.h"
#include "support/error.h"

namespace brontive::engine {
namespace {

// Which mode-owned state a scanner of each mode builds; the rest must be refused, not built.
struct Owns {
    Mode mode;
    bool low_sampler, medium, high, very_high, recovery;
};

// Takes a callable, not a value, so that the accessor runs inside the macro and its exception is
// caught there.
template <class Access>
void expect_owned(bool owned, Access access, const char* what) {
    if (owned)
        EXPECT_NO_THROW(access()) << what;
    else
        EXPECT_THROW(access(), InternalError) << what;
}

TEST(ScannerState, EachModeBuildsOnlyItsOwnState) {
    const Owns cases[] = {
        {Mode::Low, true, false, false, false, false},
        {Mode::Medium, false, true, false, false, true},
        {Mode::High, false, false, true, false, true},
        {Mode::VeryHigh, false, false, false, true, true},
    };
    for (const Owns& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Scanner s(c.mode);
        expect_owned(c.low_sampler, [&] { s.sampler<sampling::kLow>(); }, "low sampler");
        expect_owned(c.medium, [&] { s.other_linear_selected(); }, "other_linear_selected");
        expect_owned(c.medium, [&] { s.core<candidate_scanner::kMedium>(); }, "medium core");
        expect_owned(c.medium, [&] { s.sampler<sampling::kMedium>(); }, "medium sampler");
        expect_owned(c.high, [&] { s.core<candidate_scanner::kHigh>(); }, "high core");
        expect_owned(c.high, [&] { s.sampler<sampling::kHigh>(); }, "high sampler");
        expect_owned(c.very_high, [&] { s.core<candidate_scanner::kVeryHigh>(); }, "very_high core");
        expect_owned(c.very_high, [&] { s.sampler<sampling::kVeryHigh>(); }, "very_high sampler");
        // One column covers voting, deblur and restoration, which every mode in the table but Low
        // owns together.
        expect_owned(c.recovery, [&] { s.voting(); }, "voting");
        expect_owned(c.recovery, [&] { s.deblur(); }, "deblur");
        expect_owned(c.recovery, [&] { s.restoration(); }, "restoration");
    }
}

TEST(ScannerState, MediumStartsWithNoOtherLinearSelection) {
    Scanner s(Mode::Medium);
    EXPECT_FALSE(s.other_linear_selected());
}

}  // namespace
}  // namespace brontive::engine
