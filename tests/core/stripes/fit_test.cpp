#include "core/stripes/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core/stripes/raster.h"
#include "core/stripes/stripe_images.h"
#include "support/error.h"

namespace brontive::stripes::proposals {
namespace {

using testing::AllModes;

constexpr double kDegree = std::numbers::pi / 180.0;

// A hand-made raster: gradients painted pixel by pixel, cell sums taken from the planes. The
// default raster is 400 x 300 (its diagonal, 500, is whole, so edge points at pixel centres
// project onto whole bins under angle 0) and the source twice as large.
struct Painted {
    Detector detector;
    testing::TestImage source;
    groups::Groups groups;

    explicit Painted(std::uint64_t w = 400, std::uint64_t h = 300) : source(2 * w, 2 * h) {
        detector.width = w;
        detector.height = h;
        detector.gradient_x.assign(w * h, 0.0f);
        detector.gradient_y.assign(w * h, 0.0f);
        detector.gray.assign(w * h, 0.0f);
        detector.cells.assign(detector.cell_columns() * detector.cell_rows(), Cell{});
        detector.scale = 0.5;
    }
    void paint(std::uint64_t x, std::uint64_t y, float gx, float gy) {
        detector.gradient_x[y * detector.width + x] = gx;
        detector.gradient_y[y * detector.width + x] = gy;
    }
    // Edge pixels at every (x, y) of the two lists.
    void grid(const std::vector<std::uint64_t>& xs, const std::vector<std::uint64_t>& ys, float gx = 60.0f,
              float gy = 0.0f) {
        for (const std::uint64_t y : ys)
            for (const std::uint64_t x : xs) paint(x, y, gx, gy);
    }
    // Sums every cell from the planes and makes the cells that hold any gradient one group.
    groups::CellList seal() {
        const std::uint64_t columns = detector.cell_columns();
        groups::CellList group;
        for (Cell& cell : detector.cells) cell = Cell{};
        for (std::uint64_t y = 0; y < detector.height; ++y)
            for (std::uint64_t x = 0; x < detector.width; ++x) {
                const double gx = detector.gradient_x[y * detector.width + x];
                const double gy = detector.gradient_y[y * detector.width + x];
                Cell& cell = detector.cells[(y / 8) * columns + x / 8];
                cell.sxx += gx * gx;
                cell.sxy += gx * gy;
                cell.syy += gy * gy;
            }
        for (std::uint64_t i = 0; i < detector.cells.size(); ++i)
            if (detector.cells[i].sxx + detector.cells[i].syy > 0) group.push_back(i);
        return group;
    }
    // One leading group (or `copies` of it, the first `primary` leading).
    void one_group(std::size_t copies = 1, std::uint64_t primary = 1) {
        const groups::CellList cells = seal();
        groups.groups.assign(copies, cells);
        groups.found = copies;
        groups.primary = primary;
    }
};

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to, std::uint64_t step = 1) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t v = from; v <= to; v += step) out.push_back(v);
    return out;
}

template <Mode M>
struct Run {
    Fitted fitted;
    std::vector<GroupDecision> decisions;
};

template <Mode M>
Run<M> fit_observed(const Painted& p) {
    Run<M> run;
    run.fitted = fit<M>(p.source.view(), p.detector, p.groups,
                        GroupObserver([&](const GroupDecision& d) { run.decisions.push_back(d); }));
    return run;
}

void expect_same(const Fitted& a, const Fitted& b) {
    auto same = [](const std::vector<Envelope>& x, const std::vector<Envelope>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].quad, y[i].quad);
            EXPECT_EQ(x[i].score, y[i].score);
        }
    };
    same(a.leading, b.leading);
    same(a.grown, b.grown);
    same(a.grown_bands, b.grown_bands);
    same(a.refined_bands, b.refined_bands);
    same(a.tall_bands, b.tall_bands);
    EXPECT_EQ(a.band_refinements, b.band_refinements);
    EXPECT_EQ(a.band_refinements_skipped, b.band_refinements_skipped);
}

template <typename T>
class StripesFit : public ::testing::Test {};
TYPED_TEST_SUITE(StripesFit, AllModes);

TYPED_TEST(StripesFit, EightyEdgesAreNeededAndFewerAreReportedWithTheCellBox) {
    constexpr Mode M = TypeParam::mode;
    Painted p;
    p.grid({20, 31, 42, 53, 65}, range(10, 25));  // 80 points, 45 along, 15 across
    p.paint(65, 25, 0.0f, 0.0f);                  // 79
    p.one_group();
    Run<M> run = fit_observed<M>(p);
    ASSERT_EQ(run.decisions.size(), 1u);
    const GroupDecision& d = run.decisions[0];
    EXPECT_EQ(d.reason, kReasonFewEdges);
    EXPECT_EQ(d.edges, 79u);
    EXPECT_EQ(d.cells, p.groups.groups[0].size());
    EXPECT_EQ(d.group, 0u);
    EXPECT_EQ(d.initial_angle, 0.0);
    EXPECT_EQ(d.refined_angle, 0.0);
    // The corners of cells 2..8 by 1..3.
    EXPECT_DOUBLE_EQ(d.along_min, 16.0);
    EXPECT_DOUBLE_EQ(d.along_max, 72.0);
    EXPECT_DOUBLE_EQ(d.across_min, 8.0);
    EXPECT_DOUBLE_EQ(d.across_max, 32.0);
    EXPECT_TRUE(run.fitted.leading.empty());

    p.paint(65, 25, 60.0f, 0.0f);
    p.one_group();
    run = fit_observed<M>(p);
    ASSERT_EQ(run.decisions.size(), 1u);
    EXPECT_EQ(run.decisions[0].reason, kReasonAccepted);
    EXPECT_EQ(run.decisions[0].edges, 80u);
    EXPECT_DOUBLE_EQ(run.decisions[0].along_min, 20.5);
    EXPECT_DOUBLE_EQ(run.decisions[0].along_max, 65.5);
    EXPECT_DOUBLE_EQ(run.decisions[0].across_min, 10.5);
    EXPECT_DOUBLE_EQ(run.decisions[0].across_max, 25.5);
    EXPECT_EQ(run.fitted.leading.size(), 1u);
}

TYPED_TEST(StripesFit, SparseRastersWeighTheirEdgesByFourInTheSparseCore) {
    constexpr Mode M = TypeParam::mode;
    // One pixel per row, at a column sparse sampling visits in that row, 20 or 19 rows.
    for (const std::uint64_t rows : {20u, 19u}) {
        Painted p;
        p.detector.sparse = true;
        for (std::uint64_t y = 10; y < 10 + rows; ++y) p.paint(24 + sparse_offsets(y)[1], y, 60.0f, 0.0f);
        p.one_group();
        const Run<M> run = fit_observed<M>(p);
        ASSERT_EQ(run.decisions.size(), 1u);
        EXPECT_EQ(run.decisions[0].edges, rows);
        const bool enough = M.sparse_gradients && rows == 20;
        EXPECT_EQ(run.decisions[0].reason, enough ? kReasonNarrow : kReasonFewEdges) << rows;
    }
}

struct Shape {
    std::vector<std::uint64_t> xs, ys;
    std::string_view reason;
};

TYPED_TEST(StripesFit, GroupsAreClassifiedByTheirExtents) {
    constexpr Mode M = TypeParam::mode;
    const std::vector<Shape> shapes{
        {{20, 31, 42, 53, 64}, range(10, 25), kReasonNarrow},       // 44 along
        {{20, 31, 42, 53, 65}, range(10, 25), kReasonAccepted},     // 45 along
        {range(20, 130, 10), range(10, 16), kReasonShort},          // 6 across
        {range(20, 130, 10), range(10, 17), kReasonAccepted},       // 7 across
        {range(20, 230, 10), range(10, 17), kReasonAccepted},       // 210 / 7 = 30
        {[] { auto v = range(20, 220, 10); v.push_back(231); return v; }(), range(10, 17), kReasonFlat},
        {{20, 33, 46, 59, 72}, range(10, 90), kReasonAccepted},     // 52 / 80 = 0.65
        {{20, 33, 46, 59, 72}, range(10, 91), kReasonTall},         // 52 / 81
    };
    for (const Shape& shape : shapes) {
        Painted p;
        p.grid(shape.xs, shape.ys);
        p.one_group();
        const Run<M> run = fit_observed<M>(p);
        ASSERT_EQ(run.decisions.size(), 1u);
        const GroupDecision& d = run.decisions[0];
        EXPECT_EQ(d.reason, shape.reason) << shape.xs.back() << " x " << shape.ys.back();
        EXPECT_EQ(d.refined_angle, 0.0);
        EXPECT_EQ(d.edges, shape.xs.size() * shape.ys.size());
        EXPECT_DOUBLE_EQ(d.along_max - d.along_min, static_cast<double>(shape.xs.back() - shape.xs.front()));
        EXPECT_DOUBLE_EQ(d.across_max - d.across_min, static_cast<double>(shape.ys.back() - shape.ys.front()));
        EXPECT_EQ(run.fitted.leading.size(), shape.reason == kReasonAccepted ? 1u : 0u);
        EXPECT_TRUE(run.fitted.tall_bands.empty());
    }
}

TYPED_TEST(StripesFit, AcceptedProposalsSpanTheEdgesWithAPixelAlongAndTrimmedBarEnds) {
    constexpr Mode M = TypeParam::mode;
    // The group's score from the painted gradients, by hand: 11 edge columns (gx 60) over rows
    // 10 … last_row give sxx = 3600 × 11 × rows; the weak ones, 6 columns (gy 17) over the 33
    // rows 9 … 41, syy = 289 × 198 = 57222; sxy = 0, so the score is (sxx - syy) / (sxx + syy + 1)
    // in every core: 31 rows 1227600, 11 rows 435600.
    struct Case {
        std::uint64_t last_row;
        double trim;
        double score;
    };
    for (const Case c : {Case{40, 1.0, 1170378.0 / 1284823.0}, Case{20, 0.5, 378378.0 / 492823.0}}) {
        Painted p;
        p.grid(range(20, 120, 10), range(10, c.last_row));
        // Weak gradients elsewhere in the cells: no edges, but they lower the group's coherence.
        for (std::uint64_t y = 9; y <= 41; ++y)
            for (const std::uint64_t x : {23u, 27u, 33u, 37u, 43u, 47u}) p.paint(x, y, 0.0f, 17.0f);
        p.one_group();
        const Run<M> run = fit_observed<M>(p);
        ASSERT_EQ(run.fitted.leading.size(), 1u);
        const Envelope& e = run.fitted.leading[0];
        const double top = 2 * (10.5 + c.trim);
        const double bottom = 2 * (static_cast<double>(c.last_row) + 0.5 - c.trim);
        const Quad want{{Point{39, top}, Point{243, top}, Point{243, bottom}, Point{39, bottom}}};
        EXPECT_EQ(e.quad, want);
        double sxx = 0, sxy = 0, syy = 0;
        for (const std::uint64_t i : p.groups.groups[0]) {
            sxx += p.detector.cells[i].sxx;
            sxy += p.detector.cells[i].sxy;
            syy += p.detector.cells[i].syy;
        }
        EXPECT_EQ(sxx, 3600.0 * 11.0 * static_cast<double>(c.last_row - 9));
        EXPECT_EQ(syy, 57222.0);
        EXPECT_EQ(sxy, 0.0);
        ASSERT_LT(c.score, 0.99);
        EXPECT_NEAR(e.score, c.score, 1e-12);
    }
}

// Two dense strips of 61 edges per row, rows 10..29 and 60..79, and one edge on row 100.
void two_strips(Painted& p, std::uint64_t x_last = 200, std::uint64_t x_step = 3) {
    p.grid(range(20, x_last, x_step), range(10, 29));
    p.grid(range(20, x_last, x_step), range(60, 79));
    p.paint(20, 100, 60.0f, 0.0f);
}

TYPED_TEST(StripesFit, TallLeadingGroupsGiveBandsOnlyAndTallOthersNothing) {
    constexpr Mode M = TypeParam::mode;
    Painted p;
    two_strips(p, 72, 2);  // 52 along, 90 across
    p.one_group();
    Run<M> run = fit_observed<M>(p);
    ASSERT_EQ(run.decisions.size(), 1u);
    EXPECT_EQ(run.decisions[0].reason, kReasonTall);
    EXPECT_TRUE(run.fitted.leading.empty());
    ASSERT_EQ(run.fitted.tall_bands.size(), 2u);
    EXPECT_DOUBLE_EQ(run.fitted.tall_bands[0].quad[0].y, 2 * 10.5);
    EXPECT_DOUBLE_EQ(run.fitted.tall_bands[0].quad[3].y, 2 * 30.5);
    EXPECT_DOUBLE_EQ(run.fitted.tall_bands[1].quad[0].y, 2 * 60.5);
    EXPECT_EQ(run.fitted.band_refinements, 2u);

    p.groups.primary = 0;
    run = fit_observed<M>(p);
    EXPECT_EQ(run.decisions[0].reason, kReasonTall);
    expect_same(run.fitted, Fitted{});
}

TYPED_TEST(StripesFit, FlatGroupsGiveNothingEvenWhenLeadingAndWide) {
    constexpr Mode M = TypeParam::mode;
    Painted p(800, 600);
    p.grid(range(10, 760, 10), range(10, 34));  // 750 along, 24 across
    p.one_group();
    const Run<M> run = fit_observed<M>(p);
    ASSERT_EQ(run.decisions.size(), 1u);
    EXPECT_EQ(run.decisions[0].reason, kReasonFlat);
    expect_same(run.fitted, Fitted{});
}

TYPED_TEST(StripesFit, LeadingProposalsComeFirstThenTheirBandsAndGrownGroupsFillTheirOwnLists) {
    constexpr Mode M = TypeParam::mode;
    Painted p;
    two_strips(p);  // 180 along, 90 across: accepted with two bands
    p.one_group(3, 2);
    const Run<M> run = fit_observed<M>(p);
    ASSERT_EQ(run.decisions.size(), 3u);
    for (const GroupDecision& d : run.decisions) EXPECT_EQ(d.reason, kReasonAccepted);
    // Two proposals, then the two bands of each leading group.
    ASSERT_EQ(run.fitted.leading.size(), 6u);
    EXPECT_EQ(run.fitted.leading[0].quad, run.fitted.leading[1].quad);
    EXPECT_DOUBLE_EQ(run.fitted.leading[0].quad[0].y, 2 * (10.5 + 1.0));
    EXPECT_DOUBLE_EQ(run.fitted.leading[2].quad[0].y, 2 * 10.5);
    EXPECT_DOUBLE_EQ(run.fitted.leading[3].quad[0].y, 2 * 60.5);
    EXPECT_EQ(run.fitted.leading[4].quad, run.fitted.leading[2].quad);
    ASSERT_EQ(run.fitted.grown.size(), 1u);
    EXPECT_EQ(run.fitted.grown[0].quad, run.fitted.leading[0].quad);
    EXPECT_EQ(run.fitted.grown_bands.size(), 2u);
    EXPECT_EQ(run.fitted.band_refinements, 4u);  // bands of leading groups only

    // The plain form fits alike.
    expect_same(fit<M>(p.source.view(), p.detector, p.groups), run.fitted);
    expect_same(fit<M>(p.source.view(), p.detector, p.groups, GroupObserver{}), run.fitted);
}

TYPED_TEST(StripesFit, OnlyTheFirst128GroupsAreFittedOrReported) {
    constexpr Mode M = TypeParam::mode;
    Painted p;
    p.grid({20, 31, 42, 53, 65}, range(10, 25));
    p.one_group(130, 130);
    const Run<M> run = fit_observed<M>(p);
    ASSERT_EQ(run.decisions.size(), kFittedGroups);
    EXPECT_EQ(run.decisions.back().group, 127u);
    EXPECT_EQ(run.fitted.leading.size(), kFittedGroups);
}

TYPED_TEST(StripesFit, CellsOutsideTheGridAreAnInternalError) {
    constexpr Mode M = TypeParam::mode;
    Painted p;
    p.groups.groups = {{p.detector.cells.size()}};
    EXPECT_THROW(fit<M>(p.source.view(), p.detector, p.groups), InternalError);
}

TYPED_TEST(StripesFit, EdgeCollectionKeepsStrongAlignedGradientsOffTheBorder) {
    constexpr Mode M = TypeParam::mode;
    Painted p;
    p.paint(0, 3, 60.0f, 0.0f);    // raster border: never visited
    p.paint(3, 0, 60.0f, 0.0f);
    p.paint(2, 2, 18.0f, 0.0f);    // magnitude exactly 18: too weak
    p.paint(4, 2, 18.5f, 0.0f);    // kept
    p.paint(2, 4, 12.0f, 13.6f);   // 48 degrees off: refused
    p.paint(5, 5, -17.0f, 8.0f);   // 25 degrees off, opposite sign: kept
    p.paint(12, 3, 0.0f, 60.0f);   // the neighbouring cell, across the angle: refused
    p.paint(13, 4, 60.0f, 1.0f);   // kept, after the first cell's points
    const std::vector<EdgePoint> points = collect_edges<M>(std::vector<std::uint64_t>{0, 1}, p.detector, 0.0);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].x, 4.5);
    EXPECT_EQ(points[0].y, 2.5);
    EXPECT_EQ(points[0].magnitude, 18.5);
    EXPECT_EQ(points[1].x, 5.5);
    EXPECT_EQ(points[1].y, 5.5);
    EXPECT_DOUBLE_EQ(points[1].magnitude, std::hypot(17.0, 8.0));
    EXPECT_EQ(points[2].x, 13.5);
    // Under a quarter turn the vertical gradient is the aligned one.
    const std::vector<EdgePoint> turned = collect_edges<M>(std::vector<std::uint64_t>{1}, p.detector, std::numbers::pi / 2);
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_EQ(turned[0].x, 12.5);
}

TYPED_TEST(StripesFit, SparseCollectionVisitsOnlyTheSampledColumns) {
    constexpr Mode M = TypeParam::mode;
    Painted p;
    p.detector.sparse = true;
    for (std::uint64_t y = 1; y < 16; ++y)
        for (std::uint64_t x = 1; x < 16; ++x) p.paint(x, y, 60.0f, 0.0f);
    const std::vector<EdgePoint> points = collect_edges<M>(std::vector<std::uint64_t>{0, 1, 50, 51}, p.detector, 0.0);
    if constexpr (!M.sparse_gradients) {
        EXPECT_EQ(points.size(), 15u * 15u);
        return;
    }
    // The sampled column pair of each row, y mod 8, as the sparse sampling defines it.
    constexpr std::uint64_t kPairs[8][2] = {{0, 3}, {2, 5}, {1, 6}, {0, 3}, {4, 7}, {1, 6}, {2, 5}, {4, 7}};
    for (const EdgePoint& e : points) {
        const auto x = static_cast<std::uint64_t>(e.x), y = static_cast<std::uint64_t>(e.y);
        EXPECT_TRUE(x % 8 == kPairs[y % 8][0] || x % 8 == kPairs[y % 8][1]) << x << "," << y;
    }
    // Two columns per cell and row in two cells, 15 rows: 60, less column 0, which is never an
    // edge pixel, in the rows whose pair starts at 0 (3, 8 and 11): 57.
    EXPECT_EQ(points.size(), 57u);
}

TYPED_TEST(StripesFit, ProjectionTiesKeepTheFirstCandidateTried) {
    constexpr Mode M = TypeParam::mode;
    // Without points every candidate scores 0: the full search keeps its first (-5 degrees), the
    // coarse one its first (-2 degrees).
    const double theta = projection_angle<M>({}, 400, 300, 0.25);
    const double want = M.coarse_projection ? angle_steps(0.25)[6].angle : angle_steps(0.25)[0].angle;
    EXPECT_EQ(theta, want);
}

TYPED_TEST(StripesFit, ProjectionFindsTheSharpestAngleInBothSearches) {
    constexpr Mode M = TypeParam::mode;
    for (const int k : {6, -3, 0, 9}) {
        const double truth = 0.1 + k * std::numbers::pi / 360.0;
        const Frame frame = Frame::of(truth);
        std::vector<EdgePoint> points;
        for (int line = 0; line < 12; ++line)
            for (int v = -60; v <= 60; ++v) {
                const Point q = frame.point(8.0 * line - 44.0, v);
                points.push_back(EdgePoint{q.x + 200.0, q.y + 150.0, 40.0});
            }
        EXPECT_EQ(projection_angle<M>(points, 400, 300, 0.1), angle_steps(0.1)[static_cast<std::size_t>(k + 10)].angle)
            << k;
    }
}

// The full search as plainly written: each candidate's half-pixel profile built on its own, the
// first of the best scores kept.
double plain_projection_angle(const std::vector<EdgePoint>& points, std::uint64_t width, std::uint64_t height,
                              double theta0) {
    const double diagonal = std::hypot(static_cast<double>(width), static_cast<double>(height));
    const auto bins = static_cast<std::size_t>(std::ceil(4.0 * diagonal)) + 8;
    const auto steps = angle_steps(theta0);
    double best_score = -std::numeric_limits<double>::infinity();
    double best = steps[10].angle;
    for (const AngleStep& s : steps) {
        std::vector<float> profile(bins, 0.0f);
        for (const EdgePoint& p : points) {
            const double q = 2.0 * (diagonal + p.x * s.cos + p.y * s.sin);
            const double b = std::floor(q);
            if (!(b >= 0.0) || b + 1.0 >= static_cast<double>(bins)) continue;
            const auto bin = static_cast<std::size_t>(b);
            const double f = q - b;
            profile[bin] = static_cast<float>(static_cast<double>(profile[bin]) + p.magnitude * (1.0 - f));
            profile[bin + 1] = static_cast<float>(static_cast<double>(profile[bin + 1]) + p.magnitude * f);
        }
        double score = 0.0;
        for (const float v : profile) score += static_cast<double>(v) * static_cast<double>(v);
        if (score > best_score) {
            best_score = score;
            best = s.angle;
        }
    }
    return best;
}

TYPED_TEST(StripesFit, FullProjectionSearchScoresEveryCandidateAsAlone) {
    constexpr Mode M = TypeParam::mode;
    if constexpr (M.coarse_projection) GTEST_SKIP() << "the coarse search tries fewer candidates";
    struct Case {
        const char* name;
        double theta0;
        double spread;       // points spread this far around the raster centre, either way
        double stripe_share; // share of the points on three lines at the true angle
        double truth;        // offset of the lines from theta0, in candidate steps
    };
    // Points far beyond the raster project outside the profile at either end; points on the
    // lines pile into few bins, so that one candidate walks the same bins over and over.
    const Case cases[] = {
        {"clutter", 0.2, 180.0, 0.0, 0.0},
        {"clutter past the profile ends", 1.1, 2000.0, 0.0, 0.0},
        {"lines among clutter", -0.4, 160.0, 0.6, 3.0},
        {"lines at the last candidate", 0.7, 150.0, 0.9, -10.0},
        {"lines and points past the ends", 2.5, 1500.0, 0.5, 7.0},
    };
    for (const Case& c : cases) {
        std::mt19937 random(17);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const Frame lines = Frame::of(c.theta0 + c.truth * std::numbers::pi / 360.0);
        std::vector<EdgePoint> points;
        for (int i = 0; i < 3000; ++i) {
            const double magnitude = 20.0 + 200.0 * unit(random);
            if (unit(random) < c.stripe_share) {
                const Point q = lines.point(9.0 * std::floor(3.0 * unit(random)) - 9.0, 120.0 * unit(random) - 60.0);
                points.push_back(EdgePoint{q.x + 200.0, q.y + 150.0, magnitude});
            } else {
                points.push_back(EdgePoint{200.0 + c.spread * (2.0 * unit(random) - 1.0),
                                           150.0 + c.spread * (2.0 * unit(random) - 1.0), magnitude});
            }
        }
        EXPECT_EQ(projection_angle<M>(points, 400, 300, c.theta0), plain_projection_angle(points, 400, 300, c.theta0))
            << c.name;
    }
}

TYPED_TEST(StripesFit, APrintedSymbolBecomesOneAlignedProposal) {
    constexpr Mode M = TypeParam::mode;
    const double angle = 10 * kDegree;
    testing::TestImage image(420, 300, 220);
    testing::draw_ean13(image, testing::ean13_modules("ean13_lead1"), 210, 150, 2.5, 90, angle);
    Detector detector;
    ASSERT_FALSE(raster::Raster::prepare<M>(detector, image.view(), raster::Resampling::Nearest, 768.0).has_value());
    groups::Groups found;
    if constexpr (M.switchable_growth) found = groups::collect_with_growth<M>(detector, true);
    else found = groups::collect<M>(detector);
    std::vector<GroupDecision> decisions;
    const Fitted fitted =
        fit<M>(image.view(), detector, found, GroupObserver([&](const GroupDecision& d) { decisions.push_back(d); }));
    ASSERT_EQ(decisions.size(), std::min<std::size_t>(found.groups.size(), kFittedGroups));
    ASSERT_FALSE(fitted.leading.empty());
    // The first leading proposal lies along the symbol, around its centre, about as long.
    const Envelope& e = fitted.leading[0];
    const double axis = std::atan2(e.quad[1].y - e.quad[0].y, e.quad[1].x - e.quad[0].x);
    EXPECT_LT(axis_difference(axis, angle), 1.5 * kDegree);
    const double cx = (e.quad[0].x + e.quad[2].x) / 2, cy = (e.quad[0].y + e.quad[2].y) / 2;
    EXPECT_NEAR(cx, 210, 15);
    EXPECT_NEAR(cy, 150, 15);
    const double length = std::hypot(e.quad[1].x - e.quad[0].x, e.quad[1].y - e.quad[0].y);
    EXPECT_GT(length, 0.8 * 95 * 2.5);
    EXPECT_LT(length, 1.1 * 95 * 2.5);
    EXPECT_LE(e.score, 0.99);
    // The observer heard the same acceptance.
    bool accepted = false;
    for (const GroupDecision& d : decisions) accepted = accepted || d.reason == kReasonAccepted;
    EXPECT_TRUE(accepted);
}

TEST(StripesAngleSteps, HalfDegreeStepsFiveDegreesEitherSide) {
    const auto steps = angle_steps(0.3);
    EXPECT_DOUBLE_EQ(steps[0].angle, 0.3 - 5 * kDegree);
    EXPECT_EQ(steps[10].angle, 0.3);
    EXPECT_DOUBLE_EQ(steps[20].angle, 0.3 + 5 * kDegree);
    EXPECT_EQ(steps[13].cos, std::cos(steps[13].angle));
    EXPECT_EQ(steps[13].sin, std::sin(steps[13].angle));
}

}  // namespace
}  // namespace brontive::stripes::proposals
