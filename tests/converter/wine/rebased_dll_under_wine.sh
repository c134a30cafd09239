#!/usr/bin/env bash
# A DLL rebased by the native Varnox, dynamic base cleared so that the
# loader keeps the base, is loaded under Wine by rebase_probe.exe, which
# checks that the module lies at the new base and that calls into it work.
# usage: rebased_dll_under_wine.sh VARNOX DLL PROBE_EXE BASE
# WINE_COMMAND, when set, runs Wine (tests/wine/wine.sh, with the loader
# WINE_LOADER names: the 64-bit one for 64-bit files).
set -euo pipefail
varnox=$1 dll=$2 probe=$3 base=$4
wine=${WINE_COMMAND:-wine}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/rebasewineXXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$dll" "$work/rebase_probe.dll"
cp "$probe" "$work/rebase_probe.exe"
report=$("$varnox" --rebase "$base" --dynamic-base=no --checksum "$work/rebase_probe.dll")
echo "$report"
grep -qi "ImageBase .* -> .*${base#0x}" <<<"$report" || fail "no new base in: $report"
cd "$work"
# Into a file, not a pipe: the Wine services a fresh wineserver starts with
# this run inherit its output and keep a pipe open long after the probe.
status=0
"$wine" ./rebase_probe.exe "$base" </dev/null >"$work/out" 2>&1 || status=$?
out=$(tr -d '\r' <"$work/out")
[ "$status" -eq 0 ] || fail "probe failed ($status): $out"
echo "$out"
grep -qx ok <<<"$out" || fail "no ok from the probe"
