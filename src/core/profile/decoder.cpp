#include "core/profile/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/ean/blurred.h"
#include "core/modes.h"
#include "core/profile/reads.h"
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

float three_point(const Direction& dir, const ModuleGrid& g, std::size_t k) noexcept {
    return read_module(dir, g, k).mean;
}

// Whether every read of every module of the grid lies in [0, last). With a width of zero or
// more the positions never fall from one module to the next, nor from a module's left read to
// its right one (each rounding keeps the order), so the first module's left read and the last
// module's right read bound them all.
bool reads_inside(const Direction& dir, const ModuleGrid& g) noexcept {
    if (!(g.width >= 0.0f)) return false;
    const float off = g.width / 6.0f;
    return g.centre(0) - off >= 0.0f && g.centre(ean::SYMBOL_MODULES - 1) + off < static_cast<float>(dir.n - 1);
}

// The guard error of a grid, summed module by module; none as soon as the sum reaches `limit`.
template <bool kInside>
std::optional<float> guard_error_below(const Direction& dir, const ModuleGrid& g, float limit) noexcept {
    float sum = 0.0f;
    for (std::size_t m = 0; m < ean::GUARD_MODULES.size(); ++m) {
        const float d = read_module<kInside>(dir, g, ean::GUARD_MODULES[m]).mean - ean::GUARD_IDEAL[m];
        sum += d * d / 11.0f;
        if (sum >= limit) return std::nullopt;
    }
    return sum;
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
    // Positions are exact floats, so the limits cut the profile at one index each: rising
    // crossings at h below rising_end, falling ones at h from falling_begin on.
    std::size_t rising_end = static_cast<std::size_t>(rising_limit);
    while (static_cast<float>(rising_end) < rising_limit) ++rising_end;
    std::size_t falling_begin = static_cast<std::size_t>(falling_limit);
    while (!(static_cast<float>(falling_begin) > falling_limit)) ++falling_begin;
    std::array<float, kMaxEdges> left{};
    const std::size_t left_count = first_rising(dir.first, std::min(n, rising_end), left);
    std::array<float, kMaxEdges> right{};  // filled from the back: right[kMaxEdges - right_count] is the first
    const std::size_t right_count = last_falling(dir.first, falling_begin, n, right);
    auto right_edge = [&](std::size_t i) { return right[kMaxEdges - right_count + i]; };

    const std::uint64_t pairs = static_cast<std::uint64_t>(left_count) * right_count;
    trace.edge_pairs += pairs;
    trace.fitted_pairs += std::min<std::uint64_t>(pairs, kSlots);

    std::array<Slot, kSlots> slots{};
    for (std::size_t li = 0; li < left_count; ++li) {
        for (std::size_t ri = 0; ri < right_count; ++ri) {
            const ModuleGrid g = grid(left[li], right_edge(ri));
            const float limit = slots[kSlots - 1].guard_error;
            const std::optional<float> error = reads_inside(dir, g) ? guard_error_below<true>(dir, g, limit)
                                                                    : guard_error_below<false>(dir, g, limit);
            if (!error) continue;
            const float sum = *error;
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
        if (reads_inside(dir, g))
            read_modules<true>(dir, g, modules, centres);
        else
            read_modules<false>(dir, g, modules, centres);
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
