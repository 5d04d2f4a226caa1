#!/usr/bin/env bash
# Loudness normalize, noise reduction and room reverb against their nearest
# peers, side by side in one run, on a stereo 44.1 kHz recording (default
# 1 hour; SECONDS=600 for a quicker look):
#   loudness -16 -1, -8 -3     vs ffmpeg's two-pass loudnorm at the same targets
#   noise-profile + denoise 12 vs sox noiseprof + noisered (its default 0.5)
#   room 50 50 30              vs sox reverb (its defaults)
# Each result is saved as a WAV; then ffmpeg's meter reads the loudness
# results. Goals: loudness ≤ 1.0× loudnorm, denoise ≤ 1.0× noisered, peak
# memory ≤ 64 MiB.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

cli="$build/src/cli/sonquill-cli"
seconds=${SECONDS_LONG:-3600}
wav=$(sq_input_wav "$seconds")
work=$(mktemp -d "$SQ_BENCH_OUT/loudops-XXXXXX")
trap 'rm -rf "$work"' EXIT
meter() {
  ffmpeg -nostdin -hide_banner -nostats -i "$1" -af ebur128=peak=true -f null - 2>&1 |
    awk '/ I:/ { i = $2 } / Peak:/ { p = $2 } END { printf "I %s LUFS  TP %s dBTP", i, p }'
}

# loudnorm IN OUT I TP: ffmpeg's two passes, the second with the first's figures
loudnorm() {
  local json
  json=$(ffmpeg -nostdin -hide_banner -i "$1" -af "loudnorm=I=$3:TP=$4:print_format=json" -f null - 2>&1 |
    sed -n '/^{/,/^}/p')
  get() { sed -n "s/.*\"$1\" : \"\([^\"]*\)\".*/\1/p" <<<"$json"; }
  ffmpeg -nostdin -v error -y -i "$1" -af "loudnorm=I=$3:TP=$4:measured_I=$(get input_i):measured_TP=$(get input_tp):measured_LRA=$(get input_lra):measured_thresh=$(get input_thresh):offset=$(get target_offset):linear=true" \
    -ar 44100 "$2"
}
export -f loudnorm
# -16/-1 is a plain gain for this input; -8/-3 needs the limiter.
for case in "-16 -1" "-8 -3"; do
  set -- $case
  echo "-- loudness normalize to $1 LUFS, $2 dBTP: $seconds s stereo 44.1 kHz"
  sq_measure "sonquill-cli loudness $1 $2" env TEMP="$work" "$cli" --quiet open "$wav" loudness "$1" "$2" save "$work/sq.wav"
  sq_s=$SQ_SECONDS sq_peak=$SQ_PEAK_KIB
  sq_measure "ffmpeg loudnorm two-pass" bash -c 'loudnorm "$1" "$2" "$3" "$4"' bash "$wav" "$work/ff.wav" "$1" "$2"
  ff_s=$SQ_SECONDS
  echo "ratio (sonquill / loudnorm): $(sq_ratio "$sq_s" "$ff_s")   goal ≤ 1.0; peak memory $((sq_peak / 1024)) MiB"
  echo "  results by ffmpeg's meter: sonquill $(meter "$work/sq.wav");  loudnorm $(meter "$work/ff.wav")"
  rm -f "$work"/*.wav
done

echo "-- noise reduction, profile from the first second"
sq_measure "sonquill-cli denoise 12" env TEMP="$work" "$cli" --quiet open "$wav" select 0 44099 noise-profile deselect \
  denoise 12 save "$work/sq.wav"
sq_s=$SQ_SECONDS sq_peak=$SQ_PEAK_KIB
sq_measure "sox noiseprof + noisered" sh -c 'sox "$1" -n trim 0 1 noiseprof "$2/prof" && sox "$1" "$2/sox.wav" noisered "$2/prof"' \
  sh "$wav" "$work"
echo "ratio (sonquill / sox noisered): $(sq_ratio "$sq_s" "$SQ_SECONDS")   goal ≤ 1.0; peak memory $((sq_peak / 1024)) MiB"
rm -f "$work"/*.wav

echo "-- room reverb"
sq_measure "sonquill-cli room 50 50 30" env TEMP="$work" "$cli" --quiet open "$wav" room 50 50 30 save "$work/sq.wav"
sq_s=$SQ_SECONDS sq_peak=$SQ_PEAK_KIB
sq_measure "sox reverb" sox "$wav" "$work/sox.wav" reverb
echo "ratio (sonquill / sox reverb): $(sq_ratio "$sq_s" "$SQ_SECONDS"); peak memory $((sq_peak / 1024)) MiB"
