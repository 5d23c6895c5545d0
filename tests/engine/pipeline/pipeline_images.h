// Rendered zint retail symbols for the pipeline tests, and the texts of a result's primary list.
#pragma once

#include <string>
#include <vector>

#include "../../core/candidate_scanner/retail_images.h"
#include "engine/pipeline/pipeline.h"

namespace brontive::pipeline::testing {

namespace ct = candidate_scanner::testing;

// Several results wanted: the primary list is not cut to its best barcode.
inline const Flags kMultiple = flag_bytes(0x00000100);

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

}  // namespace brontive::pipeline::testing
