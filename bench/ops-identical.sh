#!/usr/bin/env bash
# Byte-identical outputs of the batch tool against a reference build: every
# operation with a batch-tool word (and the parameter variants that choose
# another road through it), in both frame modes, on 8-, 16-, 24- and 32-bit
# stereo inputs made by sox (a clean tone on the left, a sweep on the right).
# For a reshaping that must leave every result as it was:
#
#   bench/ops-identical.sh [REVISION] [NEW_CLI]
#
# REVISION (default 6e9f26d) is unpacked (git archive) and built under
# bench/out/ref-REVISION (kept for the next run; REF_CLI=path takes a built tool instead);
# NEW_CLI defaults to build/src/cli/sonquill-cli. Each case compares the saved
# file and what the tool printed (stats, spectrum); the last line gives the
# figure, and the exit status is 0 only when every case is identical. A word of
# the new tool that no case runs fails the check too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-6e9f26d}
new=${2:-$root/build/src/cli/sonquill-cli}
out=${SQ_BENCH_OUT:-$root/bench/out}
mkdir -p "$out"

ref=${REF_CLI:-}
if [ -z "$ref" ]; then
  tree=$out/ref-$rev
  if [ ! -d "$tree" ]; then
    mkdir -p "$tree"
    git -C "$root" archive "$rev" | tar -x -C "$tree"
  fi
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSQ_BUILD_GUI=OFF \
    -DSQ_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tree/build" -j "${JOBS:-4}" --target sonquill-cli >/dev/null
  ref=$tree/build/src/cli/sonquill-cli
fi
[ -x "$ref" ] && [ -x "$new" ] || { echo "no tool: $ref or $new" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEMP=$work

# OPTIONS | COMMANDS after "open IN"; the output is saved after them.
cases=(
  "--undos 4 | volume 50 invert undo"
  "--undos 4 | volume 50 invert undo undo redo"
  "| select 1000 20000 copy cursor 50000 paste"
  "| select 1000 20000 copy cursor 50000 paste-mix"
  "| select 1000 20000 copy cursor 80000 paste-over"
  "| channel 2 select 1000 20000 copy channel all cursor 500 paste-over"
  "| select 1000 20000 cut"
  "| cursor 3000 silence 250"
  "| select 5000 9000 delete"
  "| select 5000 9000 erase"
  "| channel 1 select 5000 9000 erase"
  "| binaural 7"
  "| rotate 3 cw"
  "| rotate 2 ccw"
  "| add-channel"
  "| channel 2 delete-channel"
  "| swap-channels"
  "| speed 125"
  "| speed 80 glide"
  "| speed 125 timbre"
  "| speed 80 timbre glide"
  "--exact | speed 125 timbre"
  "| volume 150"
  "| channel 2 volume 37"
  "| normalize"
  "| normalize -6 each"
  "| fade-in"
  "| fade-in log"
  "| select 10000 60000 fade-out s"
  "| fade-out exp"
  "| reverse"
  "| echo 3 120 60"
  "--exact | echo 2 400 75"
  "| reverb 4 8 95"
  "| reverb 6 30 70"
  "| tone sine 1000 80 1 replace"
  "| cursor 20000 tone square 440 50 1 insert"
  "| tone triangle 2000 100 1 mix"
  "| noise white 60 1 replace"
  "| cursor 1000 noise pink 50 1 insert"
  "| noise brown 100 1 mix"
  "| invert"
  "| channel 1 invert"
  "| eq 1 22050 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100"
  "| eq 100 12000 0 20 40 60 80 100 120 140 160 180 200 150 100 50 25 0"
  "| band keep 300 3400"
  "| band remove 5000 6000"
  "| shift 250"
  "| shift -120"
  "| stretch 120"
  "| stretch 65"
  "--exact | stretch 120"
  "| rate 22050"
  "| rate 96000"
  "--exact | rate 22050"
  "| bits 8"
  "| bits 24"
  "| stats"
  "| select 2000 40000 stats"
  "| spectrum 1024"
  "--exact | spectrum 256"
  "| dc-offset"
  "| select 2000 40000 dc-offset"
  "| loudness -16 -1"
  "| loudness -23"
  "| normalize -1 true-peak"
  "| select 0 20000 noise-profile deselect denoise 12"
  "| select 0 20000 noise-profile deselect denoise 18 9 5 residue"
  "| room 50 50 30"
  "| room 80 20 60 20 100"
)

# Every operation word of the new tool's help is run by some case; a word the
# reference does not know yet (a new operation) is named and left out.
commandwords() { "$1" --help | awk '/^Commands:/ {on = 1; next} on && /^  [a-z]/ {print $1}'; }
others=" new open close save save-selection mp3 flac type dither quality aac tags tag cover join mix info channel \
cursor select deselect insert-file play play-selection record plugins plugin "
refwords=" $(commandwords "$ref" | tr '\n' ' ') "
missing="" newonly=""
for w in $(commandwords "$new"); do
  case "$others" in *" $w "*) continue ;; esac
  case "$refwords" in *" $w "*) ;; *) newonly+=" $w"; continue ;; esac
  printf '%s\n' "${cases[@]}" | grep -Eq "(^|[| ])$w( |$)" || missing+=" $w"
done
[ -z "$missing" ] || { echo "operation words no case runs:$missing" >&2; exit 1; }
[ -z "$newonly" ] || echo "new words the reference does not have (not compared):$newonly"

same=0 total=0 newcases=0
for bits in 8 16 24 32; do
  in=$work/in$bits.wav
  sox -D -n -r 44100 -b "$bits" -c 2 "$in" synth 2 sine 440 sine 100-9000 vol 0.5  # -D: no random dither
  for frames in exact smooth; do
    for c in "${cases[@]}"; do
      options=${c%%|*} commands=${c#*|}
      # A case of a word the reference lacks runs only once it has it.
      fresh=0
      for w in $newonly; do case " $commands " in *" $w "*) fresh=1 ;; esac; done
      [ "$fresh" = 0 ] || continue
      sums=() failed=()
      for tool in "$ref" "$new"; do
        rm -f "$work/out.wav"
        # shellcheck disable=SC2086
        "$tool" --quiet $options --frames "$frames" open "$in" $commands save "$work/out.wav" >"$work/printed" 2>&1 ||
          echo "exit $?" >>"$work/printed"
        failed+=("$(grep -c "^exit " "$work/printed" || true)")
        sums+=("$({ cat "$work/out.wav" "$work/printed" 2>/dev/null || true; } | md5sum | cut -d' ' -f1)")
      done
      # A word the reference does not take yet (a new choice of an old
      # operation) is not compared either.
      if [ "${failed[0]}" != 0 ] && [ "${failed[1]}" = 0 ]; then
        newcases=$((newcases + 1))
        continue
      fi
      total=$((total + 1))
      if grep -q "^exit " "$work/printed"; then
        printf 'FAILED RUN: %s bit, %s frames, %s| %s\n' "$bits" "$frames" "$options" "$commands"
      elif [ "${sums[0]}" = "${sums[1]}" ]; then
        same=$((same + 1))
      else
        printf 'DIFFERENT: %s bit, %s frames, %s| %s\n' "$bits" "$frames" "$options" "$commands"
      fi
    done
  done
done
echo "$same of $total identical (4 widths x 2 frame modes; reference $rev; $newcases runs of choices the reference lacks not compared)"
[ "$same" = "$total" ]
