#!/usr/bin/env bash
# Builds the four programs (nothing else: no tests, no Windows build) and
# starts Tobrin in this terminal; the arguments go to Tobrin.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build
cmake --preset programs >/dev/null
cmake --build --preset programs >/dev/null
exec build/programs/bin/Tobrin "$@"
