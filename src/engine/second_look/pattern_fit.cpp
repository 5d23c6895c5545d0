#include "engine/second_look/pattern_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ean/ean.h"
#include "engine/linear_duplicates/evidence.h"
#include "engine/linear_duplicates/read_model.h"
#include "engine/second_look/pattern_fit_sums.h"
#include "multiformat/linear/tables.h"
#include "support/format.h"
#include "support/normal_table.h"
#include "support/rounding.h"

namespace brontive::formats {
namespace {

namespace tables = multiformat::linear::tables;
using linear_duplicates::Evidence;

constexpr int kPerModule = 4;  // samples a module
constexpr int kMargin = 2;     // modules sampled beyond either guard, for the guards' blur
constexpr std::array<double, 3> kRows{0.25, 0.5, 0.75};
// A digit is refuted when another pattern leaves at most this share of the read's own error.
constexpr double kRefuted = 0.75;
constexpr double kMinContrast = 24;
// Blur widths tried, in modules (the Gaussian's standard deviation).
constexpr std::array<double, 5> kSigmas{0.3, 0.45, 0.6, 0.8, 1.0};
// Wide-to-narrow ratios of the two-width symbologies tried (their standards allow 2 to 3).
constexpr std::array<double, 3> kWideRatios{2.0, 2.5, 3.0};
// An ITF read of at most kShortItf digits and narrow elements under kVagueModulePixels must
// explain the gray levels: its pattern may leave at most kUnexplained of their variance.
constexpr std::size_t kShortItf = 6;
constexpr double kVagueModulePixels = 2.0;
constexpr double kUnexplained = 0.3;
// Perspective strengths tried (see Alignment), in steps of kPerspectiveStep either way.
constexpr int kPerspectiveSteps = 6;
constexpr double kPerspectiveStep = 0.05;
// A line whose pixels nearly all lie at its darkest or brightest levels has hard edges: the blur
// this check is for is absent, and below kHardModulePixels a module the rounding of each edge to
// a whole pixel moves it by more than a quarter module, enough for one digit to look like
// another. Pixels within kHardLevel of the line's contrast of either level count as such; a read
// of such a size is left alone when on every line at least kHardShare of them do.
constexpr double kHardLevel = 0.125;
constexpr double kHardShare = 0.9;
constexpr double kHardModulePixels = 1.9;

// Retail outlines too wide for the digit check, up to kWideModulePixels a judged module, are
// still looked at in two cases. A UPC-E or EAN-8 outline may span an EAN-13 and its add-on whose
// narrow bars a strong blur has merged into the runs of a short symbol of twice the module. Its
// digits cannot be weighed against their rivals there (every rival fits a stretch of merged bars
// as badly), but the text's whole pattern leaves most of the gray levels unexplained, more than
// kMergedUnexplained. So do genuine short symbols of such modules under a blur wider than the fit's
// or on a curved label, but those are read on many lines (21 to 55 where they left 0.53 to 0.87),
// and the merged bars on few (4): only a read on at most kMergedLines lines is judged.
constexpr double kWideModulePixels = 2 * kCheckedModulePixels;
constexpr double kMergedUnexplained = 0.5;
constexpr std::uint64_t kMergedLines = 8;
// And an EAN-13 or UPC-A read on at most kFewLines lines: under a blur of about a module, lines
// of a symbol of nearly four pixels a module still agreed on three wrong digits whose check held.
// Its digits are weighed as below the limit where the text's pattern explains the lines (leaves
// at most kExplained of their variance): a curved label, which a straight pattern cannot follow,
// leaves more, and its digits' rivals then fit some stretches better by chance.
constexpr std::uint64_t kFewLines = 3;
constexpr double kExplained = 0.3;

enum class Set : std::uint8_t { L, G, R };

struct Slot {
    int start;   // first module of the digit's 7
    bool right;  // right-half (R) code; else L or G
};

struct Modules {
    std::vector<std::uint8_t> modules;  // 1 for a bar module
    std::vector<Slot> slots;
};

struct Run {
    double from, to;
};

// A text's bars in modules, and for each character the stretch it fills with the bars of every
// other character that could stand there.
struct Window {
    double from, to;
    std::vector<std::vector<Run>> others;
};

struct Pattern {
    double modules = 0;
    std::vector<Run> bars;
    std::vector<Window> windows;
    // Stretches whose bars the text does not tell (Codabar's start and stop): left out of the fit.
    std::vector<Run> unknown;
    // A character falls when another pattern leaves at most this share of the read's own error.
    double refuted = kRefuted;
    // The modules whose width decides whether the outline is checked at all: the pattern's own,
    // or more where the read may be of a longer symbol's bars (see retail_pattern).
    double judged_modules = 0;
};

void put_digit(std::vector<std::uint8_t>& m, int digit, Set set) {
    const auto& widths = tables::kEanL[static_cast<std::size_t>(digit)];
    bool bar = set == Set::R;
    for (int i = 0; i < 4; ++i) {
        const int w = widths[static_cast<std::size_t>(set == Set::G ? 3 - i : i)];
        m.insert(m.end(), static_cast<std::size_t>(w), bar ? 1 : 0);
        bar = !bar;
    }
}

void put(std::vector<std::uint8_t>& m, std::initializer_list<std::uint8_t> guard) { m.insert(m.end(), guard); }

// The L set of a left-half digit (G is the other).
constexpr bool kSetL = false;

// The modules of a retail read's text, or nothing for texts of another shape.
std::optional<Modules> retail_modules(const read::Read& r) {
    std::string text = format::is(r.format, format::UPCA) ? "0" + r.text : r.text;
    const std::string format = format::is(r.format, format::UPCA) ? "EAN13" : r.format;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto digit = [&](std::size_t i) { return text[i] - '0'; };
    Modules p;
    auto& m = p.modules;
    const auto left = [&](std::size_t i, bool g) {
        p.slots.push_back(Slot{static_cast<int>(m.size()), false});
        put_digit(m, digit(i), g ? Set::G : Set::L);
    };
    const auto right = [&](std::size_t i) {
        p.slots.push_back(Slot{static_cast<int>(m.size()), true});
        put_digit(m, digit(i), Set::R);
    };
    m.reserve(95);
    put(m, {1, 0, 1});
    if (format::is(format, format::EAN13) && text.size() == 13) {
        const unsigned parity = tables::kEan13Parity[static_cast<std::size_t>(digit(0))];
        for (std::size_t i = 0; i < 6; ++i) left(1 + i, ((parity >> (5 - i)) & 1) != 0);
        put(m, {0, 1, 0, 1, 0});
        for (std::size_t i = 0; i < 6; ++i) right(7 + i);
        put(m, {1, 0, 1});
    } else if (format::is(format, format::EAN8) && text.size() == 8) {
        for (std::size_t i = 0; i < 4; ++i) left(i, kSetL);
        put(m, {0, 1, 0, 1, 0});
        for (std::size_t i = 0; i < 4; ++i) right(4 + i);
        put(m, {1, 0, 1});
    } else if (format::is(format, format::UPCE) && text.size() == 8 && (text[0] == '0' || text[0] == '1')) {
        unsigned parity = tables::kUpcEParity[static_cast<std::size_t>(digit(7))];
        if (text[0] == '1') parity ^= 0x3Fu;
        for (std::size_t i = 0; i < 6; ++i) left(1 + i, ((parity >> (5 - i)) & 1) != 0);
        put(m, {0, 1, 0, 1, 0, 1});
    } else {
        return std::nullopt;
    }
    return p;
}

std::vector<Run> bar_runs(const std::vector<std::uint8_t>& m) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] == 0) continue;
        if (!runs.empty() && runs.back().to == static_cast<double>(i))
            runs.back().to += 1;
        else
            runs.push_back(Run{static_cast<double>(i), static_cast<double>(i + 1)});
    }
    return runs;
}

// A retail text's pattern; each digit's window reaches half a module beyond its 7 for the blur.
std::optional<Pattern> retail_pattern(const read::Read& r) {
    const auto m = retail_modules(r);
    if (!m) return std::nullopt;
    Pattern p{static_cast<double>(m->modules.size()), bar_runs(m->modules), {}, {}};
    // A UPC-E or EAN-8 read may be of an EAN-13's bars whose narrow ones a strong blur has merged:
    // its outline then spans the EAN-13's 95 modules with the wider modules of its own fewer, and
    // is judged by the width the longer symbol's modules would have.
    p.judged_modules = static_cast<double>(ean::SYMBOL_MODULES);
    for (const Slot& slot : m->slots) {
        Window w{slot.start - 0.5, slot.start + 7.5, {}};
        const auto start = m->modules.begin() + slot.start;
        for (const Set set : slot.right ? std::vector<Set>{Set::R} : std::vector<Set>{Set::L, Set::G}) {
            for (int d = 0; d < 10; ++d) {
                std::vector<std::uint8_t> digit;
                put_digit(digit, d, set);
                if (std::equal(digit.begin(), digit.end(), start)) continue;
                std::vector<std::uint8_t> other = m->modules;
                std::copy(digit.begin(), digit.end(), other.begin() + slot.start);
                w.others.push_back(bar_runs(other));
            }
        }
        p.windows.push_back(std::move(w));
    }
    return p;
}

// An ITF text's pattern at one wide-to-narrow ratio; a digit's window is the pair it is
// interleaved in, since its bars (or spaces) lie between the other digit's.
std::optional<Pattern> itf_pattern(const std::string& text, double wide) {
    if (text.empty() || text.size() % 2 != 0 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto width = [&](int digit, int element) {
        return ((tables::kItf[static_cast<std::size_t>(digit)] >> (4 - element)) & 1u) != 0 ? wide : 1.0;
    };
    // Bars of the start, of the digit pairs (digits[i] in the bars, digits[i + 1] in the spaces)
    // and of the stop.
    const auto runs_of = [&](const std::string& digits) {
        std::vector<Run> bars;
        double u = 0;
        const auto bar = [&](double w) {
            bars.push_back(Run{u, u + w});
            u += w;
        };
        bar(1), u += 1, bar(1), u += 1;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            for (int e = 0; e < 5; ++e) {
                bar(width(digits[i] - '0', e));
                u += width(digits[i + 1] - '0', e);
            }
        }
        bar(wide), u += 1, bar(1);
        return std::pair{bars, u};
    };
    auto [bars, modules] = runs_of(text);
    Pattern p{modules, std::move(bars), {}, {}};
    const double pair = 2 * (3 + 2 * wide);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const double from = 4 + pair * static_cast<double>(i / 2);
        Window w{from - 0.5, from + pair + 0.5, {}};
        for (char d = '0'; d <= '9'; ++d) {
            if (d == text[i]) continue;
            std::string other = text;
            other[i] = d;
            w.others.push_back(runs_of(other).first);
        }
        p.windows.push_back(std::move(w));
    }
    return p;
}

// A Codabar text's pattern at one wide-to-narrow ratio. The start and stop letters are not in
// the text; all four have three wide elements of seven, so their stretches are known, not their bars.
std::optional<Pattern> codabar_pattern(const std::string& text, double wide) {
    constexpr std::size_t kData = 16;  // values of the alphabet below the start and stop letters
    std::vector<std::size_t> values;
    for (const char c : text) {
        const auto v = tables::kCodabarAlphabet.find(c);
        if (v == std::string_view::npos || v >= kData) return std::nullopt;
        values.push_back(v);
    }
    if (values.empty()) return std::nullopt;
    const double stop_width = 4 + 3 * wide;
    const auto runs_of = [&](const std::vector<std::size_t>& chars, std::vector<double>* starts) {
        std::vector<Run> bars;
        double u = stop_width + 1;
        for (const std::size_t v : chars) {
            if (starts) starts->push_back(u);
            for (int e = 0; e < 7; ++e) {
                const double w = ((tables::kCodabar[v] >> (6 - e)) & 1u) != 0 ? wide : 1.0;
                if (e % 2 == 0) bars.push_back(Run{u, u + w});
                u += w;
            }
            u += 1;
        }
        return std::pair{bars, u + stop_width};
    };
    std::vector<double> starts;
    auto [bars, modules] = runs_of(values, &starts);
    Pattern p{modules, std::move(bars), {}, {Run{0, stop_width}, Run{modules - stop_width, modules}}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double width = (i + 1 < starts.size() ? starts[i + 1] : modules - stop_width) - starts[i];
        Window w{starts[i] - 0.5, starts[i] + width - 0.5, {}};
        for (std::size_t v = 0; v < kData; ++v) {
            if (v == values[i]) continue;
            std::vector<std::size_t> other = values;
            other[i] = v;
            w.others.push_back(runs_of(other, nullptr).first);
        }
        p.windows.push_back(std::move(w));
    }
    return p;
}

// ---- Code 128 ----
// A Code 128 text does not fix its symbol values: digits may stand in pairs (code set C) or one
// by one, and the sets may change at several places. The check weighs the encodings printers
// write (the rules of ISO/IEC 15417's annex: a text of two digits, or runs of at least four
// digits, in set C, an odd run's first digit in the set before it, or its last digit after it
// at the start of the text; or no set C at all) and keeps the one that fits the lines best.
constexpr int kCode128Fnc1 = 102;
constexpr int kCode128CodeC = 99, kCode128CodeB = 100, kCode128CodeA = 101;
// Runs of digits at least this long are put in code set C (0: none are).
constexpr std::array<std::size_t, 2> kCode128DigitRuns{4, 0};
// A check character lets one garbled line in about a hundred through, and the lines through one
// blurred place repeat its garbling: a read on few lines needs its pattern borne out. On this
// many lines of gray levels the agreement is evidence enough (and the fit, of a hundred rivals
// for every character, is spared).
constexpr std::uint64_t kCode128AgreeingLines = 6;
// With a hundred rivals for each character, one of them may fit a character that glare has
// washed out better by chance (a genuine read lost a character so by 35 %): a rival must leave
// at most half the error (the wrong read on a start inside the symbol left 39 %).
constexpr double kCode128Refuted = 0.5;

bool c128_digit(char c) { return c >= '0' && c <= '9'; }
// Set A holds the control characters and no lower case, set B the reverse.
bool c128_in_a(unsigned char c) { return c < 96; }
bool c128_in_b(unsigned char c) { return c >= 32 && c < 128; }

// The values of one encoding of the text, start first, without check or stop; nothing for a
// text the sets cannot write without FNC4 (bytes beyond 127).
std::optional<std::vector<int>> code128_values(const std::string& text, bool gs1, std::size_t digit_run) {
    enum class Set { A, B, C };
    const auto run_at = [&](std::size_t i) {
        std::size_t j = i;
        while (j < text.size() && c128_digit(text[j])) ++j;
        return j - i;
    };
    const auto wants_c = [&](std::size_t i) {
        const std::size_t run = run_at(i);
        return digit_run != 0 && (run >= digit_run || (run == 2 && text.size() == 2));
    };
    const auto letter_set = [&](std::size_t i) {
        for (std::size_t j = i; j < text.size(); ++j) {
            const auto c = static_cast<unsigned char>(text[j]);
            if (c == 0x1D) continue;
            if (!c128_in_b(c)) return Set::A;
            if (!c128_in_a(c)) return Set::B;
        }
        return Set::B;
    };
    std::vector<int> values;
    Set set;
    // A text that opens with a run for set C starts there, an odd run's last digit following
    // in set B.
    if (!text.empty() && wants_c(0)) {
        set = Set::C;
        values.push_back(tables::kCode128StartC);
    } else {
        set = letter_set(0);
        values.push_back(set == Set::A ? tables::kCode128StartA : tables::kCode128StartB);
    }
    if (gs1) values.push_back(kCode128Fnc1);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1D) {
            values.push_back(kCode128Fnc1);
            ++i;
            continue;
        }
        if (c >= 128) return std::nullopt;
        if (set == Set::C) {
            if (i + 1 < text.size() && c128_digit(text[i]) && c128_digit(text[i + 1])) {
                values.push_back((text[i] - '0') * 10 + (text[i + 1] - '0'));
                i += 2;
                continue;
            }
            set = letter_set(i);
            values.push_back(set == Set::A ? kCode128CodeA : kCode128CodeB);
            continue;
        }
        // An even run of digits goes to set C; an odd one after its first digit.
        if (wants_c(i) && run_at(i) % 2 == 0) {
            set = Set::C;
            values.push_back(kCode128CodeC);
            continue;
        }
        const bool fits = set == Set::A ? c128_in_a(c) : c128_in_b(c);
        if (!fits) {
            set = set == Set::A ? Set::B : Set::A;
            values.push_back(set == Set::A ? kCode128CodeA : kCode128CodeB);
        }
        values.push_back(set == Set::A ? (c < 32 ? c + 64 : c - 32) : c - 32);
        ++i;
    }
    return values;
}

// The pattern of a Code 128 symbol of these values (start first): the check and stop follow.
// Every character's window holds the bars of each other value that could stand there.
Pattern code128_pattern(std::vector<int> values) {
    long sum = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<long>(i) * values[i];
    values.push_back(static_cast<int>(sum % 103));
    const auto runs_of = [](const std::vector<int>& vs) {
        std::vector<Run> bars;
        double u = 0;
        for (const int v : vs) {
            const auto& widths = tables::kCode128[static_cast<std::size_t>(v)];
            for (std::size_t e = 0; e < widths.size(); ++e) {
                if (e % 2 == 0) bars.push_back(Run{u, u + widths[e]});
                u += widths[e];
            }
        }
        for (std::size_t e = 0; e < tables::kCode128StopFull.size(); ++e) {
            if (e % 2 == 0) bars.push_back(Run{u, u + tables::kCode128StopFull[e]});
            u += tables::kCode128StopFull[e];
        }
        return std::pair{bars, u};
    };
    auto [bars, modules] = runs_of(values);
    Pattern p{modules, std::move(bars), {}, {}, kCode128Refuted};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double from = 11.0 * static_cast<double>(i);
        Window w{from - 0.5, from + 11.5, {}};
        const int lo = i == 0 ? tables::kCode128StartA : 0;
        const int hi = i == 0 ? tables::kCode128Stop : (i + 1 == values.size() ? 103 : tables::kCode128StartA);
        for (int v = lo; v < hi; ++v) {
            if (v == values[i]) continue;
            std::vector<int> other = values;
            other[i] = v;
            w.others.push_back(runs_of(other).first);
        }
        p.windows.push_back(std::move(w));
    }
    return p;
}

// The runs within reach of a blur of sigma around u (5 sigma), asked at places that mostly
// ascend: the first of them is looked for from the last one. Sums term(run) over them in order.
template <class R>
class Reach {
public:
    Reach(const std::vector<R>& runs, double sigma) : runs_(runs), sigma_(sigma), next_(runs.begin()) {}

    template <class Term>
    double sum(double u, const Term& term) {
        const double from = u - 5 * sigma_, to = u + 5 * sigma_;
        // The first run that ends at or after `from`.
        while (next_ != runs_.begin() && std::prev(next_)->to >= from) --next_;
        while (next_ != runs_.end() && next_->to < from) ++next_;
        double c = 0;
        for (auto r = next_; r != runs_.end() && r->from <= to; ++r) c += term(*r);
        return c;
    }

private:
    const std::vector<R>& runs_;
    double sigma_;
    typename std::vector<R>::const_iterator next_;
};

// How much of a module-wide window at u the blurred bars cover (0 to 1).
class Coverage {
public:
    Coverage(const std::vector<Run>& runs, double sigma) : reach_(runs, sigma), sigma_(sigma) {}

    double at(double u) {
        return reach_.sum(u, [&](const Run& r) { return phi_((r.to - u) / sigma_) - phi_((r.from - u) / sigma_); });
    }

private:
    Reach<Run> reach_;
    double sigma_;
    const NormalTable& phi_ = NormalTable::table();
};

// Alignment of one probe line. A straight line across a flat symbol seen at an angle meets its
// modules at a projective function of the line's length, so with c_k = t_k - M/2 (t_k the
// sample's place in outline modules) the symbol's module at sample k is
//     u = M/2 + offset + scale * (c / (1 + perspective * c / M) - mean),
// `mean` being the mean of the fraction over the symbol, so that offset and scale keep their
// meaning at every perspective; module widths at the two ends differ by (1 + p/2)^2 / (1 - p/2)^2.
struct Alignment {
    double offset = 0, scale = 1, sigma = 0.5, perspective = 0;
    double a = 0, b = 0;  // gray = a + b * coverage
    double error = std::numeric_limits<double>::infinity();
};

// The samples of one probe line; those outside the image are not a number and left out.
struct Line {
    std::vector<double> gray;
    double modules;
    double t(std::size_t k) const {
        return (static_cast<double>(k) + 0.5) / kPerModule - kMargin;
    }
};

// A line's samples that are numbers, each with its place c = t - M/2, and the sums of their gray
// levels and of their squares, the same under every alignment: over them all, and over the first
// k of them (sy_to[k], syy_to[k], k from 0 to their number).
struct Samples {
    std::vector<double> c, gray;
    double sy = 0, syy = 0;
    std::vector<double> sy_to{0.0}, syy_to{0.0};
    explicit Samples(const Line& line) {
        for (std::size_t k = 0; k < line.gray.size(); ++k) {
            if (std::isnan(line.gray[k])) continue;
            c.push_back(line.t(k) - line.modules / 2);
            gray.push_back(line.gray[k]);
            sy += line.gray[k];
            syy += line.gray[k] * line.gray[k];
            sy_to.push_back(sy);
            syy_to.push_back(syy);
        }
    }
};

// The symbol's module at a sample's place c under one alignment.
class Mapping {
public:
    Mapping(const Alignment& al, double modules)
        : scale_(al.scale), offset_(al.offset), p_(al.perspective), modules_(modules), half_(modules / 2),
          mean_(p_ == 0 ? 0 : modules / p_ * (1 - std::log((1 + p_ / 2) / (1 - p_ / 2)) / p_)) {}

    double operator()(double c) const {
        if (p_ == 0) return scale_ * c + half_ + offset_;
        return scale_ * (c / (1 + p_ * c / modules_) - mean_) + half_ + offset_;
    }

private:
    double scale_, offset_, p_, modules_, half_, mean_;
};

// Least squares of gray (y) on coverage (x), gray = a + b x, where bars must be darker than
// spaces: a rising slope, or one of an x that barely varies, is taken as none.
struct LeastSquares {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;

    void add(double x, double y) {
        n += 1;
        sy += y, syy += y * y;
        add_x(x, y);
    }
    // The sums that take x, where those of y alone are known already.
    void add_x(double x, double y) { sx += x, sxx += x * x, sxy += x * y; }
    static LeastSquares of_y(double n, double sy, double syy) { return LeastSquares{n, 0, sy, 0, 0, syy}; }
    double vxx() const { return sxx - sx * sx / n; }
    double vxy() const { return sxy - sx * sy / n; }
    double vyy() const { return syy - sy * sy / n; }
    double slope() const {
        const double vx = vxx(), b = vx > 1e-9 ? vxy() / vx : 0;
        return b < 0 ? b : 0;
    }
    // The squared error left at that slope.
    double error() const {
        const double b = slope();
        return b < 0 ? vyy() - b * vxy() : vyy();
    }
};

// The rounding of a least squares fit's sums, as a share of the squares of its gray levels.
constexpr double kRounding = 1e-9;

// A least squared error comes out below zero by no more than the rounding of its sums that
// bounds_of allows for: the least one over gray levels whose squares sum to syy (taken twice, for
// the same squares summed in another order).
double error_floor(double syy) { return -2 * kRounding * (syy + 1); }

// The least a sum of such errors can come to once those still to come, from floors[from] on,
// are added to it; not a number where that proves nothing (not above zero). Each addition rounds
// the sum down by less than the share taken off here.
double least_sum(double sum, const std::vector<double>& floors, std::size_t from) {
    for (std::size_t i = from; i < floors.size(); ++i) sum += floors[i];
    return sum > 0 ? sum * (1 - 1e-12) : std::numeric_limits<double>::quiet_NaN();
}

void fit(const Samples& samples, double modules, const std::vector<Run>& runs, Alignment& al) {
    // The samples' gray levels are summed as add would sum them.
    LeastSquares sums = LeastSquares::of_y(static_cast<double>(samples.c.size()), samples.sy, samples.syy);
    const Mapping u(al, modules);
    Coverage coverage(runs, al.sigma);
    for (std::size_t k = 0; k < samples.c.size(); ++k) sums.add_x(coverage.at(u(samples.c[k])), samples.gray[k]);
    al.b = sums.slope();
    al.error = sums.error();
    al.a = (sums.sy - al.b * sums.sx) / sums.n;
}

// A pattern's coverage tabulated every 1/kTableSteps module for one blur, so that most alignments
// are judged without the distribution function: between its points the table is interpolated,
// and its values stay within `tolerance` of Coverage::at everywhere in its range.
class CoverageTable {
public:
    static constexpr int kTableSteps = 32;  // a module
    static constexpr double kReach = 24;     // modules tabulated beyond either end of the pattern

    CoverageTable(const std::vector<Run>& runs, double sigma, double modules) : from_(-kReach) {
        const auto points = static_cast<std::size_t>((modules + 2 * kReach) * kTableSteps) + 2;
        values_.resize(points);
        const auto point = [&](std::size_t j) { return from_ + static_cast<double>(j) / kTableSteps; };
        if (on_steps(runs)) {
            // Every edge then stands a whole number of steps from every point (exactly: both lie
            // on the grid), and the distribution function is taken once for each such distance,
            // as Coverage::at takes it.
            const Steps phi(runs, sigma);
            Reach<Run> reach(runs, sigma);
            for (std::size_t j = 0; j < points; ++j) {
                const double u = point(j);
                values_[j] = reach.sum(u, [&](const Run& r) { return phi(r.to - u) - phi(r.from - u); });
            }
        } else {
            Coverage coverage(runs, sigma);
            for (std::size_t j = 0; j < points; ++j) values_[j] = coverage.at(point(j));
        }
        tolerance_ = tolerance(runs, sigma);
    }

    // Where u falls among the table's points, in steps from the first.
    double place(double u) const { return (u - from_) * kTableSteps; }
    // The last point j from which the coverage j + w steps in (0 <= w < 1) is interpolated.
    std::int64_t last() const { return static_cast<std::int64_t>(values_.size()) - 2; }
    double at(std::int64_t j, double w) const {
        const auto i = static_cast<std::size_t>(j);
        return values_[i] * (1 - w) + values_[i + 1] * w;
    }
    const double* values() const { return values_.data(); }

    double tolerance() const { return tolerance_; }

private:
    // Whether every edge lies on the table's grid of steps.
    static bool on_steps(const std::vector<Run>& runs) {
        return std::all_of(runs.begin(), runs.end(), [](const Run& r) {
            const auto on = [](double e) { return std::abs(e) < 0x1p40 && e * kTableSteps == round_down(e * kTableSteps); };
            return on(r.from) && on(r.to);
        });
    }

    // The distribution function at d / sigma for distances d of whole steps within the reach of
    // a run's edges from a place in reach of it (its own length past 5 sigma).
    class Steps {
    public:
        Steps(const std::vector<Run>& runs, double sigma) : sigma_(sigma) {
            double longest = 0;
            for (const Run& r : runs) longest = std::max(longest, r.to - r.from);
            half_ = static_cast<std::int64_t>((5 * sigma + longest) * kTableSteps) + 2;
            values_.resize(static_cast<std::size_t>(2 * half_ + 1));
            for (std::int64_t i = -half_; i <= half_; ++i)
                values_[static_cast<std::size_t>(i + half_)] = phi_((static_cast<double>(i) / kTableSteps) / sigma);
        }
        // d a whole number of steps.
        double operator()(double d) const {
            const auto i = static_cast<std::int64_t>(d * kTableSteps);
            if (i < -half_ || i > half_) return phi_(d / sigma_);
            return values_[static_cast<std::size_t>(i + half_)];
        }

    private:
        double sigma_;
        std::int64_t half_;
        std::vector<double> values_;
        const NormalTable& phi_ = NormalTable::table();
    };

    // With S the coverage by the exact normal distribution, Coverage::at is within eta of S (the
    // tabulated distribution's interpolation, and runs out of reach left out, cost under 1e-6 a
    // run), and interpolating S between points h apart errs by at most h^2/8 max|S''|. S'' is a
    // sum over the edges of z phi(z) / sigma^2, and edges at least d apart bound that sum by
    // twice the series of the decreasing bound g(z) >= |z phi(z)| at z = 0, d/sigma, 2d/sigma...
    static double tolerance(const std::vector<Run>& runs, double sigma) {
        double spacing = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            spacing = std::min(spacing, runs[i].to - runs[i].from);
            if (i + 1 < runs.size()) spacing = std::min(spacing, runs[i + 1].from - runs[i].to);
        }
        if (!(spacing >= 0.5)) return std::numeric_limits<double>::infinity();
        const auto g = [](double z) {
            z = std::max(z, 1.0);
            return z * std::exp(-z * z / 2) / std::sqrt(2 * std::numbers::pi);
        };
        double edges = 0;
        for (int j = 0; j * spacing / sigma < 40; ++j) edges += g(j * spacing / sigma);
        const double h = 1.0 / kTableSteps;
        const double eta = 1e-6 * static_cast<double>(runs.size() + 1);
        return h * h / 8 * 2 * edges / (sigma * sigma) + 2 * eta + 1e-12;
    }

    double from_;
    std::vector<double> values_;
    double tolerance_ = 0;
};

// Bounds of the error a fit would give, found with the table's coverage: for a fit of gray on x
// by a + b x (b <= 0), moving x by at most e a sample moves the root of the least error by at most
// |b| e sqrt(n), b being the slope of the fit moved from; the exact fit's slope is bounded by
// sqrt(vyy / vxx), and vxx by the table's. kRounding covers the rounding of the sums.
struct Bounds {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
};

// The bounds from the table's sums of x, x^2 and x y over the first m samples, its coverage within
// `tolerance` of the fit's at each. The fit's error, over all the samples, is the least squared
// error of some a + b x (b <= 0) over them, or more where x barely varies: a sum of squares that
// leaves out the later samples' can only be smaller, so the low bound over the first m bounds it
// too. The high one holds for all the samples alone; the rounding allowed for is of their sums.
Bounds bounds_of(const Samples& samples, std::size_t m, double sx, double sxx, double sxy, double tolerance) {
    if (m == 0) return Bounds{};
    const LeastSquares sums{static_cast<double>(m), sx, samples.sy_to[m], sxx, sxy, samples.syy_to[m]};
    const double spread = tolerance * std::sqrt(sums.n);  // the most x moves, as a length
    const double deviation = std::sqrt(std::max(sums.vxx(), 0.0)) * (1 - kRounding) - spread;
    // Too little variation in x for the exact fit's slope to be bounded (or to be fitted at all).
    if (!(deviation >= 0.1)) return Bounds{};
    const double rounding = kRounding * (samples.syy + 1);
    const double vyy = sums.vyy(), b = sums.slope();
    const double error = std::max(sums.error(), 0.0);
    const double exact_slope = std::sqrt(std::max(vyy, 0.0) + rounding) / deviation;
    const double high_root = std::sqrt(error + rounding) - b * spread;
    const double low_root = std::sqrt(std::max(error - rounding, 0.0)) - exact_slope * spread;
    Bounds bounds;
    if (m == samples.c.size()) bounds.high = high_root * high_root + rounding;
    if (low_root > 0) bounds.low = low_root * low_root - rounding;
    return bounds;
}

// Alignments that differ only in offsets of whole table steps (the searches below move the offset
// in sixteenths of a module) find their samples at the same places in the table, moved by whole
// steps: the places are found once for all of them.
struct Shift {
    std::size_t candidate;
    std::int64_t steps;
};

// A place found so stands from the fit's own by the rounding of an addition or two (under 1e-12
// of a module for any symbol's length), over which no coverage moves by as much as this.
constexpr double kShiftTolerance = 1e-9;

// The alignments of one table, scale and perspective, at their shifts.
struct Group {
    const CoverageTable* table;
    Alignment shape;  // the alignment at no shift
    std::vector<Shift> shifts;
};

// The samples' places in a table under one group's shape, found as far as a screening needs
// them: point j[k] and the way w[k] to the next.
class Places {
public:
    Places(const Samples& samples, double modules) : samples_(samples), modules_(modules) {}

    void start(const Group& group) {
        group_ = &group;
        placed_ = 0;
        lowest_ = std::numeric_limits<std::int64_t>::max();
        highest_ = std::numeric_limits<std::int64_t>::min();
        const std::size_t n = samples_.c.size();
        j_.resize(n);
        w_.resize(n);
        rest_.resize(n);
    }
    // Places the first `count` samples; false where one falls outside any table (nothing of the
    // group is bounded then).
    bool reach(std::size_t count) {
        const Mapping u(group_->shape, modules_);
        const CoverageTable& table = *group_->table;
        std::int64_t lowest = lowest_, highest = highest_;
        for (std::size_t k = placed_; k < count; ++k) {
            const double f = table.place(u(samples_.c[k]));
            if (!(std::abs(f) < 0x1p52)) return false;
            const double whole = round_down(f);
            const auto j = static_cast<std::int64_t>(whole);
            j_[k] = j;
            w_[k] = f - whole;
            rest_[k] = 1 - (f - whole);
            lowest = std::min(lowest, j);
            highest = std::max(highest, j);
        }
        placed_ = std::max(placed_, count);
        lowest_ = lowest, highest_ = highest;
        return true;
    }
    // Whether a shift keeps every sample placed within the table.
    bool within(const Shift& shift) const {
        return lowest_ + shift.steps >= 0 && highest_ + shift.steps <= group_->table->last();
    }
    SumInputs inputs() const {
        return SumInputs{group_->table->values(), j_.data(), w_.data(), rest_.data(), samples_.gray.data(), placed_};
    }

private:
    const Samples& samples_;
    double modules_;
    const Group* group_ = nullptr;
    std::size_t placed_ = 0;
    std::int64_t lowest_ = 0, highest_ = 0;
    std::vector<std::int64_t> j_;
    std::vector<double> w_, rest_;  // rest = 1 - w
};

// A candidate's table sums over the samples screened so far.
struct Partial {
    double x = 0, xx = 0, xy = 0;
};

// Carries up to `Lanes` candidates' sums on over samples [from, to), the last one's repeated in
// the lanes left over.
template <std::size_t Lanes>
void carry_lanes(const SumInputs& in, const Shift* lane, std::size_t size, std::size_t from, std::size_t to,
                 std::vector<Partial>& partial) {
    std::array<std::int64_t, Lanes> by;
    LaneSums<Lanes> sums;
    for (std::size_t l = 0; l < Lanes; ++l) {
        const Shift& shift = lane[std::min(l, size - 1)];
        by[l] = shift.steps;
        const Partial& p = partial[shift.candidate];
        sums.x[l] = p.x, sums.xx[l] = p.xx, sums.xy[l] = p.xy;
    }
    add_lane_sums(in, by, from, to, sums);
    for (std::size_t l = 0; l < size; ++l) partial[lane[l].candidate] = Partial{sums.x[l], sums.xx[l], sums.xy[l]};
}

void carry(const SumInputs& in, const Shift* lane, std::size_t size, std::size_t from, std::size_t to,
           std::vector<Partial>& partial) {
    if (size > 2)
        carry_lanes<kSumLanes>(in, lane, size, from, to, partial);
    else
        carry_lanes<2>(in, lane, size, from, to, partial);
}

// A candidate's sums are looked at after every 1/kStages of the samples: once their low bound
// exceeds the least high bound found (or best's error), the candidate cannot be the best.
constexpr std::size_t kStages = 8;
std::size_t stage_end(std::size_t n, std::size_t stage) { return (n * (stage + 1) + kStages - 1) / kStages; }

// Bounds every candidate's error by its table sums (Bounds{} where none is found), as far as
// needed to tell it from the best: a candidate whose low bound over its first samples exceeds
// `limit` or the least high bound found keeps that low bound alone. The candidates least bound
// over the first samples of all are screened first, so that their high bounds soon refuse the rest.
void screen(const Samples& samples, double modules, const std::vector<Group>& groups, double limit,
            std::vector<Bounds>& bounds) {
    const std::size_t n = samples.c.size();
    if (n == 0) return;
    std::vector<Partial> partial(bounds.size());
    std::vector<char> begun(bounds.size(), 0);  // screened over the first samples
    std::vector<double> lowest(groups.size(), std::numeric_limits<double>::infinity());
    Places places(samples, modules);
    const std::size_t first = stage_end(n, 0);
    const auto bound = [&](const Group& g, const Shift& s, std::size_t m) {
        const Partial& p = partial[s.candidate];
        Bounds& b = bounds[s.candidate];
        // The low bound lies below the table's own least error; where that does not exceed the
        // limit, neither does the low bound, and the candidate is screened on (the low bound it
        // keeps, from fewer samples, holds too). The first ones order the screening.
        if (m > first && m < n) {
            const LeastSquares sums{static_cast<double>(m), p.x, samples.sy_to[m], p.xx, p.xy, samples.syy_to[m]};
            if (!(std::max(sums.error(), 0.0) > limit)) return;
        }
        b = bounds_of(samples, m, p.x, p.xx, p.xy, g.table->tolerance() + kShiftTolerance);
        limit = std::min(limit, b.high);
    };
    std::vector<Shift> live;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        places.start(groups[g]);
        if (!places.reach(first)) continue;
        live.clear();
        for (const Shift& s : groups[g].shifts)
            if (places.within(s)) live.push_back(s);
        for (std::size_t i = 0; i < live.size(); i += kSumLanes)
            carry(places.inputs(), &live[i], std::min(kSumLanes, live.size() - i), 0, first, partial);
        for (const Shift& s : live) {
            begun[s.candidate] = 1;
            bound(groups[g], s, first);
            lowest[g] = std::min(lowest[g], bounds[s.candidate].low);
        }
    }
    std::vector<std::size_t> order(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) order[g] = g;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lowest[a] < lowest[b]; });
    const auto refused = [&](const Shift& s) { return bounds[s.candidate].low > limit; };
    for (const std::size_t g : order) {
        live.clear();
        for (const Shift& s : groups[g].shifts)
            if (begun[s.candidate] && !refused(s)) live.push_back(s);
        if (live.empty()) continue;
        std::stable_sort(live.begin(), live.end(), [&](const Shift& a, const Shift& b) {
            return bounds[a.candidate].low < bounds[b.candidate].low;
        });
        places.start(groups[g]);
        bool placed = true;
        for (std::size_t i = 0; i < live.size() && placed; i += kSumLanes) {
            std::array<Shift, kSumLanes> lane;
            std::size_t size = std::min(kSumLanes, live.size() - i);
            std::copy_n(&live[i], size, lane.begin());
            for (std::size_t stage = 1; stage < kStages; ++stage) {
                const std::size_t to = stage_end(n, stage);
                if (!(placed = places.reach(to))) break;
                // A candidate whose later samples leave the table keeps the bound it has.
                size = static_cast<std::size_t>(
                    std::remove_if(lane.begin(), lane.begin() + size,
                                   [&](const Shift& s) { return refused(s) || !places.within(s); }) -
                    lane.begin());
                if (size == 0) break;
                carry(places.inputs(), lane.data(), size, stage_end(n, stage - 1), to, partial);
                for (std::size_t l = 0; l < size; ++l) bound(groups[g], lane[l], to);
            }
        }
    }
}

// Fits the candidates and keeps the best as fitting each of them in turn would (the first of the
// least error, `best` itself on a tie): a candidate whose error is bound to exceed another's, or
// best's, is not fitted.
void keep_best(const Samples& samples, double modules, const std::vector<Run>& runs,
               const std::vector<const CoverageTable*>& tables, std::vector<Alignment>& candidates, Alignment& best) {
    std::vector<Group> groups;
    // The searches add their candidates a group after the other in turn: the group after the
    // last one met is looked at first.
    std::size_t next = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double steps = candidates[i].offset * CoverageTable::kTableSteps;
        const bool whole = steps == round_down(steps) && std::abs(steps) < 0x1p31;
        Alignment shape = candidates[i];
        if (whole) shape.offset = 0;
        const auto same = [&](const Group& g) {
            return g.table == tables[i] && g.shape.scale == shape.scale && g.shape.perspective == shape.perspective &&
                   g.shape.offset == shape.offset;
        };
        std::size_t g = next < groups.size() && same(groups[next])
                            ? next
                            : static_cast<std::size_t>(std::find_if(groups.begin(), groups.end(), same) - groups.begin());
        if (g == groups.size()) groups.push_back(Group{tables[i], shape, {}});
        groups[g].shifts.push_back(Shift{i, whole ? static_cast<std::int64_t>(steps) : 0});
        next = g + 1 < groups.size() ? g + 1 : 0;
    }
    std::vector<Bounds> bounds(candidates.size());
    screen(samples, modules, groups, best.error, bounds);
    double limit = best.error;
    for (const Bounds& b : bounds) limit = std::min(limit, b.high);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (bounds[i].low > limit) continue;
        Alignment& al = candidates[i];
        fit(samples, modules, runs, al);
        if (al.error < best.error) best = al;
    }
}

// One table for each blur tried.
using Tables = std::array<CoverageTable, kSigmas.size()>;

Tables coverage_tables(const std::vector<Run>& runs, double modules) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return Tables{CoverageTable(runs, kSigmas[I], modules)...};
    }(std::make_index_sequence<kSigmas.size()>{});
}

const CoverageTable& table_of(const Tables& tables, double sigma) {
    for (std::size_t i = 0; i < kSigmas.size(); ++i)
        if (kSigmas[i] == sigma) return tables[i];
    return tables.front();  // not reached: every alignment's blur is one of kSigmas
}

Alignment align(const Line& line, const std::vector<Run>& runs, const Tables& tables, int perspective_steps) {
    const Samples samples(line);
    std::vector<Alignment> candidates;
    std::vector<const CoverageTable*> of;
    const auto add = [&](const Alignment& al) {
        candidates.push_back(al);
        of.push_back(&table_of(tables, al.sigma));
    };
    const auto search = [&](Alignment& best) {
        keep_best(samples, line.modules, runs, of, candidates, best);
        candidates.clear();
        of.clear();
    };
    Alignment best;
    // An outline may be a turned symbol's bounding box, longer along its lines than the bars, and
    // a skewed one may stand a few modules off them on a line near its top or bottom.
    for (const double sigma : kSigmas)
        for (int o = -12; o <= 12; ++o)
            for (int s = -2; s <= 8; ++s) add(Alignment{o * 0.25, 1 + s * 0.02, sigma});
    search(best);
    // A symbol at an angle to the camera: its modules narrow along the line, and no straight
    // alignment fits both ends.
    const Alignment straight = best;
    for (int p = -perspective_steps; p <= perspective_steps; ++p)
        for (int o = -2; o <= 2 && p != 0; ++o)
            for (int s = -2; s <= 2; ++s)
                add(Alignment{straight.offset + o * 0.125, straight.scale + s * 0.01, straight.sigma, p * kPerspectiveStep});
    search(best);
    const Alignment coarse = best;
    for (int o = -2; o <= 2; ++o)
        for (int s = -2; s <= 2; ++s)
            add(Alignment{coarse.offset + o * 0.0625, coarse.scale + s * 0.005, coarse.sigma, coarse.perspective});
    search(best);
    return best;
}

// The patterns weighed in one character's window: the places of their runs' edges near it,
// ascending, and each one's runs near it (the text's first) with their edges' indices there. A
// rival differs from the text in one character, so they share few edges.
struct EdgedRun {
    double from, to;
    std::size_t from_edge, to_edge;
};

struct Weighed {
    std::vector<double> edges;
    std::vector<std::vector<EdgedRun>> runs;
};

// The runs within `reach` of the window are all that a coverage of its samples can take in.
Weighed weighed_in(const Pattern& pattern, const Window& window, double reach) {
    const double lo = window.from - reach, hi = window.to + reach;
    const auto near = [&](const Run& r) { return r.to >= lo && r.from <= hi; };
    const auto each = [&](const auto& f) {
        f(pattern.bars);
        for (const auto& other : window.others) f(other);
    };
    Weighed w;
    each([&](const std::vector<Run>& runs) {
        for (const Run& r : runs)
            if (near(r)) w.edges.push_back(r.from), w.edges.push_back(r.to);
    });
    std::sort(w.edges.begin(), w.edges.end());
    w.edges.erase(std::unique(w.edges.begin(), w.edges.end()), w.edges.end());
    const auto edge = [&](double e) {
        return static_cast<std::size_t>(std::lower_bound(w.edges.begin(), w.edges.end(), e) - w.edges.begin());
    };
    each([&](const std::vector<Run>& runs) {
        std::vector<EdgedRun> edged;
        for (const Run& r : runs)
            if (near(r)) edged.push_back(EdgedRun{r.from, r.to, edge(r.from), edge(r.to)});
        w.runs.push_back(std::move(edged));
    });
    return w;
}

// The window is weighed with the pattern shifted by up to a quarter module either way.
constexpr std::array<double, 3> kWindowShifts{-0.25, 0.0, 0.25};

// A probe line's samples within one character's window, at their places in the pattern's
// modules under the line's alignment, and the distribution function at each edge seen from each
// of them at each shift, as a coverage takes it: the same for every pattern weighed there.
struct Stretch {
    std::vector<double> u, gray;
    double sigma;
    LeastSquares y;           // the sums of the gray levels alone
    std::vector<double> phi;  // [shift][sample][edge]

    Stretch(const Samples& samples, double modules, const Alignment& al, const Window& window) : sigma(al.sigma) {
        const Mapping map(al, modules);
        for (std::size_t k = 0; k < samples.c.size(); ++k) {
            const double place = map(samples.c[k]);
            if (place < window.from || place > window.to) continue;
            u.push_back(place);
            gray.push_back(samples.gray[k]);
            y.add(0, samples.gray[k]);
        }
    }

    void tabulate(const std::vector<double>& edges) {
        const NormalTable& table = NormalTable::table();
        phi.clear();
        for (const double shift : kWindowShifts)
            for (const double place : u)
                for (const double e : edges) phi.push_back(table((e - (place + shift)) / sigma));
    }
};

// Squared error of the line's gray levels in one character's window against a pattern at the
// line's alignment, shifted by up to a quarter module, with the window's own levels (a JPEG block
// or uneven light may make them differ along the line). Sums what Coverage::at sums.
double window_error(const Stretch& stretch, std::size_t edges, const std::vector<EdgedRun>& runs) {
    if (stretch.u.empty()) return 0;
    double best = std::numeric_limits<double>::infinity();
    const double* row = stretch.phi.data();
    for (const double shift : kWindowShifts) {
        LeastSquares sums = LeastSquares::of_y(stretch.y.n, stretch.y.sy, stretch.y.syy);
        Reach<EdgedRun> reach(runs, stretch.sigma);
        for (std::size_t k = 0; k < stretch.u.size(); ++k, row += edges) {
            const auto term = [&](const EdgedRun& r) { return row[r.to_edge] - row[r.from_edge]; };
            sums.add_x(reach.sum(stretch.u[k] + shift, term), stretch.gray[k]);
        }
        best = std::min(best, sums.error());
    }
    return best;
}

// The probe lines across an outline and, once aligned, their alignments to a pattern in the
// direction it fits them better.
struct Fitted {
    std::vector<Line> lines;
    std::vector<Alignment> alignments;
    double error = 0;  // mean squared error a sample
    double unexplained = 0;  // share of the lines' variance the pattern leaves
    bool hard = true;  // every line has hard edges (see kHardLevel)
    double module_pixels = 0;
};

// The pixels of one of the pattern's judged modules across an outline of this length (its
// axis_length); not a number for an outline without a length.
double judged_pixels(const Pattern& pattern, double length) {
    if (!std::isfinite(length) || length <= 0) return std::numeric_limits<double>::quiet_NaN();
    return length / std::max(pattern.modules, pattern.judged_modules);
}

// The probe lines of a pattern's size across an outline, not yet aligned; nothing for outlines of
// more than `max_pixels` a judged module, outlines that leave the image and lines without contrast.
std::optional<Fitted> probe_outline(const Pattern& pattern, const Quad& q, const sampling::ImageView& image,
                                    double max_pixels) {
    const double modules = pattern.modules;
    const double length = linear_duplicates::axis_length(q);
    if (!(judged_pixels(pattern, length) <= max_pixels)) return std::nullopt;

    const auto samples = static_cast<std::size_t>((modules + 2 * kMargin) * kPerModule);
    Evidence evidence{image, std::uint64_t{4} * samples * kRows.size()};
    Fitted fitted;
    fitted.module_pixels = length / modules;
    for (const double f : kRows) {
        const Point a{q[0].x + (q[3].x - q[0].x) * f, q[0].y + (q[3].y - q[0].y) * f};
        const Point b{q[1].x + (q[2].x - q[1].x) * f, q[1].y + (q[2].y - q[1].y) * f};
        Line line{{}, modules};
        line.gray.reserve(samples);
        std::vector<double> nearest;  // the pixel nearest each sample on the symbol
        nearest.reserve(samples);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t k = 0; k < samples; ++k) {
            const double t = line.t(k) / modules;
            const Point p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            const auto v = evidence.smooth(p);
            // The margins beyond the guards may leave the image; the symbol's own modules may not.
            if (!v && t >= 0 && t <= 1) return std::nullopt;
            const double u = line.t(k);
            const bool unknown = std::any_of(pattern.unknown.begin(), pattern.unknown.end(),
                                             [&](const Run& r) { return u >= r.from - 0.5 && u <= r.to + 0.5; });
            line.gray.push_back(unknown ? std::numeric_limits<double>::quiet_NaN()
                                        : v.value_or(std::numeric_limits<double>::quiet_NaN()));
            if (v) lo = std::min(lo, *v), hi = std::max(hi, *v);
            // Where smooth answers, both neighbours of the point lie in the image.
            if (v && t >= 0 && t <= 1)
                nearest.push_back(image.pixel(static_cast<std::uint64_t>(std::round(p.x)),
                                              static_cast<std::uint64_t>(std::round(p.y))));
        }
        if (hi - lo < kMinContrast) return std::nullopt;
        const double band = kHardLevel * (hi - lo);
        const auto at_level = std::count_if(nearest.begin(), nearest.end(),
                                            [&](double v) { return v <= lo + band || v >= hi - band; });
        fitted.hard = fitted.hard && static_cast<double>(at_level) >= kHardShare * static_cast<double>(nearest.size());
        fitted.lines.push_back(std::move(line));
    }
    return fitted;
}

// One direction's lines and the alignments of the first of them, with their errors' sum so far
// (added in the lines' order, as the whole sum is).
struct Direction {
    std::vector<Line> lines;
    std::vector<Alignment> alignments;
    double error = 0;

    bool done() const { return alignments.size() == lines.size(); }
    // The least the sum can come to once every line is aligned, each of the rest leaving at
    // least its floor; not a number where that proves nothing.
    double least(const std::vector<double>& floors) const {
        return done() ? error : least_sum(error, floors, alignments.size());
    }
};

// Aligns the lines in the direction in which the text's pattern fits them better. Where `beat`
// is given, the fit matters only if its mean error a sample comes out below it: false when the
// lines aligned so far prove it cannot (`fitted` is then left unfinished).
bool align_outline(const Pattern& pattern, Fitted& fitted, int perspective_steps, std::optional<double> beat) {
    // An outline need not start at the symbol's start guard (a symbol upside down).
    const Tables tables = coverage_tables(pattern.bars, pattern.modules);
    const double samples = static_cast<double>(fitted.lines.front().gray.size() * fitted.lines.size());
    std::vector<double> floors;
    for (const Line& line : fitted.lines) {
        double syy = 0;
        for (const double y : line.gray)
            if (!std::isnan(y)) syy += y * y;
        floors.push_back(error_floor(syy));
    }
    Direction forward{fitted.lines, {}}, backward{std::move(fitted.lines), {}};
    for (Line& line : backward.lines) std::reverse(line.gray.begin(), line.gray.end());
    // The backward lines are taken only where their error's sum is below the forward one's.
    // A direction whose lines so far leave at least that much more than the other's whole sum,
    // or too much to beat `beat` (whichever way the directions are then chosen), is not needed:
    // it is aligned no further.
    const auto needless = [&](const Direction& d) {
        const double least = d.least(floors);
        if (beat && least / samples >= *beat) return true;
        const Direction& other = &d == &forward ? backward : forward;
        if (!other.done()) return false;
        return &d == &backward ? least >= other.error : least > other.error;
    };
    const auto step = [&](Direction& d) {
        d.alignments.push_back(align(d.lines[d.alignments.size()], pattern.bars, tables, perspective_steps));
        d.error += d.alignments.back().error;
    };
    step(forward);
    step(backward);
    // The direction whose first line fits better is most likely the symbol's: aligned whole
    // first, its sum soon shows the other needless.
    Direction& first = backward.error < forward.error ? backward : forward;
    Direction& second = &first == &forward ? backward : forward;
    for (;;) {
        if (!first.done() && !needless(first))
            step(first);
        else if (!second.done() && !needless(second))
            step(second);
        else
            break;
    }
    // A direction left unfinished is needless: it is not the one taken, or the fit cannot beat `beat`.
    if (!forward.done() && !backward.done()) return false;
    const bool back = forward.done() && backward.done() ? backward.error < forward.error : backward.done();
    Direction& taken = back ? backward : forward;
    fitted.lines = std::move(taken.lines);
    fitted.alignments = std::move(taken.alignments);
    fitted.error = taken.error;
    double variance = 0;
    for (const Line& line : fitted.lines) {
        double n = 0, sy = 0, syy = 0;
        for (const double y : line.gray)
            if (!std::isnan(y)) n += 1, sy += y, syy += y * y;
        if (n > 0) variance += syy - sy * sy / n;
    }
    fitted.unexplained = variance > 0 ? fitted.error / variance : 1;
    fitted.error /= samples;
    return true;
}

// Whether some character's window is explained clearly better by another character's bars.
bool refuted(const Pattern& pattern, const Fitted& fitted) {
    std::vector<Samples> samples;
    for (const Line& line : fitted.lines) samples.emplace_back(line);
    for (const Window& window : pattern.windows) {
        std::vector<Stretch> stretches;
        double widest = 0;
        for (std::size_t i = 0; i < fitted.lines.size(); ++i) {
            stretches.emplace_back(samples[i], fitted.lines[i].modules, fitted.alignments[i], window);
            widest = std::max(widest, stretches.back().sigma);
        }
        // The places asked lie within the window and a shift; a module more covers their rounding.
        const Weighed weighed = weighed_in(pattern, window, kWindowShifts.back() + 5 * widest + 1);
        for (Stretch& stretch : stretches) stretch.tabulate(weighed.edges);
        std::vector<double> floors;
        for (const Stretch& stretch : stretches) floors.push_back(error_floor(stretch.y.syy));
        // Whether a pattern's error over the lines comes out below `limit`: not once the lines
        // added so far, with the least the rest can add, reach it.
        const auto below = [&](const std::vector<EdgedRun>& runs, double limit) {
            double e = 0;
            for (std::size_t i = 0; i < stretches.size(); ++i) {
                e += window_error(stretches[i], weighed.edges.size(), runs);
                if (least_sum(e, floors, i + 1) >= limit) return false;
            }
            return e < limit;
        };
        double own = 0;
        for (const Stretch& stretch : stretches) own += window_error(stretch, weighed.edges.size(), weighed.runs.front());
        // One rival that leaves at most that share of the text's own error is enough.
        const double refuting = pattern.refuted * own;
        for (std::size_t i = 1; i < weighed.runs.size(); ++i)
            if (below(weighed.runs[i], refuting)) return true;
    }
    return false;
}

// best_fitting's leave_hard by name.
constexpr bool kLeaveHard = true;
constexpr bool kFitHard = false;

// Of the patterns a read's text may stand for, the one that fits the probe lines across its
// outline best, with its fit; nothing when no probe fits (see probe_outline). With `leave_hard`,
// an unblurred outline of under kHardModulePixels a module is left alone, decided before fitting.
std::optional<std::pair<Pattern, Fitted>> best_fitting(std::vector<Pattern> patterns, const Quad& q,
                                                      const sampling::ImageView& image, int perspective_steps,
                                                      bool leave_hard, double max_pixels = kCheckedModulePixels) {
    std::optional<std::pair<Pattern, Fitted>> best;
    for (Pattern& pattern : patterns) {
        auto fitted = probe_outline(pattern, q, image, max_pixels);
        if (!fitted) continue;
        if (leave_hard && fitted->hard && fitted->module_pixels < kHardModulePixels) return std::nullopt;
        // A pattern's fit shown unable to beat the best one's error is left unfinished.
        const auto beat = best ? std::optional<double>(best->second.error) : std::nullopt;
        if (!align_outline(pattern, *fitted, perspective_steps, beat)) continue;
        if (!best || fitted->error < best->second.error) best.emplace(std::move(pattern), std::move(*fitted));
    }
    return best;
}

}  // namespace

bool pattern_refutes(const read::Read& read, const sampling::ImageView& image) {
    const Quad q = Quad::from_coordinates(read.polygon);
    if (format::is(read.format, format::ITF) || format::is(read.format, format::Codabar)) {
        // The wide-to-narrow ratio is the printer's; the one whose pattern fits the lines best.
        std::vector<Pattern> patterns;
        for (const double wide : kWideRatios) {
            auto pattern = format::is(read.format, format::ITF) ? itf_pattern(read.text, wide)
                                                                : codabar_pattern(read.text, wide);
            if (!pattern) return false;
            patterns.push_back(std::move(*pattern));
        }
        // ITF straight only: the freedom of a perspective fit lets another symbol's blurred
        // bars explain a short ITF well enough to pass the rule below. A Codabar seen at an
        // angle needs it, or a straight fit leaves its far characters to their rivals.
        const auto best = best_fitting(std::move(patterns), q, image,
                                       format::is(read.format, format::ITF) ? 0 : kPerspectiveSteps, kFitHard);
        if (!best) return false;
        // Under kVagueModulePixels a narrow element, lines of another symbol's blurred bars may
        // give the edges of a short ITF, which has no check digit and whose start is four narrow
        // elements; then its pattern leaves much of the gray levels unexplained.
        if (format::is(read.format, format::ITF) && read.text.size() <= kShortItf &&
            best->second.module_pixels < kVagueModulePixels && best->second.unexplained > kUnexplained)
            return true;
        return refuted(best->first, best->second);
    }
    if (format::is(read.format, format::Code128)) {
        if (read.support >= kCode128AgreeingLines) return false;
        std::vector<Pattern> patterns;
        std::vector<std::vector<int>> seen;
        for (const std::size_t run : kCode128DigitRuns) {
            auto values = code128_values(read.text, read.gs1.value_or(false), run);
            if (!values) return false;
            if (std::find(seen.begin(), seen.end(), *values) != seen.end()) continue;
            seen.push_back(*values);
            patterns.push_back(code128_pattern(std::move(*values)));
        }
        const auto best = best_fitting(std::move(patterns), q, image, kPerspectiveSteps, kLeaveHard);
        return best && refuted(best->first, best->second);
    }
    const auto pattern = retail_pattern(read);
    if (!pattern) return false;
    const double judged = judged_pixels(*pattern, linear_duplicates::axis_length(q));
    if (judged > kCheckedModulePixels && judged <= kWideModulePixels) {
        if (format::in(read.format, format::Set::kShortRetail)) {
            if (read.support > kMergedLines) return false;
            const auto best = best_fitting({*pattern}, q, image, kPerspectiveSteps, kFitHard, kWideModulePixels);
            return best && best->second.unexplained > kMergedUnexplained;
        }
        if (read.support > kFewLines) return false;
        const auto best = best_fitting({*pattern}, q, image, kPerspectiveSteps, kLeaveHard, kWideModulePixels);
        return best && best->second.unexplained <= kExplained && refuted(best->first, best->second);
    }
    const auto best = best_fitting({*pattern}, q, image, kPerspectiveSteps, kLeaveHard);
    return best && refuted(best->first, best->second);
}

}  // namespace brontive::formats
