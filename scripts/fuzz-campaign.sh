#!/usr/bin/env bash
# A longer fuzzing campaign outside CI:
#   scripts/fuzz-campaign.sh [seconds per target, default 600] [jobs per target, default 4]
# All targets run at the same time, each in libFuzzer's fork mode with the
# given number of jobs, going on after a crash so that one finding does not
# end the campaign. The growing corpus stays in build/fuzz/work/<target>
# (the committed seeds in fuzz/corpus/<target> are read, never rewritten).
# Afterwards every crash, timeout and leak is replayed, one reproducer per
# distinct failure is kept in fuzz/crashes/<target>/ with its report, and a
# row per target is appended to fuzz/executions.md.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-4}
dir=build/fuzz
scripts/fuzz-build.sh "$dir" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}

declare -A maxlen=([descriptor_fuzz]=2048 [dispatch_fuzz]=8192)
targets=()
for bin in "$dir"/bin/*_fuzz; do
  name=$(basename "$bin")
  targets+=("$name")
  # FZ_TRIAGE_ONLY=1: only sort and record the artifacts of a campaign whose
  # triage was interrupted.
  [ -n "${FZ_TRIAGE_ONLY:-}" ] && continue
  mkdir -p "$dir/work/$name" "$dir/artifacts/$name" "fuzz/corpus/$name"
  rm -f "$dir/artifacts/$name"/*
  "$bin" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -max_len="${maxlen[$name]:-4096}" -len_control=0 \
    -artifact_prefix="$dir/artifacts/$name/" "$dir/work/$name" "fuzz/corpus/$name" \
    >"$dir/campaign-$name.log" 2>&1 &
done
wait

# Replays one artifact and prints its signature, a tab and its path. The
# signature is one line naming the failure: the broken invariant, or the
# sanitizer's report with the first frame in project code, or the timeout.
classify() {
  local bin=$1 path=$2 out line frame
  out=$(FZ_VERBOSE=1 timeout 60 "$bin" -timeout=10 "$path" 2>&1 || true)
  line=$(grep -m1 -E "invariant broken|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error|ALARM: working on the last Unit|ERROR: libFuzzer: out-of-memory" <<<"$out" |
    sed -E 's/0x[0-9a-f]+//g; s/ on address.*//; s/==[0-9]+==//g; s/for [0-9]+ seconds//; s/, result -?[0-9]+\)/)/; s/ \(used: [^)]*\)//' | perl -pe 'if (/^(.*?runtime error:)(.*)$/) { my ($a, $b) = ($1, $2); $b =~ s/-?\d+/N/g; $_ = "$a$b\n" }')
  # A timeout is named by the export it ran in: where the alarm caught it says little.
  if grep -q "ALARM: working on the last Unit" <<<"$out"; then
    line="timeout: $(grep -m1 '^export ' <<<"$out" | sed -E 's/^export ([^;]*);.*/\1/')"
    printf '%s\t%s\t%s\n' "$(stat -c %s "$path")" "$line" "$path"
    return
  fi
  frame=$(grep -E "^ +#[0-9]+ 0x[0-9a-f]+ in .*[ /](imgutl|platform)/" <<<"$out" | head -1 |
    sed -E 's/^ +#[0-9]+ 0x[0-9a-f]+ in //; s/:[0-9]+$//' || true)
  printf '%s\t%s\t%s\n' "$(stat -c %s "$path")" "${line:-unclassified failure}${frame:+ @ $frame}" "$path"
}
export -f classify

today=$(date -u +%Y-%m-%d)
table=fuzz/executions.md
if [ ! -f "$table" ]; then
  cat >"$table" <<'EOF'
# Fuzzing campaigns

One row per target and campaign (scripts/fuzz-campaign.sh). Executions are
those of the campaign; the cumulative column adds every earlier row of the
same target. Failing inputs are crashes, broken invariants, leaks and
out-of-memory runs; in brackets the failures not seen before, whose reproducers are in
fuzz/crashes/<target>/.

| Date | Target | Seconds | Executions | Cumulative | Failing inputs (new distinct) | Timeouts |
|---|---|---|---|---|---|---|
EOF
fi

for name in "${targets[@]}"; do
  log=$dir/campaign-$name.log
  last=$(grep -E '^#[0-9]+: cov' "$log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  execs=${execs:-0}
  mkdir -p "fuzz/crashes/$name"
  crashes=0 timeouts=0 distinct=0
  declare -A seen=()
  for f in "fuzz/crashes/$name"/*.txt; do
    [ -f "$f" ] && seen["$(head -1 "$f")"]=1
  done
  timeouts=$(find "$dir/artifacts/$name" -name 'timeout-*' | wc -l)
  crashes=$(($(find "$dir/artifacts/$name" -type f | wc -l) - timeouts))
  # Smallest inputs first, so that each failure keeps its smallest reproducer.
  while IFS=$'\t' read -r _ sig path; do
    # An input that no longer fails (fixed since, or flaky) is not kept.
    [ "$sig" = "unclassified failure" ] && continue
    [ -n "${seen[$sig]:-}" ] && continue
    seen["$sig"]=1
    distinct=$((distinct + 1))
    id=$(sha1sum <<<"$sig" | cut -c1-10)
    cp "$path" "fuzz/crashes/$name/$id"
    out=$(FZ_VERBOSE=1 timeout 60 "$dir/bin/$name" -timeout=10 "$path" 2>&1 || true)
    { echo "$sig"; echo; grep -m1 "^export" <<<"$out" || true; echo;
      grep -E "invariant broken|ERROR|runtime error|SUMMARY|^ +#[0-9]+ " <<<"$out" | head -40; } \
      >"fuzz/crashes/$name/$id.txt"
  done < <(find "$dir/artifacts/$name" -type f |
             xargs -r -P "$(nproc)" -I{} bash -c 'classify "$0" "$1"' "$dir/bin/$name" {} | sort -n)
  unset seen
  previous=$(awk -F'|' -v t=" $name " '$3 == t { s += $5 } END { print s + 0 }' "$table")
  echo "| $today | $name | $seconds | $execs | $((previous + execs)) | $crashes ($distinct new) | $timeouts |" >>"$table"
  echo "$name: $execs executions, $crashes failing inputs ($distinct new distinct), $timeouts timeouts"
done
