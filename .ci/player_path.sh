#!/usr/bin/env bash
# CI: the player's path, from configure to a running game, on a set built like
# the game's. A folder built without a ROM set (the README's first command) is
# configured again with our synthetic set zipped as the player's quellfir.zip
# and our stand-in DSP built-in program as the player's file. The build must
# translate the 68020 program from the zip, capture the DSP upload and
# translate the sound program from the set; the program, given the zip next
# to it, unpacks it on first start and plays the same autoplay session as the
# default build: identical recordings, identical state dumps at the end. Then
# the same with the loose files in a folder.
#   .ci/player_path.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
B=${1:-build-player}
W=$(mktemp -d "${TMPDIR:-/tmp}/qf_player.XXXXXX")
trap 'rm -rf "$W"' EXIT
FRAMES=900
export QF_SEED=7

fail() {
    echo "player path: FAIL: $*" >&2
    exit 1
}
step() { echo "player path: $*"; }

# session NAME: one headless autoplay session of the program in $B; keeps its
# log, its recording and its state dumps under $W/NAME.
session() {
    rm -rf "$B/dumps" "$B/last-session.inputs"
    mkdir -p "$B/dumps"
    local rc=0
    "$B/quellfire" --headless --no-dialog --autoplay --frames $FRAMES --dump "$B/dumps" || rc=$?
    mkdir -p "$W/$1"
    cp "$B/quellfir.log" "$W/$1/quellfir.log"
    [ "$rc" -eq 0 ] || { tail -20 "$B/quellfir.log"; fail "$1: exit code $rc"; }
    grep -qxF "[QF] stop at frame $FRAMES, 0 traps" "$B/quellfir.log" || { tail -20 "$B/quellfir.log"; fail "$1: no clean stop"; }
    cp "$B/last-session.inputs" "$W/$1/"
    cp -r "$B/dumps" "$W/$1/dumps"
}

# same NAME: the session NAME equals the default build's.
same() {
    cmp "$W/default/last-session.inputs" "$W/$1/last-session.inputs" || fail "$1: the recording differs"
    [ "$(ls "$W/default/dumps")" = "$(ls "$W/$1/dumps")" ] || fail "$1: other state dumps"
    for f in "$W/default/dumps"/*; do
        cmp "$f" "$W/$1/dumps/$(basename "$f")" || fail "$1: state dump $(basename "$f") differs"
    done
    step "$1: the same session as the default build ($(ls "$W/$1/dumps" | wc -l) state dumps)"
}

step "the default build in $B"
rm -rf "$B"
cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=OFF >/dev/null
cmake --build "$B"
session default

step "a changed file of the build's own set is written again by the next build"
cp "$B/roms/qv2verb.1" "$W/qv2verb.1"
"$B/testrom/qf_make_roms" "$W/filler" >/dev/null
cp "$W/filler/qv2verb.1" "$B/roms/qv2verb.1"
cmake --build "$B" >/dev/null
cmp "$W/qv2verb.1" "$B/roms/qv2verb.1" || fail "the build did not repair its set"

step "the player's files: quellfir.zip and the DSP built-in program"
mkdir -p "$W/player" "$W/loose"
cp "$B"/roms/* "$W/loose/"
cp "$B/dsp/gen/builtin.bin" "$W/player/dsp-builtin.bin"
python3 - "$W/loose" "$W/player/quellfir.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(src)):
        member = name.replace("qv2verb.", "qv2ver-b.")  # the set's own member names
        z.write(os.path.join(src, name), member)
PY
[ "$(python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))" "$W/player/quellfir.zip")" -eq 31 ] ||
    fail "the zip does not hold 31 files"

step "configured again with the zip"
cmake -S . -B "$B" -DQF_ROMSET_DIR="$W/player/quellfir.zip" -DQF_DSP_BUILTIN="$W/player/dsp-builtin.bin" >"$W/configure.log"
[ -z "$(ls -A "$B/roms" 2>/dev/null)" ] || fail "synthetic ROM files stayed in $B/roms: $(ls "$B/roms" | head -3)"
cmake --build "$B" >"$W/build.log" || { tail -30 "$W/build.log"; fail "the build of the player's set failed"; }
grep -q "Capturing the DSP upload" "$W/build.log" || fail "the DSP upload was not captured"
grep -q "Translating the sound program" "$W/build.log" || fail "the sound program was not translated"
for n in 1 2 3 4; do
    cmp "$W/loose/qv2verb.$n" "$B/translated/rom_lanes/qv2verb.$n" || fail "lane $n was not taken from the zip"
done
cmp "$W/loose/qv1data.8k" "$B/sound/romset/qv1data.8k" || fail "the sound program was not taken from the zip"
[ -s "$B/dsp/gen/captured_upload.bin" ] || fail "no captured DSP upload"

step "the learn loop finds the computed call's targets in one command"
cmake --build "$B" --target qf_learn >"$W/learn.log" 2>&1 || { tail -30 "$W/learn.log"; fail "the learn loop failed"; }
grep -E "^-- learn: " "$W/learn.log"
grep -qE "^-- learn: [0-9]+ rounds, [1-9][0-9]* entries added$" "$W/learn.log" || fail "the learn loop added nothing"
grep -qE "^-- learn: round [0-9]+: nothing new" "$W/learn.log" || fail "the learn loop reached no fixed point"

step "the zip next to the program: unpacked on first start"
cp "$W/player/quellfir.zip" "$B/quellfir.zip"
session zip
grep -qxF "Unpacking ROMs from quellfir.zip into roms ..." "$W/zip/quellfir.log" || fail "the zip was not unpacked"
same zip

step "configured again with the loose files in a folder"
cmake -S . -B "$B" -DQF_ROMSET_DIR="$W/loose" >/dev/null
cmake --build "$B" >"$W/build-loose.log" || { tail -30 "$W/build-loose.log"; fail "the build of the loose files failed"; }
rm -rf "$B/roms" "$B/quellfir.zip"
cp -r "$W/loose" "$B/roms"
session loose
same loose
step "done"
