#!/usr/bin/env bash
# Noise reduction on speech, side by side with sox noiseprof + noisered (its
# default amount 0.5). Speech from espeak-ng at 44.1 kHz, a second of noise
# alone ahead of it (where both take their profile), mixed with white, pink
# and 50 Hz hum (with harmonics) noise at 0, 10 and 20 dB SNR. For each result:
# the segmental SNR gain (output's segSNR against the clean speech minus the
# input's) and the log-spectral distance to the clean speech, both over the
# speech frames (bench/denoise_speech.py says how). Goal: at least 3 dB more
# gain than sox at an equal or lower distance.
#   bench/bench-denoise-speech.sh [BUILD] [SETTING...]
# Each SETTING is the words after `denoise`, one quoted argument ("36 4");
# by default the dialog's 12 dB and 36 dB at sensitivity 4.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
settings=("$@")
[ ${#settings[@]} -gt 0 ] || settings=("12" "36 4")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

cli="$build/src/cli/sonquill-cli"
py="$here/denoise_speech.py"
command -v espeak-ng >/dev/null || { echo "espeak-ng is missing (scripts/install-deps.sh)"; exit 1; }
work=$(mktemp -d "$SQ_BENCH_OUT/denoise-speech-XXXXXX")
trap 'rm -rf "$work"' EXIT

espeak-ng -w "$work/voice.wav" "The quick brown fox jumps over the lazy dog. \
Noise reduction should keep every word clear and natural, from the first to the last."
# 44.1 kHz, peaks at -12 dBFS so that no mix clips, 1 s lead-in and a short tail.
sox -R "$work/voice.wav" -r 44100 -b 16 "$work/clean.wav" rate -v norm -12 pad 1 0.3
seconds=$(awk -v d="$(soxi -D "$work/clean.wav")" 'BEGIN { printf "%d", d + 2 }')
sox -R -n -r 44100 -b 16 -c 1 "$work/white.wav" synth "$seconds" whitenoise vol 0.3
sox -R -n -r 44100 -b 16 -c 1 "$work/pink.wav" synth "$seconds" pinknoise vol 0.3
python3 "$py" hum "$seconds" "$work/hum.wav"

echo "speech $(soxi -D "$work/clean.wav") s mono 44.1 kHz; sox: noiseprof + noisered (0.5)"
row() { printf '%-6s %4s %8s | %-8s %9s %9s %6s | %8s %8s %8s | %s\n' "$@"; }
row noise SNR segSNRin ours "gain ours" "gain sox" diff "LSD in" "LSD ours" "LSD sox" goal
declare -A held
peak=0
for kind in white pink hum; do
  for snr in 0 10 20; do
    mix="$work/mix.wav"
    python3 "$py" mix "$work/clean.wav" "$work/$kind.wav" "$snr" "$mix"
    sox "$mix" -n trim 0 1 noiseprof "$work/prof"
    sox -R "$mix" "$work/sox.wav" noisered "$work/prof"
    read -r seg_in _ gain_sox lsd_in lsd_sox < <(python3 "$py" measure "$work/clean.wav" "$mix" "$work/sox.wav")
    for s in "${settings[@]}"; do
      read -ra words <<<"$s"
      /usr/bin/time -f %M -o "$work/mem" env TEMP="$work" "$cli" --quiet open "$mix" select 0 44099 noise-profile \
        deselect denoise "${words[@]}" save "$work/ours.wav"
      peak=$(awk -v a="$peak" -v b="$(tail -n 1 "$work/mem")" 'BEGIN { print (b > a) ? b : a }')
      read -r _ _ gain_ours _ lsd_ours < <(python3 "$py" measure "$work/clean.wav" "$mix" "$work/ours.wav")
      verdict=$(awk -v go="$gain_ours" -v gs="$gain_sox" -v lo="$lsd_ours" -v ls="$lsd_sox" \
        'BEGIN { print (go >= gs + 3 && lo <= ls) ? "holds" : "misses" }')
      [ "$verdict" = holds ] && held[$s]=$((${held[$s]:-0} + 1))
      row "$kind" "$snr" "$seg_in" "$s" "$gain_ours" "$gain_sox" \
        "$(awk -v a="$gain_ours" -v b="$gain_sox" 'BEGIN { printf "%+.2f", a - b }')" "$lsd_in" "$lsd_ours" "$lsd_sox" \
        "$verdict"
    done
  done
done
for s in "${settings[@]}"; do
  echo "denoise $s: the goal (gain ≥ sox's + 3 dB at LSD ≤ sox's) holds in ${held[$s]:-0} of 9 cases"
done
echo "peak memory of sonquill-cli: $((peak / 1024)) MiB"
