#!/bin/sh
# Regenerates the fixtures in tests/data/e2e/ that the C-interface tests need beyond the scan
# driver's own (tests/data/multiformat/): symbols with five-digit add-ons.
set -eu
out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/e2e"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
render() {  # NAME TYPE DATA
    zint -b "$2" -d "$3" --scale 1 --notext -o "$tmp/$1.png" >/dev/null
    convert "$tmp/$1.png" -background white -alpha remove -colorspace Gray -bordercolor white -border 12 \
        -depth 8 +repage -define png:color-type=0 "$out/$1.png"
}
render ean13-addon5 EANX 400638133393+51234
render upca-addon5 UPCA 72527270270+90000
