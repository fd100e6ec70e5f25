#!/usr/bin/env bash
# Runs fuzz targets of a -DQF_FUZZ=ON build, each for a fixed time, several at
# once, and fails when any of them reports a finding.
#   tests/fuzz/run.sh BUILD_DIR SECONDS [JOBS] [TARGET...]
# With QF_FUZZ_RUNS=N a target also stops after N inputs.
# New inputs and findings go to BUILD_DIR/fuzz-runs/<target>/ (crash-*,
# leak-*, timeout-*, oom-*), the log to BUILD_DIR/fuzz-runs/<target>.log; the
# build's seed corpus in BUILD_DIR/tests/fuzz/corpus is only read.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
secs="${2:?seconds per target}"
jobs="${3:-4}"
shift $(( $# >= 3 ? 3 : $# ))
want=("$@")

runs="$build/fuzz-runs"
mkdir -p "$runs"
# The readers write and read their files in a scratch folder per target;
# memory-backed when there is one, since the savers flush to disk.
# A target stopped by a finding leaves its folder behind: all of them go in
# one folder of this run, removed at its end.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qf_fuzz_run_XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

list=()
while read -r name max_len dict; do
    case "$name" in ''|'#'*) continue ;; esac
    if [ ${#want[@]} -gt 0 ] && ! printf '%s\n' "${want[@]}" | grep -qxF "$name"; then continue; fi
    list+=("$name $max_len $dict")
done <"$here/targets.txt"

one() {
    local name="$1" max_len="$2" dict="$3"
    local exe="$build/tests/fuzz/$name" corpus="$build/tests/fuzz/corpus/${name#qf_fuzz_}" work="$runs/$name"
    mkdir -p "$work"
    rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*
    local args=(-max_total_time="$secs" -max_len="$max_len" -timeout=20 -rss_limit_mb=2560 -close_fd_mask=3
                -print_final_stats=1 -artifact_prefix="$work/")
    [ -n "${QF_FUZZ_RUNS:-}" ] && args+=(-runs="$QF_FUZZ_RUNS")
    [ "$dict" != "-" ] && args+=(-dict="$here/dict/$dict")
    [ -d "$corpus" ] || { echo "$name: no corpus in $corpus (build the qf_fuzz target)"; return 1; }
    "$exe" "${args[@]}" "$work" "$corpus" >"$runs/$name.log" 2>&1
}

pids=()
names=()
fail=0
for entry in "${list[@]}"; do
    # shellcheck disable=SC2086
    set -- $entry
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    one "$@" &
    pids+=($!)
    names+=("$1")
done
for i in "${!pids[@]}"; do
    name="${names[$i]}"
    if wait "${pids[$i]}"; then
        execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$runs/$name.log" | grep -o '[0-9]*$')
        echo "fuzz: $name: ${execs:-?} runs, no finding"
    else
        fail=1
        echo "fuzz: $name FAILED; the end of its log ($runs/$name.log):"
        tail -n 40 "$runs/$name.log"
        ls "$runs/$name" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed 's/^/  finding: /'
    fi
done
exit "$fail"
