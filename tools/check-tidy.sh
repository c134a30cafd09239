#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source the native
# build compiles (the products, the tests and their harness, bench/) and over
# the Windows builds' own sources (console/win32, converter/win32, the Wine
# tests' helpers in tests/windows), for i686 and x86_64, several
# files at a time (JOBS, default: all cores). Prints each finding and fails
# when there is one. Configures the presets first, which writes their
# compile_commands.json; nothing is built. Not covered: fuzz/ (the fuzz
# preset's) and examples/ (a project of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
out=$root/build/tidy
rm -rf "$out"
mkdir -p "$out"

configure() {
    if ! cmake "$@" >"$out/configure.log" 2>&1; then
        cat "$out/configure.log" >&2
        exit 1
    fi
}
configure --preset native -DWIN32_BUILD_DIR="$root/build/win32"
configure --preset win32 -DVARNOX_HOST="$root/build/native/bin/Varnox"
configure --preset win64 -DVARNOX_HOST="$root/build/native/bin/Varnox"

# clang does not find the mingw compiler's C++ headers by itself: they are
# taken from that compiler's own search list.
includes_of() {
    "$1" -x c++ -E -v /dev/null 2>&1 |
        sed -n '/<\.\.\.> search starts/,/End of search/p' | grep '^ .*/c++'
}
mingw_includes=()
while read -r dir; do
    mingw_includes+=("--extra-arg=-isystem$dir")
done < <(includes_of i686-w64-mingw32-g++-posix)
mingw64_includes=()
while read -r dir; do
    mingw64_includes+=("--extra-arg=-isystem$dir")
done < <(includes_of x86_64-w64-mingw32-g++-posix)

# One line a file: the build folder whose compile_commands.json has it, the
# file. The largest files first, so that no long one starts last.
sources() {
    jq -r '.[].file' build/native/compile_commands.json | sort -u | sed 's|^|native |'
    for windows in win32 win64; do
        jq -r '.[].file' "build/$windows/compile_commands.json" | sort -u |
            grep -E '/((console|converter)/win32|tests/windows)/' | sed "s|^|$windows |"
    done
}
sources | while read -r build file; do
    printf '%s %s %s\n' "$(stat -c %s "$file")" "$build" "$file"
done | sort -rn | cut -d' ' -f2- >"$out/files"

# tidy_one BUILD FILE: the file's findings into a file of its own.
tidy_one() {
    local args=(-p "build/$1" --quiet --extra-arg=-Wno-unknown-warning-option)
    if [ "$1" = win32 ]; then
        args+=(--extra-arg-before=--target=i686-w64-mingw32 --extra-arg=-nostdinc++
               "${mingw_includes[@]}")
    elif [ "$1" = win64 ]; then
        args+=(--extra-arg-before=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++
               "${mingw64_includes[@]}")
    fi
    local log
    log="$out/$1$(echo "$2" | tr / _).log"
    clang-tidy "${args[@]}" "$2" >"$log" 2>&1 || echo "$1 $2" >>"$out/failed"
    # clang-tidy's count of the warnings it suppressed is no finding.
    sed -i '/^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$/d' "$log"
}
export -f tidy_one
export out
export mingw_includes_text="${mingw_includes[*]}"
export mingw64_includes_text="${mingw64_includes[*]}"
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 bash -c 'read -ra mingw_includes <<<"$mingw_includes_text"
    read -ra mingw64_includes <<<"$mingw64_includes_text"; tidy_one "$@"' _ <"$out/files"

count=$(wc -l <"$out/files")
if [ -s "$out/failed" ]; then
    while read -r build file; do
        cat "$out/$build$(echo "$file" | tr / _).log"
    done <"$out/failed"
    findings=$(cat "$out"/*.log | grep -E '^/.*: (error|warning): ' | sort -u | wc -l)
    echo "tidy: $findings findings in $(wc -l <"$out/failed") of $count files (see above)" >&2
    exit 1
fi
echo "tidy: $count files, no findings"
