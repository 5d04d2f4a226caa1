#!/usr/bin/env bash
# The loudness measure (integrated, range, true peak, momentary and short-term
# maxima) against ffmpeg's ebur128 filter, side by side in one run, on a
# 1-hour stereo 44.1 kHz recording.
#   ours:   the measure alone, after the WAV is read into the document, and
#           the batch tool's whole `open … stats` (statistics and loudness)
#   ffmpeg: -af ebur128 -f null - (no true peak), and with peak=true
# Then the figures of both meters, to see that they agree.
# Goals: the measure at most 0.5× ffmpeg's ebur128; peak memory ≤ 64 MiB.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

exe="$build/bench/loudness_bench"
cli="$build/src/cli/sonquill-cli"
[ -x "$exe" ] || cmake --build "$build" --target loudness_bench -j2 >/dev/null
wav=$(sq_input_wav 3600)
work=$(mktemp -d "$SQ_BENCH_OUT/loudness-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "-- loudness: 1 h stereo 44.1 kHz"
sq_measure "ffmpeg ebur128" ffmpeg -nostdin -v error -i "$wav" -af ebur128 -f null -
ff_s=$SQ_SECONDS
sq_measure "ffmpeg ebur128=peak=true" sh -c 'ffmpeg -nostdin -hide_banner -nostats -i "$1" -af ebur128=peak=true -f null - 2>"$2"' \
  sh "$wav" "$work/ffmpeg.log"
fftp_s=$SQ_SECONDS
sq_measure "sonquill read WAV + measure" sh -c 'TEMP="$1" "$2" "$3" "$1/measure.time" >"$1/measure.txt"' sh "$work" "$exe" "$wav"
sq_peak=$SQ_PEAK_KIB
sq_measure_s=$(cat "$work/measure.time")
printf '%-28s %8.2f s\n' "sonquill measure alone" "$sq_measure_s"
sq_measure "sonquill-cli open + stats" env TEMP="$work" "$cli" open "$wav" stats
cli_peak=$SQ_PEAK_KIB
echo "ratio (measure / ffmpeg ebur128):           $(sq_ratio "$sq_measure_s" "$ff_s")   goal ≤ 0.5"
echo "ratio (measure / ffmpeg ebur128=peak=true): $(sq_ratio "$sq_measure_s" "$fftp_s")"
echo "peak memory: measure run $((sq_peak / 1024)) MiB, batch tool $((cli_peak / 1024)) MiB   goal ≤ 64"
echo "figures: sonquill $(sed 's/  in .*//' "$work/measure.txt")"
echo "         ffmpeg   I $(awk '/ I:/ { v = $2 } END { print v }' "$work/ffmpeg.log") LUFS  LRA $(awk '/ LRA:/ { v = $2 } END { print v }' "$work/ffmpeg.log") LU  TP $(awk '/ Peak:/ { v = $2 } END { print v }' "$work/ffmpeg.log") dBTP"
