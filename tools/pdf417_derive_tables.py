#!/usr/bin/env python3
"""Derives the three PDF417 cluster tables (bar-space pattern of every codeword 0..928 in
clusters 0, 3 and 6) from symbols that zint generates, and writes them as a C++ source file.

zint is used as a program only. For each random byte message we know the codeword stream
(length descriptor, byte compaction, padding) and compute the Reed-Solomon check codewords over
GF(929) ourselves; the rows printed by `zint --dump` then pair every 17-module symbol character
with its codeword, and row r with cluster r mod 3. High error-correction levels make most of
every symbol random check codewords, which covers all 929 values quickly. Every pairing is
cross-checked: a pattern seen for two codewords, or a codeword seen with two patterns, stops the
run, and so does a row indicator that disagrees with the symbol's geometry.

Usage: tools/pdf417_derive_tables.py [output.cpp]   (default: src/multiformat/pdf417/cluster_tables.cpp)
"""

import os
import random
import subprocess
import sys

PRIME = 929
SEED = 417


def gf_mul(a, b):
    return (a * b) % PRIME


def generator(k):
    """Coefficients (highest degree first) of prod_{i=1..k} (x - 3^i) over GF(929)."""
    g = [1]
    root = 1
    for _ in range(k):
        root = gf_mul(root, 3)
        nxt = g + [0]
        for j in range(len(g)):
            nxt[j + 1] = (nxt[j + 1] - gf_mul(g[j], root)) % PRIME
        g = nxt
    return g


def check_words(data, k):
    """Check codewords that make data followed by them vanish at 3^1 .. 3^k."""
    g = generator(k)
    rem = list(data) + [0] * k
    for i in range(len(data)):
        coef = rem[i]
        if coef:
            for j in range(1, k + 1):
                rem[i + j] = (rem[i + j] - gf_mul(coef, g[j])) % PRIME
    return [(-v) % PRIME for v in rem[len(data):]]


def syndromes_vanish(words, k):
    for j in range(1, k + 1):
        x = pow(3, j, PRIME)
        acc = 0
        for w in words:
            acc = (acc * x + w) % PRIME
        if acc:
            return False
    return True


def byte_compaction(message):
    """Codewords of a message in byte compaction: latch 924 when the length is a multiple of six
    (every byte in six-byte groups), else latch 901 (six-byte groups, then one codeword per byte)."""
    out = [924 if len(message) % 6 == 0 else 901]
    full = len(message) // 6 * 6
    for start in range(0, full, 6):
        value = int.from_bytes(message[start:start + 6], "big")
        group = []
        for _ in range(5):
            group.append(value % 900)
            value //= 900
        out.extend(reversed(group))
    out.extend(message[full:])
    return out


def zint_rows(message, cols, level, compact):
    arg = "".join("\\x%02X" % b for b in message)
    cmd = ["zint", "-b", "PDF417COMP" if compact else "PDF417", "--binary", "--esc",
           "-d", arg, "--cols=%d" % cols, "--secure=%d" % level, "--dump"]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        digits = line.replace(" ", "").strip()
        if digits:
            rows.append("".join(format(int(ch, 16), "04b") for ch in digits))
    return rows


def row_indicator_values(r, rows, cols, level):
    base = 30 * (r // 3)
    per_cluster_left = [(rows - 1) // 3, 3 * level + (rows - 1) % 3, cols - 1]
    per_cluster_right = [cols - 1, (rows - 1) // 3, 3 * level + (rows - 1) % 3]
    return base + per_cluster_left[r % 3], base + per_cluster_right[r % 3]


START = "11111111010101000"
STOP = "111111101000101001"


class Table:
    def __init__(self):
        self.by_value = [dict() for _ in range(3)]   # codeword -> pattern
        self.by_pattern = [dict() for _ in range(3)]  # pattern -> codeword

    def record(self, cluster, value, bits):
        pattern = int(bits, 2)
        if bits[0] != "1" or bits[-1] != "0":
            sys.exit("pattern %s of codeword %d does not start with a bar and end with a space" % (bits, value))
        old = self.by_value[cluster].get(value)
        if old is not None and old != pattern:
            sys.exit("codeword %d of cluster %d seen with two patterns" % (value, cluster))
        old = self.by_pattern[cluster].get(pattern)
        if old is not None and old != value:
            sys.exit("pattern %05X of cluster %d seen for codewords %d and %d" % (pattern, cluster, old, value))
        self.by_value[cluster][value] = pattern
        self.by_pattern[cluster][pattern] = value

    def complete(self):
        return all(len(t) == PRIME for t in self.by_value)


def add_symbol(table, message, cols, level, compact):
    k = 2 ** (level + 1)
    rows = zint_rows(message, cols, level, compact)
    width = len(rows[0])
    # start 17 + left indicator 17 + data + (right indicator 17 + stop 18, or a 1-module stop bar)
    real_cols = (width - (35 if compact else 69)) // 17
    nrows = len(rows)
    data = byte_compaction(message)
    total = nrows * real_cols
    pads = total - k - 1 - len(data)
    if pads < 0:
        sys.exit("unexpected symbol size")
    words = [total - k] + data + [900] * pads
    words += check_words(words, k)
    assert syndromes_vanish(words, k)
    for r, bits in enumerate(rows):
        cluster = r % 3
        if bits[:17] != START:
            sys.exit("row without start pattern")
        left, right = row_indicator_values(r, nrows, real_cols, level)
        table.record(cluster, left, bits[17:34])
        for c in range(real_cols):
            pos = 34 + 17 * c
            table.record(cluster, words[r * real_cols + c], bits[pos:pos + 17])
        end = 34 + 17 * real_cols
        if compact:
            if bits[end] != "1":
                sys.exit("compact row without stop bar")
        else:
            table.record(cluster, right, bits[end:end + 17])
            if bits[end + 17:end + 35] != STOP:
                sys.exit("row without stop pattern")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "src", "multiformat", "pdf417", "cluster_tables.cpp")
    rng = random.Random(SEED)
    table = Table()
    # A few small symbols of every shape first, compact ones included, to cross-check the
    # geometry; then large high-level symbols until every codeword has shown up in every cluster.
    for compact in (False, True):
        for level in range(0, 4):
            for cols in (1, 2, 3, 5, 8):
                message = bytes(rng.randrange(128, 256) for _ in range(rng.randrange(2, 40)))
                add_symbol(table, message, cols, level, compact)
    symbols = 0
    while not table.complete():
        symbols += 1
        if symbols > 400:
            sys.exit("table still incomplete after 400 symbols")
        level = rng.choice((6, 7, 8))
        k = 2 ** (level + 1)
        cols = rng.randrange(11, 31)
        budget = 900 - k - 3
        length = rng.randrange(budget // 2, budget) * 6 // 5
        # Bytes of 128 and above keep zint in byte compaction throughout.
        message = bytes(rng.randrange(128, 256) for _ in range(length))
        add_symbol(table, message, cols, level, compact=rng.random() < 0.2)

    with open(out_path, "w") as f:
        f.write("// Generated by tools/pdf417_derive_tables.py from zint symbols; do not edit.\n")
        f.write("// Bar-space pattern of every PDF417 codeword in clusters 0, 3 and 6: 17 modules,\n")
        f.write("// first module in the most significant bit, 1 for a bar.\n")
        f.write('#include "multiformat/pdf417/cluster_tables.h"\n\n')
        f.write("namespace brontive::multiformat::pdf417 {\n\n")
        f.write("const ClusterPatterns kClusterPatterns = {{\n")
        for cluster in range(3):
            f.write("    {{  // cluster %d\n" % (3 * cluster))
            values = [table.by_value[cluster][v] for v in range(PRIME)]
            for start in range(0, PRIME, 8):
                chunk = ", ".join("0x%05X" % p for p in values[start:start + 8])
                f.write("        %s,\n" % chunk)
            f.write("    }},\n")
        f.write("}};\n\n")
        f.write("}  // namespace brontive::multiformat::pdf417\n")
    print("wrote %s after %d large symbols" % (out_path, symbols))


if __name__ == "__main__":
    main()
