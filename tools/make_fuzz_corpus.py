#!/usr/bin/env python3
"""Makes the seed corpus of every fuzz target, one folder per target in fuzz/corpus/.

scan: a few tiny symbols drawn by zint (used as a program only, through --dump), each as one fuzz
input in the layout fuzz/fuzz_scan.cpp reads: an 8-byte header (mode, policy, inspect,
channels, width - 1, height - 1, padding, selection), then the pixel rows.
The decoder targets: a few well-formed inputs each, encoded here in the layout the target's
source describes, so that fuzzing starts from inputs that decode.

Run from the repository root: tools/make_fuzz_corpus.py
"""

import os
import struct
import subprocess

OUT = os.path.join("fuzz", "corpus")
SCAN = os.path.join(OUT, "scan")
ALL = 0x27FFF
CHANNELS = {1: 0, 3: 1, 4: 2}

# name, zint symbology, data, pixels per module, bar height in pixels (0: a square matrix),
# mode, policy, inspect, channels, row padding
SEEDS = [
    ("qr", "QRCODE", "fuzz", 2, 0, 1, 0, True, 1, 0),
    ("aztec", "AZTEC", "Hi", 3, 0, 3, 0, True, 1, 0),
    ("aztec_rgb_padded", "AZTEC", "Hi", 2, 0, 2, 1, False, 3, 5),
    ("datamatrix", "DATAMATRIX", "Fuzz", 3, 0, 1, 1, True, 4, 0),
    ("pdf417", "PDF417", "AB", 1, 3, 3, 0, True, 1, 0),
    ("code128", "CODE128", "AB12", 1, 24, 1, 0, False, 1, 3),
    ("ean13", "EANX", "590123412345", 1, 30, 3, 1, True, 1, 0),
]
QUIET = 4
WHITE, BLACK = 255, 0


def modules(symbology, data):
    out = subprocess.run(["zint", "--barcode=" + symbology, "--data=" + data, "--dump"],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        bits = "".join(format(int(byte, 16), "08b") for byte in line.split())
        rows.append([b == "1" for b in bits])
    return rows


def render(rows, scale, bar_height):
    if bar_height == 0:  # square matrix: as many columns as rows (the dump pads each row)
        rows = [r[:len(rows)] for r in rows]
        row_height = scale
    else:
        row_height = max(1, bar_height // len(rows))
    width = max(len(r) for r in rows) * scale + 2 * QUIET
    image = [[WHITE] * width for _ in range(QUIET)]
    for r in rows:
        line = [WHITE] * QUIET
        for dark in r:
            line += [BLACK if dark else WHITE] * scale
        line += [WHITE] * (width - len(line))
        image += [line[:] for _ in range(row_height)]
    image += [[WHITE] * width for _ in range(QUIET)]
    return image


def write_seeds(target, seeds):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(data))


def code128_seeds():
    # Symbol values: start A 103, B 104, C 105; FNC1 102, shift 98, code C 99, code B (FNC4 in
    # set B) 100, code A (FNC4 in set A) 101.
    return {
        "set_b": [104, 33, 34, 17, 18],                # AB12
        "set_c": [105, 12, 34, 56],                     # 123456
        "gs1": [105, 102, 1, 10, 100, 33, 102, 34],     # GS1 data, a field separator
        "set_a_shift": [103, 33, 65, 98, 65, 99, 42],   # A, control, shifted a, digits
        "extended": [104, 100, 33, 100, 100, 34, 35],   # one extended character, then latched
    }


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> (count - 1 - i)) & 1 for i in range(count)]

    def codewords(self, capacity):
        bits = self.bits + [0] * min(4, capacity * 8 - len(self.bits))  # terminator
        bits += [0] * (-len(bits) % 8)
        words = [int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8)]
        pads = [0xEC, 0x11]
        while len(words) < capacity:
            words.append(pads[len(words) % 2])
        return words


ALNUM = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"


def qr_segments(segments, capacity=19):
    """Data codewords of a version 1 symbol (19 at level L) holding the segments."""
    b = Bits()
    for kind, value in segments:
        if kind == "numeric":
            b.put(1, 4), b.put(len(value), 10)
            for i in range(0, len(value), 3):
                chunk = value[i:i + 3]
                b.put(int(chunk), {1: 4, 2: 7, 3: 10}[len(chunk)])
        elif kind == "alnum":
            b.put(2, 4), b.put(len(value), 9)
            for i in range(0, len(value), 2):
                pair = [ALNUM.index(c) for c in value[i:i + 2]]
                b.put(pair[0] * 45 + pair[1], 11) if len(pair) == 2 else b.put(pair[0], 6)
        elif kind == "byte":
            b.put(4, 4), b.put(len(value), 8)
            for byte in value:
                b.put(byte, 8)
        elif kind == "eci":
            b.put(7, 4), b.put(value, 8)
        elif kind == "fnc1":
            b.put(5, 4)
        elif kind == "append":  # position, total, parity
            b.put(3, 4), b.put(value[0], 4), b.put(value[1] - 1, 4), b.put(value[2], 8)
    return b.codewords(capacity)


def qr_payload_seeds():
    # The first byte is the version less one.
    return {
        "byte": [0] + qr_segments([("byte", b"Hi")]),
        "numeric": [0] + qr_segments([("numeric", "01234567")]),
        "alnum": [0] + qr_segments([("alnum", "AC-42")]),
        "eci_utf8": [0] + qr_segments([("eci", 26), ("byte", "é€".encode())]),
        "gs1_mixed": [0] + qr_segments([("fnc1", 0), ("numeric", "0104"), ("alnum", "AB")]),
        "structured_append": [0] + qr_segments([("append", (0, 2, 0x5A)), ("byte", b"x")]),
    }


def pdf417_seeds():
    # Two bytes a codeword; the first is the length descriptor, which counts itself.
    def words(data):
        data = [len(data) + 1] + data
        return [b for w in data for b in (w >> 8, w & 0xFF)]
    return {
        "text": words([1, 30 * 7 + 8, 899]),           # AB, HI, then a sub-mode latch
        "byte": words([901, 65, 66, 67]),               # three bytes, one a codeword
        "byte6": words([924, 1, 2, 3, 4, 5]),          # six bytes as five base-900 codewords
        "numeric": words([902, 1, 223]),                # 123
        "eci": words([927, 26, 901, 0xC3, 0xA9]),      # UTF-8 bytes of an e with an acute accent
        "reader_init": words([921, 1]),
    }


def json_seeds():
    number = lambda v: [1] + list(struct.pack("<d", v))
    return {
        "tree": [0] + list(rb'{"b":[1,-2,2.5,1e300,"x\u00e9\n"],"a":{"c":null,"d":true}}'),
        "deep": [0] + list(b"[[[[{\"k\":[0.1,-0.0,18446744073709551615]}]]]]"),
        "tenth": number(0.1),
        "negative_zero": number(-0.0),
        "large": number(1e21),
        "tiny": number(5e-324),
        "string": [2] + list("tab\tquote\"é\u0001".encode()),
        "not_utf8": [2, 0x61, 0xFF, 0xC3, 0x28],
    }


def reed_solomon_seeds():
    # Field, first root, check words, kind (1: encoded), errors, message words, then each
    # error's position (two bytes) and value.
    def encoded(field, root, check, message, errors):
        out = [field, root, check, 1, len(errors)] + message
        for at, value in errors:
            out += [at >> 8, at & 0xFF, value]
        return out
    return {
        "qr": encoded(0, 0, 10, list(range(16)), [(3, 0x55), (20, 0x01)]),
        "data_matrix": encoded(1, 1, 7, list(range(40, 48)), [(0, 0xFF), (9, 0x10), (14, 0x02)]),
        "aztec4": encoded(2, 1, 5, [1, 2, 3, 4], [(1, 7), (6, 3)]),
        "maxicode6": encoded(3, 1, 10, [0, 1, 0, 2, 0, 3, 0, 4, 0, 5], [(4, 9)]),
        "aztec12": encoded(6, 1, 6, [0x0A, 0xBC, 0x01, 0x23], [(2, 0x77)]),
        "read_block": [0, 0, 4, 0] + list(range(1, 21)),
    }


def main():
    write_seeds("code128", code128_seeds())
    write_seeds("qr_payload", qr_payload_seeds())
    write_seeds("pdf417", pdf417_seeds())
    write_seeds("json", json_seeds())
    write_seeds("reed_solomon", reed_solomon_seeds())
    os.makedirs(SCAN, exist_ok=True)
    for name, symbology, data, scale, bar_height, mode, policy, inspect, channels, padding in SEEDS:
        image = render(modules(symbology, data), scale, bar_height)
        height, width = len(image), len(image[0])
        assert width <= 128 and height <= 128, name
        header = bytes([mode | policy << 2 | (0x10 if inspect else 0) | CHANNELS[channels] << 5,
                        width - 1, height - 1, padding]) + struct.pack("<I", ALL)
        body = bytearray()
        for line in image:
            for v in line:
                body += bytes([v] * min(channels, 3)) + (b"\xff" if channels == 4 else b"")
            body += b"\x00" * padding
        with open(os.path.join(SCAN, name), "wb") as f:
            f.write(header + body)
    # Noise, the image every host eventually sees.
    state = 12345
    noise = bytearray()
    for _ in range(64 * 64):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(state >> 16 & 0xFF)
    with open(os.path.join(SCAN, "noise"), "wb") as f:
        f.write(bytes([1 | 0x10, 63, 63, 0]) + struct.pack("<I", ALL) + bytes(noise))


if __name__ == "__main__":
    main()
