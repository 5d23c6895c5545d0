// The one-line decoder's frame: every generated symbol under several print conditions, reading
// directions, start positions, quiet zones, unconfirmed reads, the truncated flag, the shared
// quiet-zone and guard matchers, and hostile input.
#include "multiformat/linear/linear.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "multiformat/linear/symbols.h"

namespace brontive::multiformat::linear {
namespace {

using testing::kAllLinear;
using testing::line_of;
using testing::main_runs;
using testing::mask_for;
using testing::Print;
using testing::Symbol;
using testing::symbol;
using testing::symbols;

bool two_width(const Symbol& s) {
    return s.format == "Code39" || s.format == "Codabar" || s.format == "ITF";
}

bool retail(const Symbol& s) {
    return s.format == "EAN13" || s.format == "UPCA" || s.format == "EAN8" || s.format == "UPCE";
}

void expect_read(const std::vector<Read>& reads, const Symbol& s, std::size_t first,
                 bool with_add_on, const std::string& where) {
    ASSERT_EQ(reads.size(), 1u) << where;
    const Read& r = reads[0];
    EXPECT_TRUE(r.confirmed) << where;
    EXPECT_EQ(r.format, s.format) << where;
    EXPECT_EQ(r.text, s.text) << where;
    if (with_add_on && s.add_on != "-") {
        EXPECT_EQ(r.add_on, std::optional<std::string>(s.add_on)) << where;
    } else {
        EXPECT_FALSE(r.add_on.has_value()) << where;
    }
    EXPECT_EQ(r.gs1, s.gs1) << where;
    EXPECT_EQ(r.first, first) << where;
    EXPECT_EQ(r.end, first + main_runs(s)) << where;
    EXPECT_GE(r.error, 0.0f) << where;
    EXPECT_LT(r.error, 0.3f) << where;
}

enum class Only { kAll, kTwoWidth, kSpreadCompensated };

struct Variant {
    const char* name;
    Print print;
    Only only;
};

const std::array<Variant, 11> kVariants = {{
    {"clean, one sample per module", {1.0f}, Only::kAll},
    {"clean, 2.5 samples per module", {2.5f}, Only::kAll},
    {"jitter", {4.0f, 0.0f, 0.12f, 0.0f, 7}, Only::kAll},
    {"bars spread", {4.0f, 0.15f, 0.0f}, Only::kAll},
    {"bars thinned", {4.0f, -0.15f, 0.0f}, Only::kAll},
    {"spread and jitter", {5.0f, 0.1f, 0.08f, 0.0f, 3}, Only::kAll},
    {"wide ratio 3", {2.0f, 0.0f, 0.05f, 3.0f, 11}, Only::kTwoWidth},
    {"wide ratio 2", {3.0f, 0.0f, 0.05f, 2.0f, 5}, Only::kTwoWidth},
    {"wide ratio 2.5", {3.0f, 0.0f, 0.0f, 2.5f}, Only::kTwoWidth},
    // EAN/UPC and Code 39 estimate the spread and take it back out.
    {"heavy spread", {4.0f, 0.35f, 0.0f}, Only::kSpreadCompensated},
    {"heavy thinning", {4.0f, -0.3f, 0.0f}, Only::kSpreadCompensated},
}};

bool applies(const Variant& v, const Symbol& s) {
    switch (v.only) {
        case Only::kAll: return true;
        case Only::kTwoWidth: return two_width(s);
        case Only::kSpreadCompensated: return retail(s) || s.format == "Code39";
    }
    return false;
}

TEST(LinearDecode, EveryGeneratedSymbolUnderEveryPrintVariant) {
    int checked = 0;
    for (const Symbol& s : symbols()) {
        if (s.format == "-") continue;
        std::uint32_t mask = mask_for(s.format);
        if (s.format == "UPCA") mask |= format::EAN13;  // UPC-A is EAN-13 with leading 0
        if (s.add_on != "-") mask |= format::kAddOnSearch;
        for (const Variant& v : kVariants) {
            if (!applies(v, s)) continue;
            const auto line = line_of(s.modules, v.print);
            // The add-on's separators get no spread allowance: under heavy spread only the
            // main symbol is read.
            const bool add_on_readable = v.only != Only::kSpreadCompensated;
            expect_read(testing::decode(line, mask), s, 1, add_on_readable, s.id + " / " + v.name);
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
}

TEST(LinearDecode, EveryGeneratedSymbolWithAllLinearFormatsSelected) {
    for (const Symbol& s : symbols()) {
        if (s.format == "-" || (retail(s) && s.add_on != "-")) continue;
        const auto line = line_of(s.modules, {3.0f, 0.1f, 0.05f});
        auto reads = testing::decode(line, kAllLinear);
        Symbol expected = s;
        if (s.format == "EAN13" && s.text[0] == '0') {
            expected.format = "UPCA";
            expected.text = s.text.substr(1);
        }
        expect_read(reads, expected, 1, false, s.id);
    }
}

TEST(LinearDecode, SymbolsThatMustNotBeRead) {
    for (const char* id : {"c39_one", "codabar_two", "itf_two"}) {
        const auto line = line_of(symbol(id).modules);
        EXPECT_TRUE(testing::decode(line, kAllLinear, true).empty()) << id;
    }
}

// A scan line crossing a symbol from its end to its start sees the runs reversed; the decoder
// reads one direction only, so a caller reverses such a line before decoding it again.
TEST(LinearDecode, ReadsOneDirectionAndTheReversedLineReadsTheOther) {
    const std::array<std::pair<const char*, const char*>, 5> pairs = {{
        {"ean13_example", "c128_hello"},
        {"c39_code39", "c93_code93"},
        {"codabar_1234", "itf_digits"},
        {"upce_ns0_check5", "ean8"},
        {"gs1_128", "c39_alphabet"},
    }};
    for (const auto& [a_id, b_id] : pairs) {
        const Symbol& a = symbol(a_id);
        const Symbol& b = symbol(b_id);
        const Print print{3.0f};
        // Symbol a forwards, then symbol b mirrored.
        std::vector<float> line{36.0f};
        const auto ra = testing::print_runs(testing::module_runs(a.modules), print);
        const auto rb = testing::print_runs(testing::module_runs(b.modules), print);
        line.insert(line.end(), ra.begin(), ra.end());
        line.push_back(60.0f);
        line.insert(line.end(), rb.rbegin(), rb.rend());
        line.push_back(36.0f);

        const auto forward = testing::decode(line, kAllLinear);
        expect_read(forward, a, 1, false, std::string(a_id) + " forward");

        const auto back = testing::decode(testing::reversed(line), kAllLinear);
        expect_read(back, b, 1, false, std::string(b_id) + " reversed");
    }
}

TEST(LinearDecode, MirroredSymbolsAloneGiveNoRead) {
    for (const Symbol& s : symbols()) {
        if (s.format == "-") continue;
        const auto line = testing::reversed(line_of(s.modules));
        for (const Read& r : testing::decode(line, kAllLinear))
            EXPECT_FALSE(r.format == s.format && r.text == s.text) << s.id;
    }
}

TEST(LinearDecode, TwoSymbolsOnOneLineResumeAfterTheFirst) {
    const Symbol& a = symbol("ean13_example");
    const Symbol& b = symbol("c128_12345");
    const Print print{2.0f};
    std::vector<float> line{24.0f};
    for (const Symbol* s : {&a, &b}) {
        const auto runs = testing::print_runs(testing::module_runs(s->modules), print);
        line.insert(line.end(), runs.begin(), runs.end());
        line.push_back(40.0f);
    }
    const auto reads = testing::decode(line, kAllLinear);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].text, a.text);
    EXPECT_EQ(reads[0].first, 1u);
    EXPECT_EQ(reads[0].end, 60u);
    EXPECT_EQ(reads[1].text, b.text);
    EXPECT_EQ(reads[1].first, 61u);
    EXPECT_LT(reads[0].first, reads[1].first);
}

// With run 0 a bar there is no quiet zone before it: only Code 39 (and the DataBar rows) may
// start there.
TEST(LinearDecode, FirstRunIsABar) {
    struct Case {
        const char* id;
        bool read;
    };
    for (const Case& c : {Case{"c39_code39", true}, Case{"c128_hello", false},
                          Case{"ean13_example", false}, Case{"c93_code93", false},
                          Case{"codabar_1234", false}, Case{"itf_digits", false}}) {
        auto line = line_of(symbol(c.id).modules);
        line.erase(line.begin());
        const auto reads = testing::decode(line, kAllLinear, true, /*first_is_bar=*/true);
        if (c.read) {
            ASSERT_EQ(reads.size(), 1u) << c.id;
            EXPECT_EQ(reads[0].first, 0u);
            EXPECT_EQ(reads[0].text, symbol(c.id).text);
        } else {
            for (const Read& r : reads) EXPECT_NE(r.first, 0u) << c.id;
        }
    }
}

// With run 0 a bar, bars are the even runs: after a symbol the scan resumes at the first even
// run at or after its end.
TEST(LinearDecode, FirstRunIsABarThenASecondSymbol) {
    const Print print{3.0f};
    std::vector<float> line = testing::print_runs(testing::module_runs(symbol("c39_code39").modules), print);
    line.push_back(36.0f);
    const std::size_t second = line.size();
    const auto runs = testing::print_runs(testing::module_runs(symbol("c128_hello").modules), print);
    line.insert(line.end(), runs.begin(), runs.end());
    line.push_back(36.0f);
    const auto reads = testing::decode(line, kAllLinear, false, /*first_is_bar=*/true);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].first, 0u);
    EXPECT_EQ(reads[0].text, "CODE39");
    EXPECT_EQ(reads[1].first, second);
    EXPECT_EQ(reads[1].text, "Hello, World!");
}

// A located symbol does not hide what follows it: the scan goes on two runs later.
TEST(LinearDecode, UnconfirmedReadThenAConfirmedOne) {
    std::string bad = symbol("ean13_example").modules;
    bad.replace(85, 7, "1001000");  // last digit 7 written as 8
    const Print print{2.0f};
    std::vector<float> line{24.0f};
    for (const std::string* m : {static_cast<const std::string*>(&bad), &symbol("c128_12345").modules}) {
        const auto runs = testing::print_runs(testing::module_runs(*m), print);
        line.insert(line.end(), runs.begin(), runs.end());
        line.push_back(40.0f);
    }
    const auto reads = testing::decode(line, kAllLinear, true);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_FALSE(reads[0].confirmed);
    EXPECT_EQ(reads[0].format, "EAN13");
    EXPECT_TRUE(reads[1].confirmed);
    EXPECT_EQ(reads[1].text, "12345");
    EXPECT_EQ(reads[1].first, 61u);
}

// Quiet zones in modules (of the symbology's own module estimate): what each symbology needs
// before and after it when the zone lies inside the line, and half a module when the zone is
// the line's first or last run.
struct QuietCase {
    const char* id;
    float before;  // modules needed before, inside the line
    float after;   // modules needed after, inside the line
};

const std::array<QuietCase, 6> kQuietCases = {{
    {"ean13_example", 4.0f, 4.0f},
    {"c128_hello", 2.5f, 2.5f},
    {"c39_code39", 5.0f, 5.0f},
    {"c93_code93", 5.0f, 5.0f},
    {"itf_digits", 7.0f, 7.0f},
    {"codabar_1234", 5.0f, 5.0f},
}};

// [space, bar, quiet, symbol, quiet, bar, space] with the given quiet zones in modules.
std::vector<float> fenced(const Symbol& s, float before, float after, float scale) {
    std::vector<float> line{20.0f * scale, 3.0f * scale, before * scale};
    const auto runs = testing::print_runs(testing::module_runs(s.modules), Print{scale});
    line.insert(line.end(), runs.begin(), runs.end());
    line.insert(line.end(), {after * scale, 3.0f * scale, 20.0f * scale});
    return line;
}

bool reads_symbol(const std::vector<float>& line, const Symbol& s) {
    for (const Read& r : testing::decode(line, mask_for(s.format)))
        if (r.confirmed && r.text == s.text) return true;
    return false;
}

TEST(LinearDecode, QuietZonesInsideTheLine) {
    for (const QuietCase& c : kQuietCases) {
        const Symbol& s = symbol(c.id);
        const float scale = 4.0f;
        EXPECT_TRUE(reads_symbol(fenced(s, c.before + 0.05f, c.after + 0.05f, scale), s)) << c.id;
        EXPECT_FALSE(reads_symbol(fenced(s, c.before - 0.1f, 12.0f, scale), s)) << c.id << " before";
        EXPECT_FALSE(reads_symbol(fenced(s, 12.0f, c.after - 0.1f, scale), s)) << c.id << " after";
    }
}

TEST(LinearDecode, QuietZonesAtTheLineEnds) {
    for (const QuietCase& c : kQuietCases) {
        const Symbol& s = symbol(c.id);
        const float scale = 4.0f;
        const auto runs = testing::print_runs(testing::module_runs(s.modules), Print{scale});
        auto with = [&](float before, std::optional<float> after) {
            std::vector<float> line{before * scale};
            line.insert(line.end(), runs.begin(), runs.end());
            if (after) line.push_back(*after * scale);
            return line;
        };
        EXPECT_TRUE(reads_symbol(with(0.55f, 0.55f), s)) << c.id;
        EXPECT_TRUE(reads_symbol(with(0.55f, std::nullopt), s)) << c.id << " ends the line";
        EXPECT_FALSE(reads_symbol(with(0.4f, 12.0f), s)) << c.id << " first run";
        EXPECT_FALSE(reads_symbol(with(12.0f, 0.4f), s)) << c.id << " last run";
    }
}

TEST(LinearDecode, WrongEan13CheckDigitIsOnlyLocated) {
    Symbol s = symbol("ean13_example");
    // Swap the last right-half digit (7) for another digit's R pattern (8): checksum fails.
    std::string m = s.modules;
    const std::string r7 = "1000100", r8 = "1001000";
    ASSERT_EQ(m.substr(85, 7), r7);
    m.replace(85, 7, r8);
    const auto line = line_of(m);
    EXPECT_TRUE(testing::decode(line, format::EAN13, false).empty());
    const auto reads = testing::decode(line, format::EAN13, true);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].confirmed);
    EXPECT_TRUE(reads[0].text.empty());
    EXPECT_FALSE(reads[0].add_on.has_value());
    EXPECT_FALSE(reads[0].gs1);
    EXPECT_EQ(reads[0].format, "EAN13");
    EXPECT_EQ(reads[0].first, 1u);
    EXPECT_EQ(reads[0].end, 60u);
}

TEST(LinearDecode, TruncatedIsOnlyEverSet) {
    const auto long_itf = line_of(symbol("itf_80").modules);
    const auto ok = line_of(symbol("itf_1234").modules);
    bool truncated = false;
    EXPECT_TRUE(decode_impl(long_itf, false, format::ITF, true, truncated).empty());
    EXPECT_TRUE(truncated);
    EXPECT_EQ(decode_impl(ok, false, format::ITF, false, truncated).size(), 1u);
    EXPECT_TRUE(truncated);
    truncated = false;
    EXPECT_EQ(decode_impl(ok, false, format::ITF, false, truncated).size(), 1u);
    EXPECT_FALSE(truncated);
}

TEST(LinearDecode, ShortLinesAndEmptyMasks) {
    const auto line = line_of(symbol("ean13_example").modules);
    EXPECT_TRUE(testing::decode({}, kAllLinear).empty());
    EXPECT_TRUE(testing::decode(std::vector<float>(line.begin(), line.begin() + 30), kAllLinear).empty());
    EXPECT_TRUE(testing::decode(line, 0).empty());
    // The add-on policy bits select no symbology of their own.
    EXPECT_TRUE(testing::decode(line, format::kAddOnSearch | format::kAddOnRequired).empty());
    // Matrix bits decode nothing here.
    EXPECT_TRUE(testing::decode(line, 1u << 9).empty());
    EXPECT_EQ(testing::decode(line, format::EAN13 | format::kAddOnSearch).size(), 1u);
}

// ---- quiet ---------------------------------------------------------------------------------

TEST(LinearQuiet, Rules) {
    struct Case {
        std::vector<float> w;
        std::size_t start, end;
        bool expected;
    };
    const float m = 2.0f;
    const std::vector<Case> cases = {
        {{10, 1, 1, 10}, 0, 3, false},          // nothing before the symbol
        {{1.0f, 1, 1, 10}, 1, 3, true},         // first run needs half a module
        {{0.9f, 1, 1, 10}, 1, 3, false},
        {{5, 10, 1, 1, 10, 5}, 2, 4, true},     // inside: five modules
        {{5, 9.9f, 1, 1, 10, 5}, 2, 4, false},
        {{5, 10, 1, 1}, 2, 4, true},            // the symbol ends the line
        {{5, 10, 1, 1}, 2, 5, false},           // ... or would run past it
        {{5, 10, 1, 1, 1.0f}, 2, 4, true},      // last run: half a module
        {{5, 10, 1, 1, 0.9f}, 2, 4, false},
        {{5, 10, 1, 1, 9.9f, 5}, 2, 4, false},
        {{10, 1}, 3, 3, false},                 // start beyond the line
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(quiet(cases[i].w, cases[i].start, cases[i].end, m), cases[i].expected) << i;
}

// ---- error_adjusted ------------------------------------------------------------------------

TEST(LinearErrorAdjusted, PerfectAndSpreadGuards) {
    const std::array<int, 3> g3 = {1, 1, 1};
    const std::array<int, 5> g5 = {1, 1, 1, 1, 1};
    const std::array<int, 6> g6 = {1, 1, 1, 1, 1, 1};
    EXPECT_FLOAT_EQ(error_adjusted(std::vector<float>{2, 2, 2}, g3), 0.0f);
    EXPECT_FLOAT_EQ(error_adjusted(std::vector<float>{3, 3, 3, 3, 3, 3}, g6), 0.0f);
    // Even positions uniformly 0.5 wider: only the small penalty on the spread itself remains.
    // k = 3: E = 2.5, O = 1.5, t = 2, u = 0.5 -> 0.1 * 0.5 / 6.5.
    EXPECT_NEAR(error_adjusted(std::vector<float>{2.5f, 1.5f, 2.5f}, g3), 0.05f / 6.5f, 1e-6f);
    // k = 5: E = 2.5, O = 1.5 -> u = 0.5, all residuals 0.
    EXPECT_NEAR(error_adjusted(std::vector<float>{2.5f, 1.5f, 2.5f, 1.5f, 2.5f}, g5), 0.05f / 10.5f,
                1e-6f);
    // k = 6: t = 2, v = 6 * 0.5 -> u = 0.5.
    EXPECT_NEAR(error_adjusted(std::vector<float>{2.5f, 1.5f, 2.5f, 1.5f, 2.5f, 1.5f}, g6),
                0.05f / 12.0f, 1e-6f);
}

TEST(LinearErrorAdjusted, Rejections) {
    const std::array<int, 3> g3 = {1, 1, 1};
    const std::array<int, 3> addon = {1, 1, 2};
    EXPECT_EQ(error_adjusted(std::vector<float>{2, 2}, g3), 10.0f);                // too few
    EXPECT_EQ(error_adjusted(std::vector<float>{0.6f, 0.6f, 0.6f}, g3), 10.0f);    // module < 0.65
    EXPECT_EQ(error_adjusted(std::vector<float>{2, 2, 2, 2, 9, 2}, std::array<int, 6>{1, 1, 1, 1, 1, 1}),
              10.0f);  // one run far off
    EXPECT_EQ(error_adjusted(std::vector<float>{NAN, 2, 2}, g3), 10.0f);
    // Odd pattern with a wide entry: no spread allowance. t = 2, residuals 0, 0, 0.
    EXPECT_FLOAT_EQ(error_adjusted(std::vector<float>{2, 2, 4}, addon), 0.0f);
    // ... so spread counts fully: t = 2.25, |2.5-2.25| + |1.5-2.25| + |5-4.5| = 1.5, over 9.
    EXPECT_NEAR(error_adjusted(std::vector<float>{2.5f, 1.5f, 5.0f}, addon), 1.5f / 9.0f, 1e-6f);
}

// ---- hostile input -------------------------------------------------------------------------

void check_invariants(const std::vector<Read>& reads, std::size_t n, const std::string& where) {
    std::size_t last_first = 0, last_confirmed_end = 0;
    bool any = false;
    for (const Read& r : reads) {
        EXPECT_LT(r.first, r.end) << where;
        EXPECT_LE(r.end, n) << where;
        if (any) {
            EXPECT_GT(r.first, last_first) << where;
        }
        EXPECT_FALSE(std::isnan(r.error)) << where;
        if (r.confirmed) {
            EXPECT_FALSE(r.text.empty()) << where;
            EXPECT_GE(r.first, last_confirmed_end) << where;
            last_confirmed_end = r.end;
        } else {
            EXPECT_TRUE(r.text.empty()) << where;
        }
        last_first = r.first;
        any = true;
    }
}

TEST(LinearDecode, RandomAndNonFiniteWidthsKeepTheInvariants) {
    std::mt19937 rng(1234);
    const std::array<float, 6> specials = {NAN, INFINITY, -INFINITY, -3.0f, 0.0f,
                                           std::numeric_limits<float>::max()};
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<float> w(static_cast<std::size_t>(rng() % 200));
        for (float& v : w) v = 0.3f + static_cast<float>(rng() % 1000) / 100.0f;
        for (int k = 0; k < 4 && !w.empty(); ++k)
            if (rng() % 2) w[rng() % w.size()] = specials[rng() % specials.size()];
        bool truncated = false;
        const auto mask = static_cast<std::uint32_t>(rng()) | (trial % 3 == 0 ? 0x1FFFFu : 0u);
        check_invariants(decode_impl(w, trial % 2 == 0, mask, true, truncated), w.size(),
                         "trial " + std::to_string(trial));
    }
}

TEST(LinearDecode, DamagedSymbolsKeepTheInvariants) {
    std::mt19937 rng(99);
    const std::array<float, 5> specials = {NAN, INFINITY, -1.0f, 0.0f, 1e30f};
    for (const Symbol& s : symbols()) {
        for (int trial = 0; trial < 6; ++trial) {
            auto line = line_of(s.modules, {2.0f, 0.0f, 0.3f, 0.0f, static_cast<std::uint32_t>(trial)});
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = rng() % line.size();
                line[i] = (k == 0) ? specials[rng() % specials.size()] : line[i] * 1.7f;
            }
            bool truncated = false;
            const auto reads = decode_impl(line, false, kAllLinear | format::kAddOnSearch, true, truncated);
            check_invariants(reads, line.size(), s.id);
            // A confirmed read of the symbol's own kind is the symbol's text: damage may lose
            // the read, not change it. (All formats selected, an EAN-13 with a leading 0 is
            // UPC-A.) Inside the runs of a damaged retail symbol one line may also confirm a
            // short code (EAN-8, UPC-E), whose single check digit cannot rule it out on one line.
            // Nothing else may be confirmed.
            const bool as_upca = s.format == "EAN13" && s.text[0] == '0';
            const std::string format = as_upca ? "UPCA" : s.format;
            const std::string text = as_upca ? s.text.substr(1) : s.text;
            for (const Read& r : reads) {
                if (!r.confirmed) continue;
                const std::string where = s.id + " trial " + std::to_string(trial) + " read " +
                                          std::string(r.format) + " " + r.text;
                EXPECT_NE(s.format, "-") << where;
                if (r.format != format) {
                    EXPECT_TRUE(retail(s) && (r.format == "EAN8" || r.format == "UPCE")) << where;
                    continue;
                }
                EXPECT_EQ(r.text, text) << where;
                if (r.add_on) {
                    EXPECT_EQ(*r.add_on, s.add_on) << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat::linear
