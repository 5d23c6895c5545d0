// brontive-scan: scans image files through the library's C interface and prints, per file, its
// name, a tab and the result's JSON text.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "brontive.h"
#include "image_io.h"

namespace {

constexpr const char* kUsage =
    "usage: brontive-scan [--mode low|medium|high|very_high] [--formats EAN13,QRCode,...] "
    "[--addons 0|1|2] [--inspect] FILE...\n";

bool parse_mode(std::string_view text, std::uint32_t& mode) {
    static constexpr std::string_view kModes[] = {"low", "medium", "high", "very_high"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (text == kModes[i]) {
            mode = i;
            return true;
        }
    }
    return false;
}

bool parse_formats(std::string_view text, std::uint32_t& mask, std::string& bad) {
    mask = 0;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto name = text.substr(0, comma);
        std::uint32_t bit = 0;
        for (std::uint32_t b = 0; b < 32 && !bit; ++b) {
            const char* known = brontive_format_name(1u << b);
            if (known && name == known) bit = 1u << b;
        }
        if (!bit) {
            bad = std::string(name);
            return false;
        }
        mask |= bit;
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return mask != 0;
}

// Takes the value of an option given as "--name value" or "--name=value".
bool option_value(int argc, char** argv, int& i, std::string_view name, std::string& value) {
    std::string_view arg = argv[i];
    if (arg == name) {
        if (i + 1 >= argc) return false;
        value = argv[++i];
        return true;
    }
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    brontive_options options{BRONTIVE_MODE_MEDIUM, BRONTIVE_FORMAT_ALL, BRONTIVE_EAN_ADDON_IGNORE};
    bool inspect = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string value;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--inspect") {
            inspect = true;
        } else if (arg.starts_with("--mode")) {
            if (!option_value(argc, argv, i, "--mode", value) || !parse_mode(value, options.mode)) {
                std::fprintf(stderr, "brontive-scan: --mode takes low, medium, high or very_high\n%s", kUsage);
                return 2;
            }
        } else if (arg.starts_with("--formats")) {
            std::string bad;
            if (!option_value(argc, argv, i, "--formats", value) || !parse_formats(value, options.formats, bad)) {
                std::fprintf(stderr, "brontive-scan: unknown format '%s' in --formats\n%s", bad.c_str(), kUsage);
                return 2;
            }
        } else if (arg.starts_with("--addons")) {
            if (!option_value(argc, argv, i, "--addons", value) || value.size() != 1 || value[0] < '0' ||
                value[0] > '2') {
                std::fprintf(stderr, "brontive-scan: --addons takes 0, 1 or 2\n%s", kUsage);
                return 2;
            }
            options.ean_addon_policy = static_cast<std::uint32_t>(value[0] - '0');
        } else if (arg == "--") {
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.starts_with("-") && arg.size() > 1) {
            std::fprintf(stderr, "brontive-scan: unknown option '%s'\n%s", argv[i], kUsage);
            return 2;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    char error[BRONTIVE_ERROR_BUFFER_SIZE];
    std::uint64_t scanner = 0;
    std::int32_t status = brontive_scanner_create(&options, &scanner, error);
    if (status != BRONTIVE_STATUS_OK) {
        std::fprintf(stderr, "brontive-scan: %s: %s\n", brontive_status_message(status), error);
        return 1;
    }

    int exit_code = 0;
    for (const auto& file : files) {
        brontive::tools::Image image;
        std::string load_error;
        if (!brontive::tools::load_image(file, image, load_error)) {
            std::fprintf(stderr, "brontive-scan: %s\n", load_error.c_str());
            exit_code = 1;
            continue;
        }
        brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels,
                              0};
        std::uint64_t result = 0;
        status = inspect ? brontive_inspect(scanner, &record, nullptr, &result, error)
                         : brontive_scan(scanner, &record, nullptr, &result, error);
        if (status != BRONTIVE_STATUS_OK) {
            std::fprintf(stderr, "brontive-scan: %s: %s: %s\n", file.c_str(), brontive_status_message(status), error);
            exit_code = 1;
            continue;
        }
        std::size_t length = 0;
        brontive_result_json_length(result, &length);
        std::string json(length + 1, '\0');
        brontive_result_copy_json(result, json.data(), json.size());
        json.resize(length);
        std::printf("%s\t%s\n", file.c_str(), json.c_str());
        brontive_result_destroy(result);
    }
    brontive_scanner_destroy(scanner);
    return exit_code;
}
