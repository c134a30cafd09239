#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test: the
# native and Windows (Wine) tests, then the unit and native end-to-end tests
# under AddressSanitizer + UBSan, the control-event tests under
# ThreadSanitizer, and a bounded run of the converter fuzzer. Stops at the
# first failure; ctest fails when a preset finds no test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

step() { printf '\n==== %s ====\n' "$*"; }

step "native build"
cmake --preset native
cmake --build --preset native -j "$jobs"
step "win32 build"
cmake --preset win32
cmake --build --preset win32 -j "$jobs"
step "native and Wine tests"
ctest --preset native --no-tests=error

for preset in asan tsan fuzz; do
    step "$preset build and tests"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" --no-tests=error
done
step "all tests passed"
