/*
 * Assembles the observations gathered per coverage into EAN-8 and UPC-E items. Coverages that
 * yield no track may get two recovery passes: one reads rows and columns of upright boxes around
 * them, the other reads lines close to earlier EAN-8 reads. Both passes file their new reads
 * through the collector and assemble the coverage again, so old and new evidence count together.
 * One association budget, one Work record and the collector's sample counter run through all the
 * steps, so what an early step spends is missing later. The items are merged without duplicates,
 * and those along protected barcodes are removed last.
 */
#include "core/retail_pipeline/finish.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/candidate_scanner/budgeted_association.h"
#include "core/frame/identity.h"
#include "core/modes.h"
#include "core/multi_profile/retail_short/run_search.h"
#include "core/multi_profile/window_search.h"
#include "core/region_json/frame_json.h"
#include "core/sampling/transform.h"
#include "support/each_mode.h"
#include "support/json_text.h"
#include "support/numeric.h"

namespace brontive {

namespace {

namespace cs = candidate_scanner;
namespace rs = multi_profile::retail_short;
using retail_pipeline::Collector;

// The low core finishes its collections without recovery passes.
template <cs::Mode M>
inline constexpr bool kRecoveryPasses = M.effort != sampling::Effort::Low;

// The recovery limits work together: kRecoverySamples bounds both passes, because
// collector.recovery_samples runs on from the boxes to the anchors, while kAnchorSamples bounds
// the anchor pass alone within that total.
constexpr std::uint64_t kLineCap = 64;
constexpr std::uint64_t kRecoverySamples = 65536;
constexpr std::uint64_t kAnchorSamples = 16384;
constexpr std::size_t kMaxBoxes = 3;
constexpr double kMinBoxSide = 8;
constexpr int kBoxLines = 10;
constexpr std::size_t kMaxAnchors = 3;
// The merge distance is a fraction of the quadrilateral's height, like an observation's offset,
// whereas the smallest anchor height is in pixels.
constexpr double kAnchorMerge = 0.02;
constexpr double kMinAnchorHeight = 4;

// The samples a recovery line of `length` pixels is expected to take: ceil(1.3 length) + 2 in 64..4096.
std::uint64_t expected_samples(double length) {
    // A length of 100 gives 132, 20 gives 28 and is raised to 64, and 5000 gives 6502 and is cut
    // to 4096. The factor 1.3 matches box lines that run 15% past both ends. The saturating cast
    // keeps a huge length from overflowing the integer before it is clamped.
    const double n = std::ceil(1.3 * length) + 2;
    return std::clamp<std::uint64_t>(saturate_cast<std::uint64_t>(n), 64, 4096);
}

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// A coverage whose quadrilateral gives no transform yields no tracks and so counts as unassembled.
// The association works on the coverage's whole list of reads, so a call after recovery weighs the
// earlier reads again along with the new ones.
template <cs::Mode M>
std::vector<cs::Track> associate_coverage(const sampling::ImageView& image, const Collector<M>& collector,
                                          std::size_t coverage, association::Budget& budget, cs::Work<M>& work) {
    const auto transform = scan::transform(collector.coverages[coverage].quad);
    if (!transform) return {};
    const std::vector<cs::Observation<M>>& reads = collector.coverages[coverage].reads;
    return cs::association::assemble_budgeted<M>(image, *transform, std::span<const cs::Observation<M>>(reads), work,
                                                 cs::association::kPixelSpanRule, budget,
                                                 cs::association::kGroupTracksOnly);
}

// The merge rule: a track of the same format and digits as an item in the same space joins nothing.
void merge(std::vector<retail_pipeline::RetailItem>& items, const cs::Track& track) {
    // The item that came first keeps its outline and support; a duplicate's support is not added.
    // The order of the passes therefore decides which version of a code is reported.
    const retail_pipeline::RetailItem item = retail_pipeline::retail_item(track);
    const bool known = std::any_of(items.begin(), items.end(), [&](const retail_pipeline::RetailItem& known_item) {
        return known_item.format == item.format && known_item.digits == item.digits &&
               frame::identity::same_space(known_item.polygon, item.polygon);
    });
    if (!known) items.push_back(item);
}

// Flags of coverages lent as a span.
std::unique_ptr<bool[]> flags_of(const std::vector<bool>& v) {
    // A std::vector<bool> packs its flags into bits and cannot be viewed as a span of bool, hence
    // the plain array. The caller must keep it alive for as long as the span is in use.
    auto out = std::make_unique<bool[]>(v.size());
    std::copy(v.begin(), v.end(), out.get());
    return out;
}

// The coverage's peak allowance set aside while recovery lines get their own.
template <cs::Mode M>
class PeakAllowance {
public:
    // Setting the count to zero gives the recovery lines a full peak budget even when ordinary
    // scanning has used it up.
    PeakAllowance(Collector<M>& collector, std::size_t coverage)
        : collector_(collector), coverage_(coverage), saved_(collector.peak_counts[coverage]) {
        collector.peak_counts[coverage] = 0;
    }
    // Restoring in the destructor covers each way out of the scope, including continue and break,
    // so peak requests made during recovery are not charged to the coverage.
    ~PeakAllowance() { collector_.peak_counts[coverage_] = saved_; }
    PeakAllowance(const PeakAllowance&) = delete;
    PeakAllowance& operator=(const PeakAllowance&) = delete;

private:
    Collector<M>& collector_;
    std::size_t coverage_;
    std::uint64_t saved_;
};

// One recovery line of the current coverage: EAN-13 reads first, for the short decoders to
// keep clear of, then the run search, a peak reading and, if nothing was filed, the gray decoder.
template <cs::Mode M>
void decode_line(Collector<M>& collector, std::span<const float> profile, std::span<const multi_profile::Run> runs,
                 std::uint64_t axis, double across, double from, double to) {
    // These reads are passed to each of the short decoders below, so they have to be found first.
    const multi_profile::Reads reads = multi_profile::decode_positions_mode(runs, kLineCap, multi_profile::kUnbiased, multi_profile::kFullQuiet);
    // The index is used unchecked, so the caller must have made a registered coverage current.
    const std::size_t c = collector.current;
    const std::size_t before = collector.coverages[c].reads.size();
    const std::uint64_t n = profile.size();
    if (collector.wants_short() && collector.run_search) {
        rs::ShortReads found;
        rs::decode_runs(runs, collector.formats, kLineCap, reads, found);
        collector.append(across, from, to, found, axis, n);
    }
    collector.peaks(across, from, to, profile, reads, axis);
    // The list's size tells whether the line brought anything new. Blocked spans count as well, so
    // a veto alone keeps the gray decoder away, while a line whose reads were all repeats still
    // goes to it.
    if (collector.coverages[c].reads.size() == before)
        collector.recovery_profile(profile, n, reads, axis, across, from, to);
}

std::string short_report(std::span<const retail_pipeline::RetailItem> items, std::uint64_t observations, std::uint64_t checks,
                         std::uint64_t pixels, bool unfinished, const auto& collector) {
    std::string out = "{\"barcodes\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const retail_pipeline::RetailItem& t = items[i];
        if (i > 0) out += ',';
        // Any format code other than EAN-8 is written as UPCE, and all eight digit bytes are
        // printed for both formats.
        out += t.format == rs::kEan8Code ? "{\"format\":\"EAN8\",\"text\":\"" : "{\"format\":\"UPCE\",\"text\":\"";
        for (std::uint8_t d : t.digits) out += static_cast<char>('0' + d);
        out += "\",\"polygon\":";
        out += region_json::polygon_json(t.polygon);
        out += ",\"support\":";
        json_text::append_integer(out, t.support);
        out += '}';
    }
    out += ']';
    // Each field begins with its own comma, which is valid JSON because the barcodes array always
    // comes before it.
    const auto field = [&](std::string_view key, std::uint64_t value) {
        out += ",\"";
        out += key;
        out += "\":";
        json_text::append_integer(out, value);
    };
    field("paths", collector.paths);
    field("digitCalls", collector.digit_calls);
    field("observations", observations);
    field("checks", checks);
    field("pixels", pixels);
    out += unfinished ? ",\"unfinished\":true" : ",\"unfinished\":false";
    field("peakRequests", collector.peak_requests);
    field("peakUnique", collector.peak_unique);
    field("peakCached", collector.peak_cached);
    field("recoveryBoxes", collector.recovery_boxes);
    field("recoveryPaths", collector.recovery_paths);
    field("recoverySamples", collector.recovery_samples);
    field("protectionSkips", collector.protection_skips);
    field("protectionRejects", collector.protection_rejects);
    field("recoveryProfileCalls", collector.recovery_profile_calls);
    field("grayCalls", collector.gray_calls);
    out += '}';
    return out;
}

}  // namespace

namespace retail_pipeline {

// This undoes the packing of short_digits(): byte 0 is the format code and bytes 5 to 12 are the
// digits. The track must therefore come from short reads, not from a 13-digit code.
RetailItem retail_item(const cs::Track& track) {
    RetailItem item;
    item.polygon = track.polygon;
    item.support = track.support;
    item.format = track.digits[0];
    std::copy(track.digits.begin() + 5, track.digits.end(), item.digits.begin());
    return item;
}

template <cs::Mode M>
RetailResult Collector<M>::finish_typed(const sampling::ImageView& image, bool report) {
    RetailResult result;
    // Each call starts with a fresh copy of the budget, which the first association and both
    // recovery passes then draw on in turn.
    association::Budget budget = kFinishBudget;
    cs::Work<M> work;
    std::vector<bool> assembled(coverages.size(), false);
    for (std::size_t i = 0; i < assembled.size(); ++i) {
        const auto tracks = associate_coverage(image, *this, i, budget, work);
        // The flag records that tracks were found, even if merge() then drops them as known, so
        // such a coverage is not recovered again.
        assembled[i] = !tracks.empty();
        for (const cs::Track& t : tracks) merge(result.items, t);
    }
    if constexpr (kRecoveryPasses<M>) {
        // The array is a snapshot with one flag for each coverage known at this point. The box
        // pass can register more, but it looks for work only within the length of this span.
        const auto flags = flags_of(assembled);
        for (const cs::Track& t : retail_roi::recover_boxes(*this, image, {flags.get(), assembled.size()}, budget, work))
            merge(result.items, t);
        // Coverages the boxes added count as unassembled.
        assembled.resize(coverages.size(), false);
        // The box pass changes no flags, so a box coverage that has just given tracks is offered
        // to the anchors too. Where that yields the same code in the same space, merge() keeps the
        // first one.
        const auto extended = flags_of(assembled);
        for (const cs::Track& t :
             retail_anchors::recover_anchors(*this, image, {extended.get(), assembled.size()}, budget, work))
            merge(result.items, t);
    }
    // Protection is judged on the merged list, so protection_rejects counts distinct items and not
    // the tracks behind them.
    const std::size_t before = result.items.size();
    retain_unprotected(result.items, *this);
    protection_rejects += before - result.items.size();
    // This is read after the passes, since they can still set the collector's flag or cut an
    // association short.
    result.unfinished = unfinished || work.association_truncated != 0;
    if (report) {
        std::uint64_t observations = 0;
        // The sum covers everything filed, including vetoes and the reads added by recovery.
        for (const Coverage<M>& c : coverages) observations += c.reads.size();
        result.report = short_report(result.items, observations, work.association_checks, work.continuity_samples,
                                     result.unfinished, *this);
    }
    return result;
}

namespace retail_roi {

std::vector<float> row_profile(const sampling::ImageView& image, bool vertical, std::int64_t fixed, std::int64_t first,
                               std::int64_t last) {
    // Takes one sample per pixel with both ends included, so first 3 and last 7 give five samples.
    // For a vertical line the fixed coordinate is x and j runs down y. Gray 51 becomes darkness
    // 0.8, the scale to_gray() expects.
    std::vector<float> out;
    if (first > last) return out;
    out.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t j = first; j <= last; ++j) {
        const double a = static_cast<double>(fixed), b = static_cast<double>(j);
        const float g = vertical ? image.bilinear(a, b) : image.bilinear(b, a);
        out.push_back(1.0f - g / 255.0f);
    }
    return out;
}

template <cs::Mode M>
std::vector<cs::Track> recover_boxes(Collector<M>& collector, const sampling::ImageView& image,
                                     std::span<const bool> assembled, association::Budget& budget, cs::Work<M>& work) {
    std::vector<std::size_t> order = unread_coverages(assembled, collector, 0, assembled.size());
    // Coverages with the most digit calls go first, because only a few boxes are read. The stable
    // sort keeps equal scores in the order of registration, so the choice is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return collector.scores[a] > collector.scores[b]; });
    // An empty image is handled apart, because subtracting 1 from an unsigned zero would wrap
    // round to a huge limit.
    const double width_limit = image.width == 0 ? 0.0 : static_cast<double>(image.width - 1);
    const double height_limit = image.height == 0 ? 0.0 : static_cast<double>(image.height - 1);
    std::vector<Quad> boxes;
    for (std::size_t index : order) {
        if (boxes.size() == kMaxBoxes) break;
        const Quad& q = collector.coverages[index].quad;
        double lo_x = q[0].x, hi_x = q[0].x, lo_y = q[0].y, hi_y = q[0].y;
        for (const Point& p : q.corners) {
            lo_x = std::fmin(lo_x, p.x);
            hi_x = std::fmax(hi_x, p.x);
            lo_y = std::fmin(lo_y, p.y);
            hi_y = std::fmax(hi_y, p.y);
        }
        // This has to come before the clamp, which would turn an infinite coordinate into the
        // image border and make it look like a real side.
        if (!std::isfinite(lo_x) || !std::isfinite(hi_x) || !std::isfinite(lo_y) || !std::isfinite(hi_y)) continue;
        lo_x = std::clamp(lo_x, 0.0, width_limit);
        hi_x = std::clamp(hi_x, 0.0, width_limit);
        lo_y = std::clamp(lo_y, 0.0, height_limit);
        hi_y = std::clamp(hi_y, 0.0, height_limit);
        // The sides are measured after clamping, so an area that lies mostly outside the image is
        // dropped for the part that remains.
        if (hi_x - lo_x < kMinBoxSide || hi_y - lo_y < kMinBoxSide) continue;
        const Quad box{{Point{lo_x, lo_y}, Point{hi_x, lo_y}, Point{hi_x, hi_y}, Point{lo_x, hi_y}}};
        // A box in the same space as an earlier one takes no place, so the next coverage in order
        // can still be among the three.
        if (std::any_of(boxes.begin(), boxes.end(), [&](const Quad& b) { return frame::identity::same_space(box, b); }))
            continue;
        boxes.push_back(box);
    }

    std::vector<cs::Track> out;
    std::vector<multi_profile::Run> runs;
    // All boxes are chosen before this loop starts, because coverage() may grow the coverage list
    // and so invalidate references into it.
    for (const Quad& box : boxes) {
        if (collector.recovery_samples >= kRecoverySamples) {
            collector.unfinished = true;
            break;
        }
        // The box becomes a coverage of its own, and its reads are placed relative to the box, not
        // to the quadrilateral it was drawn around. If an identical coverage exists, the new reads
        // join those already there.
        collector.coverage(box);
        const std::size_t c = collector.current;
        {
            PeakAllowance<M> allowance(collector, c);
            ++collector.recovery_boxes;
            // Axis 0 reads rows along x and axis 1 reads columns along y, ten lines each. The lo
            // and extent values follow the line, and the other pair runs across it.
            for (std::uint64_t axis = 0; axis < 2; ++axis) {
                const bool vertical = axis == 1;
                const double lo = vertical ? box[0].y : box[0].x;
                const double extent = vertical ? box[2].y - box[0].y : box[2].x - box[0].x;
                const double other_lo = vertical ? box[0].x : box[0].y;
                const double other_extent = vertical ? box[2].x - box[0].x : box[2].y - box[0].y;
                const std::uint64_t size = vertical ? image.height : image.width;
                const double limit = size == 0 ? 0.0 : static_cast<double>(size - 1);
                for (int i = 0; i < kBoxLines; ++i) {
                    if (collector.recovery_samples >= kRecoverySamples) {
                        collector.unfinished = true;
                        break;
                    }
                    const std::uint64_t left = kRecoverySamples - collector.recovery_samples;
                    // The estimate is checked before any sampling. The line is skipped without
                    // ending the pass, since lines along the box's other axis may be shorter and
                    // still fit.
                    if (expected_samples(extent) > left) {
                        collector.unfinished = true;
                        continue;
                    }
                    // The line runs 15% past the box on both sides to take in the margins of the
                    // symbol, cut at the image border. A box from 100 with extent 200 is read from
                    // 70 to 330, which is 261 samples.
                    const double start = std::fmax(std::floor(lo - 0.15 * extent), 0.0);
                    const double end = std::fmin(std::ceil(lo + 1.15 * extent), limit);
                    if (!(end > start)) continue;
                    const std::uint64_t count = saturate_cast<std::uint64_t>(end - start) + 1;
                    // The cut at the border can make the real count differ from the estimate, so
                    // it is checked again. Lines below 64 or above 4096 samples are passed over
                    // without marking the result unfinished.
                    if (count < 64 || count > 4096 || count > left) continue;
                    // Each line takes the middle of one of ten equal strips: with other_lo 40 and
                    // other_extent 100 the first is row 45 and the last row 135.
                    const double cross = std::round(other_lo + ((i + 0.5) / kBoxLines) * other_extent);
                    const std::vector<float> profile =
                        row_profile(image, vertical, saturate_cast<std::int64_t>(cross), saturate_cast<std::int64_t>(start),
                                    saturate_cast<std::int64_t>(end));
                    // The samples have been taken by now, so they are charged even if the line is
                    // discarded just below.
                    ++collector.recovery_paths;
                    collector.recovery_samples += count;
                    if (std::any_of(profile.begin(), profile.end(),
                                    [](float v) { return !std::isfinite(v) || v < 0.0f || v > 1.0f; }))
                        continue;
                    runs.clear();
                    multi_profile::append_runs(profile.size(), [&](std::size_t k) { return profile[k] >= 0.5f; }, runs);
                    // The offset is worked out from the rounded row, so it names the row that was
                    // really read.
                    const double across = (cross - other_lo) / other_extent;
                    const double from = (start - lo) / extent;
                    // The last sample covers a whole pixel, hence the 1. In the example of 70 to
                    // 330, from is -0.15 and to is 1.155, so positions in the margins fall outside
                    // 0 to 1.
                    const double to = (end + 1 - lo) / extent;
                    collector.current = c;
                    decode_line(collector, profile, runs, axis, across, from, to);
                }
            }
        }
        // Assembly waits until both axes are done, and it also runs when the sample limit stopped
        // the lines early, so the reads filed so far are still used.
        for (const cs::Track& t : associate_coverage(image, collector, c, budget, work)) out.push_back(t);
    }
    return out;
}

}  // namespace retail_roi

namespace retail_anchors {

template <cs::Mode M>
std::vector<Anchor> collect_anchors(Collector<M>& collector, std::span<const bool> assembled) {
    std::vector<Anchor> anchors;
    for (std::size_t c = 0; c < collector.coverages.size() && c < assembled.size(); ++c) {
        if (assembled[c]) continue;
        const retail_pipeline::Coverage<M>& coverage = collector.coverages[c];
        // The transform serves only the protection test, so it is computed only when there are
        // protected outlines. Without one, the coverage's reads are kept without being tested.
        std::optional<sampling::Transform> transform;
        if (!collector.protected_quads.empty()) {
            if (auto t = scan::transform(coverage.quad)) transform = *t;
        }
        for (const cs::Observation<M>& read : coverage.reads) {
            // Anchors come from EAN-8 reads alone; vetoes and UPC-E reads give none.
            if (read.veto || read.digits[0] != rs::kEan8Code) continue;
            if (transform) {
                // On axis 1 the line runs along y, so its offset is the x coordinate and the two
                // arguments change places.
                const bool across = read.axis == 1;
                const auto p0 = across ? transform->to_pixel(read.offset, read.start) : transform->to_pixel(read.start, read.offset);
                const auto p1 = across ? transform->to_pixel(read.offset, read.end) : transform->to_pixel(read.end, read.offset);
                // A read whose ends cannot both be mapped to pixels is not treated as protected
                // and may still become an anchor.
                if (p0 && p1 &&
                    Collector<M>::protected_segment(collector.protected_quads, *p0, *p1, retail_pipeline::kEan8Modules)) {
                    ++collector.protection_skips;
                    continue;
                }
            }
            // Reads are compared with the anchors already listed, not with each other. After an
            // anchor at 0.500, a read at 0.515 is absorbed, while one at 0.530 is 0.03 away and
            // starts a new anchor.
            const bool listed = std::any_of(anchors.begin(), anchors.end(), [&](const Anchor& a) {
                return a.coverage == c && a.axis == read.axis && std::fabs(a.offset - read.offset) < kAnchorMerge;
            });
            if (!listed) anchors.push_back(Anchor{coverage.quad, c, read.axis, read.offset});
        }
    }
    return anchors;
}

template <cs::Mode M>
std::vector<cs::Track> recover_anchors(Collector<M>& collector, const sampling::ImageView& image,
                                       std::span<const bool> assembled, association::Budget& budget, cs::Work<M>& work) {
    // The list is complete before any line is read, so reads filed by this pass do not lead to
    // further anchors.
    const std::vector<Anchor> anchors = collect_anchors(collector, assembled);
    std::vector<cs::Track> out;
    if (anchors.empty()) return out;
    cs::CandidateScanner<M> sampler;
    std::vector<multi_profile::Run> runs;
    std::uint64_t spent = 0;
    for (std::size_t a = 0; a < anchors.size() && a < kMaxAnchors; ++a) {
        const Anchor& anchor = anchors[a];
        const Quad& q = anchor.quad;
        // The first length follows the side along which the lines run and the second the side
        // across them, so the two swap with the axis.
        const double along = distance(q[0], anchor.axis == 0 ? q[1] : q[3]);
        const double height = distance(q[0], anchor.axis == 0 ? q[3] : q[1]);
        // The height is a divisor in the steps below. Written this way, the test also turns away a
        // NaN height.
        if (!(height >= kMinAnchorHeight)) continue;
        const std::uint64_t n = expected_samples(along);
        const std::size_t c = anchor.coverage;
        {
            PeakAllowance<M> allowance(collector, c);
            // Two limits apply: spent counts this pass alone, while recovery_samples already
            // includes what the boxes used.
            const auto over = [&](std::uint64_t more) {
                return spent + more > kAnchorSamples || collector.recovery_samples + more > kRecoverySamples;
            };
            if (over(n)) {
                collector.unfinished = true;
            } else {
                const auto transform = scan::transform(q);
                // The steps are pixels across the lines, nearest first and on alternating sides,
                // so a tight budget goes to the lines closest to the known read. With height 50
                // and offset 0.5, the first two lines lie at 0.48 and 0.52 and the last two at
                // 0.34 and 0.66.
                for (const double k : {-1.0, 1.0, -2.0, 2.0, -4.0, 4.0, -8.0, 8.0}) {
                    const double pos = anchor.offset + k / height;
                    // Lines that would leave the quadrilateral are skipped without using any
                    // samples. This is common for small heights: at height 4, a step of 8 pixels
                    // moves by 2.
                    if (!(pos >= 0.0 && pos <= 1.0)) continue;
                    // A Work of its own for each line keeps what the sampling records out of the
                    // shared work, whose counters go into the report.
                    cs::Work<M> scratch_work;
                    std::vector<float> profile;
                    if constexpr (M.diagnostic_profile) {
                        auto sampled = sampler.diagnostic_profile(image, q, anchor.axis, cs::kNativeDensity, pos);
                        if (!sampled || !sampled.value()) continue;
                        profile = std::move(*sampled.value());
                    } else {
                        if (!transform) continue;
                        const auto sampled = sampler.native_sample(image, *transform, anchor.axis, scratch_work, pos);
                        if (!sampled || !sampled.value()) continue;
                        profile = sampler.profile;
                    }
                    const std::uint64_t count = profile.size();
                    // The real profile may be longer than the estimate, so the limits are checked
                    // again before it is charged. Stopping here leaves both counters within their
                    // limits.
                    if (over(count)) {
                        collector.unfinished = true;
                        break;
                    }
                    ++collector.recovery_paths;
                    collector.recovery_samples += count;
                    spent += count;
                    bool split = false;
                    if constexpr (M.runs.split_checks_cap)
                        split = !multi_profile::sample_runs<M.runs>(profile, kLineCap, runs).has_value();
                    else
                        split = !multi_profile::sample_runs<M.runs>(profile, runs).has_value();
                    // The line is decoded only when sample_runs() returned an empty result;
                    // otherwise it is passed over, although its samples stay charged.
                    if (split) {
                        collector.current = c;
                        decode_line(collector, profile, runs, anchor.axis, pos, cs::kLineFrom, cs::kLineTo);
                    }
                    // This checks room for the next line before it is sampled, using the same
                    // estimate as the first check.
                    if (over(n)) {
                        collector.unfinished = true;
                        break;
                    }
                }
            }
        }
        // A coverage with two anchors is assembled once for each, the second time with the reads
        // of both. The repeated tracks are left for merge() to sort out.
        for (const cs::Track& t : associate_coverage(image, collector, c, budget, work)) out.push_back(t);
    }
    return out;
}

}  // namespace retail_anchors

}  // namespace retail_pipeline

// finish_typed() and the recovery functions are templates defined in this file, so each mode has
// to be instantiated here for other sources to link.
#define BRONTIVE_RETAIL_FINISH(M)                                                                                   \
    template retail_pipeline::RetailResult Collector<M>::finish_typed(const sampling::ImageView&, bool);            \
    template std::vector<cs::Track> retail_pipeline::retail_roi::recover_boxes<M>(Collector<M>&, const sampling::ImageView&,         \
                                                                 std::span<const bool>, association::Budget&,       \
                                                                 cs::Work<M>&);                                     \
    template std::vector<retail_pipeline::retail_anchors::Anchor> retail_pipeline::retail_anchors::collect_anchors<M>(Collector<M>&,                  \
                                                                                    std::span<const bool>);         \
    template std::vector<cs::Track> retail_pipeline::retail_anchors::recover_anchors<M>(Collector<M>&, const sampling::ImageView&,   \
                                                                       std::span<const bool>, association::Budget&, \
                                                                       cs::Work<M>&);
BRONTIVE_EACH_MODE_IN(cs, BRONTIVE_RETAIL_FINISH)
#undef BRONTIVE_RETAIL_FINISH

}  // namespace brontive
