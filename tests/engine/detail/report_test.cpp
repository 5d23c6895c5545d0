// The detail search's report object: read summaries, attempts, proposals and the recovery object.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/detail/report.h"
#include "support/json_text.h"

namespace brontive::detail {
namespace {

// Compares the whole serialized text, so it pins the key names, their order and the number format
// as well as the values: whole coordinates are written as 1.0, and factor appears as 3 although
// nothing here sets it.
TEST(DetailReport, AttemptsAndReadSummariesInTheirExactForm) {
    Attempt attempt;
    attempt.x0 = 40;
    attempt.y0 = 7;
    attempt.w = 256;
    attempt.h = 200;
    attempt.frame = std::make_shared<nlohmann::json>(nlohmann::json{{"unfinished", false}, {"barcodes", nlohmann::json::array()}});
    attempt.reads.push_back(read::Read::primary("4006381333931", {1, 2, 3.5, 2, 3.5, 9, 1, 9}, 5, 1, {0}));
    // Only text, support and polygon are filled in, so axis and candidate_indices must come out as
    // null. The NaN in the sixth coordinate becomes null too, while its neighbours keep their
    // values.
    read::Read bare;
    bare.text = "12345670";
    bare.support = 2;
    bare.polygon = {0, 0, 1, 0, 1, NAN, 0, 1};
    attempt.deferred_reads.push_back(bare);
    // An attempt holds a single proposal, yet it is written as an array of one.
    attempt.proposal = Proposal{Quad{{{{1, 1}, {2, 1}, {2, 2}, {1, 2}}}}, 12.5, ""};
    attempt.unfinished = true;
    EXPECT_EQ(json_text::write(attempt_json(attempt)),
              R"({"deferredReads":[{"axis":null,"candidate_indices":null,"polygon":[0.0,0.0,1.0,0.0,1.0,null,0.0,1.0],)"
              R"("support":2,"text":"12345670"}],"factor":3,"frame":{"barcodes":[],"unfinished":false},"h":200,)"
              R"("proposals":[{"polygon":[1.0,1.0,2.0,1.0,2.0,2.0,1.0,2.0],"score":12.5,"text":""}],)"
              R"("reads":[{"axis":1,"candidate_indices":[0],"polygon":[1.0,2.0,3.5,2.0,3.5,9.0,1.0,9.0],)"
              R"("support":5,"text":"4006381333931"}],"unfinished":true,"w":256,"x":40,"y":7})");
}

TEST(DetailReport, RecoveryObjectListsEverythingInOrder) {
    const auto start = std::chrono::steady_clock::now();
    const types::Report empty = recovery_report({}, {}, {}, start);
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["additions"], nlohmann::json::array());
    EXPECT_EQ((*empty)["attempts"], nlohmann::json::array());
    EXPECT_EQ((*empty)["proposals"], nlohmann::json::array());
    EXPECT_EQ((*empty)["searchLimited"], true);
    ASSERT_TRUE((*empty)["extraMs"].is_number_float());
    EXPECT_GE((*empty)["extraMs"].get<double>(), 0.0);
    // Together with the five keys read above, the size rules out any further key.
    EXPECT_EQ(empty->size(), 5u);

    std::vector<Attempt> attempts(2);
    // The NaN must already be null in the object, not only in its text. That also lets the two
    // copies of this proposal compare equal below, which two NaN values would not.
    attempts[1].proposal.score = NAN;
    const std::vector<Proposal> proposals{attempts[0].proposal, attempts[1].proposal};
    const std::vector<read::Read> additions{read::Read::primary("4006381333931", {}, 3, 0, {})};
    const types::Report full = recovery_report(additions, attempts, proposals, start);
    ASSERT_EQ((*full)["attempts"].size(), 2u);
    ASSERT_EQ((*full)["proposals"].size(), 2u);
    EXPECT_TRUE((*full)["proposals"][1]["score"].is_null());
    EXPECT_EQ((*full)["attempts"][1]["proposals"][0], (*full)["proposals"][1]);
    EXPECT_EQ((*full)["attempts"][0]["frame"], nlohmann::json::object());
    // A list that is given but empty stays an empty array, unlike the unset one in the test above,
    // which is null.
    EXPECT_EQ((*full)["additions"][0]["candidate_indices"], nlohmann::json::array());
}

}  // namespace
}  // namespace brontive::detail
