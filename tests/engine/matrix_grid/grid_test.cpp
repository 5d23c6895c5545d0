/*
 * Tests the steps that turn a symbol's outer corners into a decoded text: sampling one gray value
 * per module, turning the values into bits, decoding them, and searching over orientations and
 * corner positions. Most tests draw a known module matrix into a gray frame, so the true corners
 * and text are at hand, then pass corners, sometimes shifted or reordered, to the code under test.
 * A sample budget is passed by reference through sampling, recovery, refinement and rune
 * resolution, and many checks look at what is left of it. Refused work must leave it whole, while
 * a grid that fails after it was charged is not refunded.
 */
#include "engine/matrix_grid/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "multiformat/aztec/decode.h"
#include "multiformat/aztec/symbols.h"
#include "multiformat/datamatrix/decode.h"
#include "multiformat/datamatrix/symbols.h"

namespace brontive::matrix_grid {
namespace {

// A module matrix drawn upright into a gray frame: `scale` pixels per module, `margin` light
// pixels around it, dark 30 and light 220.
struct Frame {
    std::vector<std::uint8_t> gray;
    std::uint64_t width = 0, height = 0;
    Corners corners{};  // the grid's outer corners
};

// Corners lie on pixel edges, not pixel centres, and run top left, top right, bottom right, bottom
// left. For 19 modules at scale 4 and margin 12 the frame is 19 * 4 + 24 = 100 pixels wide and the
// corners span 12 to 88.
Frame draw(const std::vector<std::uint8_t>& modules, std::uint64_t cols, std::uint64_t rows,
           std::uint64_t scale, std::uint64_t margin) {
    Frame f;
    f.width = cols * scale + 2 * margin;
    f.height = rows * scale + 2 * margin;
    f.gray.assign(f.width * f.height, 220);
    // The loop walks pixels of the symbol, and the divisions by scale map each one back to its
    // module: at scale 4, x = 4 to 7 all belong to column 1.
    for (std::uint64_t y = 0; y < rows * scale; ++y)
        for (std::uint64_t x = 0; x < cols * scale; ++x)
            if (modules[(y / scale) * cols + x / scale]) f.gray[(y + margin) * f.width + x + margin] = 30;
    const float m = static_cast<float>(margin);
    const float w = static_cast<float>(cols * scale), h = static_cast<float>(rows * scale);
    f.corners = {Point{m, m}, Point{m + w, m}, Point{m + w, m + h}, Point{m, m + h}};
    return f;
}

Frame draw_aztec(const char* name, std::uint64_t scale = 4, std::uint64_t margin = 12) {
    const auto& s = multiformat::aztec::testing::symbol(name);
    return draw(s.modules, s.n, s.n, scale, margin);
}

// The expected text comes from decoding the exact matrix, so the tests that use it compare a read
// from pixels with a read from perfect modules.
std::string aztec_text(const char* name) {
    const auto& s = multiformat::aztec::testing::symbol(name);
    return multiformat::aztec::decode_matrix(s.modules, s.n)->text;
}

// The support given here is expected to come back unchanged in the detection that recover makes
// from the region.
multiformat::regions::Region region_of(const char* name, const Corners& c, std::uint64_t support = 3) {
    return {name, "", quad_of(c), support, 1.0f};
}

// A (2r + 1)-pixel box blur, so that sampled values fall off towards the module edges.
Frame blurred(Frame f, std::uint64_t r) {
    // A second buffer is needed: writing into gray would feed blurred pixels into the windows of
    // later ones.
    std::vector<std::uint8_t> out(f.gray.size());
    for (std::uint64_t y = 0; y < f.height; ++y) {
        for (std::uint64_t x = 0; x < f.width; ++x) {
            std::uint64_t sum = 0, n = 0;
            // The window is clipped at the frame, and n counts the pixels it really holds: with r
            // = 2 a corner pixel averages 3 * 3 = 9 instead of 25. The test y >= r keeps the
            // unsigned subtraction from wrapping.
            for (std::uint64_t v = y >= r ? y - r : 0; v <= std::min(y + r, f.height - 1); ++v) {
                for (std::uint64_t u = x >= r ? x - r : 0; u <= std::min(x + r, f.width - 1); ++u) {
                    sum += f.gray[v * f.width + u];
                    ++n;
                }
            }
            out[y * f.width + x] = static_cast<std::uint8_t>(sum / n);
        }
    }
    f.gray = std::move(out);
    return f;
}

TEST(MatrixGridSample, BudgetIsChargedBeforeAnyPixel) {
    const std::vector<std::uint8_t> gray(20 * 20, 100);
    const Corners inside{{{2, 2}, {12, 2}, {12, 12}, {2, 12}}};
    struct Case {
        // Here left is the budget expected after the call. A case that is not read may still have
        // paid: the centre past the edge costs 2 * 1 modules, 50 to 48, and the degenerate corners
        // cost 3 * 3, 50 to 41. Empty, overflowing or unaffordable grids cost nothing.
        const char* what;
        Corners quad;
        std::uint64_t cols, rows, budget;
        bool read;
        std::uint64_t left;
    };
    const Case cases[] = {
        {"budget exactly the grid", inside, 5, 4, 20, true, 0},
        {"budget one short", inside, 5, 4, 19, false, 19},
        // The last module centre of a 10-pixel-module grid lands 0.01 pixel past the last
        // pixel centre.
        {"last centre past the edge", {{{4.51f, 0}, {24.51f, 0}, {24.51f, 10}, {4.51f, 10}}}, 2, 1, 50, false, 48},
        {"no columns", inside, 0, 4, 50, false, 50},
        {"no rows", inside, 5, 0, 50, false, 50},
        {"size overflows", inside, UINT64_MAX, 2, 50, false, 50},
        {"degenerate corners", {{{2, 2}, {2, 2}, {2, 2}, {2, 2}}}, 3, 3, 50, false, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t budget = c.budget;
        const auto grid = sample(gray, 20, 20, c.quad, c.cols, c.rows, 0.0f, budget);
        EXPECT_EQ(grid.has_value(), c.read);
        if (grid) {
            EXPECT_EQ(grid->size(), c.cols * c.rows);
        }
        EXPECT_EQ(budget, c.left);
    }
    std::uint64_t budget = 100;
    // A buffer of 399 bytes is one short of 20 * 20, so no grid may come back although the corners
    // and the budget would do.
    EXPECT_FALSE(sample(std::vector<std::uint8_t>(399, 100), 20, 20, inside, 2, 2, 0.0f, budget));
}

TEST(MatrixGridSample, InterpolatesRoundsAndShifts) {
    std::uint64_t budget = 1000;
    // Samples a single module one pixel wide from a one-row image. Its centre is x0 + 0.5 in edge
    // coordinates, which is x0 when counted from the first pixel's centre, so x0 reads directly as
    // a position between pixels. A refused sample is reported as -1, which no gray value can
    // equal.
    auto one = [&](const std::vector<std::uint8_t>& row, float x0, float offset = 0.0f) {
        const Corners q{{{x0, 0}, {x0 + 1, 0}, {x0 + 1, 1}, {x0, 1}}};
        const auto g = sample(row, row.size(), 1, q, 1, 1, offset, budget);
        return g ? static_cast<int>((*g)[0]) : -1;
    };
    EXPECT_EQ(one({0, 255}, 0.5f), 128);  // halfway between the pixel centres: 127.5
    EXPECT_EQ(one({0, 1}, 0.4f), 0);      // 0.4
    EXPECT_EQ(one({5, 7, 90}, 2.0f), 90);  // exactly on the last pixel centre
    EXPECT_EQ(one({5, 7, 90}, 2.01f), -1);

    // One module 10 pixels wide and 2 high over two equal rows: offset -0.15 moves its centre
    // from x = 4.5 to x = 3.
    std::vector<std::uint8_t> ramp;
    // Each row climbs 0, 10, ... 90, so a sampled value is ten times its x position: 4.5 gives 45
    // and 3 gives 30. The offset counts in modules, and -0.15 of 10 pixels is -1.5. Since the rows
    // are equal, a vertical shift could not change the result.
    for (int i = 0; i < 20; ++i) ramp.push_back(static_cast<std::uint8_t>(10 * (i % 10)));
    const Corners wide{{{0, 0}, {10, 0}, {10, 2}, {0, 2}}};
    const auto centred = sample(ramp, 10, 2, wide, 1, 1, 0.0f, budget);
    const auto shifted = sample(ramp, 10, 2, wide, 1, 1, -0.15f, budget);
    ASSERT_TRUE(centred && shifted);
    EXPECT_EQ((*centred)[0], 45);
    EXPECT_EQ((*shifted)[0], 30);
}

TEST(MatrixGridReframe, GrowsAndShrinksAboutTheCentre) {
    const Corners q{{{10, 20}, {32, 20}, {32, 42}, {10, 42}}};  // 11 modules of 2 pixels
    const auto same = reframe(q, 11, 11);
    ASSERT_TRUE(same);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR((*same)[k].x, q[k].x, 1e-3f);
        EXPECT_NEAR((*same)[k].y, q[k].y, 1e-3f);
    }
    // Going from 11 to 15 modules adds two on each side, 4 pixels here: the left edge moves from
    // 10 to 6 and the bottom from 42 to 46.
    const auto core = reframe(q, 11, 15);
    ASSERT_TRUE(core);
    EXPECT_NEAR((*core)[0].x, 6.0f, 1e-3f);
    EXPECT_NEAR((*core)[2].y, 46.0f, 1e-3f);
    EXPECT_FALSE(reframe({{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}, 11, 15));
}

TEST(MatrixGridBits, OtsuOfTheGridOrTheMiddle) {
    // A uniform grid has nothing to split, so the fixed middle decides: 128 still counts as dark,
    // which is bit 1, and 129 as light. In the mixed grid the split falls between 30 and 190.
    EXPECT_EQ(grid_bits(std::vector<std::uint8_t>(9, 128)), std::vector<std::uint8_t>(9, 1));
    EXPECT_EQ(grid_bits(std::vector<std::uint8_t>(9, 129)), std::vector<std::uint8_t>(9, 0));
    EXPECT_EQ(grid_bits(std::vector<std::uint8_t>{200, 10, 190, 20, 30}),
              (std::vector<std::uint8_t>{0, 1, 0, 1, 1}));
}

TEST(MatrixGridDetection, NamesTheGroupAndKeepsThePayload) {
    multiformat::qr::Payload p;
    p.text = "abc";
    p.bytes = {'a', 'b', 'c'};
    p.corrected = 2;
    p.gs1 = true;
    const Corners c{{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
    const auto dm = detection(p, c, kDataMatrixGroup, 7);
    EXPECT_EQ(dm.format, "DataMatrix");
    EXPECT_EQ(dm.text, "abc");
    EXPECT_EQ(dm.polygon, (multiformat::Quad{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(dm.support, 7u);
    EXPECT_FLOAT_EQ(dm.error, 2.0f);
    EXPECT_TRUE(dm.gs1);
    EXPECT_FALSE(dm.ean_add_on);
    // Only the Data Matrix group has its own name; any other group in this list, even 0 or 1025,
    // is reported as Aztec.
    for (std::uint32_t group : {kAztecGroup, 0u, 1025u}) EXPECT_EQ(detection(p, c, group, 1).format, "Aztec");
    EXPECT_EQ(full_aztec_sizes().front(), 19u);
    EXPECT_EQ(full_aztec_sizes().back(), 151u);
    EXPECT_EQ(full_aztec_sizes().size(), 32u);
}

TEST(MatrixGridRecover, ReadsDataMatrixRegionsInAnyCornerOrder) {
    const auto fixtures = multiformat::datamatrix::testing::load_fixtures();
    for (const char* label : {"size3", "size6"}) {
        SCOPED_TRACE(label);
        // If no label matches, f stays on the first fixture and the assertion below stops the test
        // instead of reading the wrong symbol.
        const auto* f = &fixtures[0];
        for (const auto& x : fixtures) if (x.label == label) f = &x;
        ASSERT_EQ(f->label, label);
        const Frame frame = draw(f->modules, f->cols, f->rows, 5, 10);
        const Corners& c = frame.corners;
        // Starting anywhere, either way round: the search tries all eight orientations, with a
        // budget that reaches the sixth.
        for (const Corners& q : {c, Corners{c[2], c[3], c[0], c[1]}, Corners{c[1], c[0], c[3], c[2]}}) {
            // Of the three corner orders, the second starts at the opposite corner, a half turn,
            // and the third runs the other way round, as in a mirror image. Each gets a fresh
            // budget, since recover spends from it.
            std::uint64_t budget = 2000000;
            const auto regions = {region_of("DataMatrix", q, 4)};
            const auto scan = recover(frame.gray, frame.width, frame.height, kDataMatrixGroup,
                                      std::vector(regions), budget);
            ASSERT_EQ(scan.detections.size(), 1u);
            EXPECT_EQ(scan.detections[0].format, "DataMatrix");
            EXPECT_EQ(scan.detections[0].text, f->text);
            EXPECT_EQ(scan.detections[0].support, 4u);
            EXPECT_GE(scan.lines, 1u);
            // The flag does not mean that the read failed: the Aztec test below expects it even
            // from a call without regions.
            EXPECT_TRUE(scan.truncated);
            EXPECT_TRUE(scan.regions.empty());
            EXPECT_LT(budget, 2000000u);
        }
    }
}

TEST(MatrixGridRecover, DataMatrixWithAWornBorderIsReadAsACandidate) {
    const auto fixtures = multiformat::datamatrix::testing::load_fixtures();
    // A copy, because fixtures is const and the modules are altered below.
    auto f = fixtures[2];  // 14 × 14
    // The index 13 * 14 + c used below means column c of the bottom row only for a matrix 14
    // columns wide.
    ASSERT_EQ(f.cols, 14u);
    // Three finder modules worn light: the border is off by three, but the data is whole.
    for (std::uint64_t c : {3u, 4u, 9u}) f.modules[13 * 14 + c] = 0;
    const Frame frame = draw(f.modules, f.cols, f.rows, 5, 10);
    std::uint64_t budget = 250000;
    const auto scan = recover(frame.gray, frame.width, frame.height, kDataMatrixGroup,
                              std::vector{region_of("DataMatrix", frame.corners)}, budget);
    ASSERT_EQ(scan.detections.size(), 1u);
    EXPECT_EQ(scan.detections[0].text, f.text);
    // Every grid of the first orientations was only a candidate; the best of them read.
    EXPECT_EQ(scan.lines, 1u);
}

TEST(MatrixGridRecover, ReadsAztecRegionsAndStopsWhereItMust) {
    const Frame frame = draw_aztec("compact2");
    std::uint64_t budget = 2000000;
    auto scan = recover(frame.gray, frame.width, frame.height, kAztecGroup,
                        std::vector{region_of("Aztec", frame.corners)}, budget);
    ASSERT_EQ(scan.detections.size(), 1u);
    EXPECT_EQ(scan.detections[0].text, aztec_text("compact2"));
    EXPECT_EQ(scan.lines, 1u);

    // Nothing to read: no detections, no attempts, truncated all the same.
    budget = 1000;
    scan = recover(frame.gray, frame.width, frame.height, kAztecGroup, {}, budget);
    EXPECT_TRUE(scan.detections.empty());
    EXPECT_EQ(scan.lines, 0u);
    EXPECT_TRUE(scan.truncated);
    EXPECT_EQ(budget, 1000u);

    // Regions too small for 0.8 pixel a module cost nothing; a ninth region is never read.
    std::vector<multiformat::regions::Region> nine(
        8, region_of("Aztec", {{{1, 1}, {9, 1}, {9, 9}, {1, 9}}}));
    // This region would read if it were reached, as the first call shows, so the empty result and
    // the whole budget prove that the eight useless ones used up the limit.
    nine.push_back(region_of("Aztec", frame.corners));
    budget = 2000000;
    scan = recover(frame.gray, frame.width, frame.height, kAztecGroup, nine, budget);
    EXPECT_TRUE(scan.detections.empty());
    EXPECT_EQ(budget, 2000000u);

    // A budget too small for the first grid ends the search.
    budget = 224;
    scan = recover(frame.gray, frame.width, frame.height, kAztecGroup,
                   std::vector{region_of("Aztec", frame.corners)}, budget);
    EXPECT_TRUE(scan.detections.empty());
    EXPECT_EQ(budget, 224u);
}

TEST(MatrixGridRefineAztec, OffsetCornersReadOnlyAfterRefinement) {
    for (const char* name : {"compact2", "full2"}) {
        SCOPED_TRACE(name);
        const auto& s = multiformat::aztec::testing::symbol(name);
        const Frame frame = blurred(draw_aztec(name, 6, 18), 2);
        // Corners a module too far out on every side: the outer modules are read a whole
        // module off.
        const Corners off = *reframe(frame.corners, s.n, s.n + 2);
        std::uint64_t budget = 2000000;
        // Sampling must work at each of these offsets while decoding fails. This shows that
        // shifting the sampling points alone does not make up for the wrong corners, so the read
        // below is owed to the refinement.
        for (float o : kSamplingOffsets) {
            const auto g = sample(frame.gray, frame.width, frame.height, off, s.n, s.n, o, budget);
            ASSERT_TRUE(g);
            EXPECT_FALSE(multiformat::aztec::decode_matrix(grid_bits(*g), s.n));
        }
        const auto r = refine_aztec(frame.gray, frame.width, frame.height, off, s.n, budget);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->first.text, aztec_text(name));
        for (int k = 0; k < 4; ++k) {
            // The search started 6 pixels off on each axis, so ending within 2 pixels, a third of
            // a module, shows that the corners were moved back towards the symbol and not just
            // decoded by luck.
            EXPECT_NEAR(r->second[k].x, frame.corners[k].x, 2.0f);
            EXPECT_NEAR(r->second[k].y, frame.corners[k].y, 2.0f);
        }
    }
    const Frame frame = draw_aztec("compact2");
    // Far below the 19 * 19 = 361 samples of one full grid. The refusal must leave the budget as
    // it was, even though the corners are exact.
    std::uint64_t budget = 80;
    EXPECT_FALSE(refine_aztec(frame.gray, frame.width, frame.height, frame.corners, 19, budget));
    EXPECT_EQ(budget, 80u);
}

multiformat::Detection rune_at(const Frame& frame, std::uint64_t n, std::string text) {
    // The central 11 × 11 modules of an n × n symbol drawn at 4 pixels a module.
    const auto inner = reframe(frame.corners, n, 11);
    multiformat::Detection d;
    d.format = "Aztec";
    d.text = std::move(text);
    d.polygon = quad_of(*inner);
    d.support = 5;
    return d;
}

TEST(MatrixGridRunes, RuneThatIsTheCoreOfASymbolIsReplaced) {
    const Frame frame = draw_aztec("compact2");
    const std::string expected = aztec_text("compact2");
    multiformat::Detection other;
    other.format = "QRCode";
    // Three digits as in a rune, but under another format, so this entry must stay in its place.
    other.text = "123";
    multiformat::Scan scan;
    scan.detections = {other, rune_at(frame, 19, "042")};
    std::uint64_t budget = 250000;
    resolve_runes(frame.gray, frame.width, frame.height, scan, budget);
    ASSERT_EQ(scan.detections.size(), 2u);
    EXPECT_EQ(scan.detections[0].format, "QRCode");
    EXPECT_EQ(scan.detections[1].format, "Aztec");
    EXPECT_EQ(scan.detections[1].text, expected);
    // The replacement takes over the list position and the support of the rune. Its outline grows
    // from the core to the whole symbol, with polygon[0] and polygon[4] the x of the top left and
    // bottom right corners, about 12 and 88.
    EXPECT_EQ(scan.detections[1].support, 5u);
    EXPECT_NEAR(scan.detections[1].polygon[0], frame.corners[0].x, 1.0f);
    EXPECT_NEAR(scan.detections[1].polygon[4], frame.corners[2].x, 1.0f);
    EXPECT_FALSE(scan.truncated);
}

TEST(MatrixGridRunes, WhatIsNoRuneAndWhatIsOutOfReach) {
    const Frame frame = draw_aztec("compact2");
    const multiformat::Detection rune = rune_at(frame, 19, "007");
    // None of these is a rune: nothing is read, the budget stays whole.
    for (const auto& [format, text] : std::vector<std::pair<std::string, std::string>>{
             {"Aztec", "07"}, {"Aztec", "0077"}, {"Aztec", "0a7"}, {"aztec", "007"}, {"Aztecs", "007"}}) {
        multiformat::Scan scan;
        multiformat::Detection d = rune;
        d.format = format;
        d.text = text;
        scan.detections = {d};
        std::uint64_t budget = 250000;
        resolve_runes(frame.gray, frame.width, frame.height, scan, budget);
        EXPECT_EQ(budget, 250000u) << format << " " << text;
        EXPECT_EQ(scan.detections[0].text, text);
    }
    // Too small a budget for one core read: truncated, nothing changed.
    multiformat::Scan scan;
    scan.detections = {rune};
    // Again one less than 15 * 15 = 225. Unlike the entries above, this one is a rune, so leaving
    // it unresolved has to be reported through truncated.
    std::uint64_t budget = 224;
    resolve_runes(frame.gray, frame.width, frame.height, scan, budget);
    EXPECT_TRUE(scan.truncated);
    EXPECT_EQ(scan.detections[0].text, "007");
    EXPECT_EQ(budget, 224u);
    // A rune ninth in the list is out of reach; eight detections never are.
    multiformat::Detection plain = rune;
    plain.text = "plain";
    // The limit counts detections, not runes: the entries in front are plain, yet they use up
    // places. With 8 entries the rune sits at index 7 and is replaced; with 9 it sits at index 8,
    // keeps its text, and truncated is set.
    for (std::size_t count : {8u, 9u}) {
        multiformat::Scan list;
        list.detections.assign(count - 1, plain);
        list.detections.push_back(rune);
        // Reset for each list, so that a budget spent on the first cannot be the reason why the
        // second is left unread.
        budget = 250000;
        resolve_runes(frame.gray, frame.width, frame.height, list, budget);
        EXPECT_EQ(list.truncated, count == 9) << count;
        EXPECT_EQ(list.detections.back().text == "007", count == 9) << count;
    }
}

}  // namespace
}  // namespace brontive::matrix_grid
