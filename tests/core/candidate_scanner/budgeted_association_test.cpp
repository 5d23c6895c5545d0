/*
 * Checks the association of reads into tracks under a budget of checks and samples. The helper
 * associate sends the reads to the entry point that the mode provides, always in a 240 by 120
 * frame. Reads that share a line are settled first: contradictions knock each other out and
 * duplicates shrink to one. The survivors are then grouped across lines, under a span rule in unit
 * or pixel terms, and a lone read may become a track if asked for. Work collects the counters and
 * also carries an earlier truncation into the next call. The last tests cover the modes in which
 * spaced invalid reads form a consensus against ordinary ones.
 */
#include "core/candidate_scanner/budgeted_association.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/candidate_scanner/association_fixture.h"
#include "core/candidate_scanner/modes.h"
#include "core/modes.h"

namespace brontive::candidate_scanner {
namespace {

using namespace test;


// Starting from the maximum, the amount spent is simply kPlenty minus what is left, with no
// wrap-around.
constexpr std::uint64_t kPlenty = std::numeric_limits<std::uint64_t>::max();

// The budgeted association of whichever family the core carries.
template <Mode M>
std::vector<Track> associate(const std::vector<Observation<M>>& obs, Work<M>& work, association::Budget& budget,
                             bool pixel_span_rule = false, bool single_line_tracks = false,
                             const BarImage& image = BarImage()) {
    const auto t = frame_transform(240, 120);
    // The choice must be made at compile time: the branch not taken is discarded, so a mode never
    // instantiates the entry point of the other family.
    if constexpr (M.invalid_consensus)
        return association::assemble_many_budget_inner<M>(image.view(), t, obs, work, pixel_span_rule, budget,
                                                          single_line_tracks);
    else
        return association::assemble_many_budget_options<M>(image.view(), t, obs, work, pixel_span_rule, budget,
                                                            single_line_tracks);
}

template <class Tag>
class BudgetedAssociation : public ::testing::Test {};

TYPED_TEST_SUITE(BudgetedAssociation, testing::AllCores);

// Two reads contradict each other if they share a line, overlap and differ in digits, and then
// both are lost. The read left at 0.35 is alone and makes no track by default. A veto acts the
// same way without needing digits, and either event counts as one conflict.
TYPED_TEST(BudgetedAssociation, ReadsOfOneLine) {
    constexpr Mode M = TypeParam::mode;
    struct Case {
        const char* name;
        std::vector<Observation<TypeParam::mode>> obs;  // clang 14: a local class cannot name M
        std::uint64_t support;  // of the single track, 0 for none
        std::uint64_t conflicts;
    };
    const auto other = digits_of(7);
    // Takes the read by value, so the flag is set on a copy.
    auto secondary = [](Observation<TypeParam::mode> o) {
        o.secondary = true;
        return o;
    };
    // Intervals that merely share the end point 0.5 do not overlap. The duplicate case has three
    // reads on two lines, hence support 2. In the blocker case the reads at 0.2 and 0.5 would span
    // 0.3, but the line between them lost its read to a veto and closes the group. Two secondary
    // reads fail even with a span of 0.4, while four pass with 0.15.
    const std::vector<Case> cases{
        {"clean pair", {read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.35, 0.1, 0.9)}, 2, 0},
        {"contradicting read knocks out",
         {read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.2, 0.5, 0.95, other), read<M>(0, 0.35, 0.1, 0.9)},
         0, 1},
        {"touching reads stay",
         {read<M>(0, 0.2, 0.1, 0.5), read<M>(0, 0.2, 0.5, 0.9, other), read<M>(0, 0.35, 0.1, 0.5)},
         2, 0},
        {"veto knocks out", {read<M>(0, 0.2, 0.1, 0.9), veto<M>(0, 0.2, 0.4, 0.5), read<M>(0, 0.35, 0.1, 0.9)}, 0, 1},
        {"duplicate on a line counts once",
         {read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.2, 0.11, 0.9), read<M>(0, 0.35, 0.1, 0.9)},
         2, 0},
        {"blocker between closes the group",
         {read<M>(0, 0.2, 0.1, 0.9), veto<M>(0, 0.3, 0.4, 0.5), read<M>(0, 0.3, 0.1, 0.9), read<M>(0, 0.5, 0.1, 0.9)},
         0, 1},
        {"two secondary reads are weak", {secondary(read<M>(0, 0.2, 0.1, 0.9)), secondary(read<M>(0, 0.6, 0.1, 0.9))}, 0,
         0},
        {"four secondary reads suffice",
         {secondary(read<M>(0, 0.2, 0.1, 0.9)), secondary(read<M>(0, 0.25, 0.1, 0.9)),
          secondary(read<M>(0, 0.3, 0.1, 0.9)), secondary(read<M>(0, 0.35, 0.1, 0.9))},
         4, 0},
        {"span below 0.149999", {read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.34999, 0.1, 0.9)}, 0, 0},
    };
    for (const Case& c : cases) {
        Work<M> work;
        association::Budget budget{kPlenty, kPlenty};
        const auto tracks = associate<M>(c.obs, work, budget);
        // This must be fatal, as tracks[0] is read next.
        ASSERT_EQ(tracks.size(), c.support == 0 ? 0u : 1u) << c.name;
        if (c.support != 0) {
            EXPECT_EQ(tracks[0].support, c.support) << c.name;
        }
        EXPECT_EQ(work.conflicts, c.conflicts) << c.name;
        EXPECT_EQ(work.association_truncated, 0u) << c.name;
        // The counter has to agree with what was taken from the budget, so no check goes unpaid or
        // is counted twice.
        EXPECT_EQ(work.association_checks, kPlenty - budget.checks) << c.name;
    }
}

TYPED_TEST(BudgetedAssociation, DuplicatePreference) {
    constexpr Mode M = TypeParam::mode;
    // The surviving read's interval shows in the track's first corner.
    auto first_x = [](std::vector<Observation<TypeParam::mode>> obs) {
        // A partner on a second line is needed, since the read that survives at 0.2 would make no
        // track alone.
        obs.push_back(read<TypeParam::mode>(0, 0.35, 0.1, 0.9));
        Work<TypeParam::mode> work;
        association::Budget budget{kPlenty, kPlenty};
        const auto tracks = associate<TypeParam::mode>(obs, work, budget);
        EXPECT_EQ(tracks.size(), 1u);
        // ASSERT macros cannot be used in a lambda that returns a value, so an empty result gives
        // -1, which matches none of the expected corners.
        return tracks.empty() ? -1.0 : tracks[0].polygon[0].x;
    };
    // The secondary read has by far the lower error, 0.01 against 0.2, which shows that the flag
    // is compared before the error.
    auto sec = read<M>(0, 0.2, 0.1, 0.9, digits_of(4), 0.01f);
    sec.secondary = true;
    const auto plain_worse = read<M>(0, 0.2, 0.12, 0.9, digits_of(4), 0.2f);
    // A start of 0.12 gives the corner 28.3 and a start of 0.1 gives 23.5, so the corner tells
    // which read was kept.
    EXPECT_NEAR(first_x({sec, plain_worse}), 0.12 * 240 - 0.5, 1e-9);  // non-secondary wins
    const auto better = read<M>(0, 0.2, 0.12, 0.9, digits_of(4), 0.04f);
    const auto worse = read<M>(0, 0.2, 0.1, 0.9, digits_of(4), 0.05f);
    EXPECT_NEAR(first_x({worse, better}), 0.12 * 240 - 0.5, 1e-9);  // lower error wins
    const auto equal = read<M>(0, 0.2, 0.12, 0.9, digits_of(4), 0.05f);
    // Order in the input decides here: worse comes first and stays, because an equal error does
    // not replace it.
    EXPECT_NEAR(first_x({worse, equal}), 0.1 * 240 - 0.5, 1e-9);  // a tie keeps the earlier
}

TYPED_TEST(BudgetedAssociation, BudgetExhaustion) {
    constexpr Mode M = TypeParam::mode;
    {
        // Two reads on one line: the knock-out must pay first, and the call ends at once.
        Work<M> work;
        association::Budget budget{0, kPlenty};
        // The two reads at 0.2 neither overlap nor differ in digits, yet comparing them already
        // costs a check.
        const std::vector<Observation<M>> obs{read<M>(0, 0.2, 0.1, 0.5), read<M>(0, 0.2, 0.6, 0.9),
                                              read<M>(0, 0.35, 0.1, 0.5)};
        EXPECT_TRUE(associate<M>(obs, work, budget).empty());
        EXPECT_EQ(work.association_truncated, 1u);
        // A check that cannot be paid is not counted, which keeps the counter equal to the amount
        // spent.
        EXPECT_EQ(work.association_checks, 0u);
    }
    {
        // One read per line: grouping stops at the second line, a lone clean read still makes a
        // one-line track.
        Work<M> work;
        association::Budget budget{0, kPlenty};
        const std::vector<Observation<M>> obs{read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.35, 0.1, 0.9)};
        // The last argument allows one-line tracks. Truncation ends the grouping but does not
        // discard what is already in hand.
        const auto tracks = associate<M>(obs, work, budget, false, true);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].support, 1u);
        EXPECT_EQ(work.association_truncated, 1u);
    }
    {
        // Truncated before the call: no group grows beyond its first member.
        Work<M> work;
        // The budget is full, so only the count brought in by Work holds the grouping back. A Work
        // that has been truncated once therefore affects later calls, and independent cases need a
        // fresh one.
        work.association_truncated = 1;
        association::Budget budget{kPlenty, kPlenty};
        const std::vector<Observation<M>> obs{read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.35, 0.1, 0.9)};
        EXPECT_TRUE(associate<M>(obs, work, budget).empty());
    }
}

TYPED_TEST(BudgetedAssociation, PixelSpanRule) {
    constexpr Mode M = TypeParam::mode;
    // The candidate is 120 pixels high across its lines. Clean reads need one pixel of span.
    const double pixel = 1.0 / 120;
    struct Case {
        double span;
        float mean_error;
        bool track;
    };
    // Without a clean read: a 0.8-wide read is 192 pixels long, 192 / 95 clamped to 2..12 = 2.02.
    const std::vector<Case> cases{{1.01 * pixel, 0.08f, true},
                                  {0.98 * pixel, 0.08f, false},
                                  {2.03 * pixel, 0.09f, true},
                                  {2.0 * pixel, 0.09f, false}};
    // The spans, at most 2.03 / 120 = 0.017, are far below the unit span of 0.15, so no track
    // could form without the pixel rule.
    for (const Case& c : cases) {
        Work<M> work;
        association::Budget budget{kPlenty, kPlenty};
        const std::vector<Observation<M>> obs{read<M>(0, 0.5, 0.1, 0.9, digits_of(4), c.mean_error, 0.08f),
                                              read<M>(0, 0.5 + c.span, 0.1, 0.9, digits_of(4), c.mean_error, 0.08f)};
        EXPECT_EQ(associate<M>(obs, work, budget, true).size(), c.track ? 1u : 0u) << c.span / pixel;
    }
}

TYPED_TEST(BudgetedAssociation, ShortKindsInTheSpanRule) {
    constexpr Mode M = TypeParam::mode;
    // A 0.8-wide read of 192 pixels: 192 / 51 = 3.76 pixels for a UPC-E kind, 2.02 as an EAN-13.
    const double span = 3.0 / 120;
    Work<M> work;
    association::Budget budget{kPlenty, kPlenty};
    const std::vector<Observation<M>> obs{read<M>(0, 0.5, 0.1, 0.9, digits_of(association::kUpcEKind), 0.1f),
                                          read<M>(0, 0.5 + span, 0.1, 0.9, digits_of(association::kUpcEKind), 0.1f)};
    // Modes without the invalid consensus take the kind from the first digit and ask for 3.76
    // pixels, so the pair fails. The others treat it as an EAN-13 and accept it.
    const bool short_kinds = !M.invalid_consensus;
    EXPECT_EQ(associate<M>(obs, work, budget, true).size(), short_kinds ? 0u : 1u);
}

TYPED_TEST(BudgetedAssociation, OneLineTracks) {
    constexpr Mode M = TypeParam::mode;
    {
        Work<M> work;
        association::Budget budget{kPlenty, kPlenty};
        const std::vector<Observation<M>> obs{read<M>(0, 0.5, 0.1, 0.9, digits_of(4), 0.06f, 0.1f)};
        const auto tracks = associate<M>(obs, work, budget, false, true);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].support, 1u);
        // Corner 3 is the start of the last line and corner 0 that of the first. Both come from
        // the same read here, so the track is widened to keep an area.
        EXPECT_NEAR(tracks[0].polygon[3].y - tracks[0].polygon[0].y, 1.0, 1e-9);  // one pixel thick
    }
    {
        // Other digits overlapping within 2 pixels across prevent it and count a conflict.
        Work<M> work;
        association::Budget budget{kPlenty, kPlenty};
        // The lines are 0.01 * 120 = 1.2 pixels apart, too far to be one line but within the 2
        // pixels in which other digits contradict.
        const std::vector<Observation<M>> obs{read<M>(0, 0.5, 0.1, 0.9, digits_of(4), 0.06f, 0.1f),
                                              read<M>(0, 0.51, 0.1, 0.9, digits_of(7), 0.3f, 0.01f)};
        EXPECT_TRUE(associate<M>(obs, work, budget, false, true).empty());
        EXPECT_EQ(work.conflicts, 1u);  // the other read is not clean enough to stand alone
    }
    {
        Work<M> work;
        association::Budget budget{kPlenty, kPlenty};
        // Error 0.07 is just too high for a read without support, where 0.06 passed with the same
        // margin. This is stricter than the 0.08 that counts as clean in the pixel span rule.
        const std::vector<Observation<M>> obs{read<M>(0, 0.5, 0.1, 0.9, digits_of(4), 0.07f, 0.1f)};
        EXPECT_TRUE(associate<M>(obs, work, budget, false, true).empty());
    }
}

TEST(BudgetedAssociationAxes, RoundedOffsetsPutReadsOnOneLine) {
    using O = Observation<kLow>;
    // The offsets differ by 1e-14, as rounding in their calculation can make them. Left like that,
    // the two reads would count as separate lines and never be compared with each other.
    std::vector<O> obs{read<kLow>(0, 0.3 + 1e-14, 0.1, 0.5), read<kLow>(1, 0.3, 0.1, 0.5),
                       read<kLow>(0, 0.3, 0.6, 0.9)};
    const auto axis0 = association::observations_for_axis<kLow>(obs, 0);
    ASSERT_EQ(axis0.size(), 2u);
    // Exact equality is intended: offsets are rounded, so reads of one line can be matched without
    // a tolerance.
    EXPECT_EQ(axis0[0].offset, axis0[1].offset);
    EXPECT_EQ(axis0[0].start, 0.1);
}

template <class Tag>
class InvalidConsensus : public ::testing::Test {};
using ConsensusModes = ::testing::Types<testing::Core<kHigh>, testing::Core<kVeryHigh>>;
// The functions tested here belong to the modes with invalid_consensus, so the suite lists those
// modes instead of using AllCores.
TYPED_TEST_SUITE(InvalidConsensus, ConsensusModes);

TYPED_TEST(InvalidConsensus, ThreeSpacedInvalidLinesVetoTheOrdinaryReads) {
    constexpr Mode M = TypeParam::mode;
    // Sets both flags: invalid marks the read as a possible member of a consensus, veto keeps it
    // from supporting a track itself.
    auto invalid = [](double offset) {
        auto o = read<TypeParam::mode>(0, offset, 0.1, 0.9, digits_of(5));
        o.invalid = true;
        o.veto = true;
        return o;
    };
    // A step of 0.1 is 12 pixels, which makes three separate lines. A step of 0.5 / 120 is half a
    // pixel, too close for the three reads to count as independent.
    for (const auto& [step, blocked] : {std::pair{0.1, true}, std::pair{0.5 / 120, false}}) {
        std::vector<Observation<M>> obs{invalid(0.2), invalid(0.2 + step), invalid(0.2 + 2 * step)};
        // Ordinary reads of other digits on the same lines, inside the consensus footprint.
        for (int i = 0; i < 3; ++i) obs.push_back(read<M>(0, 0.2 + i * step, 0.2, 0.8));
        // This read lies 0.2 beyond the next step, outside the consensus. When the others are
        // blocked it stays alone and makes no track; when they are not, the group spans 2 * 0.0042
        // + 0.2042 = 0.2125 and passes.
        obs.push_back(read<M>(0, 0.2 + 3 * step + 0.2, 0.2, 0.8));
        Work<M> work;
        association::Budget budget{kPlenty, kPlenty};
        const auto tracks = associate<M>(obs, work, budget);
        EXPECT_EQ(work.invalid_consensus_blocks, blocked ? 3u : 0u) << step;
        // The blocks veto the three ordinary reads; otherwise they join the fourth read's track.
        if (blocked) {
            EXPECT_TRUE(tracks.empty()) << step;
        } else {
            EXPECT_FALSE(tracks.empty()) << step;
        }
    }
}

TYPED_TEST(InvalidConsensus, IntervalAndSpacing) {
    constexpr Mode M = TypeParam::mode;
    const auto t = frame_transform(240, 120);
    Track track;
    // In unit terms the polygon covers 0.1 to 0.9 along the lines and 0.2 to 0.5 across them, less
    // the half pixel.
    track.polygon = Quad{{Point{23.5, 23.5}, Point{215.5, 23.5}, Point{215.5, 59.5}, Point{23.5, 59.5}}};
    track.axis = 0;
    track.support = 3;
    track.digits = digits_of(5);
    const auto inside = read<M>(0, 0.3, 0.2, 0.8, digits_of(5));
    const auto seg = association::invalid_interval<M>(t, track, inside);
    ASSERT_TRUE(seg.has_value());
    EXPECT_NEAR(seg->from.x, 0.2 * 240 - 0.5, 1e-9);
    // The whole read must lie within the track: a start of 0.05 sticks out before 0.1. The next
    // two reads fit but differ in digits or in axis.
    EXPECT_FALSE(association::invalid_interval<M>(t, track, read<M>(0, 0.3, 0.05, 0.8, digits_of(5))));
    EXPECT_FALSE(association::invalid_interval<M>(t, track, read<M>(0, 0.3, 0.2, 0.8, digits_of(6))));
    EXPECT_FALSE(association::invalid_interval<M>(t, track, read<M>(1, 0.3, 0.2, 0.8, digits_of(5))));

    Work<M> work;
    association::Budget budget{kPlenty, kPlenty};
    // Deliberately not in order of offset. The lines lie 6 pixels apart once sorted.
    const std::vector<Observation<M>> three{read<M>(0, 0.3, 0.2, 0.8, digits_of(5)),
                                            read<M>(0, 0.4, 0.2, 0.8, digits_of(5)),
                                            read<M>(0, 0.35, 0.2, 0.8, digits_of(5))};
    EXPECT_TRUE(association::invalid_track_spaced<M>(t, track, three, budget, work));
    // Three reads but two separate positions: the last one is half a pixel from the second and
    // adds no line of its own.
    const std::vector<Observation<M>> two{three[0], three[1], read<M>(0, 0.4 + 0.5 / 120, 0.2, 0.8, digits_of(5))};
    EXPECT_FALSE(association::invalid_track_spaced<M>(t, track, two, budget, work));
    association::Budget empty{0, kPlenty};
    Work<M> starved;
    // False can also mean that the checks ran out, so a caller has to look at
    // association_truncated to tell the two apart.
    EXPECT_FALSE(association::invalid_track_spaced<M>(t, track, three, empty, starved));
    EXPECT_EQ(starved.association_truncated, 1u);
}

}  // namespace
}  // namespace brontive::candidate_scanner
