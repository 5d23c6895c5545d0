/*
 * Checks the JSON report of a scanned frame as text, because key order and number forms are part
 * of what is pinned and a parser would hide both. Frames are filled by hand, without scanning an
 * image, passed to `frame_json` or `work`, and searched for literal fragments. Parsing comes in as
 * a second check, that the text is valid JSON and repeats no work counter. The cores share most of
 * the layout, and the tests also pin where their keys differ.
 */
#include "core/region_json/frame_json.h"

#include "core/modes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace brontive::region_json {
namespace {

namespace cs = candidate_scanner;

constexpr cs::Digits kDigits{5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};

// Corners run from (x, y) along the x axis first and then around, the order in which the expected
// polygons list them.
Quad square(double x, double y, double side) {
    return Quad{{Point{x, y}, Point{x + side, y}, Point{x + side, y + side}, Point{x, y + side}}};
}

TEST(FrameJson, EmptyFramePerCore) {
    // Stops before the brace that closes "reconciliation", and `tail` supplies it. The very-high
    // core's extra key goes exactly at that joint.
    const std::string common =
        R"({"unfinished":false,"diagnostics":{"observationsIncluded":false,"observationCount":0},)"
        R"("reconciliation":{"comparisons":0,"merged":0,"ambiguous":0,"conflicting":0,"pending_observations":0,)"
        R"("truncated":false,"source_pairs":0,"source_matches":0,"source_pixels":0,"source_capped":0,)"
        R"("pending_coverage_checks":0,"pending_quarantined":0,"optional_identity_deferred":0)";
    const std::string tail = R"(},"barcodes":[],"candidates":[]})";
    EXPECT_EQ(frame_json(frame::Frame<cs::kLow>{}), common + tail);
    EXPECT_EQ(frame_json(frame::Frame<cs::kMedium>{}), common + tail);
    EXPECT_EQ(frame_json(frame::Frame<cs::kHigh>{}), common + tail);
    // Non-default values show that the fields are really read: zeros and false would look the same
    // as constants.
    frame::Frame<cs::kVeryHigh> vh;
    vh.source_cache_hits = 4;
    vh.truncated = true;
    vh.unfinished = true;
    const std::string very_high = frame_json(vh);
    EXPECT_NE(very_high.find(R"("optional_identity_deferred":0,"source_cache_hits":4},"barcodes")"), std::string::npos);
    EXPECT_NE(very_high.find(R"("truncated":true,)"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // report begins with the key.
    EXPECT_EQ(very_high.rfind(R"({"unfinished":true,)", 0), 0u);
}

// The keys of the candidate's "work" object in text order.
template <cs::Mode M>
std::vector<std::string> work_keys() {
    // The parsed object serves only for its size. It holds one entry per name, so a repeated key
    // makes it smaller than the list read from the text, and it does not keep the text order the
    // tests need.
    const auto parsed = nlohmann::json::parse(work(cs::Work<M>{}));
    std::vector<std::string> keys;
    const std::string text = work(cs::Work<M>{});
    // `at` is the opening quote of a key, and the next key's quote is the first one after the
    // colon. For {"paths":0,"x":0} that gives at = 1, end = 7 and the five letters from position
    // 2. This works only while no value is a string and no key contains a colon.
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', text.find(':', at) + 1)) {
        const std::size_t end = text.find('"', at + 1);
        keys.push_back(text.substr(at + 1, end - at - 1));
    }
    EXPECT_EQ(parsed.size(), keys.size());  // no key repeats
    return keys;
}

bool has(const std::vector<std::string>& keys, const char* key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The exact counts make an added or dropped counter fail here, so they change together with the
// work object.
TEST(FrameJson, WorkKeysPerCore) {
    const auto low = work_keys<cs::kLow>();
    const auto medium = work_keys<cs::kMedium>();
    const auto high = work_keys<cs::kHigh>();
    const auto very_high = work_keys<cs::kVeryHigh>();
    EXPECT_EQ(low.size(), 67u);
    EXPECT_EQ(medium.size(), 65u);
    EXPECT_EQ(high.size(), 66u);
    EXPECT_EQ(very_high.size(), 70u);
    for (const auto* keys : {&low, &medium, &high, &very_high}) {
        EXPECT_EQ(keys->front(), "paths");
        EXPECT_EQ((*keys)[34], "bias_guard_pass");
    }
    // The cores part ways after index 34. The very-high core inserts two keys there, which moves
    // "invalid_consensus_observations" from index 35 in the high core to 37.
    EXPECT_EQ(very_high[35], "discovery_requests");
    EXPECT_EQ(very_high[37], "invalid_consensus_observations");
    EXPECT_EQ(high[35], "invalid_consensus_observations");
    EXPECT_EQ(low[35], "invalid_visual_seen");
    EXPECT_FALSE(has(high, "selected_retry_limit"));
    EXPECT_FALSE(has(medium, "max_run_count"));
    EXPECT_TRUE(has(low, "structural_retry_skipped"));
    EXPECT_EQ(low.back(), "selected_retry_limit");
    EXPECT_EQ(very_high.back(), "extrema_decoder_calls");
}

TEST(FrameJson, EntriesAndTheirNumberForms) {
    frame::Frame<cs::kMedium> f;
    auto c0 = cs::Candidate<cs::kMedium>::make(0, square(12, 7.25, 30));
    c0.tracks.push_back(cs::Track{square(12, 7.25, 10), 5, 1, kDigits});
    // The observations are only counted: the report gives "observationCount":3 but leaves each
    // candidate's "observations" list empty.
    c0.observations.resize(3);
    c0.work.paths = 9;
    auto c1 = cs::Candidate<cs::kMedium>::make(3, square(10, 20, 100));
    // A pending retry path alone makes the candidate report "unfinished":true; no separate flag is
    // set.
    c1.work.retry_paths_pending = 1;  // clean, but unfinished
    c1.sampling_error = true;
    const double inf = std::numeric_limits<double>::infinity();
    // Infinities of both signs and NaN have no JSON form and must come out as null. The candidate
    // gets "invalid_geometry" as its detail while "error" stays false, so a detail does not imply
    // an error.
    auto c2 = cs::Candidate<cs::kMedium>::make(4, Quad{{Point{inf, 20.5}, Point{std::nan(""), 0}, Point{-inf, 1}, Point{0, 1}}});
    f.candidates = {c0, c1, c2};
    f.barcodes.push_back(frame::Barcode{{0, 3}, square(10, 20, 100), 7, 0, kDigits});
    // Picks the awkward number forms: negative zero keeps its sign, and 1e16 stays in exponent
    // form. Doubles near 1e16 are 2 apart, so 0.5 + 1e16 rounds to 1e16 in the far corners.
    f.barcodes.push_back(frame::Barcode{{5}, square(0.5, -0.0, 1e16), 2, 1, cs::Digits{}});
    const std::string text = frame_json(f);

    EXPECT_NE(text.find(R"("observationCount":3)"), std::string::npos);
    // Polygons use the list form: whole numbers keep ".0" and a blank follows each comma. The
    // index list has the blanks but plain integers.
    EXPECT_NE(text.find(R"({"text":"5901234123457","polygon":[[10.0, 20.0], [110.0, 20.0], [110.0, 120.0], [10.0, 120.0]],)"
                        R"("support":7,"axis":0,"candidate_indices":[0, 3]})"),
              std::string::npos);
    EXPECT_NE(text.find(R"({"text":"0000000000000","polygon":[[0.5, -0.0], [1e16, -0.0], [1e16, 1e16], [0.5, 1e16]],)"
                        R"("support":2,"axis":1,"candidate_indices":[5]})"),
              std::string::npos);
    // Coverage uses the compact form instead: 12 rather than 12.0, and no blanks. Both forms occur
    // in one report and must not be unified.
    EXPECT_NE(text.find(R"({"candidate_index":0,"coverage":[[12,7.25],[42,7.25],[42,37.25],[12,37.25]],"error":false,)"
                        R"("error_detail":null,"unfinished":false,"ms":0,"work":{"paths":9,)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("detections":[{"text":"5901234123457","polygon":[[12.0, 7.25], [22.0, 7.25], [22.0, 17.25], [12.0, 17.25]],"support":5,"axis":1}],"observations":[]})"),
              std::string::npos);
    EXPECT_NE(text.find(R"({"candidate_index":3,"coverage":[[10,20],[110,20],[110,120],[10,120]],"error":true,)"
                        R"("error_detail":"sampling_error","unfinished":true,"ms":0,)"),
              std::string::npos);
    EXPECT_NE(text.find(R"({"candidate_index":4,"coverage":[[null,20.5],[null,0],[null,1],[0,1]],"error":false,)"
                        R"("error_detail":"invalid_geometry","unfinished":false,)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("detections":[],"observations":[]}]})"), std::string::npos);
    // Position 0 holds the opening brace, so `at - 1` stays inside the text.
    for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1))
        EXPECT_EQ(text[at - 1], ',') << at;  // blanks only after the commas of lists
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["candidates"].size(), 3u);
}

TEST(FrameJson, NonFinitePolygonsStayValidJson) {
    // Polygons of accepted reads are finite; should one not be, the report must still parse.
    frame::Frame<cs::kHigh> f;
    auto c = cs::Candidate<cs::kHigh>::make(0, square(0, 0, 50));
    // The NaN is put straight into a track, and the barcode below reuses that polygon, so both
    // places that write polygons meet it.
    c.tracks.push_back(cs::Track{Quad{{Point{std::nan(""), 1}, Point{2, 3}, Point{4, 5}, Point{6, 7}}}, 2, 0, kDigits});
    f.candidates.push_back(c);
    f.barcodes.push_back(frame::Barcode{{0}, c.tracks[0].polygon, 2, 0, kDigits});
    const std::string text = frame_json(f);
    // `accept` returns false on bad JSON where `parse` would throw, so a failure can print the
    // whole report.
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    EXPECT_NE(text.find("[[null, 1.0], "), std::string::npos);
}

}  // namespace
}  // namespace brontive::region_json
