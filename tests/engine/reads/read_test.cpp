/*
 * Takes read and region records from their making, through changes to single fields, to their two
 * outputs: a JSON object and the public form. Reads are built by hand or from a moved-in
 * detection, and regions from a polygon, a located candidate or an existing read. An optional
 * field that was not set has no key in the JSON, while one holding a non-finite number becomes
 * null. The public conversion is stricter and returns an error for a non-finite corner or a format
 * name it does not know.
 */
#include "engine/reads/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace brontive::read {
namespace {

// Four corners as x, y pairs in one flat list, from (1, 2) round to (1, 12). Index 2i holds the x
// of corner i and 2i + 1 its y.
const Polygon kSquare{1, 2, 11, 2, 11, 12, 1, 12};

// The fractions 0.5, 9.25 and 0.25 are exact in binary, so the tests can compare them with
// EXPECT_EQ after they widen from float to double.
multiformat::Detection detection(const char* format, bool reader_init) {
    multiformat::Detection d;
    d.format = format;
    d.text = "payload";
    d.polygon = multiformat::Quad{0.5f, 1, 10, 1, 10, 9.25f, 0.5f, 9.25f};
    d.support = 4;
    d.error = 0.25f;
    d.reader_initialization = reader_init;
    return d;
}

TEST(EngineReadConstructors, PrimaryIsAlwaysEan13WithAxisAndCandidates) {
    const Read r = Read::primary("0123456789012", kSquare, 7, 1, {3, 5});
    EXPECT_EQ(r.text, "0123456789012");
    EXPECT_EQ(r.format, "EAN13");  // the UPC-A rule is applied later
    EXPECT_EQ(r.support, 7u);
    EXPECT_EQ(r.axis, 1u);
    EXPECT_EQ(r.candidate_indices, (std::vector<std::uint64_t>{3, 5}));
    // The || tests whether each optional is present, not what it holds: a reader_initialization
    // set to false would fail here too.
    EXPECT_FALSE(r.gs1 || r.bytes || r.ean_add_on || r.reader_initialization ||
                 r.structured_append || r.error || r.rank);
}

// The number passed first picks the format: 14 gives EAN8, and both 15 and 0 give UPCE for the
// same text.
TEST(EngineReadConstructors, RetailFormatFollowsTheCode) {
    EXPECT_EQ(Read::retail(14, "96385074", kSquare, 2).format, "EAN8");
    EXPECT_EQ(Read::retail(15, "01234565", kSquare, 2).format, "UPCE");
    EXPECT_EQ(Read::retail(0, "01234565", kSquare, 2).format, "UPCE");
    // A retail read leaves axis and candidate_indices unset, unlike a primary one, so their keys
    // are missing rather than null or empty.
    const nlohmann::json j = Read::retail(14, "96385074", kSquare, 2).serialize();
    EXPECT_FALSE(j.contains("gs1"));
    EXPECT_FALSE(j.contains("axis"));
    EXPECT_FALSE(j.contains("candidate_indices"));
    EXPECT_EQ(j["text"], "96385074");
}

TEST(EngineReadConstructors, AdditionalTakesTheDetectionOver) {
    multiformat::Detection d = detection("QRCode", false);
    d.bytes = std::vector<std::uint8_t>{1, 2, 255};
    d.structured_append = multiformat::StructuredAppend{1, 3, std::nullopt, 9};
    d.gs1 = true;
    // The detection is moved from here, so the checks below compare with literals and not with d.
    const Read r = Read::additional(std::move(d));
    EXPECT_EQ(r.text, "payload");
    EXPECT_EQ(r.format, "QRCode");
    EXPECT_EQ(r.polygon, (Polygon{0.5, 1, 10, 1, 10, 9.25, 0.5, 9.25}));
    EXPECT_EQ(r.support, 4u);
    EXPECT_EQ(r.error, 0.25);
    EXPECT_EQ(r.gs1, true);
    EXPECT_EQ(r.axis, 0u);
    // Present but empty: an additional read states that it has no candidates, which the JSON
    // writes as an empty array.
    ASSERT_TRUE(r.candidate_indices.has_value());
    EXPECT_TRUE(r.candidate_indices->empty());
    EXPECT_EQ(r.bytes, (std::vector<std::uint8_t>{1, 2, 255}));
    ASSERT_TRUE(r.structured_append.has_value());
    EXPECT_EQ(r.structured_append->parity, 9);
    EXPECT_FALSE(r.rank.has_value());
}

TEST(EngineReadConstructors, ReaderInitializationIsStatedByTheMatrixSymbologies) {
    struct Case {
        const char* format;
        bool flag;
        std::optional<bool> expected;
    };
    // A true flag is kept for QRCode, but a false one is dropped, as for Code128. The other four
    // state false as well, so a reader can tell "no" from "not stated".
    const Case cases[] = {
        {"QRCode", false, std::nullopt}, {"QRCode", true, true},     {"Code128", false, std::nullopt},
        {"DataMatrix", false, false},    {"DataMatrix", true, true}, {"Aztec", false, false},
        {"PDF417", false, false},        {"MaxiCode", false, false},
    };
    for (const Case& c : cases) {
        const Read r = Read::additional(detection(c.format, c.flag));
        EXPECT_EQ(r.reader_initialization, c.expected) << c.format << " " << c.flag;
        const nlohmann::json j = r.serialize();
        // The key follows presence, not value: DataMatrix with a false flag still writes it.
        EXPECT_EQ(j.contains("readerInitialization"), c.expected.has_value()) << c.format;
        EXPECT_EQ(j["gs1"], false);
        EXPECT_EQ(j["axis"], 0);
        EXPECT_EQ(j["candidate_indices"], nlohmann::json::array());
    }
}

TEST(EngineReadSerialize, WritesEveryPresentFieldAndNullForNonFiniteNumbers) {
    Read r = Read::primary("5901234123457", kSquare, 3, 0, {});
    // Index 5 is the y of the third corner. It must turn into null in its own place, as dropping
    // it would shift the later coordinates.
    r.polygon[5] = std::numeric_limits<double>::quiet_NaN();
    r.error = std::numeric_limits<double>::infinity();
    r.rank = 2;
    r.ean_add_on = "12";
    // A byte list that is set but empty is written as [], which differs from a missing one.
    r.bytes = std::vector<std::uint8_t>{};
    r.structured_append = multiformat::StructuredAppend{2, 5, std::nullopt, std::nullopt};
    const nlohmann::json j = r.serialize();
    EXPECT_EQ(j["polygon"].size(), 8u);
    EXPECT_TRUE(j["polygon"][5].is_null());
    EXPECT_EQ(j["polygon"][0], 1.0);
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["rank"], 2);
    EXPECT_EQ(j["eanAddOn"], "12");
    EXPECT_EQ(j["bytes"], nlohmann::json::array());
    EXPECT_EQ(j["candidate_indices"], nlohmann::json::array());
    // Comparing the whole object also proves that the unset id and parity leave no keys.
    EXPECT_EQ(j["structuredAppend"], (nlohmann::json{{"index", 2}, {"count", 5}}));
    EXPECT_EQ(j["support"], 3);
}

TEST(EngineReadPublic, CopiesThePublicFields) {
    multiformat::Detection d = detection("QRCode", true);
    d.bytes = std::vector<std::uint8_t>{65};
    d.structured_append = multiformat::StructuredAppend{1, 2, std::string("id"), 7};
    Read r = Read::additional(std::move(d));
    r.rank = 1;
    // Called on an lvalue, the conversion must leave r whole, because the moving call further down
    // takes its text and id from the same record.
    const auto out = r.into_public();
    ASSERT_TRUE(out.has_value());
    const types::Barcode& b = out.value();
    EXPECT_EQ(b.text, "payload");
    EXPECT_EQ(b.format, format::QRCode);
    EXPECT_EQ(b.polygon[0].x, 0.5);
    // Corner 2's y is flat index 5 of the polygon, hence 9.25.
    EXPECT_EQ(b.polygon[2].y, 9.25);
    EXPECT_EQ(b.support, 4u);
    EXPECT_EQ(b.bytes, (std::vector<std::uint8_t>{65}));
    EXPECT_EQ(b.gs1, false);
    EXPECT_EQ(b.reader_initialization, true);
    ASSERT_TRUE(b.structured_append.has_value());
    EXPECT_EQ(b.structured_append->index, 1u);
    EXPECT_EQ(b.structured_append->count, 2u);
    EXPECT_EQ(b.structured_append->id, "id");
    EXPECT_EQ(b.structured_append->parity, 7);

    // The moving form gives the same record.
    const auto moved = std::move(r).into_public();
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved.value().text, "payload");
    EXPECT_EQ(moved.value().structured_append->id, "id");
}

TEST(EngineReadPublic, RejectsNonFiniteCornersAndUnknownFormats) {
    Read r = Read::primary("5901234123457", kSquare, 3, 0, {});
    ASSERT_TRUE(r.into_public().has_value());
    EXPECT_EQ(r.into_public().value().format, format::EAN13);
    // One bad coordinate out of eight is enough to refuse the whole read.
    r.polygon[7] = -std::numeric_limits<double>::infinity();
    ASSERT_FALSE(r.into_public().has_value());
    EXPECT_EQ(r.into_public().error(), sampling::Error::OutputShape);
    // The corner is made finite again so that the next failure can come only from the name, which
    // is matched by case.
    r.polygon[7] = 0;
    r.format = "ean13";
    ASSERT_FALSE(r.into_public().has_value());
    EXPECT_EQ(r.into_public().error(), sampling::Error::OutputShape);
}

TEST(EngineRegion, MadeFromEachSource) {
    const Region p = Region::proposal(kSquare);
    EXPECT_EQ(p.format, "Unknown");
    EXPECT_EQ(p.text, "");
    EXPECT_EQ(p.support, 0u);
    EXPECT_FALSE(p.localization_score.has_value());

    const Region c = Region::candidate(multiformat::regions::Region{
        "Code39", "", multiformat::Quad{1, 2, 3, 4, 5, 6, 7, 8.5f}, 3, 0.95f});
    EXPECT_EQ(c.format, "Code39");
    EXPECT_EQ(c.support, 3u);
    EXPECT_EQ(c.polygon[7], 8.5);
    // 0.95 is not exact in binary, so the expected value is widened from the same float; the
    // double 0.95 would not compare equal.
    EXPECT_EQ(c.localization_score, static_cast<double>(0.95f));

    Read read = Read::primary("5901234123457", kSquare, 6, 0, {});
    // A demoted read keeps its text and support, while a missing add-on takes over only the place
    // and starts with empty text and zero support.
    const Region d = Region::demoted(read);
    EXPECT_EQ(d.format, "EAN13");
    EXPECT_EQ(d.text, "5901234123457");
    EXPECT_EQ(d.support, 6u);
    EXPECT_EQ(d.polygon, kSquare);
    const Region m = Region::missing_add_on(read);
    EXPECT_EQ(m.text, "");
    EXPECT_EQ(m.support, 0u);
    EXPECT_EQ(m.polygon, kSquare);
}

TEST(EngineRegion, PublicFormOfUnknownAndNamedRegions) {
    Region r = Region::proposal(kSquare);
    auto out = r.into_public();
    ASSERT_TRUE(out.has_value());
    // "Unknown" in exactly this spelling is a valid region format and maps to 0, with no format
    // bit set; "unknown" below is refused.
    EXPECT_EQ(out.value().format, 0u);
    EXPECT_EQ(out.value().polygon, kSquare);
    r.format = "MaxiCode";
    EXPECT_EQ(r.into_public().value().format, format::MaxiCode);
    r.format = "unknown";
    ASSERT_FALSE(r.into_public().has_value());
    EXPECT_EQ(r.into_public().error(), sampling::Error::OutputShape);
    // The valid name is restored first, leaving the NaN corner as the sole cause of the error.
    r.format = "Unknown";
    r.polygon[0] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_FALSE(r.into_public().has_value());
    EXPECT_EQ(r.into_public().error(), sampling::Error::OutputShape);
}

TEST(EngineRegion, ReportObject) {
    Region r = Region::proposal(kSquare);
    nlohmann::json j = r.serialize();
    // Equality of the whole object shows that a region without a score has no localizationScore
    // key.
    EXPECT_EQ(j, (nlohmann::json{{"format", "Unknown"},
                                 {"text", ""},
                                 {"polygon", {1.0, 2.0, 11.0, 2.0, 11.0, 12.0, 1.0, 12.0}},
                                 {"support", 0}}));
    // A score that is set but not finite keeps its key with null, so it stays distinct from a
    // score never given.
    r.localization_score = std::numeric_limits<double>::quiet_NaN();
    j = r.serialize();
    ASSERT_TRUE(j.contains("localizationScore"));
    EXPECT_TRUE(j["localizationScore"].is_null());
    r.localization_score = 0.5;
    EXPECT_EQ(r.serialize()["localizationScore"], 0.5);
}

}  // namespace
}  // namespace brontive::read
