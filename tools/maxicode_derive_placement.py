#!/usr/bin/env python3
"""Derives the MaxiCode module placement (which codeword bit each of the 990 grid positions
carries) from symbols that zint generates, and writes it as a C++ source file.

Each symbol is encoded from data whose codewords are known in advance: upper-case letters, digits and spaces
(code set A, no shifts, short digit runs, filled to capacity so that no pad codeword appears), with a
structured carrier message built here for modes 2 and 3. The script computes the 144 codewords
(data plus the Reed-Solomon check words over GF(64), polynomial x^6 + x + 1, first root alpha^1)
and records, for every grid position, its value across all symbols. A codeword bit whose value
sequence equals exactly one position's sequence is placed there. Word 0 bit 3 is 0 in every
valid mode, so its position is the single constant-light position left after the structural
ones (bull's-eye area, orientation modules, the top-right pair, column 29 of odd rows) are
removed.

The grid positions are numbered 30 x row + column; the bit number n = 6 x word + (5 - bit) + 1
(bit 5 = most significant), 0 for no data bit.

Usage: tools/maxicode_derive_placement.py   (run from the repository root)
"""

import random
import subprocess
import sys

TABLE_OUT = "src/multiformat/maxicode/placement.cpp"
FIXTURE_OUT = "tests/data/maxicode/symbols.txt"

# GF(64) with x^6 + x + 1.
EXP = [0] * 126
LOG = [0] * 64
x = 1
for i in range(63):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 64:
        x ^= 67
for i in range(63, 126):
    EXP[i] = EXP[i - 63]


def mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def check_words(data, k):
    gen = [1]
    for i in range(1, k + 1):
        nxt = [0] * (len(gen) + 1)
        for j, g in enumerate(gen):
            nxt[j] ^= g
            nxt[j + 1] ^= mul(g, EXP[i])
        gen = nxt
    rem = list(data) + [0] * k
    for i in range(len(data)):
        c = rem[i]
        if c:
            for j, g in enumerate(gen):
                rem[i + j] ^= mul(g, c)
    return rem[len(data):]


SET_A = {chr(65 + i): 1 + i for i in range(26)}
SET_A[" "] = 32
for d in range(10):
    SET_A[str(d)] = 48 + d


def primary_carrier(mode, postal, country, service):
    if mode == 2:
        stream = int(postal) | (len(postal) << 30)
    else:
        padded = postal.ljust(6)
        stream = 0
        for ch in padded:
            stream = (stream << 6) | SET_A[ch]
    stream |= (country << 36) | (service << 46)
    full = (stream << 4) | mode
    return [(full >> (6 * i)) & 63 for i in range(10)]


def codewords(mode, letters, carrier=None):
    values = [SET_A[c] for c in letters]
    if mode in (2, 3):
        primary = primary_carrier(mode, *carrier)
        secondary = values
    else:
        primary = [mode] + values[:9]
        secondary = values[9:]
    sec_data = 68 if mode == 5 else 84
    sec_check = 28 if mode == 5 else 20
    assert len(secondary) == sec_data, (mode, len(secondary))
    words = primary + check_words(primary, 10)
    even = secondary[0::2]
    odd = secondary[1::2]
    ce = check_words(even, sec_check)
    co = check_words(odd, sec_check)
    sec = [0] * (sec_data + 2 * sec_check)
    sec[0::2] = even + ce
    sec[1::2] = odd + co
    words += sec
    assert len(words) == 144
    return words


def zint_grid(args):
    res = subprocess.run(["zint", "-b", "MAXICODE", "--dump"] + args, capture_output=True)
    if res.returncode != 0 or res.stderr.strip():
        sys.exit("zint: %s %s" % (args, res.stderr.decode()))
    rows = [line.replace(" ", "") for line in res.stdout.decode().splitlines() if line.strip()]
    assert len(rows) == 33
    bits = []
    for row in rows:
        b = "".join("{:04b}".format(int(ch, 16)) for ch in row)
        bits += [int(v) for v in b[:30]]
    return bits


def random_symbol(rng, mode):
    capacity = {2: 84, 3: 84, 4: 93, 5: 77, 6: 93}[mode]
    # Digits and spaces set the high bit of their codewords; runs of digits stay short so that
    # zint never chooses a numeric shift.
    letters = ""
    while len(letters) < capacity:
        ch = rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
        if ch.isdigit() and letters[-4:].isdigit() and len(letters) >= 4:
            continue
        letters += ch
    args = ["--mode=%d" % mode, "-d", letters]
    carrier = None
    if mode == 2:
        postal = str(rng.randrange(10 ** 8, 10 ** 9))[: rng.randint(5, 9)]
        carrier = (postal, rng.randrange(1000), rng.randrange(1000))
    elif mode == 3:
        postal = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") for _ in range(6))
        carrier = (postal, rng.randrange(1000), rng.randrange(1000))
    if carrier:
        args += ["--primary=%s%03d%03d" % carrier]
    return args, codewords(mode, letters, carrier)


def main():
    rng = random.Random(16023)
    samples = []
    for i in range(60):
        mode = (2, 3, 4, 5, 6)[i % 5]
        args, words = random_symbol(rng, mode)
        samples.append((zint_grid(args), words))

    position_of = {}
    by_sequence = {}
    for pos in range(990):
        seq = tuple(grid[pos] for grid, _ in samples)
        by_sequence.setdefault(seq, []).append(pos)
    table = [0] * 990
    missing = []
    for w in range(144):
        for bit in range(6):
            seq = tuple((words[w] >> bit) & 1 for _, words in samples)
            n = 6 * w + (5 - bit) + 1
            candidates = by_sequence.get(seq, [])
            if len(candidates) == 1 and any(seq) and not all(seq):
                position_of[n] = candidates[0]
                table[candidates[0]] = n
            else:
                missing.append((w, bit, seq))
    # The constant bits of word 0: bits 3, 4 and 5 are 0 in modes 4-6 but carry the carrier
    # message in modes 2 and 3, so only bit 3 is constant over every sample.
    if [(w, b) for w, b, _ in missing] != [(0, 3)]:
        sys.exit("unplaced bits: %s" % [(w, b) for w, b, _ in missing])

    def structural(pos):
        r, c = divmod(pos, 30)
        if r % 2 == 1 and c == 29:
            return True
        u = (c - 14) + 0.5 * (r % 2)
        v = (r - 16) * 0.8660254
        return u * u + v * v <= 4.7 * 4.7
    template = {(0, 28), (0, 29), (9, 10), (9, 11), (9, 17), (10, 11), (10, 17), (10, 18),
                (11, 11), (15, 7), (16, 8), (16, 20), (16, 7), (16, 9), (16, 19), (16, 21),
                (17, 20), (21, 11), (21, 16), (22, 10), (22, 17), (22, 11), (23, 10),
                (23, 17), (23, 16)}
    left = [p for p in range(990) if table[p] == 0 and not structural(p)
            and divmod(p, 30) not in template and all(g[p] == 0 for g, _ in samples)]
    if len(left) != 1:
        sys.exit("word 0 bit 3 not unique: %s" % [divmod(p, 30) for p in left])
    table[left[0]] = 6 * 0 + (5 - 3) + 1

    # Every sample must be explained completely: data bits by the table, the rest constant.
    for grid, words in samples:
        for pos, n in enumerate(table):
            if n:
                w, b = divmod(n - 1, 6)
                assert grid[pos] == (words[w] >> (5 - b)) & 1
    for pos in range(990):
        if table[pos] == 0:
            assert len({g[pos] for g, _ in samples}) == 1, divmod(pos, 30)
    assert sorted(n for n in table if n) == list(range(1, 865))

    with open(TABLE_OUT, "w") as out:
        out.write("// Generated by tools/maxicode_derive_placement.py from zint symbols; do not edit.\n")
        out.write("#include \"multiformat/maxicode/placement.h\"\n\n")
        out.write("namespace brontive::multiformat::maxicode {\n\n")
        out.write("const std::array<std::uint16_t, kGridModules> kPlacement = {{\n")
        for r in range(33):
            out.write("    " + ", ".join("%d" % table[30 * r + c] for c in range(30)) + ",\n")
        out.write("}};\n\n}  // namespace brontive::multiformat::maxicode\n")

    # Fixture: a few of the same symbols (grid hex rows and their codewords) for the table test.
    with open(FIXTURE_OUT, "w") as out:
        for grid, words in samples[:10]:
            out.write(" ".join("%d" % w for w in words) + " ")
            out.write("".join(str(b) for b in grid) + "\n")


if __name__ == "__main__":
    main()
