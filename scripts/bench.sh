#!/usr/bin/env bash
# The benchmark: builds the library and bench/ (Release, tools on), times
# every worker against OpenCV on the same pixels in one 32-bit process, and
# writes bench/results/latest.csv, latest.md and latest.png and the table
# section of docs/benchmarks.md.
#   scripts/bench.sh [runs (default 7)] [row filter]
# ZZV_BENCH_DIR chooses the build directory (default build/bench), ZZV_JOBS
# the build's parallel jobs (default all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
filter=${2:-}
dir=${ZZV_BENCH_DIR:-build/bench}

bash scripts/setup.sh
if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  ZZV_EXTRA_PACKAGES=python3-matplotlib bash scripts/setup.sh
fi

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZZV_TOOLS=ON -DZZV_TESTS=OFF >/dev/null
cmake --build "$dir" -j"${ZZV_JOBS:-$(nproc)}" --target zzv_bench

mkdir -p bench/results
load=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
"$dir/bin/zzv_bench" images bench/results/latest.csv "$runs" "$filter" | tee bench/results/latest.txt || status=$?
doc=docs/benchmarks.md
[ -n "$filter" ] && doc=""  # a partial run does not replace the published table
/usr/bin/python3 bench/report.py bench/results/latest.csv bench/results/latest.md bench/results/latest.png \
  $doc --load "$load"
exit $status
