/*
 * Searches one region for the geometry under which its pixels read as an EAN-13. Each shear and
 * normalisation gives a profile; on each profile a grid of edges and bows is thinned by guard
 * score, then by quiet score, and the survivors are decoded into a table keyed by digit string.
 * The best table entries are refined by small moves, ranked by error and cut to a short list,
 * whose head is corroborated on pixel subsets. If that is not accepted, the head alone is refitted
 * and corroborated again. The profiles must outlive all these stages, since each fit looks its own
 * up by shear and normalisation.
 */
#include "core/lowres/photo/patch_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/ean/ean.h"
#include "core/lowres/photo/corroborate.h"
#include "core/lowres/photo/sampling.h"
#include "core/run_ean/evidence.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::lowres::photo {

namespace {

constexpr std::size_t kMinSamples = 60;
constexpr std::size_t kFirstCut = 512;     // guard candidates kept per profile before quiet scores
constexpr std::size_t kRanked = 16;        // fits reported
constexpr double kQuietPenalty = 0.1;      // weight of the quiet score among guard candidates
constexpr float kMaxDecodeError = 0.3f;
constexpr float kMinDecodeMargin = 0.0f;

// Start guard, centre guard and end guard of the 95 modules. The ideal values in the next table
// pair with these by index, 1 being dark: 0 to 2 read 1 0 1, 45 to 49 read 0 1 0 1 0, and 92 to 94
// read 1 0 1.
constexpr std::array<int, 11> kGuardModules{0, 1, 2, 45, 46, 47, 48, 49, 92, 93, 94};
constexpr std::array<double, 11> kGuardIdeal{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};

struct ShearProfile {
    double shear;
    bool local;
    Profile values;
};

struct GuardCandidate {
    double start_offset;
    double end_offset;
    double bow;
    double score;
};

bool by_score(const GuardCandidate& a, const GuardCandidate& b) { return total_order_less(a.score, b.score); }
bool by_error(const Fit& a, const Fit& b) { return total_order_less(a.error, b.error); }

// The mean over 95 digit and guard modules by which hypotheses are ranked.
float combined_error(float mean_error, float guard_error) { return (84.0f * mean_error + 11.0f * guard_error) / 95.0f; }

// A cheap first look at a hypothesis: how far its 11 guard modules are from the guard pattern
// (which reads the same from both ends, so neither reversal nor sharpening matters).
double guard_score(const Profile& prof, const Fit& fit) {
    double total = 0;
    for (std::size_t g = 0; g < kGuardModules.size(); ++g) {
        const double v = read(prof, module_position(fit, kGuardModules[g])) - kGuardIdeal[g];
        total += v * v;
    }
    return total / static_cast<double>(kGuardModules.size());
}

// Evenly spaced values -reach .. reach.
std::vector<double> grid_values(double reach, double step) {
    std::vector<double> out;
    // Both ends are included, hence the added one: reach 3 and step 0.5 give 13 values. Rounding
    // keeps a quotient just below a whole number from losing the last value.
    const int count = static_cast<int>(std::lround(2.0 * reach / step)) + 1;
    for (int i = 0; i < count; ++i) out.push_back(-reach + step * i);
    return out;
}

// The exact comparison of shears works because a fit copies the shear of the profile it was read
// from and no later stage moves it. Code that refines the shear would end in the throw below.
const Profile& find_profile(const std::vector<ShearProfile>& profiles, double shear, bool local) {
    for (const ShearProfile& p : profiles)
        if (p.shear == shear && p.local == local) return p.values;
    throw InternalError("photo scan: a fit without its profile");
}

std::vector<Fit> ranked(const FitTable& table) {
    std::vector<Fit> fits;
    fits.reserve(table.size());
    // The table iterates in ascending digit order and the sort is stable, so fits of equal error
    // stay in digit order.
    for (const auto& entry : table) fits.push_back(entry.second);
    std::stable_sort(fits.begin(), fits.end(), by_error);
    return fits;
}

float mean_squared(const ModuleSamples& values, const ean::ModuleSamples& pattern) {
    float total = 0.0f;
    for (std::size_t m = 0; m < values.size(); ++m) {
        const float d = values[m] - pattern[m];
        total += d * d;
    }
    return total / 95.0f;
}

// The best fit once more, against the pixel subsets that corroboration reads: small moves of
// its edges and bow and every sharpening gain, kept only while they read the same digits.
void refit_best(const std::vector<PixelSample>& samples, const std::vector<ShearProfile>& profiles,
                PatchScan& result) {
    // A copy, not a reference, because the front entry is overwritten at the end while every trial
    // move starts from the original. The list must not be empty.
    const Fit best = result.fits.front();
    const Profile& main = find_profile(profiles, best.shear, best.local);
    std::array<Profile, 6> subsets;
    subsets[0] = profile(samples, 1, best.local, best.shear);
    subsets[1] = profile(samples, 2, best.local, best.shear);
    for (int k = 0; k < 4; ++k)
        subsets[static_cast<std::size_t>(k) + 2] = profile(strip_samples(samples, k), 0, best.local, best.shear);
    const ean::ModuleSamples pattern = ean::encode(best.digits);

    // The checkerboard halves carry three quarters of the weight, the strips one quarter.
    auto subset_error = [&](const Fit& h) {
        std::array<float, 6> e{};
        for (std::size_t i = 0; i < subsets.size(); ++i) e[i] = mean_squared(module_samples(subsets[i], h), pattern);
        return 0.375f * (e[0] + e[1]) + 0.0625f * (e[2] + e[3] + e[4] + e[5]);
    };

    // The unmoved fit sets the mark to beat, so a move is taken only when it lowers the subset
    // error strictly, and with no such move the fit keeps its geometry and errors.
    float lowest = subset_error(best);
    Fit chosen = best;
    for (double ds : {-0.25, 0.0, 0.25}) {
        for (double de : {-0.25, 0.0, 0.25}) {
            for (double db : {-0.75, 0.0, 0.75}) {
                for (double gain : {0.0, 1.0, 2.0}) {
                    ++result.evaluated;
                    Fit h = best;
                    h.start_offset += ds;
                    h.end_offset += de;
                    h.bow += db;
                    h.sharpen = gain;
                    const auto decode = ean::visual_fit(module_samples(main, h), kMaxDecodeError, kMinDecodeMargin);
                    // The full profile must still give the same digits. A refit can therefore
                    // sharpen the case for the reported reading but never swap it for another one.
                    if (!decode || decode->digits != best.digits) continue;
                    const float e = subset_error(h);
                    if (!(e < lowest)) continue;
                    lowest = e;
                    chosen = h;
                    chosen.mean_error = decode->mean_error;
                    chosen.min_margin = decode->min_margin;
                    chosen.guard_error = decode->guard_error;
                    // The choice is made by subset error, so this full-profile error may end up
                    // higher than before. The list is not sorted again; the comparison with the
                    // second fit in accepted() sees the new value.
                    chosen.error = combined_error(decode->mean_error, decode->guard_error);
                }
            }
        }
    }
    // The edges may have moved, so the quiet score is taken anew. The shear is the same for every
    // trial, which is why best.shear still finds the right profile.
    chosen.quiet = quiet_score(find_profile(profiles, best.shear, kWholeNormal), chosen).worst();
    result.fits.front() = chosen;
}

}  // namespace

void add_fit(const Profile& prof, const Fit& hypothesis, FitTable& table) {
    const auto decode = ean::visual_fit(module_samples(prof, hypothesis), kMaxDecodeError, kMinDecodeMargin);
    if (!decode) return;
    Fit fit = hypothesis;
    fit.quiet = quiet_score(prof, hypothesis).worst();
    fit.mean_error = decode->mean_error;
    fit.min_margin = decode->min_margin;
    fit.guard_error = decode->guard_error;
    fit.digits = decode->digits;
    // Weighted by module count, 84 in the twelve digits and 11 in the guards: a mean error of 0.05
    // and a guard error of 0.02 combine to (4.2 + 0.22) / 95, about 0.047.
    fit.error = combined_error(decode->mean_error, decode->guard_error);
    const auto [at, inserted] = table.try_emplace(fit.digits, fit);
    // On equal errors the earlier hypothesis stays, so the order in which hypotheses are tried
    // matters.
    if (!inserted && fit.error < at->second.error) at->second = fit;
}

PatchScan scan(const sampling::ImageView& view, const Quad& region, bool wide) {
    const Grid& grid = wide ? kWideGrid : kNormalGrid;
    PatchScan result;
    const std::vector<PixelSample> samples = pixels(view, region);
    result.pixel_count = samples.size();
    if (samples.size() < kMinSamples) return result;

    // Built once per shear and normalisation; the coarse search, the refinement and the quiet
    // scores all read them.
    std::vector<ShearProfile> profiles;
    for (int shear = -grid.shear_reach; shear <= grid.shear_reach; ++shear)
        for (bool local : {false, true})
            profiles.push_back(ShearProfile{static_cast<double>(shear), local, profile(samples, 0, local, shear)});

    // With the normal grid this makes 13 offsets and 9 bows, so 13 * 13 * 9 = 1521 candidates on
    // each of 6 profiles. The wide grid makes 25 * 25 * 41 = 25625 on each of 10, which is why
    // candidates are cut twice before any decoding.
    const std::vector<double> offsets = grid_values(grid.offset_reach, 0.5);
    const std::vector<double> bows = grid_values(grid.bow_reach, 3.0);
    FitTable table;
    std::vector<GuardCandidate> candidates;
    for (const ShearProfile& prof : profiles) {
        Fit base;
        base.shear = prof.shear;
        base.local = prof.local;
        candidates.clear();
        for (double a : offsets) {
            for (double b : offsets) {
                for (double c : bows) {
                    Fit h = base;
                    h.start_offset = a;
                    h.end_offset = b;
                    h.bow = c;
                    candidates.push_back(GuardCandidate{a, b, c, guard_score(prof.values, h)});
                }
            }
        }
        auto with_geometry = [&](const GuardCandidate& g) {
            Fit h = base;
            h.start_offset = g.start_offset;
            h.end_offset = g.end_offset;
            h.bow = g.bow;
            return h;
        };
        // Only membership in the best 512 matters at this point, so a partial selection is enough,
        // and quiet_score runs at most 512 times per profile.
        if (candidates.size() > kFirstCut) {
            std::nth_element(candidates.begin(), candidates.begin() + kFirstCut, candidates.end(), by_score);
            candidates.resize(kFirstCut);
        }
        for (GuardCandidate& g : candidates) g.score += kQuietPenalty * quiet_score(prof.values, with_geometry(g)).worst();
        if (candidates.size() > grid.decoded) {
            std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(grid.decoded),
                             candidates.end(), by_score);
            candidates.resize(grid.decoded);
        }
        // The selection above leaves the survivors unordered. Sorting them lets the better guard
        // score enter the table first and win ties in error.
        std::stable_sort(candidates.begin(), candidates.end(), by_score);
        for (const GuardCandidate& g : candidates) {
            Fit h = with_geometry(g);
            for (double gain : {0.0, 1.0, 2.0}) {
                for (bool reversed : {false, true}) {
                    h.sharpen = gain;
                    h.reversed = reversed;
                    add_fit(prof.values, h, table);
                }
            }
            // Three gains times two directions, counted whether or not they decode.
            result.evaluated += 6;
        }
    }

    // Small moves around the best few; the list is fixed before the table changes under it.
    std::vector<Fit> to_refine = ranked(table);
    if (to_refine.size() > grid.refined) to_refine.resize(grid.refined);
    for (const Fit& fit : to_refine) {
        const Profile& prof = find_profile(profiles, fit.shear, fit.local);
        // These are half the coarse steps of 0.5 and 3, so a move lands midway between grid
        // points. Shear, normalisation, gain and direction stay as they were. A moved fit may
        // decode to other digits, in which case it enters the table under those.
        for (double ds : {-0.25, 0.0, 0.25}) {
            for (double de : {-0.25, 0.0, 0.25}) {
                for (double db : {-1.5, 0.0, 1.5}) {
                    Fit h = fit;
                    h.start_offset += ds;
                    h.end_offset += de;
                    h.bow += db;
                    add_fit(prof, h, table);
                }
            }
        }
        result.evaluated += 27;
    }

    result.fits = ranked(table);
    if (result.fits.size() > kRanked) result.fits.resize(kRanked);
    // Quiet zones are judged on the globally normalised profile even for fits of a local one,
    // which can make a dark surround look light.
    for (Fit& fit : result.fits) fit.quiet = quiet_score(find_profile(profiles, fit.shear, kWholeNormal), fit).worst();

    corroborate(samples, result);
    // The refit needs a first fit, so an empty list must leave here. After a refit the
    // corroboration figures still describe the old geometry, so they have to be computed again
    // before the caller asks accepted().
    if (result.fits.empty() || accepted(result)) return result;
    refit_best(samples, profiles, result);
    corroborate(samples, result);
    return result;
}

bool accepted(const PatchScan& scan) noexcept {
    if (scan.fits.empty()) return false;
    const Fit& f = scan.fits[0];
    if (!run_ean::check_digit_holds(f.digits)) return false;
    // Written as negated comparisons so that a NaN is refused too.
    if (!(f.error < 0.055f) || !(f.guard_error < 0.06f) || !(f.min_margin > 0.06f)) return false;
    if (scan.fits.size() > 1) {
        const Fit& g = scan.fits[1];
        if (!(g.error - f.error > 0.003f)) return false;
        // The ratio is usually the stricter test: an error of 0.03 needs a runner-up above 0.05.
        // Below an error of about 0.0045 the fixed gap of 0.003 takes over, so that two tiny
        // errors are not told apart by their ratio alone.
        if (!(f.error < 0.6f * g.error)) return false;
    } else if (!(f.error < 0.6f)) {
        return false;
    }
    if (scan.parity_agreements != 2) return false;
    if (!(scan.worst_error < 0.08f) || !(scan.worst_margin > 0.02f)) return false;
    if (!(f.quiet < 0.2)) return false;
    return scan.min_strip_support >= 2 && scan.strip_conflicts == 0;
}

}  // namespace brontive::lowres::photo
