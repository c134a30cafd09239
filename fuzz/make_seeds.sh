#!/usr/bin/env bash
# Writes the seed corpus of varnox_fuzz into the folder given: one file per
# header case of the converter's unit tests (tests/converter/, the case table),
# built the same way: zeros of the given size, then the signature at L, the
# Subsystem field at L + 92, and last "MZ", e_lfarlc and e_lfanew, so an
# e_lfanew of 0 finds "MZ" where it looks for "PE". Bytes that would lie
# outside the file are left out. The cases that differ only in how the file is
# reached (read-only, writes refused, missing, a folder) are left out too:
# their content is that of "Windowed".
#
# Usage: make_seeds.sh <folder>
set -euo pipefail

out=${1:?usage: make_seeds.sh <folder>}
mkdir -p "$out"

# put <file> <size> <offset> <byte>...: writes the bytes (decimal) from offset
# on, skipping those outside the file.
put() {
    local file=$1 size=$2 at=$3
    shift 3
    local value
    for value in "$@"; do
        if ((at >= 0 && at < size)); then
            # shellcheck disable=SC2059  # the format is the byte itself
            printf "\\$(printf '%03o' "$value")" |
                dd of="$file" bs=1 seek="$at" conv=notrunc status=none
        fi
        at=$((at + 1))
    done
}

# seed <name> <size> <magic bytes> <e_lfarlc> <e_lfanew> <signature bytes> <subsystem>
seed() {
    local name=$1 size=$2 magic=$3 reloc=$4 lfanew=$5 signature=$6 subsystem=$7
    local file=$out/$name
    head -c "$size" /dev/zero >"$file"
    # shellcheck disable=SC2086  # the byte lists split into words
    put "$file" "$size" "$lfanew" $signature
    put "$file" "$size" $((lfanew + 92)) $((subsystem & 255)) $((subsystem >> 8))
    # shellcheck disable=SC2086
    put "$file" "$size" 0 $magic
    put "$file" "$size" 24 $((reloc & 255)) $((reloc >> 8))
    local raw=$((lfanew & 0xFFFFFFFF))
    put "$file" "$size" 60 $((raw & 255)) $((raw >> 8 & 255)) $((raw >> 16 & 255)) $((raw >> 24))
}

MZ="77 90"
mz="109 122"
PE="80 69 0 0"
NE="78 69 0 0"
PE01="80 69 0 1"
INT32_MIN=-2147483648
INT32_MAX=2147483647

#    name                          size magic reloc L               signature subsystem
seed Windowed                      1024 "$MZ" 64    128             "$PE"     2
seed EmptyFile                     0    "$MZ" 64    128             "$PE"     2
seed LowerCaseMz                   1024 "$mz" 64    128             "$PE"     2
seed OldDosRelocTable28            1024 "$MZ" 28    128             "$PE"     2
seed RelocTable63                  1024 "$MZ" 63    128             "$PE"     2
seed NeHeader                      1024 "$MZ" 64    128             "$NE"     2
seed NewHeaderNegative             1024 "$MZ" 64    -4              "$PE"     2
seed NewHeaderMostNegative         1024 "$MZ" 64    $INT32_MIN      "$PE"     2
seed NewHeaderZeroFindsMz          1024 "$MZ" 64    0               "$PE"     2
seed NewHeader511                  1024 "$MZ" 64    511             "$PE"     2
seed NewHeaderBeyondWindow         1024 "$MZ" 64    600             "$PE"     2
seed NewHeaderTopOfRange           1024 "$MZ" 64    $INT32_MAX      "$PE"     2
seed NewHeaderTopOfRangeLessTwo    1024 "$MZ" 64    $((INT32_MAX - 2)) "$PE"  2
seed NewHeader510                  1024 "$MZ" 64    510             "$PE"     2
seed NewHeader509                  1024 "$MZ" 64    509             "$PE"     2
seed NewHeader508                  1024 "$MZ" 64    508             "$PE"     2
seed SignatureNotFollowedByZeros   1024 "$MZ" 64    128             "$PE01"   2
seed AlreadyConsole                1024 "$MZ" 64    128             "$PE"     3
seed HighByteSetStillConsole       1024 "$MZ" 64    128             "$PE"     0x0103
seed HighByteSetRewrittenWhole     1024 "$MZ" 64    128             "$PE"     0x0102
seed Console419InWindow            1024 "$MZ" 64    419             "$PE"     3
seed Console420BeyondWindow        1024 "$MZ" 64    420             "$PE"     3
seed ShortFile                     300  "$MZ" 64    128             "$PE"     2
seed ShortFileZerosPassSignature   130  "$MZ" 64    128             "$PE"     2
seed EndsInsideSubsystem           221  "$MZ" 64    128             "$PE"     2
seed EndsRightAfterSubsystem       222  "$MZ" 64    128             "$PE"     2
seed SubsystemBeyondWindowAndFile  540  "$MZ" 64    450             "$PE"     2

# Whole headers for the options form, which reads the file header and the
# optional header with its directories: pe_seed <name> <size> <L> <magic>
# <SizeOfOptionalHeader> <subsystem> <control byte> [<edits> <flags> <values>
# [<certificate table size>]]. The last four bytes of every input choose the
# options (see ChoiceOf in varnox_fuzz.cpp). Sixteen directories are counted,
# the base relocation directory is not empty, and a certificate table, when
# given, ends the file.
pe_seed() {
    local name=$1 size=$2 lfanew=$3 magic=$4 optional=$5 subsystem=$6 control=$7
    local edits=${8:-0} flags=${9:-0} values=${10:-0} table=${11:-0}
    seed "$name" "$size" "$MZ" 64 "$lfanew" "$PE" "$subsystem"
    local file=$out/$name
    local o=$((lfanew + 24)) directories=96 count=92
    if ((magic == 0x20b)); then directories=112 count=108; fi
    put "$file" "$size" $((lfanew + 4)) 0x4c 0x01
    put "$file" "$size" $((lfanew + 20)) $((optional & 255)) $((optional >> 8))
    put "$file" "$size" $((lfanew + 22)) 0x02 0x01
    put "$file" "$size" "$o" $((magic & 255)) $((magic >> 8))
    put "$file" "$size" $((o + 48)) 4 0 0 0
    put "$file" "$size" $((o + 70)) 0x40 0x01
    put "$file" "$size" $((o + 72)) 0 0 16 0 0 16 0 0
    put "$file" "$size" $((o + count)) 16 0 0 0
    put "$file" "$size" $((o + directories + 5 * 8 + 4)) 32 0 0 0
    if ((table > 0)); then
        local at=$((size - table))
        put "$file" "$size" $((o + directories + 4 * 8)) $((at & 255)) $((at >> 8)) 0 0 \
            $((table & 255)) $((table >> 8)) 0 0
        put "$file" "$size" "$at" $((table & 255)) $((table >> 8)) 0 0 0 2 2 0
    fi
    put "$file" "$size" $((size - 4)) "$values" "$flags" "$edits" "$control"
}

#       name                    size L    magic  optional subsystem control edits flags values table
pe_seed Pe32Console             1024 128  0x10b  224      2         1
pe_seed Pe32VersionChecksum     1024 128  0x10b  224      2         0x35
pe_seed Pe32PlusWindows         1024 128  0x20b  240      3         2
pe_seed Pe32PlusVersionDryRun   1024 128  0x20b  240      3         0x99
pe_seed Pe32PlusLateHeader      4096 3000 0x20b  240      2         0x23
pe_seed OptionalTooShort        1024 128  0x10b  60       2         1
pe_seed UnknownMagic            1024 128  0x107  224      2         1
pe_seed EndsInOptionalHeader    200  128  0x20b  240      2         0x21
pe_seed Pe32EveryEdit           1024 128  0x10b  224      2         0x21    0x3f  0xd5  0x20
pe_seed Pe32PlusFlags           1024 128  0x20b  240      3         0x02    0x60  0x55  0x07
pe_seed Pe32SignedStrip         2048 128  0x10b  224      2         0x01    0x80  0x00  0x00   512
pe_seed Pe32PlusSignedForced    2048 128  0x20b  240      3         0x62    0x95  0x81  0x11   256
