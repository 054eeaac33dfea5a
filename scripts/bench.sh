#!/usr/bin/env bash
# The benchmark: builds the library and bench/ (Release, tools on), times
# every worker against OpenCV on the same pixels in one 32-bit process, and
# writes bench/results/latest.csv, latest.md and latest.png and the table
# section of docs/benchmarks.md.
#   scripts/bench.sh [--amd64-peer] [runs (default 7)] [row filter]
# --amd64-peer also builds bench/amd64/peer.cpp with the amd64 g++ against
# Debian's amd64 OpenCV (installed here on first use, beside the i386 one)
# and times the same OpenCV rows on it, in turn with the 32-bit run.
# ZZV_BENCH_DIR chooses the build directory (default build/bench); ZZV_JOBS
# the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
amd64=0
if [ "${1:-}" = "--amd64-peer" ]; then
  amd64=1
  shift
fi
runs=${1:-7}
filter=${2:-}
dir=${ZZV_BENCH_DIR:-build/bench}

bash scripts/setup.sh
if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  ZZV_EXTRA_PACKAGES=python3-matplotlib bash scripts/setup.sh
fi
peer=""
if [ $amd64 = 1 ]; then
  # The amd64 and i386 OpenCV development packages are Multi-Arch: same and
  # install side by side.
  ZZV_EXTRA_PACKAGES="g++ libopencv-core-dev:amd64 libopencv-imgproc-dev:amd64" bash scripts/setup.sh
  mkdir -p "$dir/bin"
  peer="$dir/bin/zzv_peer64"
  x86_64-linux-gnu-g++ -O2 -std=c++17 -I/usr/include/x86_64-linux-gnu/opencv4 -I/usr/include/opencv4 \
    bench/amd64/peer.cpp -o "$peer" -L/usr/lib/x86_64-linux-gnu -lopencv_imgproc -lopencv_core
fi

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZZV_TOOLS=ON -DZZV_TESTS=OFF >/dev/null
cmake --build "$dir" -j"${ZZV_JOBS:-$(nproc)}" --target zzv_bench

mkdir -p bench/results
load=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
"$dir/bin/zzv_bench" images bench/results/latest.csv "$runs" "$filter" $peer | tee bench/results/latest.txt || status=$?
doc=docs/benchmarks.md
readme=README.md
if [ -n "$filter" ]; then  # a partial run does not replace the published tables
  doc=""
  readme=""
fi
# The level the run took, as the bench's header line names it.
simd=$(sed -n '1s/.*SIMD level \([a-z0-9]*\).*/\1/p' bench/results/latest.txt)
/usr/bin/python3 bench/report.py bench/results/latest.csv bench/results/latest.md bench/results/latest.png \
  $doc --load "$load" --simd "${simd:-${ZZV_SIMD:-}}" --readme "$readme"
exit $status
