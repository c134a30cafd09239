#!/usr/bin/env python3
"""Fails when a static library defines a global name outside the names the
toolkit may define there: main, the system's own classes (cls...) and
modules (mod...::), and clsconsole::detail for everything else. Names of the
C++ runtime's templates instantiated in the library (std::, __gnu_cxx::) and
the compiler's own entries (DW.ref.) are left alone.

    check_private_names.py NM LIBRARY...
"""
import re
import subprocess
import sys

# What the demangler puts before a name it describes.
SPECIAL = re.compile(r"^(typeinfo name for |typeinfo for |vtable for |VTT for "
                     r"|construction vtable for |guard variable for "
                     r"|non-virtual thunk to |virtual thunk to )+")
SYSTEM_SCOPE = re.compile(r"^(cls[A-Z]\w*|mod[A-Z]\w*)(<.*>)?$")
RUNTIME_SCOPES = {"std", "__gnu_cxx", "__cxxabiv1"}


def top_level(name):
    """The demangled name's outermost scope and the rest: the return type of
    a template function left out, angle brackets and arguments skipped."""
    depth, start, end = 0, 0, len(name)
    for i, c in enumerate(name):
        if c in "<(":
            if c == "(" and depth == 0:
                end = i
                break
            depth += 1
        elif c in ">)":
            depth -= 1
        elif c == " " and depth == 0:
            start = i + 1  # what came before was a return type
    qualified = name[start:end]
    depth = 0
    for i, c in enumerate(qualified):
        depth += c == "<"
        depth -= c == ">"
        if depth == 0 and qualified.startswith("::", i):
            return qualified[:i], qualified[i + 2:]
    return qualified, ""


def allowed(name):
    name = SPECIAL.sub("", name)
    if name == "main" or name.startswith("DW.ref."):
        return True
    scope, rest = top_level(name)
    if scope in RUNTIME_SCOPES or (SYSTEM_SCOPE.match(scope) and (rest or scope.startswith("cls"))):
        return True
    return scope == "clsconsole" and rest.startswith("detail::")


def main():
    nm, libraries = sys.argv[1], sys.argv[2:]
    if not libraries:
        sys.exit("usage: check_private_names.py NM LIBRARY...")
    failed = False
    for library in libraries:
        out = subprocess.run([nm, "-C", "-g", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
        names = set()
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and len(parts[1]) == 1:
                names.add(parts[2])
        if not names:
            print(f"{library}: no global names at all")
            failed = True
        for name in sorted(n for n in names if not allowed(n)):
            print(f"{library}: {name}")
            failed = True
    if failed:
        print("names outside main, cls/mod and clsconsole::detail (above)", file=sys.stderr)
        sys.exit(1)
    print(f"{len(libraries)} libraries: main, cls/mod and clsconsole::detail only")


if __name__ == "__main__":
    main()
