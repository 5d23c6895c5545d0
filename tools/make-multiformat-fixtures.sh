#!/bin/sh
# Regenerates the scan-driver fixtures in tests/data/multiformat/ with zint and ImageMagick and
# writes their manifest (file, format, expected text, expected add-on or "-").
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/multiformat"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
manifest="$out/manifest.txt"
: > "$manifest"
# 8-bit gray without time stamps, so that regenerating gives identical files.
png="-strip -define png:exclude-chunks=date,time -define png:color-type=0"

# symbol NAME ZINT_TYPE DATA FORMAT TEXT ADDON [extra zint options]
symbol() {
    name=$1 type=$2 data=$3 format=$4 text=$5 addon=$6
    shift 6
    zint -b "$type" -d "$data" --scale 1 --notext "$@" -o "$tmp/$name.png" >/dev/null
    # Flatten onto white so every fixture is plain 8-bit gray with a light surround.
    convert "$tmp/$name.png" -background white -alpha remove -colorspace Gray \
        -bordercolor white -border 12 -depth 8 +repage $png "$out/$name.png"
    printf '%s %s %s %s\n' "$name.png" "$format" "$text" "$addon" >> "$manifest"
    for angle in 17 90 180; do
        # ImageMagick fills the corners uncovered by a rotation with the background colour.
        convert "$tmp/$name.png" -background white -alpha remove -colorspace Gray \
            -bordercolor white -border 12 -rotate "$angle" +repage -depth 8 $png "$out/$name-r$angle.png"
        printf '%s %s %s %s\n' "$name-r$angle.png" "$format" "$text" "$addon" >> "$manifest"
    done
}

symbol ean13 EANX 590123412345 EAN13 5901234123457 -
symbol ean13-addon EANX 590123412345+12 EAN13 5901234123457 12
symbol upca UPCA 72527270270 UPCA 725272702703 -
symbol ean8 EANX 9638507 EAN8 96385074 -
symbol upce UPCE 0123456 UPCE 01234565 -
symbol code128 CODE128 Brontive-128 Code128 Brontive-128 -
symbol code39 CODE39 CODE39TEST Code39 CODE39TEST -
symbol code93 CODE93 CODE93TEST Code93 CODE93TEST -
symbol codabar CODABAR A40156B Codabar 40156 -
symbol itf C25INTER 12345678 ITF 12345678 -

# A slightly blurred copy and two symbols side by side.
convert "$out/ean13.png" -blur 0x1 -depth 8 $png "$out/ean13-blur.png"
printf '%s %s %s %s\n' ean13-blur.png EAN13 5901234123457 - >> "$manifest"
convert "$out/code128.png" "$out/ean8.png" -background white -gravity center +append \
    +repage -depth 8 $png "$out/pair.png"

# Matrix symbols the driver hands to its matrix detectors, alone and beside a linear symbol.
matrix() {
    name=$1 type=$2 data=$3
    zint -b "$type" -d "$data" --scale 2 -o "$tmp/$name.png" >/dev/null
    convert "$tmp/$name.png" -background white -alpha remove -colorspace Gray \
        -bordercolor white -border 20 +repage -depth 8 $png "$out/$name.png"
}
matrix aztec AZTEC Brontive-Aztec
matrix pdf417 PDF417 Brontive-PDF417
matrix datamatrix DATAMATRIX Brontive-DM
matrix maxicode MAXICODE "Brontive MaxiCode"
convert "$out/datamatrix.png" "$out/aztec.png" -background white -gravity center +append \
    +repage -depth 8 $png "$out/matrix-pair.png"
convert "$out/code128.png" "$out/pdf417.png" -background white -gravity center -append \
    +repage -depth 8 $png "$out/mixed.png"
