// The engine's records of one decoded symbol (Read) and of one located but undecoded symbol
// (Region). Every producer inside the engine makes these; at the end of a scan they become the
// public records, and the inspection report prints them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/sampling/image_view.h"
#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"
#include "support/expected.h"
#include "support/types.h"

namespace brontive::read {

// Four corners x0, y0, x1, y1, x2, y2, x3, y3 in image pixels.
using Polygon = std::array<double, 8>;

// Report forms: a number that is not finite is written as null; a polygon is its eight numbers.
nlohmann::json number_json(double value);
nlohmann::json polygon_json(const Polygon& polygon);
// The pair form of the inspection report's proposals and windows: four [x, y] arrays.
nlohmann::json point_pairs_json(const Polygon& polygon);

struct Read {
    std::string text;
    std::string format;  // a symbology name ("EAN13", "Code128", ...)
    Polygon polygon{};
    std::uint64_t support = 0;
    // Scan axis of a 13-digit retail read: 0 along the candidate's u direction, 1 along v.
    std::optional<std::uint64_t> axis;
    // Localisation proposals whose reads were reconciled into this one.
    std::optional<std::vector<std::uint64_t>> candidate_indices;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<std::string> ean_add_on;
    std::optional<bool> gs1;
    std::optional<bool> reader_initialization;
    std::optional<multiformat::StructuredAppend> structured_append;
    std::optional<double> error;       // the decoder's estimate, lower is better
    std::optional<std::uint64_t> rank;  // 1-based place in the final list; set by the front

    // A reconciled 13-digit read of a detection core's frame: always "EAN13" here (the UPC-A
    // rule is the front's).
    static Read primary(std::string_view digits, const Polygon& polygon, std::uint64_t support,
                        std::uint64_t axis, std::vector<std::uint64_t> candidate_indices);

    // A short retail read: format code 14 is EAN-8, every other code UPC-E.
    static Read retail(std::uint8_t format_code, std::string_view digits, const Polygon& polygon,
                       std::uint64_t support);

    // A detection of a multi-format scan, taken over.
    static Read additional(multiformat::Detection&& detection);

    // The public barcode; OutputShape for a non-finite corner or an unknown format name.
    Expected<types::Barcode, sampling::Error> into_public() const&;
    Expected<types::Barcode, sampling::Error> into_public() &&;

    // Report object: text, format, polygon, support, then each optional field that is present.
    nlohmann::json serialize() const;
};

struct Region {
    std::optional<double> localization_score;
    std::string format;  // a symbology name, or "Unknown"
    std::string text;    // partial text where a detector has one
    Polygon polygon{};
    std::uint64_t support = 0;

    // A localisation proposal that no read used.
    static Region proposal(const Polygon& polygon);
    // A candidate region of a multi-format scan, taken over.
    static Region candidate(multiformat::regions::Region&& region);
    // A read demoted because only one result is kept.
    static Region demoted(const Read& read);
    // An EAN/UPC read removed because a required add-on was missing.
    static Region missing_add_on(const Read& read);

    // The public region: format "Unknown" becomes bit 0; OutputShape for a non-finite corner or
    // an unknown format name.
    Expected<types::UndecodedRegion, sampling::Error> into_public() const;

    // Report object: format, text, polygon, support and, when present, localizationScore.
    nlohmann::json serialize() const;
};

}  // namespace brontive::read
