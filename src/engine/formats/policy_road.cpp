/*
 * Retail barcodes get the add-ons found by a shared search, then the barcode list and the JSON
 * report are rebuilt in step. The barcodes are first copied into plain reads, which the search
 * fills in. Results come back by index, so reads and barcodes must keep one order until the loop
 * ends.
 */
#include "engine/formats/policy_road.h"

#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/reads/read.h"
#include "support/format.h"

namespace brontive::formats {
namespace {

// Corners are flattened to x, y pairs: corner 2 lands in slots 4 and 5.
read::Read read_of(const types::Barcode& barcode) {
    read::Read out;
    out.text = barcode.text;
    out.format = std::string(format::name(barcode.format));
    for (std::size_t i = 0; i < barcode.polygon.size(); ++i) {
        out.polygon[2 * i] = barcode.polygon[i].x;
        out.polygon[2 * i + 1] = barcode.polygon[i].y;
    }
    out.ean_add_on = barcode.ean_add_on;
    return out;
}

}  // namespace

void attach_add_ons(const add_ons::Mode& mode, types::EngineScan& scan, const sampling::ImageView& image,
                    std::uint8_t policy, std::vector<add_ons::Refused>& refused) {
    std::vector<read::Read> reads;
    reads.reserve(scan.barcodes.size());
    for (const types::Barcode& b : scan.barcodes) reads.push_back(read_of(b));
    add_ons::read_missing(mode, reads, image, &refused);

    std::optional<nlohmann::json> report;
    nlohmann::json* entries = nullptr;
    if (scan.report) {
        // The report is shared and const, so the edits go to a private copy that replaces it at
        // the end.
        report.emplace(*scan.report);
        const auto pointer = nlohmann::json::json_pointer("/scan/barcodes");
        if (report->contains(pointer) && (*report)[pointer].is_array()) entries = &(*report)[pointer];
    }
    std::vector<types::Barcode> kept;
    nlohmann::json kept_entries = nlohmann::json::array();
    for (std::size_t i = 0; i < scan.barcodes.size(); ++i) {
        types::Barcode& b = scan.barcodes[i];
        const bool retail = (b.format & format::Set::kRetail) != 0;
        b.ean_add_on = retail ? reads[i].ean_add_on : b.ean_add_on;
        // Skipping here drops the barcode and its report entry together, so later entries move up
        // with their barcodes.
        if (policy == 2 && retail && !b.ean_add_on) continue;
        if (entries && i < entries->size()) {
            nlohmann::json entry = std::move((*entries)[i]);
            // An entry without an add-on loses the key, so no stale value survives.
            if (b.ean_add_on) entry["eanAddOn"] = *b.ean_add_on;
            else entry.erase("eanAddOn");
            kept_entries.push_back(std::move(entry));
        }
        kept.push_back(std::move(b));
    }
    scan.barcodes = std::move(kept);
    if (entries) {
        *entries = std::move(kept_entries);
        scan.report = std::make_shared<const nlohmann::json>(std::move(*report));
    }
}

}  // namespace brontive::formats
