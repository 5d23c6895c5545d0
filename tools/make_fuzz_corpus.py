#!/usr/bin/env python3
"""Makes the fuzzer's seed corpus in fuzz/corpus/: a few tiny symbols drawn by zint (used as a
program only, through --dump), each as one fuzz input in the layout fuzz/fuzz_scan.cpp reads:
an 8-byte header (mode, policy, inspect, channels, width - 1, height - 1, padding, selection),
then the pixel rows.

Run from the repository root: tools/make_fuzz_corpus.py
"""

import os
import struct
import subprocess

OUT = os.path.join("fuzz", "corpus")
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


def main():
    os.makedirs(OUT, exist_ok=True)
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
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(header + body)
    # Noise, the image every host eventually sees.
    state = 12345
    noise = bytearray()
    for _ in range(64 * 64):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(state >> 16 & 0xFF)
    with open(os.path.join(OUT, "noise"), "wb") as f:
        f.write(bytes([1 | 0x10, 63, 63, 0]) + struct.pack("<I", ALL) + bytes(noise))


if __name__ == "__main__":
    main()
