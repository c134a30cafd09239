#!/usr/bin/env bash
# Builds the native programs and starts Tobrin in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" >/dev/null
exec build/native/bin/Tobrin "$@"
