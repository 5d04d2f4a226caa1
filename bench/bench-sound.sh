#!/usr/bin/env bash
# The filtered conversions against their peers, side by side in one run, on
# stereo 16-bit 44.1 kHz inputs of 10 minutes and 1 hour:
#   rate 48000          vs  sox in.wav out.wav rate -v 48000  (goal ≤ 0.80 × sox)
#   normalize           vs  cp in.wav out.wav (one read and one write of the file; goal ≤ 1.5 ×)
# with the peak memory of each (goal ≤ 64 MiB for ours).
#
# Each row is the best of SQ_BENCH_ROUNDS runs (default 3), the rows of one
# comparison run in turn, so a busy moment of the machine spoils no ratio.
#
# Usage: bench/bench-sound.sh [BUILD_DIR]
#   SQ_BENCH_SECONDS="600 3600" lengths of the inputs (default both)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$build/src/cli/sonquill-cli
[ -x "$tool" ] || { echo "build sonquill-cli first ($tool)"; exit 1; }
# shellcheck source=bench/common.sh
source "$here/common.sh"
command -v sox >/dev/null || { echo "needs sox"; exit 1; }

work=$SQ_BENCH_OUT/sound
mkdir -p "$work/chl"
export TEMP=$work/chl
rounds=${SQ_BENCH_ROUNDS:-3}
# best NAME COMMAND... → the shortest wall time of the rounds in BEST_S, the
# largest peak memory in BEST_KIB
best() {
  local name=$1; shift
  BEST_S=""; BEST_KIB=0
  for _ in $(seq "$rounds"); do
    sq_measure "$name" "$@" >/dev/null
    BEST_S=$(awk -v a="$SQ_SECONDS" -v b="$BEST_S" 'BEGIN { print (b == "" || a < b) ? a : b }')
    [ "$SQ_PEAK_KIB" -gt "$BEST_KIB" ] && BEST_KIB=$SQ_PEAK_KIB
  done
  printf '%-28s %8.2f s %9d KiB\n' "$name" "$BEST_S" "$BEST_KIB"
}
printf '%-28s %10s %13s\n' "run (best of $rounds)" "wall" "peak"
for seconds in ${SQ_BENCH_SECONDS:-600 3600}; do
  in=$(sq_input_wav "$seconds")
  echo "-- ${seconds} s"
  best "sox rate -v 48000" sox "$in" "$work/sox.wav" rate -v 48000
  sox_s=$BEST_S
  best "sonquill rate 48000" "$tool" --quiet open "$in" rate 48000 save "$work/sq.wav"
  echo "rate: $(sq_ratio "$BEST_S" "$sox_s") × sox, peak $((BEST_KIB / 1024)) MiB"
  best "cp" cp "$in" "$work/cp.wav"
  cp_s=$BEST_S
  best "sonquill normalize" "$tool" --quiet open "$in" normalize save "$work/sq.wav"
  echo "normalize: $(sq_ratio "$BEST_S" "$cp_s") × cp, peak $((BEST_KIB / 1024)) MiB"
  rm -f "$work/sox.wav" "$work/sq.wav" "$work/cp.wav"
done
