// One read under duplicate reconciliation: the carried item (an engine read or a frame barcode)
// with a uniform copy of what the duplicate tests compare. Only the polygon flows back into the
// item when the wrapper is taken apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/frame/barcode.h"
#include "core/sampling/quad.h"
#include "engine/linear_duplicates/mode.h"
#include "engine/reads/read.h"

namespace brontive::linear_duplicates {

// The compared fields, fixed when the wrapper is built (all but polygon).
struct Fields {
    std::string text;
    std::string format;
    std::optional<std::string> ean_add_on;
    std::uint64_t support = 0;
    Quad polygon;  // the only field the passes and the footprint stage rewrite
    bool gs1 = false;
    bool reader_initialization = false;
    bool code93_selected = false;  // whether Code 93 reads take part (see supported)

    // Equal text, format, add-on (absent and empty differ), GS1 and reader-initialisation flags.
    static bool same_symbol(const Fields& a, const Fields& b);
    // Non-empty text of a linear format the duplicate tests know.
    static bool supported(const Fields& r);
};

template <class T>
struct Read : Fields {
    T item;
};

// Whether the subject, a weak ITF read, may be explained by the other, a better-supported retail
// or DataBar read. Not symmetric. Short retail reads inside longer symbols are settled later, in
// every mode, by the last look at a scan's places.
bool conflicts(const Fields& subject, const Fields& other);

// Midpoint that never overflows for finite coordinates.
double midpoint(double a, double b) noexcept;
Point midpoint(Point p, Point q) noexcept;
// An outline's length along its bars' axis: between the midpoints of its start edge (p0, p3) and
// its end edge (p1, p2).
double axis_length(const Quad& q) noexcept;

std::vector<Read<read::Read>> wrap_reads(std::vector<read::Read> reads, bool code93_selected);
// wrap_reads' code93_selected by name.
inline constexpr bool kCode93Selected = true;
inline constexpr bool kWithoutCode93 = false;
std::vector<Read<frame::Barcode>> wrap_barcodes(std::vector<frame::Barcode> barcodes);
std::vector<read::Read> unwrap_reads(std::vector<Read<read::Read>> wrappers);
std::vector<frame::Barcode> unwrap_barcodes(std::vector<Read<frame::Barcode>> wrappers);

}  // namespace brontive::linear_duplicates
