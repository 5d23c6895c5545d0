/*
 * Puts reads from two sources into one common wrapper, so the merge code can compare text, format,
 * support and flags without knowing the source. The original travels along in item, and unwrapping
 * writes back only the outline. The predicates decide which reads name one symbol, which take part
 * and which weak read another may explain; the geometry helpers stay finite for very large
 * coordinates where a plain sum would overflow.
 */
#include "engine/linear_duplicates/read_model.h"
#include "support/digits.h"
#include "support/format.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace brontive::linear_duplicates {
// All five fields must agree, so a read with an add-on and one of the same text without it count
// as different symbols.
bool Fields::same_symbol(const Fields& a, const Fields& b) {
    return a.text == b.text && a.format == b.format && a.ean_add_on == b.ean_add_on && a.gs1 == b.gs1 &&
           a.reader_initialization == b.reader_initialization;
}

bool Fields::supported(const Fields& r) {
    if (r.text.empty()) return false;
    const std::string_view f = r.format;
    // Decided before the general set, because Code 93 takes part only when the caller selected it.
    if (format::is(f, format::Code93)) return r.code93_selected;
    return format::in(f, format::Set::kLinear);
}

// Directional: the subject is the weak read that may be dropped. Support 2 against 3 conflicts, 3
// against 3 does not.
bool conflicts(const Fields& subject, const Fields& other) {
    // A DataBar symbol's wide finder elements and guards give ITF-like quiet zones inside it.
    return format::is(subject.format, format::ITF) && subject.support <= 2 && other.support >= 3 &&
           format::in(other.format, format::Set::kRetail | format::Set::kDataBars);
}

double midpoint(double a, double b) noexcept {
    constexpr double kHalfMax = std::numeric_limits<double>::max() / 2;
    // Halving first avoids overflow: 1.5e308 and 1.7e308 would sum to infinity, but their halves
    // give 1.6e308. The ordinary range adds first, since halving the tiniest values would lose
    // their last bit.
    if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return (a + b) / 2;
    return a / 2 + b / 2;
}

Point midpoint(Point p, Point q) noexcept { return Point{midpoint(p.x, q.x), midpoint(p.y, q.y)}; }

// Length along the reading direction, between the middles of the start and end edges. Corners
// (0,0), (100,0), (100,40), (0,40) give 100, whatever the height.
double axis_length(const Quad& q) noexcept {
    const Point start = midpoint(q[0], q[3]), end = midpoint(q[1], q[2]);
    return std::hypot(end.x - start.x, end.y - start.y);
}

std::vector<Read<read::Read>> wrap_reads(std::vector<read::Read> reads, bool code93_selected) {
    std::vector<Read<read::Read>> out;
    out.reserve(reads.size());
    for (read::Read& r : reads) {
        Read<read::Read> w;
        w.text = r.text;
        w.format = r.format;
        w.ean_add_on = r.ean_add_on;
        w.support = r.support;
        w.polygon = Quad::from_coordinates(r.polygon);
        // An absent flag becomes false, so it compares equal to an explicit false in same_symbol.
        w.gs1 = r.gs1.value_or(false);
        w.reader_initialization = r.reader_initialization.value_or(false);
        w.code93_selected = code93_selected;
        // Moved last, after every field above has been copied from r.
        w.item = std::move(r);
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<Read<frame::Barcode>> wrap_barcodes(std::vector<frame::Barcode> barcodes) {
    std::vector<Read<frame::Barcode>> out;
    out.reserve(barcodes.size());
    for (frame::Barcode& b : barcodes) {
        Read<frame::Barcode> w;
        w.text = digit_text(b.digits);
        // Digits carry no symbology, so the format is set here; add-on and flags keep their
        // defaults and can't separate two barcodes.
        w.format = "EAN13";
        w.support = b.support;
        w.polygon = b.polygon;
        w.item = std::move(b);
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<read::Read> unwrap_reads(std::vector<Read<read::Read>> wrappers) {
    std::vector<read::Read> out;
    out.reserve(wrappers.size());
    for (Read<read::Read>& w : wrappers) {
        // The merge stages change only the wrapper's polygon, so it has to be copied back before
        // the item leaves.
        w.item.polygon = w.polygon.coordinates();
        out.push_back(std::move(w.item));
    }
    return out;
}

std::vector<frame::Barcode> unwrap_barcodes(std::vector<Read<frame::Barcode>> wrappers) {
    std::vector<frame::Barcode> out;
    out.reserve(wrappers.size());
    for (Read<frame::Barcode>& w : wrappers) {
        w.item.polygon = w.polygon;
        out.push_back(std::move(w.item));
    }
    return out;
}

}  // namespace brontive::linear_duplicates
