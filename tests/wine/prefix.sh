#!/usr/bin/env bash
# The Wine prefix of a test run, under the build tree: created once before the
# Wine tests (setup), its wineserver ended after them (cleanup).
#   prefix.sh setup|cleanup PREFIX [win32|win64]
# A win64 prefix is made and served by Wine's 64-bit loader (WINE_LOADER,
# else /usr/lib/wine/wine64): the `wine` wrapper takes the 32-bit one
# whenever it is installed. Wine runs through wine.sh, as in the tests.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEARCH=${3:-win32}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
if [ "$WINEARCH" = win64 ]; then
  export WINE_LOADER=${WINE_LOADER:-/usr/lib/wine/wine64}
else
  export WINE_LOADER=${WINE_LOADER:-wine}
fi
wine=$(dirname "$0")/wine.sh
boot=("$wine" wineboot)
case "$action" in
  setup)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$(dirname "$WINEPREFIX")"
      DISPLAY= "${boot[@]}" -i >/dev/null 2>&1 </dev/null
      wineserver -w
      # Message boxes return at once without a window manager.
      DISPLAY= "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
      wineserver -w
    fi
    # Keep the server alive between the tests' runs, and start Wine's own
    # services (services.exe, winedevice.exe, rpcss.exe, ...) now, away from
    # any terminal: started by the first program run in a pseudo-terminal,
    # they would keep that terminal open for as long as the server lives.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    DISPLAY= "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
    echo "Wine prefix ready: $WINEPREFIX"
    ;;
  cleanup)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    echo "wineserver ended"
    ;;
  *) echo "usage: $0 setup|cleanup PREFIX [win32|win64]" >&2; exit 2 ;;
esac
