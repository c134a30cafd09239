#!/usr/bin/env bash
# Builds the README's Hello, as the README shows it (hello.cpp and its
# CMakeLists.txt, written to HELLO_BUILD.source), against the tree that
# build_example.sh installed in PREFIX.
#   build_readme_hello.sh README PREFIX HELLO_BUILD [CMAKE_ARG...]
set -euo pipefail
readme=$1 prefix=$2 build=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$build.source"
"$here/../../tools/extract-examples.sh" readme "$readme" "$build.source" >/dev/null
[ -f "$build.source/hello.cpp" ] && [ -f "$build.source/CMakeLists.txt" ] ||
  { echo "the README shows no hello.cpp and CMakeLists.txt" >&2; exit 1; }
exec "$here/build_example.sh" - "$prefix" "$build.source" "$build" "$@"
