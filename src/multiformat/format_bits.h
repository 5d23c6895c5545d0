// The symbology bits as the shared decoders read them: the public format bits plus the add-on
// policy in bits 15 (search) and 16 (required).
#pragma once

#include <cstdint>

#include "support/format.h"

namespace brontive::multiformat {

namespace format_bits {
inline constexpr std::uint32_t kEan13 = format::EAN13;
inline constexpr std::uint32_t kUpcA = format::UPCA;
inline constexpr std::uint32_t kEan8 = format::EAN8;
inline constexpr std::uint32_t kUpcE = format::UPCE;
inline constexpr std::uint32_t kCode128 = format::Code128;
inline constexpr std::uint32_t kCode39 = format::Code39;
inline constexpr std::uint32_t kItf = format::ITF;
inline constexpr std::uint32_t kCodabar = format::Codabar;
inline constexpr std::uint32_t kCode93 = format::Code93;
inline constexpr std::uint32_t kQrCode = format::QRCode;
inline constexpr std::uint32_t kDataMatrix = format::DataMatrix;
inline constexpr std::uint32_t kPdf417 = format::PDF417;
inline constexpr std::uint32_t kAztec = format::Aztec;
inline constexpr std::uint32_t kDataBar = format::DataBar;
inline constexpr std::uint32_t kDataBarExpanded = format::DataBarExpanded;
inline constexpr std::uint32_t kAddOnSearch = 1u << 15;
inline constexpr std::uint32_t kAddOnRequired = 1u << 16;
inline constexpr std::uint32_t kMaxiCode = format::MaxiCode;
// Every symbology read from scan lines: bits 0 to 8, DataBar and DataBar Expanded.
inline constexpr std::uint32_t kLinear = 0x61FF;
}  // namespace format_bits

}  // namespace brontive::multiformat
