#!/bin/sh
# Installs the build into a temporary prefix and moves the prefix elsewhere, then, against the
# moved prefix, builds a C host once with find_package(brontive) and once with pkg-config, runs
# both, and runs the installed tool. A static library (libbrontive.a) is linked with
# pkg-config --static, a shared one with an rpath to the moved library directory.
# Arguments: build directory, host source directory, C compiler, image with an EAN-13 symbol.
# HOST_CFLAGS (environment) is added to the host's compiler flags.
set -eu
build=$1 host=$2 cc=$3 image=$4
cflags=${HOST_CFLAGS:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset LD_LIBRARY_PATH DYLD_LIBRARY_PATH

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
mv "$tmp/prefix" "$tmp/moved"
if [ -n "$(find "$tmp/moved" -name 'libbrontive.a')" ]; then kind=static; else kind=shared; fi
echo "installed library: $kind"

cmake -S "$host" -B "$tmp/cmake-host" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_PREFIX_PATH="$tmp/moved" >/dev/null
cmake --build "$tmp/cmake-host" >/dev/null
"$tmp/cmake-host/host"

pc=$(find "$tmp/moved" -name brontive.pc)
export PKG_CONFIG_PATH="$(dirname "$pc")"
includedir=$(pkg-config --variable=includedir brontive)
test -f "$includedir/brontive.h" || { echo "brontive.pc names $includedir, which has no brontive.h" >&2; exit 1; }
if [ "$kind" = static ]; then
    # shellcheck disable=SC2046,SC2086
    "$cc" $cflags "$host/host.c" $(pkg-config --cflags brontive) $(pkg-config --static --libs brontive) \
        -o "$tmp/pkg-config-host"
else
    libdir=$(pkg-config --variable=libdir brontive)
    # shellcheck disable=SC2046,SC2086
    "$cc" $cflags "$host/host.c" $(pkg-config --cflags brontive) $(pkg-config --libs brontive) \
        -Wl,-rpath,"$libdir" -o "$tmp/pkg-config-host"
fi
"$tmp/pkg-config-host"

line=$("$tmp/moved/bin/brontive-scan" --formats EAN13 "$image")
case "$line" in
    *'"text":"4006381333931","format":"EAN13"'*) echo "installed tool: read the image" ;;
    *) echo "installed tool printed: $line" >&2; exit 1 ;;
esac
