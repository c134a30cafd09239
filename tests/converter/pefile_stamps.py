#!/usr/bin/python3
"""pefile's view of a PE file's time stamps, the oracle of --reproducible.

  pefile_stamps.py list FILE...   for each stamp a line "FILE OFFSET VALUE"
      (the export directory's, every resource directory's, every debug
      directory entry's, the load configuration's; OFFSET of the field in
      the file), then "FILE coff VALUE", "FILE checksum STORED COMPUTED"
      and "FILE guid HEX" for a CodeView record
  pefile_stamps.py set FILE OUTPUT FIRST   writes OUTPUT, FILE with every
      stamp (the file header's first) set to FIRST, FIRST + 1, ...
"""
import sys

import pefile


def structures(pe):
    """Every structure whose TimeDateStamp counts, in no particular order."""
    found = []
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        found.append(pe.DIRECTORY_ENTRY_EXPORT.struct)

    def walk(directory):
        found.append(directory.struct)
        for entry in directory.entries:
            if hasattr(entry, "directory"):
                walk(entry.directory)

    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        walk(pe.DIRECTORY_ENTRY_RESOURCE)
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        found.append(entry.struct)
    if hasattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG"):
        found.append(pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct)
    return found


def main():
    if sys.argv[1] == "list":
        for path in sys.argv[2:]:
            pe = pefile.PE(path)
            for struct in structures(pe):
                print(path, struct.get_field_absolute_offset("TimeDateStamp"), struct.TimeDateStamp)
            print(path, "coff", pe.FILE_HEADER.TimeDateStamp)
            print(path, "checksum", pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
            for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
                if entry.entry is not None and hasattr(entry.entry, "Signature_Data1"):
                    print(path, "guid", bytes(entry.entry.__pack__()[4:20]).hex())
    else:
        path, output, first = sys.argv[2], sys.argv[3], int(sys.argv[4])
        pe = pefile.PE(path)
        pe.FILE_HEADER.TimeDateStamp = first
        for number, struct in enumerate(structures(pe), start=1):
            struct.TimeDateStamp = first + number
        pe.write(output)


main()
