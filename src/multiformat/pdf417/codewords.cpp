/*
 * Turns run widths of a sampled line into PDF417 characters by rounding them to whole modules and
 * looking the resulting bit pattern up in an inverted copy of the cluster tables. Start patterns
 * are tested in two stages, coarse integer bounds first and refined edges second. The left
 * indicator reader chains these: threshold the line, accept the start pattern, refine all runs,
 * then read the eight runs that follow it.
 */
#include "multiformat/pdf417/codewords.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "multiformat/pdf417/cluster_tables.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::multiformat::pdf417 {

namespace {

std::unique_ptr<LookupTable> build_lookup() {
    auto table = std::make_unique<LookupTable>();
    table->fill(0);
    for (std::size_t k = 0; k < kClusterCount; ++k) {
        for (std::size_t c = 0; c < kCodewordCount; ++c) {
            std::uint32_t pattern = kClusterPatterns[k][c];
            // Bit 16 must be set and bit 0 clear in every pattern. Only then do the 15 bits
            // between them identify it, so that dropping the two outer bits for the index loses
            // nothing.
            ensure(pattern < (1u << 17) && (pattern & (1u << 16)) != 0 && (pattern & 1u) == 0,
                   "PDF417 cluster pattern out of form");
            auto& entry = (*table)[(pattern >> 1) & 0x7FFF];
            ensure(entry == 0, "PDF417 cluster pattern listed twice");
            // The added 1 keeps 0 free to mean no codeword, and the step of 1024 exceeds the 929
            // codewords. Codeword 928 at index 2 is stored as 1 + 2048 + 928 = 2977.
            entry = static_cast<std::uint16_t>(1 + k * 1024 + c);
        }
    }
    return table;
}

struct Reading {
    SymbolCharacter character;
    float score = 0.0f;
};

}  // namespace

const LookupTable& lookup() {
    // Concurrent first callers wait here until one of them has built the table, so none sees it
    // half filled.
    static std::once_flag once;
    static std::unique_ptr<LookupTable> table;
    std::call_once(once, [] { table = build_lookup(); });
    return *table;
}

// Tries the widths as measured, then with bars widened and with bars narrowed, and keeps each
// reading that matches a table pattern. The best score wins unless a different character comes too
// close to it.
std::optional<SymbolCharacter> symbol(std::span<const float> widths) {
    if (widths.size() < 8) return std::nullopt;
    const LookupTable& table = lookup();
    float total = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) total += widths[i];
    const float t = total / 17.0f;

    std::array<Reading, 3> kept{};
    std::size_t kept_count = 0;
    for (float correction : {0.0f, -0.3f, 0.3f}) {
        const float d = t * correction;
        std::array<float, 8> w{};
        float sum = 0.0f;
        for (std::size_t i = 0; i < 8; ++i) {
            // A positive d thins the bars and widens the spaces. With four of each, the total
            // stays the same apart from rounding.
            w[i] = (i % 2 == 0) ? widths[i] - d : widths[i] + d;
            sum += w[i];
        }
        const float h = sum / 17.0f;
        // Written as a negation so that a NaN width is refused too.
        if (!(h >= 0.65f)) continue;
        std::array<int, 8> n{};
        int s = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            n[i] = std::clamp(saturate_cast<int>(std::round(w[i] / h)), 1, 6);
            s += n[i];
        }
        if (s < 15 || s > 19) continue;
        bool adjusted = true;
        // Moves one module at a time until the counts add up to 17, at the element whose rounding
        // erred most in the needed direction; on a tie the later one wins. Ratios 2.4 2.4 2.4 2.4
        // 2.4 1 1 3 round to a sum of 15, then become 2 2 2 3 3 1 1 3.
        while (s != 17) {
            int best = -1;
            float best_gap = 0.0f;
            for (std::size_t i = 0; i < 8; ++i) {
                float gap;
                if (s > 17) {
                    if (n[i] < 2) continue;
                    gap = static_cast<float>(n[i]) - w[i] / h;
                } else {
                    if (n[i] > 5) continue;
                    gap = w[i] / h - static_cast<float>(n[i]);
                }
                if (best < 0 || gap >= best_gap) {
                    best = static_cast<int>(i);
                    best_gap = gap;
                }
            }
            if (best < 0) {
                adjusted = false;
                break;
            }
            if (s > 17) {
                --n[best];
                --s;
            } else {
                ++n[best];
                ++s;
            }
        }
        if (!adjusted) continue;
        std::uint32_t pattern = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            for (int m = 0; m < n[i]; ++m) pattern = (pattern << 1) | (i % 2 == 0 ? 1u : 0u);
        }
        if ((pattern & (1u << 16)) == 0 || (pattern & 1u) != 0) continue;
        const std::uint16_t entry = table[(pattern >> 1) & 0x7FFF];
        if (entry == 0) continue;
        float error_sum = 0.0f;
        bool too_far = false;
        for (std::size_t i = 0; i < 8; ++i) {
            float e = std::fabs(w[i] - h * static_cast<float>(n[i]));
            if (e > h) too_far = true;
            error_sum += e;
        }
        if (too_far) continue;
        // The error is relative to the total width, so scores compare across print sizes. A
        // correction costs 0.006, which favours the uncorrected reading when the fits are nearly
        // equal.
        const float score = 0.02f * std::fabs(correction) + error_sum / sum;
        if (!(score < 0.23f)) continue;
        // Undoes the packing of build_lookup: 2977 gives 2976, hence codeword 928 and cluster
        // index 2.
        const std::uint64_t value = static_cast<std::uint64_t>(entry - 1);
        kept[kept_count++] = Reading{{value % 1024, value / 1024}, score};
    }
    if (kept_count == 0) return std::nullopt;
    std::stable_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept_count),
                     [](const Reading& a, const Reading& b) { return a.score < b.score; });
    for (std::size_t i = 1; i < kept_count; ++i) {
        // Corrections that agree on the character support each other; only a different one within
        // 0.012 makes the result ambiguous, as with scores 0.100 and 0.108.
        if (kept[i].character != kept[0].character && kept[i].score - kept[0].score < 0.012f) return std::nullopt;
    }
    return kept[0].character;
}

bool start_widths_pass(std::span<const float> widths) {
    if (widths.size() < 8) return false;
    static constexpr std::array<float, 8> kModules = {8, 1, 1, 1, 1, 1, 1, 3};
    float g = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) g += widths[i];
    const float h = g / 17.0f;
    if (!(h >= 0.65f)) return false;
    float deviation = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) {
        float diff = std::fabs(widths[i] - kModules[i] * h);
        // No single width may be off by more than one module, whatever the total deviation says.
        if (!(diff <= h)) return false;
        deviation += diff;
    }
    return deviation / g <= 0.18f;
}

bool accepted_start(std::span<const std::uint64_t> offsets, std::uint64_t first,
                    std::span<const std::uint8_t> gray, bool reversed) {
    // Nine offsets bound eight runs. Comparing the difference avoids computing first + 8 before it
    // is known to be in range.
    if (first >= offsets.size() || offsets.size() - first <= 8) return false;
    // The offsets ascend: the ninth is the largest of the nine.
    if (offsets[first + 8] > gray.size()) return false;
    const double h = static_cast<double>(offsets[first + 8] - offsets[first]);
    // The tolerance l must stay in step with start_in_reach, whose bound is derived from it. For a
    // total of 34 pixels it is about 2, so the first bar may measure 12 to 21 pixels.
    const double l = 2.0 + h * 0.000001;
    const double m = std::max(h - l, 0.0) / 17.0;
    const double big = (h + l) / 17.0;
    auto width = [&](std::size_t i) {
        return static_cast<double>(offsets[first + i + 1] - offsets[first + i]);
    };
    if (!(width(0) + l >= 7.0 * m && width(0) - l <= 9.0 * big)) return false;
    if (!(width(7) + l >= 2.0 * m && width(7) - l <= 4.0 * big)) return false;
    for (std::size_t i = 1; i <= 6; ++i) {
        if (width(i) - l > 2.0 * big) return false;
    }
    std::array<float, 9> edges{};
    // Edge refinement reads the gray line, so it waits until the integer bounds have passed.
    for (std::size_t k = 0; k <= 8; ++k) edges[k] = refined_edge(offsets[first + k], gray, reversed);
    std::array<float, 8> widths{};
    for (std::size_t i = 0; i < 8; ++i) widths[i] = edges[i + 1] - edges[i];
    return start_widths_pass(widths);
}

std::optional<Indicator> left_indicator(std::span<const std::uint8_t> gray, std::uint64_t mode) {
    if (gray.empty()) return std::nullopt;
    std::vector<std::uint8_t> binary;
    std::vector<std::uint64_t> offsets;
    std::vector<float> widths;
    threshold_into(gray, mode, binary);
    transition_offsets_into(binary, offsets);
    // A line that opens dark has the first bar as run 0; otherwise run 0 is the light margin and
    // the bar is run 1. No later position is tried.
    const std::uint64_t j = binary.front() != 0 ? 0 : 1;
    if (!accepted_start(offsets, j, gray, kForward)) return std::nullopt;
    refine_run_offsets_into(offsets, gray, widths);
    if (widths.size() < j + 16) return std::nullopt;
    std::span<const float> runs(widths);
    // The test is repeated because these widths come from refining the whole line, not from the
    // edges used in accepted_start.
    if (!start_widths_pass(runs.subspan(j, 8))) return std::nullopt;
    auto character = symbol(runs.subspan(j + 8, 8));
    if (!character) return std::nullopt;
    float sum = 0.0f;
    for (std::size_t i = j; i < j + 16; ++i) sum += runs[i];
    // Start pattern and indicator span 17 modules each, hence 34: a sum of 68 pixels gives a
    // module of 2.0.
    return Indicator{character->codeword, character->cluster, sum / 34.0f};
}

}  // namespace brontive::multiformat::pdf417
