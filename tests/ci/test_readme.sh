#!/usr/bin/env bash
# The README's commands as a newcomer meets them: the first command on a root
# and on an ordinary machine (with stand-ins for the package tool, sudo, cmake
# and the program), the package list against .ci/run's, and the paths it names.
set -u
src=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d "${TMPDIR:-/tmp}/qf_ci_readme.XXXXXX")
trap 'rm -rf "$T"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The first shell block of the README: install, build, play.
first=$(awk '/^```sh$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$src/README.md")
[ -n "$first" ] || fail "no first command in the README"

mkdir -p "$T/bin"
for tool in apt-get cmake; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$tool" >"$T/bin/$tool"
done
# A fresh root machine has no sudo: only the ordinary user gets one.
mkdir -p "$T/sudobin"
printf '#!/bin/sh\necho "sudo $*" >>"$CALLS"\nexec "$@"\n' >"$T/sudobin/sudo"
chmod +x "$T/bin/"* "$T/sudobin/sudo"

# run SHELL UID: the first command as that user, in a fresh folder.
run() {
    local dir="$T/run-$1-$2"
    mkdir -p "$dir/build" "$dir/idbin"
    printf '#!/bin/sh\nif [ "$1" = "-u" ]; then echo %s; else exec /usr/bin/id "$@"; fi\n' "$2" >"$dir/idbin/id"
    printf '#!/bin/sh\necho "quellfire $*" >>"$CALLS"\n' >"$dir/build/quellfire"
    chmod +x "$dir/idbin/id" "$dir/build/quellfire"
    local path="$dir/idbin:$T/bin"
    [ "$2" = 0 ] || path="$path:$T/sudobin"
    (cd "$dir" && CALLS="$dir/calls" PATH="$path:/usr/bin:/bin" "$1" -c "$first") >"$dir/out" 2>&1
    rc=$?
    calls="$dir/calls"
}

for sh in bash dash; do
    command -v "$sh" >/dev/null || continue
    run "$sh" 0
    [ "$rc" -eq 0 ] || fail "$sh as root: exit $rc: $(cat "$T/run-$sh-0/out")"
    grep -q '^sudo' "$calls" && fail "$sh as root calls sudo"
    [ "$(sed -n 1p "$calls")" = "apt-get update" ] || fail "$sh as root: the first call is not apt-get update"
    grep -q '^apt-get install -y .*xfonts-base' "$calls" || fail "$sh as root: no apt-get install"
    grep -qx 'quellfire --desktop' "$calls" || fail "$sh as root: the demo did not start"
    run "$sh" 1000
    [ "$rc" -eq 0 ] || fail "$sh as a user: exit $rc: $(cat "$T/run-$sh-1000/out")"
    [ "$(sed -n 1p "$calls")" = "sudo apt-get update" ] || fail "$sh as a user: the first call is not sudo apt-get update"
    grep -q '^sudo apt-get install -y ' "$calls" || fail "$sh as a user: apt-get install without sudo"
done

# The README installs what CI installs: its install commands together (the
# Linux build's and the Windows package's).
readme_pkgs=$(awk '/^```sh$/ { on = 1; next } on && /^```$/ { on = 0 } on { print }' "$src/README.md" |
    sed -n 's/.*apt-get install -y \([^&]*\)&&.*/\1/p' | tr ' ' '\n' | sed '/^$/d' | sort -u)
ci_pkgs=$(sed -n '/apt-get install/,/>\/dev\/null/p' "$src/.ci/run" | tr ' \\' '\n\n' |
    grep -vE '^(\$SUDO|apt-get|install|-y|-qq|--no-install-recommends|>/dev/null|)$' | sort)
[ -n "$readme_pkgs" ] && [ "$readme_pkgs" = "$ci_pkgs" ] ||
    fail "the README's packages differ from .ci/run's: $(diff <(echo "$readme_pkgs") <(echo "$ci_pkgs") | tr '\n' ' ')"

# Paths: the translator's log is the program's, and the layout lists folders
# that are in the source tree.
grep -qF 'm68k_xlat learn --log build/quellfir.log' "$src/README.md" || fail "the learn command does not read build/quellfir.log"
layout=$(awk '/^## Layout$/ { on = 1; next } on && /^## / { exit } on { print }' "$src/README.md")
for d in $(printf '%s\n' "$layout" | grep -oE '`[a-z0-9_/]+/`' | tr -d '`' | sort -u); do
    case "$d" in build/*) continue ;; esac
    [ -d "$src/$d" ] || fail "the layout lists $d, which is not in the source tree"
done

# Every key the window answers is in the README's controls and in the
# package's README.txt.
keys=$(sed -n '/^static void key_down/,/^}/p' "$src/vr/hx40_frame.cpp" | grep -oE 'case SDLK_[A-Za-z]+' | sed 's/case SDLK_//')
[ -n "$keys" ] || fail "no keys found in the window's key_down"
names_every_key() {
    local where=$1 text=$2 key name
    [ -n "$text" ] || fail "$where has no window controls"
    for key in $keys; do
        case "$key" in
        ESCAPE) name="Escape" ;;
        TAB) name="Tab" ;;
        UP | DOWN | LEFT | RIGHT) name="arrow keys" ;;
        HOME) name="Home" ;;
        END) name="End" ;;
        PAGEUP) name="Page Up" ;;
        PAGEDOWN) name="Page Down" ;;
        [a-z]) name=$(echo "$key" | tr a-z A-Z) ;;
        *) name="$key" ;;
        esac
        printf '%s\n' "$text" | grep -qwF -- "$name" || fail "$where's window controls do not name the key $key"
    done
}
names_every_key README.md \
    "$(awk '/^In the window the mouse aims/ { on = 1 } on && /^$/ { exit } on { print }' "$src/README.md" | tr '\n' ' ')"
names_every_key README.txt \
    "$(awk '/^Keys in the window$/ { on = 1; next } on && /^-+$/ && ++rules == 2 { exit } on { print }' \
        "$src/windows/README.txt.in" | tr '\n' ' ')"

# The package's README.txt says where a ROM set goes, and the demo package's
# how to make a package of one: the command the README gives for it.
for text in demo game; do
    body=$(awk -v want="$text" '/set\(QF_PACKAGE_PROGRAM \[=\[/ { n++; on = (n == 1 && want == "demo") || (n == 2 && want == "game") }
        on { print } on && /\]=\]\)/ { on = 0 }' "$src/CMakeLists.txt")
    [ -n "$body" ] || fail "no $text package text in CMakeLists.txt"
    for word in 'quellfir.zip' 'next to' 'roms\'; do
        printf '%s\n' "$body" | grep -qF -- "$word" || fail "the $text package's README.txt does not say '$word'"
    done
done
demo=$(awk '/set\(QF_PACKAGE_PROGRAM \[=\[/ { n++ } n == 1 { print } n == 1 && /\]=\]\)/ { exit }' "$src/CMakeLists.txt" | tr '\n' ' ' | tr -s ' ')
grep -qF 'bash windows/build.sh build-win' "$src/README.md" || fail "the README gives no package command"
case "$demo" in
*'bash windows/build.sh build-win -DQF_ROMSET_DIR=/path/to/quellfir.zip -DQF_DSP_BUILTIN=/path/to/dsp-builtin.bin'*) ;;
*) fail "the demo package's README.txt does not give the command for a package of a ROM set" ;;
esac
grep -qF -- '-DQF_ROMSET_DIR=/path/to/quellfir.zip' "$src/README.md" || fail "the README's package command differs"

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
