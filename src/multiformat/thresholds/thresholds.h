// Turning one scan line of gray samples into dark/light runs: binarisation by a global or a local
// threshold, the edge offsets of a binary line, and sub-sample refinement of those edges. Binary
// lines mark dark (bar) samples with 1 and light ones with 0. Every output list belongs to the
// caller and is reused from line to line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brontive::multiformat {

// Otsu level of a 256-bin histogram: the smallest occupied gray value that maximises the
// between-class variance, the dark class holding the values up to and including it; 128 when
// no value splits the histogram into two non-empty classes.
std::uint8_t otsu_level(const std::array<std::uint64_t, 256>& histogram);

// The Otsu level, or nothing when fewer than two values occur: then no split has a
// between-class variance above zero (with two or more, the first occupied level already has).
std::optional<std::uint8_t> otsu_split(const std::array<std::uint64_t, 256>& histogram);

// The 256-bin histogram of the bytes.
std::array<std::uint64_t, 256> histogram_of(std::span<const std::uint8_t> bytes);

// Whether every sample of the line equals its first (an empty line too).
bool uniform(std::span<const std::uint8_t> line);

// The rules threshold_into knows, by the number its mode takes: the line's global Otsu level,
// or a local mean over a window of radius 24, or (any other number) of radius 64.
inline constexpr std::uint64_t kThresholdOtsu = 0;
inline constexpr std::uint64_t kThresholdLocalMean = 1;
inline constexpr std::uint64_t kThresholdWideLocalMean = 2;

// The window radius of threshold_into's local-mean modes (every mode but kThresholdOtsu).
constexpr std::uint64_t local_threshold_radius(std::uint64_t mode) { return mode == kThresholdLocalMean ? 24 : 64; }

// Makes `out` the binary line (as long as the line) under the rule `mode` names (above).
void threshold_into(std::span<const std::uint8_t> line, std::uint64_t mode,
                    std::vector<std::uint8_t>& out);

// Resizes `out` to the line and writes its binary line under a fixed level: a sample is dark when
// it lies at or below the level.
void threshold_at_into(std::span<const std::uint8_t> line, std::uint8_t level,
                       std::vector<std::uint8_t>& out);

// Appends (does not empty) the binary line of a local-mean threshold: a sample is dark when it
// lies more than 3 gray levels below the mean of its window, clipped at the ends of the line.
void adaptive_threshold_into(std::span<const std::uint8_t> line, std::uint64_t radius,
                             std::vector<std::uint8_t>& out);

// Empties `out` and writes 0, every offset at which a sample differs from its predecessor, then
// the line length. An empty line gives the single offset 0.
void transition_offsets_into(std::span<const std::uint8_t> line, std::vector<std::uint64_t>& out);

// Empties `out` and writes one width per run, interior edges refined on the gray line; the widths
// sum to the line length.
void refine_run_offsets_into(std::span<const std::uint64_t> offsets,
                             std::span<const std::uint8_t> line, std::vector<float>& out);

// Sub-sample position of the edge in front of sample `offset`, on the line read forwards or,
// when `reversed`, from its last sample to its first (the position then counts from the end).
float refined_edge(std::uint64_t offset, std::span<const std::uint8_t> line, bool reversed);

}  // namespace brontive::multiformat
