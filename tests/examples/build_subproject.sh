#!/usr/bin/env bash
# Configures and builds the consumer project (tests/examples/subproject),
# which takes the toolkit's source folder as a subproject, and checks that the
# toolkit looked up and configured nothing of its own tests.
#   build_subproject.sh TOOLKIT_SOURCE BUILD add_subdirectory|fetchcontent [CMAKE_ARG...]
set -euo pipefail
source=$1 build=$2 way=$3
shift 3
fetch=OFF
[ "$way" = fetchcontent ] && fetch=ON
rm -rf "$build"
cmake -S "$(dirname "$0")/subproject" -B "$build" -DCLSCONSOLE_SOURCE="$source" \
      -DCLSCONSOLE_FETCH=$fetch "$@"
if grep -E '^(GTest_DIR|VTERM_|BUILD_TESTING)' "$build/CMakeCache.txt"; then
  echo "the toolkit as a subproject looked up its tests' needs (above)" >&2
  exit 1
fi
if [ -n "$(find "$build" -path '*/tests/*' -name CTestTestfile.cmake -print -quit)" ]; then
  echo "the toolkit as a subproject configured its tests" >&2
  exit 1
fi
cmake --build "$build"
# A Windows build: the program linked windowed is marked a console program.
if [ -f "$build/PressKey.exe" ]; then
  headers=$(i686-w64-mingw32-objdump -p "$build/PressKey.exe")
  grep -q '^Subsystem.*(Windows CUI)' <<<"$headers" ||
    { echo "PressKey.exe is not a console program" >&2; exit 1; }
  echo "PressKey.exe: a console program"
fi
