/*
 * Re-reads EAN-8 digits from the gray values of a row where the run widths alone leave a read
 * unconfirmed. The row is split into runs and searched in both directions by the linear decoder;
 * confirmed reads keep their text, the others go through the gray decoder within the caller's
 * budget. That decoder resamples each digit, normalizes it and correlates it with a bank of
 * blurred and shifted digit shapes, built once on first use. Positions are reported in the row's
 * own direction, whichever way the symbol was read.
 */
#include "multiformat/retail_gray.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "multiformat/linear/linear.h"
#include "multiformat/retail_profile.h"

namespace brontive::multiformat {

namespace retail_gray {

namespace {

// Space, bar, space, bar widths of the odd-parity (set A) digits.
constexpr std::uint8_t kDigits[10][4] = {{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1},
                                         {1, 1, 3, 2}, {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2},
                                         {1, 2, 1, 3}, {3, 1, 1, 2}};
// Blur widths and shifts are in modules; their combinations give 15 templates per digit, 150 in
// all.
constexpr float kBlurs[5] = {0.3f, 0.45f, 0.6f, 0.8f, 1.0f};
constexpr float kShifts[3] = {-0.2f, 0.0f, 0.2f};

// Compared with the sum of squared deviations before scaling, so that a nearly flat stretch is
// refused instead of having its noise magnified to full contrast.
constexpr float kMinEnergy = 672.0f;
constexpr float kMinScore = 0.92f;
constexpr float kMinMargin = 0.015f;

// Standard normal distribution function by Simpson's rule over the density.
double phi(double b) {
    // Past six standard deviations the tail is below 1e-8, so the constants lose nothing that
    // matters here.
    if (b <= -6.0) return 0.0;
    if (b >= 6.0) return 1.0;
    constexpr int kIntervals = 16;
    // For negative b the step is negative too, so the integral from 0 to b comes out negative and
    // is added to 0.5 with the right sign.
    const double h = b / kIntervals;
    const auto density = [](double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * std::numbers::pi); };
    double sum = density(0.0) + density(b);
    for (int i = 1; i < kIntervals; ++i) sum += density(i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return 0.5 + sum * h / 3.0;
}

}  // namespace

namespace templates {

const std::vector<Template>& bank() {
    static std::once_flag once;
    static std::vector<Template> all;
    // Threads may arrive here together on first use; one fills the vector while the others wait,
    // and it is not changed afterwards.
    std::call_once(once, [] {
        for (float sigma : kBlurs) {
            for (float shift : kShifts) {
                for (std::uint8_t d = 0; d < 10; ++d) {
                    const auto& w = kDigits[d];
                    Template t;
                    t.digit = d;
                    for (std::size_t j = 0; j < kSamples; ++j) {
                        const double x = (static_cast<double>(j) + 0.5) / 6.0;
                        const auto e = [&](double k) { return phi((x - shift - k) / sigma); };
                        // Darkness along the digit, 1 on bars and 0 on spaces, each edge a blurred
                        // step. Digit 0 (3, 2, 1, 1) falls at 0, rises at 3, falls at 5, rises at
                        // 6 and falls at 7, so the neighbours are a bar before and a space after.
                        const double v = 1.0 - e(0) + e(w[0]) - e(w[0] + w[1]) +
                                         e(w[0] + w[1] + w[2]) - e(7);
                        t.samples[j] = static_cast<float>(v);
                    }
                    normalize(t.samples);
                    all.push_back(t);
                }
            }
        }
    });
    return all;
}

}  // namespace templates

// Removing the mean cancels brightness and dividing by the norm cancels contrast, so the dot
// product of two results is their correlation. Returns the energy from before the scaling.
float normalize(std::span<float, kSamples> samples) {
    float sum = 0.0f;
    for (float v : samples) sum += v;
    const float mean = sum / static_cast<float>(kSamples);
    float squares = 0.0f;
    for (float& v : samples) {
        v -= mean;
        squares += v * v;
    }
    // The floor avoids dividing by zero; a constant input becomes all zeros.
    const float norm = std::fmax(std::sqrt(squares), 0.000001f);
    for (float& v : samples) v /= norm;
    return squares;
}

std::optional<GrayRead> decode(std::span<const std::uint8_t> row, std::span<const float> widths,
                               std::size_t first, bool reversed) {
    const std::size_t n = row.size();
    // An EAN-8 symbol has 3 + 16 + 5 + 16 + 3 = 43 runs. first is compared with the size before
    // the subtraction, which could otherwise wrap.
    if (n < 2 || first > widths.size() || widths.size() - first < 43) return std::nullopt;
    const auto& bank = templates::bank();
    const auto value = [&](std::size_t k) { return static_cast<float>(row[reversed ? n - 1 - k : k]); };

    std::string text;
    float error = 0.0f;
    for (std::size_t d = 0; d < 8; ++d) {
        // Skips the 3 start guard runs and, from the fifth digit on, the 5 centre guard runs:
        // digit 4 starts at first + 24.
        const std::size_t run = first + 3 + 4 * d + (d >= 4 ? 5 : 0);
        double position = 0.0;
        for (std::size_t k = 0; k < run; ++k) position += widths[k];
        const float length = widths[run] + widths[run + 1] + widths[run + 2] + widths[run + 3];
        // Less than one pixel per module is too coarse; the negated comparison also refuses NaN.
        if (!(length >= 7.0f) || !std::isfinite(position)) return std::nullopt;

        std::array<float, kSamples> samples{};
        const double last = static_cast<double>(n - 2);
        for (std::size_t j = 0; j < kSamples; ++j) {
            double at = position + static_cast<double>(length) * (static_cast<double>(j) + 0.5) / 42.0;
            // Stopping at n - 2 keeps the k + 1 of the interpolation inside the row.
            at = std::clamp(at, 0.0, last);
            const auto k = static_cast<std::size_t>(at);
            const float f = static_cast<float>(at - static_cast<double>(k));
            float v = value(k) + (value(k + 1) - value(k)) * f;
            // Templates are high on dark, gray values are high on light, so the left half is
            // negated. Right-half digits swap bars and spaces, which already inverts them.
            samples[j] = d < 4 ? -v : v;
        }
        if (!(normalize(samples) >= kMinEnergy)) return std::nullopt;

        std::array<float, 10> score;
        score.fill(-1.0f);
        for (const auto& t : bank) {
            float dot = 0.0f;
            for (std::size_t j = 0; j < kSamples; ++j) dot += samples[j] * t.samples[j];
            // Keeps the best of a digit's 15 templates, so the runner-up below is a different
            // digit, not another blur of the same one.
            score[t.digit] = std::fmax(score[t.digit], dot);
        }
        int best = 0;
        for (int k = 1; k < 10; ++k) {
            if (score[k] > score[best]) best = k;
        }
        float second = -1.0f;
        for (int k = 0; k < 10; ++k) {
            if (k != best) second = std::fmax(second, score[k]);
        }
        if (!(score[best] >= kMinScore) || !(score[best] - second >= kMinMargin)) return std::nullopt;
        text.push_back(static_cast<char>('0' + best));
        error = std::fmax(error, 1.0f - score[best]);
    }
    int sum = 0;
    // Weights 1 and 3 alternate from the last digit: 12345670 sums to 60 and passes.
    for (std::size_t i = 0; i < 8; ++i) sum += (text[7 - i] - '0') * (i % 2 == 0 ? 1 : 3);
    if (sum % 10 != 0) return std::nullopt;
    return GrayRead{std::move(text), error};
}

}  // namespace retail_gray

RecoveredReads recovery_gray(std::span<const std::uint8_t> row, std::uint64_t budget) {
    RecoveredReads out;
    if (row.size() < 64 || row.size() > 4096 || budget == 0) return out;
    const retail_profile::Profile profile = retail_profile::runs(row);
    const std::size_t runs = profile.widths.size();
    if (runs < 45 || runs > 512) return out;
    std::vector<double> prefix(runs + 1, 0.0);
    for (std::size_t k = 1; k <= runs; ++k) prefix[k] = prefix[k - 1] + profile.widths[k - 1];

    for (bool reversed : {false, true}) {
        std::vector<float> widths = profile.widths;
        if (reversed) std::reverse(widths.begin(), widths.end());
        // The decoder needs the colour of the first run in reading direction, which for the
        // reversed pass is that of the row's end.
        const bool first_dark = (reversed ? profile.binary.back() : profile.binary.front()) == 1;
        bool truncated = false;
        auto reads = linear::decode_impl(widths, first_dark, linear::kEan8, true, truncated);
        for (linear::Read& read : reads) {
            std::string text = read.text;
            float error = read.error;
            if (!read.confirmed) {
                // The budget is shared by both directions, but the break ends only the current
                // one; the second pass still accepts confirmed reads that come before its first
                // unconfirmed one.
                if (out.decodes >= budget) break;
                ++out.decodes;
                auto again = retail_gray::decode(row, widths, read.first, reversed);
                if (!again) continue;
                text = std::move(again->text);
                error = again->error;
            }
            // Gray reads already have an error of at most about 0.08, so this limit matters for
            // the confirmed ones.
            if (!(error <= 0.14f) || text.size() != 8) continue;
            if (read.first > read.end || read.end > runs) continue;
            // Turns reversed run indices back and swaps the ends: with 59 runs, 4 to 47 becomes 12
            // to 55, matching prefix, which was built in row order.
            const std::size_t a = reversed ? runs - read.end : read.first;
            const std::size_t b = reversed ? runs - read.first : read.end;
            if (a >= b || out.reads.size() >= 64) continue;
            // Shifts run edges to coordinates with pixel centres on whole numbers: an edge before
            // pixel 10 is 9.5.
            out.reads.push_back({std::move(text), prefix[a] - 0.5, prefix[b] - 0.5, error});
        }
    }
    return out;
}

}  // namespace brontive::multiformat
