// Asking for add-ons never costs a read: under policy 1 every mode reads what it reads under
// policy 0, with the add-on attached where one is printed, and under policy 2 the same but for
// EAN/UPC symbols without an add-on.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

using PolicyRead = std::tuple<std::uint32_t, std::string, std::string>;  // format, text, add-on ("-": none)

struct PolicyCase {
    const char* fixture;
    std::uint32_t formats;
    std::uint32_t policy;
    std::vector<PolicyRead> expected;
};

void PrintTo(const PolicyCase& c, std::ostream* os) {
    *os << c.fixture << " formats " << c.formats << " policy " << c.policy;
}

std::vector<PolicyRead> policy_reads_of(const brontive::test::HostScan& scan) {
    std::vector<PolicyRead> reads;
    for (const auto& b : scan.barcodes) reads.emplace_back(b.format, b.text, b.add_on);
    std::sort(reads.begin(), reads.end());
    return reads;
}

const PolicyRead kSmallCode128{BRONTIVE_FORMAT_CODE128, "HPtn8Wxz", "-"};
const std::string kEan13Text = "5901234123457";
constexpr std::uint32_t kRetailAndCode128 = BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_UPCA | BRONTIVE_FORMAT_EAN8 |
                                            BRONTIVE_FORMAT_UPCE | BRONTIVE_FORMAT_CODE128;

// The small Code 128 is read by the road without add-ons alone; beside it an EAN-13 with a five-
// or two-digit add-on, or with none. Each symbol is read once, an add-on only where one is
// printed, and policy 2 drops the EAN-13 that carries none.
const PolicyCase kPolicyCases[] = {
    {"efforts/code128-small.png", BRONTIVE_FORMAT_ALL, 1, {kSmallCode128}},
    {"efforts/code128-small.png", BRONTIVE_FORMAT_ALL, 2, {kSmallCode128}},
    {"efforts/code128-small.png", BRONTIVE_FORMAT_CODE128, 1, {kSmallCode128}},
    {"efforts/ean13-beside-code128.png", BRONTIVE_FORMAT_ALL, 1,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "-"}, kSmallCode128}},
    {"efforts/ean13-beside-code128.png", BRONTIVE_FORMAT_ALL, 2, {kSmallCode128}},
    {"efforts/ean13-beside-code128.png", kRetailAndCode128, 2, {kSmallCode128}},
    {"policy/ean13-addon5-beside-code128.png", BRONTIVE_FORMAT_ALL, 0,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "-"}, kSmallCode128}},
    {"policy/ean13-addon5-beside-code128.png", BRONTIVE_FORMAT_ALL, 1,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "12345"}, kSmallCode128}},
    {"policy/ean13-addon5-beside-code128.png", BRONTIVE_FORMAT_ALL, 2,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "12345"}, kSmallCode128}},
    {"policy/ean13-addon5-beside-code128.png", kRetailAndCode128, 1,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "12345"}, kSmallCode128}},
    {"policy/ean13-addon2-beside-code128.png", BRONTIVE_FORMAT_ALL, 0,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "-"}, kSmallCode128}},
    {"policy/ean13-addon2-beside-code128.png", BRONTIVE_FORMAT_ALL, 1,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "12"}, kSmallCode128}},
    {"policy/ean13-addon2-beside-code128.png", BRONTIVE_FORMAT_ALL, 2,
     {{BRONTIVE_FORMAT_EAN13, kEan13Text, "12"}, kSmallCode128}},
};

// One test a case: each scans in every mode, scan and inspect, which takes a while under the
// sanitizers, and apart the cases run side by side.
class AddOnPolicyReads : public testing::TestWithParam<PolicyCase> {};

TEST_P(AddOnPolicyReads, EveryPolicyReadsWhatPolicyZeroReads) {
    const PolicyCase& c = GetParam();
    const brontive::tools::Image image = brontive::test::load_fixture(c.fixture);
    std::vector<PolicyRead> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(std::string(c.fixture) + ", formats " + std::to_string(c.formats) + ", policy " +
                     std::to_string(c.policy) + ", mode " + std::to_string(mode));
        for (const bool inspect : {false, true}) {
            const brontive::test::HostScan scan =
                brontive::test::host_scan(image, brontive_options{mode, c.formats, c.policy}, inspect);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            EXPECT_EQ(policy_reads_of(scan), expected) << (inspect ? "inspected" : "scanned");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AddOnPolicyReads, testing::ValuesIn(kPolicyCases));

// The inspection report lists the reads the scan returns, with their add-ons, and no read that
// policy 2 drops.
TEST(AddOnPolicyModes, InspectionListsTheReadsTheScanReturns) {
    const brontive::tools::Image image = brontive::test::load_fixture("efforts/ean13-beside-code128.png");
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const nlohmann::json report = nlohmann::json::parse(
            brontive::test::inspect_json(image, brontive_options{mode, BRONTIVE_FORMAT_ALL, 2}));
        const nlohmann::json& listed = report.at("scan").at("barcodes");
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed[0].at("text"), "HPtn8Wxz");
        EXPECT_FALSE(listed[0].contains("eanAddOn"));
    }
}

}  // namespace
