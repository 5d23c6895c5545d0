// brontive-scan run as a user runs it: option errors name the option, --help lists the format
// names, and --inspect prints the barcode list and the report on one line per file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brontive.h"

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the tool with the given arguments (already quoted for the shell where needed).
ToolRun run_tool(const std::string& args) {
    const auto dir = std::filesystem::path(::testing::TempDir());
    const std::string base = "scan_tool_" + std::to_string(getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto out = dir / (base + ".out");
    const auto err = dir / (base + ".err");
    const std::string command = std::string("'") + BRONTIVE_SCAN_TOOL + "' " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) result.push_back(line);
    return result;
}

const std::string kData = BRONTIVE_TEST_DATA_DIR;

TEST(ScanTool, OptionErrorsNameTheOptionOrValue) {
    const std::string image = "'" + kData + "/e2e/ean13-addon5.png'";
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"--modex low " + image, "brontive-scan: unknown option '--modex'\n"},
        {"--mode fast " + image, "brontive-scan: unknown mode 'fast': --mode takes low, medium, high or very_high\n"},
        {"--mode", "brontive-scan: --mode needs a value: low, medium, high or very_high\n"},
        {"--formats=EAN13,Foo " + image, "brontive-scan: unknown format 'Foo' in --formats; the names are EAN13, "},
        {"--formats= " + image, "brontive-scan: --formats needs a comma-separated list of format names\n"},
        {"--addons=3 " + image, "brontive-scan: unknown add-on policy '3': --addons takes 0, 1 or 2\n"},
        {"--inspect", "brontive-scan: no image file given\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: brontive-scan"), std::string::npos);
    }
}

TEST(ScanTool, HelpListsEveryFormatName) {
    const ToolRun run = run_tool("--help");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.err.empty());
    int names = 0;
    for (std::uint32_t b = 0; b < 32; ++b) {
        if (const char* name = brontive_format_name(1u << b)) {
            ++names;
            const std::string word = std::string(" ") + name;
            EXPECT_TRUE(run.out.find(word + ",") != std::string::npos || run.out.find(word + "\n") != std::string::npos)
                << name;
        }
    }
    EXPECT_EQ(names, 16);
}

// The barcodes of an inspection are written exactly as a plain scan writes them, beside the
// report; a file that cannot be read is reported on standard error and the others still print.
TEST(ScanTool, InspectPrintsBarcodesAndReportOnOneLinePerFile) {
    const std::string ean = kData + "/e2e/ean13-addon5.png";
    const std::string qr = kData + "/qr/png_v3.png";  // raw bytes and structured append
    const std::string files = "'" + ean + "' '" + kData + "' '" + qr + "'";
    const ToolRun plain = run_tool("--addons 1 " + files);
    const ToolRun inspect = run_tool("--addons=1 --inspect " + files);
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(inspect.exit_code, 1);
    EXPECT_EQ(inspect.err, "brontive-scan: " + kData + ": is a directory, not an image file\n");

    const auto plain_lines = lines(plain.out);
    const auto inspect_lines = lines(inspect.out);
    ASSERT_EQ(plain_lines.size(), 2u);
    ASSERT_EQ(inspect_lines.size(), 2u);
    const std::string names[] = {ean, qr};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string prefix = names[i] + "\t";
        ASSERT_EQ(plain_lines[i].rfind(prefix, 0), 0u);
        ASSERT_EQ(inspect_lines[i].rfind(prefix, 0), 0u);
        const std::string list = plain_lines[i].substr(prefix.size());
        const std::string object = inspect_lines[i].substr(prefix.size());
        EXPECT_EQ(object.rfind("{\"barcodes\":" + list + ",\"report\":{", 0), 0u) << object;
        const auto json = nlohmann::json::parse(object);
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json.size(), 2u);
        EXPECT_EQ(json.at("barcodes").size(), 1u);
        EXPECT_TRUE(json.at("report").contains("elapsedMs"));
    }
}

}  // namespace
