// Duplicate reconciliation of linear reads: the merge passes that drop repeated reads of one
// physical symbol (joining their outlines) and weak ghost reads of another symbology, the
// footprint stage that gives every surviving read its whole footprint, and the entry points.
//
// A read disappears only when it repeats a read that stays, or is a weak ITF (in the higher modes
// also UPC-E) read explained by a retail read (its add-on included) or, for ITF, a DataBar read. Reads never change but for their polygon.
#pragma once

#include <optional>
#include <vector>

#include "core/frame/barcode.h"
#include "core/sampling/image_view.h"
#include "engine/linear_duplicates/mode.h"
#include "engine/linear_duplicates/read_model.h"
#include "engine/reads/read.h"

namespace brontive::linear_duplicates {

// Pixel reads of the connection evidence, and of the footprint stage.
inline constexpr std::uint64_t kConnectionBudget = 32768;
inline constexpr std::uint64_t kFootprintBudget = 2097152;

// Where the add-on of a retail read lies: beyond the read's end (its p1 -> p2 edge), from there
// over the widest gap (12 modules) and the add-on (20 modules for two digits, 47 for five), at
// the read's height. None for reads without a two- or five-digit add-on. Bar readers given those
// bars alone can find a short ITF symbol in them, which the add-on's read explains.
std::optional<Quad> add_on_outline(const Fields& read);

// The merge passes in the mode's form. When no supported read has an earlier read of equal text
// and format or a conflict partner, the list comes back untouched; otherwise in support order,
// highest first, ties in input order.
template <class T>
std::vector<Read<T>> merge_passes(const Mode& mode, std::vector<Read<T>> reads, const sampling::ImageView& image);

// The footprint stage; the result keeps the input order.
template <class T>
std::vector<Read<T>> footprint_stage(std::vector<Read<T>> reads, const sampling::ImageView& image, bool record_areas,
                                     bool write_footprints);
// footprint_stage's and trace_footprints' record_areas by name.
inline constexpr bool kRecordAreas = true;
inline constexpr bool kNoAreas = false;

// The low mode's merge passes as a function of their own.
std::vector<Read<read::Read>> consolidate(std::vector<Read<read::Read>> reads, const sampling::ImageView& image);
// The low mode's footprint stage, always writing footprints.
std::vector<Read<read::Read>> trace_footprints(std::vector<Read<read::Read>> reads, const sampling::ImageView& image,
                                               bool record_areas);

// Engine reads of the medium, high and very high fronts and recoveries. `code93_selected` lets
// Code 93 reads take part; without `write_footprints` only the merge passes change outlines.
std::vector<read::Read> merge_reads(const Mode& mode, std::vector<read::Read> reads, const sampling::ImageView& image,
                                    bool code93_selected, bool write_footprints);
// merge_reads' write_footprints by name.
inline constexpr bool kWriteFootprints = true;
inline constexpr bool kOutlinesOfMergesOnly = false;
// The low front's final list.
std::vector<read::Read> merge_output(std::vector<read::Read> reads, const sampling::ImageView& image);
// The low fast linear path: footprints are recorded (and the passes run again) only when two
// reads of one symbol are left after the first passes.
std::vector<read::Read> merge_fast(std::vector<read::Read> reads, const sampling::ImageView& image);
// A detection core's 13-digit barcodes, in place.
void merge_primary(const Mode& mode, std::vector<frame::Barcode>& barcodes, const sampling::ImageView& image);

}  // namespace brontive::linear_duplicates
