#!/usr/bin/env bash
# Checksums of the batch tool's output for every spectral effect, in both
# frame modes and with both kinds of algorithms, on 8-, 16-, 24- and 32-bit inputs (stereo, 44.1 kHz, made by
# sox: a clean tone on the left, a sweep on the right). A change that must leave the results as they are (a reshaping of
# the frame loop) is checked by recording with the old binary and comparing
# with the new one:
#
#   bench/spectral-outputs.sh OLD_CLI > before.txt
#   bench/spectral-outputs.sh NEW_CLI > after.txt
#   diff before.txt after.txt        # no output: byte-identical
#
# One line per case: effect, algorithms (best or --exact), frames, width, md5
# of the saved file.
set -euo pipefail
tool=${1:?usage: spectral-outputs.sh PATH_TO_SONQUILL_CLI}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEMP=$work

effects=(
  "band keep 20 20000" "band keep 300 3400" "band remove 5000 6000"
  "eq 1 22050 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100"
  "eq 100 12000 0 20 40 60 80 100 120 140 160 180 200 150 100 50 25 0"
  "shift 10" "shift -250" "stretch 120" "stretch 65" "speed 125 timbre" "speed 80 timbre glide"
  "binaural 7" "noise pink 60 2 mix" "noise brown 100 2 replace" "noise pink 100 2 insert"
)
for bits in 8 16 24 32; do
  in=$work/in$bits.wav
  sox -D -n -r 44100 -b "$bits" -c 2 "$in" synth 3 sine 440 sine 100-9000 vol 0.5  # -D: no random dither
  for algorithms in best exact; do
    flag=(); [ "$algorithms" = exact ] && flag=(--exact)
    for frames in exact smooth; do
      for effect in "${effects[@]}"; do
        # shellcheck disable=SC2086
        "$tool" --quiet "${flag[@]}" --frames "$frames" open "$in" cursor 22050 $effect save "$work/out.wav" >/dev/null
        printf '%s | %s | %s frames | %s bit | %s\n' "$effect" "$algorithms" "$frames" "$bits" \
          "$(md5sum < "$work/out.wav" | cut -d' ' -f1)"
      done
    done
  done
done
