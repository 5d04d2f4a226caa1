#!/usr/bin/env bash
# File formats side by side in one run, on a 1-hour stereo 44.1 kHz recording:
#   FLAC open  (our reader into channel files)      vs  flac -d (decode to a WAV file)
#   FLAC save  (level 5, the save alone)             vs  flac -5 (encode a WAV file)
#   24-bit WAV open: WAVE_FORMAT_EXTENSIBLE (as sox writes it) vs the same data as format 1
#   peak memory of the FLAC and WAV opens at 10 minutes and at 1 hour (flat: < 64 MiB)
#   the fsync a save now does: its share of writing the 1-hour WAV
#   bounds: a 768 kHz file through `shift 10` stays under 64 MiB; 4294967295 Hz is refused
#   a 4.5 GiB document saved as RF64, checked by sox --i and read back bit-exact
#     (set SQ_BENCH_RF64=0 to leave it out: it writes 9 GiB)
# Goals: each ratio at most 1.1.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

for tool in flac sox; do
  command -v $tool >/dev/null || apt-get -o DPkg::Lock::Timeout=600 install -y $tool >/dev/null
done
exe="$build/bench/formats_bench"
[ -x "$exe" ] || cmake --build "$build" --target formats_bench -j2 >/dev/null
cli="$build/src/cli/sonquill-cli"
[ -x "$cli" ] || cmake --build "$build" --target sonquill-cli -j2 >/dev/null

work=$(mktemp -d "$SQ_BENCH_OUT/formats-XXXXXX")
trap 'rm -rf "$work"' EXIT

# On a machine shared with other work the wall-clock time mostly measures the
# wait for a core, so every run also reports its processor time (user + system),
# and both ratios are printed.
# fb_measure NAME COMMAND... → "NAME wall s cpu s peak KiB"; leaves SQ_SECONDS,
# FB_CPU and SQ_PEAK_KIB.
fb_measure() {
  local name=$1; shift
  local log
  log=$(mktemp)
  /usr/bin/time -f "%e %U %S %M" -o "$log" "$@" >/dev/null 2>&1 || { echo "$name FAILED"; rm -f "$log"; return 1; }
  local user sys
  read -r SQ_SECONDS user sys SQ_PEAK_KIB < <(tail -n 1 "$log")
  FB_CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  rm -f "$log"
  printf '%-30s %7.2f s wall %7.2f s cpu %8d KiB\n' "$name" "$SQ_SECONDS" "$FB_CPU" "$SQ_PEAK_KIB"
}

for seconds in 600 3600; do
  wav=$(sq_input_wav $seconds)
  flacfile="$SQ_BENCH_OUT/input-${seconds}s.flac"
  [ -s "$flacfile" ] || flac -s -5 -f -o "$flacfile" "$wav"
  ext="$SQ_BENCH_OUT/input-${seconds}s-24-ext.wav"
  [ -s "$ext" ] || sox "$wav" -b 24 -r 48000 "$ext" 2>/dev/null
  plain="$SQ_BENCH_OUT/input-${seconds}s-24-plain.wav"
  [ -s "$plain" ] || TEMP="$work" "$exe" rewrite "$ext" "$plain"
  label="$((seconds / 60)) min"

  echo "-- FLAC open, $label"
  fb_measure "flac -d" flac -s -d -f -o "$work/flac.wav" "$flacfile"
  flac_d=$SQ_SECONDS flac_d_cpu=$FB_CPU
  rm -f "$work/flac.wav"
  fb_measure "sonquill FLAC open" env TEMP="$work" "$exe" open "$flacfile"
  echo "FLAC open ratio (sonquill / flac -d): wall $(sq_ratio "$SQ_SECONDS" "$flac_d"), cpu $(sq_ratio "$FB_CPU" "$flac_d_cpu")   goal ≤ 1.1; peak $((SQ_PEAK_KIB / 1024)) MiB"

  echo "-- FLAC save, $label"
  fb_measure "flac -5" flac -s -5 -f -o "$work/ref.flac" "$wav"
  flac_e=$SQ_SECONDS flac_e_cpu=$FB_CPU
  rm -f "$work/ref.flac"
  fb_measure "sonquill read WAV" env TEMP="$work" "$exe" open "$wav"
  read_cpu=$FB_CPU
  fb_measure "sonquill read WAV + save FLAC" env TEMP="$work" "$exe" save "$wav" "$work/sq.flac" FLAC "$work/save.time"
  save_s=$(cat "$work/save.time")
  save_cpu=$(awk -v a="$FB_CPU" -v b="$read_cpu" 'BEGIN { printf "%.2f", a - b }')
  rm -f "$work/sq.flac"
  printf '%-30s %7.2f s wall %7.2f s cpu\n' "sonquill FLAC save alone" "$save_s" "$save_cpu"
  echo "FLAC save ratio (save alone / flac -5): wall $(sq_ratio "$save_s" "$flac_e"), cpu $(sq_ratio "$save_cpu" "$flac_e_cpu")   goal ≤ 1.1; peak $((SQ_PEAK_KIB / 1024)) MiB"

  echo "-- 24-bit WAV open, $label"
  fb_measure "sonquill format-1 open" env TEMP="$work" "$exe" open "$plain"
  plain_s=$SQ_SECONDS plain_cpu=$FB_CPU
  fb_measure "sonquill extensible open" env TEMP="$work" "$exe" open "$ext"
  echo "extensible / format-1 open ratio: wall $(sq_ratio "$SQ_SECONDS" "$plain_s"), cpu $(sq_ratio "$FB_CPU" "$plain_cpu")   goal ≤ 1.1; peak $((SQ_PEAK_KIB / 1024)) MiB"
done

echo "-- fsync of a save (1 h stereo 16-bit WAV)"
"$exe" fsync "$(sq_input_wav 3600)" "$work/fsync.time" >/dev/null
read -r write_s sync_s <"$work/fsync.time"
echo "write ${write_s} s, fsync ${sync_s} s: the sync adds $(awk -v w="$write_s" -v s="$sync_s" 'BEGIN { printf "%.0f", 100 * s / (w > 0 ? w : 0.01) }') % to the write"

echo "-- bounds"
sox -n -r 768000 -b 16 -c 1 "$work/fast.wav" synth 1 sine 1000
fb_measure "768 kHz shift 10" env TEMP="$work" "$cli" --quiet open "$work/fast.wav" shift 10
echo "peak $((SQ_PEAK_KIB / 1024)) MiB   goal < 64"
printf 'RIFF\x26\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\xff\xff\xff\xff\x00\x00\x00\x00\x02\x00\x10\x00data\x02\x00\x00\x00\x01\x00' >"$work/absurd.wav"
if env TEMP="$work" "$cli" --quiet open "$work/absurd.wav" shift 10 2>"$work/err"; then
  echo "4294967295 Hz: OPENED (wrong)"
else
  echo "4294967295 Hz: refused: $(cat "$work/err")"
fi

if [ "${SQ_BENCH_RF64:-1}" != 0 ]; then
  echo "-- RF64: a 4.5 GiB document"
  frames=$(( (9 * 1024 * 1024 * 1024 / 2) / 6 + 1 ))
  fb_measure "sonquill RF64 save + open" env TEMP="$work" "$exe" rf64 "$work/big.wav" "$frames"
  sox --i "$work/big.wav" | grep -E "Duration|Precision|Sample Rate" | sed 's/^/  sox --i: /'
  rm -f "$work/big.wav"
fi
