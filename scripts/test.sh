#!/usr/bin/env bash
# The test command. Installs what is missing (scripts/setup.sh), builds the
# i386 Linux and the i686 Windows targets and runs every test of both (the
# Windows programs under wine), and the whole suite again built with the
# address and undefined-behaviour sanitizers (`--no-sanitize` or
# ZZV_SANITIZE=0 leaves that build out). Ends with "N passed, N failed" summed over all builds and
# exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

targets=(linux windows)
sanitize=${ZZV_SANITIZE:-1}
for arg in "$@"; do
    case "$arg" in
    --sanitize) sanitize=1 ;;
    --no-sanitize) sanitize=0 ;;
    *) echo "usage: $0 [--sanitize|--no-sanitize]" >&2; exit 2 ;;
    esac
done
case "$sanitize" in 1 | on | ON | yes) targets+=(sanitize) ;; esac

if ! scripts/setup.sh; then
    echo "set-up failed"
    echo "0 passed, 1 failed"
    exit 1
fi

jobs=${ZZV_JOBS:-$(nproc 2>/dev/null || echo 2)}
export WINEDEBUG=-all
# Sanitizer runs: leaks are reported, and allocation failure returns null.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
passed=0
failed=0
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

for t in "${targets[@]}"; do
    dir=build/$t
    echo "== $t: configure and build ($dir)"
    if ! scripts/build.sh "$t" "$dir"; then
        echo "== $t: build failed"
        failed=$((failed + 1))
        status=1
        continue
    fi
    if [ "$t" = windows ]; then
        # A ready prefix and a persistent wineserver, with their output away
        # from ctest's pipes (the test fixture does the same for plain ctest).
        wineboot -i >/dev/null 2>&1 </dev/null || true
        wineserver -p >/dev/null 2>&1 </dev/null || true
    fi
    echo "== $t: tests"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$summary" ]; then
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
        n=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
        passed=$((passed + n - f))
        failed=$((failed + f))
    elif [ "$rc" -ne 0 ]; then
        failed=$((failed + 1))
    fi
    [ "$rc" -ne 0 ] && status=1
done

# The fuzz corpus replayed through every fuzz target (clang, sanitizers);
# ZZV_FUZZ_REPLAY=0 leaves it out.
if [ "${ZZV_FUZZ_REPLAY:-1}" != 0 ]; then
    echo "== fuzz corpus replay"
    if scripts/fuzz-replay.sh build/fuzz; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        status=1
    fi
fi

echo "$passed passed, $failed failed"
exit $status
