#!/usr/bin/env bash
# The price of the roll-back copy an operation makes when no restoration point
# is kept (MaxUndos 0), on the 1-hour file, side by side in one run with `cp`
# of the same file and with the cheapest whole-document operation (invert,
# timed with its own restoration point): what a user waits for on top.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
export TEMP="$SQ_BENCH_OUT/chl"
mkdir -p "$TEMP"

input=$(sq_input_wav 3600)
sync
t0=$(date +%s.%N); cp "$input" "$SQ_BENCH_OUT/cp.wav"; sync; t1=$(date +%s.%N)
rm -f "$SQ_BENCH_OUT/cp.wav"
cp_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
read -r copy_s _ < <("$build/bench/store_bench" copy "$input")
invert_s=$("$build/bench/dsp1_bench" invert "$input" "$SQ_BENCH_OUT/inverted.wav" | awk '/operation_seconds/ { print $2 }')
none_s=$("$build/bench/dsp1_bench" none "$input" "$SQ_BENCH_OUT/inverted.wav" | awk '/operation_seconds/ { print $2 }')
rm -f "$SQ_BENCH_OUT/inverted.wav"
printf '%-34s %8s s\n' "cp of the 1-hour file" "$cp_s"
printf '%-34s %8s s  (%s × cp)\n' "roll-back copy of the document" "$copy_s" "$(sq_ratio "$copy_s" "$cp_s")"
printf '%-34s %8s s\n' "restoration point alone" "$none_s"
printf '%-34s %8s s  (copy is %s of it)\n' "invert with its point" "$invert_s" "$(sq_ratio "$copy_s" "$invert_s")"
