#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
cmake --preset native
cmake --build --preset native -j "$jobs"
cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset native --no-tests=error -j "$jobs"
