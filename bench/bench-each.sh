#!/usr/bin/env bash
# --each against a shell loop of single runs, side by side in one run: 100
# short stereo files (2 s each), the same script on each, on two cores
# (taskset -c 0,1). Peak memory is that of the largest single process: a job
# of --each against a single run.
# Goal: --each at most 0.6× the loop's time; memory per job as a single run's.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
tool="$build/src/cli/sonquill-cli"
[ -x "$tool" ] || cmake --build "$build" --target sonquill-cli -j2 >/dev/null
work=$(mktemp -d "$SQ_BENCH_OUT/each-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEMP=$work
mkdir -p "$work/in" "$work/loop" "$work/each"
sox -n -r 44100 -b 16 -c 2 "$work/in/f000.wav" synth 2 sine 440 sine 660 gain -3
for i in $(seq 1 99); do cp "$work/in/f000.wav" "$work/in/f$(printf %03d "$i").wav"; done
script=(volume 80 fade-out save)
pin=(taskset -c 0,1)

echo "-- 100 files of 2 s, volume 80 fade-out save FLAC, on cores 0 and 1"
sq_measure "shell loop of single runs" "${pin[@]}" bash -c '
  tool=$1; shift
  for f in "$0"/in/*.wav; do n=$(basename "$f" .wav); "$tool" --quiet open "$f" volume 80 fade-out save "$0/loop/$n.flac" || exit 1; done' \
  "$work" "$tool"
loop_s=$SQ_SECONDS loop_kib=$SQ_PEAK_KIB
sq_measure "--each (2 at a time)" "${pin[@]}" "$tool" --quiet --each "$work"/in/*.wav -- "${script[@]}" "$work/each/{name}.flac"
each_s=$SQ_SECONDS each_kib=$SQ_PEAK_KIB
for f in "$work"/loop/*.flac; do cmp -s "$f" "$work/each/$(basename "$f")" || { echo "outputs differ: $f"; exit 1; }; done
echo "--each / loop: $(sq_ratio "$each_s" "$loop_s")× time (goal ≤ 0.6), peak $each_kib KiB per job vs $loop_kib KiB a single run"
