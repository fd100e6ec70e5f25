#!/usr/bin/env bash
# One end-to-end case: copies the program into a fresh folder with the
# synthetic ROM set, starts it the way a user does, and checks the exit code,
# the log lines and the files it leaves.
#   e2e.sh CASE PROGRAM ROMSET_DIR
# A Windows program runs under wine from a folder whose name has spaces and
# letters beyond ASCII: PROGRAM is then a .exe (its DLLs in $QF_E2E_DLLS) or
# the Windows package, a .zip unpacked there with its ROM set and gun models.
set -u
case_name=$1
program=$2
romset=$3

base=$(mktemp -d "${TMPDIR:-/tmp}/qf_e2e_${case_name}.XXXXXX")
trap 'rm -rf "$base"' EXIT
T=$base
prog=(./qf_synth)
windows=""
case "$program" in
*.zip | *.exe)
    windows=1
    T="$base/Quell fire Spielstände"
    mkdir -p "$T"
    ;;
esac
case "$program" in
*.zip)
    unzip -q "$program" -d "$T" || exit 1
    prog=(wine ./quellfire.exe)
    ;;
*.exe)
    cp "$program" "$T/qf_synth.exe"
    cp "$QF_E2E_DLLS"/*.dll "$T/"
    prog=(wine ./qf_synth.exe)
    ;;
*)
    cp "$program" "$T/qf_synth"
    ;;
esac
cd "$T" || exit 1
# A file's name for the Windows program: wine's drive Z: is the root.
win_path() { printf 'Z:%s' "${1//\//\\}"; }
# The name of a file in this folder as the program writes it.
here() { if [ -n "$windows" ]; then win_path "$T/$1"; else printf '%s' "$T/$1"; fi; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

with_roms() { [ -e roms ] || ln -s "$romset/roms" roms; }

# The OpenXR loader ignores XR_RUNTIME_JSON in an elevated process, and
# wine's processes are elevated: there the runtime it names becomes the
# machine's active runtime in the registry, as a runtime's installer does.
xr_register() {
    wine reg add 'HKLM\Software\Khronos\OpenXR\1' /v ActiveRuntime /t REG_SZ /d "$1" /f >/dev/null 2>&1 ||
        fail "could not make $1 the active OpenXR runtime"
}
# small_fs DIR [MIB]: a small file system of its own at DIR, of 48 MiB or
# MIB (skips the case where none can be mounted, fails it in CI), holding
# the program and its ROMs.
small_fs() {
    mkdir -p "$1"
    if ! mount -t tmpfs -o size="${2:-48}m" tmpfs "$1" 2>/dev/null; then
        [ -z "${CI:-}" ] || fail "cannot mount a small file system"
        echo "cannot mount a small file system here: skipped"
        exit 77
    fi
    for f in "$T"/qf_synth "$T"/*.exe "$T"/*.dll "$T"/roms; do
        [ -e "$f" ] && cp -a "$f" "$1"/
    done
}
# run [ENV=V ...] -- ARGS...: starts the program; sets $rc.
run() {
    local envs=()
    while [ "$1" != "--" ]; do
        envs+=("$1")
        case "$1" in XR_RUNTIME_JSON=*) [ -n "$windows" ] && xr_register "${1#XR_RUNTIME_JSON=}" ;; esac
        shift
    done
    shift
    env "${envs[@]}" "${prog[@]}" "$@" >console.txt 2>&1
    rc=$?
    # Windows ends the console's lines in CR LF; the checks match whole lines.
    if [ -n "$windows" ]; then tr -d '\r' <console.txt >console.lf && mv console.lf console.txt; fi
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

# The real program finds its gun models next to it, as it does in a build.
with_models() { [ -e models ] || ln -s "$QF_E2E_MODELS" models; }
# Window runs need the X server that CI starts; locally they skip without one.
needs_display() {
    if [ -z "${DISPLAY:-}" ]; then
        if [ -n "${CI:-}" ]; then
            echo "FAIL: no DISPLAY"
            exit 1
        fi
        echo "no DISPLAY: skipped"
        exit 77
    fi
}
has_re() { grep -qE -- "$2" "$1" || fail "$1 has no line matching: $2"; }
# ppm_check FILE W H [MIN_COLOURS]: a binary PPM of that size holding at
# least MIN_COLOURS colours (2 by default).
ppm_check() {
    python3 - "$@" <<'PY' || fail "$1 is not a $2 x $3 picture with content"
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
least = int(sys.argv[4]) if len(sys.argv) > 4 else 2
data = open(path, "rb").read()
head = b"P6\n%d %d\n255\n" % (w, h)
assert data.startswith(head), data[:20]
body = data[len(head):]
assert len(body) == w * h * 3, len(body)
assert len({body[i:i + 3] for i in range(0, len(body), 3)}) >= least, "too few colours"
PY
}
# wav_check FILE SAMPLES: a 16-bit stereo 85,333 Hz WAV whose header counts
# exactly SAMPLES frames and matches the file's length.
wav_check() {
    python3 - "$@" <<'PY' || fail "$1 is not a complete front-pair WAV of $2 samples"
import struct, sys
data = open(sys.argv[1], "rb").read()
n = int(sys.argv[2])
assert data[0:4] == b"RIFF" and data[8:16] == b"WAVEfmt ", data[:16]
assert struct.unpack("<I", data[4:8])[0] == len(data) - 8
assert struct.unpack("<HHIIHH", data[20:36]) == (1, 2, 85333, 85333 * 4, 4, 16)
assert data[36:40] == b"data" and struct.unpack("<I", data[40:44])[0] == len(data) - 44 == n * 4
PY
}
# ppm_golden FILE NAME: the picture, shrunk by 16 in each direction (box
# average), matches tests/e2e/golden/NAME within 12 per channel in all but
# 0.5 % of the pixels. On a mismatch the shrunk picture and a difference
# picture go to $QF_E2E_OUT. QF_UPDATE_GOLDENS=1 rewrites the golden instead:
#   QF_UPDATE_GOLDENS=1 ctest --test-dir BUILD -R e2e.desktop_run
ppm_golden() {
    python3 - "$1" "$QF_E2E_GOLDEN/$2" "${QF_E2E_OUT:-.}/$2" <<'PY' || fail "$1 does not match the golden $2"
import os, sys
src, golden, out = sys.argv[1:4]
def read(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P6" and parts[2] == b"255", path
    w, h = map(int, parts[1].split())
    assert len(parts[3]) == w * h * 3, path
    return w, h, parts[3]
def write(path, w, h, body):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(body))
w, h, body = read(src)
k = 16
sw, sh = w // k, h // k
small = bytearray(sw * sh * 3)
for y in range(sh):
    for x in range(sw):
        for c in range(3):
            t = 0
            for yy in range(y * k, y * k + k):
                row = (yy * w + x * k) * 3 + c
                t += sum(body[row:row + k * 3:3])
            small[(y * sw + x) * 3 + c] = (t + k * k // 2) // (k * k)
if os.environ.get("QF_UPDATE_GOLDENS"):
    write(golden, sw, sh, small)
    print("golden rewritten:", golden)
    sys.exit(0)
gw, gh, want = read(golden)
assert (gw, gh) == (sw, sh), ("size", gw, gh, sw, sh)
diff = bytearray(len(small))
bad = 0
for i in range(0, len(small), 3):
    d = [abs(small[i + c] - want[i + c]) for c in range(3)]
    diff[i:i + 3] = bytes(min(255, 8 * v) for v in d)
    bad += max(d) > 12
if bad > sw * sh // 200:
    write(out + ".actual.ppm", sw, sh, small)
    write(out + ".diff.ppm", sw, sh, diff)
    sys.exit("%d of %d pixels differ; see %s.actual.ppm and %s.diff.ppm" % (bad, sw * sh, out, out))
PY
}
# wav_sound FILE: the WAV's samples are not all silent (some sample beyond
# +-64 in either channel).
wav_sound() {
    python3 - "$1" <<'PY' || fail "$1 holds no sound"
import array, sys
data = open(sys.argv[1], "rb").read()
pcm = array.array("h", data[44:])
if sys.byteorder == "big":
    pcm.byteswap()
assert pcm and max(abs(v) for v in pcm) > 64, "silent"
PY
}
# The test runtime's manifest, and a script for it.
with_simxr() { printf '%s\n' "$@" >simxr.txt; }
simxr_env() {
    if [ -n "$windows" ]; then
        # The program works in its own folder, so the names can be relative.
        echo "XR_RUNTIME_JSON=$(win_path "$QF_E2E_XR") SIMXR_SCRIPT=simxr.txt SIMXR_TRACE=trace.txt"
    else
        echo "XR_RUNTIME_JSON=$QF_E2E_XR SIMXR_SCRIPT=$T/simxr.txt SIMXR_TRACE=$T/trace.txt"
    fi
}
# The file an XR_RUNTIME_JSON names, in the program's own form.
xr_json() { if [ -n "$windows" ]; then win_path "$1"; else printf '%s' "$1"; fi; }

# The ROM set's zip, each file taken from other/ where it is there, else
# from roms/.
zip_with_others() {
    python3 - <<'PY' || fail "could not zip the ROM set"
import os, zipfile
with zipfile.ZipFile("quellfir.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir("roms")):
        other = os.path.join("other", name)
        z.write(other if os.path.exists(other) else os.path.join("roms", name), name)
PY
}
# programs_kept [WHEN]: the loose programs the build translated stayed in
# place of the zip's other ones, and the log and the console say why.
programs_kept() {
    local f line
    for f in qv2verb.2 qv1data.8k; do
        line="\"$f\" in quellfir.zip was not used: roms/$f is the program this build was translated from, and the zip's file is not"
        has quellfir.log "$line"
        has console.txt "$line"
        same "roms/$f" "$romset/roms/$f"
        [ -e "roms/$f.before-zip" ] && fail "${1:-}roms/$f was moved aside"
    done
}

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
    # A log that cannot be moved keeps the last session's lines, this
    # session's after them.
    rm quellfir-previous.log
    mkdir -p quellfir-previous.log/x
    cp quellfir.log last.log
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    cmp -s -n "$(wc -c <last.log)" quellfir.log last.log || fail "the last session's lines are not kept"
    has_re quellfir.log '^\[QF\] quellfir.log cannot be moved to quellfir-previous.log \(.+\): the last session.s lines stay above this one.s$'
    [ "$(grep -c "stop at frame 10, 0 traps" quellfir.log)" -eq 2 ] || fail "this session's lines do not follow"
    # A previous log marked read-only is kept, whoever runs the program: the
    # last log stays then too, this session's lines after the line that
    # names the marked file.
    rm -r quellfir-previous.log
    echo "the player's" >quellfir-previous.log
    chmod 0444 quellfir-previous.log
    cp quellfir-previous.log marked.log
    cp quellfir.log last.log
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    same quellfir-previous.log marked.log
    cmp -s -n "$(wc -c <last.log)" quellfir.log last.log || fail "the last session's lines are not kept"
    has quellfir.log "[QF] quellfir.log cannot be moved to quellfir-previous.log (quellfir-previous.log is read-only): the last session's lines stay above this one's"
    # A marked log that stays is not written: this session's lines go to the
    # console.
    chmod 0444 quellfir.log
    cp quellfir.log last.log
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    same quellfir.log last.log
    same quellfir-previous.log marked.log
    has console.txt "[QF] quellfir.log is read-only and cannot be moved to quellfir-previous.log (quellfir-previous.log is read-only): it stays as it is, and this session's lines go to the console only"
    has console.txt "[QF] stop at frame 10, 0 traps"
    # A marked log moves to the previous one's name with its mark, and the
    # session writes a log of its own.
    chmod 0644 quellfir-previous.log
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    same quellfir-previous.log last.log
    [ "$(stat -c %a quellfir-previous.log)" = 444 ] || fail "the moved log lost its mark"
    has quellfir.log "[QF] stop at frame 10, 0 traps"
    ;;
bad_options)
    # With the set's zip beside it, a typo, a missing value, a number that is
    # none or out of its range (a window's scale too) or a second ROM folder
    # must not become the ROM folder: each ends the start-up naming the
    # argument, once in the log and once on the console.
    cp "$romset/quellfir.zip" .
    for args in "--frobnicate|[QF] --frobnicate is not an option" "--frame 100|[QF] --frame is not an option" \
        "--frames|[QF] --frames needs 1 value" "--frames abc|[QF] --frames abc: abc is not a number" \
        "--frames -5|[QF] --frames -5: -5 is not in the range 0 to 4294967295" \
        "--frames 99999999999999999999999|[QF] --frames 99999999999999999999999: 99999999999999999999999 is not in the range 0 to 4294967295" \
        "--frames 1.5|[QF] --frames 1.5: 1.5 is not a whole number" \
        "--frames 0x10|[QF] --frames 0x10: 0x10 is not a whole number" \
        "--window 0|[QF] --window 0: 0 is not in the range 1 to 2147483647" \
        "--window -3|[QF] --window -3: -3 is not in the range 1 to 2147483647" \
        "mine other|[QF] other is a second ROM folder after mine"; do
        # shellcheck disable=SC2086
        run -- --headless --no-dialog ${args%%|*}
        expect_rc 2
        for f in quellfir.log console.txt; do
            [ "$(grep -cxF -- "${args#*|}" $f)" -eq 1 ] || fail "$f does not hold '${args#*|}' once"
            [ "$(grep -cxF -- "  --frames N          stop after N frames" $f)" -eq 1 ] || fail "$f does not hold the usage once"
        done
        lacks quellfir.log "Unpacking"
    done
    [ "$(ls -A | sort | tr '\n' ' ')" = "console.txt qf_synth quellfir-previous.log quellfir.lock quellfir.log quellfir.zip " ] ||
        fail "refused starts left files: $(ls -A | tr '\n' ' ')"
    # The usage alone touches no file: the last sessions' logs stay.
    cp quellfir.log last.log
    cp quellfir-previous.log previous.log
    for h in --help -h --help; do
        run -- --headless --no-dialog "$h"
        expect_rc 0
        has console.txt "  --help, -h          show this text"
        same quellfir.log last.log
        same quellfir-previous.log previous.log
    done
    run -- "--help"
    expect_rc 0
    same quellfir.log last.log
    [ "$(ls -A | sort | tr '\n' ' ')" = "console.txt last.log previous.log qf_synth quellfir-previous.log quellfir.lock quellfir.log quellfir.zip " ] ||
        fail "a help start left files: $(ls -A | tr '\n' ' ')"
    [ ! -e roms ] || fail "a refused or help start unpacked the zip"
    ;;
recording_kept)
    # Only a run that records moves the last session's recording aside, and
    # only a recording under the session's own name does.
    with_roms
    run -- --headless --no-dialog --frames 5 --press coin@2
    expect_rc 0
    cp last-session.inputs good.inputs
    run -- --headless --no-dialog --frobnicate
    expect_rc 2
    rm roms
    run -- --headless --no-dialog --frames 5
    expect_rc 2
    same last-session.inputs good.inputs
    [ ! -e previous-session.inputs ] || fail "a failed start made previous-session.inputs"
    with_roms
    run -- --headless --no-dialog --frames 5 --record my.inputs
    expect_rc 0
    has quellfir.log "[QF] recording the session's inputs to my.inputs"
    same last-session.inputs good.inputs
    [ ! -e previous-session.inputs ] || fail "--record my.inputs moved the session's recording"
    mkdir taken
    run -- --headless --no-dialog --frames 5 --record taken
    expect_rc 0
    has quellfir.log "[QF] cannot write taken: it is not a file"
    same last-session.inputs good.inputs
    run -- --headless --no-dialog --frames 5 --record previous-session.inputs
    expect_rc 0
    same last-session.inputs good.inputs
    has_re previous-session.inputs '^HX40REC 1 QF '
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    same previous-session.inputs good.inputs
    has_re last-session.inputs '^0 0 200 0 0 17D A3 0$'
    # A typed name kept as a link is recorded where the link leads, and the
    # link stays.
    mkdir sync
    cp good.inputs sync/real.inputs
    ln -s sync/real.inputs linked.inputs
    run -- --headless --no-dialog --frames 5 --press coin@2 --record linked.inputs
    expect_rc 0
    has quellfir.log "[QF] recording the session's inputs to linked.inputs"
    [ "$(readlink linked.inputs)" = sync/real.inputs ] || fail "the recording replaced the link linked.inputs"
    has_re sync/real.inputs '^2 1 200 0 0 17D A3 0$'
    [ "$(ls -A sync)" = real.inputs ] || fail "the recording left files beside the one it wrote: $(ls -A sync)"
    ;;
dump_folder)
    # "--dump" into a folder that is not there makes it; one that cannot be
    # made, or a name that is a file, is named once with the reason and the
    # run goes on.
    with_roms
    run -- --headless --no-dialog --frames 5 --dump fresh
    expect_rc 0
    [ "$(ls fresh 2>/dev/null | wc -l)" -eq 19 ] || fail "the new dump folder does not hold 19 files"
    echo x >afile
    for args in "no/such|[QF] cannot make the dump folder no/such: No such file or directory -- state dumps go missing" \
        "afile|[QF] the dump folder afile is a file -- state dumps go missing"; do
        run -- --headless --no-dialog --frames 5 --dump "${args%%|*}"
        expect_rc 0
        has quellfir.log "${args#*|}"
        [ "$(grep -c 'state dumps go missing' quellfir.log)" -eq 1 ] || fail "the dump failure is logged more than once"
        has quellfir.log "[QF] stop at frame 5, 0 traps"
    done
    ;;
typed_drive_names)
    # Windows: a name typed as "Z:name" is read from the folder drive Z: had
    # where it was typed, not from the program's folder the launcher moves
    # into; the program's own file of that name stays as it was.
    mkdir -p "there/sub"
    ln -s "$romset/roms" there/myroms
    echo "the program's own" >best.inputs
    cp best.inputs kept.inputs
    (cd there/sub && env "${prog[@]/#.\//../../}" --headless --no-dialog --frames 5 --record Z:best.inputs \
        --dump Z:dumps 'Z:..\myroms' >../console.txt 2>&1)
    rc=$?
    expect_rc 0
    has_re there/sub/best.inputs '^HX40REC 1 QF '
    same best.inputs kept.inputs
    [ "$(ls there/sub/dumps 2>/dev/null | wc -l)" -eq 19 ] || fail "the dumps are not in the folder typed in"
    has quellfir.log "[QF] recording the session's inputs to $(here there/sub/best.inputs)"
    [ ! -e dumps ] && [ ! -e roms ] || fail "a typed name was read from the program's folder"
    if [ "$failures" -ne 0 ] || [ -n "${QF_E2E_SHOW:-}" ]; then
        cat quellfir.log there/console.txt
    fi
    # Typed in the program's own folder, a bare "Z:" is that folder, not the
    # drive's root, for the ROM folder too, and "Z:name" is read from it.
    for f in "$romset"/roms/*; do ln -s "$f" .; done
    run -- --headless --no-dialog --frames 5 --record Z:here.inputs --dump Z:dumps Z:
    expect_rc 0
    has_re here.inputs '^HX40REC 1 QF '
    [ "$(ls dumps 2>/dev/null | wc -l)" -eq 19 ] || fail "the dumps are not in the program's folder"
    has quellfir.log "[QF] recording the session's inputs to $(here here.inputs)"
    # "a:b" is "b" on drive A:, which wine has not; a ':' anywhere else is
    # no name at all.
    with_roms
    run -- --headless --no-dialog --frames 5 --record a:b
    expect_rc 0
    has_re quellfir.log '^\[QF\] cannot write [aA]:\\b: there is no drive A:$'
    run -- --headless --no-dialog --frames 5 --record ab:c
    expect_rc 0
    has quellfir.log '[QF] cannot write ab:c: the name holds a character Windows does not allow in a name (" * ? | < > :)'
    has_re quellfir.log '^\[QF\] stop at frame 5, 0 traps'
    if [ "$failures" -ne 0 ] || [ -n "${QF_E2E_SHOW:-}" ]; then
        cat quellfir.log console.txt
    fi
    ;;
typed_paths)
    # Names typed on the command line are read from the folder they were
    # typed in, and the messages name them so; the program's own files stay
    # in its folder.
    mkdir -p "there/sub"
    ln -s "$romset/roms" there/myroms
    with_roms
    (cd there/sub && env "${prog[@]/#.\//../../}" --headless --no-dialog --frames 5 --record my.inputs \
        --dump dumps ../myroms >../console.txt 2>&1)
    rc=$?
    expect_rc 0
    has_re there/sub/my.inputs '^HX40REC 1 QF '
    [ "$(ls there/sub/dumps 2>/dev/null | wc -l)" -eq 19 ] || fail "the dumps are not in the folder typed in"
    has quellfir.log "[QF] recording the session's inputs to $(here there/sub/my.inputs)"
    [ ! -e my.inputs ] && [ ! -e last-session.inputs ] || fail "a typed name was read from the program's folder"
    (cd there && env "${prog[@]/#.\//../}" --headless --no-dialog --replay gone.inputs >console.txt 2>&1)
    rc=$?
    expect_rc 2
    tr -d '\r' <there/console.txt >there/console.lf && mv there/console.lf there/console.txt
    has there/console.txt "Startup failed: $(here there/gone.inputs) cannot be opened: there is no such file."
    (cd there && env "${prog[@]/#.\//../}" --headless --no-dialog --frames 5 nothing >console.txt 2>&1)
    rc=$?
    expect_rc 2
    grep -qF "the folder $(here there/nothing) named on the command line does not exist" quellfir.log ||
        fail "the missing ROM folder is not named where it was looked for"
    # From the program's own folder the names stay as typed.
    with_roms
    run -- --headless --no-dialog --frames 5 --record my.inputs
    expect_rc 0
    has quellfir.log "[QF] recording the session's inputs to my.inputs"
    ;;
typed_names)
    # Names in any script reach the files by those names: a recording made
    # under each is read back as its replay, a missing one is named as typed,
    # and a ROM folder is found by its name, typed in the program's folder or
    # in another one, or whole as the Explorer hands a dragged folder over.
    # Wine reads the command line in the locale's character set.
    [ -z "$windows" ] || export LC_ALL=C.UTF-8
    names=("réplay.inputs" "Spielstand Übung.inputs" "запись.inputs" "記録.inputs" "εγγραφή.inputs")
    with_roms
    for name in "${names[@]}"; do
        run -- --headless --no-dialog --frames 5 --press coin@2 --record "$name"
        expect_rc 0
        has quellfir.log "[QF] recording the session's inputs to $name"
        has_re "$name" '^2 1 200 0 0 17D A3 0$'
        run -- --headless --no-dialog --frames 5 --replay "$name"
        expect_rc 0
        has quellfir.log "[QF] replaying $name (EEPROM from the recording)"
        run -- --headless --no-dialog --replay "gone $name"
        expect_rc 2
        has quellfir.log "[QF] gone $name cannot be opened: there is no such file"
        has console.txt "Startup failed: gone $name cannot be opened: there is no such file."
    done
    # On a terminal the names keep their letters too: a console reads the
    # bytes written to it in a code page of its own.
    script -qec "$(printf '%q ' "${prog[@]}") --headless --no-dialog --replay 'gone 記録.inputs'" /dev/null \
        </dev/null >terminal.txt 2>&1
    grep -aqF "Startup failed: gone 記録.inputs cannot be opened: there is no such file." terminal.txt ||
        fail "the terminal was not shown the name: $(head -c 300 terminal.txt)"
    [ "$(ls -A | grep '[.]inputs$' | sort)" = "$(printf '%s\n' "${names[@]}" | sort)" ] ||
        fail "the recordings are not named as typed: $(ls -A | tr '\n' '|')"
    sets="ROMs Übung Ромы 游戏"
    cp -r "$romset/roms" "$sets"
    rm roms
    run -- --headless --no-dialog --frames 5 "$sets"
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    run -- --headless --no-dialog --frames 5 "$(here "$sets")"
    expect_rc 0
    run -- --headless --no-dialog --frames 5 "Нет $sets"
    expect_rc 2
    has quellfir.log "Quellfire needs its ROMs: the folder Нет $sets named on the command line does not exist"
    # Typed in a folder of its own, the name is joined to that folder's.
    mkdir "Записи 記録"
    (cd "Записи 記録" && env "${prog[@]/#.\//../}" --headless --no-dialog --frames 5 --record "記録.inputs" \
        "../$sets" >console.txt 2>&1)
    rc=$?
    expect_rc 0
    has_re "Записи 記録/記録.inputs" '^HX40REC 1 QF '
    has quellfir.log "[QF] recording the session's inputs to $(here "Записи 記録/記録.inputs")"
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
    # The terminal it was started from is told too, once.
    [ "$(grep -cxF "Startup failed: Quellfire needs its ROMs: no quellfir.zip found." console.txt)" -eq 1 ] ||
        fail "the console does not hold the reason once: $(head -c 400 console.txt)"
    has console.txt "See quellfir.log next to the executable."
    ;;
roms_one_missing)
    # One file of the loose set missing and no zip: the file is named on the
    # console and in the box, where the player looks, as in the log.
    cp -r "$romset/roms" roms
    rm roms/qv1cg0.8d
    why="roms/qv1cg0.8d is missing, and no quellfir.zip found"
    run -- --headless --no-dialog
    expect_rc 2
    has quellfir.log "roms/qv1cg0.8d is missing"
    has quellfir.log "Quellfire needs its ROMs: $why"
    has console.txt "Startup failed: Quellfire needs its ROMs: $why."
    run FAKE_BOX=1 --
    expect_rc 2
    has quellfir.log "[FAKE] box: ($why)"
    has console.txt "($why)"
    # A folder named by a path longer than a fixed buffer held: its name and
    # the reason are whole in the log and the box.
    long=roms
    for d in a b c d e f g; do long="$long/$(printf "$d%.0s" $(seq 230))"; done
    mkdir -p "$long"
    cp roms/* "$long"/
    why="$long/qv1cg0.8d is missing, and no quellfir.zip found"
    run FAKE_BOX=1 -- "$long"
    expect_rc 2
    has quellfir.log "Quellfire needs its ROMs: $why"
    has quellfir.log "[FAKE] box: Put quellfir.zip (the MAME ROM set) in the folder $long, then start it again."
    has quellfir.log "[FAKE] box: ($why)"
    # With the file back, the whole set plays from that folder: every ROM is
    # read by its whole name, however long.
    cp "$romset/roms/qv1cg0.8d" "$long"/
    run -- --headless --no-dialog --frames 5 "$long"
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    lacks quellfir.log "cannot"
    # A folder named by a path longer than the system takes is said so.
    rm -rf roms/a*
    long="roms/$(printf 'x%.0s' $(seq 300))"
    run -- --headless --no-dialog "$long"
    expect_rc 2
    has quellfir.log "Quellfire needs its ROMs: the folder $long is a name too long for this system (File name too long)"
    lacks quellfir.log "does not exist"
    ;;
roms_report)
    # Every file that cannot be used is named before the refusal; nothing by a
    # ROM file's name that is no regular file is opened, so nothing hangs.
    cp -r "$romset/roms" roms
    rm roms/qv1data.8k
    head -c 100 "$romset/roms/qv1wavea.2l" >roms/qv1wavea.2l
    rm roms/qv2verb.3
    mkfifo roms/qv2verb.3
    mkfifo quellfir.zip
    run -- --headless --no-dialog
    expect_rc 2
    has quellfir.log "roms/qv1data.8k is missing"
    has_re quellfir.log '^roms/qv1wavea\.2l is 100 bytes, not the [0-9]+ bytes this game uses$'
    has quellfir.log "roms/qv2verb.3 is not a file"
    # The pipe by the zip's name is named too, and not opened.
    before quellfir.log "roms/qv1data.8k is missing" "Quellfire needs its ROMs: quellfir.zip is not a file"
    [ "$(grep -c '^roms/.*\( is missing\| bytes this game uses\| is not a file\)$' quellfir.log)" -eq 3 ] ||
        fail "not one line per unusable file"
    # The zip fills in only what is missing or wrong; good files stay as they are.
    rm quellfir.zip roms/qv2verb.3
    cp "$romset/quellfir.zip" .
    touch -d '2001-01-01' roms/qv2verb.1
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    [ "$(stat -c %Y roms/qv2verb.1)" = "$(date -d 2001-01-01 +%s)" ] || fail "a complete file was written again"
    same roms/qv1data.8k "$romset/roms/qv1data.8k"
    same roms/qv1wavea.2l "$romset/roms/qv1wavea.2l"
    same roms/qv2verb.3 "$romset/roms/qv2verb.3"
    ;;
zip_only)
    cp "$romset/quellfir.zip" .
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "Unpacking ROMs from quellfir.zip into roms ..."
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    [ "$(ls roms | wc -l)" -eq 31 ] || fail "the zip did not give 31 ROM files"
    ;;
recording_set_aside)
    # A recording a stopped start left set aside, with no notes to prove it
    # (a folder copied): it reads as a recording and its own name is free, so
    # it goes back, and this start's rotation keeps it as the previous one.
    # With its name taken it stays, and the log says where it is.
    with_roms
    run -- --headless --no-dialog --frames 5 --press coin@2
    expect_rc 0
    cp last-session.inputs good.inputs
    mv last-session.inputs last-session.inputs.aside
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "[QF] last-session.inputs.aside, a recording set aside by a session that was stopped, is back as last-session.inputs"
    same previous-session.inputs good.inputs
    [ ! -e last-session.inputs.aside ] || fail "the recording set aside stayed"
    cp good.inputs last-session.inputs.aside
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "[QF] last-session.inputs.aside may be the recording of a session that was stopped as it set it aside: it is left as it is; give it another name to keep it, or remove it"
    same last-session.inputs.aside good.inputs
    ;;
unfinished_cleared)
    # A start killed in the middle of the unpacking (by the file size limit
    # of its shell, which ends it in the write of the first large ROM)
    # leaves its temporary file; the next start clears it, and only what the
    # program made: a player's file of the same pattern stays.
    cp "$romset/quellfir.zip" .
    mkdir roms
    echo "mine" >roms/qv2verb.1.7.tmp
    (ulimit -f 512 && exec "${prog[@]}" --headless --no-dialog --frames 5) >console.txt 2>&1
    rc=$?
    [ "$rc" -gt 128 ] || fail "the start was not killed in its write (exit code $rc)"
    left=$(cd roms && ls | grep '[.]tmp$' | grep -vx 'qv2verb[.]1[.]7[.]tmp')
    [ -n "$left" ] || fail "the killed start left no temporary file: $(ls roms | tr '\n' ' ')"
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    for f in $left; do
        [ ! -e "roms/$f" ] || fail "roms/$f was left"
    done
    [ "$(cat roms/qv2verb.1.7.tmp)" = mine ] || fail "the player's file was touched"
    [ "$(ls roms | wc -l)" -eq 32 ] || fail "the zip did not give 31 ROM files beside the player's"
    grep -q "^\[QF\] removed roms/.*[.]tmp, left by a session that was stopped in a save$" quellfir.log ||
        fail "the log does not say what was removed"
    # A session that ended with every file it made moved in leaves no notes.
    [ ! -e quellfir.unfinished ] || fail "quellfir.unfinished was left by a session that ended well"
    # A file of the player's by the notes' name is none of the program's:
    # it stays as it is, and the log says what that leaves uncleared.
    printf 'my notes' >quellfir.unfinished
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "[QF] quellfir.unfinished is not a list of unfinished files that Quellfire wrote: it is left as it is, the temporary files a session stopped in a save may have left are not cleared, and this session notes none of its own"
    [ "$(cat quellfir.unfinished)" = "my notes" ] || fail "the player's quellfir.unfinished was touched"
    ;;
roms_reasons)
    # Each reason named for what it is: a zip cut short is damaged or
    # incomplete; a folder the player may not write is said to be one. Root
    # writes anywhere, so the program runs as an ordinary user for those.
    head -c "$(($(stat -c %s "$romset/quellfir.zip") / 2))" "$romset/quellfir.zip" >quellfir.zip
    run FAKE_BOX=1 --
    expect_rc 2
    cut="quellfir.zip is not a zip file: it is damaged or incomplete (download it again)"
    has quellfir.log "Quellfire needs its ROMs: $cut"
    has quellfir.log "[FAKE] box: ($cut)"
    if [ -z "$windows" ] && [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
        as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env FAKE_BOX=1 ./qf_synth >console.txt 2>&1; }
        rm -rf roms quellfir.log quellfir-previous.log
        cp "$romset/quellfir.zip" .
        chmod 755 "$base"
        mkdir roms
        chmod 555 roms
        as_user
        has console.txt "Quellfire needs its ROMs: cannot write roms/qv2verb.1: the folder roms cannot be written (Permission denied); move the program into a folder you may write to"
        rmdir roms
        chmod 555 .
        as_user
        has console.txt "Quellfire needs its ROMs: cannot make the folder roms (Permission denied): this program's folder cannot be written; move the program into a folder you may write to"
        has console.txt "[FAKE] box: (cannot make the folder roms (Permission denied): this program's folder cannot be written; move the program into a folder you may write to)"
        chmod 755 .
    fi
    ;;
roms_unusable)
    # What stands in the way is named: a zip that is empty, a ROM folder
    # whose files cannot be looked up (once, not for each file), a ROM file
    # the player may not read. Root reads anything, so the program runs as an
    # ordinary user for the permission cases.
    : >quellfir.zip
    run -- --headless --no-dialog
    expect_rc 2
    has quellfir.log "Quellfire needs its ROMs: quellfir.zip is empty: it is damaged or incomplete (download it again)"
    rm quellfir.zip
    if [ -z "$windows" ]; then
        cp "$romset/quellfir.zip" .
        echo x >roms
        run -- --headless --no-dialog
        expect_rc 2
        has quellfir.log "Quellfire needs its ROMs: the folder roms cannot be read (Not a directory)"
        lacks quellfir.log " is missing"
        lacks quellfir.log "Unpacking ROMs"
        rm roms
    fi
    if [ -z "$windows" ] && [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
        as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups ./qf_synth "$@" >console.txt 2>&1; rc=$?; }
        chmod 777 "$T"
        rm -f quellfir.log quellfir-previous.log
        cp -r "$romset/roms" roms
        chmod 777 roms
        chmod 000 roms/qv2verb.2
        as_user --headless --no-dialog --frames 5
        expect_rc 0
        has quellfir.log "roms/qv2verb.2 could not be read (Permission denied): replaced by \"qv2ver-b.2\" in quellfir.zip; the file that was there is kept as roms/qv2verb.2.before-zip"
        same roms/qv2verb.2 "$romset/roms/qv2verb.2"
        chmod 000 roms/qv2verb.2
        chmod 555 roms
        as_user --headless --no-dialog
        expect_rc 2
        has quellfir.log "Quellfire needs its ROMs: roms/qv2verb.2 cannot be read (Permission denied), and the folder roms cannot be written to replace it (Permission denied)"
        chmod 000 roms
        as_user --headless --no-dialog
        expect_rc 2
        has quellfir.log "Quellfire needs its ROMs: the folder roms cannot be read (Permission denied)"
        lacks quellfir.log " is missing"
        chmod -R 755 roms
    fi
    ;;
roms_named_folder)
    # A ROM folder named on the command line: one that is not there is said
    # once, by its name, and not made, also with a zip beside the program; the
    # zip is sought inside one that is there.
    cp "$romset/quellfir.zip" .
    run -- --headless --no-dialog nosuch
    expect_rc 2
    line="Quellfire needs its ROMs: the folder nosuch named on the command line does not exist"
    [ "$(grep -cxF "$line" quellfir.log)" -eq 1 ] || fail "the log does not hold once: $line"
    has console.txt "Startup failed: $line."
    lacks quellfir.log " is missing"
    lacks quellfir.log "Unpacking ROMs"
    [ ! -e nosuch ] || fail "the folder named was made"
    # An option word taken for the folder; the box gives no advice about "roms".
    run FAKE_BOX=1 -- --desktop fullscreen
    expect_rc 2
    has quellfir.log "[FAKE] box: Quellfire needs its ROMs."
    has quellfir.log "[FAKE] box: The folder fullscreen, named on the command line as the ROM folder, does not exist: check its name."
    lacks quellfir.log "[FAKE] box: Put "
    [ ! -e fullscreen ] || fail "the folder named was made"
    rm quellfir.zip
    # A folder named that is there is where the box says to put the zip.
    mkdir empty
    run FAKE_BOX=1 -- empty
    expect_rc 2
    has quellfir.log "[FAKE] box: Put quellfir.zip (the MAME ROM set) in the folder empty, then start it again."
    mkdir mine
    cp "$romset/quellfir.zip" mine/
    run -- --headless --no-dialog --frames 5 mine
    expect_rc 0
    has quellfir.log "Unpacking ROMs from mine/quellfir.zip into mine ..."
    [ "$(ls mine | wc -l)" -eq 32 ] || fail "the zip in the folder named did not give 31 ROM files"
    [ ! -e roms ] || fail "a ROM folder other than the one named was made"
    ;;
roms_typed_forms)
    # A ROM folder typed in any form that Windows reads as that folder holds
    # its files: with the dots and spaces Windows drops from a name, as a full
    # name, and in the long form.
    cp -r "$romset/roms" myroms
    full=$(win_path "$T/myroms")
    for typed in "myroms." "myroms " "myroms. ." "$full." "\\\\?\\$full" "\\\\?\\$full\\"; do
        run -- --headless --no-dialog --frames 5 "$typed"
        expect_rc 0
        has quellfir.log "[QF] stop at frame 5, 0 traps"
        [ "$failures" -eq 0 ] || { echo "--- typed: $typed"; break; }
    done
    [ ! -e roms ] && [ "$(ls -A | grep -c '^myroms')" -eq 1 ] || fail "another ROM folder was made: $(ls -A | tr '\n' '|')"
    ;;
roms_long_folder)
    # A ROM folder and a recording whose full names pass Windows' classic
    # limit of 260 characters: the whole set is found and the recording
    # written, by a relative name and by a full one. A name longer than any
    # Windows takes is said to be too long.
    deep="Sätze"
    while [ "$(win_path "$T/$deep" | wc -m)" -le 320 ]; do deep="$deep/$(printf '%060d' 0 | tr 0 r) Ромы"; done
    mkdir -p "$deep"
    cp "$romset"/roms/* "$deep/"
    for typed in "$deep" "$(win_path "$T/$deep")"; do
        rm -f "$deep/session.inputs"
        run -- --headless --no-dialog --frames 5 --record "$typed/session.inputs" "$typed"
        expect_rc 0
        has quellfir.log "[QF] stop at frame 5, 0 traps"
        has_re "$deep/session.inputs" '^HX40REC 1 QF '
        run -- --headless --no-dialog --frames 5 --replay "$typed/session.inputs" "$typed"
        expect_rc 0
        has quellfir.log "[QF] replaying $typed/session.inputs (EEPROM from the recording)"
    done
    long=$(printf '%0300d' 0 | tr 0 l)
    run -- --headless --no-dialog --frames 5 --record "$long.inputs" "$deep"
    expect_rc 0
    has quellfir.log "[QF] cannot write $long.inputs: File name too long"
    ;;
roms_every_file)
    # A zip whose members all use a method this program cannot read names
    # every file, with the method, on the console, in the log and in the box;
    # a zip that keeps the whole set in one folder is read from inside it.
    python3 - "$romset/roms" <<'PY' || fail "cannot make the zips"
import os, struct, sys, zipfile
src = sys.argv[1]
names = sorted(os.listdir(src))
with zipfile.ZipFile("quellfir.zip", "w", zipfile.ZIP_STORED) as z:
    for n in names:
        z.write(os.path.join(src, n), n)
with zipfile.ZipFile("folder.zip", "w", zipfile.ZIP_STORED) as z:
    z.writestr("quellfir/", b"")
    for n in names:
        z.write(os.path.join(src, n), "quellfir/" + n)
# Every member marked as bzip2 (method 12), in its local header and its
# central-directory entry.
b = bytearray(open("quellfir.zip", "rb").read())
eocd = b.rfind(b"PK\x05\x06")
count, cd = struct.unpack_from("<H", b, eocd + 10)[0], struct.unpack_from("<I", b, eocd + 16)[0]
for _ in range(count):
    n, e, c = struct.unpack_from("<HHH", b, cd + 28)
    local = struct.unpack_from("<I", b, cd + 42)[0]
    struct.pack_into("<H", b, cd + 10, 12)
    struct.pack_into("<H", b, local + 8, 12)
    cd += 46 + n + e + c
open("quellfir.zip", "wb").write(b)
PY
    run -- --headless --no-dialog
    expect_rc 2
    names="qv2verb.1, qv2verb.2, qv2verb.3, qv2verb.4, qv1data.8k, qv1scg0.12f, qv1scg1.10f, qv1scg2.8f, qv1scg3.7f, qv1scg4.5f, qv1scg5.3f, qv1cg0.8d, qv1cg1.10d, qv1cg2.12d, qv1cg3.13d, qv1cg4.14d, qv1cg5.16d, qv1cg6.18d, qv1ccrl.3d, qv1ccrh.1d, qv1ptrl0.18k, qv1ptrl1.16k, qv1ptrl2.15k, qv1ptrm0.18j, qv1ptrm1.16j, qv1ptrm2.15j, qv1ptru0.18f, qv1ptru1.16f, qv1ptru2.15f, qv1wavea.2l, qv1waveb.1l"
    msg="still missing 31 files -- $names: compressed in quellfir.zip with method 12, which this program cannot read (re-zip it with ordinary Deflate or Store)"
    has quellfir.log "Quellfire needs its ROMs: $msg"
    has console.txt "Startup failed: Quellfire needs its ROMs: $msg."
    [ "$(grep -c '^roms/.* cannot be used: ".*" in quellfir\.zip is compressed with method 12, ' quellfir.log)" -eq 31 ] ||
        fail "the log does not give each file's own warning"
    run FAKE_BOX=1 --
    expect_rc 2
    has quellfir.log "[FAKE] box: ($msg)"
    rm -rf roms quellfir.zip
    mv folder.zip quellfir.zip
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    for f in "$romset"/roms/*; do same "roms/${f##*/}" "$f"; done
    ;;
roms_disk_full)
    # Unpacking onto a disk that fills: the reason is the system's, no file
    # by a ROM's name is cut short, the old file stays, and no temporary file
    # is left. The zip lies outside the small file system.
    D="$base/full"
    trap 'umount "$D" 2>/dev/null; rm -rf "$base"' EXIT
    small_fs "$D"
    ln -s "$romset/quellfir.zip" "$D/quellfir.zip"
    mkdir "$D/roms"
    printf 'not the ROM' >"$D/roms/qv2verb.1"
    # Room for half a program ROM: the disk fills on the first file.
    avail=$(df --output=avail -B1 "$D" | tail -1)
    head -c $((avail - 500000)) /dev/zero >"$D/fill"
    out="$base/console.txt"
    (cd "$D" && "${prog[@]}" --headless --no-dialog >"$out" 2>&1)
    rc=$?
    expect_rc 2
    # The system's reason, also where Windows' C library loses it.
    has "$D/quellfir.log" "Quellfire needs its ROMs: cannot write roms/qv2verb.1 (No space left on device)"
    ls "$D/roms" | grep -q '\.tmp$' && fail "a temporary file was left: $(ls "$D/roms")"
    for f in "$D"/roms/*; do
        n=${f##*/}
        [ "$n" = qv2verb.1 ] && [ "$(cat "$f")" = "not the ROM" ] && continue
        same "$f" "$romset/roms/$n"
    done
    [ -e "$D/roms/qv2verb.1" ] || fail "the old file is gone"
    if [ "$failures" -ne 0 ] || [ -n "${QF_E2E_SHOW:-}" ]; then
        cat "$D/quellfir.log"
        ls -l "$D/roms"
    fi
    umount "$D"
    ;;
render_dump)
    with_roms
    run -- --headless --no-dialog --render-dump d 5 o.ppm
    expect_rc 2
    has quellfir.log "[QF] --render-dump d 5: this program draws no picture without a window"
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
    # A start that fails once the recording was opened leaves both
    # recordings of the sessions before it as they were.
    run -- --headless --no-dialog --frames 5 --press coin@2
    run -- --headless --no-dialog --frames 5
    cp last-session.inputs last.copy
    cp previous-session.inputs previous.copy
    run FAKEHOST_OPEN=0 -- --no-dialog
    run FAKEHOST_OPEN=0 -- --no-dialog
    expect_rc 2
    same last-session.inputs last.copy
    same previous-session.inputs previous.copy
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
    has quellfir.log "[QF] g.inputs: the EEPROM image in its header ends at byte 1 of 8192 or holds a character that is no hex digit"
    lacks quellfir.log "recording"
    lacks quellfir.log "reset:"
    header_line QF 0 | head -c 1001 >cut.inputs
    run -- --headless --no-dialog --replay cut.inputs
    expect_rc 2
    has quellfir.log "[QF] cut.inputs: the EEPROM image in its header ends at byte 494 of 8192 or holds a character that is no hex digit"
    mkfifo fifo.inputs
    run -- --headless --no-dialog --replay fifo.inputs
    expect_rc 2
    # Wine shows a POSIX pipe as no file at all.
    if [ -n "$windows" ]; then
        has_re quellfir.log '^\[QF\] fifo\.inputs cannot be opened: (it is not a file|there is no such file)$'
    else
        has quellfir.log "[QF] fifo.inputs cannot be opened: it is not a file"
    fi
    run -- --headless --no-dialog --replay none.inputs
    expect_rc 2
    has quellfir.log "[QF] none.inputs cannot be opened: there is no such file"
    lacks quellfir.log "is not a QF recording"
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
    has quellfir.log "[QF] cannot write a.inputs: it is the replay this run reads"
    same a.inputs keep.inputs
    ;;
replay_keeps_its_file)
    # "--replay previous-session.inputs --record last-session.inputs", the two
    # names the program gives its recordings: keeping the last session's
    # recording would move it over the replay being read. The recording is
    # refused alike on every OS, whatever name leads to the replay, and the
    # replay plays to its end unrecorded with both files as they were.
    with_roms
    run -- --headless --no-dialog --frames 5 --press coin@2
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    cp previous-session.inputs previous.copy
    cp last-session.inputs last.copy
    ln -s previous-session.inputs link.inputs
    absolute="$T/previous-session.inputs"
    # The Windows program takes its arguments in the ANSI code page, which
    # cannot spell this folder's name: the absolute name goes through a link.
    if [ -n "$windows" ]; then
        ln -s "$T" "$base/program"
        absolute=$(win_path "$base/program/previous-session.inputs")
    fi
    for name in previous-session.inputs "$absolute" link.inputs; do
        run -- --headless --no-dialog --replay "$name" --record last-session.inputs --frames 5
        expect_rc 0
        has quellfir.log "[QF] replaying $name (EEPROM from the recording)"
        has quellfir.log "[QF] cannot write last-session.inputs: moving the last session's recording to previous-session.inputs would write over the replay this run reads"
        has quellfir.log "[QF] stop at frame 5, 0 traps"
        same previous-session.inputs previous.copy
        same last-session.inputs last.copy
    done
    ;;
record_session_files)
    # A recording onto a file the session itself uses is refused before
    # anything is written, saying what the file is; the session plays on
    # unrecorded and the next start finds its ROMs whole.
    cp -r "$romset/roms" roms  # a copy of its own: a write here must not reach the shared set
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    cp roms/qv1cg1.10d rom.copy
    for args in "roms/qv1cg1.10d|it is a ROM file of the set this session uses" \
        "quellfir.log|it is this session's log" \
        "quellfir.zip|it is where this session looks for its ROM set's zip" \
        "qf_eeprom.nv|it is the EEPROM file that keeps the game's settings and scores"; do
        run -- --headless --no-dialog --frames 5 --record "${args%%|*}"
        expect_rc 0
        has quellfir.log "[QF] cannot write ${args%%|*}: ${args#*|}"
        has quellfir.log "[QF] stop at frame 5, 0 traps"
        lacks quellfir.log "HX40REC"
    done
    same roms/qv1cg1.10d rom.copy
    [ ! -e quellfir.zip ] && [ ! -e qf_eeprom.nv ] || fail "a refused recording made a file: $(ls -A | tr '\n' ' ')"
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    ;;
press_refused)
    # A press that cannot be pressed, a start or length that is no number or
    # past its range or a button the game lacks, ends the start-up as any bad
    # number does: one line naming it and the usage, in the log and on the
    # console, and nothing unpacked or recorded.
    cp "$romset/quellfir.zip" .
    for args in "coin@abc|abc is not a number" \
        "coin@99999999999|99999999999 is not in the range -2147483648 to 2147483647" \
        "coin@10+abc|abc is not a number" \
        "bogus@10|bogus is not one of coin, trigger, pedal, service, test"; do
        run -- --headless --no-dialog --frames 5 --press coin@1 --press "${args%%|*}"
        expect_rc 2
        line="[QF] --press ${args%%|*}: ${args#*|}"
        for f in quellfir.log console.txt; do
            [ "$(grep -cxF -- "$line" $f)" -eq 1 ] || fail "$f does not hold '$line' once"
            [ "$(grep -cxF -- "  --frames N          stop after N frames" $f)" -eq 1 ] || fail "$f does not hold the usage once"
        done
    done
    [ ! -e roms ] && [ ! -e last-session.inputs ] || fail "a refused press started a session: $(ls -A | tr '\n' ' ')"
    # A press the game has is pressed and recorded.
    run -- --headless --no-dialog --frames 20 --press coin@2+3
    expect_rc 0
    has_re last-session.inputs '^[0-9]+ 1 200 0 0 17D A3 0'
    ;;
record_no_folder)
    # A recording into a folder that is not there says the system's reason,
    # and the session plays to its end unrecorded without making the folder.
    with_roms
    run -- --headless --no-dialog --frames 5 --record no/such.inputs
    expect_rc 0
    has_re quellfir.log '^\[QF\] cannot write no.such\.inputs: No such file or directory'
    has_re quellfir.log '^\[QF\] stop at frame 5, 0 traps'
    [ ! -e no ] && [ ! -e last-session.inputs ] || fail "the unwritable recording left files: $(ls -A | tr '\n' ' ')"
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
    [ "$(grep -c "^\[QF\] quellfir.log cannot be written (the folder cannot be written or the disk is full): this session's lines go to the console only$" console.txt)" -eq 1 ] ||
        fail "the log that cannot be opened is not said once"
    ;;
second_start)
    # A second start in the folder of a running session ends with one line and
    # exit code 2 (and the box in a window), touching none of the first one's
    # files; once the first one is killed, the next start runs.
    with_roms
    echo "the session before" >quellfir.log
    ENG_SLOWFRAME=1:20 "${prog[@]}" --headless --no-dialog --frames 100000 >first.txt 2>&1 &
    first=$!
    trap 'kill -9 $first 2>/dev/null; rm -rf "$base"' EXIT
    for _ in $(seq 300); do
        grep -qF "[QF] reset:" quellfir.log 2>/dev/null && break
        sleep 0.1
    done
    has quellfir.log "[QF] recording the session's inputs to last-session.inputs"
    cp quellfir-previous.log previous.copy
    cp last-session.inputs inputs.copy
    log_file=$(stat -c %i quellfir.log)
    inputs_file=$(stat -c %i last-session.inputs)
    for args in "--headless --no-dialog --frames 5" "--frames 5" "--help --frobnicate"; do
        # shellcheck disable=SC2086
        run FAKE_BOX=1 -- $args
        expect_rc 2
        has console.txt "Quellfire is already running from this folder: close it before starting it again."
        [ "$(grep -v '^\[FAKE\] box: ' console.txt | grep -c 'already running')" -eq 1 ] || fail "$args: not one line"
        case "$args" in
        --headless*) lacks console.txt "error box" ;;
        *) has console.txt "[FAKE] error box: Quellfire VR" ;;
        esac
        same quellfir-previous.log previous.copy
        same last-session.inputs inputs.copy
        [ "$(stat -c %i quellfir.log)" = "$log_file" ] || fail "$args: the running session's log was moved"
        [ "$(stat -c %i last-session.inputs)" = "$inputs_file" ] || fail "$args: the running session's recording was moved"
        [ ! -e previous-session.inputs ] || fail "$args: the second start moved a recording"
        [ ! -e qf_eeprom.nv ] || fail "$args: the second start wrote qf_eeprom.nv"
        lacks quellfir.log "is not an option"
    done
    kill -9 $first
    wait $first 2>/dev/null
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    grep -qF "[QF] reset:" quellfir-previous.log || fail "the killed session's log is not the previous one"
    # Something that is no lock file by the lock's name could not keep a
    # second session out: the start is refused and touches nothing.
    rm quellfir.lock
    mkdir quellfir.lock
    kinds="folder"
    [ -n "$windows" ] || kinds="folder link"
    for kind in $kinds; do
        if [ "$kind" = link ]; then rmdir quellfir.lock; ln -s elsewhere quellfir.lock; fi
        cp quellfir.log log.copy
        cp quellfir-previous.log previous.copy
        cp last-session.inputs inputs.copy
        run FAKE_BOX=1 -- --frames 5
        expect_rc 2
        has console.txt "Quellfire cannot start: quellfir.lock, the file that keeps a second session out of this folder, is a $kind: remove it or give it another name, then start again."
        has console.txt "[FAKE] error box: Quellfire VR"
        same quellfir.log log.copy
        same quellfir-previous.log previous.copy
        same last-session.inputs inputs.copy
        [ ! -e elsewhere ] || fail "a file was made where the lock's link leads"
    done
    ;;
closed_streams)
    # Started with its standard streams closed, the session still keeps its
    # log and holds its folder: a second start is refused.
    with_roms
    for closed in "1" "2" "1 2" "0 1 2"; do
        rm -f quellfir.log
        (
            for n in $closed; do eval "exec $n>&-"; done
            exec env ENG_SLOWFRAME=1:20 "${prog[@]}" --headless --no-dialog --frames 100000
        ) &
        first=$!
        trap 'kill -9 $first 2>/dev/null; rm -rf "$base"' EXIT
        for _ in $(seq 300); do
            grep -qF "[QF] reset:" quellfir.log 2>/dev/null && break
            sleep 0.1
        done
        grep -qF "[QF] reset:" quellfir.log || fail "closed $closed: the log has no reset line"
        run -- --headless --no-dialog --frames 5
        expect_rc 2
        has console.txt "Quellfire is already running from this folder: close it before starting it again."
        kill -9 $first
        wait $first 2>/dev/null
    done
    ;;
saves_fail)
    # On a full disk and in a folder that cannot be written, each kind of save
    # that fails (the log, the recording, the EEPROM file) is said once on the
    # console, and the session ends as it would. A small file system of its
    # own stands for each: full once the program is in it, or mounted
    # read-only, which binds root too.
    with_roms
    trap 'umount "$base/full" "$base/readonly" 2>/dev/null; rm -rf "$base"' EXIT
    for how in full readonly; do
        D="$base/$how"
        small_fs "$D"
        case $how in
        full) dd if=/dev/zero of="$D/fill" bs=64k >/dev/null 2>&1 ;;
        readonly) mount -o remount,ro "$D" || fail "cannot make $D read-only" ;;
        esac
        out="$base/console.$how.txt"
        (cd "$D" && env FAKEHOST_QUIT_AT=130 SYNTH_EEPROM_AT=100 "${prog[@]}" --no-dialog >"$out" 2>&1)
        rc=$?
        expect_rc 0
        tr -d '\r' <"$out" >"$out.lf" && mv "$out.lf" "$out"
        if [ $how = full ]; then
            log_line="[QF] quellfir.log cannot be written (the disk is full or the folder cannot be written): the rest of this session is not in it"
            why="No space left on device"
        else
            log_line="[QF] quellfir.log cannot be written (the folder cannot be written or the disk is full): this session's lines go to the console only"
            why="Read-only file system"
            has "$out" "[QF] quit at frame 130"
        fi
        [ "$(grep -cxF -- "$log_line" "$out")" -eq 1 ] || fail "$how: the console does not hold once: $log_line"
        # The recording's and the EEPROM file's lines give the system's
        # reason, in its own words on Windows.
        [ "$(grep -cE '^\[QF\] cannot write last-session\.inputs: .+$' "$out")" -eq 1 ] ||
            fail "$how: the console does not hold once the recording's line with its reason"
        [ "$(grep -cE "^\[QF\] qf_eeprom\.nv cannot be saved: .+ -- the game's settings and scores are not kept$" "$out")" -eq 1 ] ||
            fail "$how: the console does not hold once the EEPROM file's line with its reason"
        # A full disk is said as one on Windows too, where its C library
        # loses the reason.
        if [ -z "$windows" ] || [ $how = full ]; then
            has "$out" "[QF] cannot write last-session.inputs: $why"
            has "$out" "[QF] qf_eeprom.nv cannot be saved: $why -- the game's settings and scores are not kept"
        fi
        [ ! -e "$D/qf_eeprom.nv" ] && [ ! -e "$D/qf_eeprom.nv.tmp" ] || fail "$how: an EEPROM file was left"
        if [ "$failures" -ne 0 ] || [ -n "${QF_E2E_SHOW:-}" ]; then
            echo "--- $how console"
            cat "$out"
        fi
        umount "$D"
    done
    ;;
log_fills)
    # A disk that fills in the middle of a windowed session: the first log
    # line it refuses is said on the console within its frame, and the menu
    # line shows a failed save from the next frame on. At frame 100 the
    # test's host fills the session's own small file system, then logs until
    # the log refuses a line.
    with_roms
    D="$base/fills"
    trap 'umount "$D" 2>/dev/null; rm -rf "$base"' EXIT
    small_fs "$D"
    out="$base/console.txt"
    (cd "$D" && env FAKEHOST_QUIT_AT=130 FAKEHOST_FILL_AT=100 "${prog[@]}" --no-dialog >"$out" 2>&1)
    rc=$?
    expect_rc 0
    tr -d '\r' <"$out" >"$out.lf" && mv "$out.lf" "$out"
    grep -q "^\[QF\] frame 60  traps " "$D/quellfir.log" || fail "the log lacks the lines from before the disk filled"
    lacks "$D/quellfir.log" "[QF] frame 120  traps "
    log_line="[QF] quellfir.log cannot be written (the disk is full or the folder cannot be written): the rest of this session is not in it"
    [ "$(grep -cxF -- "$log_line" "$out")" -eq 1 ] || fail "the console does not hold once: $log_line"
    has "$out" "[FAKE] menu line: SAVING FAILED at frame 101"
    before "$out" "$log_line" "[FAKE] menu line: SAVING FAILED"
    if [ "$failures" -ne 0 ] || [ -n "${QF_E2E_SHOW:-}" ]; then
        echo "--- console"
        cat "$out"
    fi
    umount "$D"
    ;;
error_box)
    # FAKE_BOX makes every error box log lines instead of a window: its title,
    # then each line of its text. One box per failure, naming the log's reason,
    # with advice only where it fits the mode and what lies next to the program.
    one_box() { [ "$(grep -c '^\[FAKE\] error box: ' quellfir.log)" -eq 1 ] || fail "not one box: $1"; }
    see="[FAKE] box: See quellfir.log next to the executable."
    run FAKE_BOX=1 -- --stage x
    expect_rc 2
    has quellfir.log "[FAKE] error box: Quellfire VR"
    has quellfir.log "[FAKE] box: Startup failed: Quellfire has no --stage."
    has quellfir.log "$see"
    lacks quellfir.log "[FAKE] box: For VR"
    one_box "--stage"
    # A refusal is on the console in its own words, not again as the box's.
    has console.txt "[QF] Quellfire has no --stage"
    lacks console.txt "Startup failed"
    run FAKE_BOX=1 -- --headless --stage x
    expect_rc 2
    lacks quellfir.log "error box"
    run FAKE_BOX=1 -- --no-dialog --stage x
    expect_rc 2
    lacks quellfir.log "error box"
    # Without its ROMs a windowed run shows the harness's box alone.
    run FAKE_BOX=1 --
    expect_rc 2
    has quellfir.log "[FAKE] error box: Quellfire"
    has quellfir.log "[FAKE] box: Quellfire needs its ROMs."
    has quellfir.log "[FAKE] box: (no quellfir.zip found)"
    one_box "no ROMs"
    # The console sees the box's words, with or without the box.
    has console.txt "Quellfire needs its ROMs."
    has console.txt "(no quellfir.zip found)"
    run FAKE_BOX=1 -- --no-dialog
    expect_rc 2
    lacks quellfir.log "error box"
    has console.txt "(no quellfir.zip found)"
    with_roms
    # The headset cannot start: the headset's advice, and the script only
    # where it lies next to the program.
    run FAKE_BOX=1 FAKEHOST_OPEN=0 --
    expect_rc 2
    has quellfir.log "[FAKE] box: Startup failed. See quellfir.log next to the executable."
    has quellfir.log "[FAKE] box: For VR, connect your headset and select an OpenXR runtime with OpenGL support (such as SteamVR)."
    has quellfir.log "[FAKE] box: Start the program with --desktop to play without a headset."
    lacks quellfir.log "Play Desktop.cmd"
    one_box "no headset"
    touch "Play Desktop.cmd"
    run FAKE_BOX=1 FAKEHOST_OPEN=0 --
    has quellfir.log "[FAKE] box: Use Play Desktop.cmd to play without a headset."
    # The window cannot start: no headset advice, the script or not.
    run FAKE_BOX=1 FAKEHOST_OPEN=0 -- --desktop
    expect_rc 2
    has quellfir.log "[FAKE] box: Startup failed: the test's host was told not to open."
    has quellfir.log "$see"
    lacks quellfir.log "[FAKE] box: For VR"
    lacks quellfir.log "[FAKE] box: Use Play Desktop.cmd"
    one_box "no window"
    rm "Play Desktop.cmd"
    # Refusals whose reason was only in the log.
    header_line XY 0 >x.inputs
    for c in "--replay none.inputs|none.inputs cannot be opened: there is no such file." \
        "--replay x.inputs|x.inputs is not a QF recording." \
        "--desktop --replay x.inputs|x.inputs is not a QF recording."; do
        # shellcheck disable=SC2086
        run FAKE_BOX=1 -- ${c%%|*}
        expect_rc 2
        has quellfir.log "[FAKE] box: Startup failed: ${c#*|}"
        has quellfir.log "$see"
        has console.txt "Startup failed: ${c#*|}"
        lacks quellfir.log "[FAKE] box: For VR"
        one_box "${c%%|*}"
    done
    run FAKE_BOX=1 SYNTH_OTHER_PROGRAM=1 --
    expect_rc 2
    has_re quellfir.log '^\[FAKE\] box: Startup failed: the 68020 program in roms \(CRC-32 [0-9A-F]{8}\) is not the one translated \(12345678\): this program must be rebuilt from this ROM set\.$'
    one_box "rebuilt"
    run FAKE_BOX=1 SYNTH_RETURN=1 --
    expect_rc 1
    has quellfir.log "[FAKE] box: Startup failed: entry_reset returned?!"
    one_box "reset returned"
    ;;
program_other_roms)
    # A set whose program lanes and sound program differ from those the build
    # translated: one line names both, and the start-up ends with 2 before
    # anything of the board runs.
    cp -r "$romset/roms" roms
    chmod -R u+w roms
    printf '\x5A' | dd of=roms/qv2verb.2 bs=1 seek=4096 conv=notrunc status=none
    printf '\xA5' | dd of=roms/qv1data.8k bs=1 seek=100 conv=notrunc status=none
    run -- --headless --no-dialog --frames 10
    expect_rc 2
    has_re quellfir.log '^\[QF\] the 68020 program in roms \(CRC-32 [0-9A-F]{8}\) is not the one translated \([0-9A-F]{8}\), and the sound program roms/qv1data\.8k \(CRC-32 [0-9A-F]{8}\) is not the one translated \([0-9A-F]{8}\): this program must be rebuilt from this ROM set$'
    [ "$(grep -c 'must be rebuilt' quellfir.log)" -eq 1 ] || fail "not one line"
    lacks quellfir.log "[QF] reset:"
    ;;
program_other_sound)
    cp -r "$romset/roms" roms
    chmod -R u+w roms
    printf '\xA5' | dd of=roms/qv1data.8k bs=1 seek=100 conv=notrunc status=none
    run -- --headless --no-dialog --frames 10
    expect_rc 2
    has_re quellfir.log '^\[QF\] the sound program roms/qv1data\.8k \(CRC-32 [0-9A-F]{8}\) is not the one translated \([0-9A-F]{8}\): this program must be rebuilt from this ROM set$'
    lacks quellfir.log "68020 program in"
    ;;
program_zip_mends_roms)
    # Files of the right size but other data, as an earlier, damaged or other
    # set leaves them (a program, a sound program, a graphics and a sample
    # ROM): without the zip the start-up stops; with the set's zip put in
    # beside them, each is unpacked again from its member and the game runs.
    # A file that holds its member keeps its time.
    cp -r "$romset/roms" roms
    chmod -R u+w roms
    python3 - <<'PY' || fail "could not zip the ROM set"
import os, zipfile
with zipfile.ZipFile("set.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir("roms")):
        z.write(os.path.join("roms", name), name)
PY
    printf '\x5A' | dd of=roms/qv2verb.2 bs=1 seek=4096 conv=notrunc status=none
    printf '\xA5' | dd of=roms/qv1data.8k bs=1 seek=100 conv=notrunc status=none
    printf '\x11' | dd of=roms/qv1cg0.8d bs=1 seek=1000 conv=notrunc status=none
    printf '\x22' | dd of=roms/qv1wavea.2l bs=1 seek=77 conv=notrunc status=none
    touch -d '2001-01-01' roms/qv2verb.1
    run -- --headless --no-dialog --frames 10
    expect_rc 2
    has_re quellfir.log 'must be rebuilt from this ROM set$'
    mv set.zip quellfir.zip
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    for f in qv2verb.2 qv1data.8k qv1cg0.8d qv1wavea.2l; do
        same "roms/$f" "$romset/roms/$f"
        line="roms/$f held other data than \"$f\" in quellfir.zip: unpacked again; the file that was there is kept as roms/$f.before-zip"
        has quellfir.log "$line"
        has console.txt "$line"
        cmp -s "roms/$f.before-zip" "$romset/roms/$f" && fail "roms/$f.before-zip is not the file that was there"
    done
    [ "$(grep -c 'unpacked again; ' quellfir.log)" -eq 4 ] || fail "not one line for each file unpacked again"
    [ "$(stat -c %Y roms/qv2verb.1)" = "$(date -d 2001-01-01 +%s)" ] || fail "a file that held its member was written again"
    lacks quellfir.log "must be rebuilt"
    has quellfir.log "[QF] stop at frame 10, 0 traps"
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    lacks quellfir.log "unpacked again"
    lacks quellfir.log "Unpacking"
    ;;
program_zip_other_revision)
    # A working loose set beside a zip of another revision of a program ROM,
    # of the sound program and of a graphics ROM: the programs the build
    # translated stay, the start-up says the zip's were not used and why, and
    # the game plays; the graphics ROM is mended, the old one kept aside.
    cp -r "$romset/roms" roms
    chmod -R u+w roms
    mkdir other
    cp roms/qv2verb.2 roms/qv1data.8k roms/qv1cg0.8d other/
    printf '\x5A' | dd of=other/qv2verb.2 bs=1 seek=4096 conv=notrunc status=none
    printf '\xA5' | dd of=other/qv1data.8k bs=1 seek=100 conv=notrunc status=none
    printf '\x11' | dd of=other/qv1cg0.8d bs=1 seek=1000 conv=notrunc status=none
    zip_with_others
    cp roms/qv1cg0.8d cg.before
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    programs_kept
    same roms/qv1cg0.8d other/qv1cg0.8d
    same roms/qv1cg0.8d.before-zip cg.before
    lacks quellfir.log "must be rebuilt"
    has quellfir.log "[QF] stop at frame 10, 0 traps"
    ;;
program_zip_fills_set)
    # The loose programs are the ones the build translated and a graphics
    # file is missing; the zip beside them holds another revision of a
    # program ROM and of the sound program. The missing file comes from the
    # zip, the programs stay, the console says why the zip's were not used,
    # and the game plays, on this start and the next.
    cp -r "$romset/roms" roms
    chmod -R u+w roms
    mkdir other
    cp roms/qv2verb.2 roms/qv1data.8k other/
    printf '\x5A' | dd of=other/qv2verb.2 bs=1 seek=4096 conv=notrunc status=none
    printf '\xA5' | dd of=other/qv1data.8k bs=1 seek=100 conv=notrunc status=none
    zip_with_others
    rm roms/qv1cg0.8d
    for start in first next; do
        run -- --headless --no-dialog --frames 10
        expect_rc 0
        programs_kept "$start start: "
        same roms/qv1cg0.8d "$romset/roms/qv1cg0.8d"
        lacks quellfir.log "must be rebuilt"
        has quellfir.log "[QF] stop at frame 10, 0 traps"
    done
    # Where a loose program ROM is no more the one translated, the zip's
    # replaces it, and the refusal names where the file that was there is
    # kept, on every start.
    printf '\x33' | dd of=roms/qv2verb.2 bs=1 seek=4096 conv=notrunc status=none
    cp roms/qv2verb.2 mine.2
    for start in first next; do
        run -- --headless --no-dialog --frames 10
        expect_rc 2
        has_re quellfir.log '^\[QF\] the 68020 program in roms \(CRC-32 [0-9A-F]{8}\) is not the one translated \([0-9A-F]{8}\): this program must be rebuilt from this ROM set; the file there before the zip.s is kept as roms/qv2verb\.2\.before-zip$'
        has_re console.txt "the file there before the zip.s is kept as roms/qv2verb\\.2\\.before-zip\\.\$"
    done
    same roms/qv2verb.2.before-zip mine.2
    same roms/qv2verb.2 other/qv2verb.2
    ;;
program_lane_missing)
    # A program ROM missing beside a zip of another revision of the program:
    # the loose ones stay as they are, nothing is written from the zip, and
    # the refusal names the missing file and the zip's other revision. With
    # a zip whose lane completes the loose ones, that lane comes from it and
    # the game plays.
    cp -r "$romset/roms" roms
    chmod -R u+w roms
    mkdir other
    cp roms/qv2verb.1 roms/qv2verb.2 other/
    printf '\x5A' | dd of=other/qv2verb.1 bs=1 seek=4096 conv=notrunc status=none
    printf '\x5A' | dd of=other/qv2verb.2 bs=1 seek=4096 conv=notrunc status=none
    zip_with_others
    rm roms/qv2verb.2
    run -- --headless --no-dialog --frames 10
    expect_rc 2
    why="qv2verb.2 is missing from roms, and its copy in quellfir.zip (\"qv2verb.2\") does not fit the program files there, as it is of another revision of the program this build was translated from: put the qv2verb.2 that belongs with those files in roms"
    has quellfir.log "Quellfire needs its ROMs: $why"
    has console.txt "Startup failed: Quellfire needs its ROMs: $why."
    lacks quellfir.log "must be rebuilt"
    [ -e roms/qv2verb.2 ] && fail "roms/qv2verb.2 was written from the zip"
    for f in qv2verb.1 qv2verb.3 qv2verb.4; do same "roms/$f" "$romset/roms/$f"; done
    ls roms | grep -q 'before-zip' && fail "a file was moved aside: $(ls roms | grep before-zip)"
    rm other/qv2verb.2
    cp "$romset/roms/qv2verb.2" roms/
    zip_with_others
    rm roms/qv2verb.2
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    for f in qv2verb.1 qv2verb.2 qv2verb.3 qv2verb.4; do same "roms/$f" "$romset/roms/$f"; done
    has quellfir.log "\"qv2verb.1\" in quellfir.zip was not used: roms/qv2verb.1 is the program this build was translated from, and the zip's file is not"
    ls roms | grep -q 'before-zip' && fail "a file was moved aside: $(ls roms | grep before-zip)"
    has quellfir.log "[QF] stop at frame 10, 0 traps"
    ;;
program_same_roms)
    with_roms
    run -- --headless --no-dialog --frames 10
    expect_rc 0
    lacks quellfir.log "must be rebuilt"
    has quellfir.log "[QF] stop at frame 10, 0 traps"
    ;;
desktop_run)
    # Some hundreds of frames in the window: a capture asked for through the
    # request file, the sound chip's front pair dumped, a clean stop. The
    # default program draws the cube over the floor and keys a voice.
    needs_display
    with_roms
    with_models
    # The laser follows the pointer, which the picture cannot hold still.
    echo laser_enabled=0 >quest-options.cfg
    run QFVR_FAST=1 QFVR_CAPTURE_FRAME=200 QF_AUDIODUMP=front.wav -- --desktop --no-dialog --frames 300
    expect_rc 0
    has quellfir.log "[GUN] models/varnok-gun.qfgun loaded: 144 vertices, 72 triangles; animated slide and trigger"
    has_re quellfir.log '^\[XR\] Renderer initialized: 0x0 per eye; .+$'
    has quellfir.log "[QF] reset: SP=00E3FFF0 PC=000110D0"
    has quellfir.log "[SND] dumping the front pair to front.wav"
    has quellfir.log "[XR] captured eye-0.ppm"
    has quellfir.log "[QF] stop at frame 300, 0 traps"
    before quellfir.log "[XR] Renderer initialized" "[QF] reset:"
    lacks quellfir.log "[XR] initialization failed"
    [ ! -e capture.request ] || fail "the capture request was not removed"
    ppm_check eye-0.ppm 1280 960
    ppm_golden eye-0.ppm desktop-eye-0.ppm
    n=$(sed -n 's/^\[SND\] wrote \([0-9]*\) samples (5\.0 s)$/\1/p' quellfir.log)
    [ -n "$n" ] || fail "no line for the samples written"
    # 300 frames at 59.906 Hz of a 85,333 Hz chip.
    [ "${n:-0}" -ge 426900 ] && [ "${n:-0}" -le 427800 ] || fail "$n samples for 300 frames"
    wav_check front.wav "${n:-0}"
    wav_sound front.wav
    [ "$(stat -c %s qf_eeprom.nv 2>/dev/null)" = 8192 ] || fail "the window run did not save qf_eeprom.nv"
    ;;
desktop_replay)
    # Scripted presses in the window are recorded; replaying the recording
    # records the same changes again and leaves the board in the same state.
    needs_display
    with_roms
    with_models
    mkdir -p d1 d2
    run QFVR_FAST=1 -- --desktop --no-dialog --frames 240 --press coin@30+6 --press trigger@90+20 --pedal 150 --dump d1
    expect_rc 0
    cp last-session.inputs a.inputs
    [ "$(wc -l <a.inputs)" -ge 5 ] || fail "the presses were not recorded: $(tail -n +2 a.inputs | tr '\n' ';')"
    run QFVR_FAST=1 -- --desktop --no-dialog --replay a.inputs --record b.inputs --frames 240 --dump d2
    expect_rc 0
    has quellfir.log "[QF] replaying a.inputs (EEPROM from the recording)"
    has quellfir.log "[QF] stop at frame 240, 0 traps"
    same a.inputs b.inputs
    [ "$(ls d1 | wc -l)" -gt 5 ] || fail "the first run dumped too few regions"
    for f in d1/*; do same "$f" "d2/$(basename "$f")"; done
    ;;
headset_run)
    # The simulated headset: both eyes rendered into the runtime's swapchains,
    # both captured from one frame, and the session closed at the stop.
    needs_display
    with_roms
    with_models
    with_simxr "recommended 320 336"
    : >capture.request
    run $(simxr_env) -- --no-dialog --frames 120
    expect_rc 0
    has_re quellfir.log '^\[XR\] Renderer initialized: 320x336 per eye; .+$'
    has quellfir.log "[XR] captured eye-0.ppm"
    has quellfir.log "[XR] captured eye-1.ppm"
    has quellfir.log "[QF] stop at frame 120, 0 traps"
    [ ! -e capture.request ] || fail "the capture request was not removed"
    # The request is served by the first frame, before the session is
    # focused: the picture of both eyes is still the blank one.
    ppm_check eye-0.ppm 320 336 1
    ppm_check eye-1.ppm 320 336 1
    lacks trace.txt "violation"
    [ "$(grep -c '^xrEndFrame layers=1 views=2' trace.txt)" -ge 100 ] || fail "too few frames reached the headset"
    [ "$(tail -n 1 trace.txt)" = xrDestroyInstance ] || fail "the instance was not destroyed last: $(tail -n 1 trace.txt)"
    ;;
options_not_read)
    # An options file that is not one is said once at the start with its
    # reason, and the defaults stand; a change that cannot be saved says the
    # system's reason once, with "saved 0" on each change. B on the right
    # controller switches the laser, twice.
    needs_display
    with_roms
    with_models
    with_simxr "@30 right/b/click 1; @32 right/b/click 0; @50 right/b/click 1; @52 right/b/click 0"
    # A folder by the file's name: it is neither read nor written.
    mkdir quest-options.cfg
    run $(simxr_env) -- --no-dialog --frames 90
    expect_rc 0
    for line in "[OPTIONS] quest-options.cfg was not read (it is a folder): the settings are the defaults" \
        "[OPTIONS] quest-options.cfg cannot be saved: Is a directory"; do
        [ "$(grep -cxF -- "$line" quellfir.log)" -eq 1 ] || fail "the log does not hold once: $line"
    done
    before quellfir.log "was not read" "[OPTIONS] laser ON; cover GRIP; default hand RIGHT"
    before quellfir.log "cannot be saved" "[OPTIONS] laser OFF; saved 0"
    has quellfir.log "[OPTIONS] laser ON; saved 0"
    has quellfir.log "[QF] stop at frame 90, 0 traps"
    [ -d quest-options.cfg ] && [ -z "$(ls quest-options.cfg)" ] || fail "the folder was not left as it was"
    rmdir quest-options.cfg
    # Bytes that are not text: the first change writes a file of settings
    # in their place.
    head -c 2048 /dev/urandom | tr '\n' '\0' >quest-options.cfg
    with_simxr "@30 right/b/click 1; @32 right/b/click 0"
    run $(simxr_env) -- --no-dialog --frames 40
    expect_rc 0
    has quellfir.log "[OPTIONS] quest-options.cfg was not read (it is not text): the settings are the defaults"
    has quellfir.log "[OPTIONS] laser OFF; saved 1"
    lacks quellfir.log "cannot be saved"
    grep -qx "laser_enabled=0" quest-options.cfg || fail "the change was not saved over the bytes"
    run $(simxr_env) -- --no-dialog --frames 5
    expect_rc 0
    lacks quellfir.log "quest-options.cfg"
    has quellfir.log "[OPTIONS] laser OFF; cover GRIP; default hand RIGHT; trigger handoff enabled (left menu: options)"
    # A file the player marked read-only is read, and no change writes it,
    # although root may write past the mark.
    chmod 0444 quest-options.cfg
    cp quest-options.cfg marked.cfg
    with_simxr "@30 right/b/click 1; @32 right/b/click 0; @50 right/b/click 1; @52 right/b/click 0"
    run $(simxr_env) -- --no-dialog --frames 90
    expect_rc 0
    [ "$(grep -cxF "[OPTIONS] quest-options.cfg cannot be saved: it is read-only" quellfir.log)" -eq 1 ] ||
        fail "the read-only file is not said once"
    has quellfir.log "[OPTIONS] laser ON; saved 0"
    has quellfir.log "[OPTIONS] laser OFF; saved 0"
    same quest-options.cfg marked.cfg
    [ "$(stat -c %a quest-options.cfg)" = 444 ] || fail "the mark is gone"
    ;;
options_disk_full)
    # A disk that is full from the start takes no line of the log: the options
    # file's failed save is said on the console, as the board's failed saves
    # are, once for the run of failed changes. B on the right controller
    # switches the laser, twice.
    needs_display
    with_roms
    with_models
    D="$base/full"
    trap 'umount "$D" 2>/dev/null; rm -rf "$base"' EXIT
    # The whole program (a large one in a build with sanitizers) and room
    # to spare.
    small_fs "$D" $(($(stat -c %s qf_synth) / 1048576 + 16))
    cp -a models "$D"/
    dd if=/dev/zero of="$D/fill" bs=64k >/dev/null 2>&1
    with_simxr "@30 right/b/click 1; @32 right/b/click 0; @50 right/b/click 1; @52 right/b/click 0"
    out="$base/console.txt"
    # shellcheck disable=SC2046
    (cd "$D" && env $(simxr_env) "${prog[@]}" --no-dialog --frames 90 >"$out" 2>&1)
    rc=$?
    expect_rc 0
    log_line="[QF] quellfir.log cannot be written (the disk is full or the folder cannot be written): the rest of this session is not in it"
    options_line="[OPTIONS] quest-options.cfg cannot be saved: No space left on device"
    for line in "$log_line" "$options_line"; do
        [ "$(grep -cxF -- "$line" "$out")" -eq 1 ] || fail "the console does not hold once: $line"
    done
    before "$out" "$log_line" "$options_line"
    [ ! -e "$D/quest-options.cfg" ] && [ ! -e "$D/quest-options.cfg.tmp" ] || fail "an options file was left"
    if [ "$failures" -ne 0 ] || [ -n "${QF_E2E_SHOW:-}" ]; then
        echo "--- console"
        cat "$out"
    fi
    umount "$D"
    ;;
headset_quit)
    # The runtime ends the session: the game quits as a user's quit does,
    # saves its EEPROM and releases the headset with exit code 0.
    needs_display
    with_roms
    with_models
    with_simxr "@200 stopping"
    run $(simxr_env) -- --no-dialog
    expect_rc 0
    has_re quellfir.log '^\[QF\] quit at frame [0-9]+$'
    lacks quellfir.log "stop at frame"
    [ "$(stat -c %s qf_eeprom.nv 2>/dev/null)" = 8192 ] || fail "the quit did not save qf_eeprom.nv"
    has trace.txt "xrEndSession"
    before trace.txt "xrEndSession" "xrDestroySession"
    lacks trace.txt "violation"
    [ "$(tail -n 1 trace.txt)" = xrDestroyInstance ] || fail "the instance was not destroyed last: $(tail -n 1 trace.txt)"
    ;;
headset_open_failures)
    # A failure of each call of the headset's start-up ends the start-up with
    # the host's line and exit code 2, after a close that leaves nothing open.
    needs_display
    with_roms
    with_models
    # Each call's first use, and the later uses that fill an enumeration or
    # make the second eye's or the last of a kind.
    for call in xrEnumerateInstanceExtensionProperties:1 xrEnumerateInstanceExtensionProperties:2 \
        xrCreateInstance:1 xrGetSystem:1 xrGetOpenGLGraphicsRequirementsKHR:1 xrCreateSession:1 \
        xrCreateReferenceSpace:1 xrCreateActionSet:1 xrCreateAction:1 xrCreateAction:11 \
        xrSuggestInteractionProfileBindings:1 xrAttachSessionActionSets:1 xrCreateActionSpace:1 \
        xrCreateActionSpace:2 xrEnumerateSwapchainFormats:1 xrEnumerateSwapchainFormats:2 \
        xrEnumerateViewConfigurationViews:1 xrEnumerateViewConfigurationViews:2 xrCreateSwapchain:1 \
        xrCreateSwapchain:2 xrEnumerateSwapchainImages:1 xrEnumerateSwapchainImages:2 xrEnumerateSwapchainImages:4; do
        fn=${call%:*}
        nth=${call#*:}
        rm -f trace.txt
        with_simxr "fail $fn $nth"
        run $(simxr_env) -- --no-dialog --frames 30
        expect_rc 2
        grep -q "^fail $fn $nth " trace.txt || fail "$call was not failed"
        has_re quellfir.log '^\[XR\] initialization failed; SDL: '
        has quellfir.log "[QF] no picture: video could not start"
        lacks quellfir.log "reset:"
        lacks trace.txt "violation"
        # Every object made before the failure is released by the close.
        for kind in Instance Session ActionSet Swapchain; do
            [ "$(grep -c "^xrCreate$kind\b" trace.txt)" = "$(grep -c "^xrDestroy$kind\b" trace.txt)" ] ||
                fail "$call: xrCreate$kind and xrDestroy$kind do not pair up"
        done
        [ "$(grep -cE '^xrCreate(Reference|Action)Space\b' trace.txt)" = "$(grep -c '^xrDestroySpace\b' trace.txt)" ] ||
            fail "$call: not every space was destroyed"
        if grep -q '^xrCreateInstance ' trace.txt; then
            [ "$(tail -n 1 trace.txt)" = xrDestroyInstance ] || fail "$call: the instance was not destroyed last"
        fi
    done
    # A failing refresh-rate query is not fatal.
    with_simxr "fail xrEnumerateDisplayRefreshRatesFB"
    run $(simxr_env) -- --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    ;;
no_runtime)
    # No usable OpenXR runtime: no fall-back to the window, exit code 2 with
    # the host's lines; "--no-dialog" lets the process end at once, while
    # without it the error box waits for the user.
    needs_display
    with_roms
    with_models
    printf '{"file_format_version": "1.0.0", "runtime": {"name": "none", "library_path": "%s/none.so"}}\n' "$T" >none.json
    run XR_RUNTIME_JSON="$(xr_json "$T/none.json")" -- --no-dialog
    expect_rc 2
    has_re quellfir.log '^\[XR\] xrEnumerateInstanceExtensionProperties\(\(\(void\*\)0\),0,&available_count,\(\(void\*\)0\)\): '
    has_re quellfir.log '^\[XR\] initialization failed; SDL: '
    has quellfir.log "[QF] no picture: video could not start"
    lacks quellfir.log "reset:"
    lacks quellfir.log "Renderer initialized"
    XR_RUNTIME_JSON="$(xr_json "$T/none.json")" timeout 10 "${prog[@]}" >console.txt 2>&1
    rc=$?
    expect_rc 124
    has quellfir.log "[QF] no picture: video could not start"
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
    # The coroutine runs to its end once and is not entered again.
    [ "$(grep -c '^\[QFVR\] explosion coroutine entered at frame ' quellfir.log)" -eq 1 ] ||
        fail "the coroutine was not entered exactly once"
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
package_stripped)
    # The package's programs carry no symbols and no debug sections, and the
    # program still exports the hybrid-GPU words; the build folder keeps its
    # program whole for crash reports.
    for f in quellfire.exe SDL2.dll libopenxr_loader.dll; do
        ! "$QF_E2E_OBJDUMP" -h "$f" | grep -qF ' .debug_' || fail "$f carries debug sections"
        "$QF_E2E_OBJDUMP" -t "$f" | grep -qx 'no symbols' || fail "$f carries a symbol table"
    done
    "$QF_E2E_OBJDUMP" -p quellfire.exe | grep -qF NvOptimusEnablement || fail "quellfire.exe lost its exports"
    "$QF_E2E_OBJDUMP" -h "$romset/quellfire.exe" | grep -qF ' .debug_' ||
        fail "the build folder's quellfire.exe has no debug sections"
    ;;
package_headless)
    # The package as it is unpacked: its own synthetic ROM set, 600 frames.
    run -- --headless --no-dialog
    expect_rc 0
    has quellfir.log "[QF] recording the session's inputs to last-session.inputs"
    has quellfir.log "[QF] stop at frame 600, 0 traps"
    [ -s last-session.inputs ] || fail "no recording was written"
    # Its README.txt says where a ROM set goes, how to make a package of one,
    # and the window's keys.
    for line in "Keys in the window" "  bash windows/build.sh build-win -DQF_ROMSET_DIR=/path/to/quellfir.zip" \
        "- C: inserts a coin. L: switches the laser on and off. R: recentres the"; do
        tr -d '\r' <README.txt | grep -qxF -- "$line" || fail "README.txt lacks the line: $line"
    done
    ;;
package_log_any_start)
    # However the program is started, its log holds the lines of both its
    # standard output and its standard error: without a console (as from the
    # Explorer or a shortcut; wine's start gives it none), on a terminal, and
    # with its output sent into a file or a pipe. Only a start with a console
    # sees the failure's words there.
    # start_as HOW ARGS...: sets $rc; the starter's output in console.txt.
    start_as() {
        local how=$1
        shift
        case $how in
        alone) (cd "$base" && wine start /wait "$(win_path "$T/quellfire.exe")" "$@" </dev/null >"$T/console.txt" 2>&1) ;;
        terminal) script -qec "$(printf '%q ' wine ./quellfire.exe "$@")" /dev/null </dev/null >console.txt 2>&1 ;;
        file) wine ./quellfire.exe "$@" </dev/null >console.txt 2>&1 ;;
        pipe)
            wine ./quellfire.exe "$@" </dev/null 2>&1 | cat >console.txt
            (exit "${PIPESTATUS[0]}")
            ;;
        esac
        rc=$?
        # Without the terminal's line ends and cursor codes.
        tr -d '\r' <console.txt | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' >console.lf
    }
    for how in alone terminal file pipe; do
        rm -f quellfir.log
        start_as $how --headless --no-dialog --frames 5
        expect_rc 0
        has quellfir.log "[QF] reset: SP=00E3FFF0 PC=000110D0"
        has quellfir.log "[QF] stop at frame 5, 0 traps"
        mv roms roms.away
        start_as $how --headless --no-dialog
        mv roms.away roms
        expect_rc 2
        has quellfir.log "roms/qv2verb.1 is missing"
        has quellfir.log "Quellfire needs its ROMs: no quellfir.zip found"
        before quellfir.log "roms/qv2verb.1 is missing" "Quellfire needs its ROMs"
        if [ $how = alone ]; then
            [ ! -s console.lf ] || fail "$how: the program had a console: $(head -c 200 console.lf)"
        else
            has console.lf "Startup failed: Quellfire needs its ROMs: no quellfir.zip found."
        fi
        [ "$failures" -eq 0 ] || { echo "--- started $how"; break; }
    done
    ;;
package_zip)
    # Only quellfir.zip next to the program: the first start unpacks it into
    # roms, the second start finds the files there.
    python3 - <<'PY' || fail "could not zip the package's ROM set"
import os, zipfile
with zipfile.ZipFile("quellfir.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir("roms")):
        z.write(os.path.join("roms", name), name)
PY
    rm -rf roms
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    has quellfir.log "Unpacking ROMs from quellfir.zip into roms ..."
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    [ "$(ls roms | wc -l)" -eq 31 ] || fail "the zip did not give 31 ROM files"
    run -- --headless --no-dialog --frames 5
    expect_rc 0
    lacks quellfir.log "Unpacking ROMs"
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    ;;
package_cmd)
    # "Play Desktop.cmd" started from another folder: the program runs from
    # its own folder, in the window, and its exit code comes back.
    needs_display
    echo laser_enabled=0 >quest-options.cfg
    (cd "$base" && env QFVR_FAST=1 wine cmd /c "$(win_path "$T/Play Desktop.cmd")" --no-dialog --frames 60 \
        >"$T/console.txt" 2>&1)
    rc=$?
    expect_rc 0
    has_re quellfir.log '^\[XR\] Renderer initialized: 0x0 per eye; .+$'
    has quellfir.log "[QF] stop at frame 60, 0 traps"
    (cd "$base" && wine cmd /c "$(win_path "$T/Play Desktop.cmd")" --no-dialog --stage x >/dev/null 2>&1)
    rc=$?
    expect_rc 2
    has quellfir.log "[QF] Quellfire has no --stage"
    # The program alone, started from another folder, works in its own.
    rm -f quellfir.log
    (cd "$base" && wine "$(win_path "$T/quellfire.exe")" --headless --no-dialog --frames 5 >/dev/null 2>&1)
    rc=$?
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    [ ! -e "$base/quellfir.log" ] || fail "the log was written where the program was started"
    ;;
package_cmd_names)
    # A name typed after "Play Desktop.cmd" is read from the folder it was
    # typed in, as README.txt says, while the program keeps its own files in
    # its folder.
    mkdir "$base/Mein Ordner"
    (cd "$base/Mein Ordner" && wine cmd /c "$(win_path "$T/Play Desktop.cmd")" --headless --no-dialog --frames 5 \
        --record mine.inputs </dev/null >"$T/console.txt" 2>&1)
    rc=$?
    expect_rc 0
    has quellfir.log "[QF] stop at frame 5, 0 traps"
    has_re "$base/Mein Ordner/mine.inputs" '^HX40REC 1 QF '
    has quellfir.log "[QF] recording the session's inputs to $(win_path "$base/Mein Ordner/mine.inputs")"
    [ ! -e mine.inputs ] || fail "the typed name was read from the program's folder"
    [ ! -e "$base/Mein Ordner/quellfir.log" ] || fail "the log was written where the script was started"
    ;;
package_docs)
    # The file that a missing ROM's message points to is in the package, and
    # lists that file.
    tr -d '\r' <README.txt | grep -qF -- '- docs\ROM_CHECKSUMS.md' || fail "README.txt does not list docs\\ROM_CHECKSUMS.md"
    python3 - <<'PY' || fail "could not zip the package's ROM set without one file"
import os, zipfile
with zipfile.ZipFile("quellfir.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir("roms")):
        if name != "qv1wavea.2l":
            z.write(os.path.join("roms", name), name)
PY
    rm roms/qv1wavea.2l
    run -- --headless --no-dialog
    expect_rc 2
    has_re console.txt '^Startup failed: Quellfire needs its ROMs: still missing qv1wavea\.2l .*\(docs/ROM_CHECKSUMS\.md lists'
    doc=$(grep -o 'docs/[A-Za-z_]*\.md' console.txt | head -1)
    [ -n "$doc" ] && [ -f "$doc" ] || fail "the message points to ${doc:-no file}, which the package does not hold"
    grep -qF '`qv1wavea.2l`' "$doc" || fail "$doc does not list qv1wavea.2l"
    [ "$(grep -c $'\r$' "$doc")" -eq "$(wc -l <"$doc")" ] || fail "$doc does not end its lines as Windows does"
    ;;
package_cmd_long)
    # cmd names its own file only while the folder's path holds at most 242
    # characters (README.txt says so): up to there "Play Desktop.cmd" starts
    # the program, past it the script says why it cannot, and ends with 2.
    for n in 242 243; do
        d="$base/long"
        w=$(win_path "$d")
        d="$d/$(printf '%*s' $((n - ${#w} - 1)) '' | tr ' ' x)"
        mkdir -p "$d"
        cp -r "$T"/. "$d/"
        (cd "$base" && wine cmd /c "$(win_path "$d/Play Desktop.cmd")" --headless --no-dialog --frames 1 \
            </dev/null >"$T/console.txt" 2>&1)
        rc=$?
        [ "$(win_path "$d" | wc -m)" -eq "$n" ] || fail "the folder's path is not $n characters long"
        if [ "$n" = 242 ]; then
            expect_rc 0
            has "$d/quellfir.log" "[QF] stop at frame 1, 0 traps"
        else
            expect_rc 2
            tr -d '\r' <"$T/console.txt" >"$T/console.lf"
            has "$T/console.lf" "This folder's path is too long for Play Desktop.cmd: at most 242 characters."
            [ ! -e "$d/quellfir.log" ] || fail "the program ran from a $n-character path"
        fi
        rm -rf "$base/long"
    done
    grep -qF "at most 242 characters" README.txt || fail "README.txt does not say how long the folder's path may be"
    ;;
package_eeprom)
    # The window saves the EEPROM through its temporary file and loads it at
    # the next start.
    needs_display
    echo laser_enabled=0 >quest-options.cfg
    run QFVR_FAST=1 -- --desktop --no-dialog --frames 60
    expect_rc 0
    [ "$(stat -c %s qf_eeprom.nv 2>/dev/null)" = 8192 ] || fail "the window run did not save qf_eeprom.nv"
    [ ! -e qf_eeprom.nv.tmp ] || fail "the temporary file was left"
    cp qf_eeprom.nv first.nv
    run QFVR_FAST=1 -- --desktop --no-dialog --frames 60
    expect_rc 0
    has quellfir.log "[QF] EEPROM loaded from qf_eeprom.nv"
    [ "$(stat -c %s qf_eeprom.nv 2>/dev/null)" = 8192 ] || fail "the second run lost qf_eeprom.nv"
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
