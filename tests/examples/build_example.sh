#!/usr/bin/env bash
# Installs one build of the toolkit into a fresh prefix and builds the example
# consumer against that installed tree, as another project would.
#   build_example.sh TOOLKIT_BUILD PREFIX EXAMPLE_SOURCE EXAMPLE_BUILD [CMAKE_ARG...]
# With TOOLKIT_BUILD "-" the tree installed in PREFIX before is used as it is.
set -euo pipefail
toolkit_build=$1 prefix=$2 example_source=$3 example_build=$4
shift 4
rm -rf "$example_build"
if [ "$toolkit_build" != - ]; then
  rm -rf "$prefix"
  cmake --install "$toolkit_build" --prefix "$prefix" >/dev/null
fi
# The package's folder is named: in a cross build a prefix path loses against
# a clsConsole package installed under mingw-w64's root (the toolchain file's
# CMAKE_FIND_ROOT_PATH, searched first).
config=$(find "$prefix" -name clsConsoleConfig.cmake -print -quit)
[ -n "$config" ] || { echo "no clsConsoleConfig.cmake under $prefix" >&2; exit 1; }
cmake -S "$example_source" -B "$example_build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DclsConsole_DIR="$(dirname "$config")" "$@"
cmake --build "$example_build"
