#!/usr/bin/env bash
# The filtered conversions against their peers, side by side in one run, on
# stereo 16-bit 44.1 kHz inputs of 10 minutes and 1 hour:
#   rate 48000          vs  sox in.wav out.wav rate -v 48000  (goal ≤ 0.80 × sox)
#   normalize           vs  cp in.wav out.wav (one read and one write of the file; goal ≤ 1.5 ×)
# with the peak memory of each (goal ≤ 64 MiB for ours).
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
printf '%-28s %10s %14s %13s\n' "run" "wall" "cpu" "peak"
for seconds in ${SQ_BENCH_SECONDS:-600 3600}; do
  in=$(sq_input_wav "$seconds")
  echo "-- ${seconds} s"
  sq_measure "sox rate -v 48000" sox "$in" "$work/sox.wav" rate -v 48000
  sox_s=$SQ_SECONDS
  sq_measure "sonquill rate 48000" "$tool" --quiet open "$in" rate 48000 save "$work/sq.wav"
  echo "rate: $(sq_ratio "$SQ_SECONDS" "$sox_s") × sox, peak $((SQ_PEAK_KIB / 1024)) MiB"
  sq_measure "cp" cp "$in" "$work/cp.wav"
  cp_s=$SQ_SECONDS
  sq_measure "sonquill normalize" "$tool" --quiet open "$in" normalize save "$work/sq.wav"
  echo "normalize: $(sq_ratio "$SQ_SECONDS" "$cp_s") × cp, peak $((SQ_PEAK_KIB / 1024)) MiB"
  rm -f "$work/sox.wav" "$work/sq.wav" "$work/cp.wav"
done
