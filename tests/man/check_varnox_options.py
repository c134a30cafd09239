#!/usr/bin/env python3
"""Varnox's options, as its help lists them, against its manual and the README.

usage: check_varnox_options.py VARNOX MANPAGE README

- The options that `varnox --help` names and those that the manual page's
  OPTIONS section describes (its .TP tags) are the same set.
- Every option that a `varnox` command of the README's examples uses is one
  of them.
Prints each difference and exits 1 when there is one.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z0-9][a-z0-9-]*")


def help_options(varnox):
    text = subprocess.run([varnox, "--help"], check=True, capture_output=True, text=True).stdout
    return set(OPTION.findall(text))


def manual_options(path):
    """The options of the OPTIONS section's tags: the line after each .TP or .TQ."""
    lines = open(path, encoding="utf-8").read().splitlines()
    start = lines.index(".SH OPTIONS")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH "))
    found = set()
    for i in range(start, end - 1):
        if lines[i].startswith((".TP", ".TQ")):
            tag = lines[i + 1].replace("\\-", "-")
            found.update(OPTION.findall(tag))
    return found


def readme_options(path):
    """(line number, option) of each option on a varnox command in a code block."""
    used = []
    in_block = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if line.startswith("```"):
            in_block = not in_block
            continue
        if not in_block:
            continue
        command = line.split("#", 1)[0]
        for match in re.finditer(r"(?:^|[\s/;&|(])varnox(?:\.exe)?\s([^;&|]*)", command, re.I):
            used.extend((number, option) for option in OPTION.findall(match.group(1)))
    return used


def main():
    varnox, manual, readme = sys.argv[1:4]
    in_help = help_options(varnox)
    in_manual = manual_options(manual)
    faults = []
    for option in sorted(in_help - in_manual):
        faults.append(f"{option}: in varnox --help, not in the OPTIONS of {manual}")
    for option in sorted(in_manual - in_help):
        faults.append(f"{option}: in the OPTIONS of {manual}, not in varnox --help")
    for number, option in readme_options(readme):
        if option not in in_help:
            faults.append(f"{readme}:{number}: {option} is no option of varnox --help")
    for fault in faults:
        print(fault)
    if not in_help:
        faults.append("varnox --help names no option")
        print(faults[-1])
    print(f"{len(in_help)} options in the help, {len(in_manual)} in the manual")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
