/*
 * Turns decoder results into engine records, and those records into public results or JSON report
 * objects. The static factories fill in only what their source knows and leave the other optional
 * fields empty, and that absence carries through to the output. The public conversions validate
 * first and return an error for a bad corner or format name, while the JSON forms never fail on
 * such a record: they write null for the number and print the name as it stands. No state is
 * shared between calls, so a record may be serialized before or after it is copied out, but not
 * usefully after its contents were moved out.
 */
#include "engine/reads/read.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "multiformat/detections/detection_json.h"
#include "support/format.h"

namespace brontive::read {
namespace {

bool finite_polygon(const Polygon& polygon) {
    return std::all_of(polygon.begin(), polygon.end(), [](double v) { return std::isfinite(v); });
}

// Regroups the flat corner list into points: corner 2, for example, takes elements 4 and 5.
types::Polygon public_polygon(const Polygon& polygon) {
    types::Polygon out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = types::Point{polygon[2 * i], polygon[2 * i + 1]};
    return out;
}

// Symbologies whose decoders always state the reader-initialisation flag.
bool states_reader_initialization(std::string_view format) {
    return format::in(format, format::Aztec | format::PDF417 | format::MaxiCode | format::DataMatrix);
}

// One body serves both overloads of into_public: called on a const lvalue it copies the strings
// and byte list, called on an rvalue it moves them.
template <class Self>
Expected<types::Barcode, sampling::Error> to_public(Self&& read) {
    // Both checks come before the first forward, so a failed conversion of an rvalue leaves the
    // read intact.
    if (!finite_polygon(read.polygon)) return unexpected(sampling::Error::OutputShape);
    const std::optional<format::Format> bit = format::from_name(read.format);
    if (!bit) return unexpected(sampling::Error::OutputShape);
    types::Barcode out;
    out.text = std::forward<Self>(read).text;
    out.format = *bit;
    out.polygon = public_polygon(read.polygon);
    out.support = read.support;
    out.bytes = std::forward<Self>(read).bytes;
    out.ean_add_on = std::forward<Self>(read).ean_add_on;
    out.gs1 = read.gs1;
    out.reader_initialization = read.reader_initialization;
    if (read.structured_append) {
        // Keeps the value category of the read, so that the id below is moved out of an expiring
        // read and copied from a const one.
        auto&& append = *std::forward<Self>(read).structured_append;
        out.structured_append = types::StructuredAppend{append.index, append.count,
                                                        std::forward<decltype(append)>(append).id,
                                                        append.parity};
    }
    return out;
}

}  // namespace

// JSON has no NaN or infinity, so null is stored in the tree itself.
nlohmann::json number_json(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

// A bad coordinate becomes null in its place, so the list keeps eight entries and later corners do
// not shift.
nlohmann::json polygon_json(const Polygon& polygon) {
    nlohmann::json out = nlohmann::json::array();
    for (double v : polygon) out.push_back(number_json(v));
    return out;
}

nlohmann::json point_pairs_json(const Polygon& polygon) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < 8; i += 2)
        out.push_back(nlohmann::json::array({number_json(polygon[i]), number_json(polygon[i + 1])}));
    return out;
}

Read Read::primary(std::string_view digits, const Polygon& polygon, std::uint64_t support,
                   std::uint64_t axis, std::vector<std::uint64_t> candidate_indices) {
    Read read;
    read.text = std::string(digits);
    read.format = "EAN13";
    read.polygon = polygon;
    read.support = support;
    read.axis = axis;
    read.candidate_indices = std::move(candidate_indices);
    return read;
}

// Axis and candidate indices stay unset, so the report of a short read omits both keys.
Read Read::retail(std::uint8_t format_code, std::string_view digits, const Polygon& polygon,
                  std::uint64_t support) {
    Read read;
    read.text = std::string(digits);
    read.format = format_code == 14 ? "EAN8" : "UPCE";
    read.polygon = polygon;
    read.support = support;
    return read;
}

Read Read::additional(multiformat::Detection&& detection) {
    Read read;
    read.text = std::move(detection.text);
    read.format = std::move(detection.format);
    for (std::size_t i = 0; i < 8; ++i) read.polygon[i] = static_cast<double>(detection.polygon[i]);
    read.support = detection.support;
    read.axis = 0;
    // Present but empty, like the zero axis above: the report then shows both keys, with 0 and an
    // empty list, rather than omitting them.
    read.candidate_indices = std::vector<std::uint64_t>{};
    read.bytes = std::move(detection.bytes);
    read.ean_add_on = std::move(detection.ean_add_on);
    read.gs1 = detection.gs1;
    // Uses the format already moved into the read, since the detection's own string has been given
    // up. For the four listed symbologies a false flag is still recorded; for others the field is
    // set only when the flag is true.
    if (states_reader_initialization(read.format) || detection.reader_initialization) {
        read.reader_initialization = detection.reader_initialization;
    }
    read.structured_append = std::move(detection.structured_append);
    read.error = static_cast<double>(detection.error);
    return read;
}

Expected<types::Barcode, sampling::Error> Read::into_public() const& { return to_public(*this); }

Expected<types::Barcode, sampling::Error> Read::into_public() && {
    return to_public(std::move(*this));
}

nlohmann::json Read::serialize() const {
    nlohmann::json out = nlohmann::json::object();
    out["text"] = text;
    out["format"] = format;
    out["polygon"] = polygon_json(polygon);
    out["support"] = support;
    // Tests presence, not value: an axis of 0 is written, and so is a false flag further down.
    if (axis) out["axis"] = *axis;
    if (candidate_indices) {
        nlohmann::json list = nlohmann::json::array();
        for (std::uint64_t i : *candidate_indices) list.push_back(i);
        out["candidate_indices"] = std::move(list);
    }
    if (bytes) {
        nlohmann::json list = nlohmann::json::array();
        for (std::uint8_t b : *bytes) list.push_back(static_cast<std::uint64_t>(b));
        out["bytes"] = std::move(list);
    }
    if (ean_add_on) out["eanAddOn"] = *ean_add_on;
    if (gs1) out["gs1"] = *gs1;
    if (reader_initialization) out["readerInitialization"] = *reader_initialization;
    if (structured_append) out["structuredAppend"] = multiformat::serialize(*structured_append);
    // A present but non-finite error gives a null entry, which differs from a missing key.
    if (error) out["error"] = number_json(*error);
    if (rank) out["rank"] = *rank;
    return out;
}

Region Region::proposal(const Polygon& polygon) {
    Region region;
    region.format = "Unknown";
    region.polygon = polygon;
    return region;
}

// Takes over the name and text by move, so the caller's candidate should not be read for them
// afterwards.
Region Region::candidate(multiformat::regions::Region&& candidate) {
    Region region;
    region.localization_score = static_cast<double>(candidate.score);
    region.format = std::move(candidate.name);
    region.text = std::move(candidate.text);
    for (std::size_t i = 0; i < 8; ++i) region.polygon[i] = static_cast<double>(candidate.quad[i]);
    region.support = candidate.support;
    return region;
}

Region Region::demoted(const Read& read) {
    Region region;
    region.format = read.format;
    region.text = read.text;
    region.polygon = read.polygon;
    region.support = read.support;
    return region;
}

// Text and support keep their defaults, so unlike a demoted read the report shows an empty text
// and support 0.
Region Region::missing_add_on(const Read& read) {
    Region region;
    region.format = read.format;
    region.polygon = read.polygon;
    return region;
}

Expected<types::UndecodedRegion, sampling::Error> Region::into_public() const {
    if (!finite_polygon(polygon)) return unexpected(sampling::Error::OutputShape);
    types::UndecodedRegion out;
    out.polygon = polygon;
    // Handled before the name lookup, whose failure is an error here; a proposal, which has no
    // symbology, must still convert.
    if (format == "Unknown") {
        out.format = 0;
    } else {
        const std::optional<format::Format> bit = format::from_name(format);
        if (!bit) return unexpected(sampling::Error::OutputShape);
        out.format = *bit;
    }
    return out;
}

// Text and support are written even when empty or zero; only the score depends on being present.
nlohmann::json Region::serialize() const {
    nlohmann::json out = nlohmann::json::object();
    out["format"] = format;
    out["text"] = text;
    out["polygon"] = polygon_json(polygon);
    out["support"] = support;
    if (localization_score) out["localizationScore"] = number_json(*localization_score);
    return out;
}

}  // namespace brontive::read
