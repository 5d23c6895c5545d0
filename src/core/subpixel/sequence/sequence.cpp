/*
 * Finds the digit sequence whose bar pattern fits the pixel equations best, without solving for
 * single modules. The energy of a pattern splits into a term per digit and terms for digits close
 * enough to share pixels, all tabulated once. For each possible first digit, which fixes the code
 * sets on the left, a dynamic program then runs over the other twelve positions. Keeping two
 * survivors per state gives the runner-up as well, and the gap between the two decides whether the
 * reading is clear enough.
 */
#include "core/subpixel/sequence/sequence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/run_ean/digit.h"
#include "core/run_ean/evidence.h"

namespace brontive::subpixel::sequence {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kPositions = 12;
constexpr std::size_t kSetPairs = 9;
// Digits three places apart are at least 15 modules apart from last to first module. Up to this
// band, looking two digits back is therefore enough.
constexpr std::uint64_t kMaxBand = 14;
// In one half, a digit starts 14 modules after the digit two places back, whose last module is
// then 8 away.
constexpr std::uint64_t kSecondOrderBand = 8;  // from here the digit two places back interacts
constexpr std::array<std::size_t, 6> kGuardBars = {0, 2, 46, 48, 92, 94};

using Templates = std::array<std::array<std::array<double, 7>, 10>, 3>;  // [set L/G/R][digit][k]

Templates make_templates() {
    Templates t{};
    for (std::uint8_t v = 0; v < 10; ++v) {
        // A leading 0 puts the whole left half in set L, so modules 3 to 9 show the L pattern of
        // v. R is its complement and G is R reversed: for 0 that gives 0001101, 1110010 and
        // 0100111.
        ean::Digits d{};
        d[1] = v;
        const auto m = ean::encode(d);
        for (std::size_t k = 0; k < 7; ++k) {
            t[0][v][k] = m[3 + k];
            t[2][v][k] = 1.0 - t[0][v][k];
        }
        for (std::size_t k = 0; k < 7; ++k) t[1][v][k] = t[2][v][6 - k];
    }
    return t;
}

// Code sets a position can take: L and G on the left, R on the right.
bool set_allowed(std::size_t p, std::size_t set) noexcept { return p < 6 ? set < 2 : set == 2; }

struct Tables {
    std::vector<double> unary;  // [p][set][v]
    std::vector<double> pair1;  // [p][earlier set * 3 + set][earlier digit][v], earlier = p - 1
    std::vector<double> pair2;  // the same with earlier = p - 2

    static std::size_t u(std::size_t p, std::size_t set, std::size_t v) { return (p * 3 + set) * 10 + v; }
    // Example: position 1, sets L then G, digits 4 then 7 give ((1 * 9 + 1) * 10 + 4) * 10 + 7 =
    // 1047.
    static std::size_t pr(std::size_t p, std::size_t sets, std::size_t a, std::size_t v) {
        return ((p * kSetPairs + sets) * 10 + a) * 10 + v;
    }
};

// The two lowest-energy ways to reach one state. One alone would lose a runner-up that ends in the
// same digits as the winner.
struct State {
    Survivor best{kInf, {}};
    Survivor second{kInf, {}};

    void offer(double energy, const std::array<std::uint8_t, 12>& digits) noexcept {
        // An energy equal to the best still enters as second, so a tie shows up later as a gap of
        // zero.
        if (!(energy < second.energy)) return;
        if (energy < best.energy) {
            second = best;
            best = {energy, digits};
        } else {
            second = {energy, digits};
        }
    }
};

}  // namespace

std::optional<ean::Digits> decode(std::span<const double> normal, std::span<const double> correlation,
                                  std::uint64_t band, double offset, double scale, double mean_diagonal) {
    if (!(scale >= 0.1) || band > kMaxBand) return std::nullopt;
    if (normal.size() != kModules * kModules || correlation.size() != kModules) return std::nullopt;
    auto n_at = [&](std::size_t i, std::size_t j) { return normal[i * kModules + j]; };

    static const Templates templates = make_templates();

    // Correlation for a binary pattern of this contrast, with the fixed guard bars moved into
    // the linear term.
    std::array<double, kModules> r{};
    for (std::size_t i = 0; i < kModules; ++i) {
        double row = 0.0;
        for (std::size_t j = 0; j < kModules; ++j) row += n_at(i, j);
        double guards = 0.0;
        for (std::size_t g : kGuardBars) guards += n_at(i, g);
        // Measured darkness is offset + scale * pattern. Removing the offset and dividing by the
        // scale leaves the equations for a pattern of zeros and ones, and the guard bars, being
        // known, are subtracted.
        r[i] = (correlation[i] - offset * row) / scale - guards;
    }

    Tables t;
    t.unary.assign(kPositions * 3 * 10, 0.0);
    t.pair1.assign(kPositions * kSetPairs * 100, 0.0);
    t.pair2.assign(kPositions * kSetPairs * 100, 0.0);
    for (std::size_t p = 0; p < kPositions; ++p) {
        const std::size_t m0 = ean::character_start(p);
        for (std::size_t set = 0; set < 3; ++set) {
            if (!set_allowed(p, set)) continue;
            for (std::size_t v = 0; v < 10; ++v) {
                const auto& tv = templates[set][v];
                double quad = 0.0;
                for (std::size_t k = 0; k < 7; ++k)
                    for (std::size_t l = 0; l < 7; ++l) quad += tv[k] * n_at(m0 + k, m0 + l) * tv[l];
                double lin = 0.0;
                for (std::size_t k = 0; k < 7; ++k) lin += tv[k] * r[m0 + k];
                // The squared error of this digit alone, up to a constant that is the same for all
                // sequences. Lower is better, and values may be negative.
                t.unary[Tables::u(p, set, v)] = quad - 2.0 * lin;
            }
        }
        for (std::size_t back = 1; back <= 2 && back <= p; ++back) {
            const std::size_t q = p - back;
            const std::size_t q0 = ean::character_start(q);
            // Pairs whose nearest modules lie beyond the band keep their zero entries.
            if (m0 - (q0 + 6) > band) continue;
            auto& table = back == 1 ? t.pair1 : t.pair2;
            for (std::size_t qs = 0; qs < 3; ++qs) {
                if (!set_allowed(q, qs)) continue;
                for (std::size_t ps = 0; ps < 3; ++ps) {
                    if (!set_allowed(p, ps)) continue;
                    for (std::size_t a = 0; a < 10; ++a) {
                        const auto& ta = templates[qs][a];
                        for (std::size_t v = 0; v < 10; ++v) {
                            const auto& tv = templates[ps][v];
                            double sum = 0.0;
                            for (std::size_t k = 0; k < 7; ++k)
                                for (std::size_t l = 0; l < 7; ++l) sum += tv[k] * n_at(m0 + k, q0 + l) * ta[l];
                            // Doubled because the symmetric matrix holds each cross term on both
                            // sides of the diagonal.
                            table[Tables::pr(p, qs * 3 + ps, a, v)] = 2.0 * sum;
                        }
                    }
                }
            }
        }
    }

    const bool second_order = band >= kSecondOrderBand;
    // A state is the last digit, or the last two when digits two places apart interact.
    const std::size_t state_count = second_order ? 100 : 10;
    std::vector<State> current(state_count), next(state_count);

    double e1 = kInf, e2 = kInf;
    ean::Digits best{};
    for (std::uint8_t f = 0; f < 10; ++f) {
        std::array<std::size_t, kPositions> sets{};
        for (std::size_t p = 0; p < kPositions; ++p)
            sets[p] = p < 6 ? (run_ean::PARITY_PATTERNS[f][p] == 'G' ? 1 : 0) : 2;

        std::fill(current.begin(), current.end(), State{});
        for (std::uint8_t v = 0; v < 10; ++v) {
            // In the two-digit layout, index v reads as a previous digit of 0. That is harmless,
            // as position 1 does not use the second-order term.
            current[v].best.energy = t.unary[Tables::u(0, sets[0], v)];
            current[v].best.digits = {};
            current[v].best.digits[0] = v;
        }
        for (std::size_t p = 1; p < kPositions; ++p) {
            // This first digit's slices of the tables, contiguous for the inner loop.
            std::array<double, 10> u{};
            std::array<double, 100> p1{}, p2{};
            for (std::size_t v = 0; v < 10; ++v) u[v] = t.unary[Tables::u(p, sets[p], v)];
            for (std::size_t a = 0; a < 10; ++a)
                for (std::size_t v = 0; v < 10; ++v) {
                    p1[a * 10 + v] = t.pair1[Tables::pr(p, sets[p - 1] * 3 + sets[p], a, v)];
                    if (p >= 2) p2[a * 10 + v] = t.pair2[Tables::pr(p, sets[p - 2] * 3 + sets[p], a, v)];
                }
            const bool use_p2 = second_order && p >= 2;

            std::fill(next.begin(), next.end(), State{});
            for (std::size_t s = 0; s < state_count; ++s) {
                for (const Survivor* sv : {&current[s].best, &current[s].second}) {
                    if (!std::isfinite(sv->energy)) continue;
                    // State 47 means 4 then 7, so a is 7 and b is 4. Adding digit 2 leads to state
                    // 72.
                    const std::size_t a = s % 10;
                    const std::size_t b = s / 10;
                    auto digits = sv->digits;
                    for (std::uint8_t v = 0; v < 10; ++v) {
                        double e = sv->energy + u[v] + p1[a * 10 + v];
                        if (use_p2) e += p2[b * 10 + v];
                        digits[p] = v;
                        next[second_order ? a * 10 + v : v].offer(e, digits);
                    }
                }
            }
            std::swap(current, next);
        }
        for (const State& s : current) {
            for (const Survivor* sv : {&s.best, &s.second}) {
                const double e = sv->energy;
                // Best and runner-up are taken across all first digits, so two readings that
                // differ only in their code sets compete as well.
                if (!(e < e2)) continue;
                if (e < e1) {
                    e2 = e1;
                    e1 = e;
                    best[0] = f;
                    for (std::size_t p = 0; p < kPositions; ++p) best[p + 1] = sv->digits[p];
                } else {
                    e2 = e;
                }
            }
        }
    }

    if (!std::isfinite(e1)) return std::nullopt;
    // Energies grow with the number of pixels, and so does the mean diagonal, which makes the
    // required gap relative. At a mean diagonal of 2 it is 0.04.
    if (!(e2 - e1 > 0.02 * mean_diagonal)) return std::nullopt;
    // The search itself ignores the check digit. If the best sequence fails it, the result is
    // empty and the runner-up is not tried.
    if (!run_ean::check_digit_holds(best)) return std::nullopt;
    return best;
}

}  // namespace brontive::subpixel::sequence
