#!/usr/bin/env bash
# same_files_per_libdir.sh CMAKE SOURCE WORK: configures SOURCE in WORK/build
# for two architectures' library folders (lib/x86_64-linux-gnu and
# lib/i386-linux-gnu, the libraries built once: their objects do not depend
# on the folder), installs the development package's components (libraries,
# headers, CMake package, pkg-config files, manual pages, documents) of each
# into a folder of its own, and compares them. Every file outside the library
# folder must be the same in both, byte for byte, and the library folders
# must hold the same names; a difference is shown as a diff, and a line that
# names an architecture's folder is shown with its file.
set -euo pipefail
cmake=$1 source=$2 work=$3
build=$work/build
libdirs=(lib/x86_64-linux-gnu lib/i386-linux-gnu)
rm -rf "$work/root"
mkdir -p "$work"
for libdir in "${libdirs[@]}"; do
  dest=$work/root/${libdir#lib/}
  "$cmake" -S "$source" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE= \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$libdir" > "$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
  "$cmake" --build "$build" --target clsConsole_raw clsConsole_stream clsConsole_banner > "$work/build.log" ||
    { cat "$work/build.log"; exit 1; }
  for component in development manuals documentation; do
    DESTDIR=$dest "$cmake" --install "$build" --component "$component" > /dev/null
  done
done
a=$work/root/${libdirs[0]#lib/}
b=$work/root/${libdirs[1]#lib/}
# The files of each tree, the library folder's under one name.
listing() {
  (cd "$1" && find . -type f | sed "s|^\./usr/$2/|./usr/LIBDIR/|" | sort)
}
status=0
if ! diff <(listing "$a" "${libdirs[0]}") <(listing "$b" "${libdirs[1]}"); then
  echo "the two installs hold other files (< ${libdirs[0]}, > ${libdirs[1]})"
  status=1
fi
shared=0
while IFS= read -r file; do
  case "$file" in ./usr/LIBDIR/*) continue ;; esac
  shared=$((shared + 1))
  a_file=$a/$file b_file=$b/$file
  [ -f "$b_file" ] || continue
  if ! cmp -s "$a_file" "$b_file"; then
    echo "${file#.} differs between the two architectures:"
    diff "$a_file" "$b_file" || true
    status=1
  fi
done < <(listing "$a" "${libdirs[0]}")
[ "$shared" -gt 0 ] || { echo "no file outside the library folder was installed"; exit 1; }
if [ "$status" -eq 0 ]; then
  echo "$shared files outside /usr/${libdirs[0]} and /usr/${libdirs[1]} are the same in both installs:"
  listing "$a" "${libdirs[0]}" | grep -v '^\./usr/LIBDIR/' | sed 's|^\.|  |'
fi
exit $status
