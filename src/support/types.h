// The records in which a scan's findings leave the engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/format.h"

namespace brontive::types {

struct Point {
    double x = 0;
    double y = 0;
};

using Polygon = std::array<Point, 4>;

struct StructuredAppend {
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    std::optional<std::string> id;
    std::optional<std::uint8_t> parity;
};

struct Barcode {
    std::string text;
    format::Format format = 0;
    Polygon polygon{};
    std::uint64_t support = 0;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<std::string> ean_add_on;
    std::optional<bool> gs1;
    std::optional<bool> reader_initialization;
    std::optional<StructuredAppend> structured_append;
};

struct UndecodedRegion {
    std::array<double, 8> polygon{};
    std::uint32_t format = 0;  // symbology bit, 0 when unknown
};

// A JSON value (an object for every report). Shared so that the heavy JSON header stays in the
// few files that build or write reports.
using Report = std::shared_ptr<const nlohmann::json>;

// What a mode's front returns.
struct EngineScan {
    std::vector<Barcode> barcodes;
    std::vector<UndecodedRegion> undecoded;
    Report report;  // set when inspection was asked for
    // A retail read was left without an add-on by searches that saw too little of its symbol to
    // tell whether it carries one.
    bool add_on_unseen = false;
};

struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    double milliseconds() const { return (static_cast<double>(seconds) + nanoseconds / 1e9) * 1000.0; }
};

struct Diagnostics {
    Duration elapsed;
    Report report;
    std::size_t width = 0;
    std::size_t height = 0;
    std::uint8_t mode = 0;
};

struct InspectionResult {
    std::vector<Barcode> barcodes;
    std::vector<UndecodedRegion> undecoded;
    Diagnostics diagnostics;
};

// The failure of one scan run.
struct Error {
    enum class Kind : std::uint8_t { Image, Request, Engine };
    Kind kind = Kind::Image;
    std::string message;  // the fixed message, or the engine's text

    static Error image(std::string_view m) { return {Kind::Image, std::string(m)}; }
    static Error request(std::string_view m) { return {Kind::Request, std::string(m)}; }
    static Error engine(std::string_view m) { return {Kind::Engine, std::string(m)}; }

    std::string display() const { return kind == Kind::Engine ? "scanner failed: " + message : message; }
    std::int32_t status() const { return kind == Kind::Engine ? 4 : 1; }
};

}  // namespace brontive::types
