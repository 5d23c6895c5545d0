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

// Every bit a host may select. Bits 15 and 16 carry the add-on policy inside the engine.
inline constexpr std::uint32_t kAccepted = 0x27FFF;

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

}  // namespace brontive::format
