#include "core/profile/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

    // interpolate() at an x known to lie in [0, last), where neither clamp changes anything and
    // the next sample always exists.
    float interpolate_inside(float x) const noexcept {
        const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(x));
        const float a = at(i);
        return a + (x - static_cast<float>(static_cast<std::int64_t>(i))) * (at(i + 1) - a);
    }

    template <bool kInside>
    float read(float x) const noexcept {
        if constexpr (kInside) return interpolate_inside(x);
        return interpolate(x);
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

// Always inlined: the pair search calls it for every guard module of every pair.
template <bool kInside = false>
[[gnu::always_inline]] inline ModuleRead read_module(const Direction& dir, const ModuleGrid& g,
                                                     std::size_t k) noexcept {
    const float c = g.centre(k);
    const float off = g.width / 6.0f;
    const float centre = dir.read<kInside>(c);
    return {(dir.read<kInside>(c - off) + centre + dir.read<kInside>(c + off)) / 3.0f, centre};
}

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

template <bool kInside>
void read_modules(const Direction& dir, const ModuleGrid& g, ean::ModuleSamples& modules,
                  ean::ModuleSamples& centres) noexcept {
    std::size_t k = 0;
#if defined(__SSE2__)
    if constexpr (kInside) {
        // Four modules at a time, each lane taking the products, sums and quotient of
        // read_module in the same order.
        const __m128 start = _mm_set1_ps(g.start);
        const __m128 width = _mm_set1_ps(g.width);
        const __m128 off = _mm_set1_ps(g.width / 6.0f);
        const __m128 three = _mm_set1_ps(3.0f);
        const float* p = dir.first;
        const auto read = [p](__m128 x) {
            const __m128i i = _mm_cvttps_epi32(x);
            alignas(16) std::int32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
            const __m128 a = _mm_setr_ps(p[at[0]], p[at[1]], p[at[2]], p[at[3]]);
            const __m128 b = _mm_setr_ps(p[at[0] + 1], p[at[1] + 1], p[at[2] + 1], p[at[3] + 1]);
            return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(i)), _mm_sub_ps(b, a)));
        };
        for (; k + 4 <= ean::SYMBOL_MODULES; k += 4) {
            const __m128 c = _mm_add_ps(start, _mm_mul_ps(width, _mm_loadu_ps(kCentreOffsets.data() + k)));
            const __m128 centre = read(c);
            const __m128 sum = _mm_add_ps(_mm_add_ps(read(_mm_sub_ps(c, off)), centre), read(_mm_add_ps(c, off)));
            _mm_storeu_ps(modules.data() + k, _mm_div_ps(sum, three));
            _mm_storeu_ps(centres.data() + k, centre);
        }
    }
#endif
    for (; k < ean::SYMBOL_MODULES; ++k) {
        const ModuleRead read = read_module<kInside>(dir, g, k);
        modules[k] = read.mean;
        centres[k] = read.centre;
    }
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

// A rising crossing at h: sample h - 1 below 0.5, sample h at or above it; a falling one the
// other way round.
template <bool kRising>
bool crossing_at(const float* p, std::size_t h) noexcept {
    if constexpr (kRising) return p[h - 1] < 0.5f && p[h] >= 0.5f;
    return p[h - 1] >= 0.5f && p[h] < 0.5f;
}

#if defined(__SSE2__)
// Bit k set where a crossing lies at h + k, for the four positions h..h + 3 (h >= 1, h + 3
// inside the profile); the same comparisons as crossing_at.
template <bool kRising>
unsigned crossing_bits(const float* p, std::size_t h) noexcept {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 before = _mm_loadu_ps(p + h - 1);
    const __m128 at = _mm_loadu_ps(p + h);
    const __m128 hit = kRising ? _mm_and_ps(_mm_cmplt_ps(before, half), _mm_cmpge_ps(at, half))
                               : _mm_and_ps(_mm_cmpge_ps(before, half), _mm_cmplt_ps(at, half));
    return static_cast<unsigned>(_mm_movemask_ps(hit));
}
#endif

// The first `edges.size()` rising crossings at h in [1, end), in order; returns how many.
std::size_t first_rising(const float* p, std::size_t end, std::span<float> edges) noexcept {
    std::size_t count = 0;
    std::size_t h = 1;
#if defined(__SSE2__)
    for (; h + 4 <= end && count < edges.size(); h += 4) {
        for (unsigned bits = crossing_bits<true>(p, h); bits != 0 && count < edges.size(); bits &= bits - 1)
            edges[count++] = static_cast<float>(h + static_cast<std::size_t>(std::countr_zero(bits))) - 0.5f;
    }
#endif
    for (; h < end && count < edges.size(); ++h) {
        if (crossing_at<true>(p, h)) edges[count++] = static_cast<float>(h) - 0.5f;
    }
    return count;
}

// The last `edges.size()` falling crossings at h in [max(begin, 1), n), filled from the back of
// `edges` so that they stay in order; returns how many.
std::size_t last_falling(const float* p, std::size_t begin, std::size_t n, std::span<float> edges) noexcept {
    const std::size_t bottom = std::max<std::size_t>(begin, 1);
    std::size_t count = 0;
    std::size_t top = n;  // the crossings at h >= top are scanned
#if defined(__SSE2__)
    for (; top >= bottom + 4 && count < edges.size(); top -= 4) {
        const std::size_t h = top - 4;
        for (unsigned bits = crossing_bits<false>(p, h); bits != 0 && count < edges.size();) {
            const int k = 31 - std::countl_zero(bits);
            edges[edges.size() - ++count] = static_cast<float>(h + static_cast<std::size_t>(k)) - 0.5f;
            bits &= ~(1u << k);
        }
    }
#endif
    for (; top > bottom && count < edges.size();) {
        --top;
        if (crossing_at<false>(p, top)) edges[edges.size() - ++count] = static_cast<float>(top) - 0.5f;
    }
    return count;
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
