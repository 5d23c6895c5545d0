/*
 * Reduces a list of linear reads in two stages: merge_passes folds repeats into an earlier kept
 * read and drops weak ITF reads whose bars another read accounts for, then footprint_stage grows
 * an area around each read and drops reads lying inside a stronger one's. Both stages work from
 * the highest support down, because the read met first is the one that stays and the one later
 * reads are tested against. Sampling budgets are shared across passes and not refilled, so strong
 * reads get the evidence first and a spent budget leaves reads unmerged. The entry points at the
 * end wrap the reads, run the stages in that order and unwrap the result.
 */
#include "engine/linear_duplicates/merge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
#include <utility>

#include "core/modes.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/area.h"
#include "engine/linear_duplicates/display.h"
#include "engine/linear_duplicates/evidence.h"
#include "engine/modes.h"
#include "support/format.h"

namespace brontive::linear_duplicates {
namespace {

constexpr double kSameRegion = 0.65;        // share of the smaller outline
// A read is tested only with 192 or more units left, which pays for three 64-sample profiles. One
// read's comparisons may still take the budget lower.
constexpr std::uint64_t kConnectReserve = 191;  // the connect pass stops testing at or below this

// Compares text and format only, which is looser than same_symbol: two reads that differ in their
// add-on still trigger the passes, and the passes then keep them apart.
bool needs_passes(const std::vector<const Fields*>& reads) {
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const Fields& ri = *reads[i];
        if (!Fields::supported(ri)) continue;
        for (std::size_t j = 0; j < i; ++j) {
            const Fields& rj = *reads[j];
            // conflicts is directional, so both orders are tried; the weak ITF read may come
            // before or after the read that explains it.
            if ((ri.text == rj.text && ri.format == rj.format) || conflicts(ri, rj) || conflicts(rj, ri))
                return true;
        }
    }
    return false;
}

// One pass over the list: each read is either appended to the kept list or taken by the first
// kept read of the same symbol for which `joins` answers (the kept read's new outline, or the
// kept outline itself when nothing is joined but the read is a repeat).
template <class T, class Joins>
std::vector<Read<T>> absorb_pass(std::vector<Read<T>> reads, Joins&& joins) {
    std::vector<Read<T>> kept;
    kept.reserve(reads.size());
    for (Read<T>& r : reads) {
        bool taken = false;
        if (Fields::supported(r) && !kept.empty()) {
            for (Read<T>& s : kept) {
                if (!Fields::same_symbol(r, s)) continue;
                if (const std::optional<Quad> q = joins(s, r)) {
                    // Later reads are tested against this joined outline, so pieces of one symbol
                    // can be gathered one after another in a single pass. The search stops here
                    // because r is moved into no list once it is taken.
                    s.polygon = *q;
                    taken = true;
                    break;
                }
            }
        }
        if (!taken) kept.push_back(std::move(r));
    }
    return kept;
}

}  // namespace

std::optional<Quad> add_on_outline(const Fields& read) {
    const double modules = format::retail_modules(format::of(read.format));
    // The zero test has to come before the division by modules below.
    if (modules == 0 || !read.ean_add_on) return std::nullopt;
    const std::size_t digits = read.ean_add_on->size();
    if (digits != 2 && digits != 5) return std::nullopt;
    // Gap and add-on as a fraction of the read's own length. For a 95-module symbol, two digits
    // give (12 + 20) / 95 = 0.34 of the length and five digits (12 + 47) / 95 = 0.62.
    const double reach = (12.0 + (digits == 2 ? 20.0 : 47.0)) / modules;
    Quad q;
    // Extends the edges 0-1 and 3-2 separately, so a slanted or tapering read passes its shape on.
    // Corners 0 and 3 of the result are the read's corners 1 and 2, which keeps the reading
    // direction.
    for (const auto& [from, to] : {std::pair{0, 1}, std::pair{3, 2}}) {
        const Point a = read.polygon[from], b = read.polygon[to];
        const Point c{b.x + (b.x - a.x) * reach, b.y + (b.y - a.y) * reach};
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
        q[from] = b;
        q[to] = c;
    }
    return q;
}

template <class T>
std::vector<Read<T>> merge_passes(const Mode& mode, std::vector<Read<T>> reads, const sampling::ImageView& image) {
    {
        // The pointers refer to elements of reads, so this list must be gone before the sort moves
        // them. Returning from this block also leaves the input order untouched.
        std::vector<const Fields*> view;
        view.reserve(reads.size());
        for (const Read<T>& r : reads) view.push_back(&r);
        if (!needs_passes(view)) return reads;
    }
    // From here on a kept read has at least the support of any read tested against it; stability
    // makes ties fall to the earlier input.
    std::stable_sort(reads.begin(), reads.end(),
                     [](const Read<T>& a, const Read<T>& b) { return a.support > b.support; });

    Evidence connection{image, kConnectionBudget};
    // Connect pass: the budget is looked at once per read, before any comparison.
    std::vector<Read<T>> kept;
    kept.reserve(reads.size());
    for (Read<T>& r : reads) {
        bool taken = false;
        if (Fields::supported(r) && connection.budget > kConnectReserve && !kept.empty()) {
            for (Read<T>& s : kept) {
                if (!Fields::same_symbol(r, s)) continue;
                // The geometric tests spend no samples and leave the kept outline as it is.
                // Sampling is tried only when both fail, and it replaces the outline with one that
                // spans the two reads.
                if (geometry::overlap_quads(s.polygon, r.polygon).first >= kSameRegion ||
                    geometry::adjacent_strips(s.polygon, r.polygon)) {
                    taken = true;
                } else if (const auto q = connection.connected_sampling(s.polygon, r.polygon, Evidence::kNearestSweep)) {
                    s.polygon = *q;
                    taken = true;
                }
                if (taken) break;
            }
        }
        if (!taken) kept.push_back(std::move(r));
    }

    // Runs on what the connect pass left of the same budget; the traced bars are tried only when
    // the warped sweep gives no answer.
    kept = absorb_pass(std::move(kept), [&](const Read<T>& s, const Read<T>& r) {
        if (auto q = connection.connected_warped(s.polygon, r.polygon)) return q;
        return connection.connected_traces(s.polygon, r.polygon);
    });

    // Also pays for the conflict pass below, which gets whatever the strict ownership tests leave.
    Evidence ownership{image, mode.ownership_budget};
    kept = absorb_pass(std::move(kept), [&](const Read<T>& s, const Read<T>& r) {
        if (auto q = ownership.owned_bars(mode, s.polygon, r.polygon, Evidence::kStrictOwnership)) return q;
        // The empty optional is written out because the returns of this lambda must all have one
        // type.
        if (!mode.owned_bars_both_directions) return std::optional<Quad>{};
        return ownership.owned_bars(mode, r.polygon, s.polygon, Evidence::kStrictOwnership);
    });

    // Conflict pass: flags only, so every subject is weighed against the whole list.
    std::vector<bool> keep(kept.size(), true);
    // A dropped read has support of at most 2 and the read explaining it at least 3, so a read
    // dropped here can't have explained another, and no read conflicts with itself.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Read<T>& subject = kept[i];
        if (!format::is(subject.format, format::ITF)) continue;
        for (const Read<T>& other : kept) {
            if (!conflicts(subject, other)) continue;
            // The other read explains its add-on's bars as well as its own.
            const auto explains = [&](const Quad& outline) {
                // The overlap is checked first because it costs no samples; bars are followed only
                // for outlines that already share enough area.
                return geometry::overlap_quads(subject.polygon, outline).first >= kSameRegion &&
                       ownership.owned_bars(mode, subject.polygon, outline, Evidence::kRelaxedOwnership).has_value();
            };
            const std::optional<Quad> add_on = add_on_outline(other);
            // The add-on outline is sampled only when the read's own outline does not explain the
            // subject.
            if (explains(other.polygon) || (add_on && explains(*add_on))) {
                keep[i] = false;
                break;
            }
        }
    }
    std::vector<Read<T>> out;
    out.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (keep[i]) out.push_back(std::move(kept[i]));
    return out;
}

template <class T>
std::vector<Read<T>> footprint_stage(std::vector<Read<T>> reads, const sampling::ImageView& image, bool record_areas,
                                     bool write_footprints) {
    Evidence evidence{image, kFootprintBudget};
    struct Entry {
        // An index into reads, which stays valid because the stage sorts the separate order list
        // and moves reads out only at the end.
        std::size_t read;
        area::Area area;
    };
    std::vector<Entry> areas;
    std::vector<bool> keep(reads.size(), true);
    std::vector<bool> grown(reads.size(), false);
    std::vector<std::size_t> order(reads.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reads[a].support > reads[b].support; });

    // Applies even when the texts differ: a read with another add-on or other flags is not taken
    // as a ghost, however strong the owner.
    const auto same_flags = [](const Fields& a, const Fields& b) {
        return a.ean_add_on == b.ean_add_on && a.gs1 == b.gs1 && a.reader_initialization == b.reader_initialization;
    };
    for (const std::size_t m : order) {
        Read<T>& read = reads[m];
        if (!Fields::supported(read)) continue;
        // A read inside the footprint of a stronger read is its ghost when it names the same
        // symbol, or whatever it names when that read has real support.
        const bool owned = std::any_of(areas.begin(), areas.end(), [&](const Entry& e) {
            const Read<T>& owner = reads[e.read];
            // An owner with support 3 can drop a read of other text with support 3 or less, while
            // one with support 2 can drop only its own symbol. The area test comes last, after the
            // plain comparisons.
            return same_flags(owner, read) &&
                   (Fields::same_symbol(owner, read) || (owner.support > 2 && owner.support >= read.support)) &&
                   e.area.owns(read.polygon);
        });
        if (owned) {
            keep[m] = false;
            continue;
        }
        std::optional<area::Area> grown_area = area::grow(evidence, read.polygon);
        // Without an area the read is kept but not marked as grown, so the display measurement
        // below gets a try at its outline.
        if (!grown_area) continue;
        bool absorbed = false;
        for (Entry& e : areas) {
            Read<T>& owner = reads[e.read];
            if (Fields::same_symbol(owner, read) && same_flags(owner, read) && e.area.adjoins(*grown_area, evidence)) {
                // The owner's area grows with each piece, so the ownership and adjoining tests of
                // later reads see the enlarged area.
                e.area.absorb(*grown_area);
                if (write_footprints) owner.polygon = e.area.quad;
                keep[m] = false;
                absorbed = true;
                break;
            }
        }
        if (absorbed) continue;
        if (write_footprints) read.polygon = grown_area->quad;
        // Without record_areas this list stays empty, so neither the ghost test nor the joining
        // can drop a read, and the stage changes outlines at most.
        if (record_areas) areas.push_back(Entry{m, *grown_area});
        grown[m] = true;
    }
    if (write_footprints) {
        for (std::size_t i = 0; i < reads.size(); ++i) {
            if (!keep[i] || grown[i] || !Fields::supported(reads[i])) continue;
            // Draws on what growing left of the footprint budget; when nothing can be measured the
            // read keeps its earlier outline.
            if (const auto q = footprint::display::measure(evidence, reads[i].polygon)) reads[i].polygon = *q;
        }
    }
    std::vector<Read<T>> out;
    out.reserve(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i)
        if (keep[i]) out.push_back(std::move(reads[i]));
    return out;
}

// The templates are defined in this source file, so other files can link only against the payload
// types listed here; a new payload type needs its own instantiations.
template std::vector<Read<read::Read>> merge_passes(const Mode&, std::vector<Read<read::Read>>,
                                                    const sampling::ImageView&);
template std::vector<Read<frame::Barcode>> merge_passes(const Mode&, std::vector<Read<frame::Barcode>>,
                                                        const sampling::ImageView&);
template std::vector<Read<read::Read>> footprint_stage(std::vector<Read<read::Read>>, const sampling::ImageView&,
                                                       bool, bool);
template std::vector<Read<frame::Barcode>> footprint_stage(std::vector<Read<frame::Barcode>>,
                                                           const sampling::ImageView&, bool, bool);

std::vector<Read<read::Read>> consolidate(std::vector<Read<read::Read>> reads, const sampling::ImageView& image) {
    return merge_passes(kLow, std::move(reads), image);
}

std::vector<Read<read::Read>> trace_footprints(std::vector<Read<read::Read>> reads, const sampling::ImageView& image,
                                               bool record_areas) {
    return footprint_stage(std::move(reads), image, record_areas, kWriteFootprints);
}

std::vector<read::Read> merge_reads(const Mode& mode, std::vector<read::Read> reads, const sampling::ImageView& image,
                                    bool code93_selected, bool write_footprints) {
    auto wrapped = merge_passes(mode, wrap_reads(std::move(reads), code93_selected), image);
    // Areas are recorded even when footprints are not written, so ghosts and adjoining repeats are
    // still dropped.
    return unwrap_reads(footprint_stage(std::move(wrapped), image, kRecordAreas, write_footprints));
}

std::vector<read::Read> merge_output(std::vector<read::Read> reads, const sampling::ImageView& image) {
    auto wrapped = consolidate(wrap_reads(std::move(reads), kWithoutCode93), image);
    return unwrap_reads(trace_footprints(std::move(wrapped), image, kRecordAreas));
}

std::vector<read::Read> merge_fast(std::vector<read::Read> reads, const sampling::ImageView& image) {
    auto wrapped = consolidate(wrap_reads(std::move(reads), kWithoutCode93), image);
    bool pair = false;
    for (std::size_t i = 0; i < wrapped.size() && !pair; ++i)
        for (std::size_t j = 0; j < i && !pair; ++j) pair = Fields::same_symbol(wrapped[j], wrapped[i]);
    if (pair) {
        // The second run tests the traced outlines, which may now meet where the first ones did
        // not, and starts with fresh budgets because merge_passes creates its own.
        wrapped = consolidate(trace_footprints(std::move(wrapped), image, kRecordAreas), image);
    } else {
        wrapped = trace_footprints(std::move(wrapped), image, kNoAreas);
    }
    return unwrap_reads(std::move(wrapped));
}

void merge_primary(const Mode& mode, std::vector<frame::Barcode>& barcodes, const sampling::ImageView& image) {
    if (barcodes.empty()) return;
    // The caller's vector is moved from here and refilled by the assignment below.
    auto wrapped = merge_passes(mode, wrap_barcodes(std::move(barcodes)), image);
    barcodes = unwrap_barcodes(footprint_stage(std::move(wrapped), image, kRecordAreas, kWriteFootprints));
}

}  // namespace brontive::linear_duplicates
