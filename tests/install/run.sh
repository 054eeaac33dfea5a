#!/bin/sh
# Installs the build into a scratch prefix and builds a small outside
# consumer against it, once through the CMake package and once through
# pkg-config, and runs both (under the emulator when one is given). On
# Linux a 64-bit consumer must also be refused by the package.
# usage: run.sh <build dir> <consumer source> <toolchain> <scratch dir> <C compiler> [emulator]
set -eu
build=$1 src=$2 toolchain=$3 work=$4 cc=$5 emulator=${6:-}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
# Windows programs find the DLLs through WINEPATH, Linux ones through the
# RPATH (CMake) or LD_LIBRARY_PATH (pkg-config).
export WINEPATH="$prefix/bin"

# CMake package.
cmake -S "$src" -B "$work/cmake" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"
exe=$(find "$work/cmake" -maxdepth 1 -name 'consumer' -o -maxdepth 1 -name 'consumer.exe' | head -n 1)
$emulator "$exe"

# pkg-config: the file sits in <libdir>/pkgconfig of the prefix.
pc=$(find "$prefix" -name zuzivozod.pc | head -n 1)
[ -n "$pc" ] || { echo "zuzivozod.pc not installed"; exit 1; }
export PKG_CONFIG_LIBDIR
PKG_CONFIG_LIBDIR=$(dirname "$pc")
cflags=$(pkg-config --cflags zuzivozod)
libs=$(pkg-config --libs zuzivozod)
libdir=$(pkg-config --variable=libdir zuzivozod)
case "$cc" in *mingw*) arch="" ;; *) arch=-m32 ;; esac
# shellcheck disable=SC2086
"$cc" $arch -Wall -Wextra -Werror $cflags "$src/consumer.c" -o "$work/consumer_pc" $libs
if [ -f "$work/consumer_pc.exe" ]; then
    $emulator "$work/consumer_pc.exe"
else
    LD_LIBRARY_PATH=$libdir $emulator "$work/consumer_pc"
fi

if [ -z "$emulator" ]; then
    # Shared objects carry their SONAME, and the name the loader looks for is installed.
    for lib in Zuzivozod Rudari Vovero; do
        so=$(find "$prefix" -name "lib$lib.so" | head -n 1)
        soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
        case "$soname" in "lib$lib.so."[0-9]*) ;; *) echo "lib$lib.so: SONAME '$soname'"; exit 1 ;; esac
        [ -e "$(dirname "$so")/$soname" ] || { echo "$soname not installed"; exit 1; }
    done
    # A 64-bit consumer is refused with a clear message.
    if cmake -S "$src" -B "$work/cmake64" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake64.log" 2>&1; then
        echo "a 64-bit consumer was accepted"
        exit 1
    fi
    grep -q "32-bit x86 library" "$work/cmake64.log" || { cat "$work/cmake64.log"; exit 1; }
    echo "64-bit consumer refused"
fi
echo "installed package: CMake and pkg-config consumers built and ran"
