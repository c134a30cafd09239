#!/usr/bin/env bash
# The manual pages as installed: each renders with groff without a warning,
# its title line carries the project's version, no @...@ placeholder of its
# template is left, and it has the usual sections in the order of
# man-pages(7) (a command's OPTIONS and EXIT STATUS; FILES where a log is
# kept, with ENVIRONMENT, whose XDG_STATE_HOME and HOME place it).
#   check_pages.sh VERSION PAGE...
set -euo pipefail
version=$1
shift
[ $# -gt 0 ] || { echo "no manual pages given" >&2; exit 1; }
order=(NAME SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS "EXIT STATUS" "RETURN VALUE" ERRORS
       ENVIRONMENT FILES ATTRIBUTES VERSIONS STANDARDS HISTORY NOTES CAVEATS BUGS EXAMPLES
       AUTHORS "REPORTING BUGS" COPYRIGHT "SEE ALSO")
failed=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: groff warns:"; echo "$warnings"; failed=1
  fi
  if ! grep -q "^\.TH .*\"clsConsoleToolkit $version\"" "$page"; then
    echo "$page: the .TH line does not name clsConsoleToolkit $version"; failed=1
  fi
  if grep -n '@[A-Z_]*@' "$page"; then
    echo "$page: placeholders of the template are left"; failed=1
  fi
  sections=(NAME SYNOPSIS DESCRIPTION EXAMPLES)
  case "$page" in *.1) sections+=(OPTIONS "EXIT STATUS") ;; esac
  # A program that keeps a log says where it lies and what decides it.
  if grep -q '\.Log' "$page"; then sections+=(FILES ENVIRONMENT); fi
  for section in "${sections[@]}"; do
    grep -q "^\.SH \"\?$section" "$page" || { echo "$page: no $section section"; failed=1; }
  done
  # The sections it has, in the order man-pages(7) gives.
  last=-1
  while IFS= read -r section; do
    index=-1
    for i in "${!order[@]}"; do [ "${order[$i]}" = "$section" ] && index=$i; done
    if [ "$index" -lt 0 ]; then
      echo "$page: section $section is not one of man-pages(7)"; failed=1
    elif [ "$index" -le "$last" ]; then
      echo "$page: section $section is out of man-pages(7) order"; failed=1
    else
      last=$index
    fi
  done < <(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page")
done
[ $failed -eq 0 ] && echo "$# manual pages render without warnings, in man-pages(7) order"
exit $failed
