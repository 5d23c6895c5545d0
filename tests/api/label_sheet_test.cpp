// Sheets of many clean EAN-13 labels (tests/data/sheets/, made with zint by
// tools/make_label_sheets.py): every label is read once, and nothing else is, in every mode,
// whatever road the selection and the add-on policy take, however many labels share the image.
#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"
#include "support/fixture.h"

namespace {

std::vector<std::string> sheet_texts(const std::string& name) {
    std::ifstream in(brontive::test::data_path("sheets/" + name + ".txt"));
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) texts.push_back(line);
    return texts;
}

struct SheetCase {
    const char* sheet;
    std::uint32_t formats;
    std::uint32_t policy;
};

void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.sheet << " formats " << c.formats << " policy " << c.policy;
}

const char* mode_name(std::uint32_t mode) {
    static const char* const names[] = {"low", "medium", "high", "very_high"};
    return names[mode];
}

// 7 x 7 is the smallest sheet that lost a label (low's fast linear road ran out of joins); on
// 10 x 10 every policy-0 road lost labels: the joins of low, the frame budgets and the
// reconciliation of the retail pipeline in the others. `sanitized_mode` is the one mode a case
// runs in under the sanitizers (-1: every mode), so that there each selection, policy and mode
// still runs at least once: the lost labels were faults of logic, which the optimised build shows
// in every mode, and a 10 x 10 sheet takes half a minute an instrumented scan.
struct SheetRun {
    SheetCase sheet;
    int sanitized_mode;
};

const SheetRun kSheetRuns[] = {
    {{"ean13-7x7", BRONTIVE_FORMAT_EAN13, 0}, -1},
    {{"ean13-10x10", BRONTIVE_FORMAT_EAN13, 0}, BRONTIVE_MODE_LOW},
    {{"ean13-10x10", BRONTIVE_FORMAT_ALL, 0}, BRONTIVE_MODE_VERY_HIGH},
    {{"ean13-10x10", BRONTIVE_FORMAT_EAN13, 1}, BRONTIVE_MODE_MEDIUM},
    {{"ean13-10x10", BRONTIVE_FORMAT_ALL, 1}, BRONTIVE_MODE_HIGH},
};

std::vector<std::tuple<SheetCase, std::uint32_t>> sheet_scans() {
    std::vector<std::tuple<SheetCase, std::uint32_t>> scans;
    for (const SheetRun& run : kSheetRuns)
        for (const std::uint32_t mode :
             {BRONTIVE_MODE_LOW, BRONTIVE_MODE_MEDIUM, BRONTIVE_MODE_HIGH, BRONTIVE_MODE_VERY_HIGH})
            if (!brontive::test::kSanitized || run.sanitized_mode < 0 ||
                static_cast<std::uint32_t>(run.sanitized_mode) == mode)
                scans.emplace_back(run.sheet, mode);
    return scans;
}

// One test per sheet, selection and mode: a whole sheet scan takes seconds under the sanitizers,
// and apart they run side by side.
class LabelSheet : public testing::TestWithParam<std::tuple<SheetCase, std::uint32_t>> {};

TEST_P(LabelSheet, EveryLabelIsReadOnceInEveryMode) {
    const auto& [c, mode] = GetParam();
    const auto image = brontive::test::load_fixture(std::string("sheets/") + c.sheet + ".png");
    const std::vector<std::string> texts = sheet_texts(c.sheet);
    const auto scan = brontive::test::host_scan(image, brontive_options{mode, c.formats, c.policy}, false);
    ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
    std::map<std::string, int> seen;
    for (const auto& r : scan.barcodes) {
        // Nothing else either: no short retail text from inside a label's bars.
        EXPECT_EQ(r.format, BRONTIVE_FORMAT_EAN13) << r.text;
        ++seen[r.text];
        EXPECT_NE(std::find(texts.begin(), texts.end(), r.text), texts.end()) << "not on the sheet: " << r.text;
    }
    std::size_t once = 0;
    for (const std::string& t : texts) {
        EXPECT_EQ(seen[t], 1) << t;
        once += seen[t] == 1;
    }
    EXPECT_EQ(once, texts.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, LabelSheet, testing::ValuesIn(sheet_scans()),
    [](const testing::TestParamInfo<LabelSheet::ParamType>& info) {
        const SheetCase& c = std::get<0>(info.param);
        std::string name = std::string(c.sheet) + (c.formats == BRONTIVE_FORMAT_ALL ? "_all" : "_ean13") +
                           "_policy" + std::to_string(c.policy) + "_" + mode_name(std::get<1>(info.param));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
