// The scan driver's bookkeeping of linear reads: the reads of one line, the groups that follow
// one symbol across neighbouring parallel lines, and the step that turns groups into detections
// and candidate regions. Split from the driver so that each rule can be exercised on its own.
#pragma once

#include "support/format.h"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/linear/linear.h"
#include "multiformat/scan/depth.h"
#include "multiformat/detections/regions.h"
#include "support/numeric.h"
#include "support/rounding.h"

namespace brontive::multiformat {

// Direction cosines of a line family; 0 and 90 degrees are exact.
struct LineDirection {
    float cos;
    float sin;
};

// Degrees to the radians the line records carry.
float line_radians(float degrees);
LineDirection direction_from_degrees(float degrees);
// The same direction recovered from a group's angle in radians.
LineDirection direction_from_radians(float radians);

// Spacing of neighbouring parallel lines, 2 to 16 pixels.
std::uint64_t line_step(std::uint64_t width, std::uint64_t height, ScanDepth effort);

// Line angles in degrees, in the order they are scanned.
std::span<const float> line_angles(ScanDepth effort);

// One diagonal line of a family: its along positions, shared by every line of the family
// (t × cos and t × sin for t = t_min, t_min + 1, ...), moved across by p (ps = p × sin,
// pc = p × cos).
struct DiagonalLine {
    struct Pixel {
        std::int64_t x;
        std::int64_t y;
    };
    // The first and last positions that fall inside the image.
    struct Extent {
        std::size_t first;
        std::size_t last;
    };

    std::span<const float> along_cos;
    std::span<const float> along_sin;
    float ps = 0.0f;
    float pc = 0.0f;

    // The pixel at position i (possibly outside the image). Defined here and always inlined:
    // the line loops call it for every sample.
    [[gnu::always_inline]] Pixel pixel(std::size_t i) const {
        return {round_away_int64(along_cos[i] - ps), round_away_int64(along_sin[i] + pc)};
    }
    // Nothing when the line misses a width × height image.
    std::optional<Extent> extent(std::uint64_t width, std::uint64_t height) const;
};

// The readings of one scan line, by the value an observation records. Otsu also stands for the
// clipped-Otsu reading; the gray-profile reading and the two of the sharpened line are made for
// the short retail symbols alone, and they are the values from kGrayProfile on.
enum class LineMode : std::uint64_t {
    kOtsu = 0,
    kLocalMean = 1,
    kGrayProfile = 2,
    kSharpenedOtsu = 3,
    kSharpenedLocalMean = 4,
};

// Whether a reading is one of those made for the short retail symbols alone.
constexpr bool is_retail_reading(LineMode mode) { return mode >= LineMode::kGrayProfile; }

// One read of one line, kept until the line is grouped.
struct ObservedRead {
    linear::Read read;
    LineMode mode = LineMode::kOtsu;
    std::uint64_t start = 0;  // sample offsets of the read on the line, reading forwards
    std::uint64_t end = 0;
};

// One symbol followed across parallel lines.
struct Group {
    std::string format;
    std::string text;
    std::optional<std::string> add_on;  // the most recent add-on seen
    std::uint64_t add_on_lines = 0;
    std::uint64_t lines = 0;
    std::uint64_t last_line = 0;
    float angle = 0.0f;  // radians
    float start = 0.0f;  // along-line extent of the reads
    float end = 0.0f;
    float first_cross = 0.0f;
    float last_cross = 0.0f;
    float error = 0.0f;
    bool retail_only = false;  // every joining read came from the retail profile modes
    bool confirmed = false;
    bool gs1 = false;
};

// Where one sampled line lies: its number, across coordinate, the along coordinate of its first
// sample, and the angle of its family in radians.
struct LinePlace {
    std::uint64_t number = 0;
    float cross = 0.0f;
    float origin = 0.0f;
    float angle = 0.0f;
};

// Adds the observations of one line to the groups, opening a group for each read no group takes.
void group_observations(std::vector<Group>& groups, std::span<const ObservedRead> observations,
                        const LinePlace& line, float step);

// The gray image the groups were read from.
struct GrayImage {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Turns the groups (sorted here by line count) into detections appended to `detections`, and
// unconfirmed ones into candidate regions.
void groups_to_results(std::vector<Group>& groups, const GrayImage& image, std::uint32_t flags,
                       float step, std::vector<Detection>& detections, regions::Regions& regions);

// Drops short ITF reads lying over a longer ITF read that contains their text and has at least
// twice their support.
void remove_contained_itf(std::vector<Detection>& detections);

// Whether a detection repeats one already in the list: same text and structured append, and
// outlines overlapping by 0.65 or more.
bool repeats_detection(std::span<const Detection> held, const Detection& candidate);

// The detections sorted by support, higher first (stable: equal supports keep their order),
// without repeated reads: a detection goes when one kept before it has the same format name,
// text, EAN add-on, structured append and reader-initialisation flag and overlaps it by 0.65 or
// more. Raw bytes, the GS1 flag, error and support are not compared.
std::vector<Detection> distinct_by_support(std::vector<Detection> found);

}  // namespace brontive::multiformat
