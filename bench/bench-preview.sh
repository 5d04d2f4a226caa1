#!/usr/bin/env bash
# An effect dialog's preview on the 1-hour stereo 16-bit 44.1 kHz input: from
# the press until the processed 6 s begin to play, per effect (goals: 150 ms
# for the amplitude effects, 500 ms for the spectral ones), with the peak memory.
#   SQ_BENCH_SECONDS=600 for the 10-minute input; SQ_BENCH_ROUNDS (default 5)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/common.sh
source "$here/common.sh"
exe="$build/bench/preview_bench"
[ -x "$exe" ] || { echo "build preview_bench first ($exe)"; exit 1; }
export TEMP="$SQ_BENCH_OUT/chl"
mkdir -p "$TEMP"
input=$(sq_input_wav "${SQ_BENCH_SECONDS:-3600}")
peak_log=$(mktemp)
out_log=$(mktemp)
/usr/bin/time -f "%M" -o "$peak_log" "$exe" "$input" "${SQ_BENCH_ROUNDS:-5}" >"$out_log"
printf '%-16s %10s %10s\n' effect 'median ms' 'worst ms'
while read -r name median worst; do printf '%-16s %10s %10s\n' "$name" "$median" "$worst"; done <"$out_log"
printf 'peak memory: %s KiB\n' "$(tail -n 1 "$peak_log")"
rm -f "$peak_log" "$out_log"
