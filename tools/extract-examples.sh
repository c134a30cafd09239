#!/usr/bin/env bash
# Writes the programs and CMakeLists that the documentation shows into files,
# so that they can be built as a reader would build them:
#   extract-examples.sh readme README DIR   every ```cpp and ```cmake block
#   extract-examples.sh man PAGE DIR        every .EX block of a manual page
#                                           (PAGE may be gzip-compressed)
#                                           that is a file
# A block that is a file names it at the start of its first line, as a
# comment: "// hello.cpp: ..." or "# CMakeLists.txt: ...". A README block of
# C++ or CMake that names no file is an error (it could not be built); a
# manual page's other blocks (shell sessions) are left out. The files'
# names are printed, one a line.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 readme|man FILE DIR" >&2; exit 2; }
kind=$1 source=$2 dir=$3
mkdir -p "$dir"
case "$kind" in
  readme)
    perl -e '
      my ($source, $dir) = @ARGV; my ($in, $lang, @lines, $bad) = (0);
      open(my $fh, "<", $source) or die "$source: $!\n";
      while (my $line = <$fh>) {
        if (!$in && $line =~ /^```(cpp|cmake)\s*$/) { ($in, $lang, @lines) = (1, $1); next; }
        if ($in && $line =~ /^```\s*$/) {
          $in = 0;
          my $marker = $lang eq "cpp" ? "//" : "#";
          if ($lines[0] =~ /^\Q$marker\E ([A-Za-z0-9_.-]+):/) {
            open(my $out, ">", "$dir/$1") or die "$!\n"; print $out @lines; close $out;
            print "$dir/$1\n";
          } else {
            print STDERR "a $lang block names no file: $lines[0]"; $bad = 1;
          }
          next;
        }
        push @lines, $line if $in;
      }
      exit($bad ? 1 : 0);' "$source" "$dir"
    ;;
  man)
    { if [[ "$source" == *.gz ]]; then zcat "$source"; else cat "$source"; fi; } | perl -e '
      my ($dir) = @ARGV; my ($in, @lines) = (0);
      my %named = ("aq" => "\x27", "ga" => "`", "ha" => "^", "ti" => "~", "dq" => "\"");
      sub plain {
        my ($text) = @_;
        $text =~ s/\\(e|-|&|\((aq|ga|ha|ti|dq))/$1 eq "e" ? "\\" : $1 eq "-" ? "-" : $1 eq "&" ? "" : $named{$2}/ge;
        return $text;
      }
      while (my $line = <STDIN>) {
        if ($line =~ /^\.EX\s*$/) { ($in, @lines) = (1); next; }
        if ($in && $line =~ /^\.EE\s*$/) {
          $in = 0;
          if (@lines && $lines[0] =~ /^(\/\/|#) ([A-Za-z0-9_.-]+):/) {
            open(my $out, ">", "$dir/$2") or die "$!\n"; print $out @lines; close $out;
            print "$dir/$2\n";
          }
          next;
        }
        push @lines, plain($line) if $in;
      }' "$dir"
    ;;
  *) echo "usage: $0 readme|man FILE DIR" >&2; exit 2 ;;
esac
