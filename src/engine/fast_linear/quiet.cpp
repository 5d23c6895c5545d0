// Quiet-zone and source checks of the fast linear path: short symbols found in texture or made
// up by a restored profile rarely have clean margins or resolvable narrow elements.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/fast_linear/line.h"
#include "support/format.h"

namespace brontive::fast_linear {

namespace {

using multiformat::linear::Read;

// On or outside the border: the quiet zone may simply lie beyond the picture.
bool outside_image(const sampling::ImageView& image, Point p) {
    const double right = static_cast<double>(image.width) - 1.0;
    const double bottom = static_cast<double>(image.height) - 1.0;
    return p.x <= 0.0 || p.y <= 0.0 || p.x >= right || p.y >= bottom;
}

// Both quiet zones at least 7 times the mean of the read's first `guard` runs.
bool quiet_sides(const LineContext& line, const Read& read, std::size_t guard) {
    const std::span<const float> w = line.widths;
    const std::size_t n = w.size();
    if (read.first + guard > n || read.end > n) return false;
    float sum = 0.0f;
    for (std::size_t i = 0; i < guard; ++i) sum += w[read.first + i];
    const float m = guard == 4 ? sum * 0.25f : sum / static_cast<float>(guard);
    const float q = m * 7.0f;

    if (read.first == 0) return false;
    bool left = w[read.first - 1] >= q;
    if (!left && read.first == 1) left = outside_image(*line.image, line.first);
    if (!left) return false;

    bool right = read.end < n && w[read.end] >= q;
    if (!right && read.end + 1 >= n) right = outside_image(*line.image, line.last);
    return right;
}

}  // namespace

bool codabar_cut_quiet(const LineContext& line, const Read& read) {
    if (!format::is(read.format, format::Codabar)) return true;
    const std::span<const float> w = line.widths;
    const std::size_t n = w.size();
    if (read.first == 0 || read.first >= read.end || read.end > n) return false;
    float widest_space = 0.0f;
    for (std::size_t i = read.first + 1; i < read.end; i += 2) widest_space = std::fmax(widest_space, w[i]);
    // The run before the symbol is the line's first where the read begins at run 1, the run after
    // it the line's last where the read ends one short of the line; a read that ends the line
    // has no run after it.
    const bool left = read.first != 1 || outside_image(*line.image, line.first) || w[0] > widest_space;
    const bool right = read.end + 1 < n || outside_image(*line.image, line.last) ||
                       (read.end + 1 == n && w[read.end] > widest_space);
    return left && right;
}

bool source_quiet(const LineContext& line, const Read& read) {
    if (!format::is(read.format, format::ITF) || read.text.size() > 4) return true;
    return quiet_sides(line, read, 4);
}

bool recovered_upce_quiet(const LineContext& line, const Read& read) { return quiet_sides(line, read, 3); }

bool code39_source_resolution(const LineContext& line, const Read& read) {
    if (read.end < read.first || read.end > line.widths.size() || line.samples < 2 || read.end == read.first)
        return false;
    std::vector<float> runs(line.widths.begin() + static_cast<std::ptrdiff_t>(read.first),
                            line.widths.begin() + static_cast<std::ptrdiff_t>(read.end));
    const auto k = static_cast<std::ptrdiff_t>(runs.size() / 3);
    std::nth_element(runs.begin(), runs.begin() + k, runs.end());
    const double length = std::hypot(line.last.x - line.first.x, line.last.y - line.first.y);
    const double pixels = static_cast<double>(runs[static_cast<std::size_t>(k)]) * length /
                          static_cast<double>(line.samples - 1);
    return pixels >= 2.0;
}

bool quiet_read(const LineContext& line, const Variant& variant, const Read& read) {
    if (!source_quiet(line, read) || !codabar_cut_quiet(line, read)) return false;
    if (restores(variant)) {
        if (format::is(read.format, format::UPCE)) return recovered_upce_quiet(line, read);
        if (format::is(read.format, format::Code39)) return code39_source_resolution(line, read);
    }
    return true;
}

void retain_quiet_reads(std::vector<Read>& reads, const LineContext& line, const Variant& variant) {
    std::erase_if(reads, [&](const Read& r) { return !quiet_read(line, variant, r); });
}

}  // namespace brontive::fast_linear
