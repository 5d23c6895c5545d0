/*
 * Builds the report by appending to strings: frame_json() writes the frame's own counters, then
 * calls barcode_json() and candidate_json() for the entries of its two lists, and these write
 * digits, outlines and counters through the smaller functions. key(), unsigned_value() and
 * bool_value() add no comma, so each caller places separators and braces itself, and the order of
 * the statements is the order of the keys in the output. Moving a statement therefore changes the
 * text, and its comma has to move with it.
 */
#include "core/region_json/frame_json.h"

#include "core/modes.h"
#include "core/sampling/transform.h"
#include "support/each_mode.h"
#include "support/json_text.h"

namespace brontive::region_json {

namespace {

namespace cs = candidate_scanner;

// The name goes out without escaping, so it must hold no quote, backslash or control character.
void key(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

void unsigned_value(std::string& out, std::string_view name, std::uint64_t value) {
    key(out, name);
    json_text::append_integer(out, value);
}

void bool_value(std::string& out, std::string_view name, bool value) {
    key(out, name);
    out += value ? "true" : "false";
}

}  // namespace

std::string polygon_json(const Quad& quad) {
    // The parentheses matter: with braces, 1 and '[' would be taken as a list of two characters.
    std::string out(1, '[');
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) out += ", ";
        out += '[';
        json_text::append_list_number(out, quad[i].x);
        out += ", ";
        json_text::append_list_number(out, quad[i].y);
        out += ']';
    }
    out += ']';
    return out;
}

namespace {

// "text", "polygon", "support", "axis", without the braces.
void read_keys(std::string& out, const cs::Digits& digits, const Quad& quad, std::uint64_t support,
               std::uint64_t axis) {
    key(out, "text");
    out += '"';
    // Digits are stored as numbers, not characters: 7 becomes '0' + 7 = '7'. Values must stay
    // within 0 to 9, as 10 would come out as ':'. The sum is an int, hence the cast back to char.
    for (std::uint8_t d : digits) out += static_cast<char>('0' + d);
    out += "\",";
    key(out, "polygon");
    out += polygon_json(quad);
    out += ',';
    unsigned_value(out, "support", support);
    out += ',';
    unsigned_value(out, "axis", axis);
}

}  // namespace

std::string finite_json(double value) {
    std::string out;
    json_text::append_plain_number(out, value);
    return out;
}

std::string point_json(const Point& p) {
    std::string out(1, '[');
    json_text::append_plain_number(out, p.x);
    out += ',';
    json_text::append_plain_number(out, p.y);
    out += ']';
    return out;
}

std::string coverage_json(const Quad& quad) {
    std::string out = "[";
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) out += ',';
        out += point_json(quad[i]);
    }
    out += ']';
    return out;
}

std::string detection_json(const cs::Track& track) {
    std::string out = "{";
    read_keys(out, track.digits, track.polygon, track.support, track.axis);
    out += '}';
    return out;
}

std::string barcode_json(const frame::Barcode& barcode) {
    std::string out = "{";
    read_keys(out, barcode.digits, barcode.polygon, barcode.support, barcode.axis);
    out += ',';
    key(out, "candidate_indices");
    out += '[';
    for (std::size_t i = 0; i < barcode.candidate_indices.size(); ++i) {
        // This list has a blank after the comma, unlike the lists of barcodes, candidates and
        // detections. An empty list gives [].
        if (i > 0) out += ", ";
        json_text::append_integer(out, barcode.candidate_indices[i]);
    }
    out += "]}";
    return out;
}

template <cs::Mode M>
std::string work(const cs::Work<M>& counters) {
    std::string out = "{";
    // for_each_reported decides which counters appear, so there is no index to test; the flag puts
    // a comma before each entry but the first, and no entries at all give {}.
    bool first = true;
    cs::for_each_reported(counters, [&](std::string_view name, std::uint64_t value) {
        if (!first) out += ',';
        first = false;
        unsigned_value(out, name, value);
    });
    out += '}';
    return out;
}

template <cs::Mode M>
std::string candidate_json(const cs::Candidate<M>& candidate) {
    std::string out = "{";
    unsigned_value(out, "candidate_index", candidate.candidate_index);
    out += ',';
    key(out, "coverage");
    out += coverage_json(candidate.coverage);
    out += ',';
    bool_value(out, "error", candidate.sampling_error);
    out += ',';
    key(out, "error_detail");
    // Geometry is tested first, so a coverage without a transform is reported as invalid_geometry
    // even when sampling_error is set too. The transform is computed just for this test and then
    // dropped. The "error" key above carries sampling_error alone.
    if (!scan::transform(candidate.coverage)) {
        out += "\"invalid_geometry\"";
    } else if (candidate.sampling_error) {
        out += "\"sampling_error\"";
    } else {
        out += "null";
    }
    out += ',';
    bool_value(out, "unfinished", cs::unfinished(candidate));
    out += ',';
    key(out, "ms");
    json_text::append_plain_number(out, candidate.ms);
    out += ',';
    key(out, "work");
    out += work(candidate.work);
    out += ',';
    key(out, "detections");
    out += '[';
    for (std::size_t i = 0; i < candidate.tracks.size(); ++i) {
        if (i > 0) out += ',';
        out += detection_json(candidate.tracks[i]);
    }
    out += "],";
    key(out, "observations");
    // The list is written empty whatever the candidate holds; frame_json() reports the number of
    // observations instead.
    out += "[]}";
    return out;
}

template <cs::Mode M>
std::string frame_json(const frame::Frame<M>& frame) {
    std::string out = "{";
    bool_value(out, "unfinished", frame.unfinished);
    out += ',';
    std::uint64_t observations = 0;
    // Summed over the candidates, so 2, 0 and 5 observations give an observationCount of 7, next
    // to observationsIncluded, which is fixed at false.
    for (const auto& c : frame.candidates) observations += c.observations.size();
    key(out, "diagnostics");
    out += '{';
    bool_value(out, "observationsIncluded", false);
    out += ',';
    unsigned_value(out, "observationCount", observations);
    out += "},";
    key(out, "reconciliation");
    out += '{';
    unsigned_value(out, "comparisons", frame.comparisons);
    out += ',';
    unsigned_value(out, "merged", frame.merged);
    out += ',';
    unsigned_value(out, "ambiguous", frame.ambiguous);
    out += ',';
    unsigned_value(out, "conflicting", frame.conflicting);
    out += ',';
    unsigned_value(out, "pending_observations", frame.pending_observations);
    out += ',';
    bool_value(out, "truncated", frame.truncated);
    out += ',';
    unsigned_value(out, "source_pairs", frame.source_pairs);
    out += ',';
    unsigned_value(out, "source_matches", frame.source_matches);
    out += ',';
    unsigned_value(out, "source_pixels", frame.source_pixels);
    out += ',';
    unsigned_value(out, "source_capped", frame.source_capped);
    out += ',';
    unsigned_value(out, "pending_coverage_checks", frame.pending_coverage_checks);
    out += ',';
    unsigned_value(out, "pending_quarantined", frame.pending_quarantined);
    out += ',';
    unsigned_value(out, "optional_identity_deferred", frame.optional_identity_deferred);
    // The condition depends on M, so for a mode without the source cache this block is discarded
    // at compile time: the key is left out, and Frame<M> need not have the member.
    if constexpr (frame::kSourceCache<M>) {
        out += ',';
        unsigned_value(out, "source_cache_hits", frame.source_cache_hits);
    }
    out += "},";
    key(out, "barcodes");
    out += '[';
    for (std::size_t i = 0; i < frame.barcodes.size(); ++i) {
        if (i > 0) out += ',';
        out += barcode_json(frame.barcodes[i]);
    }
    out += "],";
    key(out, "candidates");
    out += '[';
    for (std::size_t i = 0; i < frame.candidates.size(); ++i) {
        if (i > 0) out += ',';
        out += candidate_json(frame.candidates[i]);
    }
    out += "]}";
    return out;
}

// The template bodies are visible only in this source file, so callers that include the header
// link against the instantiations made here. A new function template declared in the header needs
// its own line in this macro.
#define BRONTIVE_REGION_JSON(M)                                          \
    template std::string work<M>(const cs::Work<M>&);                    \
    template std::string candidate_json<M>(const cs::Candidate<M>&);     \
    template std::string frame_json<M>(const frame::Frame<M>&);
// Expands the macro once for each mode the list supplies; a mode absent from it would compile in a
// caller but fail to link.
BRONTIVE_EACH_MODE_IN(cs, BRONTIVE_REGION_JSON)
#undef BRONTIVE_REGION_JSON

}  // namespace brontive::region_json
