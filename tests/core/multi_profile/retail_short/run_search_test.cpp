#include "core/multi_profile/retail_short/run_search.h"

#include <gtest/gtest.h>

#include "core/modes.h"
#include "core/multi_profile/retail_short/fixtures.h"
#include "core/multi_profile/retail_short/widths.h"

namespace brontive::multi_profile::retail_short {
namespace {

using testing::digits_of;
using testing::Element;
using testing::framed;
using testing::mirrored;
using testing::runs_of;
using testing::short_symbol;
using testing::short_symbols;

constexpr std::uint32_t kBoth = kEan8Kind | kUpcEKind;

using testing::kind_of;

std::size_t module_count(const testing::ShortSymbol& s) {
    std::size_t m = 0;
    for (int r : s.runs) m += static_cast<std::size_t>(r);
    return m;
}

// The symbol's expected span when laid out behind `before` modules at `scale`.
std::pair<double, double> span_of(const testing::ShortSymbol& s, double before, double scale) {
    return {before * scale - 0.5, (before + static_cast<double>(module_count(s))) * scale - 0.5};
}

// Both run kinds go through one search; the typed tests run every case over both.
template <class R>
class RetailShortRunSearch : public ::testing::Test {};
using RunKinds = ::testing::Types<Run, SubsampleRun>;
TYPED_TEST_SUITE(RetailShortRunSearch, RunKinds);

// Integer runs need whole samples per module; sub-sample runs take a fractional scale.
template <class R>
double scale_for() {
    return std::is_same_v<R, Run> ? 3.0 : 2.375;  // exact in binary, so bounds compare exactly
}

TYPED_TEST(RetailShortRunSearch, ReadsEverySymbolPrintedEitherWay) {
    const double scale = scale_for<TypeParam>();
    for (const auto& s : short_symbols()) {
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(s.id + (mirror ? " mirrored" : ""));
            auto elements = framed(s.runs, 10, 12);
            // Mirrored, the symbol sits behind the 12-module space.
            const double before = mirror ? 12 : 10;
            if (mirror) elements = mirrored(elements);
            const auto runs = runs_of<TypeParam>(elements, scale);
            ShortReads list;
            decode_runs(runs, kBoth, kDefaultCap, Reads{}, list);
            ASSERT_EQ(list.reads.size(), 1u);
            const ShortRead& r = list.reads[0];
            EXPECT_EQ(r.digits, digits_of(s.text));
            EXPECT_EQ(r.kind, kind_of(s));
            const auto [start, end] = span_of(s, before, scale);
            EXPECT_DOUBLE_EQ(r.start, start);
            EXPECT_DOUBLE_EQ(r.end, end);
            EXPECT_FALSE(r.legacy);
            EXPECT_LE(r.error, 1e-6f);
            EXPECT_EQ(list.bar_runs, (s.runs.size() + 1) / 2);  // every bar, none at run 0
            EXPECT_GE(list.windows, 1u);
            EXPECT_GE(list.measured, 1u);
            EXPECT_TRUE(list.blocked.empty());
        }
    }
}

TYPED_TEST(RetailShortRunSearch, ProfileStartingWithABarNeverStartsAtRunZero) {
    const auto& s = short_symbol("ean8");
    std::vector<Element> elements = framed(s.runs, 0, 10);
    elements.erase(elements.begin());  // the symbol's first bar is run 0
    const auto runs = runs_of<TypeParam>(elements, scale_for<TypeParam>());
    ShortReads list;
    decode_runs(runs, kBoth, kDefaultCap, Reads{}, list);
    EXPECT_TRUE(list.reads.empty());
    EXPECT_EQ(list.bar_runs, (s.runs.size() + 1) / 2 - 1);
}

TYPED_TEST(RetailShortRunSearch, QuietZonesScaleWithTheLayout) {
    struct Case {
        const char* id;
        double before;
        double after;
        bool read;
    };
    const Case cases[] = {
        {"ean8", 2, 2, true},          {"ean8", 1.9, 10, false},          {"ean8", 10, 1.9, false},
        {"upce_ns0_check7", 4, 4, true}, {"upce_ns0_check7", 3, 10, false}, {"upce_ns0_check7", 10, 3.9, false},
    };
    const double scale = scale_for<TypeParam>() * 2;  // keeps the integer quiet zones whole
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.before) + "/" + std::to_string(c.after));
        const auto& s = short_symbol(c.id);
        // A narrow bar and space behind the trailing quiet zone keep it from being the last run.
        auto elements = framed(s.runs, c.before, c.after);
        elements.push_back({1, true});
        elements.push_back({5, false});
        if (std::is_same_v<TypeParam, Run> && (c.before * scale != std::floor(c.before * scale) ||
                                               c.after * scale != std::floor(c.after * scale)))
            continue;  // not representable in whole samples
        const auto runs = runs_of<TypeParam>(elements, scale);
        ShortReads list;
        decode_runs(runs, kBoth, kDefaultCap, Reads{}, list);
        EXPECT_EQ(list.reads.size(), c.read ? 1u : 0u);
    }
}

TYPED_TEST(RetailShortRunSearch, KindMaskSelectsTheLayouts) {
    const double scale = scale_for<TypeParam>();
    const auto& u = short_symbol("upce_ns1_check4");
    const auto runs = runs_of<TypeParam>(framed(u.runs, 10, 10), scale);
    ShortReads ean8_only;
    decode_runs(runs, kEan8Kind, kDefaultCap, Reads{}, ean8_only);
    EXPECT_TRUE(ean8_only.reads.empty());
    EXPECT_EQ(ean8_only.windows, 0u);  // 33 runs are too few for an EAN-8 window
    ShortReads none;
    decode_runs(runs, 0xFFFFFFF3u, kDefaultCap, Reads{}, none);  // every bit but EAN8 and UPCE
    EXPECT_TRUE(none.reads.empty());
    EXPECT_EQ(none.windows, 0u);
    EXPECT_EQ(none.bar_runs, (u.runs.size() + 1) / 2);
    ShortReads upce_only;
    decode_runs(runs, kUpcEKind, kDefaultCap, Reads{}, upce_only);
    EXPECT_EQ(upce_only.reads.size(), 1u);
}

TYPED_TEST(RetailShortRunSearch, LeadingSpaceMustOutweighTheFirstElements) {
    // A hand-made window: a space of 3, then a bar, a space of `second` and 41 runs of 1, then a
    // wide space. Its quiet zones hold several modules; only the comparison with the widest of
    // the first three runs decides whether it is decoded.
    for (const auto& [second, decoded] : {std::pair{2.5, true}, std::pair{2.6, false}}) {
        SCOPED_TRACE(second);
        std::vector<Element> e{{3, false}, {1, true}, {second, false}};
        for (int i = 0; i < 41; ++i) e.push_back({1, i % 2 == 0});
        e.push_back({30, false});
        // Integer runs need whole samples.
        const auto runs = runs_of<TypeParam>(e, std::is_same_v<TypeParam, Run> ? 10.0 : 2.0);
        ShortReads list;
        decode_runs(runs, kEan8Kind, kDefaultCap, Reads{}, list);
        EXPECT_EQ(list.windows, decoded ? 1u : 0u);
        EXPECT_TRUE(list.reads.empty());
    }
}

TYPED_TEST(RetailShortRunSearch, Ean13ReadsAndConflictsKeepWindowsAway) {
    const double scale = scale_for<TypeParam>();
    const auto& s = short_symbol("ean8_digits");
    const auto runs = runs_of<TypeParam>(framed(s.runs, 10, 10), scale);
    const double e = 10 * scale;                                          // outer edge of the first bar
    const double k = (10 + static_cast<double>(module_count(s))) * scale;  // and of the last bar

    ProfileRead over;
    over.start = k - 1.0;
    over.end = k + 50.0;
    ProfileRead touching = over;
    touching.start = k;
    struct Case {
        const char* name;
        Reads ean13;
        bool read;
    };
    Reads with_over;
    with_over.reads.push_back(over);
    Reads with_touching;
    with_touching.reads.push_back(touching);
    Reads with_conflict;
    with_conflict.conflicts.push_back({e - 40.0, e + 0.5});
    Reads with_touching_conflict;
    with_touching_conflict.conflicts.push_back({e - 40.0, e});
    const Case cases[] = {
        {"overlapping read", with_over, false},
        {"touching read", with_touching, true},
        {"overlapping conflict", with_conflict, false},
        {"touching conflict", with_touching_conflict, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortReads list;
        decode_runs(runs, kBoth, kDefaultCap, c.ean13, list);
        EXPECT_EQ(list.reads.size(), c.read ? 1u : 0u);
        if (!c.read) {
            EXPECT_EQ(list.measured, 0u);
        }
    }
}

TYPED_TEST(RetailShortRunSearch, ProfileCoveredByOneEan13IsLeftUntouched) {
    const double scale = scale_for<TypeParam>();
    const auto& s = short_symbol("ean8");
    const auto runs = runs_of<TypeParam>(framed(s.runs, 10, 10), scale);
    const auto [start, end] = span_of(s, 10, scale);
    Reads ean13;
    ProfileRead all;
    all.start = start;
    all.end = end;
    ean13.reads.push_back(all);

    ShortReads list;
    decode_runs(runs, kBoth, kDefaultCap, ean13, list);
    EXPECT_EQ(list.bar_runs, 0u);
    EXPECT_TRUE(list.reads.empty());

    // Short by a hair at either end, the read no longer covers the profile; the symbol itself
    // still overlaps it, so it is examined but not decoded.
    ean13.reads[0].end = end - 1e-9;
    ShortReads partial;
    decode_runs(runs, kBoth, kDefaultCap, ean13, partial);
    EXPECT_GT(partial.bar_runs, 0u);
    EXPECT_TRUE(partial.reads.empty());
}

TYPED_TEST(RetailShortRunSearch, IndexSearchTriesOnlyTheGivenStarts) {
    const double scale = scale_for<TypeParam>();
    const auto& s = short_symbol("upce_ns0_check9");
    const auto runs = runs_of<TypeParam>(framed(s.runs, 10, 10), scale);
    ShortReads list;
    const std::vector<std::size_t> starts = {0, 3, runs.size(), 1, 2, 1000};
    decode_indices(runs, starts, kBoth, kDefaultCap, Reads{}, list);
    ASSERT_EQ(list.reads.size(), 1u);  // at run 1; run 3 fails, 2 is a space, the rest lie outside
    EXPECT_EQ(list.reads[0].digits, digits_of(s.text));
    EXPECT_EQ(list.bar_runs, 2u);

    // No whole-profile test: an EAN-13 read over all of it still stops the window itself only.
    Reads ean13;
    ProfileRead all;
    std::tie(all.start, all.end) = span_of(s, 10, scale);
    ean13.reads.push_back(all);
    ShortReads covered;
    const std::vector<std::size_t> one = {1};
    decode_indices(runs, one, kBoth, kDefaultCap, ean13, covered);
    EXPECT_EQ(covered.bar_runs, 1u);
    EXPECT_TRUE(covered.reads.empty());
}

TYPED_TEST(RetailShortRunSearch, SearchesAddToAListThatAlreadyHoldsReads) {
    const double scale = scale_for<TypeParam>();
    const auto& s = short_symbol("ean8_digits2");
    const auto runs = runs_of<TypeParam>(framed(s.runs, 10, 10), scale);
    ShortReads list;
    decode_runs(runs, kBoth, kDefaultCap, Reads{}, list);
    const ShortReads once = list;
    decode_runs(runs, kBoth, kDefaultCap, Reads{}, list);
    EXPECT_EQ(list.reads, once.reads);  // the same read again changes nothing
    EXPECT_EQ(list.bar_runs, 2 * once.bar_runs);
    EXPECT_EQ(list.windows, 2 * once.windows);

    // A disagreeing read stored first on the same stretch closes it.
    ShortReads blocked;
    ShortRead other;
    other.digits = digits_of("12345670");
    other.kind = kEan8Kind;
    std::tie(other.start, other.end) = span_of(s, 10, scale);
    insert(blocked, other, kDefaultCap);
    decode_runs(runs, kBoth, kDefaultCap, Reads{}, blocked);
    EXPECT_TRUE(blocked.reads.empty());
    EXPECT_EQ(blocked.blocked.size(), 1u);
}

TYPED_TEST(RetailShortRunSearch, UpcENeedsTheGeneralDecodersAgreement) {
    // The end guard's last space and bar printed 1.6 and 0.4 modules wide. Each guard width is still within the
    // width decoder's tolerance, but the general decoder's guard match rejects the symbol.
    const auto& s = short_symbol("upce_ns0_check5");
    auto elements = framed(s.runs, 10, 10);
    for (const auto& [run, modules] : {std::pair{31, 1.6}, std::pair{32, 0.4}}) {
        elements[1 + run].modules = modules;
    }
    const auto runs = runs_of<TypeParam>(elements, 5.0);
    ShortReads list;
    decode_runs(runs, kBoth, kDefaultCap, Reads{}, list);
    EXPECT_TRUE(list.reads.empty());
    EXPECT_GE(list.measured, 1u);  // the width decoder did reach its digits

    // Printed true, the same symbol is stored.
    ShortReads clean;
    decode_runs(runs_of<TypeParam>(framed(s.runs, 10, 10), 5.0), kBoth, kDefaultCap, Reads{}, clean);
    EXPECT_EQ(clean.reads.size(), 1u);
}

// A printed symbol sampled through a blurred optical path and split by the profile splitter.
TEST(RetailShortRunSearchProfile, ReadsBlurredRenderedSymbols) {
    for (const auto& s : short_symbols()) {
        for (double scale : {2.6, 3.3}) {
            SCOPED_TRACE(s.id + " at " + std::to_string(scale));
            const std::size_t samples = static_cast<std::size_t>((static_cast<double>(module_count(s)) + 30) * scale);
            const auto sharp = testing::render(framed(s.runs, 12, 18), scale, 0.37, samples);
            // Three-tap blur, weights 1/4, 1/2, 1/4; the ends keep their neighbour's value.
            std::vector<float> profile(sharp.size());
            for (std::size_t i = 0; i < sharp.size(); ++i) {
                const float l = sharp[i == 0 ? 0 : i - 1];
                const float r = sharp[i + 1 == sharp.size() ? i : i + 1];
                profile[i] = 0.25f * l + 0.5f * sharp[i] + 0.25f * r;
            }
            std::vector<multi_profile::Run> runs;
            ASSERT_FALSE(sample_runs<kMedium>(profile, 64, runs).has_value());
            ShortReads list;
            decode_runs(runs, kBoth, kDefaultCap, Reads{}, list);
            ASSERT_EQ(list.reads.size(), 1u);
            EXPECT_EQ(list.reads[0].digits, digits_of(s.text));
            EXPECT_EQ(list.reads[0].kind, kind_of(s));
            // The span lies within a sample of the printed symbol's edges.
            const double start = 0.37 + 12 * scale - 0.5;
            const double end = start + static_cast<double>(module_count(s)) * scale;
            EXPECT_NEAR(list.reads[0].start, start, 1.0);
            EXPECT_NEAR(list.reads[0].end, end, 1.0);
        }
    }
}

TEST(RetailShortLegacy, ReadsWithTheGeneralDecoderInBothDirections) {
    for (const char* id : {"ean8_digits", "upce_ns1_check6"}) {
        const auto& s = short_symbol(id);
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(std::string(id) + (mirror ? " mirrored" : ""));
            auto elements = framed(s.runs, 10, 12);
            if (mirror) elements = mirrored(elements);
            const double scale = 2.37;
            const auto runs = runs_of<SubsampleRun>(elements, scale);
            ShortReads list;
            legacy_runs(runs, kBoth, kDefaultCap, Reads{}, list);
            ASSERT_EQ(list.reads.size(), 1u);
            const ShortRead& r = list.reads[0];
            EXPECT_EQ(r.digits, digits_of(s.text));
            EXPECT_EQ(r.kind, kind_of(s));
            EXPECT_TRUE(r.legacy);
            EXPECT_EQ(r.error, 0.12f);
            EXPECT_EQ(r.margin, 0.0f);
            const auto [start, end] = span_of(s, mirror ? 12 : 10, scale);
            EXPECT_NEAR(r.start, start, 1e-9);
            EXPECT_NEAR(r.end, end, 1e-9);
            EXPECT_EQ(list.bar_runs + list.windows + list.measured, 0u);
        }
    }
}

TEST(RetailShortLegacy, HonoursTheKindMaskAndTheEan13Reads) {
    const auto& s = short_symbol("ean8");
    const auto runs = runs_of<SubsampleRun>(framed(s.runs, 10, 10), 2.0);
    ShortReads upce_only;
    legacy_runs(runs, kUpcEKind, kDefaultCap, Reads{}, upce_only);
    EXPECT_TRUE(upce_only.reads.empty());

    const auto [start, end] = span_of(s, 10, 2.0);
    Reads overlapping;
    ProfileRead r;
    r.start = end - 2.0;
    r.end = end + 40.0;
    overlapping.reads.push_back(r);
    ShortReads near;
    legacy_runs(runs, kBoth, kDefaultCap, overlapping, near);
    EXPECT_TRUE(near.reads.empty());

    ShortReads none;
    legacy_runs(std::span<const SubsampleRun>{}, kBoth, kDefaultCap, Reads{}, none);
    EXPECT_TRUE(none.reads.empty());
}

TEST(RetailShortConfirm, AgreesOnlyWithTheDigitsTheGeneralDecoderReads) {
    for (const auto& s : short_symbols()) {
        if (s.format != "UPCE") continue;
        SCOPED_TRACE(s.id);
        const auto w = testing::widths_of(s.runs, 3.0f);
        EXPECT_TRUE(confirms_upce(w, digits_of(s.text)));
        auto wrong = digits_of(s.text);
        wrong[3] = static_cast<std::uint8_t>((wrong[3] + 1) % 10);
        EXPECT_FALSE(confirms_upce(w, wrong));
    }
    // Widths that are no UPC-E at all confirm nothing.
    const std::vector<float> flat(33, 2.0f);
    EXPECT_FALSE(confirms_upce(flat, digits_of("01234565")));
}

}  // namespace
}  // namespace brontive::multi_profile::retail_short
