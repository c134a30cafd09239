#!/usr/bin/env bash
# The Wine prefix of a test run, under the build tree: created once before the
# Wine tests (setup), its wineserver ended after them (cleanup).
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
export WINEARCH=win32
case "$action" in
  setup)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$(dirname "$WINEPREFIX")"
      DISPLAY= wineboot -i >/dev/null 2>&1 </dev/null
      wineserver -w
      # Message boxes return at once without a window manager.
      DISPLAY= wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
      wineserver -w
    fi
    # Keep the server alive between the tests' runs.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    echo "Wine prefix ready: $WINEPREFIX"
    ;;
  cleanup)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    echo "wineserver ended"
    ;;
  *) echo "usage: $0 setup|cleanup PREFIX" >&2; exit 2 ;;
esac
