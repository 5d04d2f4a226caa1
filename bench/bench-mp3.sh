#!/usr/bin/env bash
# MP3 load and save against the mpg123 and lame commands, side by side in one
# run, on a 1-hour stereo 44.1 kHz recording and its 160 kbit/s MP3.
#   load: our reader into channel files   vs  mpg123 -w (decode to a WAV file)
#   save: our LAME writer from a document vs  lame -b 160 (encode a WAV file);
#         our figure is the save alone, without reading the WAV into the document.
# Goals: load at most 1.1×, save at most 1.05× the command's time.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

if ! command -v mpg123 >/dev/null || ! command -v lame >/dev/null; then
  apt-get -o DPkg::Lock::Timeout=600 install -y mpg123 lame >/dev/null
fi
exe="$build/bench/mp3_bench"
[ -x "$exe" ] || cmake --build "$build" --target mp3_bench -j2 >/dev/null

wav=$(sq_input_wav 3600)
mp3="$SQ_BENCH_OUT/input-3600s-160k.mp3"
[ -s "$mp3" ] || lame --quiet -b 160 "$wav" "$mp3"
work=$(mktemp -d "$SQ_BENCH_OUT/mp3-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "-- save: 1 h stereo 44.1 kHz → 160 kbit/s MP3"
sq_measure "lame -b 160" lame --quiet -b 160 "$wav" "$work/lame.mp3"
lame_s=$SQ_SECONDS
sq_measure "sonquill read WAV + save" env TEMP="$work" "$exe" save "$wav" "$work/sq.mp3" "$work/save.time"
sq_whole=$SQ_SECONDS
sq_save=$(cat "$work/save.time")
printf '%-28s %8.2f s\n' "sonquill save alone" "$sq_save"
echo "save ratio (save alone / lame):      $(sq_ratio "$sq_save" "$lame_s")   goal ≤ 1.05"
echo "save ratio (whole run / lame):       $(sq_ratio "$sq_whole" "$lame_s")"
rm -f "$work/lame.mp3" "$work/sq.mp3"

echo "-- load: 1 h 160 kbit/s MP3 → 16-bit PCM"
sq_measure "mpg123 -w" mpg123 -q -w "$work/mpg123.wav" "$mp3"
mpg_s=$SQ_SECONDS
rm -f "$work/mpg123.wav"
sq_measure "sonquill load" env TEMP="$work" "$exe" load "$mp3"
echo "load ratio (sonquill / mpg123 -w):   $(sq_ratio "$SQ_SECONDS" "$mpg_s")   goal ≤ 1.1"
