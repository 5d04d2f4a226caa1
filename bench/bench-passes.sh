#!/usr/bin/env bash
# How many passes over the file an effect costs, on the 1-hour stereo 44.1 kHz
# file, side by side in one run: the batch tool's reverse and normalize against
# `cp` of the same file (one read and one write pass; goal ≤ 1.5 × cp) and
# against sox, and a 24-bit volume change on one core against sox on the same file (goal
# ≤ 1.0 × sox), beside the same file only opened and saved (the floor under
# both). Wall and CPU seconds and peak memory of each. The save waits until
# its file is on the disk (fsync), which a bare cp does not: each ratio is
# also given against cp followed by a sync of its copy.
#
# Usage: bench/bench-passes.sh [BUILD_DIR]
#   SQ_BENCH_ROUNDS=3   rounds; each gives its own ratios
#   SQ_BENCH_CPUS=0,1   the CPUs the reverse rows run on (taskset; the goal's 2 cores)
#   SQ_BENCH_CPU=0      the one CPU of the volume rows
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$build/src/cli/sonquill-cli
[ -x "$tool" ] || { echo "build sonquill-cli first ($tool)"; exit 1; }
# shellcheck source=bench/common.sh
source "$here/common.sh"
command -v sox >/dev/null || { echo "needs sox"; exit 1; }

work=$SQ_BENCH_OUT/passes
mkdir -p "$work/chl"
export TEMP=$work/chl
input=$(sq_input_wav 3600)
input24=$SQ_BENCH_OUT/input-3600s-24bit.wav
[ -s "$input24" ] || sox "$input" -b 24 "$input24"
out=$work/out.wav
rounds=${SQ_BENCH_ROUNDS:-1}
cpus=${SQ_BENCH_CPUS:-0,1}
cpu=${SQ_BENCH_CPU:-0}
rows=()

# settle: the next command starts with the input in memory and nothing left
# for the disk to write, whoever ran before.
settle() { cat "$1" >/dev/null; sync; }

for ((r = 1; r <= rounds; r++)); do
  echo "== round $r"
  settle "$input"
  sq_measure "cp" taskset -c "$cpus" cp "$input" "$out"; sync; t_cp=$SQ_SECONDS c_cp=$SQ_CPU m_cp=$SQ_PEAK_KIB; rm -f "$out"
  settle "$input"
  sq_measure "cp + sync of the copy" taskset -c "$cpus" sh -c 'cp "$1" "$2" && sync "$2"' sh "$input" "$out"
  t_cps=$SQ_SECONDS; rm -f "$out"
  settle "$input"
  sq_measure "sonquill reverse" taskset -c "$cpus" "$tool" --quiet open "$input" reverse save "$out"; sync
  t_rev=$SQ_SECONDS c_rev=$SQ_CPU m_rev=$SQ_PEAK_KIB; rm -f "$out"
  settle "$input"
  sq_measure "sox reverse" taskset -c "$cpus" sox "$input" "$out" reverse; sync; t_srev=$SQ_SECONDS c_srev=$SQ_CPU m_srev=$SQ_PEAK_KIB
  rm -f "$out"
  rows+=("$(printf '%-28s %8s %8s %10s   %8s %8s %10s   %6s %6s' "reverse (vs cp; sox)" "$t_rev" "$c_rev" "$m_rev" \
    "$t_cp" "$c_cp" "$m_cp" "$(sq_ratio "$t_rev" "$t_cp")" "$(sq_ratio "$t_rev" "$t_srev")")")
  rows+=("$(printf '%-28s %8s %8s %10s' "  sox reverse" "$t_srev" "$c_srev" "$m_srev")")
  rows+=("$(printf '%-28s %8s %8s %10s   %8s %8s %10s   %6s' "  reverse vs cp + sync" "$t_rev" "" "" "$t_cps" "" "" \
    "$(sq_ratio "$t_rev" "$t_cps")")")

  # Normalize: a peak pass over the source, then the gain recorded on the
  # channels and applied as the save reads them (goal ≤ 1.5 × cp as well).
  settle "$input"
  sq_measure "cp" taskset -c "$cpus" cp "$input" "$out"; sync; t_cp2=$SQ_SECONDS c_cp2=$SQ_CPU m_cp2=$SQ_PEAK_KIB; rm -f "$out"
  settle "$input"
  sq_measure "sonquill normalize" taskset -c "$cpus" "$tool" --quiet open "$input" normalize save "$out"; sync
  t_norm=$SQ_SECONDS c_norm=$SQ_CPU m_norm=$SQ_PEAK_KIB; rm -f "$out"
  settle "$input"
  sq_measure "sox gain -n" taskset -c "$cpus" sox "$input" "$out" gain -n; sync; t_snorm=$SQ_SECONDS c_snorm=$SQ_CPU m_snorm=$SQ_PEAK_KIB
  rm -f "$out"
  rows+=("$(printf '%-28s %8s %8s %10s   %8s %8s %10s   %6s %6s' "normalize (vs cp; sox)" "$t_norm" "$c_norm" "$m_norm" \
    "$t_cp2" "$c_cp2" "$m_cp2" "$(sq_ratio "$t_norm" "$t_cp2")" "$(sq_ratio "$t_norm" "$t_snorm")")")
  rows+=("$(printf '%-28s %8s %8s %10s' "  sox gain -n" "$t_snorm" "$c_snorm" "$m_snorm")")
  rows+=("$(printf '%-28s %8s %8s %10s   %8s %8s %10s   %6s' "  normalize vs cp + sync" "$t_norm" "" "" "$t_cps" "" "" \
    "$(sq_ratio "$t_norm" "$t_cps")")")

  settle "$input24"
  sq_measure "sonquill volume 24-bit 1 core" taskset -c "$cpu" "$tool" --quiet open "$input24" volume 150 save "$out"; sync
  t_vol=$SQ_SECONDS c_vol=$SQ_CPU m_vol=$SQ_PEAK_KIB; rm -f "$out"
  settle "$input24"
  sq_measure "sox vol 1.5 24-bit" taskset -c "$cpu" sox "$input24" "$out" vol 1.5; sync; t_svol=$SQ_SECONDS c_svol=$SQ_CPU m_svol=$SQ_PEAK_KIB
  rm -f "$out"
  rows+=("$(printf '%-28s %8s %8s %10s   %8s %8s %10s   %6s' "volume 150 24-bit, 1 core" "$t_vol" "$c_vol" "$m_vol" \
    "$t_svol" "$c_svol" "$m_svol" "$(sq_ratio "$t_vol" "$t_svol")")")
  # The floor under it: the same file opened and saved, nothing done.
  settle "$input24"
  sq_measure "sonquill open+save 24-bit" taskset -c "$cpu" "$tool" --quiet open "$input24" save "$out"; sync
  rows+=("$(printf '%-28s %8s %8s %10s   %8s %8s %10s   %6s' "  open+save 24-bit, 1 core" "$SQ_SECONDS" "$SQ_CPU" \
    "$SQ_PEAK_KIB" "$t_svol" "$c_svol" "$m_svol" "$(sq_ratio "$SQ_SECONDS" "$t_svol")")")
  rm -f "$out"
done

echo
printf '%-28s %8s %8s %10s   %8s %8s %10s   %6s %6s\n' operation "ours s" "cpu s" "peak KiB" "peer s" "cpu s" \
  "peak KiB" ratio "/ sox"
printf '%s\n' "${rows[@]}"
echo "peer: cp for reverse and normalize (goal ≤ 1.50; CPUs $cpus), sox for volume (goal ≤ 1.00; both on CPU $cpu); ratios on wall time."
