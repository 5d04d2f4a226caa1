#!/usr/bin/env bash
# sonquill-cli against sox and ffmpeg, file to file on one stereo 16-bit input
# (one hour by default), measured side by side in one run: seconds and peak
# memory of each, and our time over the fastest of the others.
# Goals: effects ≤ 0.8 × the fastest of sox and ffmpeg; MP3 decode ≤ 1.1 ×
# mpg123 -w; MP3 encode ≤ 1.05 × lame; peak memory < 64 MiB at any length.
#
# Usage: bench/compare.sh [BUILD_DIR]     SQ_BENCH_SECONDS=60 for a short run
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$build/src/cli/sonquill-cli
[ -x "$tool" ] || { echo "build sonquill-cli first ($tool)"; exit 1; }
# shellcheck source=bench/common.sh
source "$here/common.sh"

need=()
for cmd in sox ffmpeg mpg123 lame; do command -v "$cmd" >/dev/null || need+=("$cmd"); done
if [ ${#need[@]} -gt 0 ]; then
  pkgs=("${need[@]/sox/sox}")
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y "${pkgs[@]}" >/dev/null
fi

seconds=${SQ_BENCH_SECONDS:-3600}
input=$(sq_input_wav "$seconds")
work=$SQ_BENCH_OUT/compare
mkdir -p "$work/chl"
export TEMP=$work/chl
out=$work/out.wav
mp3in=$work/input-${seconds}s.mp3
[ -s "$mp3in" ] || lame --quiet -b 128 "$input" "$mp3in"

results=()

# compare NAME OUR_ARGS SOX_ARGS FFMPEG_FILTER: the same work done by each tool.
compare() {
  local name=$1 our=$2 soxargs=$3 ff=$4 t_ours m_ours t_sox="-" t_ff="-" best
  echo "-- $name"
  # shellcheck disable=SC2086
  sq_measure "sonquill $name" "$tool" --quiet open "$input" $our save "$out" || return 0
  t_ours=$SQ_SECONDS m_ours=$SQ_PEAK_KIB
  if [ -n "$soxargs" ]; then
    # shellcheck disable=SC2086
    sq_measure "sox $name" sox "$input" $soxargs && t_sox=$SQ_SECONDS
  fi
  if [ -n "$ff" ]; then
    sq_measure "ffmpeg $name" bash -c "$ff" && t_ff=$SQ_SECONDS
  fi
  best=$(printf '%s\n%s\n' "$t_sox" "$t_ff" | grep -v '^-$' | sort -g | head -n 1)
  results+=("$(printf '%-14s %9s %9s %9s %7s %9s' "$name" "$t_ours" "$t_sox" "$t_ff" "$(sq_ratio "$t_ours" "$best")" "$m_ours")")
  rm -f "$out" "$work"/ff.wav "$work"/sox.wav
}

ffin="ffmpeg -nostdin -v error -y -i '$input'"
compare volume    "volume 150"   "$work/sox.wav vol 1.5" "$ffin -af volume=1.5 -c:a pcm_s16le '$work/ff.wav'"
compare normalize "normalize"    "$work/sox.wav norm" \
  "g=\$($ffin -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: -\{0,1\}\([0-9.]*\) dB/\1/p'); $ffin -af volume=\${g:-0}dB -c:a pcm_s16le '$work/ff.wav'"
compare reverse   "reverse"      "$work/sox.wav reverse" "$ffin -af areverse -c:a pcm_s16le '$work/ff.wav'"
compare fade      "fade-in"      "$work/sox.wav fade t $seconds" "$ffin -af afade=t=in:d=$seconds -c:a pcm_s16le '$work/ff.wav'"
compare speed     "speed 150"    "$work/sox.wav speed 1.5" "$ffin -af asetrate=66150,aresample=44100 -c:a pcm_s16le '$work/ff.wav'"
compare rate      "rate 48000"   "$work/sox.wav rate -q 48000" "$ffin -ar 48000 -c:a pcm_s16le '$work/ff.wav'"
compare echo      "echo 2 400 75" "$work/sox.wav echo 0.8 0.9 400 0.75 800 0.56" \
  "$ffin -af 'aecho=0.8:0.9:400|800:0.75|0.56' -c:a pcm_s16le '$work/ff.wav'"
compare equalizer "eq 1 22050 150 150 150 150 100 100 100 100 100 100 100 100 50 50 50 50" \
  "$work/sox.wav equalizer 1000 1q 6 equalizer 16000 1q -6" \
  "$ffin -af equalizer=f=1000:t=q:w=1:g=6,equalizer=f=16000:t=q:w=1:g=-6 -c:a pcm_s16le '$work/ff.wav'"
compare band      "band keep 300 3000" "$work/sox.wav sinc 300-3000" \
  "$ffin -af highpass=f=300,lowpass=f=3000 -c:a pcm_s16le '$work/ff.wav'"

echo "-- statistics"
t_ours=- m_ours=- t_sox=- t_ff=- t_ref=-
sq_measure "sonquill stats" "$tool" --quiet open "$input" stats && t_ours=$SQ_SECONDS m_ours=$SQ_PEAK_KIB
sq_measure "sox stats" sox "$input" -n stats && t_sox=$SQ_SECONDS
sq_measure "ffmpeg stats" bash -c "$ffin -af astats -f null -" && t_ff=$SQ_SECONDS
best=$(printf '%s\n%s\n' "$t_sox" "$t_ff" | grep -v '^-$' | sort -g | head -n 1)
results+=("$(printf '%-14s %9s %9s %9s %7s %9s' statistics "$t_ours" "$t_sox" "$t_ff" "$(sq_ratio "$t_ours" "$best")" "$m_ours")")

echo "-- mp3 decode"
t_ours=- m_ours=-
sq_measure "sonquill mp3 decode" "$tool" --quiet open "$mp3in" save "$out" && t_ours=$SQ_SECONDS m_ours=$SQ_PEAK_KIB
sq_measure "mpg123 -w" mpg123 -q -w "$work/ref.wav" "$mp3in" && t_ref=$SQ_SECONDS
results+=("$(printf '%-14s %9s %9s %9s %7s %9s' "mp3 decode" "$t_ours" "mpg123" "$t_ref" "$(sq_ratio "$t_ours" "$t_ref")" "$m_ours")")

echo "-- mp3 encode"
t_ours=- m_ours=- t_ref=-
sq_measure "sonquill mp3 encode" "$tool" --quiet open "$input" mp3 joint cbr 128 save "$work/ours.mp3" && t_ours=$SQ_SECONDS m_ours=$SQ_PEAK_KIB
sq_measure "lame" lame --quiet -b 128 "$input" "$work/ref.mp3" && t_ref=$SQ_SECONDS
results+=("$(printf '%-14s %9s %9s %9s %7s %9s' "mp3 encode" "$t_ours" "lame" "$t_ref" "$(sq_ratio "$t_ours" "$t_ref")" "$m_ours")")
rm -f "$out" "$work"/ref.wav "$work"/ref.mp3 "$work"/ours.mp3

echo
echo "Input: $(basename "$input") ($seconds s, stereo, 16-bit, 44100 Hz)"
printf '%-14s %9s %9s %9s %7s %9s\n' operation "ours s" "sox s" "ffmpeg s" ratio "peak KiB"
printf '%s\n' "${results[@]}"
echo "ratio: ours / fastest other (mp3: / mpg123 or lame). Goals: ≤ 0.80 effects, ≤ 1.10 decode, ≤ 1.05 encode, peak < 65536 KiB."
