# Sourced by .ci/run: starts one X server for the window tests.
# ci_start_xvfb: Xvfb picks a display number no other server holds and names
# it on a descriptor once it accepts clients; sets DISPLAY and XVFB_PID, or
# says why the server did not start and returns 1. CI_XVFB_WAIT is the wait
# in tenths of a second (default 100).
# The server keeps running as it is when its last client leaves (-noreset):
# the tests come and go in parallel, and a server that resets between them
# drops or refuses the clients that connect meanwhile.
ci_start_xvfb() {
    XVFB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/qf_xvfb.XXXXXX") || return 1
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$XVFB_DIR/display" >"$XVFB_DIR/log" 2>&1 &
    XVFB_PID=$!
    local waited=0
    while [ ! -s "$XVFB_DIR/display" ] && kill -0 "$XVFB_PID" 2>/dev/null &&
        [ "$waited" -lt "${CI_XVFB_WAIT:-100}" ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    local display
    display=$(head -n 1 "$XVFB_DIR/display" 2>/dev/null)
    if ! kill -0 "$XVFB_PID" 2>/dev/null || ! [[ "$display" =~ ^[0-9]+$ ]]; then
        echo "Xvfb did not start (waited $waited tenths of a second); its output:" >&2
        sed 's/^/  /' "$XVFB_DIR/log" >&2
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        return 1
    fi
    export DISPLAY=":$display"
}
