#!/usr/bin/env bash
# Builds the libFuzzer targets: scripts/fuzz-build.sh [build dir, default build/fuzz]
#
# The three libraries are configured from the main CMake project with
# clang-14 -m32, address and undefined-behaviour sanitizers and coverage
# instrumentation (the main project itself never needs clang); every
# fuzz/*_fuzz.cpp becomes <dir>/bin/<name>, linked with fuzz/fuzz_support.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/fuzz}
cc=${CC:-clang-14}
cxx=${CXX:-clang++-14}
san="-fsanitize=address,undefined,float-divide-by-zero -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
common="-m32 -msse2 -mfpmath=sse -ffp-contract=off"

cmake -S . -B "$dir/lib" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$common $san -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$common $san -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-m32" -DCMAKE_SHARED_LINKER_FLAGS="-m32 -fsanitize=address,undefined" \
  -DCMAKE_BUILD_TYPE=Release -DZZV_TESTS=OFF -DZZV_WERROR=OFF >/dev/null
cmake --build "$dir/lib" -j"${ZZV_JOBS:-$(nproc)}" >/dev/null

mkdir -p "$dir/bin" "$dir/obj"
lib=$(cd "$dir/lib/lib" && pwd)
flags=(-std=c++17 -O2 $common $san -Wall -Wextra -Werror -Iinclude -Iplatform -Ifuzz)
"$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c fuzz/fuzz_support.cpp -o "$dir/obj/fuzz_support.o"
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$src" "$dir/obj/fuzz_support.o" -o "$dir/bin/$name" \
    -L"$lib" -lZuzivozod -lVovero -lRudari -Wl,-rpath,"$lib" -lpthread &
done
wait
ls "$dir/bin"
