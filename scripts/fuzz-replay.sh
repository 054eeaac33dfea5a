#!/usr/bin/env bash
# Replays the committed corpus through every fuzz target once (for CI):
#   scripts/fuzz-replay.sh [build dir, default build/fuzz]
# Builds the targets first. Exits non-zero when any input crashes, breaks an
# invariant, leaks or runs past the per-input limit.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/fuzz}
scripts/fuzz-build.sh "$dir" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
status=0
for bin in "$dir"/bin/*_fuzz; do
  name=$(basename "$bin")
  corpus=fuzz/corpus/$name
  [ -d "$corpus" ] || { echo "$name: no corpus in $corpus" >&2; status=1; continue; }
  mapfile -t inputs < <(find "$corpus" -type f | sort)
  [ "${#inputs[@]}" -gt 0 ] || { echo "$name: empty corpus" >&2; status=1; continue; }
  log=$dir/replay-$name.log
  # Given files, libFuzzer runs each once and stops at the first failure.
  if "$bin" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}" >"$log" 2>&1; then
    echo "$name: ${#inputs[@]} inputs replayed"
  else
    echo "$name: FAILED (see $log)" >&2
    grep -m3 -E "invariant broken|ERROR: |runtime error|SUMMARY" "$log" >&2 || true
    status=1
  fi
done
exit $status
