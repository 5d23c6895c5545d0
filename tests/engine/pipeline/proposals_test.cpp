// The proposal passes' candidate tests and their admission rule for recovered reads.
#include <gtest/gtest.h>

#include "engine/modes.h"
#include "engine/pipeline/proposals.h"

namespace brontive::pipeline {
namespace {

Quad box(double x0, double y0, double x1, double y1) {
    return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

frame::Barcode barcode(const Quad& polygon, const std::string& text) {
    frame::Barcode b;
    b.polygon = polygon;
    b.support = 5;
    for (std::size_t i = 0; i < 13; ++i) b.digits[i] = static_cast<std::uint8_t>(text[i] - '0');
    return b;
}

read::Read recovered(const Quad& polygon, const std::string& text, std::uint64_t support) {
    read::Read r;
    r.text = text;
    r.format = "EAN13";
    r.polygon = polygon.coordinates();
    r.support = support;
    return r;
}

TEST(ProposalRecovery, EvidenceAndCoverageChooseTheProposals) {
    struct Case {
        CandidateEvidence c;
        double score;
        bool evidence;
    };
    const Case cases[] = {
        {{false, 1, 5, 5, 0}, 0.1, true},   // guard patterns outweigh vetoes
        {{true, 9, 0, 0, 9}, 0.99, false},  // already read
        {{false, 0, 0, 0, 0}, 0.95, true},
        {{false, 0, 0, 0, 0}, 0.94, false},
        {{false, 0, 0, 0, 4}, 0.1, true},
        {{false, 0, 0, 1, 9}, 0.99, false},  // a vetoed read without guard patterns
        {{false, 0, 1, 0, 9}, 0.99, false},
    };
    for (const Case& t : cases) EXPECT_EQ(shows_evidence(t.c, t.score), t.evidence) << t.score;

    const std::vector<Envelope> proposals{{box(0, 0, 100, 50), 0.96}, {box(200, 0, 300, 50), 0.1},
                                          {box(400, 0, 500, 50), 0.1}, {box(600, 0, 700, 50), 0.1}};
    const std::vector<CandidateEvidence> candidates{{false, 0, 0, 0, 0}, {false, 2, 0, 0, 0}, {false, 7, 0, 0, 0}};
    // A barcode over 30 % of the third proposal covers it; the fourth has no candidate.
    const std::vector<frame::Barcode> known{barcode(box(400, 0, 440, 50), "1234567890128")};
    const auto pairs = uncovered_proposal_pairs(proposals, candidates, known);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].index, 1u);  // most guard patterns first
    EXPECT_EQ(pairs[1].index, 0u);
    // 28 % of the proposal is not covered, 30 % is.
    EXPECT_FALSE(covered(proposals[2].quad, std::vector<frame::Barcode>{barcode(box(400, 0, 428, 50), "1234567890128")}));
    EXPECT_TRUE(covered(proposals[2].quad, std::vector<frame::Barcode>{barcode(box(400, 0, 430, 50), "1234567890128")}));
}

TEST(ProposalRecovery, AdmissionRefusesWeakMalformedAndRepeatedReads) {
    std::vector<std::uint8_t> pixels(800 * 200, 220);
    const sampling::ImageView image{pixels.data(), pixels.size(), 800, 200, 1, 800};
    std::vector<frame::Barcode> primary{barcode(box(0, 0, 100, 60), "1234567890128")};
    const std::vector<frame::Barcode> guarded = primary;
    const std::vector<read::Read> reads{
        recovered(box(300, 0, 400, 60), "5901234123457", 2),   // support 2
        recovered(box(10, 0, 100, 60), "4006381333931", 9),    // over 0.65 of a known barcode
        recovered(box(300, 0, 400, 60), "590123412345", 9),    // 12 digits
        recovered(box(95, 0, 200, 60), "1234567890128", 9),    // touches the same digits
        recovered(box(60, 0, 200, 60), "4006381333931", 3),    // other digits, overlap below 0.65
        recovered(box(500, 0, 600, 60), "5901234123457", 4),   // admitted
        recovered(box(505, 0, 600, 60), "5901234123457", 6),   // repeats the admitted read
    };
    admit_primary_reads(kMediumPasses, image, primary, guarded, reads);
    ASSERT_EQ(primary.size(), 3u);
    EXPECT_EQ(primary[1].polygon, box(60, 0, 200, 60));
    EXPECT_EQ(primary[2].polygon, box(500, 0, 600, 60));
    EXPECT_EQ(primary[2].support, 4u);
    EXPECT_TRUE(primary[2].candidate_indices.empty());
    EXPECT_EQ(primary[2].axis, 0u);
}

}  // namespace
}  // namespace brontive::pipeline
