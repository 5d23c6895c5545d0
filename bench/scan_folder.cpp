// Scans every image of a folder through brontive_scan in each mode and prints the milliseconds
// per image, grouped by symbology. The symbology of an image comes from a manifest.tsv beside an
// images/ folder when there is one (file, format, ...), else from its name up to the first '-'.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "brontive.h"
#include "folder.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: brontive-bench DIR [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    auto entries = brontive::bench::load_folder(argv[1]);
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
