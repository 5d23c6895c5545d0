// Every acceptance test is written so that a NaN width fails it.
#include "multiformat/databar/expanded.h"

#include <algorithm>
#include <cmath>

namespace brontive::multiformat::expanded {

namespace {

// Turns run widths into GS1 element strings along two paths. read_row decodes a symbol lying in
// one row of runs, while Stacked::observe collects finder pairs from many scan lines and
// Stacked::finish chains them into symbols. Both take the character count from the check character
// to the left of finder 1, require a weighted width sum modulo 211 to match it, and pass the
// remaining values to payload. That unpacks 12 bits per character and decodes them twice, with and
// without the FNC1 rule, to settle on one text. All observe calls must come before finish, which
// empties the accumulator.
constexpr std::array<Pattern, 12> kFinders{{{1, 8, 4, 1, 1}, {1, 1, 4, 8, 1},
                                            {3, 6, 4, 1, 1}, {1, 1, 4, 6, 3},
                                            {3, 4, 6, 1, 1}, {1, 1, 6, 4, 3},
                                            {3, 2, 8, 1, 1}, {1, 1, 8, 2, 3},
                                            {2, 6, 5, 1, 1}, {1, 1, 5, 6, 2},
                                            {2, 2, 9, 1, 1}, {1, 1, 9, 2, 2}}};
// Only Stacked::observe uses this set, because there the finder is unknown and all twelve patterns
// compete. read_row already knows which finder to expect at each place and tests that one with
// pattern_error.
constexpr databar::FinderSet kFinderSet{kFinders};

// Sequences for 2 to 11 finders, zero-padded (tools/databar_derive_sequences.py reads them
// off generated symbols).
constexpr std::uint8_t kSequences[10][11] = {
    {1, 2},
    {1, 4, 3},
    {1, 6, 3, 8},
    {1, 10, 3, 8, 5},
    {1, 10, 3, 8, 7, 12},
    {1, 10, 3, 8, 9, 12, 11},
    {1, 2, 3, 4, 5, 6, 7, 8},
    {1, 2, 3, 4, 5, 6, 7, 10, 9},
    {1, 2, 3, 4, 5, 6, 7, 10, 11, 12},
    {1, 2, 3, 4, 5, 8, 7, 10, 9, 12, 11},
};

// Ends a variable-length field. general writes it, known_gs1 splits on it.
constexpr char kGs = '\x1d';

// Fills from the last place backwards, so short values get leading zeros: 42 with count 3 gives
// "042". A value with more than count digits would silently lose its high ones, so callers bound
// it first.
std::string digits(std::uint64_t value, std::size_t count) {
    std::string out(count, '0');
    for (std::size_t i = count; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out;
}

// Five runs against one pattern: the error when each run lies within a module of its width.
std::optional<float> pattern_error(std::span<const float> runs, const Pattern& pattern) {
    float total = 0.0f;
    for (std::size_t i = 0; i < 5; ++i) total += runs[i];
    const float m = total / 15.0f;
    // Written as a negated comparison so that a NaN total is refused too. It also keeps a zero
    // total away from the division at the end.
    if (!(m >= 0.65f)) return std::nullopt;
    float deviation = 0.0f;
    for (std::size_t i = 0; i < 5; ++i) {
        const float d = std::fabs(runs[i] - m * pattern[i]);
        if (!(d <= m)) return std::nullopt;
        deviation += d;
    }
    return deviation / total;
}

// The lookup scales any eight runs to 17 modules, so eight runs that are not the character's
// eight elements (blur merged three narrow elements into one run, and the character took two
// runs of its neighbour) still round to some character, which may keep the check character
// holding. Their width then disagrees with the finder's module: a genuine character seen on a
// tilted or blurred line stays well within a quarter of it.
bool fits_module(std::span<const float> runs, float module) {
    // With a module of 2 samples a character should span 34 samples, and sums from 25.5 to 42.5
    // pass.
    const float ratio = databar::sum8(runs) / (17.0f * module);
    return ratio >= 0.75f && ratio <= 1.25f;
}

struct Ai {
    std::string_view id;
    std::size_t length;  // fixed length, or the maximum of a variable one
    bool fixed;
    bool numeric;
};

// The identifiers an element string may carry; "n" stands for any digit.
constexpr std::array<Ai, 24> kAis{{
    {"310n", 6, true, true}, {"320n", 6, true, true},  {"392n", 15, false, true},
    {"393n", 18, false, true}, {"414", 13, true, true}, {"420", 20, false, false},
    {"422", 3, true, true},   {"423", 15, false, true}, {"00", 18, true, true},
    {"01", 14, true, true},   {"02", 14, true, true},   {"10", 20, false, false},
    {"11", 6, true, true},    {"12", 6, true, true},    {"13", 6, true, true},
    {"15", 6, true, true},    {"16", 6, true, true},    {"17", 6, true, true},
    {"20", 2, true, true},    {"21", 20, false, false}, {"22", 29, false, false},
    {"30", 8, false, true},   {"37", 8, false, true},   {"", 0, true, true},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A prefix test: text may run on past the identifier, but a text shorter than it never matches.
bool id_matches(std::string_view id, std::string_view text) {
    if (text.size() < id.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (id[i] == 'n' ? !is_digit(text[i]) : id[i] != text[i]) return false;
    }
    return true;
}

// Tries four-character identifiers first, then three, then two, so the longest match wins. The
// pointer refers to the constant table and stays valid; null means that no listed identifier
// starts the text.
const Ai* find_ai(std::string_view text) {
    for (std::size_t size : {4u, 3u, 2u}) {
        if (text.size() < size) continue;
        for (const Ai& ai : kAis) {
            if (ai.id.size() == size && id_matches(ai.id, text)) return &ai;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const Pattern> finders() { return kFinders; }

// The count includes the check character. Each finder serves two characters, so an odd count
// rounds up: 7 characters need 4 finders and give 1, 6, 3, 8. Outside 4 to 22 the result is empty,
// which callers must treat as no symbol. The numbers are 1-based, unlike indexes into kFinders.
std::span<const std::uint8_t> finder_sequence(std::size_t characters) {
    if (characters < 4 || characters > 22) return {};
    const std::size_t count = characters - characters / 2;
    return std::span<const std::uint8_t>(kSequences[count - 2], count);
}

// Computes 3 to the exponent modulo 211, with j the 1-based finder number and e the element index.
// For j = 1 on the right the exponent is e itself, giving 1, 3, 9, 27, 81, 32 and so on; the left
// character of finder 2 carries on at exponent 8.
std::uint64_t weight(std::uint64_t j, bool right, unsigned e) {
    // Exponent 16j - 24 + e (left) or 16j - 16 + e (right); the left character beside finder 1
    // is the check character and takes no weight.
    const std::int64_t exponent =
        16 * static_cast<std::int64_t>(j) - (right ? 16 : 24) + static_cast<std::int64_t>(e);
    if (exponent < 0) return 0;
    std::uint64_t r = 1;
    for (std::int64_t k = 0; k < exponent; ++k) r = r * 3 % 211;
    return r;
}

std::optional<std::uint64_t> Bits::peek(std::size_t n) const {
    // Testing position first keeps the unsigned subtraction from wrapping, and comparing n with
    // the remainder avoids an overflowing position + n.
    if (position > bits.size() || n > bits.size() - position) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 1) | bits[position + i];
    return v;
}

// On failure the position stays where it was, so nothing is half consumed.
std::optional<std::uint64_t> Bits::take(std::size_t n) {
    const auto v = peek(n);
    if (v) position += n;
    return v;
}

// Reads 40 bits as four groups of three digits behind first_digit, then appends the check digit.
// For the body 9001234567890 the weighted sum is 3 * 29 + 25 = 112, so the check digit is 8. A
// failure can leave the position part way through the groups, so the caller has to give up on
// these bits.
std::optional<std::string> gtin(Bits& bits, std::uint64_t first_digit) {
    if (first_digit > 9) return std::nullopt;
    std::string body = digits(first_digit, 1);
    for (int g = 0; g < 4; ++g) {
        const auto v = bits.take(10);
        // Ten bits reach 1023, but a group holds three digits, so 1000 and above cannot be
        // genuine.
        if (!v || *v >= 1000) return std::nullopt;
        body += digits(*v, 3);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < 13; ++i) {
        sum += static_cast<unsigned>(body[12 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    }
    return "01" + body + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Decodes from the current position to the end of the bits, starting in numeric mode. An empty
// string is a valid result here, for instance when only fill bits remain; nullopt means that a
// code had no meaning in its mode.
std::optional<std::string> general(Bits& bits, bool fnc1_rule) {
    enum class Mode { numeric, alpha, iso };
    Mode mode = Mode::numeric;
    std::string out;
    for (;;) {
        const std::size_t left = bits.left();
        if (mode == Mode::numeric) {
            if (left >= 7) {
                // Digit pairs are stored with 8 added, so seven bits starting with 0000 can never
                // be a pair and those four bits are free to switch to alpha mode.
                if (*bits.peek(4) == 0) {
                    bits.take(4);
                    mode = Mode::alpha;
                    continue;
                }
                // The value is now 0 to 119 and splits in base 11, where 10 stands for the
                // separator: bits 0010100 are 20, less 8 is 12, which gives "11".
                const std::uint64_t v = *bits.take(7) - 8;
                for (std::uint64_t d : {v / 11, v % 11}) out += d == 10 ? kGs : char('0' + d);
                continue;
            }
            // With four to six bits left no pair fits, so four bits hold one last digit plus 1.
            // The values 0 and 11 add no text, and fewer than four bits are ignored as fill.
            if (left >= 4) {
                const std::uint64_t h = *bits.take(4);
                if (h >= 12) return std::nullopt;
                if (h >= 1 && h <= 10) out += static_cast<char>('0' + (h - 1));
            }
            break;
        }
        if (left >= 3 && *bits.peek(3) == 0) {
            bits.take(3);
            mode = Mode::numeric;
            continue;
        }
        if (left < 5) break;
        const std::uint64_t e = *bits.peek(5);
        // Switches between alpha and iso and adds no text, so a tail of repeated 00100 fill leaves
        // the output unchanged.
        if (e == 4) {
            bits.take(5);
            mode = mode == Mode::alpha ? Mode::iso : Mode::alpha;
            continue;
        }
        if (e == 15) {
            bits.take(5);
            out += kGs;
            // This is the only place where the two decodings made by payload differ: the same
            // later bits are read either as numeric or in the current mode.
            if (fnc1_rule) mode = Mode::numeric;
            continue;
        }
        if (e >= 5 && e <= 14) {
            bits.take(5);
            out += static_cast<char>('0' + (e - 5));
            continue;
        }
        // All codes below 16 were handled above, so the six-bit value is at least 32. 32 to 57
        // become A to Z, 58 to 62 punctuation, and 63 alone is refused.
        if (mode == Mode::alpha) {
            const auto v = bits.take(6);
            if (!v) return std::nullopt;
            if (*v >= 32 && *v <= 57) {
                out += static_cast<char>(*v + 33);
            } else if (*v >= 58 && *v <= 62) {
                out += "*,-./"[*v - 58];
            } else {
                return std::nullopt;
            }
            continue;
        }
        // Only peeked, because the punctuation codes are eight bits long and must be taken from
        // the same position.
        const auto v7 = bits.peek(7);
        if (!v7) return std::nullopt;
        if (*v7 >= 64 && *v7 <= 89) {
            bits.take(7);
            out += static_cast<char>(*v7 + 1);
            continue;
        }
        if (*v7 >= 90 && *v7 <= 115) {
            bits.take(7);
            out += static_cast<char>(*v7 + 7);
            continue;
        }
        if (e < 29) return std::nullopt;
        const auto v8 = bits.take(8);
        if (!v8 || *v8 < 232 || *v8 > 252) return std::nullopt;
        static constexpr char kPunctuation[] = "!\"%&'()*+,-./:;<=>?_ ";
        out += kPunctuation[*v8 - 232];
    }
    while (!out.empty() && out.back() == kGs) out.pop_back();
    return out;
}

// Expects the data character values without the check character. The first bit is skipped, the
// next ones select the encoding, and each branch sets the position past its own header before
// reading fields.
std::optional<std::string> payload_mode(std::span<const std::uint64_t> values, bool fnc1_rule) {
    Bits bits;
    bits.bits.reserve(values.size() * 12);
    for (std::uint64_t v : values) {
        for (int b = 11; b >= 0; --b) bits.bits.push_back(static_cast<std::uint8_t>((v >> b) & 1));
    }
    const std::size_t n = bits.bits.size();
    if (n < 2) return std::nullopt;
    const std::size_t a = values.size();
    // The length field the header must carry: the high bit is set when the total with the check
    // character is odd, the low bit when it exceeds 14. Six data values make 7 characters and give
    // 2; fourteen make 15 and give 3.
    const std::uint64_t k = (a % 2 == 0 ? 2 : 0) + (a + 1 > 14 ? 1 : 0);
    // Reads header bits without moving the main position. Past the end it returns nullopt, which
    // compares unequal to k and so fails the length tests.
    const auto at = [&](std::size_t from, std::size_t count) {
        Bits r{bits.bits, from};
        return r.take(count);
    };

    std::optional<std::string> out;
    const auto with_general = [&](std::optional<std::string> head) -> std::optional<std::string> {
        if (!head) return std::nullopt;
        auto tail = general(bits, fnc1_rule);
        if (!tail) return std::nullopt;
        return *head + *tail;
    };

    if (bits.bits[1] == 1) {
        if (n < 8 || at(2, 2) != k) return std::nullopt;
        bits.position = 8;
        out = with_general(gtin(bits, *at(4, 4)));
    } else if (n < 5) {
        return std::nullopt;
    } else if (bits.bits[2] == 0) {
        if (at(3, 2) != k) return std::nullopt;
        bits.position = 5;
        out = general(bits, fnc1_rule);
    } else {
        const std::uint64_t method = *at(1, 4);  // 0100 .. 0111
        // The GTIN's first digit is implied to be 9 here, and a 15-bit weight follows it.
        if (method == 0b0100 || method == 0b0101) {
            bits.position = 5;
            auto head = gtin(bits, 9);
            const auto w = bits.take(15);
            if (!head || !w) return std::nullopt;
            if (method == 0b0100) {
                out = *head + "3103" + digits(*w, 6);
            } else if (*w < 10000) {
                out = *head + "3202" + digits(*w, 6);
            } else {
                // One 15-bit number covers two identifiers: 9999 gives 3202 with 009999, while
                // 12345 gives 3203 with 002345.
                out = *head + "3203" + digits(*w - 10000, 6);
            }
        } else if (method == 0b0110) {
            if (n < 8 || at(6, 2) != k) return std::nullopt;
            const bool currency = bits.bits[5] == 1;
            bits.position = 8;
            auto head = gtin(bits, 9);
            const auto d = bits.take(2);
            if (!head || !d) return std::nullopt;
            // The two bits become the last digit of the identifier, 3920 to 3923 or 3930 to 3933.
            std::string text = *head + (currency ? "393" : "392") + digits(*d, 1);
            if (currency) {
                const auto code = bits.take(10);
                if (!code || *code > 999) return std::nullopt;
                text += digits(*code, 3);
            }
            out = with_general(text);
        } else {
            if (n < 8) return std::nullopt;
            const unsigned x = bits.bits[5], y = bits.bits[6], z = bits.bits[7];
            bits.position = 8;
            auto head = gtin(bits, 9);
            const auto w = bits.take(20);
            if (!head || !w || *w > 999999) return std::nullopt;
            // The top digit of the six completes the identifier and the other five are the weight:
            // with z clear, 312345 gives "3103" and "012345".
            std::string text = *head + (z ? "320" : "310") + digits(*w / 100000, 1) +
                               digits(*w % 100000, 6);
            const auto date = bits.take(16);
            if (!date || *date > 38400) return std::nullopt;
            // 38400 means that no date is present. Otherwise the value is year * 384 + (month - 1)
            // * 32 + day, so 9295 gives 240315, and x and y choose identifier 11, 13, 15 or 17.
            if (*date != 38400) {
                text += digits(11 + 4 * x + 2 * y, 2) + digits(*date / 384, 2) +
                        digits((*date / 32) % 12 + 1, 2) + digits(*date % 32, 2);
            }
            out = text;
        }
    }
    if (!out || out->empty()) return std::nullopt;
    return out;
}

// True when the whole text splits into listed identifiers with fields of permitted length and
// content. payload uses it to choose between two decodings.
bool known_gs1(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == kGs) {
            ++i;
            continue;
        }
        const Ai* ai = find_ai(text.substr(i));
        if (ai == nullptr) return false;
        i += ai->id.size();
        std::size_t end;
        // A fixed field may be followed directly by the next identifier, so its length alone finds
        // its end. Every fixed entry is numeric, so the digit test below also refuses a separator
        // inside the field.
        if (ai->fixed) {
            if (text.size() - i < ai->length) return false;
            end = i + ai->length;
        } else {
            end = text.find(kGs, i);
            if (end == std::string_view::npos) end = text.size();
            if (end == i || end - i > ai->length) return false;
        }
        if (ai->numeric && !std::all_of(text.begin() + i, text.begin() + end, is_digit)) return false;
        i = end;
    }
    return true;
}

// Equal results are accepted at once. When they differ, exactly one must split into known
// identifiers; if both or neither do, the symbol is refused rather than guessed.
std::optional<std::string> payload(std::span<const std::uint64_t> values) {
    auto with_rule = payload_mode(values, kFnc1Rule);
    auto without = payload_mode(values, kWithoutFnc1Rule);
    if (!with_rule && !without) return std::nullopt;
    if (!with_rule) return known_gs1(*without) ? without : std::nullopt;
    if (!without || *with_rule == *without) return with_rule;
    const bool a = known_gs1(*with_rule), b = known_gs1(*without);
    if (a == b) return std::nullopt;
    return a ? with_rule : without;
}

std::optional<linear::Read> read_row(std::span<const float> w, std::size_t s) {
    const std::size_t n = w.size();
    if (!(s + 14 < n)) return std::nullopt;
    const auto first = pattern_error(w.subspan(s + 9, 5), kFinders[0]);
    if (!first || !(*first <= 0.15f)) return std::nullopt;
    const auto check = databar::lookup_character(w.subspan(s + 1), 17, databar::expanded_table());
    // The value is 211 * (characters - 4) + checksum, so 4008 is the highest that 22 characters
    // can give. A value of 700 means 7 characters and checksum 67.
    if (!check || check->character.value > 4008) return std::nullopt;
    const std::size_t c = check->character.value / 211 + 4;
    const std::size_t p = c - c / 2;
    // One run before the first character, eight per character, five per finder, then two closing
    // runs for an even number of finders or one for an odd number. Seven characters with four
    // finders take 79 runs.
    const std::size_t end = s + 8 * c + 5 * p + 3 - (p % 2);
    if (end > n) return std::nullopt;
    const auto sequence = finder_sequence(c);
    if (sequence.size() != p) return std::nullopt;

    float error = check->error;
    for (std::size_t k = 0; k < p; ++k) {
        const std::size_t at = s + 9 + 21 * k;
        if (at + 5 > n) return std::nullopt;
        const auto e = pattern_error(w.subspan(at, 5), kFinders[sequence[k] - 1]);
        if (!e || !(*e <= 0.18f)) return std::nullopt;
        error += *e;
    }
    std::vector<std::uint64_t> values;
    std::uint64_t sum = 0;
    // Walks the data characters in symbol order. The pattern repeats every 21 runs: t = 0 starts
    // at s + 14, right of the first finder, t = 1 at s + 22, left of the second, and t = 2 at s +
    // 35, right of the second. pair indexes the finder that supplies the weight.
    for (std::size_t t = 0; t + 1 < c; ++t) {
        const bool right = t % 2 == 0;
        const std::size_t pair = right ? t / 2 : (t + 1) / 2;
        const std::size_t from = right ? s + 14 + 21 * pair : s + 22 + 21 * ((t - 1) / 2);
        if (from + 8 > n) return std::nullopt;
        std::optional<databar::CharacterMatch> m;
        if (right) {
            // Characters right of a finder are mirrored, so their runs are read from the far end
            // towards the finder.
            const auto runs = databar::backwards(w, from + 7);
            m = databar::lookup_character(runs, 17, databar::expanded_table());
        } else {
            m = databar::lookup_character(w.subspan(from, 8), 17, databar::expanded_table());
        }
        if (!m) return std::nullopt;
        for (unsigned e = 0; e < 8; ++e) sum += m->character.widths[e] * weight(sequence[pair], right, e);
        values.push_back(m->character.value);
        error += m->error;
    }
    if (sum % 211 != check->character.value % 211) return std::nullopt;
    auto text = payload(values);
    if (!text) return std::nullopt;

    linear::Read read;
    read.text = std::move(*text);
    read.format = "DataBarExpanded";
    read.first = s;
    read.end = end;
    read.error = error / static_cast<float>(p + c);
    read.confirmed = true;
    read.gs1 = true;
    return read;
}

// Tries every run i as the start of a left character, with the finder at i + 8 and the right
// character at i + 13. Each accepted sighting either extends a stored pair or adds a new one.
void Stacked::observe(const databar::ScanLine& line) {
    const std::span<const float> w = line.widths;
    const std::size_t n = w.size();
    if (n <= 12) return;
    const databar::Table& table = databar::expanded_table();
    for (std::size_t i = 0; i + 12 < n; ++i) {
        const auto finder_runs = w.subspan(i + 8);
        if (!databar::finder_module_holds(finder_runs)) continue;
        const float module = databar::sum5(finder_runs) / 15.0f;
        // The left character's width refuses most places, far more cheaply than the finder match
        // does; the tests decide alike in either order.
        if (!fits_module(w.subspan(i), module)) continue;
        const auto f = databar::match_finder_of_module(finder_runs, kFinderSet, databar::kPatternOrder,
                                                       databar::sum5(finder_runs), module);
        if (!f || !(f->error <= 0.15f)) continue;
        const auto left = databar::lookup_character(w.subspan(i), 17, table);
        if (!left) continue;
        // A right character that fails the module test leaves the whole sighting out: taken
        // as a pair without one, it would join and lengthen that pair's record.
        std::optional<PairCharacter> right;
        // With too few runs, or none that look up, the pair is kept without a right character, as
        // at the end of a symbol with an odd character count.
        if (n >= i + 21) {
            const auto runs = databar::backwards(w, i + 20);
            if (const auto r = databar::lookup_character(runs, 17, table)) {
                if (!fits_module(runs, module)) continue;
                right = PairCharacter{r->character.value, r->character.widths, r->error};
            }
        }
        const std::size_t end = right ? i + 21 : i + 13;
        const auto span = databar::extent(line, i, end);
        if (!span) continue;
        const auto [low, high] = *span;
        const float tolerance = 0.2f * (high - low);
        const std::uint64_t finder = f->index + 1;

        bool merged = false;
        // Chains link pairs with the same key through next_, which runs parallel to pairs_, so
        // only likely candidates are compared. Finder and left value are still tested in the loop,
        // so keys need not be unique.
        Chain& chain = chains_[chain_key(finder, left->character.value)];
        for (std::uint32_t k = chain.first; k != kEnd; k = next_[k]) {
            Pair& r = pairs_[k];
            if (r.finder != finder || r.left_value != left->character.value) continue;
            if (r.right.has_value() != right.has_value()) continue;
            if (right && r.right->value != right->value) continue;
            // Sightings from the two reading directions stay apart, since search derives the order
            // of neighbours from this flag.
            if (r.reversed != line.reversed) continue;
            if (!continues(r, line, low, high, tolerance)) continue;
            extend(r, line, low, high);
            merged = true;
            break;
        }
        // When the store is full, known pairs still grow but new ones are dropped; finish reports
        // that as truncated.
        if (merged || pairs_.size() >= kCapacity) continue;
        const auto added = static_cast<std::uint32_t>(pairs_.size());
        (chain.first == kEnd ? chain.first : next_[chain.last]) = added;
        chain.last = added;
        next_.push_back(kEnd);
        Pair p;
        p.right = right;
        p.finder = finder;
        p.left_value = left->character.value;
        p.left_widths = left->character.widths;
        p.left_error = left->error;
        p.lines = 1;
        p.last_line_id = line.line_id;
        p.module = module;
        p.low = low;
        p.high = high;
        p.first_cross = p.last_cross = line.cross;
        p.angle = line.angle;
        p.reversed = line.reversed;
        pairs_.push_back(p);
    }
}

namespace {

// True when the two cross ranges overlap or lie at most one step apart: with step 1, 10 to 14 and
// 15 to 20 count as one row.
bool same_row(const Pair& a, const Pair& b, float step) {
    return std::fmax(a.first_cross, b.first_cross) <= std::fmin(a.last_cross, b.last_cross) + step;
}

void complete(const std::vector<Pair>& pairs, std::span<const std::uint8_t> sequence,
              std::size_t characters, const std::vector<std::size_t>& chain,
              std::vector<Detection>& out, float step) {
    std::vector<std::uint64_t> values;
    std::uint64_t sum = 0;
    for (std::size_t p = 0; p < chain.size(); ++p) {
        const Pair& pair = pairs[chain[p]];
        for (std::size_t position : {2 * p, 2 * p + 1}) {
            // Position 0 is the check character, which is compared below instead of summed. With
            // an odd count the last pair's right position lies past the end and is skipped: 7
            // characters stop at position 6.
            if (position == 0 || position >= characters) continue;
            const bool right = position % 2 == 1;
            if (right && !pair.right) return;
            const auto& widths = right ? pair.right->widths : pair.left_widths;
            for (unsigned e = 0; e < 8; ++e) sum += widths[e] * weight(sequence[p], right, e);
            values.push_back(right ? pair.right->value : pair.left_value);
        }
    }
    const Pair& first = pairs[chain.front()];
    const Pair& last = pairs[chain.back()];
    if (sum % 211 != first.left_value % 211) return;
    auto text = payload(values);
    if (!text) return;
    // A chain that begins and ends in the same row is not reported from here; read_row covers
    // symbols that lie in one row.
    if (same_row(first, last, step)) return;

    float low = first.low, high = first.high, top = first.first_cross, bottom = first.last_cross;
    std::uint64_t support = 0;
    float error = 0.0f;
    for (std::size_t index : chain) {
        const Pair& p = pairs[index];
        low = std::fmin(low, p.low);
        high = std::fmax(high, p.high);
        top = std::fmin(top, p.first_cross);
        bottom = std::fmax(bottom, p.last_cross);
        support += p.lines;
        error += p.left_error;
    }
    const Quad quad =
        databar::rectangle(low, high, top - step / 2.0f, bottom + step / 2.0f, first.angle);
    if (databar::repeats(out, *text, quad)) return;
    Detection d;
    d.format = "DataBarExpanded";
    d.text = std::move(*text);
    d.polygon = quad;
    d.support = support;
    d.error = error / static_cast<float>(chain.size());
    d.gs1 = true;
    out.push_back(std::move(d));
}

}  // namespace

// Depth-first search that adds one pair per finder of the sequence. chain is shared by all levels,
// so each push is undone after its call. It continues after a completed chain, and steps counts
// calls across all seeds to bound the total work.
void Stacked::search(const std::vector<Pair>& pairs, std::span<const std::uint8_t> sequence,
                     std::size_t characters, std::vector<std::size_t>& chain, std::uint64_t& steps,
                     std::vector<Detection>& out, float step) {
    ++steps;
    if (steps >= kStepBudget || chain.empty()) return;
    const std::size_t needed = characters - characters / 2;
    if (chain.size() >= needed) {
        complete(pairs, sequence, characters, chain, out, step);
        return;
    }
    const Pair& first = pairs[chain.front()];
    const Pair& last = pairs[chain.back()];
    const std::uint64_t wanted = sequence[chain.size()];
    for (std::size_t qi = 0; qi < pairs.size(); ++qi) {
        const Pair& q = pairs[qi];
        if (q.finder != wanted || q.lines < 2) continue;
        if (std::find(chain.begin(), chain.end(), qi) != chain.end()) continue;
        if (!(std::fabs(q.angle - first.angle) <= 0.01f)) continue;
        const float ratio = q.module / first.module;
        if (!(ratio >= 0.65f && ratio <= 1.5f)) continue;
        if (same_row(last, q, step)) {
            if (q.reversed != last.reversed) continue;
            // Extents are in forward coordinates, so in a reversed reading the next pair lies on
            // the low side. The gap or overlap may be at most six modules.
            const float d = q.reversed ? last.low - q.high : q.low - last.high;
            if (!(std::fabs(d) <= 6.0f * q.module)) continue;
        } else {
            float delta = ((q.first_cross + q.last_cross) - (last.first_cross + last.last_cross)) / 2.0f;
            // Rows must advance in reading direction, which for a reversed symbol is towards
            // smaller cross coordinates.
            if (first.reversed) delta = -delta;
            const float limit = std::fmax(last.last_cross - last.first_cross,
                                          q.last_cross - q.first_cross) +
                                25.0f * q.module;
            if (!(delta > 0.0f && delta <= limit)) continue;
            // Both sums are twice a centre, so the centres may lie up to 27.5 modules apart per
            // character: with 8 characters and a module of 2 samples, 440 samples.
            const float drift = std::fabs((q.low + q.high) - (first.low + first.high));
            if (!(drift <= 55.0f * static_cast<float>(characters) * first.module)) continue;
        }
        chain.push_back(qi);
        search(pairs, sequence, characters, chain, steps, out, step);
        chain.pop_back();
        if (steps >= kStepBudget) return;
    }
}

// Consumes the accumulator: it searches from every plausible first pair, then releases the
// storage. truncated is set when the pair store was full or the step budget ran out, so detections
// may be incomplete.
databar::Finished Stacked::finish(float step) && {
    databar::Finished result;
    result.truncated = pairs_.size() >= kCapacity;
    std::uint64_t steps = 0;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
        const Pair& seed = pairs_[k];
        // A seed needs finder 1, at least two lines, a right character and a check value within 22
        // characters. Pairs added later must also have been seen on two lines.
        if (seed.finder != 1 || seed.lines < 2 || !seed.right || seed.left_value >= 4009) continue;
        const std::size_t characters = seed.left_value / 211 + 4;
        const auto sequence = finder_sequence(characters);
        if (sequence.empty()) continue;
        std::vector<std::size_t> chain{k};
        search(pairs_, sequence, characters, chain, steps, result.detections, step);
        if (steps >= kStepBudget) {
            result.truncated = true;
            break;
        }
    }
    pairs_.clear();
    pairs_.shrink_to_fit();
    chains_.clear();
    next_.clear();
    next_.shrink_to_fit();
    return result;
}

}  // namespace brontive::multiformat::expanded
