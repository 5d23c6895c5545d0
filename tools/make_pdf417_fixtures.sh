#!/bin/sh
# Regenerates the PDF417 test fixtures in tests/data/pdf417 with zint and ImageMagick.
# Run from the repository root: sh tools/make_pdf417_fixtures.sh
set -eu
out=tests/data/pdf417
mkdir -p "$out"

TEXT='PDF417 reader fixture: Hello, World! 0123456789'
NUMERIC='31415926535897932384626433832795028841971693993751058209749445923078164062862089986280348253421170679'
BINARY='\x00\x01\x02\x7f\x80\x81\xfe\xff\x10\x20\x30\x40PDF\xc3\x28\x0d\x0a'
UTF8='Grüße aus Köln, 5 € — ünïcödé'

png() {  # name, then zint arguments
    name=$1
    shift
    zint --quietzones --scale=1 "$@" -o "$out/$name.png"
}

png text_upright -b PDF417 -d "$TEXT"
png text_rot90 -b PDF417 --rotate=90 -d "$TEXT"
png text_rot180 -b PDF417 --rotate=180 -d "$TEXT"
png compact_upright -b PDF417COMP -d "$TEXT"
png compact_rot90 -b PDF417COMP --rotate=90 -d "$TEXT"
png binary_upright -b PDF417 --binary --esc -d "$BINARY"
png eci26_upright -b PDF417 --eci=26 -d "$UTF8"
png numeric_upright -b PDF417 --secure=4 -d "$NUMERIC"

# Tilted copies: turned about 30 degrees on a white background, anti-aliased.
zint --quietzones --scale=1.5 -b PDF417 -d "$TEXT" -o /tmp/pdf417_tilt_src.png
convert /tmp/pdf417_tilt_src.png -background white -rotate 30 -type Grayscale "$out/text_tilt30.png"
zint --quietzones --scale=1.5 -b PDF417 --eci=26 -d "$UTF8" -o /tmp/pdf417_tilt_src.png
convert /tmp/pdf417_tilt_src.png -background white -rotate -28 -type Grayscale "$out/eci26_tilt28.png"
zint --quietzones --scale=1.5 -b PDF417COMP -d "$TEXT" -o /tmp/pdf417_tilt_src.png
convert /tmp/pdf417_tilt_src.png -background white -rotate 210 -type Grayscale "$out/compact_tilt210.png"
rm -f /tmp/pdf417_tilt_src.png

# An image without any symbol.
convert -size 160x120 xc:white -fill black -draw 'rectangle 20,20 60,100' -type Grayscale "$out/blank.png"

# Module dumps for checking the codeword tables without images.
zint -b PDF417 --dump -d "$TEXT" > "$out/text.dump"
zint -b PDF417COMP --dump --secure=3 -d "$TEXT" > "$out/compact.dump"
zint -b PDF417 --dump --binary --esc -d "$BINARY" > "$out/binary.dump"
zint -b PDF417 --dump --eci=26 -d "$UTF8" > "$out/eci26.dump"
zint -b PDF417 --dump --secure=6 --cols=12 -d "$NUMERIC" > "$out/numeric.dump"
