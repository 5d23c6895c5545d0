"""Shared helpers of the QR Code table and fixture scripts: running zint, reading its module
dumps, and the parts of the QR Code symbol structure (format words, data-module order, masks,
Reed-Solomon syndromes) needed to read codewords back out of a zint symbol.

zint is used as a program only.
"""

import subprocess

FORMAT_MASK = 0x5412
LEVEL_NAMES = "LMQH"            # level index 0..3
LEVEL_FROM_INDICATOR = {1: 0, 0: 1, 3: 2, 2: 3}  # two-bit indicator -> level index
ZINT_SECURE = {0: 1, 1: 2, 2: 3, 3: 4}            # level index -> zint --secure


def run_zint(args, data=None):
    """Returns zint's dump rows as lists of 0/1, or None when zint refuses the input."""
    cmd = ["zint", "-b", "QRCODE", "--dump"] + list(args)
    if data is not None:
        cmd += ["-d", data]
    proc = subprocess.run(cmd, capture_output=True)
    if proc.returncode != 0:
        return None
    rows = []
    for line in proc.stdout.decode("ascii").splitlines():
        line = line.strip()
        if not line:
            continue
        bits = "".join(f"{int(h, 16):0{4 * len(h)}b}" for h in line.split())
        rows.append(bits)
    dim = len(rows)
    return [[int(b) for b in row[:dim]] for row in rows]


def bch_format_word(data5):
    value = data5 << 10
    for shift in range(14, 9, -1):
        if value & (1 << shift):
            value ^= 0x537 << (shift - 10)
    return ((data5 << 10) | value) ^ FORMAT_MASK


FORMAT_WORDS = [bch_format_word(i) for i in range(32)]


def read_format(m):
    """(level index, mask) from format copy A, which must be exact in a zint symbol."""
    a = 0
    cells = [(8, c) for c in range(6)] + [(8, 7), (8, 8), (7, 8)] + [(r, 8) for r in range(5, -1, -1)]
    for r, c in cells:
        a = (a << 1) | m[r][c]
    i = FORMAT_WORDS.index(a)
    return LEVEL_FROM_INDICATOR[i >> 3], i & 7


def alignment_positions(v):
    if v == 1:
        return []
    n = v // 7
    step = 26 if v == 32 else 2 * ((4 * v + 2 * n + 5) // (2 * n + 2))
    return [6] + [4 * v + 10 - (n - i) * step for i in range(n + 1)]


def function_map(v):
    dim = 4 * v + 17
    f = [[False] * dim for _ in range(dim)]

    def mark(r0, r1, c0, c1):
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                f[r][c] = True

    mark(0, 8, 0, 8)
    mark(0, 8, dim - 8, dim - 1)
    mark(dim - 8, dim - 1, 0, 8)
    mark(6, 6, 0, dim - 1)
    mark(0, dim - 1, 6, 6)
    p = alignment_positions(v)
    for r in p:
        for c in p:
            if (r, c) in ((p[0], p[0]), (p[0], p[-1]), (p[-1], p[0])):
                continue
            mark(r - 2, r + 2, c - 2, c + 2)
    if v >= 7:
        mark(0, 5, dim - 11, dim - 9)
        mark(dim - 11, dim - 9, 0, 5)
    return f


def data_modules(v):
    dim = 4 * v + 17
    f = function_map(v)
    out = []
    x = dim - 1
    upward = True
    while x > 0:
        if x == 6:
            x = 5
        rows = range(dim - 1, -1, -1) if upward else range(dim)
        for r in rows:
            for c in (x, x - 1):
                if not f[r][c]:
                    out.append((r, c))
        upward = not upward
        x -= 2
    return out


def mask_bit(mask, i, j):
    return [
        (i + j) % 2 == 0,
        i % 2 == 0,
        j % 3 == 0,
        (i + j) % 3 == 0,
        (i // 2 + j // 3) % 2 == 0,
        (i * j) % 2 + (i * j) % 3 == 0,
        ((i * j) % 2 + (i * j) % 3) % 2 == 0,
        ((i + j) % 2 + (i * j) % 3) % 2 == 0,
    ][mask]


def codewords(m, v, mask):
    mods = data_modules(v)
    bits = [m[r][c] ^ int(mask_bit(mask, r, c)) for r, c in mods]
    return [int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits) - 7, 8)]


# GF(256) with polynomial 285.
EXP = [0] * 512
LOG = [0] * 256
_x = 1
for _i in range(255):
    EXP[_i] = _x
    LOG[_x] = _i
    _x <<= 1
    if _x & 0x100:
        _x ^= 285
for _i in range(255, 512):
    EXP[_i] = EXP[_i - 255]


def gf_mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def is_codeword(block, e):
    for i in range(e):
        x = EXP[i]
        s = 0
        for w in block:
            s = gf_mul(s, x) ^ w
        if s:
            return False
    return True


def split_blocks(cw, nb, e):
    """De-interleaves the codeword stream into nb blocks with e check words each; the last
    (N mod nb) blocks carry one more data word. None when the split is impossible."""
    n = len(cw)
    short = n // nb - e
    if short < 1:
        return None
    longs = n % nb
    counts = [short + (1 if b >= nb - longs else 0) for b in range(nb)]
    blocks = [[] for _ in range(nb)]
    k = 0
    for j in range(max(counts)):
        for b in range(nb):
            if j < counts[b]:
                blocks[b].append(cw[k])
                k += 1
    for j in range(e):
        for b in range(nb):
            blocks[b].append(cw[k])
            k += 1
    assert k == n
    return blocks


def pack_bits(m):
    bits = [b for row in m for b in row]
    out = bytearray()
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
        out.append(int("".join(map(str, chunk)), 2))
    return bytes(out)
