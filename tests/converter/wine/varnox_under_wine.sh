#!/usr/bin/env bash
# The Windows Varnox under Wine, on a virtual X display of the test's own.
#   1. Varnox.exe from the win32 build converts a copy of the windowed sample:
#      one box titled "Varnox", the success text, one OK button, the
#      information icon; Enter closes it; exit status 0; the file's Subsystem
#      reads 3 in objdump. A screenshot of the box is kept in ARTIFACT_DIR.
#   2. A copy of Varnox.exe in a folder whose name holds a space (so the
#      program's own name comes quoted) is given the same file without its
#      extension: ".EXE" is appended, the file is found, and the box says
#      "Failed -- Already a console app" with the information icon; exit 1.
#   3. The options form started with no console to write to (by DETACHED_EXE,
#      as Explorer starts a program): its lines come in one box instead,
#      "--version" with the information icon and exit 0, a missing file with
#      the hand icon and exit 1.
#   4. The Windows file rules, each on a fresh copy of the windowed sample
#      that must come out unchanged: a hidden and a system file (set with
#      Wine's attrib) are no ordinary files, "Failed -- The file, <path>, does
#      not exist!" with the information icon; a file that another process
#      (HOLD_EXE) holds open for reading, sharing it, fails the exclusive open,
#      and names with "*" or "?" name no file: the hand-icon box "The file,
#      <path>, does not exist.", exit 1. Once the holder lets go, the same
#      file converts.
# usage: varnox_under_wine.sh SAMPLE_EXE BOX_TEXT_EXE OBJDUMP ARTIFACT_DIR DETACHED_EXE HOLD_EXE
# Needs WIN32_BIN_DIR and the Wine prefix environment (wine_test gives both).
# WINE_COMMAND, when set, runs Wine for every run (tests/wine/wine.sh, with
# the loader WINE_LOADER names: the 64-bit one for the 64-bit Varnox.exe; the
# 32-bit helpers run under it as well).
set -euo pipefail
sample=$1 box_text=$2 objdump=$3 artifacts=$4 detached=$5 hold=$6
wine=${WINE_COMMAND:-wine}

fail() { echo "FAIL: $*" >&2; exit 1; }
varnox="${WIN32_BIN_DIR:?WIN32_BIN_DIR is not set}/Varnox.exe"
[ -f "$varnox" ] || fail "$varnox is missing: build the win32 preset first"

work=$(mktemp -d "${TMPDIR:-/tmp}/varnoxwineXXXXXX")
xvfb_pid=
holder_pid=
# A message box shows only when the prefix's Wine services were started
# with a display. Tests before this one start them without, so the server is
# ended first and its next start is this script's, with DISPLAY set; at the
# end it is ended again and kept alive afresh for the later tests, whose
# services start without a display as before.
restart_wineserver() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
}
cleanup() {
    exec 5>&- 2>/dev/null || true
    if [ -n "$holder_pid" ]; then
        wait "$holder_pid" 2>/dev/null || true
    fi
    restart_wineserver
    env -u DISPLAY wineserver -p </dev/null >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# poll TRIES COMMAND...: runs the command every 0.1 s until it succeeds.
poll() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

subsystem() { "$objdump" -p "$1" | awk '$1 == "Subsystem" { print $2 }'; }
windows_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
find_box() { xdotool search --onlyvisible --name '^Varnox$' >"$work/boxes" 2>/dev/null; }
gone() { [ ! -d "/proc/$1" ] || [ "$(ps -o stat= -p "$1")" = Z ]; }

# The information icon is blue; the hand icon red, the exclamation icon yellow.
icon_colour() {
    local shot=$1 x=$2 y=$3
    /usr/bin/convert "$shot" -crop "40x40+$((x + 8))+$((y + 26))" \
        -format '%[fx:mean.b - mean.r > 0.05 ? 1 : (mean.r - mean.b > 0.05 ? 2 : 0)]' info: |
        sed 's/^1$/blue/; s/^2$/red/'
}

# run_box NAME EXPECTED_TEXT EXPECTED_STATUS ICON_COLOUR COMMAND...: runs the
# Windows command under Wine, checks the one box, screenshots it, sends Enter
# and checks the status.
run_box() {
    local name=$1 text=$2 status=$3 colour=$4 pid rc=0
    shift 4
    "$wine" "$@" >"$work/$name.out" 2>&1 &
    pid=$!
    # Generous: on a loaded machine Wine's first window after a server start
    # has been seen to take more than 30 s.
    poll 1200 find_box || fail "$name: no window titled Varnox appeared"
    [ "$(wc -l <"$work/boxes")" -eq 1 ] || fail "$name: more than one window titled Varnox"
    # The helper answers only once the box runs its message loop, so it is drawn.
    "$wine" "$box_text" | tr -d '\r' >"$work/$name.box" || fail "$name: could not read the box"
    printf 'button: OK\nstatic: %s\n' "$text" | cmp -s - "$work/$name.box" ||
        fail "$name: box shows $(cat "$work/$name.box")"
    eval "$(xdotool getwindowgeometry --shell "$(head -n1 "$work/boxes")")"
    mkdir -p "$artifacts"
    import -window root "$artifacts/varnox-wine-$name.png"
    [ "$(icon_colour "$artifacts/varnox-wine-$name.png" "$X" "$Y")" = "$colour" ] ||
        fail "$name: the box's icon is not $colour"
    xdotool key Return
    poll 300 gone "$pid" || fail "$name: Varnox did not end after Enter"
    wait "$pid" || rc=$?
    [ "$rc" -eq "$status" ] || fail "$name: exit status $rc, expected $status"
    echo "$name: box \"$text\", exit status $rc"
}

cp "$sample" "$work/sample.exe"
[ "$(subsystem "$work/sample.exe")" = 00000002 ] || fail "the sample is not a windowed program"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
poll 300 grep -q '^[0-9][0-9]*$' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
restart_wineserver

run_box convert "Success -- Converted file to console app." 0 blue "$varnox" \
    "$(windows_path "$work/sample.exe")"
[ "$(subsystem "$work/sample.exe")" = 00000003 ] || fail "the sample was not converted"

mkdir "$work/with space"
cp "$varnox" "$work/with space/Varnox.exe"
run_box again "Failed -- Already a console app" 1 blue "$work/with space/Varnox.exe" \
    "$(windows_path "$work/sample")"
[ "$(subsystem "$work/sample.exe")" = 00000003 ] || fail "the second run changed the sample"

version=$("$NATIVE_BIN_DIR/Varnox" --version)
run_box options-version "$version" 0 blue "$detached" "$(windows_path "$varnox")" --version
run_box options-missing "Varnox: gone.exe: no such file" 1 red "$detached" \
    "$(windows_path "$varnox")" --print gone.exe
# fresh_copy NAME: a windowed copy of the sample in the work folder.
fresh_copy() { cp "$sample" "$work/$1"; }
# has_attribute LETTER FILE: Wine's attrib lists the attribute for the file.
has_attribute() {
    "$wine" attrib "$(windows_path "$work/$2")" 2>/dev/null | tr -d '\r' | grep -q "^[^Z]*${1^^}"
}
unchanged() { cmp -s "$sample" "$work/$1" || fail "$1 was changed"; }

for attribute in h s; do
    file=attribute-$attribute.exe
    fresh_copy "$file"
    "$wine" attrib "+$attribute" "$(windows_path "$work/$file")" >/dev/null 2>&1 ||
        fail "attrib +$attribute failed"
    # Under load the attribute has been seen missing from the listing right
    # after it was set; the listing is asked again until it shows it.
    poll 50 has_attribute "$attribute" "$file" || fail "attrib did not set $attribute on $file"
    run_box "attribute-$attribute" "Failed -- The file, $(windows_path "$work/$file"), does not exist!" \
        1 blue "$varnox" "$(windows_path "$work/$file")"
    unchanged "$file"
done

# The holder shares reading and writing, so only the exclusive open fails.
fresh_copy held.exe
mkfifo "$work/hold.in"
"$wine" "$hold" "$(windows_path "$work/held.exe")" <"$work/hold.in" >"$work/hold.out" 2>&1 &
holder_pid=$!
exec 5>"$work/hold.in"
poll 300 grep -q '^held' "$work/hold.out" || fail "the holder did not open the file: $(cat "$work/hold.out")"
run_box held "The file, $(windows_path "$work/held.exe"), does not exist." 1 red "$varnox" \
    "$(windows_path "$work/held.exe")"
unchanged held.exe
exec 5>&-
wait "$holder_pid" || fail "the holder failed: $(cat "$work/hold.out")"
holder_pid=
run_box released "Success -- Converted file to console app." 0 blue "$varnox" \
    "$(windows_path "$work/held.exe")"

fresh_copy wild.exe
for case in 'star wil*.exe' 'question wil?.exe'; do
    read -r name pattern <<<"$case"
    run_box "wildcard-$name" "The file, $(windows_path "$work/$pattern"), does not exist." 1 red \
        "$varnox" "$(windows_path "$work/$pattern")"
done
unchanged wild.exe
echo "screenshots in $artifacts"
