#!/usr/bin/env bash
# One end-to-end case: copies the program into a fresh folder with the
# synthetic ROM set, starts it the way a user does, and checks the exit code,
# the log lines and the files it leaves.
#   e2e.sh CASE PROGRAM ROMSET_DIR
set -u
case_name=$1
program=$2
romset=$3

T=$(mktemp -d "${TMPDIR:-/tmp}/qf_e2e_${case_name}.XXXXXX")
trap 'rm -rf "$T"' EXIT
cp "$program" "$T/qf_synth"
cd "$T" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

with_roms() { ln -s "$romset/roms" roms; }

# run [ENV=V ...] -- ARGS...: starts the program; sets $rc.
run() {
    local envs=()
    while [ "$1" != "--" ]; do
        envs+=("$1")
        shift
    done
    shift
    env "${envs[@]}" ./qf_synth "$@" >console.txt 2>&1
    rc=$?
}

expect_rc() { [ "$rc" -eq "$1" ] || fail "exit code $rc, wanted $1"; }
has() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"; }
lacks() { ! grep -qF -- "$2" "$1" || fail "$1 holds: $2"; }
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
# The first line matching $2 comes before the first matching $3.
before() {
    local a b
    a=$(grep -nF -- "$2" "$1" | head -1 | cut -d: -f1)
    b=$(grep -nF -- "$3" "$1" | head -1 | cut -d: -f1)
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || fail "in $1, '$2' is not before '$3'"
}

header_line() { printf 'HX40REC 1 %s ' "$1"; head -c 16384 /dev/zero | tr '\0' "$2"; echo; }

case "$case_name" in
headless)
    with_roms
    run -- --headless --no-dialog
    expect_rc 0
    has quellfir.log "[QF] reset: SP=00E40000 PC=000110D0"
    has quellfir.log "[QF] recording the session's inputs to last-session.inputs"
    has quellfir.log "[QF] frame 600  traps 0  unmapped 0  romwrites 0  irqs 0/0/0/600/0/0/0  en 1 sr 2000"
    has quellfir.log "[QF] stop at frame 600, 0 traps"
    header_line QF F >want.inputs
    echo "0 0 200 0 0 17D A3 0" >>want.inputs
    same last-session.inputs want.inputs
    [ ! -e qf_eeprom.nv ] || fail "a headless run wrote qf_eeprom.nv"
    ;;
rotation)
    with_roms
    run -- --headless --no-dialog --frames 20 --press coin@3 --pedal 12
    expect_rc 0
    # The scripted inputs reach the recording at the frames they change.
    [ "$(tail -n +2 last-session.inputs | tr '\n' ';')" = "0 0 200 0 0 17D A3 0;3 1 200 0 0 17D A3 0;9 0 200 0 0 17D A3 0;" ] ||
        fail "the recording does not hold the press: $(tail -n +2 last-session.inputs | tr '\n' ';')"
    cp quellfir.log first.log
    cp last-session.inputs first.inputs
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    same quellfir-previous.log first.log
    same previous-session.inputs first.inputs
    has quellfir.log "[QF] stop at frame 10, 0 traps"
    run -- --headless --no-dialog --frames 10
    lacks quellfir-previous.log "stop at frame 20"
    ;;
exit_trap)
    with_roms
    run SYNTH_TRAP_AT=10 -- --headless --no-dialog --frames 30
    expect_rc 3
    has quellfir.log "[QF] stop at frame 30, 1 traps"
    grep -qF "invalid instruction (data disassembled as code)" quellfir.log || fail "no trap line"
    ;;
exit_return)
    with_roms
    run SYNTH_RETURN=1 -- --headless --no-dialog
    expect_rc 1
    has quellfir.log "[QF] entry_reset returned?!"
    ;;
exit_badjump)
    with_roms
    run SYNTH_BADJUMP=1 -- --headless --no-dialog
    expect_rc 1
    grep -qF "[TRAP] f0 at 0x001004 -> 0x00001004: " quellfir.log || fail "no trap line for the bad jump"
    ;;
exit_host_stack)
    # Calls that are abandoned and never return pile up on the host stack: the
    # run ends with the runtime's report, not with a crash.
    with_roms
    run SYNTH_ABANDON=1 -- --headless --no-dialog
    expect_rc 4
    grep -qE '^\[RR\] host stack exhausted after [0-9]+ nested guest calls -- stopping$' quellfir.log ||
        fail "no host stack line: $(tail -n 3 quellfir.log)"
    ;;
exit_stage)
    run -- --headless --no-dialog --stage x
    expect_rc 2
    has quellfir.log "[QF] Quellfire has no --stage"
    ;;
exit_no_roms)
    run -- --headless --no-dialog
    expect_rc 2
    has quellfir.log "Quellfire needs its ROMs: no quellfir.zip found"
    ;;
zip_only)
    cp "$romset/quellfir.zip" .
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "Unpacking ROMs from quellfir.zip into roms ..."
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    [ "$(ls roms | wc -l)" -eq 31 ] || fail "the zip did not give 31 ROM files"
    ;;
render_dump)
    with_roms
    run -- --headless --no-dialog --render-dump d 5 o.ppm
    expect_rc 2
    lacks quellfir.log "reset:"
    [ ! -e o.ppm ] || fail "a picture was written"
    ;;
dsp_fails)
    with_roms
    run FAKEDSP_FAIL=1 -- --headless --no-dialog
    expect_rc 2
    lacks quellfir.log "reset:"
    ;;
snd_fails)
    # Without the sound MCU the run goes on; no neutral frame-0 event is
    # recorded, so the first line is the scheduler's own at frame 1.
    with_roms
    run FAKESND_FAIL=1 -- --headless --no-dialog --frames 30
    expect_rc 0
    has quellfir.log "[QF] no sound MCU: the game will read no inputs"
    has quellfir.log "[QF] stop at frame 30, 0 traps"
    [ "$(tail -n +2 last-session.inputs | tr '\n' ';')" = "1 0 200 0 0 17D A3 0;" ] ||
        fail "unexpected recording: $(tail -n +2 last-session.inputs | tr '\n' ';')"
    ;;
shots)
    with_roms
    run -- --headless --no-dialog --shots s 10 --frames 20
    expect_rc 0
    [ -d s ] || fail "the shots folder was not made"
    has quellfir.log "[QF] no picture: video could not start"
    [ -z "$(ls s)" ] || fail "a shot was written"
    ;;
window_live_inputs)
    # The host's live inputs reach the board once per frame, except while
    # autoplay or a replay drives it.
    with_roms
    run FAKEHOST_QUIT_AT=30 -- --no-dialog
    expect_rc 0
    has quellfir.log "[FAKE] live input updates: 29"
    run FAKEHOST_QUIT_AT=30 -- --no-dialog --autoplay
    expect_rc 0
    has quellfir.log "[FAKE] live input updates: 0"
    header_line QF 3 >r.inputs
    run FAKEHOST_QUIT_AT=30 -- --no-dialog --replay r.inputs
    expect_rc 0
    has quellfir.log "[QF] replaying r.inputs (EEPROM from the recording)"
    has quellfir.log "[FAKE] live input updates: 0"
    ;;
window_eeprom)
    with_roms
    run FAKEHOST_QUIT_AT=130 SYNTH_EEPROM_AT=100 -- --no-dialog
    expect_rc 0
    has quellfir.log "[QF] quit at frame 130"
    [ "$(stat -c %s qf_eeprom.nv 2>/dev/null)" = 8192 ] || fail "qf_eeprom.nv is not 8192 bytes"
    [ "$(head -c 1 qf_eeprom.nv | od -An -tx1 | tr -d ' ')" = 5a ] || fail "byte 0 of qf_eeprom.nv is not 5A"
    [ ! -e qf_eeprom.nv.tmp ] || fail "the temporary file was left"
    run FAKEHOST_QUIT_AT=3 -- --no-dialog
    expect_rc 0
    has quellfir.log "[QF] EEPROM loaded from qf_eeprom.nv"
    ;;
window_no_host)
    with_roms
    run FAKEHOST_OPEN=0 -- --no-dialog
    expect_rc 2
    has quellfir.log "[QF] no picture: video could not start"
    grep -qE '^\[FAKE\] calls:.* snd_init .*video_init host_open' quellfir.log || fail "sound did not start before the host"
    ;;
replay_round_trip)
    with_roms
    mkdir -p d1 d2
    run QF_SEED=7 -- --headless --no-dialog --autoplay --frames 2000 --ppf 1600 --dump d1
    expect_rc 0
    cp last-session.inputs a.inputs
    [ "$(wc -l <a.inputs)" -gt 10 ] || fail "autoplay recorded too few changes"
    run -- --headless --no-dialog --replay a.inputs --record b.inputs --frames 2000 --ppf 1600 --dump d2
    expect_rc 0
    has quellfir.log "[QF] replaying a.inputs (EEPROM from the recording)"
    same a.inputs b.inputs
    [ "$(ls d1 | wc -l)" -eq 19 ] || fail "the first run did not dump 19 files"
    for f in d1/*; do same "$f" "d2/$(basename "$f")"; done
    ;;
replay_refusals)
    with_roms
    header_line XY 0 >x.inputs
    run -- --headless --no-dialog --replay x.inputs
    expect_rc 2
    has quellfir.log "[QF] x.inputs is not a QF recording"
    header_line QF 0 | sed 's/^\(HX40REC 1 QF 00\)0/\1G/' >g.inputs
    run -- --headless --no-dialog --replay g.inputs
    expect_rc 2
    lacks quellfir.log "recording"
    lacks quellfir.log "reset:"
    header_line QF 0 | sed 's/^HX40REC 1/HX40REC 7/' >v7.inputs
    echo "0 0 200 0 0 17D A3 0" >>v7.inputs
    run -- --headless --no-dialog --replay v7.inputs --frames 5
    expect_rc 0
    has quellfir.log "[QF] replaying v7.inputs (EEPROM from the recording)"
    ;;
replay_same_file)
    with_roms
    run -- --headless --no-dialog --frames 5 --press coin@2
    cp last-session.inputs a.inputs
    cp a.inputs keep.inputs
    run -- --headless --no-dialog --replay a.inputs --record a.inputs --frames 5
    expect_rc 0
    has quellfir.log "[QF] cannot write a.inputs"
    same a.inputs keep.inputs
    ;;
replay_window_eeprom)
    with_roms
    run FAKEHOST_QUIT_AT=20 SYNTH_EEPROM_AT=5 -- --no-dialog
    expect_rc 0
    cp qf_eeprom.nv mine.nv
    header_line QF 3 >r.inputs
    echo "0 0 200 0 0 17D A3 0" >>r.inputs
    run FAKEHOST_QUIT_AT=250 -- --no-dialog --replay r.inputs
    expect_rc 0
    has quellfir.log "[QF] EEPROM loaded from qf_eeprom.nv"
    has quellfir.log "[QF] quit at frame 250"
    same qf_eeprom.nv mine.nv
    ;;
log_unwritable)
    with_roms
    mkdir -p quellfir.log/x quellfir-previous.log/x
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has console.txt "[QF] stop at frame 5, 0 traps"
    ;;
error_box)
    # FAKE_BOX makes every error box a log line instead of a window.
    run FAKE_BOX=1 -- --stage x
    expect_rc 2
    has quellfir.log "[FAKE] error box: Quellfire VR"
    run FAKE_BOX=1 -- --headless --stage x
    expect_rc 2
    lacks quellfir.log "error box"
    run FAKE_BOX=1 -- --no-dialog --stage x
    expect_rc 2
    lacks quellfir.log "error box"
    # A windowed run without its ROMs shows the harness's box, then the launcher's.
    run FAKE_BOX=1 --
    expect_rc 2
    has quellfir.log "[FAKE] error box: Quellfire"
    has quellfir.log "[FAKE] error box: Quellfire VR"
    ;;
guest_headless)
    with_roms
    run -- --headless --no-dialog --frames 120
    expect_rc 0
    has quellfir.log "[QF] reset: SP=00E3FFF0 PC=000110D0"
    # The flags at a frame end are wherever the main loop's compare left them.
    grep -qE '^\[QF\] frame 120  traps 0  unmapped 0  romwrites 0  irqs 0/0/0/120/0/0/0  en 1 sr 20[01][0-9A-F]$' \
        quellfir.log || fail "no status line for frame 120"
    has quellfir.log "[QF] stop at frame 120, 0 traps"
    ;;
guest_window_eeprom)
    # The program counts its boots in EEPROM byte 0 (the image starts erased).
    with_roms
    run FAKEHOST_QUIT_AT=10 -- --no-dialog
    expect_rc 0
    has quellfir.log "[QF] quit at frame 10"
    [ "$(head -c 1 qf_eeprom.nv | od -An -tx1 | tr -d ' ')" = 00 ] || fail "first boot count is not 00"
    run FAKEHOST_QUIT_AT=10 -- --no-dialog
    expect_rc 0
    has quellfir.log "[QF] EEPROM loaded from qf_eeprom.nv"
    [ "$(head -c 1 qf_eeprom.nv | od -An -tx1 | tr -d ' ')" = 01 ] || fail "second boot count is not 01"
    ;;
*)
    fail "no case $case_name"
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "--- quellfir.log"
    head -c 4000 quellfir.log 2>/dev/null
    echo "--- console"
    head -c 4000 console.txt
    exit 1
fi
exit 0
