// brontive-scan run as a user runs it: option errors name the option, --help lists the format
// names, --inspect prints the barcode list and the report on one line per file, and the exit
// status tells a hit from a miss from an unreadable file.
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
#include "support/fixture.h"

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

// Runs the tool with the given arguments (already quoted for the shell where needed), after the
// shell commands of `before`.
ToolRun run_tool(const std::string& args, const std::string& before = "") {
    const auto dir = std::filesystem::path(::testing::TempDir());
    const std::string base = "scan_tool_" + std::to_string(getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto out = dir / (base + ".out");
    const auto err = dir / (base + ".err");
    const std::string command = before + "'" + BRONTIVE_SCAN_TOOL + "' " + args + " >'" + out.string() +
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

using brontive::test::kDataDir;

// A scratch folder for files the tool is given, removed with the test.
class ScanToolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("scan_tool_files_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

std::string quoted(const std::string& path) { return "'" + path + "'"; }

TEST(ScanTool, OptionErrorsNameTheOptionOrValue) {
    const std::string image = "'" + kDataDir + "/e2e/ean13-addon5.png'";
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
    const std::string ean = kDataDir + "/e2e/ean13-addon5.png";
    const std::string qr = kDataDir + "/qr/png_v3.png";  // raw bytes and structured append
    const std::string files = "'" + ean + "' '" + kDataDir + "' '" + qr + "'";
    const ToolRun plain = run_tool("--addons 1 " + files);
    const ToolRun inspect = run_tool("--addons=1 --inspect " + files);
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(inspect.exit_code, 1);
    EXPECT_EQ(inspect.err, "brontive-scan: " + kDataDir + ": is a directory, not an image file\n");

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

// The exit status of each kind of run, and what it prints: 0 a barcode was found, 1 a file could
// not be read (the others are still scanned), 3 every file was read and none held a barcode.
// Files are judged by their first bytes and never read further than an image could need, so an
// endless input is refused at once.
TEST_F(ScanToolFiles, ExitStatusTellsFoundFromNothingFromUnreadable) {
    const std::string ean = quoted(kDataDir + "/e2e/ean13-addon5.png");
    const std::string blank = quoted(write("blank.pgm", "P5 16 16 255\n" + std::string(256, '\xff')));
    const std::string notes = write("notes.txt", "not an image");
    // A sparse file far beyond the size limit that starts as a PNG.
    const std::string huge = write("huge.png", "\x89PNG\r\n\x1a\n");
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 32);
    const std::string read_line = "\t[{\"text\":\"4006381333931\",\"format\":\"EAN13\"";
    const struct {
        std::string args;
        int exit_code;
        std::string out;  // start of standard output
        std::string err;  // part of standard error; empty: nothing on standard error
    } cases[] = {
        {ean, 0, kDataDir + "/e2e/ean13-addon5.png" + read_line, ""},
        {"--formats=' qrcode, ean13 ,Upca' " + ean, 0, kDataDir + "/e2e/ean13-addon5.png" + read_line, ""},
        {"- < " + ean, 0, "-" + read_line, ""},
        {blank, 3, dir_.string() + "/blank.pgm\t[]\n", ""},
        {blank + " " + ean, 0, dir_.string() + "/blank.pgm\t[]\n", ""},
        {quoted(notes) + " " + ean, 1, kDataDir + "/e2e/ean13-addon5.png" + read_line,
         notes + ": unknown image format"},
        {quoted(notes) + " " + blank, 1, dir_.string() + "/blank.pgm\t[]\n", notes + ": unknown image format"},
        {"/dev/zero", 1, "", "brontive-scan: /dev/zero: unknown image format"},
        {"- < /dev/zero", 1, "", "brontive-scan: standard input: unknown image format"},
        {quoted(huge), 1, "", huge + ": file of 4294967296 bytes is larger than any image this tool reads"},
        {"- < /dev/null", 1, "", "brontive-scan: standard input: empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        if (c.err.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

TEST(ScanTool, VersionIsTheLibrarys) {
    const ToolRun run = run_tool("--version");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "libbrontive 6.0.0 (ABI " + std::to_string(brontive_abi_version()) + ")\n");
    EXPECT_TRUE(run.err.empty());
}

// A tab, newline or backslash in a file name would break the name<TAB>json line: each is escaped.
TEST_F(ScanToolFiles, NameIsEscapedToKeepOneLinePerFile) {
    std::ifstream in(kDataDir + "/e2e/ean13-addon5.png", std::ios::binary);
    std::stringstream image;
    image << in.rdbuf();
    const std::string path = write("a\tb\nc\\d.png", image.str());
    const ToolRun run = run_tool(quoted(path));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto printed = lines(run.out);
    ASSERT_EQ(printed.size(), 1u) << run.out;
    EXPECT_EQ(printed[0].rfind(dir_.string() + "/a\\tb\\nc\\\\d.png\t[{", 0), 0u) << printed[0];
}

// Running out of memory, in the loader or in the scan, is one message and status 1. (The
// sanitizers reserve more address space than the limit allows.)
TEST_F(ScanToolFiles, OutOfMemoryIsOneMessage) {
    if (brontive::test::kSanitized)
        GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
    const std::string image = write("large.pgm", "P5 4000 4000 255\n" + std::string(4000 * 4000, '\xff'));
    const ToolRun run = run_tool(quoted(image), "ulimit -v 40000; ");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(run.err == "brontive-scan: " + image + ": Internal scanner failure\n" ||
                run.err == "brontive-scan: " + image + ": out of memory\n")
        << run.err;
}

}  // namespace
