/*
 * Re-reads the first fit of a scan from parts of its pixels and writes the resulting figures back
 * into the scan. The fit's geometry is taken as given: each subset gets its own profile with the
 * fit's shear and normalisation, and is sampled at the fit's module positions. The checkerboard
 * halves are decoded freely and compared with the fit's digits, while the strips vote on single
 * digits. Nothing is accepted or refused here.
 */
#include "core/lowres/photo/corroborate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/ean/ean.h"
#include "core/lowres/photo/sampling.h"

namespace brontive::lowres::photo {

namespace {

// A strip this small is not worth reading.
constexpr std::size_t kMinStripSamples = 40;
// A strip supports a digit at a looser confidence than it needs to count against one.
constexpr float kSupportMargin = 0.035f;
constexpr float kSupportError = 0.12f;
constexpr float kConflictMargin = 0.08f;
constexpr float kConflictError = 0.06f;

}  // namespace

std::vector<PixelSample> strip_samples(const std::vector<PixelSample>& samples, int k) {
    const double lo = strip_low(k);
    const double hi = strip_high(k);
    std::vector<PixelSample> out;
    for (const PixelSample& s : samples)
        if (s.across >= lo && s.across < hi) out.push_back(s);
    return out;
}

void corroborate(const std::vector<PixelSample>& samples, PatchScan& scan) {
    scan.parity_agreements = 0;
    scan.min_strip_support = 0;
    scan.strip_conflicts = 0;
    scan.worst_error = 1.0f;
    scan.worst_margin = 0.0f;
    if (scan.fits.empty()) return;
    const Fit& best = scan.fits.front();

    std::uint64_t agreements = 0;
    float worst_error = 0.0f;
    float worst_margin = 1.0f;
    for (unsigned band : {1u, 2u}) {
        const ModuleSamples values = module_samples(profile(samples, band, best.local, best.shear), best);
        const auto decode = ean::visual_fit(values, 0.3f, 0.0f);
        // A half that does not decode keeps error 1 and margin 0, so one failure shows in the
        // worst values even when the other half reads well.
        float error = 1.0f;
        float margin = 0.0f;
        if (decode) {
            agreements += decode->digits == best.digits;
            error = decode->mean_error;
            margin = decode->min_margin;
        }
        worst_error = std::max(worst_error, error);
        worst_margin = std::min(worst_margin, margin);
    }
    scan.parity_agreements = agreements;
    scan.worst_error = worst_error;
    scan.worst_margin = worst_margin;

    std::array<std::uint64_t, 12> support{};
    std::array<std::array<std::uint64_t, 10>, 12> conflicts{};
    for (int k = 0; k < 4; ++k) {
        const std::vector<PixelSample> strip = strip_samples(samples, k);
        if (strip.size() < kMinStripSamples) continue;
        const ModuleSamples values = module_samples(profile(strip, 0, best.local, best.shear), best);
        const auto fits = ean::visual_support(values, best.digits);
        if (!fits) continue;  // only for digits outside 0..9, which a decoded fit never holds
        // Index j stands for digits[j + 1]: the first digit of an EAN-13 has no modules of its
        // own, being carried by the parity of the next six, so the strips do not vote on it.
        for (std::size_t j = 0; j < 12; ++j) {
            const ean::DigitFit& f = (*fits)[j];
            const std::uint8_t expected = best.digits[j + 1];
            if (f.digit == expected) {
                if (f.margin > kSupportMargin && f.error < kSupportError) ++support[j];
            } else if (f.margin > kConflictMargin && f.error < kConflictError && f.digit < 10) {
                ++conflicts[j][f.digit];
            }
        }
    }
    scan.min_strip_support = *std::min_element(support.begin(), support.end());
    // Only strips that agree on the same wrong digit count: 7 and 7 where 1 is expected make one
    // conflict, 7 and 4 make none.
    std::uint64_t conflicting = 0;
    for (const auto& row : conflicts)
        for (std::uint64_t count : row) conflicting += count >= 2;
    scan.strip_conflicts = conflicting;
}

}  // namespace brontive::lowres::photo
