// Scans every image of a folder through brontive_scan in each mode and add-on policy and prints the
// milliseconds per image, grouped by symbology. The symbology of an image comes from a manifest.tsv
// beside an images/ folder when there is one (file, format, ...), else from its name up to the
// first '-'.
//
// With --vs LIB a second build of the library is loaded beside the linked one and every image is
// scanned by both in turn, so that a drift in the machine's speed falls on both alike; the ratio
// column is this build's time over the other's. Thread CPU time is printed beside wall time
// because on a shared machine it is the steadier of the two.
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "brontive.h"
#include "folder.h"

namespace {

// The few entry points the benchmark calls, from the linked library or from one loaded by path.
struct Library {
    decltype(&brontive_scanner_create) create = &brontive_scanner_create;
    decltype(&brontive_scanner_destroy) destroy = &brontive_scanner_destroy;
    decltype(&brontive_scan) scan = &brontive_scan;
    decltype(&brontive_result_destroy) result_destroy = &brontive_result_destroy;
};

template <typename F>
bool resolve(void* handle, const char* name, F& slot) {
    void* symbol = dlsym(handle, name);
    if (!symbol) return false;
    slot = reinterpret_cast<F>(symbol);
    return true;
}

// A fresh link namespace: both builds carry the same soname, which a plain dlopen would resolve
// to the library already linked.
bool load_library(const char* path, Library& library) {
    void* handle = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "brontive-bench: %s\n", dlerror());
        return false;
    }
    return resolve(handle, "brontive_scanner_create", library.create) &&
           resolve(handle, "brontive_scanner_destroy", library.destroy) &&
           resolve(handle, "brontive_scan", library.scan) &&
           resolve(handle, "brontive_result_destroy", library.result_destroy);
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Timing {
    double wall = 0, cpu = 0;
};

// The best of `repeats` scans of one image: wall and CPU milliseconds.
Timing time_scan(const Library& library, std::uint64_t scanner, const brontive_image& image, int repeats) {
    Timing best{1e300, 1e300};
    for (int r = 0; r < repeats; ++r) {
        const double cpu_start = thread_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t result = 0;
        library.scan(scanner, &image, nullptr, &result, nullptr);
        library.result_destroy(result);
        const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
        best.wall = std::min(best.wall, wall.count());
        best.cpu = std::min(best.cpu, thread_cpu_ms() - cpu_start);
    }
    return best;
}

struct Summary {
    std::size_t count = 0;
    double wall = 0, wall_max = 0, cpu = 0;
    void add(const Timing& t) {
        ++count;
        wall += t.wall;
        cpu += t.cpu;
        wall_max = std::max(wall_max, t.wall);
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: brontive-bench DIR [REPEATS] [--mode M]... [--policy P]... [--vs LIB] [--each FILE]\n"
                 "  --mode M     low, medium, high or very_high (may be repeated; default all four)\n"
                 "  --policy P   add-on policy 0, 1 or 2 (may be repeated; default 0 and 1)\n"
                 "  --vs LIB     also time the library at path LIB, image by image in turn\n"
                 "  --each FILE  also write every image's CPU milliseconds to FILE, a line each\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::vector<std::uint32_t> policies;
    std::vector<std::uint32_t> modes;
    const char* other_path = nullptr;
    const char* each_path = nullptr;
    static const char* kModes[] = {"low", "medium", "high", "very_high"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--policy") {
            if (++i == argc) return usage();
            const std::string value = argv[i];
            if (value != "0" && value != "1" && value != "2") return usage();
            policies.push_back(static_cast<std::uint32_t>(value[0] - '0'));
        } else if (arg == "--mode") {
            if (++i == argc) return usage();
            const auto known = std::find_if(std::begin(kModes), std::end(kModes),
                                            [&](const char* name) { return argv[i] == std::string(name); });
            if (known == std::end(kModes)) return usage();
            modes.push_back(static_cast<std::uint32_t>(known - std::begin(kModes)));
        } else if (arg == "--vs") {
            if (++i == argc) return usage();
            other_path = argv[i];
        } else if (arg == "--each") {
            if (++i == argc) return usage();
            each_path = argv[i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2) return usage();
    if (policies.empty()) policies = {BRONTIVE_EAN_ADDON_IGNORE, BRONTIVE_EAN_ADDON_READ};
    if (modes.empty()) modes = {0, 1, 2, 3};
    const int repeats = positional.size() > 1 ? std::max(1, std::atoi(positional[1].c_str())) : 1;

    std::vector<Library> libraries(1);
    if (other_path) {
        libraries.emplace_back();
        if (!load_library(other_path, libraries.back())) return 1;
    }
    auto entries = brontive::bench::load_folder(positional[0]);
    if (entries.empty()) {
        std::fprintf(stderr, "brontive-bench: no readable images in %s\n", positional[0].c_str());
        return 1;
    }

    FILE* each = nullptr;
    if (each_path) {
        each = std::fopen(each_path, "w");
        if (!each) {
            std::fprintf(stderr, "brontive-bench: cannot write %s\n", each_path);
            return 1;
        }
        std::fprintf(each, "mode\tpolicy\tfile\tcpu_ms%s\n", other_path ? "\tvs_cpu_ms" : "");
    }
    std::printf("mode\tpolicy\tformat\timages\tms_per_image\tms_max\tcpu_ms_per_image");
    if (other_path) std::printf("\tvs_ms_per_image\tvs_cpu_ms_per_image\tcpu_ratio");
    std::printf("\n");
    for (const std::uint32_t mode : modes) {
        for (const std::uint32_t policy : policies) {
            const brontive_options options{mode, BRONTIVE_FORMAT_ALL, policy};
            std::vector<std::uint64_t> scanners(libraries.size(), 0);
            for (std::size_t l = 0; l < libraries.size(); ++l)
                if (libraries[l].create(&options, &scanners[l], nullptr) != BRONTIVE_STATUS_OK) return 1;
            // Per library: per symbology, and "all" last.
            std::vector<std::map<std::string, Summary>> times(libraries.size());
            for (const auto& entry : entries) {
                const auto& img = entry.image;
                const brontive_image record{img.pixels.data(), img.pixels.size(), img.width, img.height,
                                            img.channels, 0};
                if (each) std::fprintf(each, "%s\t%u\t%s", kModes[mode], policy, entry.file.c_str());
                for (std::size_t l = 0; l < libraries.size(); ++l) {
                    const Timing t = time_scan(libraries[l], scanners[l], record, repeats);
                    times[l][entry.format].add(t);
                    times[l]["\x7f" "all"].add(t);
                    if (each) std::fprintf(each, "\t%.3f", t.cpu);
                }
                if (each) std::fprintf(each, "\n");
            }
            for (const auto& [format, own] : times[0]) {
                const char* name = format == "\x7f" "all" ? "all" : format.c_str();
                std::printf("%s\t%u\t%s\t%zu\t%.3f\t%.3f\t%.3f", kModes[mode], policy, name, own.count,
                            own.wall / own.count, own.wall_max, own.cpu / own.count);
                if (other_path) {
                    const Summary& other = times[1][format];
                    std::printf("\t%.3f\t%.3f\t%.3f", other.wall / other.count, other.cpu / other.count,
                                other.cpu > 0 ? own.cpu / other.cpu : 0.0);
                }
                std::printf("\n");
            }
            std::fflush(stdout);
            for (std::size_t l = 0; l < libraries.size(); ++l) libraries[l].destroy(scanners[l]);
        }
    }
    if (each) std::fclose(each);
    return 0;
}
