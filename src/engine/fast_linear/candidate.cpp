// Refinement and confirmation of fast-path candidates.
#include "engine/fast_linear/candidate.h"

#include "core/modes.h"
#include "engine/modes.h"
#include "support/each_mode.h"
#include "support/format.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace brontive::fast_linear {

namespace {

bool three_line_class(std::string_view format) {
    return format::in(format, format::Codabar | format::Code39 | format::ITF);
}

// The length of the extended line at offset o.
double line_length(const Candidate& c, double o) { return distance(c.at(-0.15, o), c.at(1.15, o)); }

// Lines a read must have been seen on before it counts, by variant and symbology.
template <Mode M>
std::uint64_t base_requirement(const Candidate& c, const LineRead& e) {
    const Variant& v = c.variant;
    const std::string_view format = e.read.format;
    // Colour channel 0 is left out because plan_sampling reads it with the ordinary scaled
    // sampling.
    if (v.kind == Kind::Inverted || (v.kind == Kind::ColorLimited && v.channel != 0)) return 4;
    if (restores(v) && format::in(format, format::ITF | format::Code39)) return 4;
    if constexpr (M.ean13_plain_rule) {
        // Applies only when EAN-13 is the candidate's sole format. Two lines that read the text
        // before restoration are too few to keep the lower requirement; three are enough.
        if (restores(v) && c.formats == format::EAN13 && std::popcount(e.plain_lines) < 3)
            return 4;
    }
    return three_line_class(format) ? 3 : 2;
}

}  // namespace

std::uint64_t minimum_support(std::string_view format) { return three_line_class(format) ? 3 : 2; }

double quad_height(const Quad& q) {
    const Point top{(q[0].x + q[1].x) / 2, (q[0].y + q[1].y) / 2};
    const Point bottom{(q[3].x + q[2].x) / 2, (q[3].y + q[2].y) / 2};
    return distance(top, bottom);
}

read::Polygon line_read_polygon(const Candidate& c, const LineRead& e) {
    return Quad{{c.at(e.start, e.offset_min), c.at(e.end, e.offset_min), c.at(e.end, e.offset_max),
                 c.at(e.start, e.offset_max)}}
        .coordinates();
}

// One read with its class's support makes refinement unnecessary. Otherwise up to four read
// positions each get a line on either side, and dense lines follow if no read is then well enough
// supported over a large enough height.
template <Mode M>
std::uint64_t refine(Candidate& c, Sampler<M>& sampler, Refinement& state) {
    for (const LineRead& e : c.reads)
        if (e.read.support >= minimum_support(e.read.format)) return 0;

    const double height = quad_height(c.quad);
    struct Pair {
        double offset;
        double spacing;
    };
    // Positions are collected before any sampling, because sampling can append to `c.reads` and
    // would invalidate a loop over it.
    std::vector<Pair> pairs;
    for (const LineRead& e : c.reads) {
        if (pairs.size() == 4) break;
        // With a height of 100, a pitch of 2 gives 0.012 and is raised to 0.018, a pitch of 10
        // gives 0.06, and a pitch of 12 gives 0.072 and is skipped. A zero height gives infinity
        // and is skipped too.
        const double spacing = std::fmax(0.6 * e.pitch / height, 0.018);
        if (!(spacing <= 0.07)) continue;
        const bool known = std::any_of(pairs.begin(), pairs.end(),
                                       [&](const Pair& p) { return std::fabs(p.offset - e.offset_last) <= 1e-9; });
        if (!known) pairs.push_back({e.offset_last, spacing});
    }

    const std::uint64_t own_budget = c.budget;
    // Joining reads draws on `c.budget`, so the shared budget is lent to the candidate while these
    // lines run. What is left is written back before the candidate's own budget returns.
    c.budget = state.extra_budget;
    std::vector<double> sampled;
    for (const Pair& p : pairs) {
        if (state.extra_lines >= kMaxRefinementLines) break;
        sample_line_density<M>(c, sampler, kPlainLine, p.offset - p.spacing);
        sampled.push_back(p.offset - p.spacing);
        ++state.extra_lines;
        // Checked again between the two lines, as the shared limit can be reached halfway through
        // a pair.
        if (state.extra_lines < kMaxRefinementLines) {
            sample_line_density<M>(c, sampler, kPlainLine, p.offset + p.spacing);
            sampled.push_back(p.offset + p.spacing);
            ++state.extra_lines;
        }
    }
    state.extra_budget = c.budget;
    c.budget = own_budget;
    const std::uint64_t extra = sampled.size();
    if (extra == 0) return 0;

    // Three supporting lines that span at least one pitch across the symbol settle the matter
    // without dense lines.
    for (const LineRead& e : c.reads)
        if (e.read.support > 2 && e.pitch <= height * (e.offset_max - e.offset_min)) return extra;

    c.budget = state.dense_budget;
    // Reads that gain a line from here on are marked, which makes append_confirmed ask for four
    // lines.
    c.mark = 1;
    sampled.insert(sampled.end(), kStandardOffsets.begin(), kStandardOffsets.end());
    std::uint64_t dense = 0;
    for (double o : sampled) {
        if (state.dense_lines >= kMaxRefinementLines) break;
        // A length of 2700 gives 4050 and is sampled; 2731 gives 4096.5 and is passed over without
        // using up a dense line.
        if (!(1.5 * line_length(c, o) < 4096.0)) continue;
        sample_line_density<M>(c, sampler, kDenseLine, o);
        ++state.dense_lines;
        ++dense;
    }
    state.dense_budget = c.budget;
    c.budget = own_budget;
    return extra + dense;
}

template <Mode M>
void append_confirmed(Candidate&& candidate, bool confirm, std::vector<read::Read>& plain,
                      std::vector<read::Read>& confirmed, UnrestoredLines* unrestored) {
    Candidate c = std::move(candidate);
    const double height = quad_height(c.quad);
    for (LineRead& e : c.reads) {
        const std::uint64_t w = base_requirement<M>(c, e);
        // An unmarked read that needs 2 lines on an unrefined candidate needs 3 on a refined one.
        const std::uint64_t needed = !confirm ? w : (e.marked ? 4 : std::max<std::uint64_t>(w, 3));
        if (e.read.support < needed) continue;
        const auto unrestored_lines = static_cast<std::uint64_t>(std::popcount(e.plain_lines));
        if (!confirm) {
            e.read.polygon = line_read_polygon(c, e);
            plain.push_back(std::move(e.read));
            if (unrestored) unrestored->plain.push_back(unrestored_lines);
            continue;
        }
        // The lines must also be spread out: offsets 0.29 to 0.36 on a height of 100 cover 7, too
        // little for a pitch of 8.
        if (!(height * (e.offset_max - e.offset_min) >= e.pitch)) continue;
        e.read.polygon = line_read_polygon(c, e);
        // Confirmed reads report the base requirement, not the lines counted: one seen on 6 lines
        // with a requirement of 2 reports 2. Plain reads keep their count.
        e.read.support = w;
        confirmed.push_back(std::move(e.read));
        if (unrestored) unrestored->confirmed.push_back(unrestored_lines);
    }
}

#define BRONTIVE_FAST_LINEAR_CANDIDATE(M)                                                           \
    template std::uint64_t refine<M>(Candidate&, Sampler<M>&, Refinement&);                         \
    template void append_confirmed<M>(Candidate&&, bool, std::vector<read::Read>&, std::vector<read::Read>&, \
                                      UnrestoredLines*);
BRONTIVE_EACH_MODE(BRONTIVE_FAST_LINEAR_CANDIDATE)
#undef BRONTIVE_FAST_LINEAR_CANDIDATE

}  // namespace brontive::fast_linear
