#!/usr/bin/env bash
# The Windows program, cross-built on Debian with MinGW-w64, and its package:
#   windows/build.sh [BUILD_DIR] [cmake options...]
# builds the Windows dependencies from Debian's source packages (deps.sh),
# configures BUILD_DIR (default build-win) with the MinGW toolchain in
# Release with warnings as errors, builds it and writes
# BUILD_DIR/quellfire-windows-x86_64.zip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-win}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
bash "$root/windows/deps.sh" "$build/deps"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DQF_WINDOWS_PREFIX="$build/deps/prefix" -DCMAKE_BUILD_TYPE=Release -DQF_WERROR=ON -DQF_TESTS=OFF "$@"
cmake --build "$build" -j "${QF_JOBS:-8}"
cmake --build "$build" --target qf_package
