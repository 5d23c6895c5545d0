#include "engine/entry/enlarged_regions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/entry/front.h"
#include "engine/formats/front.h"
#include "engine/geometry/quads.h"
#include "engine/pipeline/result.h"
#include "engine/reads/read.h"
#include "engine/roads/gray.h"
#include "engine/second_look/pattern_fit.h"
#include "engine/signal_recovery/retries.h"
#include "multiformat/linear/tables.h"
#include "support/format.h"
#include "support/numeric.h"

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

// What a crop must hold beyond each end of a retail read's bars, in modules: the narrowest quiet
// zone of the retail symbols (EAN-8's and the right one of EAN-13 and UPC-E), where the bars of a
// longer symbol that a short one's pattern was cut from would show and refute it; and, where an
// add-on is or may be, the widest gap, a five-digit add-on and its quiet zone, so that no add-on
// is read cut to its first two digits and none is missed for lying outside the crop. The outline
// does not tell which end the add-on follows, so both ends are given that room.
constexpr double kQuietModules = 7.0;
// Pixels the hold is allowed to miss by: the outline's corners are placed to about a pixel.
constexpr double kHoldSlack = 1.0;

// The corners of the stretch of the source image that a read's bars need for the read to stand,
// each end carried beyond the bars by the room they need, held within the image: beyond the
// image the first scan saw nothing either, and a crop cut there cuts nothing away. None for an
// outline without length, and for a read of another symbology (see crop_holds).
std::optional<Quad> needed_stretch(const types::Barcode& b, std::uint8_t addon_policy,
                                   const sampling::ImageView& image) {
    const double modules = format::retail_modules(b.format);
    if (modules == 0) return std::nullopt;
    const Quad q = quad_of(b.polygon);
    const Point a{(q[0].x + q[3].x) / 2, (q[0].y + q[3].y) / 2}, c{(q[1].x + q[2].x) / 2, (q[1].y + q[2].y) / 2};
    const double length = std::hypot(c.x - a.x, c.y - a.y);
    if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
    const double room = (b.ean_add_on || addon_policy != 0 ? format::kAddOnRoomModules : kQuietModules) / modules;
    const double dx = (c.x - a.x) * room, dy = (c.y - a.y) * room;
    const double right = static_cast<double>(image.width), bottom = static_cast<double>(image.height);
    const auto held = [&](Point p, double sign) {
        return Point{std::clamp(p.x + sign * dx, 0.0, right), std::clamp(p.y + sign * dy, 0.0, bottom)};
    };
    return Quad{{held(q[0], -1), held(q[1], 1), held(q[2], 1), held(q[3], -1)}};
}

// Whether the crop holds the read's bars with the room `needed_stretch` gives them: a read that
// reaches the crop's edge may be a window of a longer symbol, or lack its add-on's digits.
bool crop_holds(const types::Barcode& b, const signal_recovery::CropBox& box, std::uint8_t addon_policy,
                const sampling::ImageView& image) {
    // Other symbologies' start and stop patterns and check characters are not cut down by a crop
    // to another text of theirs.
    if (format::retail_modules(b.format) == 0) return true;
    const auto stretch = needed_stretch(b, addon_policy, image);
    if (!stretch) return false;
    const double x0 = static_cast<double>(box.x0) - kHoldSlack, x1 = static_cast<double>(box.x0 + box.cols) + kHoldSlack;
    const double y0 = static_cast<double>(box.y0) - kHoldSlack, y1 = static_cast<double>(box.y0 + box.rows) + kHoldSlack;
    return std::all_of(stretch->corners.begin(), stretch->corners.end(),
                       [&](const Point& p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; });
}

// The crop grown to hold the stretches of the reads it cut (with a pixel to spare), within the
// image; none when it holds them all already.
std::optional<signal_recovery::CropBox> grown_to_hold(const signal_recovery::CropBox& box,
                                                      const std::vector<types::Barcode>& cut,
                                                      std::uint8_t addon_policy, const sampling::ImageView& image) {
    double x0 = static_cast<double>(box.x0), x1 = static_cast<double>(box.x0 + box.cols);
    double y0 = static_cast<double>(box.y0), y1 = static_cast<double>(box.y0 + box.rows);
    for (const auto& b : cut) {
        const auto stretch = needed_stretch(b, addon_policy, image);
        if (!stretch) continue;
        for (const Point& p : stretch->corners) {
            x0 = std::fmin(x0, std::floor(p.x) - 1), x1 = std::fmax(x1, std::ceil(p.x) + 1);
            y0 = std::fmin(y0, std::floor(p.y) - 1), y1 = std::fmax(y1, std::ceil(p.y) + 1);
        }
    }
    const auto gx0 = saturate_cast<std::uint64_t>(std::fmax(x0, 0.0));
    const auto gy0 = saturate_cast<std::uint64_t>(std::fmax(y0, 0.0));
    const std::uint64_t gx1 = std::min(saturate_cast<std::uint64_t>(x1), image.width);
    const std::uint64_t gy1 = std::min(saturate_cast<std::uint64_t>(y1), image.height);
    if (gx0 >= box.x0 && gy0 >= box.y0 && gx1 <= box.x0 + box.cols && gy1 <= box.y0 + box.rows) return std::nullopt;
    return signal_recovery::CropBox{gx0, gy0, gx1 - gx0, gy1 - gy0};
}

// A read of a crop, with its entry in the crop's report when one was asked for.
struct CropRead {
    types::Barcode barcode;
    nlohmann::json entry;
};

// The crop's bytes enlarged twice and scanned by the mode's front; none where the crop cannot be
// enlarged or the scan fails.
std::optional<types::EngineScan> scan_enlarged(const FrontMode& mode, engine::Scanner& engine,
                                               std::span<const std::uint8_t> gray, const sampling::ImageView& image,
                                               const signal_recovery::CropBox& box, std::uint32_t flags,
                                               std::uint32_t mask, std::uint8_t addon_policy) {
    const std::vector<std::uint8_t> enlarged =
        signal_recovery::enlarge(signal_recovery::copy_crop(gray, image.width, box), box.cols, box.rows);
    if (enlarged.empty()) return std::nullopt;
    const sampling::ImageView view{enlarged.data(), enlarged.size(), 2 * box.cols, 2 * box.rows, 1, 2 * box.cols};
    auto scan = run_front(mode, engine, view, flags, mask, addon_policy);
    if (!scan) return std::nullopt;
    return std::move(*scan);
}

// The reads of a crop's scan that may stand, of the symbologies of `formats`, mapped back into the
// image, each into `held` where the crop holds it (crop_holds) and into `cut` where it does not.
// Whether the source refuted a read.
bool sift(types::EngineScan&& scan, const signal_recovery::CropBox& box, std::uint8_t addon_policy,
          std::uint32_t formats, const sampling::ImageView& image, std::vector<CropRead>& held,
          std::vector<CropRead>& cut) {
    nlohmann::json entries;
    if (scan.report) entries = scan.report->value(nlohmann::json::json_pointer("/scan/barcodes"), nlohmann::json());
    bool refuted = false;
    for (std::size_t i = 0; i < scan.barcodes.size(); ++i) {
        types::Barcode& b = scan.barcodes[i];
        if ((b.format & formats) == 0) continue;
        if ((b.format & format::Set::kLinear) != 0 && b.support < kEnlargedLinearSupport) continue;
        // No MaxiCode read is taken from an enlarged crop: the bilinear enlargement spreads each
        // hexagonal module over its neighbours, and its grid, which has no timing pattern to
        // realign on, may sample a pattern that decodes to another message.
        if (b.format == format::MaxiCode) continue;
        // Nor a UPC-E whose bars an EAN-13 begins with: a crop can show such a symbol's left half
        // alone.
        if (b.format == format::UPCE && multiformat::linear::tables::upce_starts_ean13(b.text)) continue;
        b.polygon = map_back(b.polygon, box, image);
        if (refuted_by_source(b, image)) {
            refuted = true;
            continue;
        }
        CropRead read{std::move(b), nlohmann::json()};
        if (entries.is_array() && i < entries.size() && entries[i].is_object()) {
            read.entry = std::move(entries[i]);
            read.entry["polygon"] = read::polygon_json(quad_of(read.barcode.polygon).coordinates());
        }
        (crop_holds(read.barcode, box, addon_policy, image) ? held : cut).push_back(std::move(read));
    }
    return refuted;
}

// The crop scanned enlarged and sifted. With add-ons asked for, a read the source refutes may be
// what kept the crop's road without add-ons from running (a mode's road with add-ons that reads
// something leaves the rest to the lower roads), though that road reads the symbol on more lines
// and at its true outline; there the crop is scanned once more without add-ons, and of that scan
// the symbologies without add-ons are taken, which read alike under every policy.
void scan_and_sift(const FrontMode& mode, engine::Scanner& engine, std::span<const std::uint8_t> gray,
                   const sampling::ImageView& image, const signal_recovery::CropBox& box, std::uint32_t flags,
                   std::uint32_t mask, std::uint8_t addon_policy, std::vector<CropRead>& held,
                   std::vector<CropRead>& cut) {
    auto scan = scan_enlarged(mode, engine, gray, image, box, flags, mask, addon_policy);
    if (!scan) return;
    const bool refuted = sift(std::move(*scan), box, addon_policy, ~0u, image, held, cut);
    const std::uint32_t plain_formats = mask & ~format::Set::kRetail;
    if (!refuted || addon_policy == 0 || plain_formats == 0) return;
    auto plain = scan_enlarged(mode, engine, gray, image, box, flags, mask, 0);
    if (plain) sift(std::move(*plain), box, 0, plain_formats, image, held, cut);
}

}  // namespace

void read_enlarged_regions(const FrontMode& mode, engine::Scanner& engine, const sampling::ImageView& image,
                           std::uint32_t flags, std::uint32_t mask, std::uint8_t addon_policy,
                           types::EngineScan& first) {
    if (mode.enlarged_regions == 0 || !first.barcodes.empty() || first.undecoded.empty()) return;
    std::vector<std::uint8_t> buffer;
    const auto gray = gray_image(image, buffer);
    if (!gray) return;
    // The crops' own reports give their reads' entries where the caller asked for a report.
    const std::uint32_t crop_flags = first.report ? flags : flags & ~kFlagInspect;

    std::vector<CropRead> found;
    std::vector<signal_recovery::CropBox> scanned;
    std::uint64_t budget = image.width * image.height / kBudgetShare;
    const auto affordable = [&](const signal_recovery::CropBox& box) {
        return box.cols * box.rows <= mode.enlarged_max_pixels && box.cols * box.rows <= budget;
    };
    const std::size_t regions = std::min<std::size_t>(first.undecoded.size(), mode.enlarged_regions);
    for (std::size_t r = 0; r < regions; ++r) {
        const auto& polygon = first.undecoded[r].polygon;
        // A region that an earlier crop read already is not scanned again.
        if (std::any_of(found.begin(), found.end(),
                        [&](const CropRead& f) { return covers(quad_of(f.barcode.polygon), polygon); }))
            continue;
        multiformat::Quad quad{};
        for (std::size_t k = 0; k < quad.size(); ++k) quad[k] = static_cast<float>(polygon[k]);
        const auto box = signal_recovery::crop_box(quad, image.width, image.height);
        if (!box || !affordable(*box)) continue;
        if (std::any_of(scanned.begin(), scanned.end(),
                        [&](const signal_recovery::CropBox& done) { return mostly_within(*box, done); }))
            continue;
        budget -= box->cols * box->rows;
        scanned.push_back(*box);
        std::vector<CropRead> cut;
        scan_and_sift(mode, engine, *gray, image, *box, crop_flags, mask, addon_policy, found, cut);
        if (cut.empty()) continue;
        // Reads that reach the crop's edge are looked at once more in a crop grown to hold them;
        // of that scan only what the grown crop holds is taken. The grown crop is charged to the
        // budget but not refused by it: it is scanned only where a read is in hand, and the room
        // an add-on needs is often most of a small image.
        std::vector<types::Barcode> reaching;
        for (const auto& c : cut) reaching.push_back(c.barcode);
        const auto grown = grown_to_hold(*box, reaching, addon_policy, image);
        if (!grown || grown->cols * grown->rows > mode.enlarged_max_pixels) continue;
        budget -= std::min(budget, grown->cols * grown->rows);
        scanned.push_back(*grown);
        std::vector<CropRead> still_cut;
        scan_and_sift(mode, engine, *gray, image, *grown, crop_flags, mask, addon_policy, found, still_cut);
    }
    // One place holds one symbol: of reads of one text there the best supported stays, with the
    // add-on another of them saw where it saw none, and reads of different texts or add-ons there
    // leave the place unread.
    std::stable_sort(found.begin(), found.end(), [](const CropRead& a, const CropRead& b) {
        return a.barcode.support > b.barcode.support;
    });
    std::vector<bool> dropped(found.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (std::size_t j = i + 1; j < found.size(); ++j) {
            types::Barcode &a = found[i].barcode, &b = found[j].barcode;
            if (!same_place(quad_of(a.polygon), quad_of(b.polygon))) continue;
            dropped[j] = true;
            if (a.text != b.text || a.format != b.format || (a.ean_add_on && b.ean_add_on && a.ean_add_on != b.ean_add_on)) {
                dropped[i] = true;
            } else if (!a.ean_add_on && b.ean_add_on) {
                a.ean_add_on = b.ean_add_on;
                if (found[i].entry.is_object()) found[i].entry["eanAddOn"] = *a.ean_add_on;
            }
        }
    }
    std::vector<CropRead> kept;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!dropped[i]) kept.push_back(std::move(found[i]));
    if (kept.empty()) return;

    std::erase_if(first.undecoded, [&](const types::UndecodedRegion& region) {
        return std::any_of(kept.begin(), kept.end(),
                           [&](const CropRead& k) { return covers(quad_of(k.barcode.polygon), region.polygon); });
    });
    if (!engine::flags_of(flags).multiple && kept.size() > 1) kept.resize(1);
    if (first.report) {
        nlohmann::json report = *first.report;
        nlohmann::json& listed = report["scan"]["barcodes"];
        for (std::size_t i = 0; i < kept.size(); ++i) {
            nlohmann::json entry = std::move(kept[i].entry);
            if (!entry.is_object()) {
                const types::Barcode& b = kept[i].barcode;
                entry = nlohmann::json::object();
                entry["text"] = b.text;
                entry["format"] = std::string(format::name(b.format));
                entry["polygon"] = read::polygon_json(quad_of(b.polygon).coordinates());
                entry["support"] = b.support;
                if (b.ean_add_on) entry["eanAddOn"] = *b.ean_add_on;
            }
            entry["rank"] = listed.is_array() ? listed.size() + 1 : i + 1;
            listed.push_back(std::move(entry));
        }
        first.report = std::make_shared<const nlohmann::json>(std::move(report));
    }
    first.barcodes.clear();
    for (auto& k : kept) first.barcodes.push_back(std::move(k.barcode));
}

}  // namespace brontive::formats
