// The data decodes of one frame's Aztec search. One centre offers the same module grid through
// many of its candidate transforms, and a grid decodes the same way every time: the grids that
// failed at the current centre are remembered and not decoded again. All decodes of the frame
// draw on one budget of modules (n² for an n × n grid); once it is spent no further grid is
// decoded and the search is reported truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "multiformat/qr/payload.h"

namespace brontive::multiformat::aztec {

class DecodeLedger {
public:
    explicit DecodeLedger(std::uint64_t budget) : budget_(budget) {}

    // The next centre's grids are its own.
    void next_centre() { failed_.clear(); }

    std::uint64_t budget() const { return budget_; }

    // decode(grid) for an n × n grid, unless it failed before at this centre or the budget
    // cannot pay for it (which sets truncated).
    template <class Decode>
    std::optional<qr::Payload> decode(const std::vector<std::uint8_t>& grid, std::uint64_t n,
                                      bool& truncated, Decode&& decode) {
        std::string key = packed(grid);
        if (failed_.contains(key)) return std::nullopt;
        const std::uint64_t cost = n * n;
        if (budget_ < cost) {
            truncated = true;
            return std::nullopt;
        }
        budget_ -= cost;
        auto payload = decode(std::span<const std::uint8_t>(grid));
        if (!payload) failed_.insert(std::move(key));
        return payload;
    }

private:
    // The grid's size, then its modules eight to a byte (nonzero = dark).
    static std::string packed(std::span<const std::uint8_t> grid) {
        std::string bits = std::to_string(grid.size()) + ':';
        const std::size_t head = bits.size();
        bits.resize(head + (grid.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < grid.size(); ++i)
            if (grid[i] != 0) bits[head + i / 8] = static_cast<char>(bits[head + i / 8] | (1 << (i % 8)));
        return bits;
    }

    std::uint64_t budget_;
    std::unordered_set<std::string> failed_;
};

}  // namespace brontive::multiformat::aztec
