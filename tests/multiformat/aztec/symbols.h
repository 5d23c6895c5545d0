// The zint module matrices of tests/data/aztec/symbols.txt, loaded once per test binary.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace brontive::multiformat::aztec::testing {

struct Symbol {
    std::uint64_t n = 0;
    std::vector<std::uint8_t> modules;  // n × n, row-major, 1 = dark
};

// Parses the file on the first call and keeps the map for the life of the process, so references
// into it stay valid. If parsing throws, the static stays uninitialised and the next call tries
// again.
inline const std::map<std::string, Symbol>& symbols() {
    static const std::map<std::string, Symbol> all = [] {
        std::map<std::string, Symbol> out;
        std::ifstream in(brontive::test::data_path("aztec/symbols.txt"));
        if (!in) throw std::runtime_error("missing aztec/symbols.txt");
        std::string word, name;
        while (in >> word) {
            if (word != "symbol") throw std::runtime_error("bad aztec/symbols.txt");
            Symbol s;
            in >> name >> s.n;
            // Each symbol is the word "symbol", a name and n, then n rows of n characters without
            // spaces. A file that ends early leaves the row empty, which the length check catches.
            for (std::uint64_t r = 0; r < s.n; ++r) {
                std::string row;
                in >> row;
                if (row.size() != s.n) throw std::runtime_error("bad row in " + name);
                for (char c : row) s.modules.push_back(c == '1' ? 1 : 0);
            }
            out[name] = std::move(s);
        }
        return out;
    }();
    return all;
}

// A name that is not in the file throws std::out_of_range instead of adding an empty symbol.
inline const Symbol& symbol(const std::string& name) { return symbols().at(name); }

// The bytes of a text, as a payload holds them.
inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace brontive::multiformat::aztec::testing
