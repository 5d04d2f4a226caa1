#!/usr/bin/env bash
# A plugin applied by the batch tool against lilv's lv2apply, side by side in
# one run, on the same stereo file and the same control values: a stereo
# compressor (swh sc4) and a mono filter (swh lowpass_iir, on one channel
# alone for lv2apply, which takes as many channels as the plugin has inputs,
# and on both for us, one helper per channel). MINUTES (default 10) long,
# 24-bit 48 kHz. The batch tool's time includes reading the file, the helper
# process and saving the result; so does lv2apply's.
# Also the plugin list at a first start (the helper scans) and after it (the
# cache). Goals: at most 1.1× lv2apply; the batch tool's peak memory ≤ 64 MiB;
# the list from the cache within 1 s.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
minutes=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/cli/sonquill-cli"
swh=http://plugin.org.uk/swh-plugins
if ! command -v lv2apply >/dev/null || [ ! -d /usr/lib/lv2/sc4-swh.lv2 ]; then
  echo "-- plugins: lilv-utils or swh-lv2 missing, skipped"
  exit 0
fi
work=$(mktemp -d "$SQ_BENCH_OUT/plugins-XXXXXX")
trap 'rm -rf "$work"' EXIT
in="$work/in.wav"
sox -n -r 48000 -b 24 -c 2 "$in" synth $((minutes * 60)) sine 440 sine 660 synth $((minutes * 60)) whitenoise amod 0.05 vol 0.5
sox "$in" "$work/left.wav" remix 1
export XDG_CACHE_HOME=$work/cache TEMP=$work
sq_measure "plugins, first start (scan)" "$cli" plugins
sq_measure "plugins, from the cache" "$cli" plugins
echo "-- plugin list: $("$cli" plugins 2>/dev/null | wc -l) plugins"
echo "the list from the cache: $SQ_SECONDS s   goal ≤ 1 s for 500 plugins"

echo "-- plugins: $minutes min stereo 24-bit 48 kHz"
sq_measure "lv2apply sc4 (stereo)" lv2apply -i "$in" -o "$work/ref.wav" -c ratio 4 -c threshold -20 $swh/sc4
ref_s=$SQ_SECONDS
sq_measure "sonquill-cli sc4 (stereo)" "$cli" open "$in" plugin $swh/sc4 ratio=4 threshold=-20 save "$work/ours.wav"
ours_s=$SQ_SECONDS
ours_peak=$SQ_PEAK_KIB
echo "ratio (sonquill-cli / lv2apply): $(sq_ratio "$ours_s" "$ref_s")   goal ≤ 1.1"
sq_measure "lv2apply lowpass (1 channel)" lv2apply -i "$work/left.wav" -o "$work/ref1.wav" -c cutoff 2000 -c stages 2 \
  $swh/lowpass_iir
ref1_s=$SQ_SECONDS
sq_measure "sonquill-cli lowpass (2 ch)" "$cli" open "$in" plugin $swh/lowpass_iir cutoff=2000 stages=2 save "$work/ours1.wav"
ours1_s=$SQ_SECONDS
echo "ratio (sonquill-cli on 2 channels / lv2apply on 1): $(sq_ratio "$ours1_s" "$ref1_s")"
echo "peak memory: batch tool $((ours_peak / 1024)) MiB   goal ≤ 64"
