#!/bin/sh
# Installs the build into a scratch prefix and builds a small outside
# consumer and the README's caller example against it, once through the
# CMake package and once through pkg-config, and runs them (under the
# emulator when one is given). On Linux the programs and the installed zzv
# run with no environment at all (the run paths must find the libraries),
# and a 64-bit consumer must be refused by the package.
# usage: run.sh <build dir> <consumer source> <toolchain> <scratch dir> <C compiler> [emulator]
set -eu
build=$1 src=$2 toolchain=$3 work=$4 cc=$5 emulator=${6:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
example=$root/tests/core/readme_example_test.c
# Linux programs run with an empty environment; Windows ones need WINEPATH.
if [ -z "$emulator" ]; then bare="env -i"; else bare=""; fi
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
# Windows programs find the DLLs through WINEPATH, Linux ones through their
# run paths only.
export WINEPATH="$prefix/bin"

# CMake package.
cmake -S "$src" -B "$work/cmake" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DREADME_EXAMPLE="$example" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"
for name in consumer readme_example; do
    exe=$(find "$work/cmake" -maxdepth 1 \( -name "$name" -o -name "$name.exe" \) | head -n 1)
    $bare $emulator "$exe"
done

# pkg-config: the file sits in <libdir>/pkgconfig of the prefix.
pc=$(find "$prefix" -name zuzivozod.pc | head -n 1)
[ -n "$pc" ] || { echo "zuzivozod.pc not installed"; exit 1; }
export PKG_CONFIG_LIBDIR
PKG_CONFIG_LIBDIR=$(dirname "$pc")
cflags=$(pkg-config --cflags zuzivozod)
libs=$(pkg-config --libs zuzivozod)
libdir=$(pkg-config --variable=libdir zuzivozod)
case "$cc" in *mingw*) arch="" ;; *) arch=-m32 ;; esac
# As README shows: the library folder as the program's run path (Linux).
case "$cc" in *mingw*) rpath="" ;; *) rpath="-Wl,--as-needed -Wl,-rpath,$libdir" ;; esac
for name in consumer readme_example; do
    file=$src/consumer.c
    [ "$name" = readme_example ] && file=$example
    # shellcheck disable=SC2086
    "$cc" $arch -Wall -Wextra -Werror $cflags "$file" -o "$work/${name}_pc" $libs $rpath
    if [ -f "$work/${name}_pc.exe" ]; then
        $emulator "$work/${name}_pc.exe"
    else
        $bare "$work/${name}_pc"
    fi
done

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

    # The installed tool runs from the prefix as it is.
    if [ -x "$prefix/bin/zzv" ]; then
        env -i "$prefix/bin/zzv" --version
        env -i "$prefix/bin/zzv" invert "$root/images/coins.png" "$work/coins-invert.png"
        env -i "$prefix/bin/zzv" info "$work/coins-invert.png"
    fi
fi
echo "installed package: CMake and pkg-config consumers built and ran"
