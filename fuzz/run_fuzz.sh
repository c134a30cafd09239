#!/usr/bin/env bash
# One run of varnox_fuzz: writes the seed corpus afresh into <work folder>/seeds,
# fuzzes a copy of it (<work folder>/corpus, which gathers the new inputs) for
# the given number of seconds with a fixed seed, and prints the figures of the
# run: executions, executions per second, coverage (cov: edges, ft: features)
# and the corpus size. Findings go to <work folder>/artifacts/. The exit status
# is non-zero on any finding or when nothing was executed.
#
# The seeds come from make_seeds.sh, or from the script FUZZ_SEEDS names.
#
# Usage: run_fuzz.sh <varnox_fuzz> <seconds> <work folder> [seed, default 1]
set -euo pipefail

fuzzer=${1:?usage: run_fuzz.sh <varnox_fuzz> <seconds> <work folder> [seed]}
seconds=${2:?seconds missing}
work=${3:?work folder missing}
seed=${4:-1}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The work folder is emptied first; anything but a former run's folder or an
# empty one is refused rather than removed.
if [[ -e $work && ! -d $work/seeds && -n $(ls -A "$work" 2>/dev/null || echo x) ]]; then
    echo "run_fuzz.sh: $work is not a work folder of a former run; not removing it" >&2
    exit 2
fi
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts" "$work/tmp"
"${FUZZ_SEEDS:-$here/make_seeds.sh}" "$work/seeds"
cp "$work/seeds"/* "$work/corpus/"

# The fuzzer's temporary file lives in the work folder.
status=0
TMPDIR=$work/tmp "$fuzzer" -seed="$seed" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -artifact_prefix="$work/artifacts/" "$work/corpus" 2>&1 |
    tee "$work/fuzz.log" || status=$?

final_stat() { sed -n "s/^stat::$1: *//p" "$work/fuzz.log" | tail -n 1; }
last=$(grep -E '^#[0-9]+.* cov: ' "$work/fuzz.log" | tail -n 1 || true)
field() { sed -n "s/.* $1: \([^ ]*\).*/\1/p" <<<"$last"; }
executions=$(final_stat number_of_executed_units)
findings=$(find "$work/artifacts" -type f | wc -l)

name=$(basename "$fuzzer")
echo "$name: $seconds s, seed $seed"
echo "  executions: ${executions:-0} ($(final_stat average_exec_per_sec) exec/s)"
echo "  coverage:   cov $(field cov), ft $(field ft)"
echo "  corpus:     $(find "$work/corpus" -type f | wc -l) inputs" \
    "(corp $(field corp), $(final_stat new_units_added) new), seeds $(find "$work/seeds" -type f | wc -l)"
echo "  findings:   $findings in $work/artifacts"

if ((status != 0 || findings != 0)) || [[ -z $executions || $executions == 0 ]]; then
    echo "$name: FAILED (exit status $status)" >&2
    exit 1
fi
