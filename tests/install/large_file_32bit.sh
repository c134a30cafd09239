#!/usr/bin/env bash
# A 32-bit varnox (the converter alone, cmake/host-varnox, built with the
# i386 compiler CXX32) reads files of more than 2 GiB and 4 GiB: sparse copies
# of a sample grown to those sizes print as the build's own varnox prints
# them, and so does the sample as it is.
#   large_file_32bit.sh CXX32 NATIVE_VARNOX SOURCE BUILD SAMPLE
set -euo pipefail
cxx32=$1 native=$2 source=$3 build=$4 sample=$5
rm -rf "$build"
mkdir -p "$build"
cmake -S "$source/cmake/host-varnox" -B "$build/varnox32" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx32" -DCMAKE_C_COMPILER="${cxx32%g++}gcc" \
  -DCONVERTER_SOURCE_DIR="$source/converter" -DSHARED_SOURCE_DIR="$source/shared" > "$build/configure.log"
cmake --build "$build/varnox32" > "$build/build.log"
varnox32=$build/varnox32/bin/Varnox
file -L "$varnox32" | grep -q 'ELF 32-bit' || { file -L "$varnox32"; echo "not a 32-bit program" >&2; exit 1; }
# Sizes around the two limits of 32-bit offsets: 2 GiB (signed) and 4 GiB.
for size in keep 3G 5G; do
  file=$build/sample-$size.exe
  cp "$sample" "$file"
  [ "$size" = keep ] || truncate -s "$size" "$file"
  expected=$("$native" --print --headers-only "$file")
  got=$("$varnox32" --print --headers-only "$file") || { echo "$size: the 32-bit varnox failed: $got" >&2; exit 1; }
  [ "$got" = "$expected" ] || { printf '%s: 32-bit\n%s\nnative\n%s\n' "$size" "$got" "$expected" >&2; exit 1; }
  echo "$(stat -c %s "$file") bytes: the 32-bit varnox prints as the native one"
  rm -f "$file"
done
