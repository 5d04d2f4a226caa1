#!/usr/bin/env bash
# The store against `cp` of the same file, side by side in one run: WAV load,
# a whole-document copy (a restoration point), 1 s of silence inserted and
# deleted at the start, WAV save. Then peak memory at 10 minutes and 1 hour.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
exe="$build/bench/store_bench"
export TEMP="$SQ_BENCH_OUT/chl"
mkdir -p "$TEMP"

run_cp() {  # seconds of one cp of the file
  local t0 t1
  sync
  t0=$(date +%s.%N); cp "$1" "$SQ_BENCH_OUT/cp.wav"
  t1=$(date +%s.%N); rm -f "$SQ_BENCH_OUT/cp.wav"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

input=$(sq_input_wav 3600)
short=$(sq_input_wav 600)
printf '%-10s %9s %9s %7s %10s\n' operation ours_s cp_s ratio peak_KiB
for op in load copy insert delete save; do
  cp_s=$(run_cp "$input")
  read -r ours peak < <("$exe" "$op" "$input" "$SQ_BENCH_OUT/saved.wav")
  printf '%-10s %9.3f %9.3f %7s %10d\n' "$op" "$ours" "$cp_s" "$(sq_ratio "$ours" "$cp_s")" "$peak"
done
rm -f "$SQ_BENCH_OUT/saved.wav"
for f in "$short" "$input"; do
  read -r _ peak < <("$exe" save "$f" "$SQ_BENCH_OUT/saved.wav")
  echo "peak memory, save of $(basename "$f"): $peak KiB"
done
rm -f "$SQ_BENCH_OUT/saved.wav"
