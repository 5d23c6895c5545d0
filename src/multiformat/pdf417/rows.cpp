/*
 * Reads PDF417 symbols along sampled rows and columns of a gray image. detect_axes runs
 * AxisScan::pass for each axis and threshold mode; a pass turns lines into run widths, and
 * LineReading tries to read a symbol row from the bars found there. Rows of like geometry collect
 * in groups, and finish_group votes the matrix size from the indicators, fills the cells by vote,
 * corrects and decodes them. The passes share one AxisScan, so a symbol decoded in an earlier pass
 * suppresses its repeat in a later one. LineEdges stores the edges of thresholded lines in one
 * flat vector for later lookup.
 */
#include "multiformat/pdf417/rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "multiformat/pdf417/codewords.h"
#include "multiformat/pdf417/decode.h"
#include "multiformat/pdf417/rotated_rows.h"
#include "multiformat/reed_solomon/reed_prime.h"
#include "multiformat/thresholds/thresholds.h"

namespace brontive::multiformat::pdf417 {

namespace {

// Bounds the walk in read_row; it lies above the 30 columns that group_metadata accepts.
constexpr std::size_t kMaxDataPerRow = 32;
constexpr std::size_t kMinRuns = 25;  // start, left indicator, one codeword, stop

// Compares nine runs, bar first, with the stop pattern's widths, which add up to 18 modules; `w`
// must hold at least nine.
bool stop_widths_pass(std::span<const float> w) {
    static constexpr std::array<float, 9> kModules = {7, 1, 1, 3, 1, 1, 1, 2, 1};
    float sum = 0.0f;
    for (std::size_t i = 0; i < 9; ++i) sum += w[i];
    const float m = sum / 18.0f;
    // The negated comparison also turns away NaN, and passing it means `sum` is positive for the
    // division at the end.
    if (!(m >= 0.65f)) return false;
    float deviation = 0.0f;
    for (std::size_t i = 0; i < 9; ++i) {
        float diff = std::fabs(w[i] - m * kModules[i]);
        if (!(diff <= m)) return false;
        deviation += diff;
    }
    // Besides the limit of one module per run, the deviations together must stay below 18% of the
    // width, about 3.2 modules.
    return deviation / sum < 0.18f;
}

// Keeps a data entry only when it was read in the row's cluster.
std::vector<std::optional<std::uint64_t>> row_entries(const std::vector<std::optional<SymbolCharacter>>& data,
                                                      std::uint64_t cluster) {
    // An entry that is dropped leaves a nullopt in its place, so the size still tells the row's
    // column count and later entries keep their column.
    std::vector<std::optional<std::uint64_t>> out;
    out.reserve(data.size());
    for (const auto& s : data) {
        if (s && s->cluster == cluster) out.emplace_back(s->codeword);
        else out.emplace_back(std::nullopt);
    }
    return out;
}

// One line in one reading direction. The spans view buffers that the pass reuses, so a reading
// must not outlive its direction's turn; `offsets` has one entry more than `runs`.
struct LineReading {
    std::span<const float> runs;
    std::span<const std::uint64_t> offsets;  // in reading order
    float length = 0.0f;
    float line = 0.0f;
    bool reversed = false;

    // Converts a span of reading-order offsets to forward coordinates and records the row.
    void record(Row row, std::size_t first_offset, std::size_t last_offset, std::vector<Row>& out) const {
        float start = static_cast<float>(offsets[first_offset]);
        float end = static_cast<float>(offsets[last_offset]);
        // Reading backwards swaps the ends as well as mirroring them: on a line of length 100,
        // offsets 10 to 40 become 60 to 90.
        if (reversed) {
            row.start = length - end;
            row.end = length - start;
        } else {
            row.start = start;
            row.end = end;
        }
        row.line = line;
        out.push_back(std::move(row));
    }

    // Reads a row whose start pattern begins at run `a`, a bar with at least kMinRuns runs from it
    // on. Runs a to a + 7 are the start, the next eight the left indicator, and each further eight
    // a character. One call can add several rows: a compact one wherever a lone stop bar seems to
    // follow, then a full one.
    void read_row(std::size_t a, std::vector<Row>& out) const {
        if (!start_widths_pass(runs.subspan(a, 8))) return;
        const auto left = symbol(runs.subspan(a + 8, 8));
        std::vector<std::optional<SymbolCharacter>> data;
        std::size_t k = a + 16;
        // A character needs its eight runs plus the bar after them, which is the least a compact
        // stop takes.
        while (data.size() < kMaxDataPerRow && k + 9 <= runs.size()) {
            const auto s = symbol(runs.subspan(k, 8));
            // The full stop is tried before the character counts as data; otherwise the right
            // indicator would be stored as one more column.
            if (runs.size() >= k + 17 && stop_widths_pass(runs.subspan(k + 8, 9))) {
                // s is the right row indicator; the row ends here whether or not it is kept.
                if ((left || s) && k > a + 16) {
                    // The left indicator sets the cluster when it was read. A right one that
                    // disagrees drops the row, as nothing tells which of the two is right.
                    const std::uint64_t cluster = left ? left->cluster : s->cluster;
                    if (!s || s->cluster == cluster) {
                        Row row;
                        if (left) row.left = left->codeword;
                        if (s) row.right = s->codeword;
                        row.cluster = cluster;
                        row.codewords = row_entries(data, cluster);
                        record(std::move(row), a, k + 17, out);
                    }
                }
                return;
            }
            data.push_back(s);
            // A compact row has no right indicator, so it needs the left one to be placed in the
            // matrix.
            if (left) {
                float sum = 0.0f;
                for (std::size_t i = k; i < k + 8; ++i) sum += runs[i];
                // A character is 17 modules wide, which gives the module size next to the possible
                // stop bar.
                const float m = sum / 17.0f;
                const float bar = runs[k + 8];
                const bool last = runs.size() == k + 9;
                // The compact stop is a bar of about one module followed by a wide space or the
                // end of the line. The walk goes on after a match, since a data character can
                // begin with a similar bar and space.
                if (bar >= 0.5f * m && bar <= 1.8f * m && (last || runs[k + 9] >= 1.75f * m)) {
                    Row row;
                    row.left = left->codeword;
                    row.cluster = left->cluster;
                    row.codewords = row_entries(data, left->cluster);
                    record(std::move(row), a, k + 9, out);
                }
            }
            if (runs.size() < k + 17) break;
            k += 8;
        }
    }
};

bool same_symbol_geometry(const Row& last, const Row& row) {
    // Tolerances scale with the new row's length: at 200 pixels, either end may shift by less than
    // 30 and the line gap must be below 40.
    const float len = row.end - row.start;
    return last.codewords.size() == row.codewords.size() && std::fabs(row.start - last.start) < 0.15f * len &&
           std::fabs(row.end - last.end) < 0.15f * len && row.line - last.line < 0.2f * len;
}

// Row number that an indicator tells, with the row's cluster.
std::uint64_t indicated_row(std::uint64_t indicator, std::uint64_t cluster) {
    // Each step of 30 in the indicator covers three rows, one per cluster: indicator 65 in cluster
    // 1 gives 65 / 30 * 3 + 1 = 7, counted from zero.
    return indicator / 30 * 3 + cluster;
}

// State shared by the passes over one image. It refers to the caller's regions and detections,
// which must outlive it.
struct AxisScan {
    std::span<const std::uint8_t> gray;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    regions::Regions& regions;
    std::vector<Detection>& found;
    LineEdges* line_edges;  // where the lines thresholded are kept, when given
    // The columns scanned, once gathered; not zeroed first, as the gathering writes every byte.
    std::unique_ptr<std::uint8_t[]> gathered{};
    // Zero until the first column pass; a matching count tells the next mode's pass that the
    // columns are already there.
    std::uint64_t gathered_lines = 0;

    // Reports a group as a region and, if its codewords decode, as a detection. The two are
    // independent: a region stays even when the correction or decoding below fails.
    void finish_group(const std::vector<Row>& group, bool columns) {
        float start_min = std::numeric_limits<float>::infinity();
        float end_max = -std::numeric_limits<float>::infinity();
        float line_min = std::numeric_limits<float>::infinity();
        float line_max = -std::numeric_limits<float>::infinity();
        bool any_right = false;
        for (const Row& row : group) {
            start_min = std::fmin(start_min, row.start);
            end_max = std::fmax(end_max, row.end);
            line_min = std::fmin(line_min, row.line);
            line_max = std::fmax(line_max, row.line);
            any_right = any_right || row.right.has_value();
        }
        const std::array<std::array<float, 2>, 4> corners = {{{start_min, line_min},
                                                              {end_max, line_min},
                                                              {end_max, line_max},
                                                              {start_min, line_max}}};
        // Along a column the position is y and the line index is x, so the pair is swapped to keep
        // the quad in x, y order.
        Quad quad{};
        for (std::size_t i = 0; i < 4; ++i) {
            quad[2 * i] = columns ? corners[i][1] : corners[i][0];
            quad[2 * i + 1] = columns ? corners[i][0] : corners[i][1];
        }

        // A right indicator was read only next to a full stop pattern, which is evidence enough.
        // Compact rows rest on a single thin bar, so they need the strict vote and more than half
        // of the rows fitting its result.
        if (any_right) {
            regions.add("PDF417", quad, group.size(), 1.0f);
        } else if (auto strict = group_metadata(group, kStrictVote)) {
            std::size_t agreeing = 0;
            for (const Row& row : group) {
                if (row.left && row.codewords.size() == strict->columns &&
                    indicated_row(*row.left, row.cluster) < strict->rows) {
                    ++agreeing;
                }
            }
            if (2 * agreeing > group.size()) regions.add("PDF417", quad, group.size(), 1.0f);
        }

        // Decoding can start from the weaker vote because the error correction and the length
        // check still have to agree.
        const auto meta = group_metadata(group, kPlainVote);
        if (!meta) return;
        const std::uint64_t cells_count = meta->rows * meta->columns;
        std::vector<std::map<std::uint64_t, std::uint64_t>> cells(cells_count);
        for (const Row& row : group) {
            const std::optional<std::uint64_t> indicator = row.left ? row.left : row.right;
            if (!indicator) continue;
            const std::uint64_t r = indicated_row(*indicator, row.cluster);
            if (r >= meta->rows || row.codewords.size() != meta->columns) continue;
            // Both indicators of a row carry the same row triple in their quotient by 30; a
            // mismatch means one was misread, so the row casts no votes.
            if (row.left && row.right && *row.left / 30 != *row.right / 30) continue;
            for (std::size_t i = 0; i < row.codewords.size(); ++i) {
                // Cells lie row by row: with 4 columns, entry 1 of row 2 votes in cell 2 * 4 + 1 =
                // 9.
                if (row.codewords[i]) ++cells[r * meta->columns + i][*row.codewords[i]];
            }
        }
        std::vector<std::uint64_t> erasures;
        std::vector<std::uint64_t> codewords = resolve_cells(cells, erasures);
        const auto correction = reed_prime::correct(codewords, meta->ec, erasures);
        if (!correction.ok) return;
        const std::uint64_t n = codewords[0];
        // The first codeword counts the data codewords, itself included. For 10 rows of 4 columns
        // with 8 check codewords it must be 32; below 2 there is no content.
        if (n != cells_count - meta->ec || n < 2) return;
        auto decoded = decode_codewords(codewords, n);
        if (!decoded) return;

        // The same text with its first corner within 30% of the symbol's extent is the same symbol
        // met again, in another mode for instance. Equal symbols further apart are both kept.
        const float reach = 0.3f * (end_max - start_min);
        for (const Detection& d : found) {
            if (d.text == decoded->text && std::hypot(d.polygon[0] - quad[0], d.polygon[1] - quad[1]) < reach) return;
        }
        Detection detection;
        detection.format = "PDF417";
        detection.text = std::move(decoded->text);
        detection.bytes = std::move(decoded->bytes);
        detection.polygon = quad;
        detection.support = group.size();
        detection.error = static_cast<float>(correction.corrected);
        detection.reader_initialization = decoded->reader_initialization;
        found.push_back(std::move(detection));
    }

    // Scans one axis in one threshold mode. Groups live only for this pass, so readings from
    // different modes or axes never vote together.
    void pass(bool columns, std::uint64_t mode, std::uint64_t lines) {
        const std::uint64_t along = columns ? height : width;
        const std::uint64_t across = columns ? width : height;
        // Rounding down can sample more lines than asked for: 1000 across with 300 lines gives
        // step 3 and 334 lines. Zero asks for every line.
        const std::uint64_t step = std::max<std::uint64_t>(lines == 0 ? across : across / lines, 1);
        std::vector<std::vector<Row>> groups;
        // The last line thresholded, read in place: the image's rows and the gathered columns
        // stay put for the whole pass.
        std::span<const std::uint8_t> previous;
        std::vector<std::uint8_t> binary;
        std::array<std::vector<std::uint64_t>, 2> both_offsets;  // read forwards, backwards
        std::vector<float> edges, runs;
        std::vector<Row> line_rows;
        bool have_previous = false;
        // Columns, which would touch a new cache line per sample, are gathered row by row of the
        // image, all at once for both modes' passes (no more bytes than the image holds); line
        // k of them is column (count - 1 - k) step. Rows are read in place.
        const std::uint64_t count = (across + step - 1) / step;
        if (columns && gathered_lines != count) {
            gathered = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(count * along));
            pdf_localize::gather_turned_rows(pdf_localize::TurnedRows{gray.data(), width, (count - 1) * step, step,
                                                                      count, along},
                                             gathered.get());
            gathered_lines = count;
        }
        for (std::uint64_t index = 0; index < across; index += step) {
            const std::span<const std::uint8_t> line =
                columns ? std::span<const std::uint8_t>(
                              gathered.get() + static_cast<std::size_t>((count - 1 - index / step) * along),
                              static_cast<std::size_t>(along))
                        : gray.subspan(static_cast<std::size_t>(index * width), width);
            // A skipped line leaves `previous` and the offsets as they were, so a later line equal
            // to the last thresholded one can still reuse them.
            if (uniform(line)) continue;
            // A line equal to the last one reuses its edges but is still read, and so its rows
            // still add votes.
            if (!have_previous || !std::equal(line.begin(), line.end(), previous.begin(), previous.end())) {
                threshold_into(line, mode, binary);
                previous = line;
                have_previous = true;
                // The edges of the line read backwards are its edges read forwards, mirrored
                // about its length and in reverse order.
                transition_offsets_into(binary, both_offsets[0]);
                const std::size_t count = both_offsets[0].size();
                both_offsets[1].resize(count);
                const std::uint64_t length = binary.size();
                const std::uint64_t* forward = both_offsets[0].data();
                std::uint64_t* backward = both_offsets[1].data();
                // For length 10, the offsets 0, 2, 7, 10 become 0, 3, 8, 10.
                for (std::size_t k = 0; k < count; ++k) backward[k] = length - forward[count - 1 - k];
            }
            if (line_edges != nullptr) {
                line_edges->keep(columns, mode, index, {both_offsets[0], binary.front() != 0, binary.back() != 0});
            }
            line_rows.clear();
            for (bool reversed : {false, true}) {
                const std::vector<std::uint64_t>& offsets = both_offsets[reversed ? 1 : 0];
                // Index of the first dark run in reading order; steps of two from there stay on
                // bars.
                const std::size_t j0 = (reversed ? binary.back() : binary.front()) != 0 ? 0 : 1;
                bool gate = false;
                // Edges are refined only if some bar looks like a start with enough runs after it.
                // Offsets outnumber runs by one, so this bound admits the same bars as the loop
                // over read_row.
                for (std::size_t j = j0; j + kMinRuns < offsets.size(); j += 2) {
                    if (start_in_reach(offsets, j) && accepted_start(offsets, j, line, reversed)) {
                        gate = true;
                        break;
                    }
                }
                if (!gate) continue;
                edges.resize(offsets.size());
                for (std::size_t k = 0; k < offsets.size(); ++k) edges[k] = refined_edge(offsets[k], line, reversed);
                runs.resize(offsets.size() - 1);
                // Widths come from the refined edges, while LineReading::record takes a row's ends
                // from the unrefined offsets.
                for (std::size_t k = 0; k + 1 < offsets.size(); ++k) runs[k] = edges[k + 1] - edges[k];
                LineReading reader{runs, offsets, static_cast<float>(along), static_cast<float>(index), reversed};
                for (std::size_t a = j0; runs.size() >= a + kMinRuns; a += 2) reader.read_row(a, line_rows);
            }
            for (Row& row : line_rows) {
                // Only a group's latest row is compared, which lets a slanted symbol drift from
                // line to line. Compact readings of different lengths from one start differ in
                // codeword count and so land in separate groups.
                auto it = std::find_if(groups.begin(), groups.end(),
                                       [&](const std::vector<Row>& g) { return same_symbol_geometry(g.back(), row); });
                if (it != groups.end()) it->push_back(std::move(row));
                else groups.push_back({std::move(row)});
            }
        }
        for (const auto& group : groups) {
            // Fewer than three rows are dropped, the smallest number a symbol can have.
            if (group.size() >= 3) finish_group(group, columns);
        }
    }
};

}  // namespace

// Each indicator carries, modulo 30, one of three values: kind 0 the row triples, kind 1 the
// correction level with the row remainder, kind 2 the columns. The cluster tells which kind, so
// rows from one cluster alone can't fill all three and give no result.
std::optional<Metadata> group_metadata(std::span<const Row> group, bool strict) {
    std::array<std::map<std::uint64_t, std::uint64_t>, 3> votes;
    for (const Row& row : group) {
        const std::uint64_t c = row.cluster % 3;
        if (row.left) votes[c][*row.left % 30 + (c == 2 ? 1 : 0)]++;
        if (row.right) {
            // The right indicator carries the kind before the left one's: in cluster 0 the left
            // tells the row triples and the right the columns.
            const std::uint64_t kind = (c + 2) % 3;
            votes[kind][*row.right % 30 + (kind == 2 ? 1 : 0)]++;
        }
    }
    std::array<std::uint64_t, 3> winner{};
    for (std::size_t kind = 0; kind < 3; ++kind) {
        if (votes[kind].empty()) return std::nullopt;
        std::uint64_t best_value = 0, best_count = 0, total = 0;
        for (const auto& [value, count] : votes[kind]) {
            total += count;
            if (count >= best_count) {  // ascending keys: ties go to the larger value
                best_value = value;
                best_count = count;
            }
        }
        // Three votes of five pass; three of six don't, nor does a single vote.
        if (strict && (best_count < 2 || best_count <= total - best_count)) return std::nullopt;
        winner[kind] = best_value;
    }
    Metadata meta;
    // Winners 3, 6 and 4 give 3 * 3 + 6 % 3 + 1 = 10 rows, 4 columns and level 6 / 3 = 2, hence 8
    // check codewords.
    meta.rows = 3 * winner[0] + winner[1] % 3 + 1;
    meta.columns = winner[2];
    const std::uint64_t level = winner[1] / 3;
    // A kind 1 value above 26 would mean a level above 8, the highest there is.
    if (meta.rows < 3 || meta.rows > 90 || meta.columns < 1 || winner[1] > 26 || meta.columns > 30 ||
        meta.rows * meta.columns > 928) {
        return std::nullopt;
    }
    meta.ec = std::uint64_t{1} << (level + 1);
    // At least one cell must remain for data.
    if (meta.ec >= meta.rows * meta.columns) return std::nullopt;
    return meta;
}

std::vector<std::uint64_t> resolve_cells(const std::vector<std::map<std::uint64_t, std::uint64_t>>& cells,
                                         std::vector<std::uint64_t>& erasures) {
    std::vector<std::uint64_t> out(cells.size(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].empty()) {
            erasures.push_back(i);
            continue;
        }
        std::uint64_t best_count = 0;
        for (const auto& [value, count] : cells[i]) {
            // Keys ascend, so equal counts end on the larger value: two votes each for 17 and 40
            // give 40.
            if (count >= best_count) {
                out[i] = value;
                best_count = count;
            }
        }
    }
    return out;
}

// The result views `offsets_`, which a later keep may reallocate. Equal begin and end mark an
// index that was passed over.
std::optional<LineEdges::Line> LineEdges::find(bool columns, std::uint64_t mode, std::uint64_t index) const {
    if (mode > 1) return std::nullopt;
    const std::vector<Kept>& lines = kept_[(columns ? 2 : 0) + mode];
    if (index >= lines.size() || lines[index].end == lines[index].begin) return std::nullopt;
    const Kept& k = lines[index];
    return Line{std::span<const std::uint64_t>(offsets_).subspan(k.begin, k.end - k.begin), k.first_dark, k.last_dark};
}

// The first line kept for a slot stays; later calls for it change nothing. `line.offsets` must lie
// outside `offsets_`, because a vector can't insert from its own range.
void LineEdges::keep(bool columns, std::uint64_t mode, std::uint64_t index, const Line& line) {
    if (mode > 1 || line.offsets.empty()) return;
    std::vector<Kept>& lines = kept_[(columns ? 2 : 0) + mode];
    // Indices skipped by the growth get begin and end 0, which find reads as nothing kept.
    if (index >= lines.size()) lines.resize(index + 1);
    if (lines[index].end != lines[index].begin) return;
    // The bounds are taken before the append, while the size of `offsets_` is still where this
    // line will begin.
    lines[index] = {offsets_.size(), offsets_.size() + line.offsets.size(), line.first_dark, line.last_dark};
    offsets_.insert(offsets_.end(), line.offsets.begin(), line.offsets.end());
}

std::vector<Detection> detect_axes(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, regions::Regions& regions, std::uint64_t lines,
                                   LineEdges* edges) {
    std::vector<Detection> found;
    // The zero tests come first so that the division is defined, and the division shows that width
    // * height can't overflow before it is computed.
    if (width == 0 || height == 0 || height > std::numeric_limits<std::uint64_t>::max() / width ||
        gray.size() < width * height) {
        return found;
    }
    AxisScan scan{gray, width, height, regions, found, edges};
    // Both modes of an axis run back to back, so the second column pass finds the columns gathered
    // by the first.
    for (bool columns : {false, true}) {
        for (std::uint64_t mode : {kThresholdOtsu, kThresholdLocalMean}) scan.pass(columns, mode, lines);
    }
    return found;
}

}  // namespace brontive::multiformat::pdf417
