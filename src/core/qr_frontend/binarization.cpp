/*
 * Turns one gray frame into up to eight 0/1 images, each made on demand and held in variants_ for
 * the life of the Images object. get() fills an empty slot through build(), which thresholds the
 * gray bytes or, for an inverse, goes back to get() for the base image. The images cut at a
 * sub-threshold need has_qr_contrast() to have run first, since it alone writes dark_split_ and
 * light_split_. get_with_runs() pairs an image with its run cache, and zero_equals_one() compares
 * the first two variants once and remembers the answer.
 */
#include "core/qr_frontend/binarization.h"

#include <algorithm>
#include <limits>

#include "support/error.h"

namespace brontive::qr_frontend {

std::vector<std::uint8_t> threshold(std::span<const std::uint8_t> gray) {
    std::vector<std::uint8_t> out;
    multiformat::threshold_into(gray, multiformat::kThresholdOtsu, out);
    return out;
}

namespace binarization {
namespace {

// A class must spread over this many gray levels before it is split again.
constexpr int kMinSpread = 6;
// The row list of a run cache starts at four entries and doubles.
constexpr multiformat::binarization::RowGrowth kRowGrowth{2, 4};

using Histogram = std::array<std::uint64_t, 256>;
using multiformat::otsu_split;

SplitState split_of(std::optional<std::uint8_t> level) {
    return level ? SplitState{SplitState::Kind::Present, *level}
                 : SplitState{SplitState::Kind::Absent, 0};
}

}  // namespace

Images::Images(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height) {
    // Dividing instead of multiplying keeps the check free of wraparound, and width ≥ 1 is tested
    // first so the division is defined. With 10 bytes and width 3, 10 / 3 = 3, so heights up to 3
    // pass.
    ensure(width >= 1 && height >= 1 && height <= gray.size() / width,
           "gray frame shorter than width x height");
    gray_ = gray.first(static_cast<std::size_t>(width * height));
}

std::span<const std::uint8_t> Images::get(std::size_t t) {
    ensure(t < kVariantCount, "binary variant index above 7");
    // A filled slot is not assigned again, so the spans handed out stay valid as long as this
    // object.
    if (!variants_[t]) variants_[t] = build(t);
    return *variants_[t];
}

std::vector<std::uint8_t> Images::build(std::size_t t) {
    auto cut = [&](const SplitState& split) {
        ensure(split.present(),
               "internal error: entered unreachable code: QR contrast availability checked before use");
        std::vector<std::uint8_t> out(gray_.size());
        // Through local pointers and level: a byte store could otherwise alias the members, which
        // would then be read again for every pixel instead of the loop running on whole vectors.
        const std::uint8_t* in = gray_.data();
        std::uint8_t* o = out.data();
        const std::uint8_t level = split.threshold;
        const std::size_t n = out.size();
        // The level itself counts as dark, matching has_qr_contrast(), which puts bins 0 to t in
        // the dark class.
        for (std::size_t i = 0; i < n; ++i) o[i] = in[i] <= level ? 1 : 0;
        return out;
    };
    switch (t) {
        case 0: return qr_detect::binarize(gray_, width_, height_, multiformat::qr_detect::kGlobalOtsu);
        case 1: return qr_detect::binarize(gray_, width_, height_, multiformat::qr_detect::kLocalMean);
        case 4: return cut(dark_split_);
        case 6: return cut(light_split_);
        default: {
            // Maps 2 and 3 to 0 and 1, and 5 and 7 to 4 and 6. Those bases have their own cases,
            // so the recursion ends after one step.
            const auto base = get(t < 4 ? t - 2 : t - 1);
            std::vector<std::uint8_t> out(base.begin(), base.end());
            for (auto& b : out) b ^= 1;
            return out;
        }
    }
}

Images::WithRuns Images::get_with_runs(std::size_t t, std::uint64_t step) {
    const auto image = get(t);
    // Inverting an image leaves the offsets of its value changes where they are, so one slot
    // serves both: variant 5 gives 2 + (5 - 4) / 2 = 2, as variant 4 does.
    auto& slot = runs_[run_cache_index(t)];
    if (!slot) slot.emplace();
    multiformat::binarization::extend_run_cache(*slot, image, width_, height_, step, kRowGrowth);
    return {image, *slot};
}

bool Images::has_qr_contrast() {
    // The dark split doubles as the "already measured" mark for both splits, because every path
    // below sets it.
    if (dark_split_.kind != SplitState::Kind::Unmeasured) return dark_split_.present();
    const Histogram h = multiformat::histogram_of(gray_);
    const auto frame_split = otsu_split(h);
    if (!frame_split) {
        dark_split_ = light_split_ = split_of(std::nullopt);
        return false;
    }
    const int t = *frame_split;

    int lowest = 0;
    while (h[lowest] == 0) ++lowest;  // the Otsu level itself is occupied
    // With t = 90 and the lowest occupied level 86 the spread is 4, so there is no dark split;
    // with 40 it is 50 and bins 0 to 90 are split.
    if (t - lowest < kMinSpread) {
        dark_split_ = split_of(std::nullopt);
    } else {
        Histogram dark{};
        std::copy(h.begin(), h.begin() + t + 1, dark.begin());
        dark_split_ = split_of(otsu_split(dark));
    }

    // The light class is split on levels counted from its first bin, as its own histogram.
    Histogram light{};
    std::copy(h.begin() + t + 1, h.end(), light.begin());
    int first = -1, last = -1;
    for (int j = 0; j + t + 1 < 256; ++j) {
        if (light[j] == 0) continue;
        if (first < 0) first = j;
        last = j;
    }
    // An empty light class leaves first at -1 and ends here as Absent.
    if (first < 0 || last - first < kMinSpread) {
        light_split_ = split_of(std::nullopt);
    } else {
        // Bin 0 of light is gray level t + 1, so the result is shifted back: with t = 100, a level
        // of 30 means gray 131.
        const auto level = otsu_split(light);
        light_split_ = split_of(level ? std::optional<std::uint8_t>(
                                            static_cast<std::uint8_t>(*level + t + 1))
                                      : std::nullopt);
    }
    return dark_split_.present();
}

bool Images::zero_equals_one() {
    if (zero_equals_one_ == Sameness::Unknown) {
        const auto global = get(0);
        const auto local = get(1);
        zero_equals_one_ = std::ranges::equal(global, local) ? Sameness::Yes : Sameness::No;
    }
    return zero_equals_one_ == Sameness::Yes;
}

}  // namespace binarization
}  // namespace brontive::qr_frontend
