// The passes the fronts' linear recoveries have in common. Each recovery sweeps localisation
// proposals again with the fast linear path: the bar codes on every proposal, the short retail
// codes on restored lines and the retail codes on inverted lines while nothing is read, and the
// bar codes once more where no read lies yet, reconciled with the reads already there. The
// fronts order these passes and add their own around them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/records.h"
#include "engine/fast_linear/line.h"
#include "engine/fast_linear/recovery.h"
#include "engine/linear_duplicates/mode.h"
#include "engine/reads/read.h"
#include "support/expected.h"

namespace brontive::formats {

// Format and text of every key that occurs more than once among the reads, once each, in order
// of first occurrence.
std::vector<std::pair<std::string, std::string>> repeated_keys(std::span<const read::Read> reads);
// The reads whose (format, text) is not listed.
std::vector<read::Read> drop_listed_reads(std::vector<read::Read> reads,
                                          std::span<const std::pair<std::string, std::string>> keys);

// The first `limit` proposals, in order, whose four corners do not all lie in one read's polygon.
std::vector<Envelope> uncovered_proposals(std::span<const Envelope> proposals, std::span<const read::Read> reads,
                                          std::size_t limit);

namespace linear_recovery {

// Whether the polygons of two reads overlap (any part of the smaller one's area).
bool overlaps(const read::Read& a, const read::Read& b);

// The symbologies swept on every proposal: the bar codes and DataBar as selected, and UPC-E or
// DataBar Expanded when selected alone.
std::uint32_t everywhere_mask(std::uint32_t mask) noexcept;

// The first n proposals (all of them when there are fewer).
inline std::span<const Envelope> leading(std::span<const Envelope> proposals, std::size_t n) {
    return proposals.first(std::min(n, proposals.size()));
}

// Runs body(sampler) for one image inside the sampler's source-line cache scope when the mode's
// core keeps a cache (its record says whether the scope caches at all), and plainly otherwise.
// The scope is closed on every path, so no line of this image reaches the next.
template <fast_linear::Mode L, class Body>
auto in_source_cache(fast_linear::Sampler<L>& sampler, const sampling::ImageView& image, Body&& body)
    -> decltype(body(sampler)) {
    if constexpr (L.core.line_cache != sampling::LineCache::Unused) {
        std::optional<decltype(body(sampler))> result;
        sampler.with_source_cache(image, [&](auto& s) { result.emplace(body(s)); });
        return std::move(*result);
    } else {
        return body(sampler);
    }
}

// The stripe detector's proposals for a request without a pipeline result, after the layout
// check of the image; or the error of either.
template <stripes::Mode S>
Expected<std::vector<Envelope>, sampling::Error> stripe_proposals(stripes::Detector& detector,
                                                                  const sampling::ImageView& image);

// One recovery's shared working state: the front's read list, extended in place, and the regions
// its passes give, gathered for the front when it keeps regions.
template <fast_linear::Mode L>
struct Passes {
    const sampling::ImageView& image;
    fast_linear::Sampler<L>& sampler;
    const linear_duplicates::Mode& merge_mode;
    bool keep_regions;
    std::vector<read::Read>& reads;
    std::vector<read::Region> regions{};

    // One proposal recovery; its regions join `regions`.
    Expected<std::vector<read::Read>, sampling::Error> recover(std::span<const Envelope> proposals,
                                                               std::uint32_t formats,
                                                               const fast_linear::Variant& variant);

    // EAN-8 and UPC-E on restored lines of the first 4 proposals. A read is taken, in order, when
    // its support is at least 4 and it overlaps no read of the list (those taken just before
    // included). With `drop_repeats` the
    // reads are merged first and a key read twice is dropped in all its copies: one short code
    // seen at two places is a guess.
    std::optional<sampling::Error> short_codes(std::span<const Envelope> proposals, std::uint32_t formats,
                                               bool drop_repeats);

    // A recovery whose merged reads are taken only when they agree on one symbol of support 4 or
    // more.
    std::optional<sampling::Error> single_agreed(std::span<const Envelope> proposals, std::uint32_t formats,
                                                 const fast_linear::Variant& variant);

    // Whether a new read only repeats what an earlier read of the list already explains.
    using Explained = std::function<bool(const read::Read& fresh, std::span<const read::Read> earlier)>;

    // Code 128, Code 39, ITF and Code 93 on the first `limit` proposals no read covers, the new
    // reads reconciled with the list and the list merged (`code93` lets Code 93 reads take part).
    // A new read that `explained` (when given) accepts is demoted to a region beforehand. Answers
    // the regions of the reconciliation and the demoted reads, which the front adds after its
    // finishing steps.
    Expected<std::vector<read::Region>, sampling::Error> uncovered_bars(std::span<const Envelope> proposals,
                                                                        std::uint32_t formats, std::size_t limit,
                                                                        bool code93, const Explained& explained = {});

    std::vector<read::Read> merge(std::vector<read::Read> list, bool code93) const;
};

// short_codes' drop_repeats by name.
inline constexpr bool kDropRepeats = true;
inline constexpr bool kKeepRepeats = false;

}  // namespace linear_recovery
}  // namespace brontive::formats
