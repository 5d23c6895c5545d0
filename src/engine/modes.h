// What each effort mode does in the engine, in one place: every per-mode record of the engine
// families, the four modes of a family side by side, down to the front record that names them
// all. The families' own headers define the record types and say what each field means; a field
// whose modes do not simply rise with the effort says here, beside its values, why. The detection
// cores' records are in core/modes.h; the add-on search keeps its four beside its type, in
// engine/second_look/add_ons.h.
#pragma once

#include <cstdint>

#include "core/modes.h"
#include "engine/second_look/add_ons.h"
#include "engine/detail/records.h"
#include "engine/fast_linear/line.h"
#include "engine/formats/mode.h"
#include "engine/high_front/linear_recovery.h"
#include "engine/linear_duplicates/mode.h"
#include "engine/matrix_frontend/scan.h"
#include "engine/pipeline/passes.h"
#include "engine/pipeline/pipeline.h"
#include "engine/qr_grid/recover.h"
#include "engine/segment_voting/segment_voting.h"
#include "engine/signal_recovery/retries.h"
#include "support/format.h"

namespace brontive {

// ---------------------------------------------------------------------------------------------
// The duplicate merge of linear reads.
namespace linear_duplicates {

inline constexpr Mode kLow{.effort = sampling::Effort::Low,
                           .ownership_budget = 32'768,
                           .owned_bars_both_directions = false,
                           .owned_bars_profile_per_pixel = false,
                           .owned_bars_reach = 384,
                           .owned_bars_trace_steps = 768};
inline constexpr Mode kMedium{.effort = sampling::Effort::Medium,
                              .ownership_budget = 32'768,
                              .owned_bars_both_directions = true,
                              .owned_bars_profile_per_pixel = false,
                              .owned_bars_reach = 384,
                              .owned_bars_trace_steps = 768};
inline constexpr Mode kHigh{.effort = sampling::Effort::High,
                            .ownership_budget = 524'288,
                            .owned_bars_both_directions = true,
                            .owned_bars_profile_per_pixel = true,
                            .owned_bars_reach = 1024,
                            .owned_bars_trace_steps = 2048};
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh,
                                .ownership_budget = 524'288,
                                .owned_bars_both_directions = true,
                                .owned_bars_profile_per_pixel = true,
                                .owned_bars_reach = 1024,
                                .owned_bars_trace_steps = 2048};

}  // namespace linear_duplicates

// ---------------------------------------------------------------------------------------------
// The segment voting: only medium's pipeline rescans voting groups, so only its localizer keeps
// them (the envelopes are the same in every mode).
namespace segment_voting {

inline constexpr Mode kLow{.effort = sampling::Effort::Low, .voting_groups = false};
inline constexpr Mode kMedium{.effort = sampling::Effort::Medium, .voting_groups = true};
inline constexpr Mode kHigh{.effort = sampling::Effort::High, .voting_groups = false};
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh, .voting_groups = false};

}  // namespace segment_voting

// ---------------------------------------------------------------------------------------------
// The detail search (none in low).
namespace detail {

inline constexpr Mode kMedium{.max_seeds = 2, .second_pass = false};
inline constexpr Mode kHigh{.max_seeds = 8, .second_pass = true};
inline constexpr Mode kVeryHigh{.max_seeds = 8, .second_pass = true};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The fast linear line readers. Low and medium read with restoring variants, the higher modes
// with colour-limited and inverted lines instead; medium alone has the EAN-13 sampling table and
// the plain-read rule of its confirmation, and low and medium decode EAN-8 straight from windows.
namespace fast_linear {

inline constexpr Mode kLow{.effort = sampling::Effort::Low,
                           .core = sampling::kLow,
                           .kinds = static_cast<std::uint8_t>(kind_bit(Kind::Contrast) | kind_bit(Kind::Highpass) |
                                                              kind_bit(Kind::Deghost)),
                           .ean13_sampling_table = false,
                           .ean8_evidence = true,
                           .ean13_plain_rule = false};
inline constexpr Mode kMedium{.effort = sampling::Effort::Medium,
                              .core = sampling::kMedium,
                              .kinds = 0x7F,
                              .ean13_sampling_table = true,
                              .ean8_evidence = true,
                              .ean13_plain_rule = true};
inline constexpr Mode kHigh{.effort = sampling::Effort::High,
                            .core = sampling::kHigh,
                            .kinds = static_cast<std::uint8_t>(kind_bit(Kind::Contrast) |
                                                               kind_bit(Kind::ColorLimited) |
                                                               kind_bit(Kind::Inverted)),
                            .ean13_sampling_table = false,
                            .ean8_evidence = false,
                            .ean13_plain_rule = false};
inline constexpr Mode kVeryHigh{.effort = sampling::Effort::VeryHigh,
                                .core = sampling::kVeryHigh,
                                .kinds = kHigh.kinds,
                                .ean13_sampling_table = false,
                                .ean8_evidence = false,
                                .ean13_plain_rule = false};

}  // namespace fast_linear

// ---------------------------------------------------------------------------------------------
// The matrix front end: the budgets its Aztec search starts from.
namespace matrix_frontend {

inline constexpr Mode kLow{.aztec = aztec_frontend::kLow};
inline constexpr Mode kMedium{.aztec = aztec_frontend::kMedium};
inline constexpr Mode kHigh{.aztec = aztec_frontend::kHigh};
inline constexpr Mode kVeryHigh{.aztec = aztec_frontend::kVeryHigh};

}  // namespace matrix_frontend

// ---------------------------------------------------------------------------------------------
// The QR grid recovery: one budget for low and medium, a larger one with more shifts above.
namespace qr_grid {

inline constexpr Offset kFewOffsets[] = {{0.0f, 0.0f}, {-0.15f, -0.15f}, {0.15f, 0.15f}};
inline constexpr Offset kManyOffsets[] = {{0.0f, 0.0f},    {-0.15f, -0.15f}, {0.15f, 0.15f},
                                          {-0.15f, 0.15f}, {0.15f, -0.15f},  {-0.3f, 0.0f},
                                          {0.3f, 0.0f},    {0.0f, -0.3f},    {0.0f, 0.3f}};

inline constexpr Mode kLow{.budget = 250'000, .candidates = 8, .offsets = kFewOffsets};
inline constexpr Mode kMedium = kLow;
inline constexpr Mode kHigh{.budget = 1'000'000, .candidates = 16, .offsets = kManyOffsets};
inline constexpr Mode kVeryHigh = kHigh;

}  // namespace qr_grid

// ---------------------------------------------------------------------------------------------
// The matrix recovery stage of the fronts under policy 0 (none in low).
namespace signal_recovery {

inline constexpr Mode kMedium{.sample_budget = 250'000,
                              .pixel_budget = 65'536,
                              .effort = multiformat::ScanDepth::Standard,
                              .matrix = &matrix_frontend::kMedium,
                              .qr = &qr_frontend::kMedium};
inline constexpr Mode kHigh{.sample_budget = 2'000'000,
                            .pixel_budget = 131'072,
                            .effort = multiformat::ScanDepth::Thorough,
                            .matrix = &matrix_frontend::kHigh,
                            .qr = &qr_frontend::kHigh};
inline constexpr Mode kVeryHigh{.sample_budget = 4'000'000,
                                .pixel_budget = 262'144,
                                .effort = multiformat::ScanDepth::Exhaustive,
                                .matrix = &matrix_frontend::kVeryHigh,
                                .qr = &qr_frontend::kVeryHigh};

}  // namespace signal_recovery

// ---------------------------------------------------------------------------------------------
// The retail pipeline and its recovery passes.
namespace pipeline {

// Low runs no recovery pass; medium, with its voting proposals alone, runs the most kinds; the
// higher modes trade the proposal, single-region and unread-crop passes for the threshold pass.
inline constexpr Passes kLowPasses{.duplicates = &linear_duplicates::kLow,
                                   .deblur = false,
                                   .proposal_passes = false,
                                   .threshold = std::nullopt,
                                   .restored_regions = 0,
                                   .restored_budget = 0,
                                   .single_region_request = false,
                                   .unread_crops = false,
                                   .downscaled = false};
inline constexpr Passes kMediumPasses{.duplicates = &linear_duplicates::kMedium,
                                      .deblur = true,
                                      .proposal_passes = true,
                                      .threshold = std::nullopt,
                                      .restored_regions = 2,
                                      .restored_budget = 131'072,
                                      .single_region_request = true,
                                      .unread_crops = true,
                                      .downscaled = true};
inline constexpr Passes kHighPasses{.duplicates = &linear_duplicates::kHigh,
                                    .deblur = true,
                                    .proposal_passes = false,
                                    .threshold = ThresholdLimits{.retry_limit = 16,
                                                                 .frame_retry_limit = 32,
                                                                 .check_limit = 32'768,
                                                                 .sample_limit = 262'144,
                                                                 .barcode_limit = 1024},
                                    .restored_regions = 2,
                                    .restored_budget = 262'144,
                                    .single_region_request = false,
                                    .unread_crops = false,
                                    .downscaled = true};
inline constexpr Passes kVeryHighPasses{.duplicates = &linear_duplicates::kVeryHigh,
                                        .deblur = true,
                                        .proposal_passes = false,
                                        .threshold = ThresholdLimits{.retry_limit = 64,
                                                                     .frame_retry_limit = 128,
                                                                     .check_limit = 32'768,
                                                                     .sample_limit = 262'144,
                                                                     .barcode_limit = 1024},
                                        .restored_regions = 2,
                                        .restored_budget = 262'144,
                                        .single_region_request = false,
                                        .unread_crops = false,
                                        .downscaled = true};

// Medium localises by its voting envelopes alone and so scans the full frame on evidence; the
// higher modes merge a stripe pass into the envelopes and always scan the full frame last.
inline constexpr Mode kLow{.core = candidate_scanner::kLow,
                           .line = nullptr,
                           .stripe = nullptr,
                           .linear = nullptr,
                           .passes = nullptr,
                           .duplicates = &linear_duplicates::kLow,
                           .voting = nullptr,
                           .search = nullptr,
                           .other_linear_switch = false,
                           .stripe_localization = true,
                           .merged_stripes = false,
                           .envelope_cap = 0,
                           .refined = 0,
                           .max_envelopes = 32,
                           .secondary_stripes = false,
                           .full_frame_on_evidence = false,
                           .detail_probes = 0,
                           .short_reads_end_recovery = false,
                           .retail_read_ends_recovery = false};
inline constexpr Mode kMedium{.core = candidate_scanner::kMedium,
                              .line = &sampling::kMedium,
                              .stripe = nullptr,
                              .linear = &fast_linear::kMedium,
                              .passes = &kMediumPasses,
                              .duplicates = &linear_duplicates::kMedium,
                              .voting = &segment_voting::kMedium,
                              .search = &detail::kMedium,
                              .other_linear_switch = true,
                              .stripe_localization = false,
                              .merged_stripes = false,
                              .envelope_cap = 0,
                              .refined = 1,
                              .max_envelopes = 32,
                              .secondary_stripes = false,
                              .full_frame_on_evidence = true,
                              .detail_probes = 1,
                              .short_reads_end_recovery = true,
                              .retail_read_ends_recovery = true};
inline constexpr Mode kHigh{.core = candidate_scanner::kHigh,
                            .line = &sampling::kHigh,
                            .stripe = &stripes::kHigh,
                            .linear = &fast_linear::kHigh,
                            .passes = &kHighPasses,
                            .duplicates = &linear_duplicates::kHigh,
                            .voting = &segment_voting::kHigh,
                            .search = &detail::kHigh,
                            .other_linear_switch = false,
                            .stripe_localization = false,
                            .merged_stripes = true,
                            .envelope_cap = 16,
                            .refined = 4,
                            .max_envelopes = 32,
                            .secondary_stripes = false,
                            .full_frame_on_evidence = false,
                            .detail_probes = 2,
                            .short_reads_end_recovery = false,
                            .retail_read_ends_recovery = false};
// Very_high's core takes 63 regions: 50 merged envelopes, the first one's refined copy, and the
// secondary stripe pass's eight proposals with the refined copies of four.
inline constexpr Mode kVeryHigh{.core = candidate_scanner::kVeryHigh,
                                .line = &sampling::kVeryHigh,
                                .stripe = &stripes::kVeryHigh,
                                .linear = &fast_linear::kVeryHigh,
                                .passes = &kVeryHighPasses,
                                .duplicates = &linear_duplicates::kVeryHigh,
                                .voting = &segment_voting::kVeryHigh,
                                .search = &detail::kVeryHigh,
                                .other_linear_switch = false,
                                .stripe_localization = false,
                                .merged_stripes = true,
                                .envelope_cap = 50,
                                .refined = 1,
                                .max_envelopes = 63,
                                .secondary_stripes = true,
                                .full_frame_on_evidence = false,
                                .detail_probes = 2,
                                .short_reads_end_recovery = false,
                                .retail_read_ends_recovery = false};

}  // namespace pipeline

// ---------------------------------------------------------------------------------------------
// The fronts.
namespace formats {

// The linear recovery of the high and very_high fronts (medium's has its own entry).
inline constexpr LinearRecovery kHighRecovery{.uncovered_limit = 8,
                                              .settle_conflicts = false,
                                              .merge = &linear_duplicates::kHigh,
                                              .seeds = &detail::kHigh};
inline constexpr LinearRecovery kVeryHighRecovery{.uncovered_limit = 16,
                                                  .settle_conflicts = true,
                                                  .merge = &linear_duplicates::kVeryHigh,
                                                  .seeds = &detail::kVeryHigh};

// The last looks at a QR-only selection that read nothing (none in low). Medium looks only when
// no region was located either, and makes neither the scaled nor the equalised copies.
inline constexpr QrRescue kMediumRescue{.only_without_regions = true,
                                        .sharpened_max_pixels = 262144,
                                        .sharpened_effort = multiformat::ScanDepth::Standard,
                                        .scaled_targets = {},
                                        .equalized_and_inverted = false};
inline constexpr std::uint64_t kHighRescueTargets[] = {1200};
inline constexpr std::uint64_t kVeryHighRescueTargets[] = {1200, 1600};
inline constexpr QrRescue kHighRescue{.only_without_regions = false,
                                      .sharpened_max_pixels = 2097152,
                                      .sharpened_effort = multiformat::ScanDepth::Thorough,
                                      .scaled_targets = kHighRescueTargets,
                                      .equalized_and_inverted = true};
inline constexpr QrRescue kVeryHighRescue{.only_without_regions = false,
                                          .sharpened_max_pixels = 2097152,
                                          .sharpened_effort = multiformat::ScanDepth::Thorough,
                                          .scaled_targets = kVeryHighRescueTargets,
                                          .equalized_and_inverted = true};

// The noise level from which the modes above low retry a scan that read nothing on a smoothed
// image: a standard deviation of about one gray level.
inline constexpr std::uint32_t kNoisyLevel = 4;

// The enlarged second look of the modes above low at the regions a scan that read nothing left:
// the first three regions, each of a crop of at most 360,000 pixels (1,440,000 once enlarged).
inline constexpr std::uint32_t kEnlargedRegions = 3;
inline constexpr std::uint64_t kEnlargedMaxPixels = 360'000;
// The least gain of a colour channel's bar contrast over the gray image's, in percent, that is
// worth a scan of that channel: a gray subject in colour measures about 100 in every channel.
inline constexpr std::uint32_t kChannelGainPercent = 115;

// Low is the fast road: the multi-format scan reads every linear symbology, a sparse image is
// cropped first and a linear selection goes whole to the fast linear path; it has no recovery.
inline constexpr FrontMode kLow{.mode = engine::Mode::Low,
                                .report_name = "low",
                                .qr = &qr_frontend::kLow,
                                .matrix = &matrix_frontend::kLow,
                                .qr_grid = &qr_grid::kLow,
                                .recovery = nullptr,
                                .duplicates = &linear_duplicates::kLow,
                                .low_duplicate_merge = true,
                                .linear_group_without_addons = format::Set::kLinear,
                                .linear_effort_without_addons = multiformat::ScanDepth::Quick,
                                .linear_effort_with_addons = multiformat::ScanDepth::Quick,
                                .other_effort_with_qr = multiformat::ScanDepth::Quick,
                                .other_effort_without_qr = multiformat::ScanDepth::Standard,
                                .sparse_crop = true,
                                .single_symbology_retries = false,
                                .qr_rescue = nullptr,
                                .short_retail_by_pipeline = false,
                                .first_qr_retry_effort = multiformat::ScanDepth::Quick,
                                .fast_linear_handoff = true,
                                .flags_other_linear = false,
                                .linear_recovery = false,
                                .recovers_expanded_alone = false,
                                .linear_traits = nullptr,
                                .add_ons = &add_ons::kLow,
                                .lower = nullptr,
                                .beside_reads = nullptr,
                                .sharpened_linear_retry = false,
                                .noisy_retry_level = 0,
                                .enlarged_regions = 0,
                                .enlarged_max_pixels = 0,
                                .channel_gain_percent = 0,
                                .unseen_add_ons_looked_for = false};
// Medium alone retries a single-symbology selection, tells the pipeline of the other linear
// symbologies selected, recovers DataBar Expanded alone and retries a linear selection on the
// restored image (a higher mode that reads nothing reaches that retry through its lower road).
inline constexpr FrontMode kMedium{.mode = engine::Mode::Medium,
                                   .report_name = "medium",
                                   .qr = &qr_frontend::kMedium,
                                   .matrix = &matrix_frontend::kMedium,
                                   .qr_grid = &qr_grid::kMedium,
                                   .recovery = &signal_recovery::kMedium,
                                   .duplicates = &linear_duplicates::kMedium,
                                   .low_duplicate_merge = false,
                                   .linear_group_without_addons = format::Set::kDataBars,
                                   .linear_effort_without_addons = multiformat::ScanDepth::Quick,
                                   .linear_effort_with_addons = multiformat::ScanDepth::Standard,
                                   .other_effort_with_qr = multiformat::ScanDepth::Standard,
                                   .other_effort_without_qr = multiformat::ScanDepth::Standard,
                                   .sparse_crop = false,
                                   .single_symbology_retries = true,
                                   .qr_rescue = &kMediumRescue,
                                   .short_retail_by_pipeline = true,
                                   .first_qr_retry_effort = multiformat::ScanDepth::Standard,
                                   .fast_linear_handoff = false,
                                   .flags_other_linear = true,
                                   .linear_recovery = true,
                                   .recovers_expanded_alone = true,
                                   .linear_traits = nullptr,
                                   .add_ons = &add_ons::kMedium,
                                   .lower = &kLow,
                                   .beside_reads = &kLow,
                                   .sharpened_linear_retry = true,
                                   .noisy_retry_level = kNoisyLevel,
                                   .enlarged_regions = kEnlargedRegions,
                                   .enlarged_max_pixels = kEnlargedMaxPixels,
                                   .channel_gain_percent = kChannelGainPercent,
                                   .unseen_add_ons_looked_for = false};
// The high and very_high fronts: scan depths and budgets of their own, no retries of a single
// symbology but the 960-pixel QR copy, and the longer rescue chain for QR Code alone.
inline constexpr FrontMode kHigh{.mode = engine::Mode::High,
                                 .report_name = "high",
                                 .qr = &qr_frontend::kHigh,
                                 .matrix = &matrix_frontend::kHigh,
                                 .qr_grid = &qr_grid::kHigh,
                                 .recovery = &signal_recovery::kHigh,
                                 .duplicates = &linear_duplicates::kHigh,
                                 .low_duplicate_merge = false,
                                 .linear_group_without_addons = format::Set::kDataBars,
                                 .linear_effort_without_addons = multiformat::ScanDepth::Thorough,
                                 .linear_effort_with_addons = multiformat::ScanDepth::Thorough,
                                 .other_effort_with_qr = multiformat::ScanDepth::Thorough,
                                 .other_effort_without_qr = multiformat::ScanDepth::Standard,
                                 .sparse_crop = false,
                                 .single_symbology_retries = false,
                                 .qr_rescue = &kHighRescue,
                                 .short_retail_by_pipeline = true,
                                 .first_qr_retry_effort = multiformat::ScanDepth::Standard,
                                 .fast_linear_handoff = false,
                                 .flags_other_linear = false,
                                 .linear_recovery = true,
                                 .recovers_expanded_alone = false,
                                 .linear_traits = &kHighRecovery,
                                 .add_ons = &add_ons::kHigh,
                                 .lower = &kMedium,
                                 .beside_reads = &kMedium,
                                 .sharpened_linear_retry = false,
                                 .noisy_retry_level = kNoisyLevel,
                                 .enlarged_regions = kEnlargedRegions,
                                 .enlarged_max_pixels = kEnlargedMaxPixels,
                                 .channel_gain_percent = kChannelGainPercent,
                                 .unseen_add_ons_looked_for = false};
inline constexpr FrontMode kVeryHigh{.mode = engine::Mode::VeryHigh,
                                     .report_name = "very-high",
                                     .qr = &qr_frontend::kVeryHigh,
                                     .matrix = &matrix_frontend::kVeryHigh,
                                     .qr_grid = &qr_grid::kVeryHigh,
                                     .recovery = &signal_recovery::kVeryHigh,
                                     .duplicates = &linear_duplicates::kVeryHigh,
                                     .low_duplicate_merge = false,
                                     .linear_group_without_addons = format::Set::kDataBars,
                                     .linear_effort_without_addons = multiformat::ScanDepth::Thorough,
                                     .linear_effort_with_addons = multiformat::ScanDepth::Thorough,
                                     .other_effort_with_qr = multiformat::ScanDepth::Exhaustive,
                                     .other_effort_without_qr = multiformat::ScanDepth::Standard,
                                     .sparse_crop = false,
                                     .single_symbology_retries = false,
                                     .qr_rescue = &kVeryHighRescue,
                                     .short_retail_by_pipeline = true,
                                     .first_qr_retry_effort = multiformat::ScanDepth::Standard,
                                     .fast_linear_handoff = false,
                                     .flags_other_linear = false,
                                     .linear_recovery = true,
                                     .recovers_expanded_alone = false,
                                     .linear_traits = &kVeryHighRecovery,
                                     .add_ons = &add_ons::kVeryHigh,
                                     .lower = &kHigh,
                                     .beside_reads = &kMedium,
                                     .sharpened_linear_retry = false,
                                     .noisy_retry_level = kNoisyLevel,
                                   .enlarged_regions = kEnlargedRegions,
                                   .enlarged_max_pixels = kEnlargedMaxPixels,
                                   .channel_gain_percent = kChannelGainPercent,
                                   .unseen_add_ons_looked_for = true};

}  // namespace formats

}  // namespace brontive
