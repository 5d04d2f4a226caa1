#!/usr/bin/env bash
# Spectral filters, noise synthesis and statistics against sox, side by side in
# one run on the same 1-hour stereo 16-bit 44.1 kHz input:
#   Equalize (16 bands)        vs  sox equalizer × 10 bands
#   FilterBand keep 300-3400   vs  sox sinc 300-3400
#   GenerateNoise pink, 1 hour vs  sox synth 3600 pinknoise (stereo 16-bit)
#   GetStatistics              vs  sox stats
# Goal: each at most 0.5 × sox's time. Two ratios per row: the whole run (load
# the WAV into channel files, operate, write the WAV) and the operation alone
# on an open document, which is what the editor's user waits for.
# Usage: bench/bench-dsp2.sh BUILD_DIR   (SQ_DSP2_SECONDS shortens a trial run)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

seconds=${SQ_DSP2_SECONDS:-3600}
drv=$build/bench/dsp2_bench
[ -x "$drv" ] || { echo "missing $drv (build the benchmarks first)"; exit 1; }
command -v sox >/dev/null || { echo "sox is missing (scripts/install-deps.sh)"; exit 1; }

in=$(sq_input_wav "$seconds")
work="$SQ_BENCH_OUT/dsp2"
mkdir -p "$work/chl"
export TEMP="$work/chl"  # the driver's channel files, on disk
out="$work/out.wav"
trap 'rm -rf "$work"' EXIT

# ours NAME ARGS... → measured whole run; SQ_OP holds the driver's own operation time.
ours() {
  local name=$1; shift
  sq_measure "$name" sh -c '"$@" > "'"$work"'/log"' sh "$drv" "$@"
  SQ_OP=$(awk '$1 == "operation" { print $2 }' "$work/log")
  rm -f "$out" "$work"/chl/*.chl
}

row() {  # row LABEL SOX_SECONDS OURS_SECONDS OURS_OP_SECONDS
  printf '%-22s sox %8.2f s  ours %8.2f s (operation %8.2f s)  ratio whole %s  operation %s\n' \
    "$1" "$2" "$3" "$4" "$(sq_ratio "$3" "$2")" "$(sq_ratio "$4" "$2")"
}

summary=()
echo "input: $in ($seconds s)"

eq=(equalizer 31 1o -6 equalizer 62 1o -4 equalizer 125 1o -2 equalizer 250 1o 0 equalizer 500 1o 2
    equalizer 1000 1o 3 equalizer 2000 1o 2 equalizer 4000 1o 0 equalizer 8000 1o -2 equalizer 16000 1o -4)
sq_measure "sox equalizer x10" sox "$in" "$out" "${eq[@]}"; s=$SQ_SECONDS; rm -f "$out"
ours "Equalize" equalize "$in" "$out"
summary+=("$(row Equalize "$s" "$SQ_SECONDS" "$SQ_OP")")

sq_measure "sox sinc 300-3400" sox "$in" "$out" sinc 300-3400; s=$SQ_SECONDS; rm -f "$out"
ours "FilterBand" filterband "$in" "$out"
summary+=("$(row FilterBand "$s" "$SQ_SECONDS" "$SQ_OP")")

sq_measure "sox synth pinknoise" sox -n -r 44100 -b 16 -c 2 "$out" synth "$seconds" pinknoise; s=$SQ_SECONDS
rm -f "$out"
ours "GenerateNoise pink" pinknoise "$seconds" "$out"
summary+=("$(row "GenerateNoise pink" "$s" "$SQ_SECONDS" "$SQ_OP")")

sq_measure "sox stats" sox "$in" -n stats; s=$SQ_SECONDS
ours "GetStatistics" stats "$in"
summary+=("$(row GetStatistics "$s" "$SQ_SECONDS" "$SQ_OP")")

echo
printf '%s\n' "${summary[@]}"
