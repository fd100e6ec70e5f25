#!/usr/bin/env bash
# One case of the DSP upload capture, in a fresh folder.
#   capture.sh CASE BUILD_DIR CAPTURE CAPTURE_IDLE MAKE_ROMS PROGRAM_IMAGE
set -u
case_name=$1
build=$2
capture=$3
idle=$4
make_roms=$5
program=$6
roms=$build/roms
stand_in=$build/dsp/gen/game.bin

T=$(mktemp -d "${TMPDIR:-/tmp}/qf_capture_${case_name}.XXXXXX")
trap 'rm -rf "$T"' EXIT
cd "$T" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# run PROGRAM ARGS...: sets $rc, the output in console.txt.
run() {
    "$@" >console.txt 2>&1
    rc=$?
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "exit code $rc, wanted $1"; }
has() { grep -qxF -- "$1" console.txt || fail "no line: $1"; }

words=$(($(stat -c %s "$stand_in") / 2))

case $case_name in
default_upload)
    # A relative output name lands here although the harness changes folder.
    run "$capture" "$roms" -o up.bin --frames 5
    expect_rc 0
    has "qf_dsp_capture: $words upload words at frame 1"
    cmp -s up.bin "$stand_in" || fail "the captured upload differs from the assembled stand-in"
    # What the build translated is the same capture.
    cmp -s "$build/dsp/gen/captured_upload.bin" "$stand_in" || fail "the build translated another upload"
    ;;
from_zip)
    # The set as the game's zip only: unpacked into the named folder first.
    # The sound program the build translated: the start-up checks it.
    "$make_roms" "$T/made" --program "$program" --file "qv1data.8k=$roms/qv1data.8k" --zip "$T/quellfir.zip" \
        >/dev/null 2>&1 || fail "no zip"
    run "$capture" "$T/unpacked" -o up.bin --zip "$T/quellfir.zip"
    expect_rc 0
    [ -s "$T/unpacked/qv2verb.1" ] || fail "the program lanes were not unpacked"
    cmp -s up.bin "$stand_in" || fail "the upload captured from the zip differs from the stand-in"
    ;;
never_uploads)
    # The synthetic unit's own ROM set: its program lanes hold what it expects.
    "$make_roms" "$T/roms" --file "qv1data.8k=$roms/qv1data.8k" >/dev/null 2>&1 || fail "no ROM set for the synthetic unit"
    run "$idle" "$T/roms" -o up.bin --frames 30
    expect_rc 1
    has "qf_dsp_capture: the 68020 program did not upload the DSP program within 30 frames (DSP RAM cell 0x00C never set)"
    [ ! -e up.bin ] || fail "an upload file was written"
    ;;
arguments)
    for args in "$roms" "-o up.bin" "$roms -o up.bin --frames 0" "$roms -o up.bin --frames 12x" \
                "$roms -o up.bin --bogus"; do
        # shellcheck disable=SC2086
        run "$capture" $args
        expect_rc 2
    done
    run "$capture" "$roms" -o "$T/no/such/folder/up.bin"
    expect_rc 1
    has "qf_dsp_capture: cannot write $T/no/such/folder/up.bin"
    run "$capture" "$T/missing" -o up.bin --zip "$T/missing.zip"
    expect_rc 1
    grep -q "^qf_dsp_capture: " console.txt || fail "no message for a missing zip"
    ;;
*)
    fail "no case $case_name"
    ;;
esac

[ "$failures" -eq 0 ] || { echo "--- console"; cat console.txt; exit 1; }
echo "ok: $case_name"
