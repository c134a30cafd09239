#!/usr/bin/env bash
# The toolkit as its users get it, after tools/test.sh has built and tested
# the presets native and win32:
#   1. a plain Release build without tests (no test dependency looked up),
#      prefix /usr, and its Debian package: contents, lintian;
#   2. a cross build in a folder of another name with only the toolchain file
#      (its Varnox built for the build machine by the build itself);
#   3. the Windows zip of the win32 preset's build: contents, converted .exe;
#   4. the .deb installed for real (dpkg -i, removed again at the end):
#      ulmaro and varnox run from /usr/bin, the example consumer built against
#      the installed package for Linux and for Windows (converted by the
#      installed varnox) and run.
# Needs root for dpkg. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
version=$(sed -n 's/^project(clsConsoleToolkit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$root/build/package-test
rm -rf "$work"
mkdir -p "$work"

step() { printf '\n==== %s ====\n' "$*"; }
fail() { echo "package test: $*" >&2; exit 1; }
# Compares a listing with the expected one, both sorted.
same_list() {
  if ! diff <(sort "$1") <(sort "$2"); then fail "$3 differs from the expected list (< got, > expected)"; fi
}
# The PE subsystem of a Windows executable: 2 windowed, 3 console.
subsystem() {
  i686-w64-mingw32-objdump -p "$1" | awk '$1 == "Subsystem" { print $2 + 0 }'
}

[ "$(id -u)" -eq 0 ] || fail "installs the Debian package with dpkg: run as root"

step "plain Release build, BUILD_TESTING=OFF, prefix /usr"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr
if grep -q '^GTest_DIR' build/release/CMakeCache.txt; then fail "BUILD_TESTING=OFF looked up GoogleTest"; fi
cmake --build build/release -j "$jobs"
(cd build/release && rm -f ./*.deb && cpack -G DEB)
deb=build/release/clsconsole-toolkit_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

step "Debian package contents"
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { print $6 }' > "$work/deb.got"
{
  for c in tobrin dravik ulmaro varnox; do echo "./usr/bin/$c"; done
  for h in clsConsole.h modCarryOn.h modConsole.h modDeclarations.h modText.h; do
    echo "./usr/include/clsConsole/$h"; done
  for v in raw stream banner; do echo "./usr/lib/$triplet/libclsConsole_$v.a"; done
  for f in clsConsoleConfig clsConsoleConfigVersion clsConsoleConvert clsConsoleTargets \
           clsConsoleTargets-release; do echo "./usr/lib/$triplet/cmake/clsConsole/$f.cmake"; done
  for p in man/*.1.in man/*.3.in; do
    n=$(basename "$p" .in); echo "./usr/share/man/man${n##*.}/$n.gz"; done
  echo ./usr/share/doc/clsconsole-toolkit/copyright
  echo ./usr/share/doc/clsconsole-toolkit/changelog.gz
  echo ./usr/share/lintian/overrides/clsconsole-toolkit
} > "$work/deb.expected"
same_list "$work/deb.got" "$work/deb.expected" "dpkg-deb -c"
dpkg-deb -f "$deb" Package Version Section Priority Maintainer Depends
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
head -1 cmake/debian/changelog | grep -qF "($version)" ||
  fail "cmake/debian/changelog does not start with version $version"
echo "contents as expected: $(wc -l < "$work/deb.got") files"

step "lintian"
# Its own remarks are shown; only an error fails (a clean package prints none).
lintian_out=$(lintian --fail-on error "$deb" 2>&1) || {
  printf '%s\n' "$lintian_out"
  fail "lintian found errors"
}
grep -v 'running with root privileges' <<<"$lintian_out" || true
echo "lintian: no errors"

step "cross build with only the toolchain file, no varnox on PATH"
path_without_varnox=$(tr ':' '\n' <<<"$PATH" | while read -r d; do
  [ -n "$d" ] && [ ! -x "$d/varnox" ] && printf '%s:' "$d"; done)
PATH=${path_without_varnox%:} cmake -S . -B "$work/cross" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" | tee "$work/cross.log"
grep -q "Varnox for the build machine: built here" "$work/cross.log" ||
  fail "the toolchain-only cross build did not build its own Varnox"
PATH=${path_without_varnox%:} cmake --build "$work/cross" -j "$jobs"
for p in Tobrin Dravik Ulmaro; do
  [ "$(subsystem "$work/cross/bin/$p.exe")" = 3 ] || fail "$p.exe of the cross build is not a console program"
done
echo "the cross build's Tobrin.exe, Dravik.exe, Ulmaro.exe are console programs"

step "Windows zip"
(cd build/win32 && rm -f ./*.zip && cpack -G ZIP)
zip=build/win32/clsConsoleToolkit-${version}-win32.zip
unzip -Z1 "$zip" | grep -v '/$' > "$work/zip.got"
printf "clsConsoleToolkit-${version}-win32/%s\n" Tobrin.exe Dravik.exe Ulmaro.exe Varnox.exe \
  LICENSE README.txt > "$work/zip.expected"
same_list "$work/zip.got" "$work/zip.expected" "unzip -l"
unzip -l "$zip"
unzip -q "$zip" -d "$work/zip"
for p in Tobrin Dravik Ulmaro; do
  [ "$(subsystem "$work/zip/clsConsoleToolkit-$version-win32/$p.exe")" = 3 ] ||
    fail "$p.exe in the zip is not a console program"
done
[ "$(subsystem "$work/zip/clsConsoleToolkit-$version-win32/Varnox.exe")" = 2 ] ||
  fail "Varnox.exe in the zip is not a windowed program"
grep -q $'\r$' "$work/zip/clsConsoleToolkit-$version-win32/README.txt" ||
  fail "README.txt in the zip has no CR LF line ends"

step "install the Debian package"
remove_package() { dpkg -r clsconsole-toolkit >/dev/null 2>&1 || true; }
trap remove_package EXIT
dpkg -i "$deb"
dpkg -L clsconsole-toolkit | grep -q "^/usr/bin/ulmaro$" || fail "dpkg -L lists no /usr/bin/ulmaro"

step "ulmaro and varnox from /usr/bin"
mkdir -p "$work/run" && cd "$work/run"
XDG_STATE_HOME=$work/state /usr/bin/ulmaro '>' banner.txt
# The command line is upper-cased: a missing banner.txt is created as BANNER.TXT.
printf 'Quimbly\r\n\r\n' | cmp - BANNER.TXT || fail "ulmaro wrote no banner into BANNER.TXT"
echo "BANNER.TXT holds the banner"
log=$work/state/clsConsoleToolkit/Ulmaro.Log
[ -f "$log" ] || fail "the installed ulmaro left no log in \$XDG_STATE_HOME/clsConsoleToolkit"
[ ! -e /usr/bin/Ulmaro.Log ] || fail "the installed ulmaro wrote its log into /usr/bin"
echo "$log:"; cat -v "$log"
cp "$root/build/native/tests/converter/windowed-sample.exe" sample.exe
[ "$(subsystem sample.exe)" = 2 ] || fail "the windowed sample is not windowed"
/usr/bin/varnox sample.exe | tee varnox.out
grep -qx "Varnox: Success -- Converted file to console app." varnox.out || fail "varnox did not convert"
[ "$(subsystem sample.exe)" = 3 ] || fail "varnox left the sample windowed"
cd "$root"

step "example consumer against the installed package"
cmake -S examples/keycodes -B "$work/keycodes-deb" -DCMAKE_BUILD_TYPE=Release
cmake --build "$work/keycodes-deb"
NATIVE_BIN_DIR=$work/keycodes-deb build/native/bin/example_e2e_test --gtest_filter='Builds/KeyCodes.*/native'
# The Windows example: the Windows build's install, converted by the
# installed varnox found on PATH.
cmake --install build/win32 --prefix "$work/installed-win32" >/dev/null
cmake -S examples/keycodes -B "$work/keycodes-deb-win32" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$work/installed-win32" |
  tee "$work/keycodes-win32.log"
cmake --build "$work/keycodes-deb-win32" | tee -a "$work/keycodes-win32.log"
grep -q "Varnox: Success" "$work/keycodes-win32.log" || fail "the installed varnox did not convert KeyCodes.exe"
[ "$(subsystem "$work/keycodes-deb-win32/KeyCodes.exe")" = 3 ] || fail "KeyCodes.exe is not a console program"

step "remove the Debian package"
trap - EXIT
dpkg -r clsconsole-toolkit
[ ! -e /usr/bin/ulmaro ] || fail "dpkg -r left /usr/bin/ulmaro"
step "package tests passed"
