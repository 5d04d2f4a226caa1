#!/usr/bin/env bash
# The README's screenshots of the spectrogram and of an effect dialog
# previewing, taken through real input events (xdotool) on the editor itself
# under Xvfb with a window manager (openbox), in English and in Russian.
# Usage: scripts/screenshot-preview.sh [build-folder] [out-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/docs}
mkdir -p "$out"
if [ ! -x "$build/src/app/sonquill" ]; then
  cmake -S "$here" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j 4 --target sonquill
fi
for tool in Xvfb openbox xdotool import convert sox; do
  command -v "$tool" >/dev/null || { echo "screenshot-preview: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A rising sweep on the left, a steady 440 Hz on the right.
sox -n -r 44100 -b 16 -c 2 "$work/demo.wav" synth 12 sine 200-4000 sine 440 vol 0.5
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# shot LANG: menu places differ by language (x of View and its items, x of
# Deformation and of its equalizer item).
shot() {
  local lang=$1 chooser_y view_x both_x deform_x eq_x suffix
  if [ "$lang" = RUS ]; then
    chooser_y=355 view_x=313 both_x=420 deform_x=493 eq_x=560 suffix=-ru
  else
    chooser_y=391 view_x=273 both_x=367 deform_x=406 eq_x=454 suffix=
  fi
  local home="$work/home-$lang"
  mkdir -p "$home"
  HOME=$home XDG_CONFIG_HOME=$home/config TEMP=$work SQ_AUDIO_BACKEND=file SQ_AUDIO_PACE=1 \
    SQ_AUDIO_PLAY_FILE="$work/play.wav" QT_QPA_PLATFORM=xcb "$build/src/app/sonquill" "$work/demo.wav" \
    >/dev/null 2>&1 &
  local app=$!
  pids+=("$app")
  sleep 3
  # The first run asks for the language.
  xdotool mousemove 630 "$chooser_y" click 1; sleep 2
  # View → waveform and spectrogram, then the logarithmic frequency scale.
  xdotool mousemove "$view_x" 128 click 1; sleep 0.7
  xdotool mousemove "$both_x" 193 click 1; sleep 1
  xdotool mousemove "$view_x" 128 click 1; sleep 0.7
  xdotool mousemove "$both_x" 217 click 1; sleep 1
  # A selection dragged with the mouse over seconds 2 to 6.
  xdotool mousemove 330 430 mousedown 1 mousemove 450 430 mousemove 640 430 mouseup 1; sleep 1.5
  import -window root "$work/a.png"
  convert "$work/a.png" -crop 962x626+160+100 +repage "$out/screenshot-spectrogram$suffix.png"
  # Deformation → the equalizer, then Preview (bottom right of the dialog).
  xdotool mousemove "$deform_x" 128 click 1; sleep 0.7
  xdotool mousemove "$eq_x" 353 click 1; sleep 1.5
  # xdotool reports the dialog's place one title bar low under openbox.
  eval "$(xdotool getwindowfocus getwindowgeometry --shell)"
  xdotool mousemove $((X + WIDTH - 53)) $((Y + HEIGHT - 42)) click 1; sleep 0.3
  import -window root "$work/b.png"
  convert "$work/b.png" -crop 962x626+160+100 +repage "$out/screenshot-preview$suffix.png"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  [ -s "$work/play.wav" ] || { echo "screenshot-preview: the preview played nothing ($lang)" >&2; exit 1; }
  rm -f "$work/play.wav"
  echo "screenshots: $out/screenshot-spectrogram$suffix.png $out/screenshot-preview$suffix.png"
}
shot ENG
shot RUS
