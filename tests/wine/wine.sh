#!/bin/sh
# Runs Wine's loader (WINE_LOADER: /usr/lib/wine/wine64 for the 64-bit
# programs, else `wine`) with the address space laid out without
# randomization, for it and every process it starts (its console host too).
# Debian's Wine has no preloader, which would reserve the ranges Wine needs
# before anything else is mapped; with randomization a start then fails now
# and then: "failed to map the shared user data" and exit status 1 with no
# output, or the program runs but its output never reaches the terminal.
# Measured with wine64 beside 12 busy loops: 4 of 7800 starts failed so,
# none of 9000 with randomization off.
exec setarch -R "${WINE_LOADER:-wine}" "$@"
