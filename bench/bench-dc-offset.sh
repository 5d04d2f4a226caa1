#!/usr/bin/env bash
# DC offset removal against sox, side by side in one run, on 10 minutes of
# stereo 44.1 kHz 16-bit audio with an offset in each channel. sox has no
# mean removal of its own: its nearest is the two passes a user runs, `stats`
# for the "DC offset" and `dcshift` by it. Both results are measured by sox's
# stats afterwards. Goal: peak memory ≤ 64 MiB.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

cli="$build/src/cli/sonquill-cli"
work=$(mktemp -d "$SQ_BENCH_OUT/dc-offset-XXXXXX")
trap 'rm -rf "$work"' EXIT
in=$work/in.wav
sox -D "$(sq_input_wav 600)" "$in" dcshift 0.05

echo "-- dc offset removal: 10 min stereo 44.1 kHz 16 bit"
sq_measure "sonquill-cli dc-offset" env TEMP="$work" "$cli" --quiet open "$in" dc-offset save "$work/ours.wav"
sq_s=$SQ_SECONDS
sq_measure "sox stats + dcshift" sh -c \
  'sox "$1" -n stats 2>&1 | awk "/^DC offset/ {print -\$3}" > "$2.dc" && sox -D "$1" "$2" dcshift "$(cat "$2.dc")"' \
  sh "$in" "$work/sox.wav"
echo "ratio ours/sox: $(sq_ratio "$sq_s" "$SQ_SECONDS")"
for f in in ours sox; do printf '%-5s DC offset %s\n' "$f" "$(sox "$work/$f.wav" -n stats 2>&1 | awk '/^DC offset/ {print $3, $4, $5}')"; done
