#!/bin/sh
# Regenerates the QR detection fixtures in tests/data/qr_detect/ with zint and ImageMagick:
# upright, rotated, perspective, mirrored and light-on-dark renderings of a few QR Code
# symbols, plus the module dump of one symbol that the tests draw themselves (bent, damaged).
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/qr_detect"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# render NAME DATA [zint options] -> $tmp/NAME.png, 8-bit gray on white
render() {
    name=$1 data=$2
    shift 2
    zint -b QRCODE -d "$data" --scale 4 --quietzones "$@" -o "$tmp/$name-rgb.png" >/dev/null
    convert "$tmp/$name-rgb.png" -background white -alpha remove -colorspace Gray -depth 8 \
        +repage "$tmp/$name.png"
}

# gray_png OUT IN [operations...]: writes an 8-bit gray PNG
gray_png() {
    dest=$1
    shift
    convert "$@" -colorspace Gray -depth 8 -define png:color-type=0 +repage "$dest"
}

render v1 "HELLO QR" --vers=1
render v3 "https://example.com/qr-detect?t=42" --vers=3
render v7 "Version seven symbol, long enough to need alignment and version blocks: 0123456789" --vers=7

gray_png "$out/upright-v1.png" "$tmp/v1.png"
gray_png "$out/upright-v3.png" "$tmp/v3.png"
gray_png "$out/rotated-v3.png" "$tmp/v3.png" -background white -rotate 23
gray_png "$out/rotated-v7.png" "$tmp/v7.png" -background white -rotate -31
w=$(identify -format %w "$tmp/v3.png")
h=$(identify -format %h "$tmp/v3.png")
gray_png "$out/perspective-v3.png" "$tmp/v3.png" -background white -virtual-pixel background \
    -distort Perspective \
    "0,0 10,6  $w,0 $((w - 18)),20  $w,$h $((w - 4)),$((h - 10))  0,$h 22,$((h - 2))"
gray_png "$out/mirrored-v3.png" "$tmp/v3.png" -flop
gray_png "$out/negated-v3.png" "$tmp/v3.png" -negate

# Module rows of a version 3 symbol (one hex row per line, most significant bit first).
zint -b QRCODE -d "Bent and damaged grids" --vers=3 --dump > "$out/v3-modules.txt"
