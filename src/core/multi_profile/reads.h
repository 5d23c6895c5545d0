// The EAN-13 decoding of one profile (or of several decodings of it merged): accepted reads,
// every decoded window, the spans of reads withdrawn for contradicting each other, and the
// search counters that callers add to their work statistics.
//
// Spans are in sample-centre coordinates (an edge coordinate minus 0.5).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brontive::multi_profile {

// Leading (parity) digit first, check digit last, values 0-9.
using Digits = std::array<std::uint8_t, 13>;

// One 61-run window decoded in one direction, whatever its check digit.
struct WindowObservation {
    double start = 0.0;
    double end = 0.0;
    float mean_error = 0.0f;
    float min_margin = 0.0f;
    Digits digits{};
    bool check_ok = false;
    friend bool operator==(const WindowObservation&, const WindowObservation&) = default;
};

// One accepted read; its check digit always holds.
struct ProfileRead {
    double start = 0.0;
    double end = 0.0;
    float mean_error = 0.0f;
    float min_margin = 0.0f;
    Digits digits{};
    friend bool operator==(const ProfileRead&, const ProfileRead&) = default;
};

struct Span {
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const Span&, const Span&) = default;
};

inline constexpr std::size_t kMaxObservations = 512;

struct Reads {
    std::vector<WindowObservation> observations;  // first-found order, no two the same
    std::vector<ProfileRead> reads;               // by start, stably; at most the cap
    std::vector<Span> conflicts;                  // one per withdrawn read, duplicates allowed
    std::uint64_t windows = 0;
    std::uint64_t measured = 0;
    std::uint64_t guard_consistent = 0;
    std::uint64_t bias_corrected = 0;
    std::uint64_t bias_guard_consistent = 0;
    std::uint64_t decode_attempts = 0;
    std::uint64_t conflicted = 0;
    bool observations_dropped = false;
    bool truncated = false;
    friend bool operator==(const Reads&, const Reads&) = default;
};

// Each starts strictly before the other ends.
constexpr bool spans_overlap(double start_a, double end_a, double start_b, double end_b) noexcept {
    return start_a < end_b && start_b < end_a;
}

// Adds an observation to a list under the list's rules: an observation with a non-finite value
// or an empty span is refused; an equal one (same check flag, digits and span) is replaced only
// by one with a strictly lower mean error; a new one is refused once the list holds 512.
// Returns false when the observation was refused (callers then set their dropped flag).
bool keep_observation(std::vector<WindowObservation>& list, const WindowObservation& observation);

}  // namespace brontive::multi_profile
