/*
 * Turns one sampled module matrix into a payload, returning nothing at the first stage that fails.
 * decode_matrix derives the version from the side length, then reads both format copies, and
 * nearest_format settles the level and mask that the later stages depend on. The shared layout
 * table gives the reading order and the mask bits, the block table says how the codewords are
 * spread over the Reed-Solomon blocks, and the corrected data bytes go to parse in block order.
 */
#include "multiformat/qr/decode.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "multiformat/qr/layout.h"
#include "multiformat/qr/tables.h"
#include "multiformat/reed_solomon/field.h"

namespace brontive::multiformat::qr {
namespace {

constexpr std::uint64_t kMinDim = 21;
constexpr std::uint64_t kMaxDim = 177;
constexpr unsigned kMaxFormatDistance = 3;

// The field of QR Code: polynomial x^8 + x^4 + x^3 + x^2 + 1, generator roots from alpha^0.
const reed_solomon::Field& qr_field() {
    // 285 is binary 100011101, the coefficients of that polynomial. The function-local static is
    // built once, on the first call, even when several threads arrive together.
    static const reed_solomon::Field field(285);
    return field;
}

struct FormatCopies {
    std::uint16_t a = 0;
    std::uint16_t b = 0;
};

// Indexes the matrix without bounds checks, so the caller must have validated dim and the length
// first. The first module read ends up as bit 14 in both words, which makes them directly
// comparable with kFormatWords.
FormatCopies read_format_copies(std::span<const std::uint8_t> m, std::uint64_t dim) {
    auto bit = [&](std::uint64_t row, std::uint64_t col) -> std::uint16_t {
        return m[row * dim + col] != 0 ? 1 : 0;
    };
    FormatCopies f;
    // Copy A, around the top-left finder, most significant bit first.
    for (std::uint64_t c = 0; c <= 5; ++c) f.a = static_cast<std::uint16_t>(f.a << 1 | bit(8, c));
    // Column 6 and row 6 belong to the timing patterns, so the path jumps from column 5 to 7 here
    // and from row 7 to 5 below.
    f.a = static_cast<std::uint16_t>(f.a << 1 | bit(8, 7));
    f.a = static_cast<std::uint16_t>(f.a << 1 | bit(8, 8));
    f.a = static_cast<std::uint16_t>(f.a << 1 | bit(7, 8));
    for (std::uint64_t r = 6; r-- > 0;) f.a = static_cast<std::uint16_t>(f.a << 1 | bit(r, 8));
    // Copy B, split between the bottom-left finder (high bits) and the top-right one.
    for (std::uint64_t k = 0; k < 7; ++k) {
        // The seven steps end at row dim - 7; the module at row dim - 8 is the fixed dark module
        // and carries no format bit.
        f.b = static_cast<std::uint16_t>(f.b << 1 | bit(dim - 1 - k, 8));
    }
    for (std::uint64_t c = dim - 8; c < dim; ++c) f.b = static_cast<std::uint16_t>(f.b << 1 | bit(8, c));
    return f;
}

}  // namespace

std::optional<unsigned> nearest_format(std::uint16_t copy_a, std::uint16_t copy_b) noexcept {
    unsigned best = 16, best_index = 0, ties = 0;
    for (unsigned i = 0; i < kFormatWords.size(); ++i) {
        // Taking the smaller distance lets one clean copy make up for a ruined one. If the copies
        // match two different words equally well, say word 0 and word 1 both at distance 0, ties
        // reaches 2 and the result is nothing.
        const unsigned d = std::min(std::popcount(static_cast<unsigned>(copy_a ^ kFormatWords[i])),
                                    std::popcount(static_cast<unsigned>(copy_b ^ kFormatWords[i])));
        if (d < best) {
            best = d;
            best_index = i;
            ties = 1;
        } else if (d == best) {
            ++ties;
        }
    }
    if (best > kMaxFormatDistance || ties != 1) return std::nullopt;
    return best_index;
}

std::optional<Payload> decode_matrix(std::span<const std::uint8_t> modules, std::uint64_t dim) {
    // The range test comes before dim * dim so that the product cannot overflow, and it keeps
    // version within the 1 to 40 that LAYOUTS and the block table accept. For example, dim 45
    // gives version 7.
    if (dim < kMinDim || dim > kMaxDim || (dim - 17) % 4 != 0) return std::nullopt;
    if (modules.size() != dim * dim) return std::nullopt;
    const std::uint64_t version = (dim - 17) / 4;

    const FormatCopies copies = read_format_copies(modules, dim);
    const auto format = nearest_format(copies.a, copies.b);
    if (!format) return std::nullopt;
    const unsigned mask = *format % 8;
    const std::uint8_t level = kLevelFromIndicator[*format / 8];

    // Unmask and gather the codewords; the 0, 3, 4 or 7 remainder modules are left out.
    const auto& elements = LAYOUTS[version];
    const std::size_t total = elements.size() / 8;
    std::vector<std::uint8_t> codewords(total, 0);
    for (std::size_t i = 0; i < total * 8; ++i) {
        const LayoutElement& e = elements[i];
        const unsigned dark = modules[e.index] != 0 ? 1u : 0u;
        const unsigned value = dark ^ ((e.mask_bits >> mask) & 1u);
        codewords[i / 8] = static_cast<std::uint8_t>(codewords[i / 8] << 1 | value);
    }

    // De-interleave: data codewords column by column over the blocks (the last total % blocks
    // blocks are one longer), then the check codewords the same way.
    const BlockSpec spec = kBlockTable[level][version - 1];
    const std::size_t nb = spec.blocks, check = spec.check;
    if (nb == 0 || total / nb <= check) return std::nullopt;
    // The guard above keeps this subtraction from wrapping. With total 134, nb 4 and check 18,
    // short_data is 15 and long_from is 2, so blocks 0 and 1 hold 15 data codewords and blocks 2
    // and 3 hold 16.
    const std::size_t short_data = total / nb - check;
    const std::size_t long_from = nb - total % nb;
    std::vector<std::vector<std::uint8_t>> blocks(nb);
    std::vector<std::size_t> data_count(nb);
    for (std::size_t b = 0; b < nb; ++b) {
        data_count[b] = short_data + (b >= long_from ? 1 : 0);
        blocks[b].assign(data_count[b] + check, 0);
    }
    std::size_t next = 0;
    // The extra round at j == short_data serves the longer blocks alone; the shorter ones are
    // skipped there.
    for (std::size_t j = 0; j <= short_data; ++j) {
        for (std::size_t b = 0; b < nb; ++b) {
            if (j >= data_count[b]) continue;
            if (next >= total) return std::nullopt;
            blocks[b][j] = codewords[next++];
        }
    }
    for (std::size_t j = 0; j < check; ++j) {
        for (std::size_t b = 0; b < nb; ++b) {
            if (next >= total) return std::nullopt;
            blocks[b][data_count[b] + j] = codewords[next++];
        }
    }
    if (next != total) return std::nullopt;

    const reed_solomon::Field& field = qr_field();
    std::uint64_t corrected = 0;
    std::vector<std::uint8_t> data;
    for (std::size_t b = 0; b < nb; ++b) {
        // One block that cannot be corrected rejects the whole symbol. The check codewords are
        // dropped once this step is done, leaving the data parts joined in block order.
        const auto r = field.correct(blocks[b], check, 0);
        if (!r.ok) return std::nullopt;
        corrected += r.corrected;
        data.insert(data.end(), blocks[b].begin(),
                    blocks[b].begin() + static_cast<std::ptrdiff_t>(data_count[b]));
    }

    auto parsed = parse(data, version);
    if (!parsed) return std::nullopt;
    Payload payload;
    payload.bytes = std::move(parsed->bytes);
    payload.text = std::move(parsed->text);
    payload.structured_append = std::move(parsed->structured_append);
    payload.corrected = corrected;
    payload.reader_initialization = false;  // QR Code has no reader-initialisation flag
    payload.gs1 = parsed->gs1;
    return payload;
}

}  // namespace brontive::multiformat::qr
