/*
 * Turns a sampled module matrix into a payload. decode_matrix asks read_codewords for the symbol's
 * codewords, spreads them over their Reed-Solomon blocks, corrects each block, gathers the data
 * codewords back and passes them to decode_data. read_codewords strips the region borders and lets
 * place walk the joined area, where Placement's marks of modules already read steer the walk.
 * decode_data runs a Decoder whose ascii step is the hub: a latch codeword calls another
 * encodation, which hands back the position where ascii goes on. A failure at any stage yields
 * nothing rather than a partial result.
 */
#include "multiformat/datamatrix/decode.h"

#include <string>

#include "multiformat/eci_text/encoding.h"
#include "multiformat/reed_solomon/field.h"

namespace brontive::multiformat::datamatrix {

// In each row a full side is a multiple of the region side plus 2, and the joined data area
// divided by 8, rounded down, equals data plus check codewords. For 8 x 48, two regions of 6 x 22
// give 264 modules, or 33 = 18 + 15 codewords. read_codewords relies on both. The detector numbers
// sizes by their index here in a 64-bit mask, so order and count matter there too.
const std::array<SymbolSize, kSymbolSizeCount> kSymbolSizes = {{
    // Rectangular extension sizes.
    {8, 48, 6, 22, 18, 15, 1},
    {8, 64, 6, 14, 24, 18, 1},
    {8, 80, 6, 18, 32, 22, 1},
    {8, 96, 6, 22, 38, 28, 1},
    {8, 120, 6, 18, 49, 32, 1},
    {8, 144, 6, 22, 63, 36, 1},
    {12, 64, 10, 14, 43, 27, 1},
    {12, 88, 10, 20, 64, 36, 1},
    {16, 64, 14, 14, 62, 36, 1},
    {20, 36, 18, 16, 44, 28, 1},
    {20, 44, 18, 20, 56, 34, 1},
    {20, 64, 18, 14, 84, 42, 1},
    {22, 48, 20, 22, 72, 38, 1},
    {24, 48, 22, 22, 80, 41, 1},
    {24, 64, 22, 14, 108, 46, 1},
    {26, 40, 24, 18, 70, 38, 1},
    {26, 48, 24, 22, 90, 42, 1},
    {26, 64, 24, 14, 118, 50, 1},
    // Square sizes.
    {10, 10, 8, 8, 3, 5, 1},
    {12, 12, 10, 10, 5, 7, 1},
    {14, 14, 12, 12, 8, 10, 1},
    {16, 16, 14, 14, 12, 12, 1},
    {18, 18, 16, 16, 18, 14, 1},
    {20, 20, 18, 18, 22, 18, 1},
    {22, 22, 20, 20, 30, 20, 1},
    {24, 24, 22, 22, 36, 24, 1},
    {26, 26, 24, 24, 44, 28, 1},
    {32, 32, 14, 14, 62, 36, 1},
    {36, 36, 16, 16, 86, 42, 1},
    {40, 40, 18, 18, 114, 48, 1},
    {44, 44, 20, 20, 144, 56, 1},
    {48, 48, 22, 22, 174, 68, 1},
    {52, 52, 24, 24, 204, 84, 2},
    {64, 64, 14, 14, 280, 112, 2},
    {72, 72, 16, 16, 368, 144, 4},
    {80, 80, 18, 18, 456, 192, 4},
    {88, 88, 20, 20, 576, 224, 4},
    {96, 96, 22, 22, 696, 272, 4},
    {104, 104, 24, 24, 816, 336, 6},
    {120, 120, 18, 18, 1050, 408, 6},
    {132, 132, 20, 20, 1304, 496, 8},
    {144, 144, 22, 22, 1558, 620, 10},
    // Rectangular sizes.
    {8, 18, 6, 16, 5, 7, 1},
    {8, 32, 6, 14, 10, 11, 1},
    {12, 26, 10, 24, 16, 14, 1},
    {12, 36, 10, 16, 22, 18, 1},
    {16, 36, 14, 16, 32, 24, 1},
    {16, 48, 14, 22, 49, 28, 1},
}};

const SymbolSize* find_size(std::uint64_t rows, std::uint64_t cols) noexcept {
    for (const SymbolSize& size : kSymbolSizes) {
        if (size.rows == rows && size.cols == cols) return &size;
    }
    return nullptr;
}

std::optional<std::uint8_t> Placement::byte(const std::array<Position, 8>& positions) {
    std::uint8_t value = 0;
    for (Position p : positions) {
        std::int64_t r = p.row;
        std::int64_t c = p.col;
        // Leaving at the top re-enters at the bottom with a column shift that depends on the
        // height: with 10 rows, (-1, 2) becomes row 9, column 2 + 4 - 6 = 0. This goes before the
        // column test because the shift can itself make the column negative.
        if (r < 0) {
            r += rows;
            c += 4 - ((rows + 4) % 8);
        }
        if (c < 0) {
            c += cols;
            r += 4 - ((cols + 4) % 8);
        }
        // The column wrap can push the row past the bottom: with 12 columns it adds 4, so row 11
        // of 12 would become 15 and return to 3.
        if (r >= rows) r -= rows;
        if (r < 0 || r >= rows || c < 0 || c >= cols) return std::nullopt;
        const std::size_t index = static_cast<std::size_t>(r * cols + c);
        // place skips marked modules, so this mark is what keeps a module from being read into two
        // codewords.
        used[index] = 1;
        value = static_cast<std::uint8_t>((value << 1) | (bits[index] & 1u));
    }
    return value;
}

namespace {

// Runs the symbol character placement over the data area, appending every codeword read.
bool place(Placement& pl, std::vector<std::uint8_t>& out) {
    const std::int64_t R = pl.rows;
    const std::int64_t C = pl.cols;
    // Once a shape fails, emit does nothing more and the loops below end, so out may hold a
    // partial list that the caller must discard.
    bool ok = true;
    auto emit = [&](const std::array<Position, 8>& shape) {
        if (!ok) return;
        const auto b = pl.byte(shape);
        if (!b) {
            ok = false;
            return;
        }
        out.push_back(*b);
    };
    // (r, c) is the lower right module of the shape, which reaches two rows up and two columns
    // left; parts beyond the top or left edge are wrapped by Placement::byte.
    auto standard = [&](std::int64_t r, std::int64_t c) {
        emit({{{r - 2, c - 2}, {r - 2, c - 1}, {r - 1, c - 2}, {r - 1, c - 1}, {r - 1, c},
               {r, c - 2}, {r, c - 1}, {r, c}}});
    };
    // Indexes without a range check, so callers test row and column against the area first.
    auto unused = [&](std::int64_t r, std::int64_t c) {
        return pl.used[static_cast<std::size_t>(r * C + c)] == 0;
    };
    std::int64_t row = 4;
    std::int64_t col = 0;
    do {
        // The corner shapes come before the sweep because their marks make the sweep skip the
        // modules they took. The conditions on C exclude one another where the row and column
        // agree, so a pass reads at most one corner shape.
        if (row == R && col == 0) {
            emit({{{R - 1, 0}, {R - 1, 1}, {R - 1, 2}, {0, C - 2}, {0, C - 1}, {1, C - 1},
                   {2, C - 1}, {3, C - 1}}});
        }
        if (row == R - 2 && col == 0 && C % 4 != 0) {
            emit({{{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 4}, {0, C - 3}, {0, C - 2},
                   {0, C - 1}, {1, C - 1}}});
        } else if (row == R + 4 && col == 2 && C % 8 == 0) {
            emit({{{R - 1, 0}, {R - 1, C - 1}, {0, C - 3}, {0, C - 2}, {0, C - 1}, {1, C - 3},
                   {1, C - 2}, {1, C - 1}}});
        }
        if (row == R - 2 && col == 0 && C % 8 == 4) {
            emit({{{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 2}, {0, C - 1}, {1, C - 1},
                   {2, C - 1}, {3, C - 1}}});
        }
        // Sweeps up and to the right in steps of two, then back down and to the left. In an 8 x 8
        // area the first pass reads (4,0), (2,2), (0,4) going up, then (1,7), (3,5), (5,3), (7,1)
        // coming down.
        while (ok && row >= 0 && col < C) {
            if (row < R && col >= 0 && unused(row, col)) standard(row, col);
            row -= 2;
            col += 2;
        }
        // The sweep has overshot the area here, and this offset places the next diagonal: in the 8
        // x 8 case (-2, 6) becomes (-1, 9), whose first step inside is (1, 7).
        row += 1;
        col += 3;
        while (ok && row < R && col >= 0) {
            if (row >= 0 && col < C && unused(row, col)) standard(row, col);
            row += 2;
            col -= 2;
        }
        row += 3;
        col += 1;
    } while (ok && (row < R || col < C));
    return ok;
}

constexpr std::uint8_t kGroupSeparator = 29;

// State of one pass over the data codewords. Encodations append to bytes only; text grows when
// flush_segment converts the bytes from segment_start on, so both hold the same content once run
// succeeds.
struct Decoder {
    std::span<const std::uint8_t> data;
    std::vector<std::uint8_t> bytes;
    std::string text;
    std::size_t segment_start = 0;
    std::uint64_t eci = 3;
    // Set by codeword 235 and cleared only by a codeword from 1 to 128, which it raises by 128.
    // run refuses data that ends with it still pending.
    bool upper_shift = false;
    bool gs1 = false;
    bool reader_programming = false;
    bool macro = false;
    std::optional<StructuredAppend> structured_append;

    // Turns the bytes since the segment start into text under the ECI in force.
    bool flush_segment() {
        if (!encoding::append_segment(text, bytes, segment_start, eci)) return false;
        segment_start = bytes.size();
        return true;
    }

    void put(std::uint32_t value) { bytes.push_back(static_cast<std::uint8_t>(value)); }

    // One encodation at a time; each returns the position at which ASCII resumes, or nothing on
    // an invalid codeword. A position at or past the end ends the data.
    std::optional<std::size_t> ascii(std::size_t p, bool& stop);
    std::optional<std::size_t> triples(std::size_t p, int kind);
    std::size_t edifact(std::size_t p);
    std::optional<std::size_t> base256(std::size_t p);

    bool run();
};

enum Triple { kC40 = 0, kText = 1, kX12 = 2 };

// Handles one codeword, or a whole stretch of another encodation after a latch. It reads data[p]
// unchecked, so p must be below the data size, as run's loop ensures.
std::optional<std::size_t> Decoder::ascii(std::size_t p, bool& stop) {
    const std::size_t n = data.size();
    const std::uint32_t v = data[p];
    // Codeword 66 gives 65, 'A', or 193 after an upper shift.
    if (v >= 1 && v <= 128) {
        put(v - 1 + (upper_shift ? 128 : 0));
        upper_shift = false;
        return p + 1;
    }
    if (v == 129) {
        stop = true;
        return p + 1;
    }
    // Two digits in one codeword: 142 - 130 = 12 gives '1' and '2', and 130 gives "00".
    if (v >= 130 && v <= 229) {
        const std::uint32_t pair = v - 130;
        put('0' + pair / 10);
        put('0' + pair % 10);
        return p + 1;
    }
    switch (v) {
        case 230:
            return triples(p + 1, kC40);
        case 239:
            return triples(p + 1, kText);
        case 238:
            return triples(p + 1, kX12);
        case 240:
            return edifact(p + 1);
        case 231:
            return base256(p + 1);
        case 232:
            // The test is on bytes, not on p, so a structured append header in front, which yields
            // no bytes, still lets this codeword count as leading.
            if (bytes.empty()) {
                gs1 = true;
            } else {
                put(kGroupSeparator);
            }
            return p + 1;
        case 233: {
            if (p != 0 || n < 4) return std::nullopt;
            const std::uint32_t s = data[1];
            const std::uint32_t f1 = data[2];
            const std::uint32_t f2 = data[3];
            // The high four bits hold the position less one, the low four 17 less the total.
            // Codeword 45 gives 45 / 16 + 1 = 3 and 17 - 13 = 4, the third of four. A position
            // beyond the total is refused, as is a low part of 0.
            if (s % 16 == 0 || s / 16 >= 17 - s % 16) return std::nullopt;
            if (f1 < 1 || f1 > 254 || f2 < 1 || f2 > 254) return std::nullopt;
            // Padding keeps the joined identifier unambiguous: 1 and 23 become "001023". Values
            // are at most 254, so the pad length cannot go below zero.
            auto three = [](std::uint32_t x) {
                std::string digits = std::to_string(x);
                return std::string(3 - digits.size(), '0') + digits;
            };
            structured_append = StructuredAppend{s / 16 + 1, 17 - s % 16, three(f1) + three(f2),
                                                 std::nullopt};
            return std::size_t{4};
        }
        case 234:
            if (p != 0) return std::nullopt;
            reader_programming = true;
            return p + 1;
        case 235:
            upper_shift = true;
            return p + 1;
        case 236:
        case 237: {
            static constexpr std::uint8_t kHeader[] = {'[', ')', '>', 0x1E, '0', '5', 0x1D};
            for (std::uint8_t b : kHeader) put(b);
            // The two headers differ only in this digit, which sits just before the final 0x1D.
            // The matching trailer is added by run after the last data byte.
            if (v == 237) bytes[bytes.size() - 2] = '6';
            macro = true;
            return p + 1;
        }
        case 241: {
            if (p + 1 >= n) return std::nullopt;
            const std::uint64_t c1 = data[p + 1];
            std::uint64_t number = 0;
            std::size_t next = p + 2;
            if (c1 == 0) return std::nullopt;
            // The three forms continue one another: one codeword reaches 127 - 1 = 126, two start
            // at 128, 1 with 127 and end at 191, 254 with 16382, three start at 192, 1, 1 with
            // 16383.
            if (c1 <= 127) {
                number = c1 - 1;
            } else if (c1 <= 191) {
                if (p + 2 >= n) return std::nullopt;
                number = (c1 - 128) * 254 + data[p + 2] + 126;
                next = p + 3;
            } else {
                if (p + 3 >= n) return std::nullopt;
                number = (c1 - 192) * 64516 + std::uint64_t{data[p + 2]} * 254 + data[p + 3] +
                         16128;
                next = p + 4;
            }
            // The bytes so far belong to the old ECI, so they must be converted before eci
            // changes.
            if (!flush_segment()) return std::nullopt;
            eci = number;
            return next;
        }
        case 254:
            if (p + 1 != n) return std::nullopt;
            return p + 1;
        default:
            return std::nullopt;
    }
}

// Two codewords carry three values as 1600 c1 + 40 c2 + c3 + 1. In C40, 89 and 233 make 23017,
// which splits into 14, 15, 16, or "ABC". shift and upper live across pairs, since a shift may be
// the last value of one pair and its character the first of the next, but are dropped on return.
std::optional<std::size_t> Decoder::triples(std::size_t p, int kind) {
    const std::size_t n = data.size();
    int shift = 0;  // 0 basic set, 1 … 3 the shift sets
    bool upper = false;
    auto emit = [&](std::uint32_t value) {
        put(value + (upper ? 128 : 0));
        upper = false;
    };
    // Decodes one value of the C40 or Text sets; false on an invalid value.
    auto c40_text = [&](std::uint32_t c) {
        switch (shift) {
            case 0:
                if (c <= 2) {
                    shift = static_cast<int>(c) + 1;
                } else if (c == 3) {
                    emit(' ');
                } else if (c <= 13) {
                    emit('0' + c - 4);
                } else {
                    emit((kind == kC40 ? 'A' : 'a') + c - 14);
                }
                return true;
            case 1:
                shift = 0;
                emit(c);
                return true;
            case 2:
                shift = 0;
                // The ranges fill the ASCII punctuation around digits and letters: 0 to 14 give 33
                // to 47, 15 to 21 give 58 to 64, 22 to 26 give 91 to 95. Value 30 yields no byte
                // but raises the next one emitted, even if another shift comes between.
                if (c <= 14) {
                    emit(33 + c);
                } else if (c <= 21) {
                    emit(58 + c - 15);
                } else if (c <= 26) {
                    emit(91 + c - 22);
                } else if (c == 27) {
                    emit(kGroupSeparator);
                } else if (c == 30) {
                    upper = true;
                } else {
                    return false;
                }
                return true;
            default:
                shift = 0;
                if (kind == kC40) {
                    emit(c + 96);
                } else if (c == 0) {
                    emit(96);
                } else if (c <= 26) {
                    emit(64 + c);
                } else if (c <= 31) {
                    emit(123 + c - 27);
                } else {
                    return false;
                }
                return true;
        }
    };
    auto x12 = [&](std::uint32_t c) {
        static constexpr std::uint8_t kLow[4] = {13, '*', '>', ' '};
        if (c <= 3) {
            put(kLow[c]);
        } else if (c <= 13) {
            put('0' + c - 4);
        } else {
            put('A' + c - 14);
        }
        return true;
    };
    while (true) {
        if (p >= n) return p;
        // The largest valid pair is 64000 = 250 * 256, so a first codeword of 254 cannot begin a
        // pair and is free to mean the return to ASCII. A single codeword left over cannot form a
        // pair either and is left for ascii to read.
        if (data[p] == 254) return p + 1;
        if (p + 1 == n) return p;
        const std::uint32_t v = 256u * data[p] + data[p + 1];
        // Zero must be refused before the subtraction below, which would wrap around in unsigned
        // arithmetic.
        if (v == 0) return std::nullopt;
        const std::uint32_t c1 = (v - 1) / 1600;
        const std::uint32_t c2 = (v - 1) / 40 % 40;
        const std::uint32_t c3 = (v - 1) % 40;
        if (c1 >= 40) return std::nullopt;
        for (std::uint32_t c : {c1, c2, c3}) {
            const bool ok = kind == kX12 ? x12(c) : c40_text(c);
            if (!ok) return std::nullopt;
        }
        p += 2;
        if (p >= n) return p;
    }
}

std::size_t Decoder::edifact(std::size_t p) {
    const std::size_t n = data.size();
    const std::uint64_t end_bit = std::uint64_t{n} * 8;
    std::uint64_t bit = std::uint64_t{p} * 8;
    // Rounds up, dropping the rest of a partly read codeword: an end value in third place stops
    // after 18 bits, and ASCII resumes three codewords on.
    auto next_codeword = [&] { return static_cast<std::size_t>((bit + 7) / 8); };
    if (end_bit < bit + 6) return p;
    while (true) {
        std::uint32_t v = 0;
        for (int i = 0; i < 6; ++i, ++bit) {
            v = (v << 1) | ((data[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
        }
        if (v == 31) return next_codeword();
        // Six bits cover codes 64 to 94 and 32 to 63: 1 becomes 65, 'A', while 48 stays '0'.
        put(v < 32 ? v + 64 : v);
        if (end_bit - bit < 6) return next_codeword();
        // Four values fill three codewords, so the boundary is met after each group of four. One
        // or two codewords left there are read as ASCII without an end value.
        if (bit % 8 == 0 && n - bit / 8 < 3) return next_codeword();
    }
}

std::optional<std::size_t> Decoder::base256(std::size_t p) {
    const std::size_t n = data.size();
    // Undoes a position-dependent offset, counted from the start of all data rather than of this
    // field. At index 1 the offset is 298 % 255 + 1 = 44, so codeword 45 stands for 1. Adding 512
    // keeps the difference positive before the remainder.
    auto value = [&](std::size_t q) {
        const int r = static_cast<int>((149 * (q + 1)) % 255) + 1;
        return static_cast<std::uint32_t>((data[q] - r + 512) % 256);
    };
    if (p >= n) return std::nullopt;
    const std::uint32_t d1 = value(p);
    std::size_t start = p + 1;
    std::size_t length = 0;
    // A length of 0 means everything up to the end. Values from 250 on take a second codeword: 251
    // followed by 10 gives 2 * 250 + 10 = 510.
    if (d1 == 0) {
        length = n - start;
    } else if (d1 <= 249) {
        length = d1;
    } else {
        if (start >= n) return std::nullopt;
        length = std::size_t{d1 - 249} * 250 + value(start);
        ++start;
    }
    if (n - start < length) return std::nullopt;
    for (std::size_t q = start; q < start + length; ++q) put(value(q));
    return start + length;
}

bool Decoder::run() {
    if (data.empty()) return false;
    std::size_t p = 0;
    bool stop = false;
    while (p < data.size() && !stop) {
        const auto next = ascii(p, stop);
        if (!next) return false;
        p = *next;
    }
    if (bytes.empty() || upper_shift) return false;
    // Added before the last flush so that the trailer reaches the text as well as the bytes.
    if (macro) {
        put(0x1E);
        put(0x04);
    }
    return flush_segment();
}

}  // namespace

std::optional<qr::Payload> decode_data(std::span<const std::uint8_t> data) {
    Decoder decoder;
    decoder.data = data;
    if (!decoder.run()) return std::nullopt;
    qr::Payload payload;
    payload.bytes = std::move(decoder.bytes);
    payload.text = std::move(decoder.text);
    payload.structured_append = std::move(decoder.structured_append);
    payload.reader_initialization = decoder.reader_programming;
    payload.gs1 = decoder.gs1;
    return payload;
}

std::optional<std::vector<std::uint8_t>> read_codewords(std::span<const std::uint8_t> modules,
                                                        std::uint64_t cols, std::uint64_t rows) {
    const SymbolSize* size = find_size(rows, cols);
    // The module count must match exactly, as the copy loop below indexes modules without further
    // checks.
    if (!size || modules.size() != rows * cols) return std::nullopt;
    const std::uint64_t dr = size->region_rows;
    const std::uint64_t dc = size->region_cols;
    Placement pl;
    // Removes the two border modules of each region: 32 rows with regions of 14 give 32 / 16 * 14
    // = 28.
    pl.rows = static_cast<std::int64_t>(rows / (dr + 2) * dr);
    pl.cols = static_cast<std::int64_t>(cols / (dc + 2) * dc);
    const std::size_t area = static_cast<std::size_t>(pl.rows * pl.cols);
    pl.bits.resize(area);
    pl.used.assign(area, 0);
    for (std::uint64_t r = 0; r < static_cast<std::uint64_t>(pl.rows); ++r) {
        // Skips one border module at the start and two more at each region crossed: with 14-row
        // regions, row 13 maps to 14 and row 14 to 17.
        const std::uint64_t mr = r + 1 + 2 * (r / dr);
        for (std::uint64_t c = 0; c < static_cast<std::uint64_t>(pl.cols); ++c) {
            const std::uint64_t mc = c + 1 + 2 * (c / dc);
            pl.bits[static_cast<std::size_t>(r * pl.cols + c)] =
                modules[static_cast<std::size_t>(mr * cols + mc)] & 1u;
        }
    }
    std::vector<std::uint8_t> codewords;
    codewords.reserve(static_cast<std::size_t>(size->data_codewords + size->check_codewords));
    if (!place(pl, codewords)) return std::nullopt;
    if (codewords.size() != size->data_codewords + size->check_codewords) return std::nullopt;
    return codewords;
}

std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules,
                                         std::uint64_t cols, std::uint64_t rows) {
    const auto codewords = read_codewords(modules, cols, rows);
    if (!codewords) return std::nullopt;
    // read_codewords has already found this size, so the pointer cannot be null.
    const SymbolSize& size = *find_size(rows, cols);
    const std::size_t blocks = static_cast<std::size_t>(size.blocks);
    const std::size_t data_count = static_cast<std::size_t>(size.data_codewords);
    const std::size_t check_count = static_cast<std::size_t>(size.check_codewords);
    const std::size_t check_per_block = check_count / blocks;
    const bool largest = size.rows == 144;

    std::vector<std::vector<std::uint8_t>> block(blocks);
    std::vector<std::size_t> data_length(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        // Only 144 x 144 divides unevenly: 1558 data codewords over 10 blocks give eight blocks of
        // 156 and two of 155.
        data_length[i] = data_count / blocks + (i < data_count % blocks ? 1 : 0);
        block[i].resize(data_length[i] + check_per_block);
    }
    for (std::size_t j = 0; j < data_count; ++j) block[j % blocks][j / blocks] = (*codewords)[j];
    for (std::size_t j = 0; j < check_count; ++j) {
        // In that size the data ends in block 7, so the check codewords carry on the rotation at
        // block 8 instead of starting over at block 0.
        const std::size_t b = largest ? (j + 8) % blocks : j % blocks;
        const std::size_t at = data_length[b] + j / blocks;
        if (at >= block[b].size()) return std::nullopt;
        block[b][at] = (*codewords)[data_count + j];
    }

    const reed_solomon::Field field(301);
    std::uint64_t corrected = 0;
    for (auto& b : block) {
        const auto result = field.correct(b, check_per_block, 1);
        // Data is dealt out across the blocks in turn, so one failed block would leave gaps
        // throughout and the whole symbol is given up.
        if (!result.ok) return std::nullopt;
        corrected += result.corrected;
    }

    std::vector<std::uint8_t> data(data_count);
    // Reverses the dealing above; the check codewords at each block's tail are never reached.
    for (std::size_t j = 0; j < data_count; ++j) data[j] = block[j % blocks][j / blocks];
    auto payload = decode_data(data);
    if (!payload) return std::nullopt;
    payload->corrected = corrected;
    return payload;
}

}  // namespace brontive::multiformat::datamatrix
