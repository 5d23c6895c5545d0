#!/bin/sh
# Includes under src/ run one way, from the exported functions down to the shared helpers:
#
#   api -> engine -> core -> multiformat -> support
#
# A directory may include its own files and those of any directory to its right, never one to
# its left: the effort-mode fronts (engine) call the detection cores (core), which call the
# shared decoders (multiformat); what two layers share lives below both, in the lower one or in
# support. The public header brontive.h counts as api. A top-level directory that is not in the
# list fails the check until it is given its place here.
#
# Usage: check_layers.sh [source root, default: the src/ beside this script]. Prints every
# include that runs upwards and exits 1 when there is one.
set -eu

root=${1:-$(dirname "$0")/../src}
cd "$root"

if ! find . -type f \( -name '*.h' -o -name '*.cpp' \) | LC_ALL=C sort | xargs awk '
BEGIN {
    n = split("support multiformat core engine api", order, " ")
    for (i = 1; i <= n; ++i) rank[order[i]] = i
    rank["brontive.h"] = rank["api"]
    bad = 0
}
FNR == 1 {
    path = FILENAME
    sub(/^\.\//, "", path)
    layer = path
    sub(/\/.*/, "", layer)
    if (!(layer in rank)) {
        printf "%s: directory %s has no place in the include order\n", path, layer
        bad = 1
    }
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*$/, "", target)
    # A bare name is a file of the same directory.
    if (target !~ /\// && target != "brontive.h") next
    top = target
    sub(/\/.*/, "", top)
    if (!(top in rank)) {
        printf "%s:%d: includes %s, outside the include order\n", path, FNR, target
        bad = 1
    } else if ((layer in rank) && rank[top] > rank[layer]) {
        printf "%s:%d: %s includes %s, a layer above it\n", path, FNR, layer, target
        bad = 1
    }
}
END { exit bad }
'; then
    exit 1
fi
