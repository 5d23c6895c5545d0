#include "engine/entry/enlarged_regions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/entry/front.h"
#include "engine/formats/front.h"
#include "engine/geometry/quads.h"
#include "engine/reads/read.h"
#include "engine/roads/gray.h"
#include "engine/second_look/pattern_fit.h"
#include "engine/signal_recovery/retries.h"
#include "support/format.h"

namespace brontive::formats {
namespace {

using geometry::quad_of;
using geometry::same_place;

// Lines that must agree on a bar code read in an enlarged crop: the interpolation that doubles
// the pixels also lends a single line's wrong edges to its neighbours.
constexpr std::uint64_t kEnlargedLinearSupport = 2;

// The crops of one image hold at most this share of its pixels: each enlarged crop is scanned
// by the whole front, and a crop of much of the image is the first scan again, whose small
// symbols the detail search has seen enlarged already.
constexpr std::uint64_t kBudgetShare = 3;

// Whether at least half of the box lies within `done`: a region that an earlier crop held
// already was scanned enlarged with it.
bool mostly_within(const signal_recovery::CropBox& box, const signal_recovery::CropBox& done) {
    const std::uint64_t x0 = std::max(box.x0, done.x0), x1 = std::min(box.x0 + box.cols, done.x0 + done.cols);
    const std::uint64_t y0 = std::max(box.y0, done.y0), y1 = std::min(box.y0 + box.rows, done.y0 + done.rows);
    if (x0 >= x1 || y0 >= y1) return false;
    return 2 * (x1 - x0) * (y1 - y0) >= box.cols * box.rows;
}

// A point of the twice-enlarged crop in the source image: output pixel k of an enlarged side
// samples the crop at k / 2 - 1 / 4 (signal_recovery::enlarge weighs its two sources 3 : 1).
double source_coordinate(double enlarged, std::uint64_t origin) {
    return enlarged / 2.0 - 0.25 + static_cast<double>(origin);
}

// The corners mapped back and held within the image, as every outline must lie.
types::Polygon map_back(const types::Polygon& polygon, const signal_recovery::CropBox& box,
                        const sampling::ImageView& image) {
    const double right = static_cast<double>(image.width) - 1.0;
    const double bottom = static_cast<double>(image.height) - 1.0;
    types::Polygon out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k].x = std::clamp(source_coordinate(polygon[k].x, box.x0), 0.0, right);
        out[k].y = std::clamp(source_coordinate(polygon[k].y, box.y0), 0.0, bottom);
    }
    return out;
}

// The source image's word on a read of the enlarged crop: the pattern its text stands for,
// blurred to the source's sharpness, must not be refuted by the source's gray levels at its place.
// In the crop itself the modules are too wide for that test to look.
bool refuted_by_source(const types::Barcode& b, const sampling::ImageView& image) {
    read::Read read;
    read.text = b.text;
    read.format = std::string(format::name(b.format));
    read.polygon = quad_of(b.polygon).coordinates();
    read.support = b.support;
    return pattern_refutes(read, image);
}

bool covers(const Quad& read, const std::array<double, 8>& region) {
    return same_place(read, Quad::from_coordinates(region));
}

}  // namespace

void read_enlarged_regions(const FrontMode& mode, engine::Scanner& engine, const sampling::ImageView& image,
                           std::uint32_t flags, std::uint32_t mask, std::uint8_t addon_policy,
                           types::EngineScan& first) {
    if (mode.enlarged_regions == 0 || !first.barcodes.empty() || first.undecoded.empty()) return;
    std::vector<std::uint8_t> buffer;
    const auto gray = gray_image(image, buffer);
    if (!gray) return;

    std::vector<types::Barcode> found;
    std::vector<signal_recovery::CropBox> scanned;
    std::uint64_t budget = image.width * image.height / kBudgetShare;
    const std::size_t regions = std::min<std::size_t>(first.undecoded.size(), mode.enlarged_regions);
    for (std::size_t r = 0; r < regions; ++r) {
        const auto& polygon = first.undecoded[r].polygon;
        // A region that an earlier crop read already is not scanned again.
        if (std::any_of(found.begin(), found.end(),
                        [&](const types::Barcode& b) { return covers(quad_of(b.polygon), polygon); }))
            continue;
        multiformat::Quad quad{};
        for (std::size_t k = 0; k < quad.size(); ++k) quad[k] = static_cast<float>(polygon[k]);
        const auto box = signal_recovery::crop_box(quad, image.width, image.height);
        if (!box || box->cols * box->rows > mode.enlarged_max_pixels || box->cols * box->rows > budget) continue;
        if (std::any_of(scanned.begin(), scanned.end(),
                        [&](const signal_recovery::CropBox& done) { return mostly_within(*box, done); }))
            continue;
        budget -= box->cols * box->rows;
        scanned.push_back(*box);
        const std::vector<std::uint8_t> enlarged =
            signal_recovery::enlarge(signal_recovery::copy_crop(*gray, image.width, *box), box->cols, box->rows);
        if (enlarged.empty()) continue;
        const sampling::ImageView view{enlarged.data(), enlarged.size(), 2 * box->cols, 2 * box->rows, 1,
                                       2 * box->cols};
        auto scan = run_front(mode, engine, view, flags & ~kFlagInspect, mask, addon_policy);
        if (!scan) continue;
        for (auto& b : scan->barcodes) {
            if ((b.format & format::Set::kLinear) != 0 && b.support < kEnlargedLinearSupport) continue;
            // No MaxiCode read is taken from an enlarged crop: the bilinear enlargement spreads each
            // hexagonal module over its neighbours, and its grid, which has no timing pattern to
            // realign on, may sample a pattern that decodes to another message.
            if (b.format == format::MaxiCode) continue;
            // Nor an EAN-8 or UPC-E: a crop can cut a longer retail symbol down to a window of its
            // bars that a short symbol's pattern fits, with the bars that would refute it outside.
            if ((b.format & format::Set::kShortRetail) != 0) continue;
            // Nor a read with an add-on: the crop can cut a five-digit add-on down to its first
            // two digits, which then read as a two-digit one.
            if (b.ean_add_on) continue;
            b.polygon = map_back(b.polygon, *box, image);
            if (refuted_by_source(b, image)) continue;
            found.push_back(std::move(b));
        }
    }
    // One place holds one symbol: of reads of one text there the best supported stays, and reads
    // of different texts there leave the place unread.
    std::stable_sort(found.begin(), found.end(),
                     [](const types::Barcode& a, const types::Barcode& b) { return a.support > b.support; });
    std::vector<bool> dropped(found.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (std::size_t j = i + 1; j < found.size(); ++j) {
            if (!same_place(quad_of(found[i].polygon), quad_of(found[j].polygon))) continue;
            if (found[i].text != found[j].text || found[i].format != found[j].format) dropped[i] = true;
            dropped[j] = true;
        }
    }
    std::vector<types::Barcode> kept;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!dropped[i]) kept.push_back(std::move(found[i]));
    if (kept.empty()) return;

    std::erase_if(first.undecoded, [&](const types::UndecodedRegion& region) {
        return std::any_of(kept.begin(), kept.end(),
                           [&](const types::Barcode& b) { return covers(quad_of(b.polygon), region.polygon); });
    });
    if (!(flags & kFlagMultiple) && kept.size() > 1) kept.resize(1);
    if (first.report) {
        nlohmann::json report = *first.report;
        nlohmann::json& listed = report["scan"]["barcodes"];
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const types::Barcode& b = kept[i];
            nlohmann::json entry = nlohmann::json::object();
            entry["text"] = b.text;
            entry["format"] = std::string(format::name(b.format));
            entry["polygon"] = read::polygon_json(quad_of(b.polygon).coordinates());
            entry["support"] = b.support;
            entry["rank"] = listed.is_array() ? listed.size() + 1 : i + 1;
            listed.push_back(std::move(entry));
        }
        first.report = std::make_shared<const nlohmann::json>(std::move(report));
    }
    first.barcodes = std::move(kept);
}

}  // namespace brontive::formats
