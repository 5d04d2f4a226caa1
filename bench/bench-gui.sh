#!/usr/bin/env bash
# The editor's windows on a 1-hour stereo 16-bit 44.1 kHz file, offscreen:
# one wave box repaint at 1920 pixels (goal: below 10 ms), and the open that
# ends with the waveform painted against cp of the same file plus the overview
# pass alone, measured side by side in one run (goal: ratio at most 2); the
# spectrogram at full view, ready against the overview pass (goal: ratio at
# most 1.5), and one repaint with it (goal: below 16 ms); then the same zoom
# and scroll steps in the waveform and in the spectrogram (goal: ratio at most
# 1.5).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
exe="$build/bench/gui_bench"
if [ ! -x "$exe" ]; then
  echo "gui_bench not built (Qt missing?)"
  exit 0
fi
export TEMP="$SQ_BENCH_OUT/chl"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$TEMP"
input=$(sq_input_wav 3600)

t0=$(date +%s.%N); cp "$input" "$SQ_BENCH_OUT/cp.wav"; t1=$(date +%s.%N); rm -f "$SQ_BENCH_OUT/cp.wav"
cp_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
peak_log=$(mktemp)
out_log=$(mktemp)
/usr/bin/time -f "%M" -o "$peak_log" "$exe" "$input" >"$out_log"
read -r draw_ms open_s overview_s geometry_ms spectro_s spectro_ms spectro_first_s wave_steps_ms spectro_steps_ms \
  spectro_worst_ms steps <"$out_log"
peak_kib=$(tail -n 1 "$peak_log"); rm -f "$peak_log" "$out_log"
base=$(awk -v a="$cp_s" -v b="$overview_s" 'BEGIN { printf "%.3f", a + b }')
printf 'DrawWave at 1920 px, 1-hour document: %s ms (goal < 10 ms; the core geometry alone %s ms)\n' "$draw_ms" "$geometry_ms"
printf 'open to waveform %s s; cp %s s + overview pass %s s = %s s; ratio %s (goal <= 2)\n' \
  "$open_s" "$cp_s" "$overview_s" "$base" "$(sq_ratio "$open_s" "$base")"
printf 'spectrogram at full view shown in %s s (ratio %s to the overview pass %s s; goal <= 1.5), whole detail in %s s (ratio %s); repaint %s ms (goal < 16 ms)\n' \
  "$spectro_first_s" "$(sq_ratio "$spectro_first_s" "$overview_s")" "$overview_s" "$spectro_s" \
  "$(sq_ratio "$spectro_s" "$overview_s")" "$spectro_ms"
printf '%s zoom and scroll steps: waveform %s ms, spectrogram %s ms (ratio %s, goal <= 1.5; slowest step %s ms)\n' \
  "$steps" "$wave_steps_ms" "$spectro_steps_ms" "$(sq_ratio "$spectro_steps_ms" "$wave_steps_ms")" "$spectro_worst_ms"
printf 'peak memory of the editor with the hour open: %s KiB\n' "$peak_kib"
