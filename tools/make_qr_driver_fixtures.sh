#!/bin/sh
# Regenerates the QR Code fixtures of tests/data/qr_driver/: zint symbols at --scale 3 (6 pixels
# per module) with their 4-module quiet zones, flattened to 8-bit gray PNG. The tests draw over finders
# themselves; the damaged symbol is blacked out here over most of its data area.
set -eu
out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/qr_driver"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
gray() {  # SRC DST [extra convert options]
    src="$1"; dst="$2"; shift 2
    convert "$src" -background white -alpha remove -colorspace Gray "$@" -depth 8 +repage -strip \
        -define png:color-type=0 "$dst"
}
qr() {  # NAME DATA [zint options]
    name="$1"; data="$2"; shift 2
    zint -b QRCODE -d "$data" --scale 3 --quietzones "$@" -o "$tmp/$name.png" >/dev/null
}
qr v7 "One finder is enough from version 7 upward" --vers=7
gray "$tmp/v7.png" "$out/v7.png"
qr v10 "Version ten symbol, two finders visible" --vers=10
gray "$tmp/v10.png" "$out/v10.png"
qr v2 "Two finders" --vers=2
gray "$tmp/v2.png" "$out/v2.png"
qr dim "Low contrast" --vers=3
gray "$tmp/dim.png" "$out/low-contrast.png" -fill "gray(105)" -opaque black -fill "gray(150)" -opaque white
qr a "First of three" --vers=2
qr b "Second of three" --vers=3
qr c "Third of three" --vers=4
convert "$tmp/a.png" "$tmp/b.png" "$tmp/c.png" -background white -gravity center +append \
    "$tmp/several.png"
gray "$tmp/several.png" "$out/several.png"
qr s1 "Structured " --vers=2 --structapp=1,2
qr s2 "append" --vers=2 --structapp=2,2
convert "$tmp/s1.png" "$tmp/s2.png" -background white -gravity center +append "$tmp/sa.png"
gray "$tmp/sa.png" "$out/structured-append.png"
# Version 3 (29 modules, 174 pixels plus 24 on each side): modules 9 … 28 of rows 9 … 28 go
# black, which keeps the finders, timing patterns and format copies but not the data.
qr damaged "Too damaged to read" --vers=3
gray "$tmp/damaged.png" "$out/damaged.png" -fill black -draw "rectangle 78,78 197,197"
