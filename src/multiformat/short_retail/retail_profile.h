// Gray-row helpers for the short retail codes: a five-tap sharpening filter, and runs that
// follow the row's extrema with a fixed hysteresis and place each edge between samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brontive::multiformat::retail_profile {

struct Profile {
    std::vector<std::uint8_t> binary;       // 1 dark (bar), 0 light, one per sample
    std::vector<float> widths;              // run widths with sub-sample edges
    std::vector<std::uint64_t> boundaries;  // first sample of every run, then the row length
};

std::vector<std::uint8_t> sharpen_row(std::span<const std::uint8_t> row);
// The same into a caller's buffer, which keeps its storage from line to line.
void sharpen_row_into(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

Profile runs(std::span<const std::uint8_t> row);
// The same into a caller's profile, whose lists keep their storage from row to row.
void runs_into(std::span<const std::uint8_t> row, Profile& out);

}  // namespace brontive::multiformat::retail_profile
