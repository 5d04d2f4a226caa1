#!/usr/bin/env bash
# What restoration points cost on the 1-hour stereo file, side by side in one
# run (bench/undo_bench.cpp): a 10-second change with and without its point, a
# whole-file change with and without, the first undo after opening, the
# temporary folder after 100 edits; then the batch tool's peak memory with a
# deep history (volume, undo, redo, save).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
export TEMP="$SQ_BENCH_OUT/chl"
mkdir -p "$TEMP"
seconds=${SQ_UNDO_SECONDS:-3600}
input=$(sq_input_wav "$seconds")
sync
"$build/bench/undo_bench" "$input" "${SQ_UNDO_ROUNDS:-5}"
cli="$build/src/cli/sonquill-cli"
sq_measure "batch: volume undo redo" "$cli" --undos 100 open "$input" volume 150 reverse undo redo save "$SQ_BENCH_OUT/undo.wav"
rm -f "$SQ_BENCH_OUT/undo.wav"
[ "$SQ_PEAK_KIB" -le 65536 ] && echo "peak memory within 64 MiB" || echo "peak memory over 64 MiB"
