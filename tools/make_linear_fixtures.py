#!/usr/bin/env python3
"""Writes tests/data/linear/symbols.txt: one-row linear symbols generated with zint.

Each line holds, tab-separated:
  id, expected format ("-" when the symbol must not be read), expected text, expected add-on
  ("-" for none), expected GS1 flag (0/1), and the symbol's modules as a string of 0 and 1
  (1 = bar), without quiet zones.
Texts escape "\\" as "\\\\" and bytes outside printable ASCII as "\\xHH" (of their UTF-8 form).

Run from the repository root: python3 tools/make_linear_fixtures.py
"""

import os
import subprocess
import sys

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "linear", "symbols.txt")


def modules(args):
    """Runs zint and returns the module row of the symbol, padding bits removed."""
    out = subprocess.run(["zint", "--dump"] + args, check=True, capture_output=True, text=True)
    rows = [r.replace(" ", "") for r in out.stdout.splitlines() if r.strip()]
    if len(rows) != 1:
        sys.exit(f"expected one row from zint {args}, got {len(rows)}")
    bits = "".join(f"{int(h, 16):04b}" for h in rows[0])
    # Every symbol ends with a bar; zint pads the last hex digit with zeros.
    return bits.rstrip("0")


def zint_accepts(args):
    return subprocess.run(["zint", "--dump"] + args, capture_output=True).returncode == 0


def escape(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif 0x21 <= ord(ch) <= 0x7E or ch == " ":
            out.append(ch)
        else:
            out.extend(f"\\x{b:02X}" for b in ch.encode("utf-8"))
    return "".join(out)


def mod10(digits):
    """Retail check digit of the digits that precede it."""
    total = 0
    for i, d in enumerate(reversed(digits)):
        total += int(d) * (3 if i % 2 == 0 else 1)
    return str((10 - total % 10) % 10)


def upce_to_upca(e):
    ns, d = e[0], e[1:7]
    if d[5] in "012":
        body = d[0:2] + d[5] + "0000" + d[2:5]
    elif d[5] == "3":
        body = d[0:3] + "00000" + d[3:5]
    elif d[5] == "4":
        body = d[0:4] + "00000" + d[4]
    else:
        body = d[0:5] + "0000" + d[5]
    return ns + body


cases = []


def add(case_id, zint_args, fmt, text, add_on="-", gs1=0):
    cases.append((case_id, zint_args, fmt, text, add_on, gs1))


# The check digits are given and zint verifies them (EANX_CHK, UPCA, UPCE).
# EAN-13 with every leading digit (every parity pattern) and every digit in every set.
for lead in range(10):
    body = str(lead) + "".join(str((lead + i) % 10) for i in range(1, 12))
    full = body + mod10(body)
    add(f"ean13_lead{lead}", ["-b", "EANX_CHK", "-d", full], "EAN13", full)
add("ean13_example", ["-b", "EANX_CHK", "-d", "5901234123457"], "EAN13", "5901234123457")
add("upca", ["-b", "UPCA", "-d", "036000291452"], "UPCA", "036000291452")
add("upca_digits", ["-b", "UPCA", "-d", "123456789012"], "UPCA", "123456789012")
add("ean8", ["-b", "EANX_CHK", "-d", "96385074"], "EAN8", "96385074")
add("ean8_digits", ["-b", "EANX_CHK", "-d", "01234565"], "EAN8", "01234565")
add("ean8_digits2", ["-b", "EANX_CHK", "-d", "5678901" + mod10("5678901")], "EAN8",
    "5678901" + mod10("5678901"))

# UPC-E under both number systems with every check digit (every parity pattern).
found = {}
for n in range(123456, 1000000, 7):
    d = f"{n:06d}"
    for ns in "01":
        e = ns + d
        check = mod10(upce_to_upca(e + "0")[:11])
        # zint refuses a few bodies that have no UPC-A equivalent it accepts; skip them.
        if (ns, check) not in found and zint_accepts(["-b", "UPCE", "-d", e + check]):
            found[(ns, check)] = e + check
    if len(found) == 20:
        break
for (ns, check), e in sorted(found.items()):
    add(f"upce_ns{ns}_check{check}", ["-b", "UPCE", "-d", e], "UPCE", e)

# Add-ons: two digits with every parity (value mod 4), five digits with every checksum.
for v in ["12", "13", "14", "15"]:
    add(f"ean13_addon2_{v}", ["-b", "EANX_CHK", "-d", "5901234123457+" + v], "EAN13", "5901234123457", v)
found5 = {}
for n in range(100000):
    d = f"{n:05d}"
    s = (3 * (int(d[0]) + int(d[2]) + int(d[4])) + 9 * (int(d[1]) + int(d[3]))) % 10
    found5.setdefault(s, d)
    if len(found5) == 10:
        break
for s, d in sorted(found5.items()):
    add(f"ean13_addon5_sum{s}", ["-b", "EANX_CHK", "-d", "5901234123457+" + d], "EAN13", "5901234123457", d)
add("upca_addon5", ["-b", "UPCA", "-d", "036000291452+52495"], "UPCA", "036000291452", "52495")
add("ean8_addon2", ["-b", "EANX_CHK", "-d", "96385074+07"], "EAN8", "96385074", "07")
add("upce_addon2", ["-b", "UPCE", "-d", "01234565+24"], "UPCE", "01234565", "24")

# Code 128.
add("c128_12345", ["-b", "CODE128", "-d", "12345"], "Code128", "12345")
add("c128_hello", ["-b", "CODE128", "-d", "Hello, World!"], "Code128", "Hello, World!")
# zint caps a symbol at 60 characters: the sets are spread over two symbols each.
for half, (lo, hi) in enumerate([(32, 80), (80, 127)]):
    printable = "".join(chr(c) for c in range(lo, hi))
    add(f"c128_set_b{half}", ["-b", "CODE128", "-d", printable], "Code128", printable)
for half, (lo, hi) in enumerate([(0, 50), (50, 100)]):
    pairs = "".join(f"{v:02d}" for v in range(lo, hi))
    add(f"c128_set_c{half}", ["-b", "CODE128", "-d", pairs], "Code128", pairs)
controls = "".join(chr(c) for c in range(0, 32))
add("c128_set_a", ["-b", "CODE128", "--esc", "-d", "".join(f"\\x{c:02x}" for c in range(32))],
    "Code128", controls)
add("c128_del", ["-b", "CODE128", "--esc", "-d", "AB\\x7f"], "Code128", "AB\x7f")
add("c128_shift", ["-b", "CODE128", "--esc", "-d", "abc\\x09def"], "Code128", "abc\tdef")
add("c128_mixed", ["-b", "CODE128", "--esc", "-d", "\\x01\\x02123456789012ab"], "Code128",
    "\x01\x02123456789012ab")
add("c128_a_b_a", ["-b", "CODE128", "--esc", "-d", "\\x01\\x02abcdef\\x01\\x02\\x03"], "Code128",
    "\x01\x02abcdef\x01\x02\x03")
add("c128_latin1_in_a", ["-b", "CODE128", "--esc", "-d", "\\x01\\x02\\x03\u00c9\\x04"], "Code128",
    "\x01\x02\x03\u00c9\x04")
add("c128_latin1", ["-b", "CODE128", "-d", "aÀÉÎõü"], "Code128", "aÀÉÎõü")
add("c128_latin1_run", ["-b", "CODE128", "-d", "ÀÁÂÃÄÅÆÇ"], "Code128", "ÀÁÂÃÄÅÆÇ")
add("gs1_128", ["-b", "GS1_128", "-d", "[01]09501101530003"], "Code128", "0109501101530003", gs1=1)
add("gs1_128_fields", ["-b", "GS1_128", "-d", "[10]ABC123[21]XYZ"], "Code128",
    "10ABC123\x1d21XYZ", gs1=1)

# Code 39: text as printed (no check, no full-ASCII translation).
alphabet39 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"
add("c39_code39", ["-b", "CODE39", "-d", "CODE39"], "Code39", "CODE39")
add("c39_alphabet", ["-b", "CODE39", "-d", alphabet39], "Code39", alphabet39)
add("c39_two", ["-b", "CODE39", "-d", "AB"], "Code39", "AB")
add("c39_one", ["-b", "CODE39", "-d", "A"], "-", "")
add("c39_check", ["-b", "CODE39", "--vers=1", "-d", "ABC"], "Code39", "ABCX")
add("c39_extended", ["-b", "EXCODE39", "-d", "ab1"], "Code39", "+A+B1")

# Code 93: C and K are checked and removed; full ASCII is translated.
add("c93_code93", ["-b", "CODE93", "-d", "CODE93"], "Code93", "CODE93")
add("c93_alphabet", ["-b", "CODE93", "-d", alphabet39], "Code93", alphabet39)
for quarter in range(4):
    codes = range(32 * quarter, 32 * quarter + 32)
    add(f"c93_full_ascii{quarter}", ["-b", "CODE93", "--esc", "-d", "".join(f"\\x{c:02x}" for c in codes)],
        "Code93", "".join(chr(c) for c in codes))
add("c93_lower", ["-b", "CODE93", "-d", "ab"], "Code93", "ab")

# Codabar: start and stop letters are not part of the text.
add("codabar_1234", ["-b", "CODABAR", "-d", "A1234B"], "Codabar", "1234")
add("codabar_alphabet", ["-b", "CODABAR", "-d", "A0123456789-$:/.+D"], "Codabar", "0123456789-$:/.+")
add("codabar_c_d", ["-b", "CODABAR", "-d", "C12345D"], "Codabar", "12345")
add("codabar_b_a", ["-b", "CODABAR", "-d", "B999A"], "Codabar", "999")
add("codabar_two", ["-b", "CODABAR", "-d", "A12B"], "-", "")

# Interleaved 2 of 5 (zint pads an odd count with a leading zero).
add("itf_1234", ["-b", "C25INTER", "-d", "1234"], "ITF", "1234")
add("itf_odd", ["-b", "C25INTER", "-d", "123"], "ITF", "0123")
add("itf_digits", ["-b", "C25INTER", "-d", "0123456789"], "ITF", "0123456789")
add("itf_digits_shifted", ["-b", "C25INTER", "-d", "1234567890"], "ITF", "1234567890")
add("itf_two", ["-b", "C25INTER", "-d", "12"], "-", "")
long78 = "".join(str(i % 10) for i in range(78))
add("itf_78", ["-b", "C25INTER", "-d", long78], "ITF", long78)
long80 = "".join(str(i % 10) for i in range(80))
add("itf_80", ["-b", "C25INTER", "-d", long80], "-", "")

os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, "w", encoding="ascii") as f:
    for case_id, zint_args, fmt, text, add_on, gs1 in cases:
        f.write("\t".join([case_id, fmt, escape(text), add_on, str(gs1), modules(zint_args)]) + "\n")
print(f"wrote {len(cases)} symbols to {os.path.normpath(OUT)}")
