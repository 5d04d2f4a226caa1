# Helpers shared by the comparison scripts in bench/ (source this file).
# Inputs are made once in bench/out/ and reused; every comparison is measured
# side by side in one run, so the ratios hold whatever else the machine does.

SQ_BENCH_OUT=${SQ_BENCH_OUT:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/out}
mkdir -p "$SQ_BENCH_OUT"

# sq_input_wav SECONDS → prints the path of a stereo 16-bit 44.1 kHz WAV of that
# length (two different tones with a little noise, so no channel is trivial).
sq_input_wav() {
  local seconds=$1 path="$SQ_BENCH_OUT/input-${1}s.wav"
  if [ ! -s "$path" ]; then
    sox -n -r 44100 -b 16 -c 2 "$path" synth "$seconds" sine 440 sine 660 synth "$seconds" whitenoise amod 0.05 vol 0.5 \
      2>/dev/null || sox -n -r 44100 -b 16 -c 2 "$path" synth "$seconds" sine 440 sine 660 vol 0.5
  fi
  echo "$path"
}

# sq_measure NAME COMMAND... → runs the command, prints "NAME seconds cpu peak_kib"
# and leaves the wall seconds in SQ_SECONDS, the CPU seconds (user + system,
# which a loaded machine does not inflate as it does the wall time) in SQ_CPU
# and the peak memory in SQ_PEAK_KIB.
sq_measure() {
  local name=$1; shift
  local log user sys
  log=$(mktemp)
  /usr/bin/time -f "%e %M %U %S" -o "$log" "$@" >/dev/null 2>&1 || { echo "$name FAILED"; rm -f "$log"; return 1; }
  read -r SQ_SECONDS SQ_PEAK_KIB user sys < <(tail -n 1 "$log")
  SQ_CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  rm -f "$log"
  printf '%-28s %8.2f s %8.2f s cpu %9d KiB\n' "$name" "$SQ_SECONDS" "$SQ_CPU" "$SQ_PEAK_KIB"
}

# sq_ratio A B → A / B with two decimals
sq_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 0.01; printf "%.2f", a / b }'; }
