#!/usr/bin/env bash
# The configure step refuses a QF_DSP_BUILTIN that is not the DSP's built-in
# program by name, before anything is built: a file that is not there, a
# folder, a file of another size. A file of 8,192 bytes passes the check.
#   builtin_configure.sh SOURCE_DIR
set -u
src=$1
T=$(mktemp -d "${TMPDIR:-/tmp}/qf_dsp_builtin.XXXXXX")
trap 'rm -rf "$T"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
head -c 8192 /dev/zero >"$T/ok.bin"
head -c 8191 /dev/zero >"$T/short.bin"
head -c 8194 /dev/zero >"$T/long.bin"
mkdir "$T/folder"
what="give it the DSP's built-in program, a file of 4,096 big-endian words (8,192 bytes)"
for c in "none.bin|which does not exist" "folder|which is a folder" "short.bin|which is 8191 bytes" \
    "long.bin|which is 8194 bytes" "ok.bin|"; do
    file=$T/${c%%|*}
    want=${c#*|}
    rm -rf "$T/build"
    cmake -S "$src" -B "$T/build" -G Ninja -DQF_TESTS=OFF "-DQF_DSP_BUILTIN=$file" >"$T/out" 2>&1
    rc=$?
    # CMake folds its messages: one line of the text, whatever its width.
    text=$(tr -s ' \n' '  ' <"$T/out")
    if [ -n "$want" ]; then
        [ "$rc" -ne 0 ] || fail "$file: the configure step went on"
        case "$text" in
        *"QF_DSP_BUILTIN names $file, $want: $what"*) ;;
        *) fail "$file: no refusal '$want': $text" ;;
        esac
        [ ! -e "$T/build/build.ninja" ] || fail "$file: a build was written"
    else
        case "$text" in *"QF_DSP_BUILTIN names"*) fail "$file of 8,192 bytes was refused: $text" ;; esac
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
