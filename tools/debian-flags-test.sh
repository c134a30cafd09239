#!/usr/bin/env bash
# The build a Debian package makes, with its warnings as errors: the compile
# and link flags of dpkg-buildflags with hardening=+all (as debian/rules asks:
# -O2, _FORTIFY_SOURCE=2, the stack protector, relro and bindnow), the
# package's options (the system C++ runtime for varnox, the unit tests against
# the fake platform), and -Werror, which the package's own build leaves out
# so that a newer compiler still builds it. Builds into build/debian-flags
# and runs those unit tests. JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
dir=build/debian-flags
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# CMake reads the flags' variables from the environment only when it first
# configures a folder: given as cache values, they hold on every run.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCLSCONSOLE_CPPFLAGS="$CPPFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DBUILD_TESTING=ON -DUNIT_TESTS_ONLY=ON -DVARNOX_STATIC_CXX_RUNTIME=OFF > "$dir.log" ||
  { cat "$dir.log"; exit 1; }
echo "CPPFLAGS=$CPPFLAGS"
echo "CXXFLAGS=$CXXFLAGS"
echo "LDFLAGS=$LDFLAGS"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --no-tests=error -j "$jobs" --output-on-failure
