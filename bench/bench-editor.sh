#!/usr/bin/env bash
# The editor's goals on the 1-hour stereo 16-bit 44.1 kHz input, at the level
# of the core, side by side in one run (see bench/editor_bench.cpp): opening
# until the overview is built against one read of the file (goal ≤ 1.2), and
# volume 150 % with its restoration point against the physical
# read-modify-write pass (goal ≤ 2). Wall and CPU time, peak memory. Round 0
# is the process's first open, shown apart; the disk is synced before each round.
#   SQ_BENCH_SECONDS=600 for the 10-minute input; SQ_BENCH_ROUNDS (default 5)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/common.sh
source "$here/common.sh"
exe="$build/bench/editor_bench"
[ -x "$exe" ] || { echo "build editor_bench first ($exe)"; exit 1; }
export TEMP="$SQ_BENCH_OUT/chl"
mkdir -p "$TEMP"
input=$(sq_input_wav "${SQ_BENCH_SECONDS:-3600}")
"$exe" "$input" "${SQ_BENCH_ROUNDS:-5}"
