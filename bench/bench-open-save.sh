#!/usr/bin/env bash
# Opening and saving with the batch tool against the programs people use for
# the same job, side by side in one run:
#   MP3 decode on 2 cores: `sonquill-cli open 1h.mp3 save out.wav` vs
#     `mpg123 -q -w out.wav 1h.mp3`, both under taskset -c 0,1
#     (1 hour, stereo 44.1 kHz, 160 kbit/s)                    goal ≤ 0.9×
#   24-bit 96 kHz open + save: `sonquill-cli open in.wav save out.wav` vs
#     `cp in.wav out.wav` (10 minutes, stereo)                  goal ≤ 1.3×
#     and, as the save syncs its file to the disk, vs cp followed by sync;
#     and vs sox and ffmpeg writing the same WAV (neither syncs)
#   peak memory of each of our runs                             goal ≤ 64 MiB
# Each run is repeated three times; the best time of each is compared. On a
# machine shared with other work the two cores may be busy with it: the
# processor time (user + system) is printed beside, and SQ_BENCH_CPUS picks
# other cores (default 0,1).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

for tool in mpg123 lame sox; do
  command -v $tool >/dev/null || apt-get -o DPkg::Lock::Timeout=600 install -y $tool >/dev/null
done
cli="$build/src/cli/sonquill-cli"
[ -x "$cli" ] || cmake --build "$build" --target sonquill-cli -j2 >/dev/null

work=$(mktemp -d "$SQ_BENCH_OUT/open-save-XXXXXX")
trap 'rm -rf "$work"' EXIT

# best_of NAME COMMAND... → runs it three times (its output removed before
# each), prints the best wall time and the largest peak; leaves BEST and PEAK.
best_of() {
  local name=$1 out=$2; shift 2
  BEST=999999 PEAK=0 CPU=999999
  for _ in 1 2 3; do
    rm -f "$out"
    # What the runs before left for the disk to write is written first, so
    # no run pays for another's write-back.
    sync
    sq_measure "$name" "$@" >/dev/null
    BEST=$(awk -v a="$BEST" -v b="$SQ_SECONDS" 'BEGIN { print (b < a ? b : a) }')
    CPU=$(awk -v a="$CPU" -v b="$SQ_CPU" 'BEGIN { print (b < a ? b : a) }')
    [ "$SQ_PEAK_KIB" -gt "$PEAK" ] && PEAK=$SQ_PEAK_KIB
  done
  printf '%-40s %7.2f s best of 3 %7.2f s cpu %9d KiB peak\n' "$name" "$BEST" "$CPU" "$PEAK"
}

wav=$(sq_input_wav 3600)
mp3="$SQ_BENCH_OUT/input-3600s-160k.mp3"
[ -s "$mp3" ] || lame --quiet -b 160 "$wav" "$mp3"

cpus=${SQ_BENCH_CPUS:-0,1}
echo "-- MP3 decode, 1 h 160 kbit/s, cores $cpus (load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) CPUs)"
best_of "taskset -c $cpus mpg123 -q -w" "$work/mpg123.wav" taskset -c "$cpus" mpg123 -q -w "$work/mpg123.wav" "$mp3"
mpg=$BEST
best_of "taskset -c $cpus sonquill-cli open save" "$work/sq.wav" \
  env TEMP="$work" taskset -c "$cpus" "$cli" --quiet open "$mp3" save "$work/sq.wav"
echo "MP3 ratio (sonquill / mpg123):           $(sq_ratio "$BEST" "$mpg")   goal ≤ 0.9; peak $((PEAK / 1024)) MiB"
if cmp -s <(tail -c +45 "$work/sq.wav") <(tail -c +45 "$work/mpg123.wav"); then
  echo "samples: the same as mpg123's"
else
  echo "samples: DIFFER from mpg123's"
fi
rm -f "$work/sq.wav" "$work/mpg123.wav"

echo "-- 24-bit 96 kHz stereo WAV, 10 min: open + save"
hi="$SQ_BENCH_OUT/input-600s-24-96k.wav"
[ -s "$hi" ] || sox -n -r 96000 -b 24 -c 2 "$hi" synth 600 sine 440 sine 660 gain -3
best_of "cp" "$work/cp.wav" cp "$hi" "$work/cp.wav"
cp_s=$BEST
best_of "cp + sync" "$work/cp.wav" sh -c "cp '$hi' '$work/cp.wav' && sync '$work/cp.wav'"
cps_s=$BEST
best_of "sox (the same WAV again)" "$work/sox.wav" sox "$hi" "$work/sox.wav"
sox_s=$BEST
best_of "ffmpeg -c:a pcm_s24le" "$work/ff.wav" ffmpeg -v error -y -i "$hi" -c:a pcm_s24le "$work/ff.wav"
ff_s=$BEST
rm -f "$work/cp.wav" "$work/sox.wav" "$work/ff.wav"
best_of "sonquill-cli open save" "$work/sq.wav" env TEMP="$work" "$cli" --quiet open "$hi" save "$work/sq.wav"
echo "24-bit ratio (sonquill / cp):            $(sq_ratio "$BEST" "$cp_s")   goal ≤ 1.3; peak $((PEAK / 1024)) MiB"
echo "24-bit ratio (sonquill / cp + sync):     $(sq_ratio "$BEST" "$cps_s")"
echo "24-bit ratio (sonquill / sox):           $(sq_ratio "$BEST" "$sox_s")"
echo "24-bit ratio (sonquill / ffmpeg):        $(sq_ratio "$BEST" "$ff_s")"
# The fixed cost of starting the tool (its libraries: FFmpeg's alone bring
# over a hundred), apart from the work.
best_of "sonquill-cli --version" "$work/none" "$cli" --version
echo "start-up alone:                          $BEST s"
header=$(( $(stat -c %s "$work/sq.wav") - $(stat -c %s "$hi") ))
if cmp -s <(tail -c +$((81)) "$hi") <(tail -c +$((81 + header)) "$work/sq.wav"); then
  echo "samples: the same bytes as the file's"
else
  echo "samples: DIFFER from the file's"
fi
