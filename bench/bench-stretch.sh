#!/usr/bin/env bash
# Tempo and pitch through sonquill-cli against the rubberband command with the
# same engine and job (R3, channels together, clipping saturated rather than
# restarted), file to file on the same stereo 16-bit 44.1 kHz input, side by
# side in one run: seconds (wall and CPU) and peak memory of each, and our time
# over theirs. Goals: `speed P timbre` ≤ 1.0 × rubberband; peak memory ≤ 64 MiB.
#
# Usage: bench/bench-stretch.sh [BUILD_DIR]
#   SQ_BENCH_SECONDS="600 3600" lengths of the inputs (default both)
#   SQ_BENCH_ONLY="125"         only the jobs whose names match (grep -E)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$build/src/cli/sonquill-cli
[ -x "$tool" ] || { echo "build sonquill-cli first ($tool)"; exit 1; }
# shellcheck source=bench/common.sh
source "$here/common.sh"
command -v rubberband >/dev/null || { echo "needs rubberband (rubberband-cli)"; exit 1; }

lengths=${SQ_BENCH_SECONDS:-600 3600}
work=$SQ_BENCH_OUT/stretch
mkdir -p "$work/chl"
export TEMP=$work/chl
results=()

# compare NAME "OUR ARGS" "RUBBERBAND ARGS"
compare() {
  local name=$1 our=$2 theirs=$3
  if [ -n "${SQ_BENCH_ONLY:-}" ] && ! printf '%s\n' "$name" | grep -Eq "$SQ_BENCH_ONLY"; then return 0; fi
  # shellcheck disable=SC2086
  sq_measure "sonquill $name" "$tool" --quiet open "$input" $our save "$work/ours.wav" || return 0
  local t_ours=$SQ_SECONDS c_ours=$SQ_CPU m_ours=$SQ_PEAK_KIB
  # shellcheck disable=SC2086
  sq_measure "rubberband $name" rubberband -3 --centre-focus --ignore-clipping -q $theirs "$input" "$work/theirs.wav" ||
    return 0
  local t_rb=$SQ_SECONDS c_rb=$SQ_CPU m_rb=$SQ_PEAK_KIB
  local n_ours n_rb
  n_ours=$(soxi -s "$work/ours.wav") n_rb=$(soxi -s "$work/theirs.wav")
  results+=("$(printf '%-6s %-16s %9s %9s %7s %9s %9s %7s %10s %10s %s' "$seconds" "$name" "$t_ours" "$t_rb" \
    "$(sq_ratio "$t_ours" "$t_rb")" "$c_ours" "$c_rb" "$(sq_ratio "$c_ours" "$c_rb")" "$m_ours" "$m_rb" \
    "$([ "$n_ours" = "$n_rb" ] && echo "same length" || echo "lengths $n_ours / $n_rb")")")
  rm -f "$work/ours.wav" "$work/theirs.wav"
}

for seconds in $lengths; do
  input=$(sq_input_wav "$seconds")
  compare "speed 125 timbre" "speed 125 timbre" "-T1.25"
  compare "speed 80 timbre" "speed 80 timbre" "-T0.8"
  compare "stretch 150" "stretch 150" "-f1.5"
done

echo
printf '%-6s %-16s %9s %9s %7s %9s %9s %7s %10s %10s\n' seconds job ours_s rb_s ratio ours_cpu rb_cpu ratio ours_KiB rb_KiB
printf '%s\n' "${results[@]}"
