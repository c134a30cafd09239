#!/usr/bin/env python3
"""Fails when a static library defines a global name outside the names the
toolkit may define there: main, the system's own classes (cls...) and
modules (mod...), and clsconsole::detail for everything else. The C++
runtime's templates instantiated in the library (std::, __gnu_cxx::) and the
compiler's own entries (DW.ref., clang's __clang_call_terminate) are left
alone, and a .refptr. stub is judged by the name it points to.

The outermost scope is read from the mangled name (Itanium ABI, also
mingw-w64's), whose demangled form puts return types, decltype and
declarators around it.

    check_private_names.py NM LIBRARY...
"""
import re
import subprocess
import sys

SYSTEM_NAME = re.compile(r"^(cls|mod)[A-Z]\w*$")
RUNTIME_SCOPES = {"std", "__gnu_cxx", "__cxxabiv1"}
# Special names followed by the entity they belong to: vtable, VTT,
# typeinfo, its name, construction vtable, guard variable, TLS init and
# wrapper, reference temporary.
SPECIAL = ("TV", "TT", "TI", "TS", "TC", "GV", "TH", "TW", "GR")
# Placement new and delete, inline in <new>, which an unoptimised build
# emits out of line (weak) like the runtime's templates.
PLACEMENT = re.compile(r"^_Z(?:n[wa][mj]Pv|d[la]PvS_)$")


def itanium(symbol):
    """The symbol without the underscore that mingw-w64 i686 puts before it."""
    return symbol[1:] if symbol.startswith("__Z") else symbol


def outermost(symbol):
    """The outermost scope of a symbol and the mangled text after it: a C
    name itself ('main' for mingw's '_main' too), 'std', an identifier, or
    '' when it cannot be read (an operator at global scope, a form not
    expected here)."""
    symbol = itanium(symbol)
    if not symbol.startswith("_Z"):
        return symbol.lstrip("_") if symbol in ("main", "_main") else symbol, ""
    s = symbol[2:]
    while True:
        if s.startswith("Z"):  # local to a function: that function decides
            s = s[1:]
        elif s[:2] in SPECIAL:
            s = s[2:]
        elif s.startswith(("Th", "Tv")):  # thunks: call offsets, then the target
            s = re.sub(r"^T[hv](n?\d+_){1,2}", "", s)
        elif s.startswith("L"):  # internal linkage
            s = s[1:]
        else:
            break
    if s.startswith("N"):
        s = re.sub(r"^N[rVKRO]*", "", s)
    if s.startswith("St") or re.match(r"S[absiod]", s):
        return "std", s[2:]
    m = re.match(r"(\d+)", s)
    if not m:
        return "", s
    length = int(m.group(1))
    start = len(m.group(1))
    return s[start:start + length], s[start + length:]


def allowed(symbol):
    if symbol.startswith("DW.ref.") or symbol == "__clang_call_terminate":
        return True
    if PLACEMENT.match(itanium(symbol)):
        return True
    # mingw-w64 x86_64's pointer to a datum or function of another object
    # belongs to the name it points to.
    if symbol.startswith(".refptr."):
        return allowed(symbol[len(".refptr."):])
    scope, rest = outermost(symbol)
    if scope == "main" or scope in RUNTIME_SCOPES or SYSTEM_NAME.match(scope):
        return True
    return scope == "clsconsole" and rest.startswith("6detail")


def demangled(symbols):
    out = subprocess.run(["c++filt"], input="\n".join(map(itanium, symbols)), check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    nm, libraries = sys.argv[1], sys.argv[2:]
    if not libraries:
        sys.exit("usage: check_private_names.py NM LIBRARY...")
    failed = False
    for library in libraries:
        out = subprocess.run([nm, "-g", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
        symbols = set()
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and len(parts[1]) == 1:
                symbols.add(parts[2])
        if not symbols:
            print(f"{library}: no global names at all")
            failed = True
        wrong = sorted(s for s in symbols if not allowed(s))
        for symbol, name in zip(wrong, demangled(wrong)):
            print(f"{library}: {name} ({symbol})")
            failed = True
    if failed:
        print("names outside main, cls/mod and clsconsole::detail (above)", file=sys.stderr)
        sys.exit(1)
    print(f"{len(libraries)} libraries: main, cls/mod and clsconsole::detail only")


if __name__ == "__main__":
    main()
