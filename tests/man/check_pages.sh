#!/usr/bin/env bash
# The manual pages as installed: each renders with groff without a warning,
# its title line carries the project's version, and it has the usual
# sections (a command's OPTIONS and EXIT STATUS; FILES where a log is kept).
#   check_pages.sh VERSION PAGE...
set -euo pipefail
version=$1
shift
[ $# -gt 0 ] || { echo "no manual pages given" >&2; exit 1; }
failed=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: groff warns:"; echo "$warnings"; failed=1
  fi
  if ! grep -q "^\.TH .*\"clsConsoleToolkit $version\"" "$page"; then
    echo "$page: the .TH line does not name clsConsoleToolkit $version"; failed=1
  fi
  sections=(NAME SYNOPSIS DESCRIPTION EXAMPLES)
  case "$page" in *.1) sections+=(OPTIONS "EXIT STATUS") ;; esac
  # A program that keeps a log says where it lies.
  if grep -q '\.Log' "$page"; then sections+=(FILES); fi
  for section in "${sections[@]}"; do
    grep -q "^\.SH \"\?$section" "$page" || { echo "$page: no $section section"; failed=1; }
  done
done
[ $failed -eq 0 ] && echo "$# manual pages render without warnings"
exit $failed
