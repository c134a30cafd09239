#!/usr/bin/env bash
# The toolkit as its users get it, after tools/test.sh has built and tested
# the presets native, win32 and win64 (their builds give the example test
# binary, the windowed sample and the Windows builds):
#   1. the Debian source package built twice with `dpkg-buildpackage -us -uc
#      -b`, each time from a clean copy of the tracked files in a folder of
#      another name and the same SOURCE_DATE_EPOCH, the second with nocheck
#      (DEB_BUILD_OPTIONS and the build profile): identical .deb files, the
#      unit tests run by the first build only, the packages' contents and
#      fields as expected, lintian -I -E --pedantic without a tag; the i386
#      cross build (dpkg-buildpackage -a i386), lintian without a tag, its
#      varnox on a file of 3 GiB;
#      the release before the varnox package (1.0.0) built, for step 4;
#   2. a cross build with only the toolchain file and no varnox on PATH (its
#      Varnox built for the build machine by the build itself);
#   3. the Windows zips of the win32 and win64 presets' builds: contents,
#      subsystems, CR LF;
#   4. the packages installed for real (dpkg -i, over clsconsole-tools
#      1.0.0 when none was installed before): hardening-check on every
#      installed executable; ulmaro and varnox from /usr/bin; the
#      documentation's programs (the example of clsConsole(3), the README's
#      Hello) extracted from the installed manual page and the README, built
#      with CMake and with pkg-config against the installed package and for
#      Windows, from the developer kit and from the installed
#      libclsconsole-mingw-w64-dev, 32-bit and 64-bit, and run in a
#      pseudo-terminal (the Windows builds under Wine, the 64-bit ones under
#      its 64-bit loader in a prefix of their own); the package's own test
#      (debian/tests) run with autopkgtest on this machine (-- null);
#   5. the packages it installed removed, those that were installed before
#      put back, and their files under /usr as the test found them.
# Needs root for dpkg. Stops at the first failure; step 5 runs all the same.
# JOBS sets the parallel jobs of the builds (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
version=$(sed -n 's/^project(clsConsoleToolkit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$root/build/package-test
example_test=$root/build/native/bin/example_e2e_test

step() { printf '\n==== %s ====\n' "$*"; }
fail() { echo "package test: $*" >&2; exit 1; }
# Compares a listing with the expected one, both sorted.
same_list() {
  if ! diff <(sort "$1") <(sort "$2"); then fail "$3 differs from the expected list (< got, > expected)"; fi
}
# The PE subsystem of a Windows executable: 2 windowed, 3 console. The i686
# objdump reads PE32 files only, the x86_64 one the 64-bit ones.
subsystem() {
  { i686-w64-mingw32-objdump -p "$1" 2>/dev/null || x86_64-w64-mingw32-objdump -p "$1"; } |
    awk '$1 == "Subsystem" { print $2 + 0 }'
}

[ "$(id -u)" -eq 0 ] || fail "installs the Debian packages with dpkg: run as root"
[ -x "$example_test" ] || fail "no $example_test: build the native preset first (tools/test.sh does)"
[ -d build/win32 ] || fail "no build/win32: build the win32 preset first (tools/test.sh does)"
[ -d build/win64 ] || fail "no build/win64: build the win64 preset first (tools/test.sh does)"
rm -rf "$work"
mkdir -p "$work"

# --- 1. The Debian source package ----------------------------------------------
step "Debian source package: one version"
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog's version $changelog_version is not CMakeLists.txt's project(VERSION) $version"
echo "debian/changelog and CMakeLists.txt: $version"

# A clean copy: the files git tracks, as the work tree holds them.
clean_copy() {
  mkdir -p "$1"
  git ls-files -z | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
  done | tar --null --no-recursion -T - -cf - | tar -xf - -C "$1"
}
epoch=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
# build_package DIR LOG [nocheck]
build_package() {
  local dir=$1 log=$2 options="parallel=$jobs" profiles=()
  if [ "${3:-}" = nocheck ]; then options+=" nocheck"; profiles=(-Pnocheck); fi
  clean_copy "$dir"
  if ! (cd "$dir" && SOURCE_DATE_EPOCH=$epoch DEB_BUILD_OPTIONS="$options" \
          dpkg-buildpackage -us -uc -b "${profiles[@]}") > "$log" 2>&1; then
    tail -n 40 "$log"
    fail "dpkg-buildpackage failed in $dir (whole log: $log)"
  fi
}
debs=(clsconsole-tools varnox libclsconsole-dev clsconsole-tools-dbgsym varnox-dbgsym
      libclsconsole-mingw-w64-dev)
deb_name() {
  if [ "$1" = libclsconsole-mingw-w64-dev ]; then echo "${1}_${version}_all.deb"; else echo "${1}_${version}_$arch.deb"; fi
}
deb_of() { echo "$work/a/$(deb_name "$1")"; }
step "dpkg-buildpackage -us -uc -b, twice, in folders of other names, the second with nocheck"
start=$SECONDS
build_package "$work/a/clsconsole-toolkit-$version" "$work/build-a.log"
build_package "$work/b/elsewhere/src" "$work/build-b.log" nocheck
echo "two builds in $((SECONDS - start)) s (jobs: $jobs)"
for p in "${debs[@]}"; do
  [ -f "$(deb_of "$p")" ] || fail "no $(deb_of "$p")"
  cmp "$(deb_of "$p")" "$work/b/elsewhere/$(deb_name "$p")" ||
    fail "$(deb_name "$p") differs between the two builds: not reproducible"
done
echo "reproducible: the two builds' ${debs[*]} are identical"
obj=$work/a/clsconsole-toolkit-$version/obj-$triplet
# dh_auto_test ran the unit tests in the first build; the nocheck build
# neither built them nor looked up GoogleTest.
grep -q '^GTest_DIR:PATH=' "$obj/CMakeCache.txt" || fail "the package's build did not find GoogleTest"
unit_tests=$(grep -E '^[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$work/build-a.log") ||
  fail "dh_auto_test did not run the unit tests (see $work/build-a.log)"
echo "dh_auto_test: $unit_tests"
if grep -q '^GTest_DIR' "$work/b/elsewhere/src/obj-$triplet/CMakeCache.txt" ||
   grep -q 'tests passed' "$work/build-b.log"; then
  fail "the nocheck build built or ran tests (see $work/build-b.log)"
fi
echo "nocheck: no test built or run"
# The install's manifest names what was installed (into debian/tmp; the
# Windows libraries' build has a manifest of its own, and the toolchain file).
staged=$work/a/clsconsole-toolkit-$version/debian/tmp
(cd "$staged" && find . -type f | sed 's|^\.||') |
  grep -v -e '^/usr/i686-w64-mingw32/' -e '^/usr/x86_64-w64-mingw32/' \
    -e '^/usr/share/libclsconsole-mingw-w64-dev/' > "$work/staged.got"
{ cat "$obj/install_manifest.txt"; echo; } | sed '/^$/d' > "$work/manifest.got"
same_list "$work/manifest.got" "$work/staged.got" "install_manifest.txt (the files the install made)"
manifest_files=$(wc -l < "$work/manifest.got")
echo "install_manifest.txt: the $manifest_files installed files"

step "the packages' contents"
listing() { dpkg-deb -c "$1" | awk '$6 !~ /\/$/ { print $6 }'; }
pages() { for p in man/*."$1".in; do n=$(basename "$p" .in); echo "./usr/share/man/man$1/$n.gz"; done; }
# One library tree of a -dev package: its headers below INCLUDE, the three
# variants and their pkg-config files below LIB, and the CMake package whose
# targets file for CONFIG (none, release) is installed.
library_tree() {
  local include=$1 lib=$2 config=$3 h v f
  for h in clsConsole.h modCarryOn.h modConsole.h modDeclarations.h modText.h; do
    echo "$include/clsConsole/$h"; done
  for v in raw stream banner; do
    echo "$lib/libclsConsole_$v.a"
    echo "$lib/pkgconfig/clsconsole-$v.pc"
  done
  for f in clsConsoleConfig clsConsoleConfigVersion clsConsoleConvert clsConsoleTargets \
           "clsConsoleTargets-$config"; do echo "$lib/cmake/clsConsole/$f.cmake"; done
}
listing "$(deb_of clsconsole-tools)" > "$work/tools.got"
{
  for c in tobrin dravik ulmaro; do echo "./usr/bin/$c"; done
  pages 1 | grep -v /varnox.1.gz
  echo ./usr/share/doc/clsconsole-tools/copyright
  echo ./usr/share/doc/clsconsole-tools/changelog.gz
} > "$work/tools.expected"
same_list "$work/tools.got" "$work/tools.expected" "clsconsole-tools"
listing "$(deb_of varnox)" > "$work/varnox.got"
printf './usr/%s\n' bin/varnox share/man/man1/varnox.1.gz share/doc/varnox/copyright \
  share/doc/varnox/changelog.gz share/lintian/overrides/varnox > "$work/varnox.expected"
same_list "$work/varnox.got" "$work/varnox.expected" "varnox"
listing "$(deb_of libclsconsole-dev)" > "$work/dev.got"
{
  library_tree ./usr/include "./usr/lib/$triplet" none
  pages 3
  echo ./usr/share/doc/libclsconsole-dev/copyright
  echo ./usr/share/doc/libclsconsole-dev/changelog.gz
  echo ./usr/share/doc/libclsconsole-dev/examples/keycodes/CMakeLists.txt
  echo ./usr/share/doc/libclsconsole-dev/examples/keycodes/modConsole.cpp
} > "$work/dev.expected"
same_list "$work/dev.got" "$work/dev.expected" "libclsconsole-dev"
listing "$(deb_of libclsconsole-mingw-w64-dev)" > "$work/mingw.got"
{
  for cpu in i686 x86_64; do
    library_tree "./usr/$cpu-w64-mingw32/include" "./usr/$cpu-w64-mingw32/lib" release
    echo "./usr/share/libclsconsole-mingw-w64-dev/mingw-$cpu.cmake"
  done
  echo ./usr/share/doc/libclsconsole-mingw-w64-dev/copyright
  echo ./usr/share/doc/libclsconsole-mingw-w64-dev/changelog.gz
  echo ./usr/share/lintian/overrides/libclsconsole-mingw-w64-dev
} > "$work/mingw.expected"
same_list "$work/mingw.got" "$work/mingw.expected" "libclsconsole-mingw-w64-dev"
# The commands are stripped, their debug information is in the -dbgsym
# package under their build ids, and the static libraries carry none.
dpkg-deb -x "$(deb_of clsconsole-tools)" "$work/tools"
dpkg-deb -x "$(deb_of varnox)" "$work/tools"
dpkg-deb -x "$(deb_of libclsconsole-dev)" "$work/dev"
for c in tobrin dravik ulmaro varnox; do
  dbgsym=clsconsole-tools-dbgsym
  [ $c = varnox ] && dbgsym=varnox-dbgsym
  exe=$work/tools/usr/bin/$c
  if readelf -S "$exe" | grep -q '\.debug_info'; then fail "/usr/bin/$c is not stripped"; fi
  id=$(readelf -n "$exe" | awk '/Build ID:/ { print $3 }')
  grep -qx "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$(listing "$(deb_of $dbgsym)")" ||
    fail "$dbgsym has no debug information for /usr/bin/$c (build id $id)"
done
for v in raw stream banner; do
  if readelf -S "$work/dev/usr/lib/$triplet/libclsConsole_$v.a" | grep -q '\.debug_info'; then
    fail "libclsConsole_$v.a carries debug information"
  fi
done
echo "commands stripped, their debug information in the -dbgsym packages; libraries without"
for p in "${debs[@]}"; do
  deb=$(deb_of "$p")
  dpkg-deb -f "$deb" Package Version Architecture Multi-Arch Section Priority Maintainer Depends |
    sed 's/^/  /'
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$p's version is not $version"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "clsConsole toolkit authors <maintainers@clsconsole.invalid>" ] ||
    fail "$p's maintainer is not the toolkit's"
done
for p in clsconsole-tools varnox; do
  [ "$(dpkg-deb -f "$(deb_of $p)" Section)" = utils ] || fail "$p is not in utils"
done
for p in libclsconsole-dev libclsconsole-mingw-w64-dev; do
  [ "$(dpkg-deb -f "$(deb_of "$p")" Section)" = libdevel ] || fail "$p is not in libdevel"
done
dpkg-deb -f "$(deb_of clsconsole-tools)" Depends | grep -q 'libc6' ||
  fail "clsconsole-tools' Depends do not come from the programs' shared libraries"
# No embedded copy of the C++ runtime: varnox links the system's.
dpkg-deb -f "$(deb_of varnox)" Depends | grep -q 'libstdc++6' ||
  fail "varnox does not depend on libstdc++6"
# The libcrypto that varnox loads (dlopen): the package of the library that
# libssl-dev's link leads to, as its shlibs file names it.
crypto=$(debian/dlopen-depends "$triplet" libcrypto.so)
dpkg-deb -f "$(deb_of varnox)" Depends | grep -qF "$crypto" ||
  fail "varnox does not depend on $crypto, libcrypto's package"
dpkg-deb -f "$(deb_of clsconsole-tools)" Depends | grep -qF "varnox (= $version)" ||
  fail "clsconsole-tools does not depend on varnox (= $version)"
readelf -d "$work/tools/usr/bin/varnox" | grep -q 'NEEDED.*\[libstdc++\.so\.6\]' ||
  fail "/usr/bin/varnox does not link the system's libstdc++"
# The developer kit's CMake package needs varnox to configure a program.
[ "$(dpkg-deb -f "$(deb_of libclsconsole-mingw-w64-dev)" Depends)" = varnox ] ||
  fail "libclsconsole-mingw-w64-dev does not depend on varnox alone"
# varnox left clsconsole-tools in 1.1.0: it takes over the file from an older one.
for p in "${debs[@]}"; do
  fields=$(dpkg-deb -f "$(deb_of "$p")" Conflicts Breaks Replaces)
  expected=""
  [ "$p" = varnox ] && expected=$'Breaks: clsconsole-tools (<< 1.1.0~)\nReplaces: clsconsole-tools (<< 1.1.0~)'
  [ "$fields" = "$expected" ] || fail "$p: Conflicts, Breaks, Replaces are '$fields', not '$expected'"
done
echo "varnox links libstdc++.so.6 and depends on $crypto; the mingw package on varnox alone;"
echo "varnox Breaks and Replaces clsconsole-tools (<< 1.1.0~), no other Conflicts, Breaks, Replaces"
echo "sizes (file, installed):"
for p in "${debs[@]}"; do
  printf '  %-28s %8s bytes  %6s KiB\n' "$p" "$(stat -c %s "$(deb_of "$p")")" \
    "$(dpkg-deb -f "$(deb_of "$p")" Installed-Size)"
done

step "lintian -I -E --pedantic"
changes=$work/a/clsconsole-toolkit_${version}_$arch.changes
lintian_status=0
lintian_out=$(lintian -I -E --pedantic --fail-on error,warning,info,pedantic "$changes" 2>&1) ||
  lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports tags (above)"
echo "lintian: no tag; overridden: $(grep -h "^[a-z]" debian/*.lintian-overrides | sed "s/ \[[^]]*\]:/:/" | cut -d" " -f2 | sort | uniq -c | xargs)"

# --- 1b. The i386 cross build ----------------------------------------------------
step "dpkg-buildpackage -a i386 -us -uc -b (cross), lintian, large files"
# The build machine's tools (cmake, the mingw-w64 compilers: :native) and the
# i386 libraries (libssl-dev:i386, libgtest-dev:i386) with
# crossbuild-essential-i386, as tools/install-deps.sh installs them.
cross_dir=$work/cross-i386/clsconsole-toolkit-$version
clean_copy "$cross_dir"
if ! (cd "$cross_dir" && SOURCE_DATE_EPOCH=$epoch DEB_BUILD_OPTIONS="parallel=$jobs" \
        dpkg-buildpackage -a i386 -us -uc -b) > "$work/build-i386.log" 2>&1; then
  tail -n 40 "$work/build-i386.log"
  fail "the i386 cross build failed (whole log: $work/build-i386.log)"
fi
cross_changes=$work/cross-i386/clsconsole-toolkit_${version}_i386.changes
# No tag: binary-file-built-without-LFS-support among them.
lintian_status=0
lintian_out=$(lintian -I -E --pedantic --fail-on error,warning,info,pedantic "$cross_changes" 2>&1) ||
  lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports tags for the i386 cross build (above)"
# The i386 varnox reads a file of 3 GiB (a sparse copy of the sample).
dpkg-deb -x "$work/cross-i386/varnox_${version}_i386.deb" "$work/cross-i386/root"
cp "$root/build/native/tests/converter/windowed-sample.exe" "$work/cross-i386/large.exe"
truncate -s 3G "$work/cross-i386/large.exe"
"$work/cross-i386/root/usr/bin/varnox" --print --headers-only "$work/cross-i386/large.exe" > /dev/null ||
  fail "the i386 varnox cannot print a file of 3 GiB"
rm -f "$work/cross-i386/large.exe"
echo "the i386 cross build: lintian without a tag; its varnox prints a file of 3 GiB"

# --- 1c. The release before varnox's own package ---------------------------------
step "the release before the varnox package, for the upgrade"
# The tree as it was before the changelog's 1.1.0 entry came: its
# clsconsole-tools holds /usr/bin/varnox, which the varnox package takes over.
split_commit=$(git log -1 --format=%H -S'clsconsole-toolkit (1.1.0)' -- debian/changelog)
[ -n "$split_commit" ] || fail "no commit adds the changelog's 1.1.0 entry"
previous=$work/previous/src
mkdir -p "$previous"
git archive "$split_commit^" | tar -x -C "$previous"
previous_version=$(dpkg-parsechangelog -l "$previous/debian/changelog" -S Version)
[ "$previous_version" = 1.0.0 ] || fail "the release before the split is $previous_version, not 1.0.0"
if ! (cd "$previous" && SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp) \
        DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -us -uc -B -Pnocheck) \
        > "$work/build-previous.log" 2>&1; then
  tail -n 40 "$work/build-previous.log"
  fail "the 1.0.0 build failed (whole log: $work/build-previous.log)"
fi
previous_tools=$work/previous/clsconsole-tools_1.0.0_$arch.deb
grep -q ' \./usr/bin/varnox$' <<<"$(dpkg-deb -c "$previous_tools")" || fail "1.0.0's clsconsole-tools has no varnox"
echo "clsconsole-tools 1.0.0 (with /usr/bin/varnox) built from $(git rev-parse --short "$split_commit^")"

# --- 2. Cross build with the toolchain file alone --------------------------------
step "cross build with only the toolchain file, no varnox on PATH"
# PATH with every other program: a folder that holds a varnox (also through a
# link such as /bin -> /usr/bin) is replaced by one of links to the rest.
path_without_varnox() {
  local -A seen=()
  local dirs dir real shadow out="" n=0
  IFS=: read -ra dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    [ -n "$dir" ] && [ -d "$dir" ] || continue
    real=$(readlink -f "$dir")
    [ -z "${seen[$real]:-}" ] || continue
    seen[$real]=1
    if [ -e "$real/varnox" ]; then
      shadow=$work/path/$n
      n=$((n + 1))
      mkdir -p "$shadow"
      find "$real" -mindepth 1 -maxdepth 1 ! -name varnox -print0 | xargs -0 -r ln -s -t "$shadow"
      out+="$shadow:"
    else
      out+="$real:"
    fi
  done
  printf '%s' "${out%:}"
}
cross_path=$(path_without_varnox)
if PATH=$cross_path command -v varnox >/dev/null; then fail "a varnox is left on the cross build's PATH"; fi
PATH=$cross_path cmake -S . -B "$work/cross" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" > "$work/cross.log"
grep -q "Varnox for the build machine: built here" "$work/cross.log" ||
  { cat "$work/cross.log"; fail "the toolchain-only cross build did not build its own Varnox"; }
PATH=$cross_path cmake --build "$work/cross" -j "$jobs" >> "$work/cross.log"
for p in Tobrin Dravik Ulmaro; do
  [ "$(subsystem "$work/cross/bin/$p.exe")" = 3 ] || fail "$p.exe of the cross build is not a console program"
done
echo "the cross build made its own Varnox; its Tobrin.exe, Dravik.exe, Ulmaro.exe are console programs"

# --- 3. The Windows zips -------------------------------------------------------------
step "Windows zips"
# windows_zips ARCH CPU: the zips of build/ARCH, unpacked under $work/zip;
# the 64-bit kit carries the x86_64 toolchain file.
windows_zips() {
  local arch=$1 cpu=$2 zip kit_zip programs p readme
  (cd "build/$arch" && rm -f ./*.zip && cpack > /dev/null && cpack --config CPackDevKitConfig.cmake > /dev/null)
  zip=build/$arch/clsConsoleToolkit-$version-$arch.zip
  kit_zip=build/$arch/clsConsoleToolkit-$version-$arch-dev.zip
  unzip -Z1 "$zip" | grep -v '/$' > "$work/zip-$arch.got"
  printf "clsConsoleToolkit-$version-$arch/%s\n" Tobrin.exe Dravik.exe Ulmaro.exe Varnox.exe \
    LICENSE README.txt > "$work/zip-$arch.expected"
  same_list "$work/zip-$arch.got" "$work/zip-$arch.expected" "the programs' zip ($arch)"
  unzip -Z1 "$kit_zip" | grep -v '/$' > "$work/kit-$arch.got"
  {
    for h in clsConsole.h modCarryOn.h modConsole.h modDeclarations.h modText.h; do
      echo "include/clsConsole/$h"; done
    for v in raw stream banner; do echo "lib/libclsConsole_$v.a"; echo "lib/pkgconfig/clsconsole-$v.pc"; done
    for f in clsConsoleConfig clsConsoleConfigVersion clsConsoleConvert clsConsoleTargets \
             clsConsoleTargets-release; do echo "lib/cmake/clsConsole/$f.cmake"; done
    printf '%s\n' LICENSE README.txt "mingw-$cpu.cmake"
  } | sed "s|^|clsConsoleToolkit-$version-$arch-dev/|" > "$work/kit-$arch.expected"
  same_list "$work/kit-$arch.got" "$work/kit-$arch.expected" "the developer kit's zip ($arch)"
  unzip -q "$zip" -d "$work/zip"
  unzip -q "$kit_zip" -d "$work/zip"
  programs=$work/zip/clsConsoleToolkit-$version-$arch
  for p in Tobrin Dravik Ulmaro; do
    [ "$(subsystem "$programs/$p.exe")" = 3 ] || fail "$p.exe in the $arch zip is not a console program"
  done
  [ "$(subsystem "$programs/Varnox.exe")" = 2 ] || fail "Varnox.exe in the $arch zip is not a windowed program"
  for readme in "$programs/README.txt" "$work/zip/clsConsoleToolkit-$version-$arch-dev/README.txt"; do
    if grep -qv $'\r$' "$readme"; then fail "$readme has lines without CR LF"; fi
  done
  ls -l "$zip" "$kit_zip"
}
windows_zips win32 i686
windows_zips win64 x86_64
# The 64-bit programs are PE32+ for x86-64.
for p in Tobrin Dravik Ulmaro Varnox; do
  file "$work/zip/clsConsoleToolkit-$version-win64/$p.exe" | grep -q 'PE32+ executable.*x86-64' ||
    fail "$p.exe in the win64 zip is not a 64-bit program"
done
kit=$work/zip/clsConsoleToolkit-$version-win32-dev
kit64=$work/zip/clsConsoleToolkit-$version-win64-dev

# --- 4. Installed ---------------------------------------------------------------------
step "install the Debian packages"
related=(clsconsole-toolkit clsconsole-tools varnox libclsconsole-dev clsconsole-tools-dbgsym varnox-dbgsym
         libclsconsole-mingw-w64-dev)
installing=(clsconsole-tools varnox libclsconsole-dev libclsconsole-mingw-w64-dev)
state_of() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }
preinstalled=()
for p in "${related[@]}"; do
  case "$(state_of "$p")" in
    installed) preinstalled+=("$p") ;;
    "" | not-installed | config-files) ;;
    *) fail "package $p is in state $(state_of "$p"): settle it first (dpkg --configure -a)" ;;
  esac
done
# Each file these packages have or had, as found: type, mode, size, content.
file_state() {
  local path
  while IFS= read -r path; do
    if [ -L "$path" ]; then echo "$path link $(readlink "$path")"
    elif [ -d "$path" ]; then :
    elif [ -f "$path" ]; then echo "$path $(stat -c '%a %s' "$path") $(sha256sum < "$path" | cut -c1-64)"
    else echo "$path absent"
    fi
  done < <(sort -u "$work/paths")
}
package_states() {
  for p in "${related[@]}"; do echo "$p $(state_of "$p") $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)"; done
}
for p in "${installing[@]}"; do listing "$(deb_of "$p")" | sed 's|^\.||'; done > "$work/paths"
for p in "${preinstalled[@]}"; do dpkg-query -L "$p" >> "$work/paths"; done
file_state > "$work/files.before"
package_states > "$work/packages.before"
mkdir -p "$work/saved"
for p in "${preinstalled[@]}"; do
  echo "installed before the test: $p $(dpkg-query -W -f='${Version}' "$p"); kept as a .deb to put back"
  (cd "$work/saved" && dpkg-repack "$p" > /dev/null)
done
wine_env=(WINEPREFIX="$root/build/native/wineprefix" WINEDEBUG=-all WINEARCH=win32
          WINE_COMMAND="$root/tests/wine/wine.sh" WINE_LOADER=wine
          "WINEDLLOVERRIDES=mscoree=d;mshtml=d")
# The 64-bit builds run under Wine's 64-bit loader in a prefix of their own.
wine64_env=(WINEPREFIX="$root/build/native/wineprefix64" WINEDEBUG=-all WINEARCH=win64
            "WINEDLLOVERRIDES=mscoree=d;mshtml=d" WINE_COMMAND="$root/tests/wine/wine.sh"
            WINE_LOADER=/usr/lib/wine/wine64)
wine_started=no
# Step 5, however the test ends.
put_back() {
  local status=$? p
  trap - EXIT
  set +e
  step "remove what the test installed, put back what was there"
  [ "$wine_started" = yes ] && env "${wine_env[@]}" "$root/tests/wine/prefix.sh" cleanup "$root/build/native/wineprefix"
  [ "$wine_started" = yes ] &&
    env "${wine64_env[@]}" "$root/tests/wine/prefix.sh" cleanup "$root/build/native/wineprefix64" win64
  for p in clsconsole-tools-dbgsym varnox-dbgsym libclsconsole-mingw-w64-dev libclsconsole-dev \
           clsconsole-tools varnox; do
    if [ "$(state_of "$p")" = installed ] && [[ " ${preinstalled[*]} " != *" $p "* ]]; then
      dpkg --purge "$p" > /dev/null && echo "removed $p"
    fi
  done
  if compgen -G "$work/saved/*.deb" > /dev/null; then
    dpkg -i "$work/saved"/*.deb > /dev/null && echo "put back: ${preinstalled[*]}"
  fi
  if ! diff "$work/packages.before" <(package_states); then
    echo "package test: the packages' states differ from before (< before, > now)" >&2
    status=1
  fi
  if ! diff "$work/files.before" <(file_state); then
    echo "package test: files under /usr differ from before the test (< before, > now)" >&2
    status=1
  fi
  if [ $status -eq 0 ]; then
    echo "the packages and their files as before the test"
    step "package tests passed"
  fi
  exit $status
}
trap put_back EXIT
# Over clsconsole-tools 1.0.0, which held /usr/bin/varnox, unless the
# machine had the packages already: the new varnox takes the file over
# (Replaces), the old clsconsole-tools is upgraded (Breaks; apt orders it so,
# dpkg -i needs --auto-deconfigure).
if [ ${#preinstalled[@]} -eq 0 ]; then
  dpkg -i "$previous_tools" > /dev/null
  [ "$(dpkg-query -S /usr/bin/varnox)" = "clsconsole-tools: /usr/bin/varnox" ] ||
    fail "clsconsole-tools 1.0.0 does not own /usr/bin/varnox"
  echo "installed clsconsole-tools 1.0.0, which owns /usr/bin/varnox"
fi
dpkg -i --auto-deconfigure $(for p in "${installing[@]}"; do deb_of "$p"; done)
[ "$(dpkg-query -S /usr/bin/varnox)" = "varnox: /usr/bin/varnox" ] ||
  fail "/usr/bin/varnox does not belong to the varnox package after the upgrade"
echo "/usr/bin/varnox belongs to varnox $version"

step "hardening-check on every installed executable"
# Control-flow protection (IBT, SHSTK) is not asked for: Debian 12's
# hardening=+all has no such flag, and its C library's start files carry no
# such property, which every object of a program would need.
executables=()
while IFS= read -r file; do
  [ -f "$file" ] && [ -x "$file" ] && [ "$(head -c 4 "$file")" = $'\x7fELF' ] && executables+=("$file")
done < <(dpkg-query -L "${installing[@]}")
[ ${#executables[@]} -eq 4 ] || fail "expected 4 installed executables, found: ${executables[*]}"
hardening-check --nocfprotection "${executables[@]}" || fail "hardening-check failed (above)"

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
# The failure line that varnox(1) quotes.
varnox_status=0
/usr/bin/varnox nothere.exe 2> varnox.err > /dev/null || varnox_status=$?
[ "$varnox_status" -eq 1 ] && [ "$(cat varnox.err)" = "Varnox: The file, nothere.exe, does not exist." ] ||
  fail "varnox nothere.exe: status $varnox_status, '$(cat varnox.err)'"
echo "varnox nothere.exe: $(cat varnox.err)"
cd "$root"

step "the documentation's programs, extracted"
for page in $(dpkg-query -L "${installing[@]}" | grep '^/usr/share/man/.*\.gz$'); do
  if zcat "$page" | grep -q '@[A-Z_]*@'; then fail "$page holds a placeholder of its template"; fi
done
doc=/usr/share/doc/libclsconsole-dev/examples/keycodes
tools/extract-examples.sh man /usr/share/man/man3/clsConsole.3.gz "$work/keycodes"
for f in modConsole.cpp CMakeLists.txt; do
  cmp "$work/keycodes/$f" "$doc/$f" || fail "clsConsole(3) shows another $f than $doc"
done
tools/extract-examples.sh readme README.md "$work/hello"
[ -f "$work/hello/hello.cpp" ] && [ -f "$work/hello/CMakeLists.txt" ] ||
  fail "the README shows no hello.cpp and CMakeLists.txt"

# build_all NAME SOURCE: NAME built from the folder SOURCE (its CMakeLists.txt
# and its one .cpp) ten ways, into $work/NAME-<way>: cmake and pc (pkg-config)
# against the installed libclsconsole-dev; win32-kit-cmake and win32-kit-pc
# from the developer kit; win32-deb-cmake and win32-deb-pc against the
# installed libclsconsole-mingw-w64-dev; the same four for win64. The
# installed varnox converts the Windows builds.
windows_ways=(win32-kit-cmake win32-kit-pc win32-deb-cmake win32-deb-pc)
windows64_ways=(win64-kit-cmake win64-kit-pc win64-deb-cmake win64-deb-pc)
build_all() {
  local name=$1 source=$2 cpp
  cpp=$(find "$source" -maxdepth 1 -name '*.cpp')
  echo "-- $name: CMake, libclsconsole-dev"
  cmake -S "$source" -B "$work/$name-cmake" -DCMAKE_BUILD_TYPE=Release > "$work/$name-cmake.log"
  grep -qx "clsConsole_DIR:PATH=/usr/lib/$triplet/cmake/clsConsole" "$work/$name-cmake/CMakeCache.txt" ||
    fail "$name's CMake build did not find the installed clsConsole package"
  cmake --build "$work/$name-cmake" >> "$work/$name-cmake.log"
  echo "-- $name: pkg-config, libclsconsole-dev"
  [ "$(pkg-config --variable=pcfiledir clsconsole-raw)" = "/usr/lib/$triplet/pkgconfig" ] ||
    fail "pkg-config does not find the installed clsconsole-raw"
  mkdir -p "$work/$name-pc"
  c++ -std=c++20 -O2 -o "$work/$name-pc/$name" "$cpp" $(pkg-config --cflags --libs clsconsole-raw)
  build_windows "$name" "$source" "$cpp" kit "$kit/mingw-i686.cmake" "$kit" "$kit/lib/pkgconfig"
  build_windows "$name" "$source" "$cpp" deb /usr/share/libclsconsole-mingw-w64-dev/mingw-i686.cmake \
    /usr/i686-w64-mingw32 /usr/i686-w64-mingw32/lib/pkgconfig
  build_windows "$name" "$source" "$cpp" kit "$kit64/mingw-x86_64.cmake" "$kit64" \
    "$kit64/lib/pkgconfig" win64
  build_windows "$name" "$source" "$cpp" deb /usr/share/libclsconsole-mingw-w64-dev/mingw-x86_64.cmake \
    /usr/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32/lib/pkgconfig win64
}
# build_windows NAME SOURCE CPP WHERE TOOLCHAIN PREFIX PKG_CONFIG_LIBDIR [ARCH]:
# with the toolchain file alone, as the documentation says, which finds the
# clsConsole package under PREFIX. ARCH win64 builds for x86_64, whose
# programs varnox marks through its options form (--subsystem console).
build_windows() {
  local name=$1 source=$2 cpp=$3 where=$4 toolchain=$5 prefix=$6 pcdir=$7 arch=${8:-win32}
  local dir log exe compiler=i686-w64-mingw32-g++-posix marked="Varnox: Success" mark=()
  if [ "$arch" = win64 ]; then
    compiler=x86_64-w64-mingw32-g++-posix
    marked="$name.exe: subsystem windows (2) -> console (3)"
    mark=(--subsystem console)
  fi
  dir=$work/$name-$arch-$where-cmake
  log=$dir.log
  echo "-- $name: CMake for Windows ($arch), $where"
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" > "$log"
  grep -qx "clsConsole_DIR:PATH=$prefix/lib/cmake/clsConsole" "$dir/CMakeCache.txt" ||
    fail "$name's Windows build ($where) did not find its clsConsole package"
  grep -Eqx "CLSCONSOLE_VARNOX_ON_PATH:FILEPATH=(/usr)?/bin/varnox" "$dir/CMakeCache.txt" ||
    fail "$name's Windows build ($where) does not convert with the installed varnox"
  cmake --build "$dir" >> "$log"
  grep -qF "$marked" "$log" || fail "varnox did not convert $name.exe ($arch, $where)"
  echo "-- $name: pkg-config for Windows ($arch), $where"
  dir=$work/$name-$arch-$where-pc
  mkdir -p "$dir"
  "$compiler" -std=c++20 -O2 -mwindows -static -o "$dir/$name.exe" "$cpp" \
    $(PKG_CONFIG_LIBDIR="$pcdir" pkg-config --cflags --libs clsconsole-raw)
  /usr/bin/varnox "${mark[@]}" "$dir/$name.exe"
  for exe in "$work/$name-$arch-$where-cmake/$name.exe" "$dir/$name.exe"; do
    [ "$(subsystem "$exe")" = 3 ] || fail "$exe is not a console program"
  done
}
# run_all NAME: the example test's cases for NAME on each of its builds.
run_all() {
  local name=$1 way dir out
  for way in cmake pc; do
    dir=$work/$name-$way
    out=$(NATIVE_BIN_DIR=$dir "$example_test" --gtest_filter="Builds/$name.*/native" 2>&1) ||
      { echo "$out"; fail "$name of $dir failed in the pseudo-terminal"; }
    grep -q "Running 0 tests" <<<"$out" && fail "no test case for $name"
    echo "$name-$way/$name: $(grep -c '^\[       OK \]' <<<"$out") cases passed"
  done
  for way in "${windows_ways[@]}"; do
    dir=$work/$name-$way
    out=$(env "${wine_env[@]}" WIN32_BIN_DIR="$dir" "$example_test" --gtest_filter="Builds/$name.*/windows" 2>&1) ||
      { echo "$out"; fail "$name.exe of $dir failed under Wine"; }
    grep -q "Running 0 tests" <<<"$out" && fail "no test case for $name.exe"
    echo "$name-$way/$name.exe under Wine: $(grep -c '^\[       OK \]' <<<"$out") cases passed"
  done
  for way in "${windows64_ways[@]}"; do
    dir=$work/$name-$way
    file "$dir/$name.exe" | grep -q 'PE32+ executable.*x86-64' || fail "$dir/$name.exe is not a 64-bit program"
    out=$(env "${wine64_env[@]}" WIN32_BIN_DIR="$dir" "$example_test" --gtest_filter="Builds/$name.*/windows" 2>&1) ||
      { echo "$out"; fail "$name.exe of $dir failed under Wine's 64-bit loader"; }
    grep -q "Running 0 tests" <<<"$out" && fail "no test case for $name.exe"
    echo "$name-$way/$name.exe under Wine's 64-bit loader: $(grep -c '^\[       OK \]' <<<"$out") cases passed"
  done
}

step "clsConsole(3)'s example (KeyCodes) and the README's Hello, built ten ways"
build_all KeyCodes "$work/keycodes"
build_all Hello "$work/hello"
# A component the package does not have is named.
mkdir -p "$work/no-component"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(P LANGUAGES CXX)\nfind_package(clsConsole 1.0 REQUIRED COMPONENTS raw wide)\n' \
  > "$work/no-component/CMakeLists.txt"
if cmake -S "$work/no-component" -B "$work/no-component/build" > "$work/no-component.log" 2>&1; then
  fail "find_package(clsConsole COMPONENTS raw wide) succeeded"
fi
grep -q "clsConsole has no component wide" "$work/no-component.log" ||
  { cat "$work/no-component.log"; fail "find_package does not name the missing component"; }
echo "find_package(clsConsole COMPONENTS raw wide): clsConsole has no component wide"

step "run in a pseudo-terminal, natively and under Wine"
wine_started=yes
env "${wine_env[@]}" tests/wine/prefix.sh setup "$root/build/native/wineprefix"
env "${wine64_env[@]}" tests/wine/prefix.sh setup "$root/build/native/wineprefix64" win64
run_all KeyCodes
run_all Hello

step "autopkgtest on this machine (-- null), against the installed packages"
# The package's own test (debian/tests), from a clean copy of the source, as
# a user of the packages would run it; it needs them installed, as they are.
clean_copy "$work/autopkgtest-src"
autopkgtest_status=0
autopkgtest --no-built-binaries -o "$work/autopkgtest" "$work/autopkgtest-src" -- null \
  > "$work/autopkgtest.log" 2>&1 || autopkgtest_status=$?
cat "$work/autopkgtest/summary" 2>/dev/null || true
if [ "$autopkgtest_status" -ne 0 ]; then
  tail -n 40 "$work/autopkgtest.log"
  fail "autopkgtest failed with status $autopkgtest_status (whole log: $work/autopkgtest.log)"
fi
for t in documented-programs installed-programs windows-build; do
  grep -q "^$t *PASS" "$work/autopkgtest/summary" ||
    fail "autopkgtest did not pass $t (see $work/autopkgtest/summary)"
done
