#!/usr/bin/env bash
# Whether the batch tool's save behind an operation overlaps it: the same
# operation on a 20-minute (SQ_BENCH_SECONDS) stereo 44.1 kHz file, once with the WAV save right
# after it (written while the operation runs, its last pass held for the save
# as the script's last step) and once with `type wav` between the two (the
# save starts after the operation), side by side in one run. Wall and CPU
# seconds and peak memory of each; "behind / after" below 1 is the overlap.
#
# Usage: bench/bench-save-behind.sh [BUILD_DIR] [OTHER_TOOL]
#   OTHER_TOOL        a second sonquill-cli measured the same way in each round
#                     (an earlier build, to compare before and after a change)
#   SQ_BENCH_ROUNDS=2 rounds
#   SQ_BENCH_SECONDS=1200 length of the input
#   SQ_BENCH_OPS="reverse;echo 2 400 50"  operations (words and arguments)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tools=("$build/src/cli/sonquill-cli") labels=(this)
[ -n "${2:-}" ] && tools+=("$2") labels+=(other)
for t in "${tools[@]}"; do [ -x "$t" ] || { echo "no sonquill-cli at $t"; exit 1; }; done
# shellcheck source=bench/common.sh
source "$here/common.sh"
command -v sox >/dev/null || { echo "needs sox"; exit 1; }

work=$SQ_BENCH_OUT/save-behind
mkdir -p "$work/chl"
export TEMP=$work/chl
input=$(sq_input_wav "${SQ_BENCH_SECONDS:-1200}")
out=$work/out.wav
rounds=${SQ_BENCH_ROUNDS:-2}
IFS=';' read -r -a ops <<<"${SQ_BENCH_OPS:-reverse;echo 2 400 50}"
rows=()
settle() { cat "$1" >/dev/null; sync; }

for ((r = 1; r <= rounds; r++)); do
  echo "== round $r"
  for op in "${ops[@]}"; do
    read -r -a words <<<"$op"
    for i in "${!tools[@]}"; do
      t=${tools[$i]}
      settle "$input"
      sq_measure "$op behind" "$t" --quiet open "$input" "${words[@]}" save "$out"; sync
      t_b=$SQ_SECONDS c_b=$SQ_CPU m_b=$SQ_PEAK_KIB; rm -f "$out"
      settle "$input"
      sq_measure "$op after" "$t" --quiet open "$input" "${words[@]}" type wav save "$out"; sync
      t_a=$SQ_SECONDS c_a=$SQ_CPU m_a=$SQ_PEAK_KIB; rm -f "$out"
      rows+=("$(printf '%-22s %-12s %7s %7s %8s   %7s %7s %8s   %5s' "$op" "${labels[$i]}" \
        "$t_b" "$c_b" "$m_b" "$t_a" "$c_a" "$m_a" "$(sq_ratio "$t_b" "$t_a")")")
    done
  done
done
echo
printf '%-22s %-12s %7s %7s %8s   %7s %7s %8s   %5s\n' "operation" "build" "behind" "cpu" "KiB" "after" "cpu" "KiB" "ratio"
printf '%s\n' "${rows[@]}"
rm -rf "$work"
