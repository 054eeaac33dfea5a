#!/usr/bin/env bash
# Configures and builds one target: scripts/build.sh linux|windows|sanitize [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-linux}
case "$target" in
  linux)    tc=cmake/linux-i386.cmake; extra=() ;;
  sanitize) tc=cmake/linux-i386.cmake; extra=(-DZZV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  windows)  tc=cmake/mingw-i686.cmake; extra=() ;;
  *) echo "usage: $0 linux|windows|sanitize [dir]" >&2; exit 2 ;;
esac
dir=${2:-build/$target}
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$tc" "${extra[@]}" >/dev/null
cmake --build "$dir" -j"${ZZV_JOBS:-$(nproc)}"
