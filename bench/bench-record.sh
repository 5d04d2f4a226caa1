#!/usr/bin/env bash
# Records an hour of stereo 16-bit 44.1 kHz into a document from the file
# backend, faster than real time, beside a one-minute recording: memory must
# not grow with the length (peak ratio near 1) and no buffer may be dropped.
#   bench/bench-record.sh [build-folder]
# SQ_RECORD_SECONDS (default 3600) and SQ_RECORD_PACE (default 100 × real time)
# change the long run. The channel files (about 640 MB for the hour) go to the
# temporary folder (TEMP, TMPDIR, else /var/tmp) and are deleted afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

bin=$build/bench/record_bench
cmake --build "$build" --target record_bench -j2 >/dev/null

seconds=${SQ_RECORD_SECONDS:-3600}
pace=${SQ_RECORD_PACE:-100}

run() {
  local label=$1; shift
  local out
  out=$("$bin" "$@") || { echo "$out"; echo "$label FAILED"; exit 1; }
  echo "-- $label"
  echo "$out" | sed 's/^/   /'
  LAST_PEAK=$(echo "$out" | awk '/^peak_kib/ { print $2 }')
  LAST_DROPPED=$(echo "$out" | awk '/^dropped_buffers/ { print $2 }')
}

run "one minute, ${pace}x real time" --seconds 60 --pace "$pace"
short_peak=$LAST_PEAK
# Unpaced, the device waits for every buffer: the worst buffer time is the
# engine's own headroom against a real device.
run "$((seconds / 60)) minutes, unpaced" --seconds "$seconds" --pace 0
fast_peak=$LAST_PEAK
run "$((seconds / 60)) minutes, ${pace}x real time" --seconds "$seconds" --pace "$pace"
long_peak=$LAST_PEAK
long_dropped=$LAST_DROPPED

echo "peak memory, long / one minute: $(sq_ratio "$long_peak" "$short_peak") ($long_peak KiB / $short_peak KiB; unpaced $fast_peak KiB)"
echo "dropped buffers in the long run at ${pace}x: $long_dropped"
