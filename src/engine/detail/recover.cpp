/*
 * Searches windows around striped seed points for barcodes still unread. recover skips seeds that
 * earlier reads or quads account for, probes the rest for stripes, places a window and passes its
 * quads one by one to scan_quad. New reads go straight into the frame's barcodes and the recovery,
 * so they also mask the seeds that follow. Scans and stripe quads are looked up by window before
 * any work is done, and LazyWindow enlarges pixels on a miss. An error ends the search but keeps
 * what it has gathered.
 */
#include "engine/detail/recover.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/modes.h"
#include "core/region_json/frame_json.h"
#include "core/retail_pipeline/finish.h"
#include "core/sampling/shear.h"
#include "core/stripes/detector.h"
#include "engine/reads/containment.h"
#include "engine/detail/coverage.h"
#include "engine/detail/evidence.h"
#include "engine/detail/report.h"
#include "engine/detail/seeds.h"
#include "engine/modes.h"
#include "engine/pipeline/retail_collector.h"
#include "support/digits.h"
#include "support/format.h"
#include "support/json_text.h"

namespace brontive::detail {

namespace {

// Windows are scanned with the low core whichever detail mode is running; the mode changes the
// seeds, passes and windows instead.
constexpr candidate_scanner::Mode kCore = candidate_scanner::kLow;

// The settings of one sweep over the seed list. side is the window's edge in source pixels before
// it is cut to the image.
struct Pass {
    std::size_t seeds;
    // Share of the first seed's strength that a seed needs: with 40 in front, 24 in the first pass
    // and 12 in the second.
    double strength_ratio;
    double half_length;
    std::uint64_t side;
    bool without_probe;  // a seed whose probes all fail still gets its window
    bool stripe_quads;
};

constexpr Pass kPassA{2, 0.6, 96.0, 256, false, false};
// This pass starts again from the head of the same list, so it can revisit a seed that the first
// pass left without a read, now with a larger window.
constexpr Pass kPassB{3, 0.3, 192.0, 512, true, true};
constexpr double kAngleStep = 0.05235987755982988;  // three degrees

// Height of P3 over the line P0-P1, as cross product over side length: P0 (0,0), P1 (100,0), P3
// (5,2) give 200 / 100 = 2. The floor avoids a division by zero when P0 and P1 coincide.
double distance_from_first_side(const Quad& q) {
    const double ux = q[1].x - q[0].x, uy = q[1].y - q[0].y;
    const double cross = ux * (q[3].y - q[0].y) - uy * (q[3].x - q[0].x);
    return std::fabs(cross) / std::fmax(std::hypot(ux, uy), 1e-9);
}

// A short retail read long and tall enough to stand for its symbol.
bool long_short_read(const read::Read& r) {
    double length = 0;
    if (format::is(r.format, format::EAN8)) length = 201;
    else if (format::is(r.format, format::UPCE)) length = 153;
    else return false;
    if (r.support < 4) return false;
    const Quad q = Quad::from_coordinates(r.polygon);
    const double a = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
    const double b = std::hypot(q[2].x - q[3].x, q[2].y - q[3].y);
    // The shorter of sides P0-P1 and P3-P2 must reach the length, so a polygon that is long on one
    // side alone does not qualify.
    return std::fmin(a, b) >= length && distance_from_first_side(q) >= 2.0;
}

// The size test comes first and spares the pixel sampling in covered for reads that cannot mask a
// seed.
bool masked_by(std::span<const read::Read> reads, const sampling::ImageView& image, const Seed& s) {
    return std::any_of(reads.begin(), reads.end(), [&](const read::Read& r) {
        return long_short_read(r) && covered(image, Quad::from_coordinates(r.polygon), s.x, s.y);
    });
}


// The limits are the same for each window; unbounded alone varies, and it comes from the search
// options. That is what lets a stored scan stand in for a new one under the same options.
multi_scan::ScanPolicy<kCore> window_policy(bool unbounded) {
    multi_scan::ScanPolicy<kCore> policy;
    policy.retry_limit = 64;
    policy.frame_retry_limit = 64;
    policy.check_limit = 200000;
    policy.sample_limit = 2000000;
    policy.barcode_limit = 1024;
    policy.unbounded = unbounded;
    policy.single_line_tracks = false;
    return policy;
}

double round_half_away(double v) { return std::round(v); }

// Centres a span on the seed and shifts it inside the image: centre 900, size 256, limit 1000
// starts at 772 and is pulled back to 744. The size must not exceed the limit, or the unsigned
// subtraction wraps; recover cuts it beforehand.
std::uint64_t place(double centre, std::uint64_t size, std::uint64_t limit) {
    const double start = round_half_away(centre - static_cast<double>(size) / 2.0);
    const double top = static_cast<double>(limit - size);
    if (!(start > 0)) return 0;  // also a NaN centre
    return static_cast<std::uint64_t>(std::fmin(start, top));
}

// The core's scan of one quad of the window, or the earlier one of the same quad and window.
Expected<const QuadScan*, sampling::Error> scanned(LazyWindow& lazy, const Quad& quad, Search& s) {
    const Placement place = lazy.frame().placement();
    const auto same = [&](const QuadScan& q) {
        // Comparing bits lets a NaN corner match itself, so such a quad is found again rather than
        // rescanned. It also keeps 0.0 and -0.0 apart.
        const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
        return q.window == place &&
               std::equal(q.quad.corners.begin(), q.quad.corners.end(), quad.corners.begin(), [&](Point a, Point b) {
                   return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y);
               });
    };
    auto& book = s.scans.quads;
    // The pointer leads into the vector and holds until the next scan is appended, so a caller
    // must finish with it before asking for another quad.
    if (auto it = std::find_if(book.begin(), book.end(), same); it != book.end()) return &*it;

    const auto enlarged = lazy.pixels();
    if (!enlarged) return unexpected(enlarged.error());
    const Window& window = **enlarged;
    const bool inspect = s.attempts != nullptr;
    const Quad mapped = window.to_window(quad);
    const sampling::ImageView view = window.view();

    auto& collector = s.low_core.scanner.collector;
    // The collector belongs to the shared core scanner, so it is prepared again for each new scan,
    // before the scan starts and before its short reads are asked for below.
    engine::prepare_collector(collector, s.options.retail);

    auto scan = s.low_core.scan(view, std::span<const Quad>(&mapped, 1), window_policy(s.options.unbounded));
    if (!scan) return unexpected(sampling::Error::Parameters);
    const auto& frame = scan->frame;
    QuadScan result{place, quad, frame.barcodes, frame.unfinished, {}, {}};

    // A report text that does not read back costs the report its object, never a read: the reads
    // of a scan do not depend on whether it is inspected.
    std::shared_ptr<nlohmann::json> frame_report;
    if (inspect)
        frame_report = std::make_shared<nlohmann::json>(json_text::read_object(region_json::frame_json<kCore>(frame)));

    // Quads of 13-digit reads with a support of 3 or more are added as protected before
    // finish_typed is called, while they are still in the window coordinates of the view it
    // receives.
    if (collector.wants_short()) {
        for (const auto& b : frame.barcodes)
            if (b.support > 2) collector.protected_quads.push_back(b.polygon);
        auto found = collector.finish_typed(view, inspect);
        if (inspect && found.report) (*frame_report)["retail"] = json_text::read_object(*found.report);
        for (const auto& item : found.items)
            result.retail.push_back(read::Read::retail(static_cast<std::uint8_t>(item.format), digit_text(item.digits),
                                                       window.to_image(item.polygon).coordinates(), item.support));
    }
    result.report = std::move(frame_report);
    // Failures have returned by now, so the book holds completed scans and a failed quad would be
    // tried again.
    book.push_back(std::move(result));
    return &book.back();
}

// The stripe quads of the window: the two strongest stripes refined, then the four strongest as
// found; those an earlier search took from the same window where it did.
Expected<std::span<const Quad>, sampling::Error> stripe_quads(LazyWindow& lazy, Scans& scans) {
    const Placement place = lazy.frame().placement();
    const auto same = [&](const WindowStripes& w) { return w.window == place; };
    if (auto it = std::find_if(scans.windows.begin(), scans.windows.end(), same); it != scans.windows.end())
        return std::span<const Quad>(it->quads);
    const auto enlarged = lazy.pixels();
    if (!enlarged) return unexpected(enlarged.error());
    const Window& window = **enlarged;
    // The windows are scanned by the low core, so its stripe detector finds their quads, each
    // window on a detector of its own.
    const sampling::ImageView view = window.view();
    auto found = stripes::detect<stripes::kLow>(view);
    if (!found) return unexpected(found.error());
    const auto& stripes = found->proposals;
    WindowStripes entry{place, {}};
    // A stripe whose refinement fails still enters below as found. Five stripes with both
    // refinements successful give six quads: refined 0 and 1, then found 0 to 3.
    for (std::size_t k = 0; k < std::min<std::size_t>(2, stripes.size()); ++k)
        if (auto refined = shear::refine<sampling::kLow>(view, stripes[k].quad))
            entry.quads.push_back(window.to_image(refined->quad));
    for (std::size_t k = 0; k < std::min<std::size_t>(4, stripes.size()); ++k)
        entry.quads.push_back(window.to_image(stripes[k].quad));
    // A window without stripes is stored too, with an empty list, so that detection does not run
    // on it again.
    scans.windows.push_back(std::move(entry));
    return std::span<const Quad>(scans.windows.back().quads);
}

}  // namespace

// Changes the position and size but not the pixel buffer, which may still hold the previous
// window. Coordinate mapping works at once; anything that reads colours must go through pixels().
void LazyWindow::place(const Placement& at) {
    window_.x0 = at.x0;
    window_.y0 = at.y0;
    window_.w = at.w;
    window_.h = at.h;
}

Expected<const Window*, sampling::Error> LazyWindow::pixels() {
    const Placement at = window_.placement();
    if (enlarged_ == at) return &window_;
    // Cleared before the buffer is overwritten, so that after a failed enlargement the next call
    // does not take its contents for a finished window.
    enlarged_.reset();
    if (const auto error = enlarge(image_, at.x0, at.y0, at.w, at.h, window_, upscaler_)) return unexpected(*error);
    enlarged_ = at;
    return &window_;
}

// Returns true when a 13-digit read of sufficient height covers the seed, which tells recover to
// leave the seed's remaining quads. A stored scan is processed like a new one, since the reads may
// come from another search and still be new to this one.
Expected<bool, sampling::Error> scan_quad(LazyWindow& lazy, const Quad& quad, const Seed& seed, Search& s) {
    auto scan = scanned(lazy, quad, s);
    const Window& window = lazy.frame();
    if (!scan) return unexpected(scan.error());
    const bool inspect = s.attempts != nullptr;
    const QuadScan& q = **scan;
    s.recovery.reads.insert(s.recovery.reads.end(), q.retail.begin(), q.retail.end());

    bool seed_hit = false;
    std::vector<read::Read> reads, deferred;
    for (const auto& b : q.barcodes) {
        const Quad polygon = window.to_image(b.polygon);
        auto r = read::Read::primary(digit_text(b.digits), polygon.coordinates(), b.support, b.axis,
                                     b.candidate_indices);
        // Measured in image pixels: a polygon 2.4 high in the window is 0.8 high here. Such a thin
        // read is set aside, so it neither joins the frame's barcodes nor settles the seed.
        if (distance_from_first_side(polygon) < 1.0) {
            deferred.push_back(std::move(r));
            continue;
        }
        if (covered(s.image, polygon, seed.x, seed.y)) seed_hit = true;
        double cx = 0, cy = 0;
        for (const auto& p : polygon.corners) cx += p.x / 4.0, cy += p.y / 4.0;
        // Equal digits alone do not make a repeat; the new centre must also lie on the known
        // symbol's bars. Two separate labels with the same number are therefore both kept, while
        // another band of one symbol is not.
        const bool repeat = std::any_of(s.frame_barcodes.begin(), s.frame_barcodes.end(), [&](const frame::Barcode& k) {
            return k.digits == b.digits && covered(s.image, k.polygon, cx, cy);
        });
        if (!repeat) {
            if (s.additions) s.additions->push_back(r);
            // Added at once, so that later quads are compared with this read and later seeds on
            // its bars are skipped.
            s.frame_barcodes.push_back(frame::Barcode{{}, polygon, b.support, b.axis, b.digits});
        }
        reads.push_back(std::move(r));
    }

    // The core was given a single quad, so index 0 refers to it. Unless a kept read names that
    // index, the quad is handed back as an unread region; deferred reads do not count.
    const bool region_zero = std::any_of(reads.begin(), reads.end(), [](const read::Read& r) {
        return r.candidate_indices &&
               std::find(r.candidate_indices->begin(), r.candidate_indices->end(), 0u) != r.candidate_indices->end();
    });
    if (!region_zero) s.recovery.regions.push_back(read::Region::proposal(quad.coordinates()));

    // Comes last because it moves the read lists into the attempt. recover sets the attempts and
    // proposals pointers together, so testing one covers both.
    if (inspect) {
        Attempt attempt;
        attempt.x0 = window.x0;
        attempt.y0 = window.y0;
        attempt.w = window.w;
        attempt.h = window.h;
        attempt.unfinished = q.unfinished || !deferred.empty();
        attempt.frame = q.report;
        attempt.reads = std::move(reads);
        attempt.deferred_reads = std::move(deferred);
        attempt.proposal = Proposal{quad, seed.strength, ""};
        s.proposals->push_back(attempt.proposal);
        s.attempts->push_back(std::move(attempt));
    }
    return seed_hit;
}

read::Recovery recover(const Mode& mode, const sampling::ImageView& image, std::vector<frame::Barcode>& frame_barcodes,
                       region_scan::RegionScanner<candidate_scanner::kLow>& low_core,
                       std::span<const Quad> found_quads, std::span<const read::Read> retail_reads,
                       const SearchOptions& options, Scans* shared) {
    const auto start = std::chrono::steady_clock::now();
    read::Recovery recovery;
    std::vector<Attempt> attempts;
    std::vector<Proposal> proposals;
    std::vector<read::Read> additions;
    // Stored scans are keyed by window and quad alone, so a shared set must come from the same
    // image and the same options. Without one, results are reused within this call.
    Scans own;
    Search search{mode, image, frame_barcodes, low_core, options, recovery, nullptr, nullptr, nullptr,
                  shared ? *shared : own};
    if (options.inspect) {
        search.attempts = &attempts;
        search.proposals = &proposals;
        search.additions = &additions;
    }

    // Runs the passes; a failure stops them and keeps everything found so far.
    [&] {
        const std::vector<Seed> list = seeds(mode, image);
        if (list.empty()) return;
        // Seeds near one another, and every seed of an image no larger than a window, are given
        // the same window: it is enlarged, and its stripe quads found, once for all of them.
        LazyWindow window(image);
        const Pass passes[2] = {kPassA, kPassB};
        for (std::size_t p = 0; p < (mode.second_pass ? 2u : 1u); ++p) {
            const Pass& pass = passes[p];
            for (std::size_t i = 0; i < std::min(pass.seeds, list.size()); ++i) {
                const Seed& seed = list[i];
                // This geometric test goes first; the two covered tests further down may sample
                // the image. All of them run again in the second pass, because reads found
                // meanwhile can rule out more seeds.
                if (std::any_of(found_quads.begin(), found_quads.end(),
                                [&](const Quad& q) { return formats::contains_point(seed.x, seed.y, q.coordinates()); }))
                    continue;
                if (masked_by(retail_reads, image, seed) || masked_by(recovery.reads, image, seed)) continue;
                if (seed.strength < pass.strength_ratio * list.front().strength) continue;
                if (std::any_of(frame_barcodes.begin(), frame_barcodes.end(), [&](const frame::Barcode& b) {
                        return covered(image, b.polygon, seed.x, seed.y);
                    }))
                    continue;

                const double angle = refined_angle(image, seed.x, seed.y);
                std::vector<Quad> quads;
                const double angles[3] = {angle, angle - kAngleStep, angle + kAngleStep};
                for (std::size_t a = 0; a < 3; ++a) {
                    // The refined angle is probed in any case, and its neighbours until enough
                    // probes have passed. With max_probes at 1, success at the first angle skips
                    // both others.
                    if (a > 0 && quads.size() >= options.max_probes) break;
                    const Quad q = probe(Point{seed.x, seed.y}, angles[a], pass.half_length, 24.0);
                    if (evidence(image, q, kSensitive, 32) >= 32) quads.push_back(q);
                }
                // Without stripe quads there would be nothing to scan, so the first pass gives up
                // here; the second goes on and lets the window's stripes supply the quads.
                if (quads.empty() && !pass.without_probe) continue;

                // An image narrower or lower than the window gives its own size, which makes place
                // return 0 and keeps its subtraction from wrapping.
                const std::uint64_t w = std::min<std::uint64_t>(pass.side, image.width);
                const std::uint64_t h = std::min<std::uint64_t>(pass.side, image.height);
                window.place(Placement{place(seed.x, w, image.width), place(seed.y, h, image.height), w, h});
                if (pass.stripe_quads) {
                    const auto stripes = stripe_quads(window, search.scans);
                    // Leaves the lambda, ending both passes and not just this seed; the report
                    // below is still built.
                    if (!stripes) return;
                    // Stripe quads follow the probes, so a probe that reads the seed's symbol
                    // spares their scans.
                    quads.insert(quads.end(), stripes->begin(), stripes->end());
                }
                for (const Quad& q : quads) {
                    auto hit = scan_quad(window, q, seed, search);
                    if (!hit) return;
                    if (*hit) break;
                }
            }
        }
    }();

    if (options.inspect)
        recovery.report = recovery_report(additions, attempts, proposals, start);
    return recovery;
}

}  // namespace brontive::detail
