#!/usr/bin/env bash
# Installs one build of the toolkit into a fresh prefix and builds the example
# consumer against that installed tree, as another project would.
#   build_example.sh TOOLKIT_BUILD PREFIX EXAMPLE_SOURCE EXAMPLE_BUILD [CMAKE_ARG...]
set -euo pipefail
toolkit_build=$1 prefix=$2 example_source=$3 example_build=$4
shift 4
rm -rf "$prefix" "$example_build"
cmake --install "$toolkit_build" --prefix "$prefix" >/dev/null
cmake -S "$example_source" -B "$example_build" -DCMAKE_PREFIX_PATH="$prefix" "$@"
cmake --build "$example_build"
