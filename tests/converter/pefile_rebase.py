#!/usr/bin/python3
"""pefile's relocate_image, the oracle of Varnox's --rebase.

Reads lines "SOURCE BASE OUTPUT [checksum]" on standard input and writes
OUTPUT: SOURCE moved to BASE by pefile, with "checksum" also CheckSum set
to pefile's generate_checksum. Only the base relocation directory is
parsed: with the imports parsed too, pefile also rewrites the import
lookup table's entries into addresses, which no loader would take. A
source without base relocations gets the line "skip SOURCE" and no output.
"""
import sys

import pefile

RELOCATIONS = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]

for line in sys.stdin:
    words = line.split()
    source, base, output = words[0], int(words[1], 0), words[2]
    pe = pefile.PE(source, fast_load=True)
    pe.parse_data_directories(directories=[RELOCATIONS])
    if not hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"):
        print("skip", source)
        continue
    pe.relocate_image(base)
    if "checksum" in words[3:]:
        pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    pe.write(output)
    print("done", source)
