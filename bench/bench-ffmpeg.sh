#!/usr/bin/env bash
# Opening the files phones and cameras make, against the ffmpeg tool decoding
# the same file to a WAV file, side by side in one run: a 20-minute stereo
# 44.1 kHz AAC in M4A (192 kbit/s) and the same sound as the track of an MP4
# video. Our figure is the batch tool's whole open (decode into the channel
# files, 32-bit, and the overview) in a process of its own; the best of three
# runs each, alternating. Goal: at most 1.0× ffmpeg's time, peak memory at most
# 64 MiB.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

cli="$build/src/cli/sonquill-cli"
[ -x "$cli" ] || cmake --build "$build" --target sonquill-cli -j2 >/dev/null
m4a="$SQ_BENCH_OUT/input-1200s.m4a"
mp4="$SQ_BENCH_OUT/input-1200s-video.mp4"
[ -s "$m4a" ] || ffmpeg -v error -y -f lavfi -i "sine=f=440:r=44100:d=1200" -f lavfi -i "sine=f=660:r=44100:d=1200" \
  -filter_complex amerge -c:a aac -b:a 192k "$m4a"
[ -s "$mp4" ] || ffmpeg -v error -y -f lavfi -i testsrc=s=320x240:r=25:d=1200 -i "$m4a" -c:v mpeg4 -q:v 10 -c:a copy "$mp4"
work=$(mktemp -d "$SQ_BENCH_OUT/ffmpeg-XXXXXX")
trap 'rm -rf "$work"' EXIT

for input in "$m4a" "$mp4"; do
  echo "-- open: $(basename "$input") ($(du -m "$input" | cut -f1) MB)"
  best_ff=999999 best_sq=999999 peak=0
  for _ in 1 2 3; do
    sq_measure "ffmpeg -i F -f wav file" ffmpeg -v error -y -i "$input" -f wav "$work/out.wav"
    best_ff=$(awk -v a="$best_ff" -v b="$SQ_SECONDS" 'BEGIN { print (b < a ? b : a) }')
    rm -f "$work/out.wav"
    sq_measure "sonquill-cli open F" env TEMP="$work" "$cli" --quiet open "$input"
    best_sq=$(awk -v a="$best_sq" -v b="$SQ_SECONDS" 'BEGIN { print (b < a ? b : a) }')
    [ "$SQ_PEAK_KIB" -gt "$peak" ] && peak=$SQ_PEAK_KIB
  done
  echo "best: ffmpeg $best_ff s, sonquill $best_sq s; ratio $(sq_ratio "$best_sq" "$best_ff")   goal ≤ 1.0;" \
       "sonquill peak $((peak / 1024)) MiB   goal ≤ 64"
done
