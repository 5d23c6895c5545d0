/*
 * Searches run lists for EAN-8 and UPC-E windows and passes what it decodes to `insert`. The main
 * path takes a bar as a possible start, checks the space before it, the module size and both quiet
 * zones, then decodes the widths forward and reversed. A separate fallback hands all widths to the
 * general linear decoder and maps its run indices back to the profile. Both paths drop spans that
 * meet an EAN-13 read or conflict. Because `insert` weighs each read against those already stored,
 * the order of searches on one list can affect the outcome.
 */
#include "core/multi_profile/retail_short/run_search.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/multi_profile/retail_short/widths.h"
#include "support/format.h"
#include "multiformat/linear/linear.h"

namespace brontive::multi_profile::retail_short {

namespace {

constexpr std::uint32_t kShortKinds = kEan8Kind | kUpcEKind;

// Reads from the general decoder above this error are not worth a second look.
constexpr float kMaxLegacyError = 0.14f;
// Stored for every legacy read whatever error the decoder measured, so an agreeing width-decoded
// read replaces it only with an error below 0.12.
constexpr float kLegacyError = 0.12f;

// These overloads are the only place where the two run types differ; the templates below reach
// edges through them alone.
double start_of(const Run& r) { return static_cast<double>(r.start); }
double end_of(const Run& r) { return static_cast<double>(r.end); }
double start_of(const SubsampleRun& r) { return r.start; }
double end_of(const SubsampleRun& r) { return r.end; }

template <class R>
double width_of(const R& r) {
    return end_of(r) - start_of(r);
}

struct Layout {
    std::uint32_t kind;
    std::size_t runs;
    double modules;
    double quiet;  // quiet zone on either side, in modules
};

// EAN-8 first: both may read at one start, and `insert` settles which survives.
constexpr std::array<Layout, 2> kLayouts = {{
    {kEan8Kind, kEan8Widths, 67.0, 2.0},
    {kUpcEKind, kUpcEWidths, 51.0, 4.0},
}};

// Whether the span [start, end) meets an accepted EAN-13 read or a conflict span.
bool near_ean13(const Reads& ean13, double start, double end) {
    // Conflict spans count as well as reads: a stretch where EAN-13 readings contradicted each
    // other is not offered to the short codes either.
    for (const ProfileRead& r : ean13.reads)
        if (spans_overlap(r.start, r.end, start, end)) return true;
    for (const Span& s : ean13.conflicts)
        if (spans_overlap(s.start, s.end, start, end)) return true;
    return false;
}

// True when the profile is better left alone: it holds no bar although EAN-13 reads exist, or
// one EAN-13 read spans all its bars.
template <class R>
bool taken_by_ean13(std::span<const R> runs, const Reads& ean13) {
    if (ean13.reads.empty()) return false;
    const auto first = std::find_if(runs.begin(), runs.end(), [](const R& r) { return r.dark; });
    if (first == runs.end()) return true;
    const auto last = std::find_if(runs.rbegin(), runs.rend(), [](const R& r) { return r.dark; });
    const double low = start_of(*first) - 0.5;
    const double high = end_of(*last) - 0.5;
    return std::any_of(ean13.reads.begin(), ean13.reads.end(),
                       [&](const ProfileRead& r) { return r.start <= low && r.end >= high; });
}

constexpr bool kLegacy = true;
constexpr bool kCurrent = false;

// Width-decoded and legacy reads both enter the list here, so both go through the same overlap and
// disagreement rules.
void store(ShortReads& list, std::uint64_t cap, const ShortEvidence& evidence, std::uint32_t kind, double start,
           double end, bool legacy) {
    ShortRead read;
    read.digits = evidence.digits;
    read.start = start;
    read.end = end;
    read.kind = kind;
    read.error = evidence.error;
    read.margin = evidence.margin;
    read.legacy = legacy;
    insert(list, read, cap);
}

// Decodes one direction of a window; a UPC-E needs the general decoder's agreement too.
void decode_direction(std::span<const float> widths, const Layout& layout, std::uint64_t cap, double start,
                      double end, ShortReads& list) {
    const auto evidence = decode_widths(widths, layout.kind, list.measured);
    if (!evidence) return;
    // Confirmation comes last because it runs a whole second decoder; it gets the widths in the
    // same direction that produced the digits.
    if (layout.kind == kUpcEKind && !confirms_upce(widths, evidence->digits)) return;
    store(list, cap, *evidence, layout.kind, start, end, kCurrent);
}

template <class R>
void window_test(std::span<const R> runs, std::size_t j, std::uint32_t kinds, std::uint64_t cap,
                 const Reads& ean13, ShortReads& list) {
    const std::size_t n = runs.size();
    if (j == 0 || j >= n) return;
    if (!runs[j].dark) return;
    ++list.bar_runs;
    // Even the shorter layout needs its 33 runs plus one more for the right quiet zone, so a start
    // at run 1 takes a list of at least 35 runs. This also keeps the look-ahead to j + 2 below in
    // range.
    if (!(j + kUpcEWidths < n)) return;

    // A start bar follows a space clearly wider than the bars and spaces that open the symbol.
    const double q = width_of(runs[j - 1]);
    const double widest = std::fmax(0.0, std::fmax(width_of(runs[j]), std::fmax(width_of(runs[j + 1]),
                                                                                 width_of(runs[j + 2]))));
    // With a widest opening run of 2.0 the space must reach 2.4; with 1.0 the floor of 1.5
    // decides. This cheap test spares most bars the layout checks.
    if (!(q >= 1.5 && q >= 1.2 * widest)) return;

    for (const Layout& layout : kLayouts) {
        if ((kinds & layout.kind) == 0 || !(j + layout.runs < n)) continue;
        const double e = start_of(runs[j]);
        const double k = end_of(runs[j + layout.runs - 1]);
        const double module = (k - e) / layout.modules;
        // Written as a negated comparison so that a NaN module is rejected too.
        if (!(module >= 0.8)) continue;
        const double quiet = layout.quiet * module;
        // An EAN-8 window 134 samples wide has a module of 2.0 and needs 4.0 samples of space on
        // each side; a UPC-E window 102 wide has the same module but needs 8.0.
        if (!(q >= quiet && width_of(runs[j + layout.runs]) >= quiet)) continue;
        if (near_ean13(ean13, e, k)) continue;
        // Counted once per layout and start, before decoding, so the two directions together make
        // one window.
        ++list.windows;

        // Sized for the longer layout; the span below trims it to the runs of the current one.
        std::array<float, kEan8Widths> buffer{};
        const std::span<float> widths(buffer.data(), layout.runs);
        for (std::size_t i = 0; i < layout.runs; ++i) widths[i] = static_cast<float>(width_of(runs[j + i]));
        decode_direction(widths, layout, cap, e - 0.5, k - 0.5, list);
        // Only the widths are turned round; the span stays in profile order. If both directions
        // decode to different digits, `insert` sees two overlapping reads that disagree and blocks
        // the stretch.
        std::reverse(widths.begin(), widths.end());
        decode_direction(widths, layout, cap, e - 0.5, k - 0.5, list);
    }
}

template <class R>
void search_all(std::span<const R> runs, std::uint32_t kinds, std::uint64_t cap, const Reads& ean13,
                ShortReads& list) {
    // Made once for the whole list, before any bar is counted, so a covered profile adds nothing
    // to the counters.
    if (taken_by_ean13(runs, ean13)) return;
    for (std::size_t j = 1; j < runs.size(); ++j) window_test(runs, j, kinds, cap, ean13, list);
}

template <class R>
void search_at(std::span<const R> runs, std::span<const std::size_t> starts, std::uint32_t kinds,
               std::uint64_t cap, const Reads& ean13, ShortReads& list) {
    for (std::size_t j : starts) window_test(runs, j, kinds, cap, ean13, list);
}

// The eight digits of a legacy read's text, or nothing when it is not eight digits.
std::optional<std::array<std::uint8_t, 8>> text_digits(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    std::array<std::uint8_t, 8> digits{};
    for (std::size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        digits[i] = static_cast<std::uint8_t>(text[i] - '0');
    }
    return digits;
}

}  // namespace

void decode_runs(std::span<const Run> runs, std::uint32_t kinds, std::uint64_t cap, const Reads& ean13,
                 ShortReads& list) {
    search_all(runs, kinds, cap, ean13, list);
}

void decode_runs(std::span<const SubsampleRun> runs, std::uint32_t kinds, std::uint64_t cap, const Reads& ean13,
                 ShortReads& list) {
    search_all(runs, kinds, cap, ean13, list);
}

void decode_indices(std::span<const Run> runs, std::span<const std::size_t> starts, std::uint32_t kinds,
                    std::uint64_t cap, const Reads& ean13, ShortReads& list) {
    search_at(runs, starts, kinds, cap, ean13, list);
}

void decode_indices(std::span<const SubsampleRun> runs, std::span<const std::size_t> starts,
                    std::uint32_t kinds, std::uint64_t cap, const Reads& ean13, ShortReads& list) {
    search_at(runs, starts, kinds, cap, ean13, list);
}

void legacy_runs(std::span<const SubsampleRun> runs, std::uint32_t kinds, std::uint64_t cap, const Reads& ean13,
                 ShortReads& list) {
    const std::size_t n = runs.size();
    // The empty test must come first, as the first and last runs are read below.
    if (n == 0 || taken_by_ean13(runs, ean13)) return;

    std::vector<float> widths(n);
    for (std::size_t i = 0; i < n; ++i) widths[i] = static_cast<float>(width_of(runs[i]));

    for (const bool reversed : {false, true}) {
        // The widths are reversed in place, which is right only because the forward pass comes
        // first and each direction runs once.
        if (reversed) std::reverse(widths.begin(), widths.end());
        // The reversed widths begin with the profile's last run, so its colour is the one to pass.
        const bool first_is_bar = reversed ? runs[n - 1].dark : runs[0].dark;
        bool truncated = false;
        const auto reads = multiformat::linear::decode_impl(widths, first_is_bar, kinds & kShortKinds, multiformat::linear::kConfirmedOnly, truncated);
        for (const auto& read : reads) {
            if (!(read.error <= kMaxLegacyError)) continue;
            const auto digits = text_digits(read.text);
            if (!digits) continue;
            // Run indices count in the order passed; map them back to profile order.
            const std::size_t a = read.first;
            const std::size_t b = read.end;
            // Checked before the mapping, since the indices are about to be used on `runs`; an
            // empty or overlong range would read outside the list.
            if (!(a < b && b <= n)) continue;
            // With 60 runs, a reversed read over [5, 48) maps to [12, 55): still 43 runs, now
            // counted from the profile's start.
            const std::size_t f = reversed ? n - b : a;
            const std::size_t e = reversed ? n - a : b;
            const double start = start_of(runs[f]) - 0.5;
            const double end = end_of(runs[e - 1]) - 0.5;
            if (near_ean13(ean13, start, end)) continue;
            // Only the two short kinds were requested from the decoder, so a read that is not
            // EAN-8 is taken as UPC-E.
            const std::uint32_t kind = format::is(read.format, format::EAN8) ? kEan8Kind : kUpcEKind;
            store(list, cap, ShortEvidence{*digits, kLegacyError, 0.0f}, kind, start, end, kLegacy);
        }
    }
}

bool confirms_upce(std::span<const float> widths, const std::array<std::uint8_t, 8>& digits) {
    float sum = 0.0f;
    for (float w : widths) sum += w;
    // The symbol is 51 modules wide, so widths adding up to 102 give a module of 2 and a quiet
    // zone of 16.
    const float quiet = sum / 51.0f * 8.0f;

    std::vector<float> framed;
    framed.reserve(widths.size() + 2);
    // The frame puts a space in front of the first bar, so the decoder has to be told that the
    // list starts with a space.
    framed.push_back(quiet);
    framed.insert(framed.end(), widths.begin(), widths.end());
    framed.push_back(quiet);

    bool truncated = false;
    const auto reads = multiformat::linear::decode_impl(framed, multiformat::linear::kFirstSpace, kUpcEKind, multiformat::linear::kConfirmedOnly, truncated);
    // One agreeing read is enough; further reads with other digits do not veto it.
    return std::any_of(reads.begin(), reads.end(), [&](const multiformat::linear::Read& read) {
        const std::size_t common = std::min<std::size_t>(read.text.size(), digits.size());
        // An empty text confirms nothing, though it contradicts nothing either.
        if (common == 0) return false;
        for (std::size_t i = 0; i < common; ++i)
            if (read.text[i] != static_cast<char>('0' + digits[i])) return false;
        return true;
    });
}

}  // namespace brontive::multi_profile::retail_short
