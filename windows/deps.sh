#!/usr/bin/env bash
# Builds the Windows dependencies from Debian's own source packages with the
# project's MinGW-w64 toolchain, into PREFIX (inside the build tree):
#   windows/deps.sh WORK_DIR
# writes WORK_DIR/prefix with SDL2 (SDL2.dll), jsoncpp (static, for the
# loader only) and the OpenXR loader (openxr_loader.dll). The sources come
# through a private apt configuration that adds the deb-src form of this
# machine's Debian entries; nothing else is fetched. A finished package leaves
# a stamp and is not built again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=$work/prefix
jobs=${QF_DEPS_JOBS:-8}
toolchain=$root/cmake/mingw-w64.cmake

# Source package, version.
sdl=(libsdl2 2.26.5+dfsg-1)
jsoncpp=(libjsoncpp 1.9.5-4)
openxr=(openxr-sdk-source 1.0.20~dfsg1-1)

apt_dir=$work/apt
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root
          -o Debug::NoLocking=1)

# deb-src twins of the machine's deb entries, one-line and deb822 forms.
private_apt() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    : >"$apt_dir/sources.list"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
    fi
    for f in /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # Only stanzas that name "deb" become "deb-src" stanzas.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             { keep = 0; out = "";
               n = split($0, lines, "\n");
               for (i = 1; i <= n; i++) {
                 if (lines[i] ~ /^Types:/) {
                   if (lines[i] ~ /[[:space:]]deb([[:space:]]|$)/) keep = 1;
                   lines[i] = "Types: deb-src";
                 }
                 out = out lines[i] "\n";
               }
               if (keep) printf "%s\n", out }' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    apt-get "${apt_opts[@]}" update -qq
}

# fetch NAME VERSION: unpacks the source package into $work/src, once.
fetch() {
    local name=$1 version=$2 upstream=${2%-*}
    upstream=${upstream#*:}
    local dir=$work/src/$name-$upstream
    if [ ! -d "$dir" ]; then
        mkdir -p "$work/src"
        (cd "$work/src" && apt-get "${apt_opts[@]}" source -qq "$name=$version" >/dev/null)
    fi
    [ -d "$dir" ] || { echo "deps.sh: $name $version did not unpack into $dir" >&2; exit 1; }
    src_dir=$dir
}

cmake_build() {
    local name=$1 src=$2
    shift 2
    cmake -S "$src" -B "$work/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DQF_WINDOWS_PREFIX="$prefix" "$@" >/dev/null
    cmake --build "$work/build/$name" -j "$jobs" >/dev/null
    cmake --install "$work/build/$name" >/dev/null
}

done_stamp() { [ -f "$prefix/.$1-$2" ]; }
mark_done() { mkdir -p "$prefix" && touch "$prefix/.$1-$2"; }

need=0
for p in "${sdl[0]}:${sdl[1]}" "${jsoncpp[0]}:${jsoncpp[1]}" "${openxr[0]}:${openxr[1]}"; do
    done_stamp "${p%%:*}" "${p#*:}" || need=1
done
[ "$need" = 0 ] && exit 0
private_apt

if ! done_stamp "${sdl[@]}"; then
    fetch "${sdl[@]}"
    echo "deps.sh: building SDL2 from $(basename "$src_dir")"
    cmake_build sdl2 "$src_dir" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=OFF
    mark_done "${sdl[@]}"
fi

if ! done_stamp "${jsoncpp[@]}"; then
    fetch "${jsoncpp[@]}"
    echo "deps.sh: building jsoncpp from $(basename "$src_dir")"
    cmake_build jsoncpp "$src_dir" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF
    mark_done "${jsoncpp[@]}"
fi

if ! done_stamp "${openxr[@]}"; then
    fetch "${openxr[@]}"
    # Our patches for a MinGW build of the loader, applied once.
    if [ ! -f "$src_dir/.qf-patched" ]; then
        for p in "$here"/patches/openxr-*.patch; do
            patch -d "$src_dir" -p1 -s <"$p"
        done
        touch "$src_dir/.qf-patched"
    fi
    echo "deps.sh: building the OpenXR loader from $(basename "$src_dir")"
    cmake_build openxr "$src_dir" -DBUILD_WITH_SYSTEM_JSONCPP=ON -DBUILD_TESTS=OFF -DBUILD_API_LAYERS=OFF \
        -DBUILD_CONFORMANCE_TESTS=OFF -DDYNAMIC_LOADER=ON -DBUILD_ALL_EXTENSIONS=OFF \
        -DCMAKE_PREFIX_PATH="$prefix"
    mark_done "${openxr[@]}"
fi
