#!/usr/bin/env bash
# The X server start of .ci/run, against stand-in servers that fail, hang or
# answer, and against the real Xvfb when it is installed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d "${TMPDIR:-/tmp}/qf_ci_xvfb.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$T"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# start KIND [WAIT]: runs ci_start_xvfb in a subshell with a stand-in Xvfb
# first on PATH, waiting WAIT tenths of a second (20 by default; a server that
# answers ends the wait at once, so the servers that should start get a long
# one that a loaded machine does not outlast); leaves its status in $rc, its
# stderr in $T/err and DISPLAY in $T/display.
start() {
    mkdir -p "$T/bin"
    case "$1" in
    fails) printf '#!/bin/sh\necho "(EE) Fatal server error: no screens"\nexit 1\n' >"$T/bin/Xvfb" ;;
    hangs) printf '#!/bin/sh\nexec sleep 30\n' >"$T/bin/Xvfb" ;;
    answers) printf '#!/bin/sh\necho 7 >&3\nexec sleep 30\n' >"$T/bin/Xvfb" ;;
    real) rm -f "$T/bin/Xvfb" ;;
    esac
    chmod +x "$T/bin/Xvfb" 2>/dev/null
    (
        PATH="$T/bin:$PATH"
        CI_XVFB_WAIT=${2:-20}
        TMPDIR=$T
        unset DISPLAY
        # shellcheck source=/dev/null
        . "$here/../../.ci/xvfb.sh"
        ci_start_xvfb 2>"$T/err"
        status=$?
        echo "${DISPLAY:-}" >"$T/display"
        echo "${XVFB_PID:-}" >"$T/pid"
        exit $status
    )
    rc=$?
    [ -s "$T/pid" ] && pids+=("$(cat "$T/pid")")
}

start fails
[ "$rc" -ne 0 ] || fail "a server that exits was taken as started"
grep -qF "Xvfb did not start" "$T/err" || fail "no clear line when the server exits: $(cat "$T/err")"
grep -qF "Fatal server error: no screens" "$T/err" || fail "the server's own output is not shown"
[ -z "$(cat "$T/display")" ] || fail "DISPLAY was set for a server that did not start"

start hangs
[ "$rc" -ne 0 ] || fail "a server that never answers was taken as started"
grep -qF "Xvfb did not start (waited 20 tenths of a second)" "$T/err" || fail "no clear line on a timeout: $(cat "$T/err")"
kill -0 "$(cat "$T/pid")" 2>/dev/null && fail "the server that never answered was left running"

start answers 200
[ "$rc" -eq 0 ] || fail "a server that named its display was not taken: $(cat "$T/err")"
[ "$(cat "$T/display")" = ":7" ] || fail "DISPLAY is $(cat "$T/display"), wanted :7"

# Two real servers side by side take two display numbers.
if command -v Xvfb >/dev/null; then
    start real 200
    first=$(cat "$T/display")
    [ "$rc" -eq 0 ] || fail "the real Xvfb did not start: $(cat "$T/err")"
    start real 200
    second=$(cat "$T/display")
    [ "$rc" -eq 0 ] || fail "a second real Xvfb did not start: $(cat "$T/err")"
    [ -n "$first" ] && [ "$first" != "$second" ] || fail "both servers were given display $first"
    # The server outlives a moment without clients as it was: one that
    # resets then drops the parallel tests that connect meanwhile.
    if [ -n "$first" ]; then
        python3 "$here/x_keeps_state.py" "$first"
        case $? in
        0) ;;
        1) fail "the server on $first reset when its last client left" ;;
        *) fail "the server on $first could not be reached" ;;
        esac
    fi
else
    echo "no Xvfb installed: the real-server case is not run"
fi

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
