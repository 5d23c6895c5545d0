// Scans every image of a folder through brontive_scan in each mode and prints the milliseconds
// per image, grouped by symbology. The symbology of an image comes from a manifest.tsv beside an
// images/ folder when there is one (file, format, ...), else from its name up to the first '-'.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brontive.h"
#include "image_io.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string format;
    brontive::tools::Image image;
};

std::vector<Entry> load_folder(const fs::path& dir) {
    std::map<std::string, std::string> formats;
    fs::path images = dir;
    if (fs::exists(dir / "manifest.tsv") && fs::is_directory(dir / "images")) {
        images = dir / "images";
        std::ifstream manifest(dir / "manifest.tsv");
        std::string line;
        std::getline(manifest, line);  // header
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string file, format;
            if (std::getline(fields, file, '\t') && std::getline(fields, format, '\t')) formats[file] = format;
        }
    }
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(images))
        if (item.is_regular_file()) files.push_back(item.path());
    std::sort(files.begin(), files.end());
    std::vector<Entry> entries;
    for (const auto& file : files) {
        Entry entry;
        std::string error;
        if (!brontive::tools::load_image(file.string(), entry.image, error)) continue;
        auto name = file.filename().string();
        auto it = formats.find(name);
        entry.format = it != formats.end() ? it->second : name.substr(0, name.find('-'));
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: brontive-bench DIR [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    auto entries = load_folder(argv[1]);
    if (entries.empty()) {
        std::fprintf(stderr, "brontive-bench: no readable images in %s\n", argv[1]);
        return 1;
    }
    static const char* kModes[] = {"low", "medium", "high", "very_high"};
    std::printf("mode\tformat\timages\tms_per_image\tms_max\n");
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        brontive_options options{mode, BRONTIVE_FORMAT_ALL, BRONTIVE_EAN_ADDON_READ};
        std::uint64_t scanner = 0;
        if (brontive_scanner_create(&options, &scanner, nullptr) != BRONTIVE_STATUS_OK) return 1;
        std::map<std::string, std::vector<double>> times;
        for (const auto& entry : entries) {
            const auto& img = entry.image;
            brontive_image record{img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, 0};
            double best = 1e300;
            for (int r = 0; r < repeats; ++r) {
                auto start = std::chrono::steady_clock::now();
                std::uint64_t result = 0;
                brontive_scan(scanner, &record, nullptr, &result, nullptr);
                brontive_result_destroy(result);
                std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
                best = std::min(best, ms.count());
            }
            times[entry.format].push_back(best);
        }
        std::vector<double> all;
        for (const auto& [format, list] : times) {
            double sum = 0, worst = 0;
            for (double t : list) sum += t, worst = std::max(worst, t);
            all.insert(all.end(), list.begin(), list.end());
            std::printf("%s\t%s\t%zu\t%.3f\t%.3f\n", kModes[mode], format.c_str(), list.size(), sum / list.size(),
                        worst);
        }
        double sum = 0, worst = 0;
        for (double t : all) sum += t, worst = std::max(worst, t);
        std::printf("%s\tall\t%zu\t%.3f\t%.3f\n", kModes[mode], all.size(), sum / all.size(), worst);
        brontive_scanner_destroy(scanner);
    }
    return 0;
}
