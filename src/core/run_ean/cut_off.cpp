#include "core/run_ean/cut_off.h"

#include <array>
#include <cmath>

#include "core/run_ean/digit.h"

namespace brontive::run_ean {
namespace {

struct Shape {
    std::size_t digits;   // left-half characters
    float symbol_modules;
};

// EAN-13 first: its left part also starts an EAN-8 reading, never the other way round.
constexpr std::array<Shape, 2> kShapes = {{{6, 95.0F}, {4, 67.0F}}};
constexpr float kQuietModules = 5.0F;

struct RunView {
    std::uint64_t start;
    std::uint64_t end;
    bool dark;
    float width() const noexcept { return end > start ? static_cast<float>(end - start) : 0.0F; }
};

// The runs as given, or their mirror image (reversed, with edges reflected about the
// profile's length), without copying them.
struct Runs {
    std::span<const multi_profile::Run> runs;
    std::uint64_t length;
    bool mirrored;

    std::size_t size() const noexcept { return runs.size(); }
    RunView operator[](std::size_t i) const noexcept {
        if (!mirrored) return {runs[i].start, runs[i].end, runs[i].dark};
        const multi_profile::Run& r = runs[runs.size() - 1 - i];
        // Runs beyond the stated length reflect to the profile's start rather than wrapping.
        const auto reflect = [this](std::uint64_t x) { return x < length ? length - x : 0; };
        return {reflect(r.end), reflect(r.start), r.dark};
    }
};

// The module of the shape's runs after the quiet run, if its guards and left half fit.
bool left_part_fits(const Runs& runs, std::size_t first, const Shape& shape, float& module) noexcept {
    const std::size_t taken = 4 * shape.digits + 8;
    std::array<float, 32> r{};
    float sum = 0.0F;
    for (std::size_t k = 0; k < taken; ++k) {
        r[k] = runs[first + k].width();
        sum += r[k];
    }
    const float o = sum / static_cast<float>(7 * shape.digits + 8);
    if (!std::isfinite(o) || o < 0.8F) return false;
    const auto guard_ok = [&](std::size_t k) { return std::fabs(r[k] / o - 1.0F) <= 0.65F; };
    for (std::size_t k = 0; k < 3; ++k)
        if (!guard_ok(k)) return false;
    for (std::size_t k = taken - 5; k < taken; ++k)
        if (!guard_ok(k)) return false;

    float total = 0.0F;
    for (std::size_t l = 0; l < shape.digits; ++l) {
        const std::span<const float, 4> ch(r.data() + 4 * l + 3, 4);
        const float s = ((ch[0] + ch[1]) + ch[2]) + ch[3];
        const float dm = s / 7.0F;
        if (!(dm >= 0.55F * o && dm <= 1.8F * o)) return false;
        for (const float w : ch) {
            const float ratio = w / dm;
            if (!(ratio >= 0.4F && ratio <= 4.6F)) return false;
        }
        const WidthErrors errors = digit_errors(ch);
        // Either set: the parity is not known, and a symbol met from its right end reads as G.
        const float t = std::fmin(digit_from_errors(errors, 'L').error, digit_from_errors(errors, 'G').error);
        if (!(t <= 0.35F)) return false;
        total += t;
    }
    if (!(total / static_cast<float>(shape.digits) <= 0.12F)) return false;
    module = o;
    return true;
}

MissingAfter search(const Runs& runs) noexcept {
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        const RunView quiet = runs[i];
        if (quiet.dark) continue;
        const float q = quiet.width();
        if (!(4.0F * runs[i + 1].width() <= q)) continue;
        for (const Shape& shape : kShapes) {
            if (i + 1 + 4 * shape.digits + 8 > runs.size()) continue;
            float o = 0.0F;
            if (!left_part_fits(runs, i + 1, shape, o)) continue;
            // A quiet run that opens the profile may have been cut by it.
            if (quiet.start != 0 && !(q >= kQuietModules * o)) continue;
            const float missing = (shape.symbol_modules + kQuietModules) * o +
                                  static_cast<float>(runs[i + 1].start) - static_cast<float>(runs.length);
            return {missing > 0.0F, missing};
        }
    }
    return {};
}

}  // namespace

MissingAfter missing_after(std::span<const multi_profile::Run> runs, std::uint64_t length) noexcept {
    return search(Runs{runs, length, false});
}

PartialExtension partial_extension(std::span<const multi_profile::Run> runs, std::uint64_t length) noexcept {
    if (const MissingAfter after = search(Runs{runs, length, false}); after.found)
        return {kExtendAfter, after.missing};
    if (const MissingAfter before = search(Runs{runs, length, true}); before.found)
        return {kExtendBefore, before.missing};
    return {};
}

}  // namespace brontive::run_ean
