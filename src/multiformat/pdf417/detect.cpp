#include "multiformat/pdf417/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "multiformat/geometry/grid.h"
#include "multiformat/pdf417/localize.h"
#include "multiformat/pdf417/rows.h"
#include "support/format.h"
#include "support/numeric.h"
#include "support/rounding.h"

namespace brontive::multiformat::pdf417 {

namespace {

constexpr std::uint64_t kFirstLines = 96;
constexpr std::uint64_t kDenseLines = 500;
constexpr std::uint64_t kMaxCropPixels = 8388608;
constexpr float kCovered = 0.85f;
// The pixels that the crops located again within crops may cost together, in images' worth: a
// hostile image whose every candidate fails must not multiply the work by the candidate cap.
constexpr std::uint64_t kRefinedImages = 4;

void merge(std::vector<Detection>& into, std::vector<Detection>&& found) {
    for (Detection& d : found) {
        const bool seen = std::any_of(into.begin(), into.end(), [&](const Detection& e) {
            return e.text == d.text && regions::overlap(e.polygon, d.polygon) > 0.65f;
        });
        if (!seen) into.push_back(std::move(d));
    }
}

bool covered(const Quad& region, const std::vector<Detection>& detections) {
    return std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
        return regions::region_coverage(region, d.polygon) >= kCovered;
    });
}

float distance(const Quad& q, std::size_t a, std::size_t b) {
    return std::hypot(q[2 * b] - q[2 * a], q[2 * b + 1] - q[2 * a + 1]);
}

// The rectified crop's width and height for a candidate's quad, in whole pixels.
std::array<float, 2> crop_size(const Quad& q) { return {std::ceil(distance(q, 0, 1)), std::ceil(distance(q, 0, 3))}; }

// Reads a candidate from a rectified crop; the detections come back in image coordinates. A
// quad whose rows lean a degree or two across a wide symbol leaves each line crossing rows, and
// the rows read nothing; the crop then holds the symbol nearly upright and filling it, so it is
// located once more within the crop, where its strips are long and the quad fits the rows, as
// long as `refine` holds pixels enough (a null `refine`: never).
bool read_crop(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
               const pdf_localize::Candidate& candidate, std::vector<Detection>& found, bool& truncated,
               std::uint64_t* refine) {
    const Quad& q = candidate.quad;
    const std::array<float, 2> size = crop_size(q);
    const float wf = size[0], hf = size[1];
    if (!(wf >= 30.0f && hf >= 8.0f && static_cast<double>(wf) * hf <= static_cast<double>(kMaxCropPixels))) {
        return false;
    }
    const auto cw = saturate_cast<std::uint64_t>(wf);
    const auto ch = saturate_cast<std::uint64_t>(hf);
    const std::array<qr_detect::Point, 4> rect = {{{0.0f, 0.0f}, {wf, 0.0f}, {wf, hf}, {0.0f, hf}}};
    const std::array<qr_detect::Point, 4> corners = {{{q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]}, {q[6], q[7]}}};
    const auto transform = qr_detect::homography(rect, corners);
    if (!transform) return false;

    std::vector<std::uint8_t> crop(static_cast<std::size_t>(cw * ch), 255);
    const float max_x = static_cast<float>(width - 1);
    const float max_y = static_cast<float>(height - 1);
    for (std::uint64_t j = 0; j < ch; ++j) {
        for (std::uint64_t i = 0; i < cw; ++i) {
            const auto p = qr_detect::map_point(*transform, static_cast<float>(i) + 0.5f, static_cast<float>(j) + 0.5f);
            if (!(p.x >= 0.0f && p.x <= max_x && p.y >= 0.0f && p.y <= max_y)) continue;
            const auto x0 = static_cast<std::uint64_t>(p.x);
            const auto y0 = static_cast<std::uint64_t>(p.y);
            const std::uint64_t x1 = std::min(x0 + 1, width - 1);
            const std::uint64_t y1 = std::min(y0 + 1, height - 1);
            const float fx = p.x - static_cast<float>(x0);
            const float fy = p.y - static_cast<float>(y0);
            auto at = [&](std::uint64_t x, std::uint64_t y) { return static_cast<float>(gray[y * width + x]); };
            const float value = (1.0f - fy) * ((1.0f - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                fy * ((1.0f - fx) * at(x0, y1) + fx * at(x1, y1));
            crop[j * cw + i] = static_cast<std::uint8_t>(std::min(round_away(value), 255.0f));
        }
    }
    regions::Regions local;
    LineEdges edges;
    auto detections = detect_axes(crop, cw, ch, local, kDenseLines, &edges);
    truncated = truncated || local.overflow;
    if (detections.empty() && refine != nullptr) {
        const auto located = pdf_localize::candidates(crop, cw, ch, &edges);
        truncated = truncated || located.truncated;
        for (const auto& inner : located.candidates) {
            const std::array<float, 2> size = crop_size(inner.quad);
            const double pixels = size[0] * size[1];
            if (!(pixels <= static_cast<double>(*refine))) {
                truncated = true;
                break;
            }
            *refine -= static_cast<std::uint64_t>(pixels);
            if (!read_crop(crop, cw, ch, inner, detections, truncated, nullptr)) truncated = true;
        }
    }
    for (Detection& d : detections) {
        bool finite = true;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto p = qr_detect::map_point(*transform, d.polygon[2 * k], d.polygon[2 * k + 1]);
            d.polygon[2 * k] = p.x;
            d.polygon[2 * k + 1] = p.y;
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        }
        // A corner mapped to infinity cannot be reported; the candidate stays a region.
        if (!finite) continue;
        std::vector<Detection> one;
        one.push_back(std::move(d));
        merge(found, std::move(one));
    }
    return true;
}

}  // namespace

DetectResult detect(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                    regions::Regions& regions) {
    DetectResult result;
    if (width == 0 || height == 0 || height > std::numeric_limits<std::uint64_t>::max() / width ||
        gray.size() < width * height) {
        return result;
    }
    gray = gray.first(static_cast<std::size_t>(width * height));
    std::vector<Detection>& found = result.detections;

    // Stage 1: a cheap axis scan; a dense one only where it located something it did not read.
    // The lines both threshold are kept for the rotated candidates' upright and turned rows.
    regions::Regions local;
    LineEdges edges;
    found = detect_axes(gray, width, height, local, kFirstLines, &edges);
    bool dense = false;
    if (local.overflow) {
        dense = true;
    } else if (!local.regions.empty()) {
        dense = found.empty() || std::any_of(local.regions.begin(), local.regions.end(),
                                             [&](const regions::Region& r) { return !covered(r.quad, found); });
    }
    for (const regions::Region& r : local.regions) regions.add("PDF417", r.quad, r.support, r.score);
    result.truncated = local.overflow;

    // Stage 2.
    if (dense) merge(found, detect_axes(gray, width, height, regions, kDenseLines, &edges));

    // Stage 3: rotated candidates that no decoded symbol explains, read from rectified crops.
    auto located = pdf_localize::candidates(gray, width, height, &edges);
    result.truncated = result.truncated || located.truncated;
    std::uint64_t refine = kRefinedImages * width * height;
    for (const auto& candidate : located.candidates) {
        const bool explained = std::any_of(found.begin(), found.end(), [&](const Detection& d) {
            return regions::overlap(d.polygon, candidate.quad) > 0.7f;
        });
        if (explained) continue;
        regions.add("PDF417", candidate.quad, candidate.support, 1.0f);
        if (!read_crop(gray, width, height, candidate, found, result.truncated, &refine)) result.truncated = true;
    }

    // Stage 4: one closing dense scan when a located symbol is still unexplained.
    if (!dense) {
        bool any = false, unexplained = false;
        for (const regions::Region& r : regions.regions) {
            if (!format::is(r.name, format::PDF417)) continue;
            any = true;
            if (!covered(r.quad, found)) unexplained = true;
        }
        if ((found.empty() && any) || unexplained) merge(found, detect_axes(gray, width, height, regions, kDenseLines));
    }
    return result;
}

DetectResult detect(const std::uint8_t* gray, std::uint64_t length, std::uint64_t width, std::uint64_t height,
                    regions::Regions& regions) {
    if (gray == nullptr) return {};
    return detect(std::span<const std::uint8_t>(gray, static_cast<std::size_t>(length)), width, height, regions);
}

}  // namespace brontive::multiformat::pdf417
