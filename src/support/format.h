// The symbologies as single bits of a 32-bit mask, and their names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brontive::format {

using Format = std::uint32_t;

inline constexpr Format EAN13 = 0x1;
inline constexpr Format UPCA = 0x2;
inline constexpr Format EAN8 = 0x4;
inline constexpr Format UPCE = 0x8;
inline constexpr Format Code128 = 0x10;
inline constexpr Format Code39 = 0x20;
inline constexpr Format ITF = 0x40;
inline constexpr Format Codabar = 0x80;
inline constexpr Format Code93 = 0x100;
inline constexpr Format QRCode = 0x200;
inline constexpr Format DataMatrix = 0x400;
inline constexpr Format PDF417 = 0x800;
inline constexpr Format Aztec = 0x1000;
inline constexpr Format DataBar = 0x2000;
inline constexpr Format DataBarExpanded = 0x4000;
inline constexpr Format MaxiCode = 0x20000;

// The add-on policy rides in the two bits the public selection leaves free: look for an add-on
// beside each EAN/UPC symbol, and report the symbol only with one.
inline constexpr Format kAddOnSearch = 1u << 15;
inline constexpr Format kAddOnRequired = 1u << 16;

// The groups of symbologies the scan treats alike, each named for what sets its members apart.
struct Set {
    // EAN/UPC: digits in guard-framed halves, the only symbols that carry add-ons.
    static constexpr Format kRetail = EAN13 | UPCA | EAN8 | UPCE;
    // The retail symbols of twelve or thirteen digits, which the retail pipeline reads.
    static constexpr Format kLongRetail = EAN13 | UPCA;
    // The retail symbols of one short row of digits, which a longer one can hide inside.
    static constexpr Format kShortRetail = EAN8 | UPCE;
    // The other width-coded codes of one row of bars.
    static constexpr Format kOtherWidthCoded = Code128 | Code39 | ITF | Codabar | Code93;
    // Every code read from the widths of one row of bars and spaces (bits 0 to 8).
    static constexpr Format kWidthCoded = kRetail | kOtherWidthCoded;
    // GS1 DataBar in both forms, read from pairs of characters rather than one row of widths.
    static constexpr Format kDataBars = DataBar | DataBarExpanded;
    // Every linear symbology but the retail ones.
    static constexpr Format kNonRetailLinear = kOtherWidthCoded | kDataBars;
    // Every symbology read from scan lines.
    static constexpr Format kLinear = kWidthCoded | kDataBars;
    // Every symbology read from a two-dimensional grid of modules.
    static constexpr Format kMatrix = QRCode | DataMatrix | PDF417 | Aztec | MaxiCode;
    // Both add-on policy bits.
    static constexpr Format kAddOnPolicy = kAddOnSearch | kAddOnRequired;
};

// Every bit a host may select.
inline constexpr std::uint32_t kAccepted = Set::kLinear | Set::kMatrix;
static_assert(kAccepted == 0x27FFF && (kAccepted & Set::kAddOnPolicy) == 0);

struct Entry {
    Format format;
    std::string_view name;  // NUL-terminated literal
};

// The sixteen symbologies in bit order.
inline constexpr std::array<Entry, 16> kAll{{
    {EAN13, "EAN13"},       {UPCA, "UPCA"},           {EAN8, "EAN8"},
    {UPCE, "UPCE"},         {Code128, "Code128"},     {Code39, "Code39"},
    {ITF, "ITF"},           {Codabar, "Codabar"},     {Code93, "Code93"},
    {QRCode, "QRCode"},     {DataMatrix, "DataMatrix"}, {PDF417, "PDF417"},
    {Aztec, "Aztec"},       {DataBar, "DataBar"},     {DataBarExpanded, "DataBarExpanded"},
    {MaxiCode, "MaxiCode"},
}};

// The name of one symbology bit; empty for any other value.
constexpr std::string_view name(Format format) {
    for (const auto& e : kAll)
        if (e.format == format) return e.name;
    return {};
}

// The bit of a symbology name, matched exactly (case included).
constexpr std::optional<Format> from_name(std::string_view text) {
    for (const auto& e : kAll)
        if (e.name == text) return e.format;
    return std::nullopt;
}

// The bit of a reported format name; 0 for any other text.
constexpr Format of(std::string_view text) { return from_name(text).value_or(0); }

// Whether a reported format name is that of one symbology, or of one of a set.
constexpr bool is(std::string_view text, Format format) { return of(text) == format; }
constexpr bool in(std::string_view text, Format set) { return (of(text) & set) != 0; }

// The modules of a retail symbol from the first bar of its start guard to the last of its end
// guard, quiet zones and add-on left out; 0 for every other symbology.
constexpr double retail_modules(Format format) {
    if (format == EAN13 || format == UPCA) return 95;
    if (format == EAN8) return 67;
    if (format == UPCE) return 51;
    return 0;
}

// The modules past a retail symbol's end guard that its add-on may take: the widest gap, a
// five-digit add-on and the add-on's quiet zone.
inline constexpr double kAddOnRoomModules = 12.0 + 47.0 + 5.0;

}  // namespace brontive::format
