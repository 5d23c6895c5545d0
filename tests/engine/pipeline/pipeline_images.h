// Rendered zint retail symbols for the pipeline tests, and the texts of a result's primary list.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../core/candidate_scanner/retail_images.h"
#include "engine/modes.h"
#include "engine/pipeline/pipeline.h"

namespace brontive::pipeline::testing {

namespace ct = candidate_scanner::testing;

// Several results wanted: the primary list is not cut to its best barcode.
inline const Flags kMultiple = flags_of(0x00000100);

// A rendered symbol: its fixture name, turn in degrees, pixels per module, blur, slant and noise.
struct Case {
    const char* id;
    double angle, module, blur, slant, noise;
};

inline std::string digits_text(const frame::Barcode& b) {
    std::string text;
    for (auto d : b.digits) text += static_cast<char>('0' + d);
    return text;
}

template <const Mode& P>
std::vector<std::string> texts_of(const Result<P>& result) {
    std::vector<std::string> texts;
    for (const auto& b : result.scan.frame.barcodes) texts.push_back(digits_text(b));
    return texts;
}

// A symbol 0.6 of its length high, 12 modules of quiet zone, supersampled three times.
inline ct::Rendered render(const std::string& id, double angle, double module, double blur, double slant = 0,
                           double noise = 0) {
    const auto symbol = ct::retail_symbol(id);
    ct::Layout layout;
    layout.module = module;
    layout.height = 0.6 * module * static_cast<double>(symbol.modules.size());
    layout.angle = angle;
    layout.blur = blur;
    layout.slant = slant;
    layout.noise = noise;
    layout.quiet = 12;
    layout.supersample = 3;
    return ct::render_symbol(symbol, layout);
}

// A scanner holds only its own mode's state, so each pipeline runs on a scanner of its mode.
template <const Mode& P>
constexpr engine::Mode kScannerMode = P.core.effort;

// Images the entry refuses, each with the error it answers in and out of retail mode: a side
// below 3 comes first, then the layout errors in the order channels, stride, buffer length. The
// last row needs no full stride; a blank 3 x 3 image reads nothing but is no error.
template <const Mode& P>
void image_errors_and_blank_images() {
    engine::Scanner scanner(kScannerMode<P>);
    std::vector<std::uint8_t> bytes(4096, 200);
    struct Bad {
        sampling::ImageView view;
        sampling::Error error;
    };
    const Bad cases[] = {
        {{bytes.data(), bytes.size(), 2, 100, 1, 2}, sampling::Error::Parameters},
        {{bytes.data(), bytes.size(), 100, 2, 1, 100}, sampling::Error::Parameters},
        {{bytes.data(), 10, 8, 8, 2, 16}, sampling::Error::Channels},  // even with a short buffer
        {{bytes.data(), bytes.size(), 8, 8, 3, 20}, sampling::Error::Stride},
        {{bytes.data(), 8 * 7 + 7, 8, 8, 1, 8}, sampling::Error::BufferLength},
    };
    for (const Bad& c : cases) {
        for (bool retail : {false, true}) {
            const auto result = scan<P>(scanner, c.view, kMultiple, {}, true, retail);
            ASSERT_FALSE(result) << c.view.width << "x" << c.view.height << " retail " << retail;
            EXPECT_EQ(result.error(), c.error) << c.view.width << "x" << c.view.height << " retail " << retail;
        }
    }
    const sampling::ImageView tight{bytes.data(), 8 * 7 + 3, 3, 8, 1, 8};
    const sampling::ImageView tiny{bytes.data(), 9, 3, 3, 1, 3};
    for (const sampling::ImageView& view : {tight, tiny}) {
        for (bool retail : {false, true}) {
            SCOPED_TRACE(std::to_string(view.width) + "x" + std::to_string(view.height) + " retail " +
                         std::to_string(retail));
            const auto result = scan<P>(scanner, view, kMultiple, {}, true, retail);
            ASSERT_TRUE(result);
            EXPECT_TRUE(result->scan.frame.barcodes.empty());
            EXPECT_TRUE(result->reads.empty());
            EXPECT_EQ(result->grid_proposals.has_value(), retail);
        }
    }
}

// A scan's result never depends on what the scanner saw before: neither the detector's stripe
// cells nor anything else an earlier image left in the scanner decides a later scan. A small
// image (stripe pass of its own) and a large one (none outside retail mode) read the same first
// and after others, in every list and counter the front reads.
template <const Mode& P>
void same_result_first_or_after_others() {
    const auto small = render("ean13_lead5", 5, 1.6, 0.8);
    const auto large = render("upca", 3, 4.5, 0.8, 0, 10);
    ASSERT_GT(std::max(large.width, large.height), 383u);
    const auto other = render("ean13_lead6", -30, 2.5, 0);
    const std::vector<std::uint8_t> blank(180 * 120, 128);
    const sampling::ImageView blank_view{blank.data(), blank.size(), 180, 120, 1, 180};

    for (const ct::Rendered* target : {&small, &large}) {
        SCOPED_TRACE(target == &small ? "small" : "large");
        engine::Scanner fresh(kScannerMode<P>);
        auto first = scan<P>(fresh, target->view(), kMultiple, {}, true, false);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->scan.frame.barcodes.size(), 1u);

        engine::Scanner used(kScannerMode<P>);
        ASSERT_TRUE(scan<P>(used, other.view(), kMultiple, {}, true, true));
        ASSERT_TRUE(scan<kLow>(used, other.view(), kMultiple, {}, true, true));  // leaves stripe cells behind
        ASSERT_TRUE(scan<P>(used, blank_view, kMultiple, {}, true, false));
        auto later = scan<P>(used, target->view(), kMultiple, {}, true, false);
        ASSERT_TRUE(later);

        EXPECT_EQ(later->scan.frame.barcodes, first->scan.frame.barcodes);
        EXPECT_EQ(later->search_window, first->search_window);
        EXPECT_EQ(later->proposals.size(), first->proposals.size());
        EXPECT_EQ(later->omitted, first->omitted);
        EXPECT_EQ(later->localization_limited, first->localization_limited);
        EXPECT_EQ(later->scan.frame.unfinished, first->scan.frame.unfinished);
        EXPECT_EQ(later->scan.frame.candidates.size(), first->scan.frame.candidates.size());
        EXPECT_EQ(later->reads.size(), first->reads.size());
    }
}

}  // namespace brontive::pipeline::testing
