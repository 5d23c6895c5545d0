// Source evidence checks of recovered EAN-13 reads.
#include "engine/pipeline/evidence.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/ean/ean.h"
#include "core/modes.h"
#include "core/run_ean/evidence.h"
#include "engine/modes.h"

namespace brontive::source_evidence {

namespace {

// The parameter is not clamped, so t below 0 or above 1 extrapolates: source_contradiction passes
// -0.15 and 1.15 to lengthen its lines past the quad's edges.
Point lerp(Point a, Point b, double t) { return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Positions of the three lines between the q[0]-q[1] edge and the q[3]-q[2] edge. Neighbours lie
// 0.3 apart and the outer two 0.6, the factors recovered_ean_source_agreement uses for its spacing
// tests, so the two places must change together.
constexpr std::array<double, 3> kFractions{0.2, 0.5, 0.8};

// The other digit strings a window search of one run order finds.
void search_windows(std::span<const float> w, bool dark_first, const Digits& digits, std::vector<Digits>& found) {
    constexpr std::size_t kCount = run_ean::kEan13Widths;
    const std::size_t n = w.size();
    // A symbol needs a light run on either side, which makes kCount + 2 runs the shortest line
    // that can hold one.
    if (n < kCount + 2) return;
    float total = 0.0f;
    for (float v : w) total += v;
    float before = w[0];
    // The bounds keep w[h - 1] and w[h + kCount] inside the line. The step adds w[h] before h
    // moves on, so `before` is the length of runs 0 .. h - 1 at the top of each round.
    for (std::size_t h = 1; h + kCount < n; before += w[h], ++h) {
        // Runs alternate in colour, so run h has the colour of run 0 when h is even; a symbol can
        // start on a dark run only.
        const bool dark = (h % 2 == 0) == dark_first;
        if (!dark) continue;
        float window = 0.0f;
        for (std::size_t i = 0; i < kCount; ++i) window += w[h + i];
        // An EAN-13 symbol is 95 modules wide, guards included.
        const float module = window / 95.0f;
        // The line covers -0.15 to 1.15 of the quad, 1.3 in all, so the quad's own edges sit at
        // 0.15 / 1.3 = 0.115 and 1.15 / 1.3 = 0.885 of it. The window has to begin and end within
        // 0.12 of them; the negated form also rejects NaN.
        if (!(std::fabs(before / total - 0.11538462f) <= 0.12f &&
              std::fabs((before + window) / total - 0.8846154f) <= 0.12f))
            continue;
        // Both neighbouring light runs must be at least four modules wide, as a quiet zone would
        // be; without this a window could start in the middle of other print.
        if (!(w[h - 1] >= 4.0f * module && w[h + kCount] >= 4.0f * module)) continue;
        const auto evidence = run_ean::decode_visual_evidence(w.subspan(h, kCount));
        if (!evidence || evidence->digits == digits) continue;
        // Each string is kept once per line, however many thresholds or directions find it, so
        // that one line cannot vote twice in the tally.
        if (std::find(found.begin(), found.end(), evidence->digits) == found.end()) found.push_back(evidence->digits);
    }
}

// The 127.5 in normalise and the 255 in line_position are derived from this count and must follow
// it.
constexpr std::size_t kLineSamples = 256;
// 103 modules of 8 samples: the 95 of the symbol and 4 light ones on each side.
constexpr std::size_t kModelSamples = 824;

// Removes the mean and the least-squares slope, scales to unit norm; answers the norm before.
double normalise(std::array<double, kLineSamples>& v) {
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(kLineSamples);
    double num = 0.0, den = 0.0;
    for (std::size_t k = 0; k < kLineSamples; ++k) {
        // Measured from the middle of the line, c sums to zero, so the slope can be fitted
        // independently of the mean.
        const double c = static_cast<double>(k) - 127.5;
        num += c * (v[k] - mean);
        den += c * c;
    }
    const double slope = num / den;
    double squares = 0.0;
    for (std::size_t k = 0; k < kLineSamples; ++k) {
        v[k] = v[k] - mean - slope * (static_cast<double>(k) - 127.5);
        squares += v[k] * v[k];
    }
    const double norm = std::sqrt(squares);
    // A perfectly flat line has norm 0; it stays all zero instead of being divided by zero, and
    // the returned 0 makes the caller treat it as unusable.
    if (squares > 0.0)
        for (double& x : v) x /= norm;
    return norm;
}

// Maps sample 0 to -0.02 and sample 255 to 1.02, so a line reaches 2 % past the quad at both ends.
// Source lines and templates share this mapping, which is what makes them comparable sample by
// sample.
double line_position(std::size_t k) { return static_cast<double>(k) * 1.04 / 255.0 - 0.02; }

}  // namespace

// Votes line by line: each line is binarised three ways and searched in both directions, and the
// strings found are tallied across the lines. The sampler's buffers are overwritten.
template <sampling::CoreMode M>
Expected<bool, sampling::Error> source_contradiction(const sampling::ImageView& image, const Quad& q,
                                                     const Digits& digits, fast_profile::Sampler<M>& sampler) {
    if (const auto error = sampling::scan_image_error(image)) return unexpected(*error);
    // The a points lie 15 % before the quad and the b points 15 % behind it, on the extended
    // q[0]-q[1] and q[3]-q[2] edges; the lines are drawn between them.
    const Point a0 = lerp(q[0], q[1], -0.15), a3 = lerp(q[3], q[2], -0.15);
    const Point b0 = lerp(q[0], q[1], 1.15), b3 = lerp(q[3], q[2], 1.15);
    struct Tally {
        Digits digits;
        std::uint64_t count;
    };
    std::vector<Tally> tally;
    std::vector<Digits> found;
    for (double f : kFractions) {
        const Point from = lerp(a0, a3, f), to = lerp(b0, b3, f);
        sampler.sample_scaled(image, 1536, from.x, from.y, to.x, to.y, 3.0);
        found.clear();
        // Splits 0 and 2 are the two variants of the plain threshold, split 1 the adaptive one.
        // They work on the same samples, so a symbol that one threshold merges may still be found
        // by another.
        for (int split = 0; split < 3; ++split) {
            if (split == 1)
                sampler.adaptive_threshold();
            else
                sampler.threshold(split == 0);
            std::vector<float>& w = sampler.widths;
            search_windows(w, sampler.starts_dark, digits, found);
            // The line is searched backwards as well, since the other symbol may stand upside down
            // against the quad.
            std::reverse(w.begin(), w.end());
            // The reversed line starts with the colour of the last run: that of the first run for
            // an odd count, the opposite for an even one. With 60 runs starting dark, the last is
            // light and the expression gives false.
            search_windows(w, sampler.starts_dark != (w.size() % 2 == 0), digits, found);
            std::reverse(w.begin(), w.end());
        }
        for (const Digits& d : found) {
            auto it = std::find_if(tally.begin(), tally.end(), [&](const Tally& t) { return t.digits == d; });
            if (it == tally.end()) {
                tally.push_back({d, 1});
            } else if (++it->count >= 2) {
                // Since `found` holds a string once per line, a count of 2 means two different
                // lines; a third cannot change the answer.
                return true;
            }
        }
    }
    return false;
}

// Correlates three source lines with templates of the read over all combinations of direction,
// blur, scale and shift, and stops as soon as two sufficiently distant lines agree.
bool recovered_ean_source_agreement(const sampling::ImageView& image, const Quad& q, const Digits& digits) {
    std::array<std::array<double, kLineSamples>, 3> lines{};
    std::array<bool, 3> usable{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double f = kFractions[i];
        const Point e{q[0].x * (1 - f) + q[3].x * f, q[0].y * (1 - f) + q[3].y * f};
        const Point g{q[1].x * (1 - f) + q[2].x * f, q[1].y * (1 - f) + q[2].y * f};
        const Point d{g.x - e.x, g.y - e.y};
        for (std::size_t k = 0; k < kLineSamples; ++k) {
            const double t = line_position(k);
            lines[i][k] = static_cast<double>(image.bilinear_bordered(e.x + d.x * t, e.y + d.y * t));
        }
        // The norm is taken after mean and slope are removed. Over 256 samples a norm of 160 is a
        // deviation of 160 / 16 = 10 gray levels (root mean square); flatter lines carry too
        // little contrast to count.
        usable[i] = normalise(lines[i]) >= 160.0;
    }
    const double h = (distance(q[0], q[3]) + distance(q[1], q[2])) / 2.0;
    // Lines less than two pixels apart sample nearly the same rows and would not confirm each
    // other. At a height of 5 px neighbours are 1.5 px apart and fail, while the outer pair at 3
    // px still counts.
    const bool near_apart = 0.3 * h >= 2.0, far_apart = 0.6 * h >= 2.0;
    const bool any_pair = (usable[0] && usable[1] && near_apart) || (usable[1] && usable[2] && near_apart) ||
                          (usable[0] && usable[2] && far_apart);
    // Leaves before the template search when no pair of lines could satisfy the final test.
    if (!any_pair) return false;

    const ean::ModuleSamples pattern = ean::encode(digits);
    // The strongest negative correlation of each line so far, kept over all templates: two lines
    // may agree through different blurs or shifts. An unusable line stays at 0.
    std::array<double, 3> best{};
    std::vector<double> model(kModelSamples), blurred(kModelSamples);
    for (int direction = 0; direction < 2; ++direction) {
        for (std::size_t j = 0; j < kModelSamples; ++j) {
            const std::size_t m = j / 8;
            const bool inside = m >= 4 && m - 4 < ean::SYMBOL_MODULES;
            // For m below 4 the subtraction wraps around, but `inside` is false then and the index
            // is not used.
            const std::size_t module = direction == 0 ? m - 4 : ean::SYMBOL_MODULES - 1 - (m - 4);
            model[j] = inside ? static_cast<double>(pattern[module]) : 0.0;
        }
        for (double sigma : {0.0, 0.3, 0.6, 0.9}) {
            if (sigma == 0.0) {
                blurred = model;
            } else {
                // Sigma is in modules of 8 samples, so the kernel reaches three sigma: 0.3 gives
                // ceil(7.2) = 8 samples on each side.
                const auto r = static_cast<std::ptrdiff_t>(std::ceil(24.0 * sigma));
                std::vector<double> taps;
                double weight = 0.0;
                for (std::ptrdiff_t i = -r; i <= r; ++i) {
                    const double x = static_cast<double>(i) / (8.0 * sigma);
                    taps.push_back(std::exp(-0.5 * x * x));
                    weight += taps.back();
                }
                for (std::size_t j = 0; j < kModelSamples; ++j) {
                    double sum = 0.0;
                    for (std::ptrdiff_t i = -r; i <= r; ++i) {
                        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) + i;
                        if (at >= 0 && at < static_cast<std::ptrdiff_t>(kModelSamples))
                            sum += taps[static_cast<std::size_t>(i + r)] * model[static_cast<std::size_t>(at)];
                    }
                    // Dividing by the full weight although taps beyond the model were skipped
                    // treats everything outside it as light.
                    blurred[j] = sum / weight;
                }
            }
            for (double scale : {0.98, 1.0, 1.02}) {
                for (double shift : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
                    std::array<double, kLineSamples> templ{};
                    for (std::size_t k = 0; k < kLineSamples; ++k) {
                        // From line position to model sample: 95 modules per unit, corrected for
                        // shift and scale, plus the 4 light modules, times 8. Position 0 without
                        // shift or scale lands on sample 32, where the first bar begins.
                        const double o = ((line_position(k) * 95.0 - shift) / scale + 4.0) * 8.0;
                        // The upper bound keeps j + 1 within the model's 824 samples; positions
                        // beyond it keep 0, which is light.
                        if (!(o >= 0.0 && o < 823.0)) continue;
                        const auto j = static_cast<std::size_t>(o);
                        const double frac = o - static_cast<double>(j);
                        templ[k] = blurred[j] + (blurred[j + 1] - blurred[j]) * frac;
                    }
                    normalise(templ);
                    std::array<bool, 3> agrees{};
                    for (std::size_t i = 0; i < 3; ++i) {
                        if (!usable[i]) continue;
                        double c = 0.0;
                        for (std::size_t k = 0; k < kLineSamples; ++k) c += templ[k] * lines[i][k];
                        // Both vectors have unit norm, so c is a correlation coefficient. Bars are
                        // 1 in the model but dark, hence low, in the image, so agreement is
                        // negative and the minimum is the best match.
                        best[i] = std::fmin(best[i], c);
                        // A squared correlation of 0.65 corresponds to a coefficient of about
                        // -0.81 or below.
                        agrees[i] = best[i] < 0.0 && best[i] * best[i] >= 0.65;
                    }
                    if ((agrees[0] && agrees[1] && near_apart) || (agrees[0] && agrees[2] && far_apart) ||
                        (agrees[1] && agrees[2] && near_apart))
                        return true;
                }
            }
        }
    }
    return false;
}

template Expected<bool, sampling::Error> source_contradiction<sampling::kLow>(const sampling::ImageView&, const Quad&,
                                                                             const Digits&,
                                                                             fast_profile::Sampler<sampling::kLow>&);
template Expected<bool, sampling::Error> source_contradiction<sampling::kMedium>(
    const sampling::ImageView&, const Quad&, const Digits&, fast_profile::Sampler<sampling::kMedium>&);
template Expected<bool, sampling::Error> source_contradiction<sampling::kHigh>(
    const sampling::ImageView&, const Quad&, const Digits&, fast_profile::Sampler<sampling::kHigh>&);
template Expected<bool, sampling::Error> source_contradiction<sampling::kVeryHigh>(
    const sampling::ImageView&, const Quad&, const Digits&, fast_profile::Sampler<sampling::kVeryHigh>&);

// The values are taken from the text as they stand; the check digit is not verified here.
std::optional<Digits> read_digits(const read::Read& read) {
    if (read.text.size() != 13) return std::nullopt;
    Digits d{};
    for (std::size_t i = 0; i < 13; ++i) {
        const char c = read.text[i];
        if (c < '0' || c > '9') return std::nullopt;
        d[i] = static_cast<std::uint8_t>(c - '0');
    }
    return d;
}

// Runs the cheap tests first and the line searches last. The agreement test samples the image
// before the contradiction test validates it, so the image must be valid on entry.
template <sampling::CoreMode M>
Expected<std::vector<read::Read>, sampling::Error> independently_confirmed_ean_reads(const sampling::ImageView& image,
                                                                                    std::vector<read::Read> reads,
                                                                                    fast_profile::Sampler<M>& sampler) {
    std::vector<read::Read> confirmed;
    if (reads.size() != 1) return confirmed;
    const auto digits = read_digits(reads.front());
    if (!digits || reads.front().support < 4) return confirmed;
    const Quad polygon = Quad::from_coordinates(reads.front().polygon);
    if (!recovered_ean_source_agreement(image, polygon, *digits)) return confirmed;
    auto refuted = source_contradiction(image, polygon, *digits, sampler);
    // A failing test is passed on as an error and not turned into an empty list, which would read
    // as "not confirmed".
    if (!refuted) return unexpected(refuted.error());
    if (!*refuted) confirmed.push_back(std::move(reads.front()));
    return confirmed;
}

// Instantiated for the medium mode alone; using it with another mode needs a further line here.
template Expected<std::vector<read::Read>, sampling::Error> independently_confirmed_ean_reads<sampling::kMedium>(
    const sampling::ImageView&, std::vector<read::Read>, fast_profile::Sampler<sampling::kMedium>&);

}  // namespace brontive::source_evidence
