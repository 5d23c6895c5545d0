#!/bin/sh
# Regenerates the module dumps in tests/data/qr_frontend/ with zint: the QR front-end tests
# draw these symbols themselves (turned, in perspective, blurred, in low contrast, bent, with
# finder patterns blanked).
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/tests/data/qr_frontend"
mkdir -p "$out"

zint -b QRCODE -d "QR front end, version 2" --vers=2 --secure=2 --dump > "$out/v2-modules.txt"
zint -b QRCODE -d "QR front end, version 7 with a version block" --vers=7 --secure=2 --dump \
    > "$out/v7-modules.txt"
zint -b QRCODE -d "QR front end, version 10 symbol" --vers=10 --secure=2 --dump \
    > "$out/v10-modules.txt"
