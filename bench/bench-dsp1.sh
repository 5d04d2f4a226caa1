#!/usr/bin/env bash
# Amplitude, delay, speed, rate and depth operations on a loaded document,
# side by side in one run with the physical read-modify-write pass and with
# sox's matching effect, on a 1-hour stereo 16-bit 44.1 kHz input.
#   bench/bench-dsp1.sh BUILD_DIR [SECONDS]
# Our time is the operation as the editor runs it on a loaded document: the
# restoration point (a full copy) plus the operation, without loading and
# saving. sox and the physical pass are timed whole (they read and write the
# file). Goals: per-sample operations within 3x the physical pass; speed, rate,
# echo and reverberation within 0.5x sox's time; StretchSpectrum within sox
# tempo's time.
set -euo pipefail
build=$(cd "${1:?usage: bench-dsp1.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-3600}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
command -v sox >/dev/null || sudo apt-get -o DPkg::Lock::Timeout=600 install -y sox

input=$(sq_input_wav "$seconds")
out="$SQ_BENCH_OUT/dsp1"
mkdir -p "$out/tmp"
export TEMP="$out/tmp"
cleanup() { rm -rf "$out"; }
trap cleanup EXIT

# Every measurement starts with nothing left to write back, so no run pays
# for the previous one's writes.
measure() { sync; sq_measure "$@"; }

# ours NAME OP → runs the driver, leaves the operation's seconds in OURS and the
# peak memory in OURS_KIB
ours() {
    local name=$1 op=$2 log
    log=$(mktemp)
    sync
    /usr/bin/time -f "%M" -o "$log.mem" "$build/bench/dsp1_bench" "$op" "$input" "$out/ours.wav" >"$log"
    OURS=$(awk '/operation_seconds/ { print $2 }' "$log")
    OURS_KIB=$(tail -n 1 "$log.mem")
    rm -f "$log" "$log.mem" "$out/ours.wav"
    printf '%-28s %8.2f s %9d KiB\n' "$name" "$OURS" "$OURS_KIB"
}

declare -a report
goal() {  # goal NAME OURS REFERENCE_NAME REFERENCE_SECONDS LIMIT
    local r verdict
    r=$(sq_ratio "$2" "$4")
    verdict=$(awk -v r="$r" -v l="$5" 'BEGIN { print (r <= l) ? "meets" : "MISSES" }')
    report+=("$(printf '%-12s %6s x %-18s (goal <= %s) %s' "$1" "$r" "$3" "$5" "$verdict")")
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
physical() {  # leaves the pass's seconds in PASS
    measure "physical pass" "$build/bench/physical_pass_bench" "$input" "$out/pass.wav"
    PASS=$SQ_SECONDS
    rm -f "$out/pass.wav"
}

echo "input: $input ($seconds s, stereo 16-bit 44.1 kHz)"
measure "physical pass (warm-up)" "$build/bench/physical_pass_bench" "$input" "$out/pass.wav" >/dev/null
ours "ours restoration point alone" none
# The machine is shared: each per-sample operation alternates with the pass
# twice and the best of each pair is compared.
for op in volume normalize fadein fadeout reverse invert bits8; do
    physical; p1=$PASS
    ours "ours $op" "$op"; o1=$OURS
    physical; p2=$PASS
    ours "ours $op" "$op"; o2=$OURS
    goal "$op" "$(min "$o1" "$o2")" "physical pass" "$(min "$p1" "$p2")" 3
done
measure "sox vol 1.5 -D" sox -D "$input" "$out/sox.wav" vol 1.5
measure "sox norm" sox "$input" "$out/sox.wav" norm
measure "sox reverse" sox "$input" "$out/sox.wav" reverse
measure "sox fade" sox "$input" "$out/sox.wav" fade t "$seconds"
measure "sox -b 8" sox "$input" -b 8 "$out/sox.wav"

pair() {  # pair OP LIMIT SOX_LABEL SOX_ARGS...
    local op=$1 limit=$2 label=$3
    shift 3
    ours "ours $op" "$op"
    measure "sox $label" sox "$input" "$out/sox.wav" "$@"
    rm -f "$out/sox.wav"
    goal "$op" "$OURS" "sox $label" "$SQ_SECONDS" "$limit"
}
pair speed 0.5 "speed 1.5" speed 1.5
pair rate 0.5 "rate 22050" rate 22050
pair echo 0.5 "echo" echo 0.8 0.9 400 0.75 800 0.5625
pair reverb 0.5 "reverb" reverb
pair stretch 1 "tempo 1.5" tempo 1.5
ours "ours tempo (stretch+speed)" tempo
goal "tempo" "$OURS" "sox tempo 1.5" "$SQ_SECONDS" 1

echo
echo "ratios (ours / reference):"
printf '  %s\n' "${report[@]}"
