#include "core/profile/decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/ean/blurred.h"
#include "core/run_ean/evidence.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::profile {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kMaxEdges = 10;
constexpr std::size_t kSlots = 4;
constexpr float kPlainGuardLimit = 0.1f;
constexpr float kPlainMaxError = 0.1f;
constexpr float kPlainMinMargin = 0.02f;

// The profile in one reading direction: sample i of the direction is first[i]; a reversed
// direction reads a reversed copy, so that every sample read is a plain indexed load.
struct Direction {
    const float* first;
    std::size_t n;
    bool reversed;

    std::size_t size() const noexcept { return n; }
    float at(std::size_t i) const noexcept { return first[i]; }

    // Linear interpolation at x, clamped to the profile.
    float interpolate(float x) const noexcept {
        const float last = static_cast<float>(n - 1);
        // A NaN position (only from non-finite edges given to module_sample) reads sample 0.
        if (!(x >= 0.0f)) x = 0.0f;
        if (x > last) x = last;
        // x now lies in [0, last], where truncation is the floor; the signed conversions are
        // the exact ones the unsigned would be, without their range branches.
        const auto i = std::min(static_cast<std::size_t>(static_cast<std::int64_t>(x)), n - 1);
        const std::size_t j = std::min(i + 1, n - 1);
        const float a = at(i);
        return a + (x - static_cast<float>(static_cast<std::int64_t>(i))) * (at(j) - a);
    }
};

// k + 0.5 for every module k: where the module's centre lies, in module widths.
constexpr std::array<float, ean::SYMBOL_MODULES> kCentreOffsets = [] {
    std::array<float, ean::SYMBOL_MODULES> offsets{};
    for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = static_cast<float>(k) + 0.5f;
    return offsets;
}();

struct ModuleGrid {
    float start;
    float width;
    float centre(std::size_t k) const noexcept { return start + width * kCentreOffsets[k]; }
};

ModuleGrid grid(float start, float end) noexcept { return {start, (end - start) / 95.0f}; }

// Module k as the three-point mean and the centre sample that mean includes.
struct ModuleRead {
    float mean;
    float centre;
};

ModuleRead read_module(const Direction& dir, const ModuleGrid& g, std::size_t k) noexcept {
    const float c = g.centre(k);
    const float off = g.width / 6.0f;
    const float centre = dir.interpolate(c);
    return {(dir.interpolate(c - off) + centre + dir.interpolate(c + off)) / 3.0f, centre};
}

float three_point(const Direction& dir, const ModuleGrid& g, std::size_t k) noexcept {
    return read_module(dir, g, k).mean;
}

struct Slot {
    float guard_error = kInf;
    float start = 0;
    float end = 0;
};

struct Stored {
    bool present = false;
    float mean_error = 0;
    float margin = 0;
    std::array<float, 2> span{};
    ean::Digits digits{};
    std::uint8_t status = kNoRead;
};

struct SlotRead {
    float mean_error;
    float margin;
    ean::Digits digits;
};

bool accepted_length(std::size_t n, std::uint8_t length_mode, const Mode& mode) noexcept {
    if (length_mode == 0) return n == kFixedLength;
    if (length_mode == 1) return mode.variable_max > 0 && n >= mode.variable_min && n <= mode.variable_max;
    return false;
}

// Input checks shared by the entries; false fills `out` with the rejection.
bool validate(ProfileDecode& out, std::span<const float> samples, bool length_ok) noexcept {
    out = ProfileDecode{};
    if (!length_ok) {
        out.status = kRejected;
        out.error = Error::Length;
        return false;
    }
    for (float s : samples) {
        if (!(s >= 0.0f && s <= 1.0f)) {
            out.status = kRejected;
            out.error = Error::Value;
            return false;
        }
    }
    return true;
}

enum class Outcome { Continue, Disagreed };

// One direction: edge scan, pair search and the decodes of the four best pairs.
Outcome decode_direction(const Direction& dir, Stored& stored, BlurTrace& trace) {
    const std::size_t n = dir.size();
    const float nf = static_cast<float>(n);
    const float rising_limit = 0.35f * nf;
    const float falling_limit = 0.65f * nf;

    // The first kMaxEdges rising crossings before the rising limit, and the last kMaxEdges
    // falling ones after the falling limit: a crossing is one or the other, so each list is
    // scanned from its own end of the profile and stops when full, the middle never read.
    std::array<float, kMaxEdges> left{};
    std::size_t left_count = 0;
    for (std::size_t h = 1; h < n && static_cast<float>(h) < rising_limit && left_count < kMaxEdges; ++h) {
        if (dir.at(h - 1) < 0.5f && dir.at(h) >= 0.5f) left[left_count++] = static_cast<float>(h) - 0.5f;
    }
    std::array<float, kMaxEdges> right{};  // filled from the back: right[kMaxEdges - right_count] is the first
    std::size_t right_count = 0;
    for (std::size_t h = n; h-- > 1 && static_cast<float>(h) > falling_limit && right_count < kMaxEdges;) {
        if (dir.at(h - 1) >= 0.5f && dir.at(h) < 0.5f) right[kMaxEdges - ++right_count] = static_cast<float>(h) - 0.5f;
    }
    auto right_edge = [&](std::size_t i) { return right[kMaxEdges - right_count + i]; };

    const std::uint64_t pairs = static_cast<std::uint64_t>(left_count) * right_count;
    trace.edge_pairs += pairs;
    trace.fitted_pairs += std::min<std::uint64_t>(pairs, kSlots);

    std::array<Slot, kSlots> slots{};
    for (std::size_t li = 0; li < left_count; ++li) {
        for (std::size_t ri = 0; ri < right_count; ++ri) {
            const ModuleGrid g = grid(left[li], right_edge(ri));
            float sum = 0.0f;
            bool abandoned = false;
            for (std::size_t m = 0; m < ean::GUARD_MODULES.size(); ++m) {
                const float d = three_point(dir, g, ean::GUARD_MODULES[m]) - ean::GUARD_IDEAL[m];
                sum += d * d / 11.0f;
                if (sum >= slots[kSlots - 1].guard_error) {
                    abandoned = true;
                    break;
                }
            }
            if (abandoned) continue;
            for (std::size_t s = 0; s < kSlots; ++s) {
                if (sum < slots[s].guard_error) {
                    for (std::size_t t = kSlots - 1; t > s; --t) slots[t] = slots[t - 1];
                    slots[s] = {sum, left[li], right_edge(ri)};
                    break;
                }
            }
        }
    }

    for (const Slot& slot : slots) {
        if (!(slot.guard_error < kInf)) continue;
        const ModuleGrid g = grid(slot.start, slot.end);

        // The centre samples of the three-point means are the blurred decoder's samples.
        ean::ModuleSamples modules{};
        ean::ModuleSamples centres{};
        for (std::size_t k = 0; k < ean::SYMBOL_MODULES; ++k) {
            const ModuleRead read = read_module(dir, g, k);
            modules[k] = read.mean;
            centres[k] = read.centre;
        }
        float guard_sum = 0.0f;
        for (std::size_t m = 0; m < ean::GUARD_MODULES.size(); ++m) {
            const float d = modules[ean::GUARD_MODULES[m]] - ean::GUARD_IDEAL[m];
            guard_sum += d * d;
        }
        const float guard_error = guard_sum / 11.0f;

        ean::blurred::GuardSamples blur_guards{};
        for (std::size_t i = 0; i < blur_guards.size(); ++i) blur_guards[i] = centres[ean::blurred::GUARD_MODULES[i]];
        const bool blur_possible = ean::blurred::blurred_guard_possible(blur_guards);
        const bool plain_possible = guard_error <= kPlainGuardLimit;
        if (!plain_possible && !blur_possible) continue;

        std::optional<ean::VisualFit> plain;
        if (plain_possible) {
            plain = ean::visual_fit(modules, kPlainMaxError, kPlainMinMargin);
            if (plain && !run_ean::check_digit_holds(plain->digits)) plain.reset();
        }
        std::optional<ean::blurred::BlurredDecode> blur;
        if (blur_possible) {
            trace.blur_candidates += 1;
            trace.blur_levels += ean::blurred::LEVELS;
            blur = ean::blurred::decode_blurred(centres);
            if (blur) trace.blurred_decodes += 1;
        }

        if (plain && blur && plain->digits != blur->digits) {
            trace.conflict += 1;
            const float last = static_cast<float>(n - 1);
            trace.conflicts.push_back(dir.reversed ? std::array<float, 2>{last - slot.end, last - slot.start}
                                                   : std::array<float, 2>{slot.start, slot.end});
            return Outcome::Disagreed;
        }

        std::optional<SlotRead> read;
        if (plain && (!blur || plain->mean_error <= blur->mean_error)) {
            read = SlotRead{plain->mean_error, plain->min_margin, plain->digits};
        } else if (blur) {
            read = SlotRead{blur->mean_error, blur->min_margin, blur->digits};
        }
        if (!read) continue;

        if (stored.present && stored.digits != read->digits) return Outcome::Disagreed;
        if (!stored.present || read->mean_error < stored.mean_error) {
            stored.present = true;
            stored.mean_error = read->mean_error;
            stored.margin = read->margin;
            stored.digits = read->digits;
            stored.span = {slot.start, slot.end};
            stored.status = dir.reversed ? kReadReversed : kReadForward;
        }
    }
    return Outcome::Continue;
}

// The longest profile any entry accepts.
constexpr std::size_t kLongest =
    std::max({kFixedLength, kMedium.variable_max, kHigh.variable_max, kVeryHigh.variable_max});

void decode_validated(ProfileDecode& out, std::span<const float> profile, BlurTrace& trace) {
    ensure(profile.size() <= kLongest, "profile of an accepted length");
    std::array<float, kLongest> reversed;  // only the first profile.size() samples are written
    const auto disagreed = [&] {
        out = ProfileDecode{};
        out.status = kNoRead;
    };
    Stored stored;
    if (decode_direction(Direction{profile.data(), profile.size(), false}, stored, trace) == Outcome::Disagreed)
        return disagreed();
    std::reverse_copy(profile.begin(), profile.end(), reversed.begin());
    if (decode_direction(Direction{reversed.data(), profile.size(), true}, stored, trace) == Outcome::Disagreed)
        return disagreed();
    out = ProfileDecode{};
    if (!stored.present) return;
    out.mean_error = stored.mean_error;
    out.margin = stored.margin;
    out.span = stored.span;
    out.digits = stored.digits;
    out.status = stored.status;
}

}  // namespace

float module_sample(std::span<const float> profile, std::size_t n, std::size_t k, bool reversed, float start,
                    float end) noexcept {
    n = std::min(n, profile.size());
    if (n == 0 || k >= ean::SYMBOL_MODULES) return 0.0f;
    if (!reversed) return three_point(Direction{profile.data(), n, false}, grid(start, end), k);
    const std::vector<float> backwards(profile.rend() - static_cast<std::ptrdiff_t>(n), profile.rend());
    return three_point(Direction{backwards.data(), n, true}, grid(start, end), k);
}

template <Mode M>
    requires(M.variable_max > 0)
void decode_impl_length(ProfileDecode& out, std::span<const float> profile, std::size_t n, std::uint8_t length_mode,
                        BlurTrace& trace) {
    const bool length_ok = n <= profile.size() && accepted_length(n, length_mode, M);
    const auto samples = profile.first(std::min(n, profile.size()));
    if (!validate(out, samples, length_ok)) return;
    decode_validated(out, samples, trace);
}

template <Mode M>
    requires(M.variable_max == 0)
TracedDecode decode_with_blur_trace(std::span<const float> profile) {
    TracedDecode result;
    if (!validate(result.decode, profile, profile.size() == kFixedLength)) return result;
    decode_validated(result.decode, profile, result.trace);
    return result;
}

template void decode_impl_length<kMedium>(ProfileDecode&, std::span<const float>, std::size_t, std::uint8_t,
                                          BlurTrace&);
template void decode_impl_length<kHigh>(ProfileDecode&, std::span<const float>, std::size_t, std::uint8_t,
                                        BlurTrace&);
template void decode_impl_length<kVeryHigh>(ProfileDecode&, std::span<const float>, std::size_t, std::uint8_t,
                                            BlurTrace&);
template TracedDecode decode_with_blur_trace<kLow>(std::span<const float>);

}  // namespace brontive::profile
