// What each effort mode does in the detection cores, in one place: every per-mode record of the
// core families, the four modes of a family side by side. The families' own headers define the
// record types and say what each field means; a field whose modes do not simply rise with the
// effort says here, beside its values, why.
#pragma once

#include "core/aztec_frontend/search.h"
#include "core/candidate_scanner/work.h"
#include "core/lowres/photo/mode.h"
#include "core/multi_profile/mode.h"
#include "core/multi_scan/execution.h"
#include "core/profile/decoder.h"
#include "core/qr_frontend/scan.h"
#include "core/sampling/mode.h"
#include "core/stripes/records.h"

namespace brontive {

// ---------------------------------------------------------------------------------------------
// Sampling primitives of the cached line sampler.
namespace sampling {

// Low and high sample no band- or colour-limited passes of medium's front; high keeps hypot()
// for its gradient magnitudes, which moves its refined corners in the last bit.
inline constexpr CoreMode kLow{.effort = Effort::Low,
                               .band_limited_sampling = false,
                               .color_limited_sampling = false,
                               .wide_contrast = false,
                               .echo_and_highpass = true,
                               .line_cache = LineCache::Unused,
                               .shear_strict_switch = false,
                               .shear_hypot_magnitude = false};
inline constexpr CoreMode kMedium{.effort = Effort::Medium,
                                  .band_limited_sampling = true,
                                  .color_limited_sampling = true,
                                  .wide_contrast = true,
                                  .echo_and_highpass = true,
                                  .line_cache = LineCache::Enabled,
                                  .shear_strict_switch = true,
                                  .shear_hypot_magnitude = false};
inline constexpr CoreMode kHigh{.effort = Effort::High,
                                .band_limited_sampling = false,
                                .color_limited_sampling = true,
                                .wide_contrast = false,
                                .echo_and_highpass = false,
                                .line_cache = LineCache::Unused,
                                .shear_strict_switch = true,
                                .shear_hypot_magnitude = true};
inline constexpr CoreMode kVeryHigh{.effort = Effort::VeryHigh,
                                    .band_limited_sampling = false,
                                    .color_limited_sampling = true,
                                    .wide_contrast = false,
                                    .echo_and_highpass = false,
                                    .line_cache = LineCache::Disabled,
                                    .shear_strict_switch = true,
                                    .shear_hypot_magnitude = false};

}  // namespace sampling

// ---------------------------------------------------------------------------------------------
// The profile decoder: low carries only the fixed 512-sample entry; very_high accepts the long
// native lines it samples.
namespace profile {

inline constexpr Mode kLow{.effort = sampling::Effort::Low, .variable_min = 0, .variable_max = 0};
inline constexpr Mode kMedium{.effort = sampling::Effort::Medium, .variable_min = 76, .variable_max = 384};
inline constexpr Mode kHigh{.effort = sampling::Effort::High, .variable_min = 76, .variable_max = 384};
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh, .variable_min = 76, .variable_max = 1536};

}  // namespace profile

// ---------------------------------------------------------------------------------------------
// The run splitter's entries: which of them take a read cap (without one the cap is 64) is each
// core's own calling form, not a step of effort.
namespace multi_profile {

inline constexpr Mode kLow{.effort = sampling::Effort::Low, .split_checks_cap = false, .decode_takes_cap = false};
inline constexpr Mode kMedium{.effort = sampling::Effort::Medium, .split_checks_cap = true, .decode_takes_cap = true};
inline constexpr Mode kHigh{.effort = sampling::Effort::High, .split_checks_cap = true, .decode_takes_cap = false};
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh,
                                .split_checks_cap = false,
                                .decode_takes_cap = true};

}  // namespace multi_profile

// ---------------------------------------------------------------------------------------------
// The multi-line scan's execution. Low and medium judge from a first association how much
// retrying a frame deserves; high and very_high spend their budget on more kinds of lines.
namespace multi_scan {

// Structurally empty plans are dropped in low and very_high alone: medium and high retry them,
// and their reads keep those retries.
inline constexpr Execution kLow{.primary_axis_only = true,
                                .light_full_frame = true,
                                .choose_limits = true,
                                .unread_limit = 64,
                                .guard_limit = false,
                                .reserve = true,
                                .structural_skip = true,
                                .five_line_discovery = true,
                                .strong_keep = false,
                                .midway_checks = false,
                                .emptied_plan_confirms = false,
                                .confirm_skips_vetoes = false,
                                .early_claims = false,
                                .phase_rescue = false,
                                .subpixel = false,
                                .recovery_units = 0};
inline constexpr Execution kMedium{.primary_axis_only = false,
                                   .light_full_frame = false,
                                   .choose_limits = true,
                                   .unread_limit = 512,
                                   .guard_limit = true,
                                   .reserve = true,
                                   .structural_skip = false,
                                   .five_line_discovery = false,
                                   .strong_keep = true,
                                   .midway_checks = true,
                                   .emptied_plan_confirms = false,
                                   .confirm_skips_vetoes = false,
                                   .early_claims = false,
                                   .phase_rescue = false,
                                   .subpixel = false,
                                   .recovery_units = 2};
inline constexpr Execution kHigh{.primary_axis_only = false,
                                 .light_full_frame = false,
                                 .choose_limits = false,
                                 .unread_limit = 512,
                                 .guard_limit = false,
                                 .reserve = false,
                                 .structural_skip = false,
                                 .five_line_discovery = false,
                                 .strong_keep = true,
                                 .midway_checks = false,
                                 .emptied_plan_confirms = true,
                                 .confirm_skips_vetoes = true,
                                 .early_claims = false,
                                 .phase_rescue = false,
                                 .subpixel = false,
                                 .recovery_units = 4};
inline constexpr Execution kVeryHigh{.primary_axis_only = false,
                                     .light_full_frame = false,
                                     .choose_limits = false,
                                     .unread_limit = 512,
                                     .guard_limit = false,
                                     .reserve = false,
                                     .structural_skip = true,
                                     .five_line_discovery = false,
                                     .strong_keep = true,
                                     .midway_checks = false,
                                     .emptied_plan_confirms = true,
                                     .confirm_skips_vetoes = true,
                                     .early_claims = true,
                                     .phase_rescue = true,
                                     .subpixel = true,
                                     .recovery_units = 6};

}  // namespace multi_scan

// ---------------------------------------------------------------------------------------------
// The photo recovery of small unread candidates (the low core has none).
namespace lowres::photo {

inline constexpr Mode kMedium{.effort = sampling::Effort::Medium,
                              .rotate_regions = false,
                              .regions_tried = 1,
                              .wide_retry = false,
                              .line_gate = true};
inline constexpr Mode kHigh{.effort = sampling::Effort::High,
                            .rotate_regions = true,
                            .regions_tried = 2,
                            .wide_retry = false,
                            .line_gate = false};
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh,
                                .rotate_regions = true,
                                .regions_tried = 2,
                                .wide_retry = true,
                                .line_gate = false};

}  // namespace lowres::photo

// ---------------------------------------------------------------------------------------------
// The candidate scanner. Its switches are the counters and entries each core reports or calls,
// so they follow what each core's report holds rather than the effort: low and very_high track
// run counts and structural retries, medium and low keep the retry limit of a selected
// candidate, high alone has the diagnostic profile and the primary read of the collector. Low
// and medium lay three lines per axis, the higher cores five; low's policy has no region masks,
// as its pipeline scans the full frame always. The execution and the photo recovery are the
// records above.
namespace candidate_scanner {

inline constexpr Mode kLow{.effort = sampling::Effort::Low,
                           .profile = profile::kLow,
                           .runs = multi_profile::kLow,
                           .profile_cache = false,
                           .invalid_flag = false,
                           .invalid_consensus = false,
                           .run_count_tracking = true,
                           .structural_retry = true,
                           .selected_retry_limit = true,
                           .shift_retries = false,
                           .discovery_counters = false,
                           .diagnostic_profile = false,
                           .point = false,
                           .collector_local = true,
                           .set_primary = false,
                           .gated_fallback = false,
                           .long_line_switch = false,
                           .three_lines = true,
                           .region_masks = false,
                           .execution = &multi_scan::kLow,
                           .photo = nullptr};
inline constexpr Mode kMedium{.effort = sampling::Effort::Medium,
                              .profile = profile::kMedium,
                              .runs = multi_profile::kMedium,
                              .profile_cache = true,
                              .invalid_flag = false,
                              .invalid_consensus = false,
                              .run_count_tracking = false,
                              .structural_retry = false,
                              .selected_retry_limit = true,
                              .shift_retries = true,
                              .discovery_counters = false,
                              .diagnostic_profile = false,
                              .point = false,
                              .collector_local = false,
                              .set_primary = false,
                              .gated_fallback = true,
                              .long_line_switch = false,
                              .three_lines = true,
                              .region_masks = true,
                              .execution = &multi_scan::kMedium,
                              .photo = &lowres::photo::kMedium};
inline constexpr Mode kHigh{.effort = sampling::Effort::High,
                            .profile = profile::kHigh,
                            .runs = multi_profile::kHigh,
                            .profile_cache = true,
                            .invalid_flag = true,
                            .invalid_consensus = true,
                            .run_count_tracking = false,
                            .structural_retry = false,
                            .selected_retry_limit = false,
                            .shift_retries = true,
                            .discovery_counters = false,
                            .diagnostic_profile = true,
                            .point = true,
                            .collector_local = true,
                            .set_primary = true,
                            .gated_fallback = false,
                            .long_line_switch = true,
                            .three_lines = false,
                            .region_masks = true,
                            .execution = &multi_scan::kHigh,
                            .photo = &lowres::photo::kHigh};
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh,
                                .profile = profile::kVeryHigh,
                                .runs = multi_profile::kVeryHigh,
                                .profile_cache = true,
                                .invalid_flag = true,
                                .invalid_consensus = true,
                                .run_count_tracking = true,
                                .structural_retry = true,
                                .selected_retry_limit = false,
                                .shift_retries = true,
                                .discovery_counters = true,
                                .diagnostic_profile = false,
                                .point = true,
                                .collector_local = false,
                                .set_primary = false,
                                .gated_fallback = false,
                                .long_line_switch = true,
                                .three_lines = false,
                                .region_masks = true,
                                .execution = &multi_scan::kVeryHigh,
                                .photo = &lowres::photo::kVeryHigh};

}  // namespace candidate_scanner

// ---------------------------------------------------------------------------------------------
// The stripe detector. Its switches are each core's own numeric forms and entry points, kept so
// that each core reads as it always has: the hypot() and square-root forms differ in the last
// bit at the strict thresholds, so they follow the core, not the effort.
namespace stripes {

// Low: sparse gradients and the coarse projection search keep its raster cheap.
inline constexpr Mode kLow{.effort = sampling::Effort::Low,
                           .sparse_gradients = true,
                           .bilinear_column_table = false,
                           .hypot_coherence = false,
                           .switchable_growth = false,
                           .coarse_projection = true,
                           .band_angle_hypot = false,
                           .band_angle_in_bands = false,
                           .extent_squared_magnitude = true,
                           .has_detect_grid = true,
                           .has_detect_secondary = false,
                           .has_fresh_detect = true,
                           .has_observer_detect = false,
                           .has_quick_detect = false,
                           .has_border_evidence = true};
inline constexpr Mode kMedium{.effort = sampling::Effort::Medium,
                              .sparse_gradients = false,
                              .bilinear_column_table = false,
                              .hypot_coherence = true,
                              .switchable_growth = true,
                              .coarse_projection = false,
                              .band_angle_hypot = true,
                              .band_angle_in_bands = false,
                              .extent_squared_magnitude = false,
                              .has_detect_grid = false,
                              .has_detect_secondary = false,
                              .has_fresh_detect = false,
                              .has_observer_detect = true,
                              .has_quick_detect = true,
                              .has_border_evidence = false};
inline constexpr Mode kHigh{.effort = sampling::Effort::High,
                            .sparse_gradients = false,
                            .bilinear_column_table = false,
                            .hypot_coherence = true,
                            .switchable_growth = false,
                            .coarse_projection = false,
                            .band_angle_hypot = true,
                            .band_angle_in_bands = false,
                            .extent_squared_magnitude = false,
                            .has_detect_grid = true,
                            .has_detect_secondary = false,
                            .has_fresh_detect = false,
                            .has_observer_detect = false,
                            .has_quick_detect = false,
                            .has_border_evidence = false};
// Very_high: the square-root coherence of its own fitting, and the secondary bilinear detection.
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh,
                                .sparse_gradients = false,
                                .bilinear_column_table = true,
                                .hypot_coherence = false,
                                .switchable_growth = false,
                                .coarse_projection = false,
                                .band_angle_hypot = true,
                                .band_angle_in_bands = true,
                                .extent_squared_magnitude = false,
                                .has_detect_grid = true,
                                .has_detect_secondary = true,
                                .has_fresh_detect = false,
                                .has_observer_detect = false,
                                .has_quick_detect = false,
                                .has_border_evidence = false};

}  // namespace stripes

// ---------------------------------------------------------------------------------------------
// The QR Code reader of each core: low's entry always scans with the low-contrast switch off.
namespace qr_frontend {

inline constexpr CoreMode kLow{.effort = sampling::Effort::Low, .low_contrast_switch = false};
inline constexpr CoreMode kMedium{.effort = sampling::Effort::Medium, .low_contrast_switch = true};
inline constexpr CoreMode kHigh{.effort = sampling::Effort::High, .low_contrast_switch = true};
inline constexpr CoreMode kVeryHigh{.effort = sampling::Effort::VeryHigh, .low_contrast_switch = true};

}  // namespace qr_frontend

// ---------------------------------------------------------------------------------------------
// The Aztec search's per-frame budgets: low's small ones, and one set for every higher mode.
namespace aztec_frontend {

inline constexpr Mode kLow{.refine_budget = 10'000,
                           .bend_budget_0 = 20'000,
                           .bend_budget_1 = 0,
                           .rune_budget = 8'192,
                           .bend_budget_2 = 0,
                           .decode_budget = 500'000};
inline constexpr Mode kMedium{.refine_budget = 100'000,
                              .bend_budget_0 = 150'000,
                              .bend_budget_1 = 50'000,
                              .rune_budget = 8'192,
                              .bend_budget_2 = 50'000,
                              .decode_budget = 1'000'000};
inline constexpr Mode kHigh = kMedium;
inline constexpr Mode kVeryHigh = kMedium;

}  // namespace aztec_frontend

}  // namespace brontive
