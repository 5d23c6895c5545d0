#include "multiformat/thresholds/thresholds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "multiformat/thresholds/threshold_forms.h"

namespace brontive::multiformat {

namespace {

// Four interleaved partial counts keep long lines from serialising on one counter; counters as
// narrow as the line allows keep the partial tables small.
template <class Count>
std::array<std::uint64_t, 256> counted(std::span<const std::uint8_t> line) {
    std::array<std::array<Count, 256>, 4> parts{};
    const std::size_t n = line.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++parts[0][line[i]];
        ++parts[1][line[i + 1]];
        ++parts[2][line[i + 2]];
        ++parts[3][line[i + 3]];
    }
    for (; i < n; ++i) ++parts[0][line[i]];
    // The four counts of a value add up to at most the line's length, which fits in Count: they
    // are summed in Count lanes, and every entry is written, so none is cleared first.
    std::array<std::uint64_t, 256> total;
    for (int v = 0; v < 256; ++v) {
        total[v] = static_cast<Count>(parts[0][v] + parts[1][v] + parts[2][v] + parts[3][v]);
    }
    return total;
}

}  // namespace

std::array<std::uint64_t, 256> histogram_of(std::span<const std::uint8_t> line) {
    // No partial count can exceed the line's length.
    if (line.size() <= std::numeric_limits<std::uint16_t>::max()) return counted<std::uint16_t>(line);
    if (line.size() <= std::numeric_limits<std::uint32_t>::max()) return counted<std::uint32_t>(line);
    return counted<std::uint64_t>(line);
}

std::optional<std::uint8_t> otsu_split(const std::array<std::uint64_t, 256>& histogram) {
    const auto occupied =
        std::count_if(histogram.begin(), histogram.end(), [](std::uint64_t c) { return c != 0; });
    if (occupied < 2) return std::nullopt;
    return otsu_level(histogram);
}

namespace {

// Between-class variance of the split whose dark class has weight w and weighted sum s.
inline double split_variance(double w, double s, double total_count, double total_sum) {
    const double diff = s / w - (total_sum - s) / (total_count - w);
    return w * (total_count - w) * diff * diff;
}

// Sums the classes as doubles level by level: the general case, for histograms so large that the
// sums could round.
std::uint8_t otsu_level_rounding(const std::array<std::uint64_t, 256>& histogram) {
    // Empty levels would add exact zeros, so the last sums are the totals.
    std::array<double, 256> weights;
    std::array<double, 256> sums;
    std::array<std::uint8_t, 256> levels;
    std::size_t occupied = 0;
    double w = 0.0;
    double s = 0.0;
    for (int c = 0; c < 256; ++c) {
        if (histogram[c] == 0) continue;
        w += static_cast<double>(histogram[c]);
        s += static_cast<double>(c) * static_cast<double>(histogram[c]);
        weights[occupied] = w;
        sums[occupied] = s;
        levels[occupied] = static_cast<std::uint8_t>(c);
        ++occupied;
    }
    std::uint8_t level = 128;
    double best = 0.0;
    for (std::size_t k = 0; k < occupied; ++k) {
        if (!(weights[k] > 0.0 && weights[k] < w)) continue;
        const double variance = split_variance(weights[k], sums[k], w, s);
        if (variance > best) {
            best = variance;
            level = levels[k];
        }
    }
    return level;
}

// Below this bound for every count and for their total, every class weight and weighted sum stays
// below 2^53 (255 * 2^45 < 2^53): summed as integers and converted they are the very doubles that
// summing as doubles gives.
constexpr std::uint64_t kExactCount = std::uint64_t{1} << 45;

}  // namespace

template <class Isa>
std::uint8_t otsu_level_form(const std::array<std::uint64_t, 256>& histogram) {
    // The dark class closed by each occupied level; runs of four empty levels are passed over
    // at once. Sums below 2^53 convert exactly through signed integers.
    std::array<double, 256> weights;
    std::array<double, 256> sums;
    std::array<std::uint8_t, 256> levels;
    std::size_t occupied = 0;
    std::uint64_t w = 0;
    std::uint64_t s = 0;
    std::uint64_t any = 0;  // every count's bits: the largest count is below 2^45 when this is
    for (int quad = 0; quad < 256; quad += 4) {
        if ((histogram[quad] | histogram[quad + 1] | histogram[quad + 2] | histogram[quad + 3]) == 0) {
            continue;
        }
        for (int c = quad; c < quad + 4; ++c) {
            const std::uint64_t count = histogram[c];
            if (count == 0) continue;
            any |= count;
            w += count;
            s += static_cast<std::uint64_t>(c) * count;
            weights[occupied] = static_cast<double>(static_cast<std::int64_t>(w));
            sums[occupied] = static_cast<double>(static_cast<std::int64_t>(s));
            levels[occupied] = static_cast<std::uint8_t>(c);
            ++occupied;
        }
    }
    if (any >= kExactCount || w >= kExactCount) return otsu_level_rounding(histogram);
    if (occupied < 2) return 128;
    const double total_count = static_cast<double>(static_cast<std::int64_t>(w));
    const double total_sum = static_cast<double>(static_cast<std::int64_t>(s));
    // Every split but the last (which leaves the light class empty) has both classes occupied.
    const std::size_t splits = occupied - 1;
    std::array<double, 256> variances;
    std::size_t k = 0;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Two splits at a time, every operation the scalar one lane by lane.
        const __m128d tc = _mm_set1_pd(total_count);
        const __m128d ts = _mm_set1_pd(total_sum);
        for (; k + 2 <= splits; k += 2) {
            const __m128d wk = _mm_loadu_pd(&weights[k]);
            const __m128d sk = _mm_loadu_pd(&sums[k]);
            const __m128d light = _mm_sub_pd(tc, wk);
            const __m128d diff = _mm_sub_pd(_mm_div_pd(sk, wk), _mm_div_pd(_mm_sub_pd(ts, sk), light));
            _mm_storeu_pd(&variances[k], _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(wk, light), diff), diff));
        }
    }
#endif
    for (; k < splits; ++k) variances[k] = split_variance(weights[k], sums[k], total_count, total_sum);
    std::uint8_t level = 128;
    double best = 0.0;
    for (k = 0; k < splits; ++k) {
        if (variances[k] > best) {
            best = variances[k];
            level = levels[k];
        }
    }
    return level;
}

namespace {

// The local-mean binary line of n > 0 samples into o[0 .. n).
template <class Isa>
void adaptive_threshold_to(const std::uint8_t* p, std::size_t n, std::uint64_t radius, std::uint8_t* o);

}  // namespace

void threshold_into(std::span<const std::uint8_t> line, std::uint64_t mode,
                    std::vector<std::uint8_t>& out) {
    // Both rules write every byte of the line: a buffer already as long is not cleared first.
    if (mode == kThresholdOtsu) {
        threshold_at_into(line, otsu_level(histogram_of(line)), out);
        return;
    }
    out.resize(line.size());
    if (!line.empty()) adaptive_threshold_to<simd::Native>(line.data(), line.size(), local_threshold_radius(mode), out.data());
}

void threshold_at_into(std::span<const std::uint8_t> line, std::uint8_t level,
                       std::vector<std::uint8_t>& out) {
    out.resize(line.size());
    // Through plain pointers: a byte store could otherwise alias the vector's own pointers.
    const std::uint8_t* p = line.data();
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < line.size(); ++i) o[i] = p[i] <= level ? 1 : 0;
}

template <class Isa>
void adaptive_threshold_form(std::span<const std::uint8_t> line, std::uint64_t radius, std::vector<std::uint8_t>& out) {
    const std::size_t n = line.size();
    if (n == 0) return;
    const std::size_t base = out.size();
    out.resize(base + n);
    adaptive_threshold_to<Isa>(line.data(), n, radius, out.data() + base);
}

namespace {

template <class Isa>
void adaptive_threshold_to(const std::uint8_t* p, std::size_t n, std::uint64_t radius, std::uint8_t* o) {
    // Window [i - r, i + r] around sample i, clipped at both ends, kept as a running sum: each step
    // takes in at most the sample r ahead and drops at most the one r + 1 behind.
    const std::size_t r = static_cast<std::size_t>(std::min<std::uint64_t>(radius, n));
    std::size_t hi = std::min(r + 1, n);  // one past the last sample in the window
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < hi; ++j) sum += p[j];
    // Left edge: the window starts at 0.
    std::size_t i = 0;
    for (; i < n && i <= r; ++i) {
        if (i > 0 && hi < n) sum += p[hi++];
        o[i] = (static_cast<std::uint64_t>(p[i]) + 3) * hi < sum ? 1 : 0;
    }
    // Middle: a full window of 2r + 1 samples.
    const std::uint64_t full = 2 * static_cast<std::uint64_t>(r) + 1;
#if defined(__SSE2__)
    // Eight samples at a time while every product and window sum fits in 16 bits: the window sums
    // are the running sum plus the prefix sums of the eight differences (taken and dropped
    // samples), exact in wrapping 16-bit lanes because the true sums lie in [0, 65535].
    if (simd::kSse2<Isa> && full * 258 <= 65535) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i three = _mm_set1_epi16(3);
        const __m128i factor = _mm_set1_epi16(static_cast<short>(full));
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i one = _mm_set1_epi16(1);
        __m128i carry = _mm_set1_epi16(static_cast<short>(sum));
        auto bytes = [&](const std::uint8_t* at) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
        };
        for (; i + r + 8 <= n; i += 8) {
            __m128i d = _mm_sub_epi16(bytes(p + i + r), bytes(p + i - r - 1));
            d = _mm_add_epi16(d, _mm_slli_si128(d, 2));
            d = _mm_add_epi16(d, _mm_slli_si128(d, 4));
            d = _mm_add_epi16(d, _mm_slli_si128(d, 8));
            const __m128i sums = _mm_add_epi16(d, carry);
            carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(sums, 0xFF), 0xFF);
            const __m128i scaled = _mm_mullo_epi16(_mm_add_epi16(bytes(p + i), three), factor);
            const __m128i dark = _mm_cmplt_epi16(_mm_xor_si128(scaled, bias), _mm_xor_si128(sums, bias));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packs_epi16(_mm_and_si128(dark, one), zero));
        }
        sum = static_cast<std::uint64_t>(_mm_extract_epi16(carry, 0)) & 0xFFFF;
    }
#endif
    for (; i + r < n; ++i) {
        sum += p[i + r];
        sum -= p[i - r - 1];
        o[i] = (static_cast<std::uint64_t>(p[i]) + 3) * full < sum ? 1 : 0;
    }
    // Right edge: the window ends at n - 1.
    for (; i < n; ++i) {
        sum -= p[i - r - 1];
        o[i] = (static_cast<std::uint64_t>(p[i]) + 3) * (n - (i - r)) < sum ? 1 : 0;
    }
}

}  // namespace

template <class Isa>
void transition_offsets_form(std::span<const std::uint8_t> line, std::vector<std::uint64_t>& out) {
    out.clear();
    out.push_back(0);
    const std::size_t n = line.size();
    if (n == 0) return;
    const std::uint8_t* p = line.data();
    std::size_t i = 1;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Sixteen samples at a time: the bytes of samples i .. i+15 that differ from their
        // predecessors i-1 .. i+14 are the edges among them, in the mask's bit order.
        for (; i + 16 <= n; i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
            auto edges = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) ^ 0xFFFFu;
            for (; edges != 0; edges &= edges - 1) {
                out.push_back(i + static_cast<std::size_t>(std::countr_zero(edges)));
            }
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Eight samples at a time: the non-zero bytes of samples i .. i+7 XOR their predecessors
        // i-1 .. i+6 are the edges among them, the lowest byte first.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t here;
            std::uint64_t before;
            std::memcpy(&here, p + i, 8);
            std::memcpy(&before, p + i - 1, 8);
            for (std::uint64_t diff = here ^ before; diff != 0;) {
                const int bit = std::countr_zero(diff) & ~7;
                out.push_back(i + static_cast<std::size_t>(bit / 8));
                diff &= ~(std::uint64_t{0xFF} << bit);
            }
        }
    }
    for (; i < n; ++i) {
        if (p[i] != p[i - 1]) out.push_back(i);
    }
    out.push_back(n);
}

template std::uint8_t otsu_level_form<simd::Scalar>(const std::array<std::uint64_t, 256>&);
template void adaptive_threshold_form<simd::Scalar>(std::span<const std::uint8_t>, std::uint64_t,
                                                    std::vector<std::uint8_t>&);
template void transition_offsets_form<simd::Scalar>(std::span<const std::uint8_t>, std::vector<std::uint64_t>&);
#if defined(__SSE2__)
template std::uint8_t otsu_level_form<simd::Sse2>(const std::array<std::uint64_t, 256>&);
template void adaptive_threshold_form<simd::Sse2>(std::span<const std::uint8_t>, std::uint64_t,
                                                  std::vector<std::uint8_t>&);
template void transition_offsets_form<simd::Sse2>(std::span<const std::uint8_t>, std::vector<std::uint64_t>&);
#endif

std::uint8_t otsu_level(const std::array<std::uint64_t, 256>& histogram) {
    return otsu_level_form<simd::Native>(histogram);
}

void adaptive_threshold_into(std::span<const std::uint8_t> line, std::uint64_t radius,
                             std::vector<std::uint8_t>& out) {
    adaptive_threshold_form<simd::Native>(line, radius, out);
}

void transition_offsets_into(std::span<const std::uint8_t> line, std::vector<std::uint64_t>& out) {
    transition_offsets_form<simd::Native>(line, out);
}

namespace {

// refined_edge with the reading direction fixed, so that the run-width loop, which calls it for
// every edge of every line, has it inline with no direction tests.
template <bool kReversed>
[[gnu::always_inline]] inline float refined_edge_reading(std::uint64_t offset, std::span<const std::uint8_t> line) {
    const std::uint64_t n = line.size();
    if (offset == 0 || offset >= n) return static_cast<float>(std::min(offset, n));
    auto at = [&](std::uint64_t k) { return static_cast<int>(kReversed ? line[n - 1 - k] : line[k]); };
    int hi = 0;
    int lo = 255;
    if (offset >= 2 && offset + 2 <= n) {
        // Inside the line the window is always the four samples from offset - 2: their extremes
        // directly, without the bounded loop (no sample lies outside the starting 0 and 255).
        const int a = at(offset - 2), b = at(offset - 1), c = at(offset), d = at(offset + 1);
        hi = std::max(std::max(a, b), std::max(c, d));
        lo = std::min(std::min(a, b), std::min(c, d));
    } else {
        const std::uint64_t from = offset >= 2 ? offset - 2 : 0;
        const std::uint64_t to = std::min(offset + 2, n);
        for (std::uint64_t k = from; k < to; ++k) {
            hi = std::max(hi, at(k));
            lo = std::min(lo, at(k));
        }
    }
    const int before = at(offset - 1);
    const int after = at(offset);
    const int d = after - before;
    float f = 0.5f;
    if (d > 1 || d < -1) {
        f = (static_cast<float>(hi + lo) * 0.5f - static_cast<float>(before)) / static_cast<float>(d);
        f = std::clamp(f, 0.0f, 1.0f);
    }
    return static_cast<float>(offset) - 0.5f + f;
}

}  // namespace

float refined_edge(std::uint64_t offset, std::span<const std::uint8_t> line, bool reversed) {
    return reversed ? refined_edge_reading<true>(offset, line) : refined_edge_reading<false>(offset, line);
}

template <class Isa>
void refine_run_offsets_form(std::span<const std::uint64_t> offsets, std::span<const std::uint8_t> line,
                             std::vector<float>& out) {
    out.clear();
    const float n = static_cast<float>(line.size());
    if (offsets.size() <= 2) {
        out.push_back(n);
        return;
    }
    out.resize(offsets.size() - 1);
    // Each edge goes first into the width slot of the run it ends; the widths follow below.
    float* edges = out.data();
    const std::size_t last = offsets.size() - 1;  // the edges are offsets 1 .. last - 1
    std::size_t k = 1;
#if defined(__SSE2__)
    // Four edges at a time where all four lie inside the line (their window of four samples
    // from offset - 2 is whole), every operation the scalar one lane by lane. Offsets below 2^31
    // convert to the same float through 32-bit lanes as through 64 bits.
    if (simd::kSse2<Isa> && std::endian::native == std::endian::little && line.size() < (std::uint64_t{1} << 31)) {
        const std::uint8_t* p = line.data();
        const std::uint64_t size = line.size();
        const auto inside = [&](std::uint64_t offset) { return offset >= 2 && offset + 2 <= size; };
        const __m128i byte = _mm_set1_epi32(0xFF);
        const __m128i one_level = _mm_set1_epi32(1);
        const __m128i minus_one_level = _mm_set1_epi32(-1);
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        while (k < last) {
            if (!(k + 4 <= last && inside(offsets[k]) && inside(offsets[k + 1]) && inside(offsets[k + 2]) &&
                  inside(offsets[k + 3]))) {
                edges[k - 1] = refined_edge_reading<false>(offsets[k], line);
                ++k;
                continue;
            }
            // Lane j holds the window of edge k + j, its first sample in the lowest byte.
            std::array<std::uint32_t, 4> windows;
            for (int j = 0; j < 4; ++j) std::memcpy(&windows[j], p + offsets[k + j] - 2, 4);
            const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(windows.data()));
            const __m128i a = _mm_and_si128(window, byte);
            const __m128i before = _mm_and_si128(_mm_srli_epi32(window, 8), byte);
            const __m128i after = _mm_and_si128(_mm_srli_epi32(window, 16), byte);
            const __m128i d = _mm_srli_epi32(window, 24);
            // Levels of 0 .. 255 with zero upper halves: 16-bit extremes are the 32-bit ones.
            const __m128i hi = _mm_max_epi16(_mm_max_epi16(a, before), _mm_max_epi16(after, d));
            const __m128i lo = _mm_min_epi16(_mm_min_epi16(a, before), _mm_min_epi16(after, d));
            const __m128i step = _mm_sub_epi32(after, before);
            const __m128i steep = _mm_or_si128(_mm_cmpgt_epi32(step, one_level), _mm_cmplt_epi32(step, minus_one_level));
            // Lanes of a step of at most one level divide by one instead, and take the middle.
            const __m128i divisor = _mm_or_si128(_mm_and_si128(steep, step), _mm_andnot_si128(steep, one_level));
            __m128 f = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(hi, lo)), half),
                                             _mm_cvtepi32_ps(before)),
                                  _mm_cvtepi32_ps(divisor));
            // std::clamp(f, 0, 1) exactly: (f < 0 ? 0 : f), then (1 < f ? 1 : f).
            f = _mm_min_ps(one, _mm_max_ps(zero, f));
            const __m128 steep_f = _mm_castsi128_ps(steep);
            f = _mm_or_ps(_mm_and_ps(steep_f, f), _mm_andnot_ps(steep_f, half));
            const __m128i at = _mm_set_epi32(static_cast<int>(offsets[k + 3]), static_cast<int>(offsets[k + 2]),
                                             static_cast<int>(offsets[k + 1]), static_cast<int>(offsets[k]));
            _mm_storeu_ps(edges + (k - 1), _mm_add_ps(_mm_sub_ps(_mm_cvtepi32_ps(at), half), f));
            k += 4;
        }
    }
#endif
    for (; k < last; ++k) edges[k - 1] = refined_edge_reading<false>(offsets[k], line);
    // Each width is its run's end less its start, from the last run back so that every start is
    // still the edge; the first run starts at 0.
    float* widths = out.data();
    widths[last - 1] = n - edges[last - 2];
    for (std::size_t j = last - 1; j-- > 1;) widths[j] = edges[j] - edges[j - 1];
    widths[0] = edges[0] - 0.0f;
}

template void refine_run_offsets_form<simd::Scalar>(std::span<const std::uint64_t>, std::span<const std::uint8_t>,
                                                    std::vector<float>&);
#if defined(__SSE2__)
template void refine_run_offsets_form<simd::Sse2>(std::span<const std::uint64_t>, std::span<const std::uint8_t>,
                                                  std::vector<float>&);
#endif

void refine_run_offsets_into(std::span<const std::uint64_t> offsets,
                             std::span<const std::uint8_t> line, std::vector<float>& out) {
    refine_run_offsets_form<simd::Native>(offsets, line, out);
}

bool uniform(std::span<const std::uint8_t> line) {
    const std::size_t n = line.size();
    if (n == 0) return true;
    const std::uint8_t* p = line.data();
    // Thirty-two samples at a time, as four words against the first sample repeated.
    const std::uint64_t pattern = 0x0101010101010101u * p[0];
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t word[4];
        std::memcpy(word, p + i, sizeof word);
        if (((word[0] ^ pattern) | (word[1] ^ pattern) | (word[2] ^ pattern) | (word[3] ^ pattern)) != 0) {
            return false;
        }
    }
    for (; i < n; ++i) {
        if (p[i] != p[0]) return false;
    }
    return true;
}

}  // namespace brontive::multiformat
