#!/usr/bin/env bash
# File to file through sonquill-cli against sox and ffmpeg on the same stereo
# 16-bit 44.1 kHz input, each comparison measured side by side in one run:
# seconds and peak memory of each, and our time over the fastest other.
# Goals: every effect ≤ 0.80 × the fastest of sox and ffmpeg; the equalizer,
# band filter and pink noise (smooth frames, the default) ≤ 0.50 × sox; peak
# memory < 64 MiB at any length. The spectral effects are also run on exact
# frames (--frames exact) for the record.
#
# Usage: bench/bench-speed.sh [BUILD_DIR]
#   SQ_BENCH_SECONDS="600 3600" lengths of the inputs (default both)
#   SQ_BENCH_ROUNDS=3           rounds per length; the table gives each round's ratio
#   SQ_BENCH_ONLY="volume|echo" only the operations whose names match (grep -E)
#   SQ_BENCH_HIRES=0            skip the 768 kHz memory rows (SQ_BENCH_HIRES_SECONDS, default 30)
# Each ratio is given on wall time and on CPU time (user + system of every
# thread: ours runs on both cores, so its CPU time may exceed its wall time).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$build/src/cli/sonquill-cli
[ -x "$tool" ] || { echo "build sonquill-cli first ($tool)"; exit 1; }
# shellcheck source=bench/common.sh
source "$here/common.sh"
for cmd in sox ffmpeg; do command -v "$cmd" >/dev/null || { echo "needs $cmd"; exit 1; }; done

lengths=${SQ_BENCH_SECONDS:-600 3600}
rounds=${SQ_BENCH_ROUNDS:-1}
work=$SQ_BENCH_OUT/speed
mkdir -p "$work/chl"
export TEMP=$work/chl
out=$work/out.wav
results=()

# row NAME OURS SOX FFMPEG PEAK [GOAL_BASE]: ratio over the fastest other, or
# over sox alone when GOAL_BASE is "sox"; the CPU times are c_ours, c_sox and
# c_ff, and the CPU ratio is over the same peer.
row() {
  local best cbest
  if [ "${6:-}" = sox ]; then best=$3 cbest=$c_sox; else
    best=$(printf '%s\n%s\n' "$3" "$4" | grep -v '^-$' | sort -g | head -n 1)
    if [ "$best" = "$3" ]; then cbest=$c_sox; else cbest=$c_ff; fi
  fi
  results+=("$(printf '%-6s %-18s %9s %9s %9s %7s %9s %9s %9s %7s %9s' "$seconds" "$1" "$2" "$3" "$4" \
    "$(sq_ratio "$2" "$best")" "$c_ours" "$c_sox" "$c_ff" "$(sq_ratio "$c_ours" "$cbest")" "$5")")
}

# wanted NAME: whether SQ_BENCH_ONLY lets the operation run
wanted() { [ -z "${SQ_BENCH_ONLY:-}" ] || printf '%s\n' "$1" | grep -Eq "$SQ_BENCH_ONLY"; }

# compare NAME "OUR ARGS" "SOX EFFECT" "FFMPEG FILTER" [sox [OUR OPTIONS]]
compare() {
  local name=$1 our=$2 soxfx=$3 ff=$4 base=${5:-} opts=${6:-} t_ours m_ours t_sox=- t_ff=-
  wanted "$name" || return 0
  c_sox=- c_ff=-
  # shellcheck disable=SC2086
  sq_measure "sonquill $name" "$tool" --quiet $opts open "$input" $our save "$out" || return 0
  t_ours=$SQ_SECONDS m_ours=$SQ_PEAK_KIB c_ours=$SQ_CPU
  if [ -n "$soxfx" ]; then
    # shellcheck disable=SC2086
    sq_measure "sox $name" sox "$input" "$work/sox.wav" $soxfx && t_sox=$SQ_SECONDS c_sox=$SQ_CPU
  fi
  if [ -n "$ff" ]; then
    sq_measure "ffmpeg $name" ffmpeg -nostdin -v error -y -i "$input" -af "$ff" -c:a pcm_s16le "$work/ff.wav" &&
      t_ff=$SQ_SECONDS c_ff=$SQ_CPU
  fi
  row "$name" "$t_ours" "$t_sox" "$t_ff" "$m_ours" "$base"
  rm -f "$out" "$work/sox.wav" "$work/ff.wav"
}

# Sixteen bands over 1 … 22050 Hz against ten peaking filters (sox) and ten
# equalizer filters (ffmpeg) at octave centres.
eq_ours="eq 1 22050 150 140 130 120 110 100 100 100 100 100 90 80 70 60 50 50"
eq_sox="" eq_ff=""
for f in 31 62 125 250 500 1000 2000 4000 8000 16000; do
  eq_sox+=" equalizer $f 1q 3"
  eq_ff+="${eq_ff:+,}equalizer=f=$f:t=q:w=1:g=3"
done

for seconds in $lengths; do
  input=$(sq_input_wav "$seconds")
  # Its pages in memory and nothing left to write back, so the first program
  # measured pays no disk read the others skip.
  cat "$input" >/dev/null
  sync
  for ((r = 1; r <= rounds; r++)); do
    echo "== $seconds s, round $r"
    compare "volume 150 %"  "volume 150"  "vol 1.5"           "volume=1.5"
    compare "normalize"     "normalize"   "norm"              ""
    compare "reverse"       "reverse"     "reverse"           "areverse"
    compare "fade-in"       "fade-in"     "fade t $seconds"   "afade=t=in:d=$seconds"
    compare "speed 150 %"   "speed 150"   "speed 1.5"         "asetrate=66150,aresample=44100"
    compare "rate 22050"    "rate 22050"  "rate -q 22050"     "aresample=22050"
    compare "echo 2 400 ms" "echo 2 400 75" "echo 0.8 0.9 400 0.75 800 0.56" "aecho=0.8:0.9:400|800:0.75|0.56"
    compare "equalizer"     "$eq_ours"    "$eq_sox"           "$eq_ff" sox
    compare "equalizer exact" "$eq_ours" "$eq_sox" "" sox "--frames exact"
    compare "band 300-3400" "band keep 300 3400" "sinc 300-3400" "highpass=f=300,lowpass=f=3400" sox
    compare "band exact"    "band keep 300 3400" "sinc 300-3400" "" sox "--frames exact"

    if wanted statistics; then
      t_ours=- t_sox=- t_ff=- m_ours=- c_ours=- c_sox=- c_ff=-
      sq_measure "sonquill statistics" "$tool" --quiet open "$input" stats && t_ours=$SQ_SECONDS m_ours=$SQ_PEAK_KIB c_ours=$SQ_CPU
      sq_measure "sox statistics" sox "$input" -n stats && t_sox=$SQ_SECONDS c_sox=$SQ_CPU
      sq_measure "ffmpeg statistics" ffmpeg -nostdin -v error -i "$input" -af astats -f null - && t_ff=$SQ_SECONDS c_ff=$SQ_CPU
      row "statistics" "$t_ours" "$t_sox" "$t_ff" "$m_ours"
    fi

    if wanted "pink noise"; then
      t_ours=- t_sox=- m_ours=- c_ours=- c_sox=- c_ff=-
      sq_measure "sonquill pink noise" "$tool" --quiet new 2 44100 16 noise pink 50 "$seconds" replace save "$out" &&
        t_ours=$SQ_SECONDS m_ours=$SQ_PEAK_KIB c_ours=$SQ_CPU
      sq_measure "sox pink noise" sox -n -r 44100 -b 16 -c 2 "$work/sox.wav" synth "$seconds" pinknoise vol 0.5 &&
        t_sox=$SQ_SECONDS c_sox=$SQ_CPU
      row "pink noise" "$t_ours" "$t_sox" - "$m_ours" sox
      rm -f "$out" "$work/sox.wav"
    fi
  done
done

# Peak memory of the spectral effects at the highest rate a file may have:
# 768 kHz frames are 2^20 samples, sixteen times those of 44.1 kHz.
hires=()
if [ "${SQ_BENCH_HIRES:-1}" != 0 ]; then
  hi_s=${SQ_BENCH_HIRES_SECONDS:-30}
  hi_in=$SQ_BENCH_OUT/input-768k-${hi_s}s.wav
  [ -s "$hi_in" ] || sox -n -r 768000 -b 16 -c 2 "$hi_in" synth "$hi_s" sine 440 sine 660 vol 0.5
  for frames in smooth exact; do
    for op in "eq 1 384000 150 140 130 120 110 100 100 100 100 100 90 80 70 60 50 50" "band keep 300 3400" \
              "shift 1000" "binaural 10" "noise pink 50 $hi_s replace"; do
      wanted "768 kHz ${op%% *}" || continue
      # shellcheck disable=SC2086
      if sq_measure "768 kHz $frames ${op%% *}" "$tool" --quiet --frames "$frames" open "$hi_in" $op save "$out"; then
        hires+=("$(printf '%-7s %-9s %9s %9s %9s %s' 768kHz "${op%% *}" "$SQ_SECONDS" "$SQ_CPU" "$SQ_PEAK_KIB" "$frames")")
      fi
      rm -f "$out"
    done
  done
fi

echo
printf '%-6s %-18s %9s %9s %9s %7s %9s %9s %9s %7s %9s\n' length operation "ours s" "sox s" "ffmpeg s" ratio \
  "ours cpu" "sox cpu" "ff cpu" "cpu rt" "peak KiB"
printf '%s\n' "${results[@]}"
echo "ratio: ours / fastest of sox and ffmpeg (wall); cpu rt: the same on user + system seconds; equalizer, band and pink noise: ours / sox."
echo "Goals: ≤ 0.80 (≤ 0.50 for equalizer, band and pink noise on smooth frames); peak < 65536 KiB."
if [ ${#hires[@]} -gt 0 ]; then
  echo
  printf '%-7s %-9s %9s %9s %9s %s\n' rate operation "ours s" "ours cpu" "peak KiB" frames
  printf '%s\n' "${hires[@]}"
  echo "Goal: peak < 65536 KiB at any rate a file may have (SQ_BENCH_HIRES=0 skips these rows)."
fi
