// Decoding one EAN-13 (UPC-A being an EAN-13 with leading digit 0) from the 59 bar and space
// widths of one scan line. The caller has already found the symbol: index 0 is the first bar
// of the start guard, even indices are bars, and a symbol scanned right to left is reversed
// by the caller, never here.
//
//   0-2    start guard      bar, space, bar
//   3-26   left half        six characters of four elements, each beginning with a space
//   27-31  centre guard     space, bar, space, bar, space
//   32-55  right half       six characters, each beginning with a bar
//   56-58  end guard        bar, space, bar
//
// The decoder allocates nothing and stops at the first test that fails; it is the same in
// every effort mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brontive::run_ean {

inline constexpr std::size_t kEan13Widths = 59;
inline constexpr std::size_t kEan13Modules = 95;

// A symbol decoded from its widths.
struct VisualEvidence {
    float mean_error = 0.0F;  // mean of the twelve character errors; 0 for ideal widths
    float min_margin = 0.0F;  // smallest of the twelve margins; 0.5 for ideal widths
    // Leading digit implied by the parity of the left half, six left digits, six right digits;
    // the last one is the check digit.
    std::array<std::uint8_t, 13> digits{};
};

// The module of a candidate symbol's widths (their sum over 95): absent unless there are exactly
// 59 widths, all finite and positive, and the module is finite and at least 0.8 samples. Both
// the decoder and the guard-bias correction measure the symbol this way first.
std::optional<float> symbol_module(std::span<const float> widths) noexcept;

// The 13 digits of the widths, without testing the check digit. Absent unless there are
// exactly 59 finite positive widths whose guards, character sizes and digit matches pass the
// decoder's fixed limits and whose left half names one parity pattern unambiguously.
std::optional<VisualEvidence> decode_visual_evidence(std::span<const float> widths) noexcept;

// decode_visual_evidence, kept only when the GTIN-13 check digit holds.
std::optional<VisualEvidence> decode_evidence(std::span<const float> widths) noexcept;

// The GTIN-13 check of 13 digits, the last being the check digit.
bool check_digit_holds(const std::array<std::uint8_t, 13>& digits) noexcept;

}  // namespace brontive::run_ean
