// Scans a folder's EAN-13 (or UPC-A) images through the retail pipeline itself, in each mode, with
// the flags the EAN-13-alone road passes it, and prints per tier how many images were read, how
// many gave other digits (each such read is named on stderr), and the milliseconds per pipeline
// call. Low mode is measured here too, though its C-interface road hands EAN-13 elsewhere.
//
// usage: brontive-pipeline-bench DIR [REPEATS] [MODES] [--format EAN13|UPCA]
//   MODES is a comma-separated list of low, medium, high, very_high (default: all four).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/modes.h"
#include "engine/entry/front.h"
#include "engine/modes.h"
#include "engine/pipeline/pipeline.h"
#include "engine/entry/scanner.h"
#include "folder.h"

namespace {

using namespace brontive;

// Image counts and call counts are kept apart: total, read, wrong and failed grow at most once per
// image, while calls and ms grow on every repeat. One image can raise both read and wrong when it
// yields several barcodes.
struct Tally {
    std::size_t total = 0;
    std::size_t read = 0;
    std::size_t wrong = 0;
    std::size_t failed = 0;  // the pipeline answered an error
    std::size_t calls = 0;
    double ms = 0;
};

// The flags of a C-interface scan without inspection, as the EAN-13 road hands them on.
const pipeline::Flags kFlags = pipeline::flags_of(formats::kFlagMultiple | formats::kFlagKeepRegions);

// The view borrows the sample's pixels, so the image must outlive it. The last field is the byte
// distance between rows, widened to 64 bits before multiplying: 640 pixels of 3 channels give
// 1920.
sampling::ImageView view_of(const tools::Image& image) {
    return {image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels,
            std::uint64_t{image.width} * image.channels};
}

// The pipeline mode is a template argument, so each mode gets its own instantiation. All share one
// signature, which lets kModes hold them as plain function pointers.
template <const pipeline::Mode& P>
std::map<std::string, Tally> measure(const char* name, engine::Mode mode, const std::vector<bench::Sample>& samples,
                                     const std::string& prefix, int repeats) {
    // One scanner serves every image and repeat of the mode, so its construction stays outside the
    // timed span.
    engine::Scanner scanner(mode);
    std::map<std::string, Tally> tiers;
    for (const auto& sample : samples) {
        const auto image = view_of(sample.image);
        // A 12-digit UPC-A text becomes 13 digits here, matching the length of the digits built
        // below. Without a manifest text only the prefix is left, which no 13-digit read can
        // equal.
        const std::string expected = prefix + sample.text;
        Tally& tally = tiers[sample.tier];
        ++tally.total;
        for (int r = 0; r < repeats; ++r) {
            const auto start = std::chrono::steady_clock::now();
            auto result = pipeline::scan<P>(scanner, image, kFlags, {}, pipeline::kMergePrimary, pipeline::kNoShortRetail);
            // The clock stops before the result is examined, so comparing digits and printing to
            // stderr add nothing to ms.
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            tally.ms += elapsed.count();
            ++tally.calls;
            if (r != 0) continue;  // the reads are the same on every repeat
            // The time of a failed call has already been added, so errors count in the mean as
            // well.
            if (!result) {
                ++tally.failed;
                continue;
            }
            // Flags rather than counters, so two correct barcodes in one image still add one read,
            // and one correct beside one wrong adds one to each tally.
            bool read = false, wrong = false;
            for (const auto& barcode : result->scan.frame.barcodes) {
                std::string digits(13, '0');
                // The pipeline's digits are numbers from 0 to 9, turned into characters for the
                // comparison with the manifest's text.
                for (std::size_t i = 0; i < 13; ++i) digits[i] = static_cast<char>('0' + barcode.digits[i]);
                if (digits == expected) {
                    read = true;
                } else {
                    wrong = true;
                    std::fprintf(stderr, "%s: %s read %s, expected %s\n", name, sample.file.c_str(), digits.c_str(),
                                 expected.c_str());
                }
            }
            tally.read += read;
            tally.wrong += wrong;
        }
    }
    return tiers;
}

// Prints one table: a row per tier in the map's name order, then their sum.
void print(std::string_view mode, const std::map<std::string, Tally>& tiers) {
    std::printf("mode %.*s\n%-12s %9s %6s %12s\n", static_cast<int>(mode.size()), mode.data(), "tier", "read",
                "wrong", "ms_per_image");
    Tally all;
    auto row = [](const std::string& name, const Tally& t) {
        const std::string read = std::to_string(t.read) + "/" + std::to_string(t.total);
        // The mean is per call, not per image: 2 images at 3 repeats taking 60 ms in all print
        // 10.000. A tally without calls prints 0.
        std::printf("%-12s %9s %6zu %12.3f", name.c_str(), read.c_str(), t.wrong, t.calls ? t.ms / t.calls : 0.0);
        if (t.failed) std::printf("  (%zu errors)", t.failed);
        std::printf("\n");
    };
    for (const auto& [tier, t] : tiers) {
        row(tier.empty() ? "-" : tier, t);
        // Summing ms and calls weights the final mean by calls: one call of 10 ms and three of 2
        // ms give 16 / 4 = 4 ms, not the 6 ms that averaging the tier means would give.
        all.total += t.total, all.read += t.read, all.wrong += t.wrong, all.failed += t.failed;
        all.calls += t.calls, all.ms += t.ms;
    }
    row("all", all);
    std::printf("\n");
}

struct ModeEntry {
    const char* name;
    std::map<std::string, Tally> (*run)(const char*, engine::Mode, const std::vector<bench::Sample>&,
                                        const std::string&, int);
    engine::Mode mode;
};

// Each row must name the same mode in its template argument and its engine value, since measure
// takes them separately and compares neither. The names are both what MODES is matched against and
// what the tables print.
constexpr ModeEntry kModes[] = {
    {"low", measure<pipeline::kLow>, engine::Mode::Low},
    {"medium", measure<pipeline::kMedium>, engine::Mode::Medium},
    {"high", measure<pipeline::kHigh>, engine::Mode::High},
    {"very_high", measure<pipeline::kVeryHigh>, engine::Mode::VeryHigh},
};

int usage() {
    std::fprintf(stderr,
                 "usage: brontive-pipeline-bench DIR [REPEATS] [MODES] [--format EAN13|UPCA]\n"
                 "  MODES: comma-separated list of low, medium, high, very_high\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string format = "EAN13";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--format") {
            // Steps onto the option's value, so the loop does not take it for a positional
            // argument.
            if (++i == argc) return usage();
            format = argv[i];
            if (format != "EAN13" && format != "UPCA") return usage();
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 3) return usage();
    int repeats = 1;
    if (positional.size() > 1) {
        char* end = nullptr;
        const long value = std::strtol(positional[1].c_str(), &end, 10);
        // The end pointer rejects trailing text such as "5x", the lower bound rejects an empty
        // argument, which parses as 0, and the upper bound keeps the narrowing to int lossless.
        if (*end != '\0' || value < 1 || value > 1000000) return usage();
        repeats = static_cast<int>(value);
    }
    std::vector<const ModeEntry*> modes;
    if (positional.size() > 2) {
        std::string_view list = positional[2];
        while (!list.empty()) {
            const auto comma = list.find(',');
            // For "low,high" the first pass takes "low" and leaves "high"; the second finds no
            // comma, takes the whole rest and empties the list. A trailing comma is accepted, but
            // "low,,high" fails on its empty name.
            const auto name = list.substr(0, comma);
            const auto it = std::find_if(std::begin(kModes), std::end(kModes),
                                         [&](const ModeEntry& m) { return std::string_view(m.name) == name; });
            if (it == std::end(kModes)) return usage();
            modes.push_back(&*it);
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
    } else {
        for (const auto& m : kModes) modes.push_back(&m);
    }

    // Images of the other symbology are dropped before their pixels are read. The remaining
    // samples are loaded once and shared by all modes.
    const auto samples =
        brontive::bench::load_folder(positional[0], [&](const std::string& f) { return f == format; });
    if (samples.empty()) {
        std::fprintf(stderr, "brontive-pipeline-bench: no readable %s images in %s\n", format.c_str(),
                     positional[0].c_str());
        return 1;
    }
    // A UPC-A symbol is the EAN-13 symbol with a leading 0.
    const std::string prefix = format == "UPCA" ? "0" : "";
    for (const auto* m : modes) print(m->name, m->run(m->name, m->mode, samples, prefix, repeats));
    return 0;
}
