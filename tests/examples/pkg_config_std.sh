#!/usr/bin/env bash
# The pkg-config files leave the language standard to the consumer: with
# each -std the consumer chooses (C++20 and later), __cplusplus is what the
# compiler gives that -std alone, and KeyCodes builds and links with it; an
# older one fails with the headers' own message.
#   pkg_config_std.sh CXX PREFIX EXAMPLE_SOURCE WORKDIR [FLAG...]
# PREFIX is an installed tree of this build; FLAGs go to every compile and
# link (the build's sanitizer flags).
set -euo pipefail
cxx=$1 prefix=$2 source=$3 work=$4
shift 4
pcdir=$(dirname "$(find "$prefix" -name clsconsole-raw.pc -print -quit)")
[ -f "$pcdir/clsconsole-raw.pc" ] || { echo "no clsconsole-raw.pc under $prefix" >&2; exit 1; }
export PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH=
mkdir -p "$work"
fail() { echo "pkg_config_std: $*" >&2; exit 1; }

for v in raw stream banner; do
  ! pkg-config --cflags "clsconsole-$v" | grep -q -- '-std=' ||
    fail "clsconsole-$v sets a language standard: $(pkg-config --cflags "clsconsole-$v")"
done
read -ra cflags <<<"$(pkg-config --cflags clsconsole-raw)"
read -ra libs <<<"$(pkg-config --libs clsconsole-raw)"

cplusplus() { "$cxx" "$@" -dM -E -x c++ /dev/null | awk '$2 == "__cplusplus" { print $3 }'; }
# C++23 is -std=c++2b for compilers that do not know its final name.
latest=c++23
"$cxx" -std=c++23 -E -x c++ /dev/null >/dev/null 2>&1 || latest=c++2b
for std in c++20 gnu++20 "$latest"; do
  want=$(cplusplus -std="$std")
  got=$(cplusplus -std="$std" "${cflags[@]}")
  [ "$got" = "$want" ] || fail "-std=$std with pkg-config's flags gives __cplusplus $got, alone $want"
  "$cxx" -std="$std" "$@" "${cflags[@]}" -o "$work/KeyCodes-$std" "$source/modConsole.cpp" \
      "${libs[@]}" || fail "KeyCodes does not build with -std=$std"
  echo "-std=$std: __cplusplus $got, KeyCodes built"
done
# An older standard is told what the headers need, at their first line.
if out=$("$cxx" -std=gnu++17 "${cflags[@]}" -fsyntax-only "$source/modConsole.cpp" 2>&1); then
  fail "KeyCodes compiles with -std=gnu++17"
fi
grep -q 'headers need C++20 or later' <<<"$out" || fail "-std=gnu++17 gives no word of C++20: $out"
echo "-std=gnu++17: the headers say they need C++20"
