#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the sources and runs
# clang-tidy over them (tools/check-tidy.sh), builds
# the presets and runs every test: the native and Windows (Wine, 32-bit and
# 64-bit) tests, the
# example consumer against both installed trees and the manual pages; then the packages (tools/package-test.sh: a
# plain Release build and its .deb, installed for real, a toolchain-only cross
# build, the Windows zip); then the unit and native end-to-end tests under
# AddressSanitizer + UBSan, the control-event tests under ThreadSanitizer, and
# a bounded run of the converter fuzzer. Stops at the first failure; ctest
# fails when a preset finds no test or leaves a test not run.
#
# `tools/test.sh quick`, for the edit-test loop: the formatting, the native
# build and the native tests that run nothing under Wine and need neither the
# Windows builds nor root (ctest -LE 'wine|windows'); it works on a fresh
# clone. What CI runs is the whole command, without an argument, which also
# runs the quick tier in a fresh clone of HEAD (committed work only).
set -euo pipefail
cd "$(dirname "$0")/.."
tier=${1:-full}
case "$tier" in
  full | quick) ;;
  *) echo "usage: tools/test.sh [quick]" >&2; exit 2 ;;
esac
tools/install-deps.sh
# JOBS: parallel jobs of the builds and of ctest (default: the processors).
jobs=${JOBS:-$(nproc)}
ctest_jobs=(-j "$jobs")
root=$PWD

step() { printf '\n==== %s ====\n' "$*"; }

# ctest of a preset; fails when any test fails, when the preset finds no test,
# and when a test is listed but not run (disabled or skipped), which ctest
# itself lets pass.
run_tests() {
    local log="$root/build/ctest-$1.log"
    ctest --preset "$@" --no-tests=error "${ctest_jobs[@]}" 2>&1 | tee "$log"
    if grep -q "The following tests did not run" "$log"; then
        echo "test.sh: tests of preset $1 did not run (see above)" >&2
        exit 1
    fi
}

step "formatting"
tools/check-format.sh
if [ "$tier" = quick ]; then
    step "native build"
    cmake --preset native -DWIN32_BUILD_DIR="$root/build/win32" > /dev/null
    cmake --build --preset native -j "$jobs"
    step "native tests without Wine or the Windows builds"
    run_tests native -LE 'wine|windows'
    step "quick tier passed in $SECONDS s (before a merge, the whole command: tools/test.sh)"
    exit 0
fi
step "clang-tidy"
JOBS=$jobs tools/check-tidy.sh

step "native build"
# The Wine tests run the Windows builds of build/win32 and build/win64.
cmake --preset native -DWIN32_BUILD_DIR="$root/build/win32" -DWIN64_BUILD_DIR="$root/build/win64"
cmake --build --preset native -j "$jobs"
step "win32 build"
# Its console programs are converted by the native Varnox just built.
cmake --preset win32 -DVARNOX_HOST="$root/build/native/bin/Varnox"
cmake --build --preset win32 -j "$jobs"
step "win64 build"
# The same for 64-bit Windows; its Wine tests run under the 64-bit loader.
cmake --preset win64 -DVARNOX_HOST="$root/build/native/bin/Varnox"
cmake --build --preset win64 -j "$jobs"
step "native and Wine tests"
run_tests native

step "the quick tier in a fresh clone of HEAD"
# What a newcomer's first `tools/test.sh quick` does: no build folder, no
# Windows build. Only committed work is in the clone.
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
git clone -q "$root" "$fresh/clone"
(cd "$fresh/clone" && JOBS=$jobs tools/test.sh quick > "$root/build/fresh-clone-quick.log" 2>&1) || {
    tail -n 60 "$root/build/fresh-clone-quick.log"
    echo "test.sh: the quick tier failed in a fresh clone (log: build/fresh-clone-quick.log)" >&2
    exit 1
}
tail -n 3 "$root/build/fresh-clone-quick.log"
rm -rf "$fresh"

step "Debian's build flags, warnings as errors"
JOBS=$jobs tools/debian-flags-test.sh

step "packages"
JOBS=$jobs tools/package-test.sh

for preset in asan tsan fuzz; do
    step "$preset build and tests"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    run_tests "$preset"
done
step "all tests passed"
