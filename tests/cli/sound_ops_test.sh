#!/usr/bin/env bash
# The sound operations of the batch tool judged by other programs' meters:
# loudness normalize and normalize to a true peak by ffmpeg's ebur128=peak=true,
# noise reduction and room reverb by sox's stat, on files sox makes.
# Usage: sound_ops_test.sh PATH_TO_TOOL
set -u
tool=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/sq-ops-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEMP=$work/chl
mkdir -p "$TEMP"
cd "$work"
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
run() { "$tool" --quiet "$@" 2>"$work/stderr" >"$work/stdout"; rc=$?; }
# ebur128 FILE → "I TP" as ffmpeg's meter reads them
ebur128() {
  ffmpeg -nostdin -hide_banner -nostats -i "$1" -af ebur128=peak=true -f null - 2>&1 |
    awk '/ I:/ { i = $2 } / Peak:/ { p = $2 } END { print i, p }'
}
# within A B TOL: |A − B| ≤ TOL
within() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
atmost() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
rms() { sox "$1" -n ${2:+trim $2} stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
db() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", 20 * log(a / b) / log(10) }'; }

# Loudness normalize: a plain gain lands within 0.1 LU; a drum-like train of
# decaying thumps (peak far above its loudness) needs the limiter and lands
# within 0.5 LU, its true peak at most 0.1 dB over the ceiling. Mono and
# stereo, 16 and 24 bits.
sox -n -r 44100 -b 24 -c 1 sine.wav synth 8 sine 997 vol 0.05
sox -n -r 48000 -b 16 -c 2 hits.wav synth 0.03 sine 90 fade q 0.001 0.03 0.025 pad 0 0.22 repeat 31 vol 0.95
sox -n -r 48000 -b 16 -c 2 bed.wav synth 8 sine 400 vol 0.005
sox -m hits.wav bed.wav drums.wav 2>/dev/null
sox -n -r 44100 -b 16 -c 2 clipped.wav synth 8 sine 220 vol 4 gain -n -6 2>/dev/null
for c in "sine.wav -23 -1 0.1" "sine.wav -14 -1 0.1" "drums.wav -16 -1 0.5" "drums.wav -14 -2 0.5" "clipped.wav -5 -6 0.5"; do
  set -- $c
  run open "$1" loudness "$2" "$3" save "out.wav"
  [ "$rc" = 0 ] || { fail "loudness $c: exit $rc $(cat stderr)"; continue; }
  read -r i tp < <(ebur128 out.wav)
  within "$i" "$2" "$4" || fail "loudness $c: ffmpeg reads $i LUFS"
  atmost "$tp" "$(awk -v c="$3" 'BEGIN { print c + 0.1 }')" || fail "loudness $c: true peak $tp dBTP"
  echo "loudness $1 to $2 LUFS, ceiling $3 dBTP: ffmpeg I $i LUFS, TP $tp dBTP"
done
# Silence has no loudness: refused with the reason, in both languages.
sox -n -r 8000 -b 16 -c 1 quiet.wav trim 0 2
run open quiet.wav loudness -16
[ "$rc" = 1 ] && grep -q "no integrated loudness" stderr || fail "loudness of silence: exit $rc $(cat stderr)"
run --lang RUS open quiet.wav loudness -16
grep -q "нет интегральной громкости" stderr || fail "loudness of silence in Russian: $(cat stderr)"

# Normalize to a true peak: a 12 kHz tone at 48 kHz whose samples miss its
# crests; ffmpeg's true peak ends at the level.
sox -n -r 48000 -b 24 -c 1 high.wav synth 3 sine 12000 0 12.5 vol 0.3 fade 0.1 3 0.1
run open high.wav normalize -1 true-peak save out.wav
read -r i tp < <(ebur128 out.wav)
within "$tp" -1 0.1 || fail "normalize true-peak: ffmpeg's true peak $tp dBTP"
echo "normalize -1 true-peak: ffmpeg TP $tp dBTP"

# Noise reduction: refused without a profile (both languages); white noise
# alone, its profile from its first second, comes out the reduction lower;
# the residue is what was taken.
sox -n -r 44100 -b 16 -c 2 noise.wav synth 6 whitenoise vol 0.1
run open noise.wav denoise 12
[ "$rc" = 1 ] && grep -q "there is no noise profile yet" stderr || fail "denoise without a profile: $(cat stderr)"
run --lang RUS open noise.wav denoise 12
grep -q "профиль шума ещё не снят" stderr || fail "denoise without a profile in Russian: $(cat stderr)"
run open noise.wav select 0 100 noise-profile
grep -q "shorter than one analysis frame" stderr || fail "a profile of 101 samples: $(cat stderr)"
for d in 6 12 24; do
  run open noise.wav select 0 44099 noise-profile deselect denoise "$d" save out.wav
  [ "$rc" = 0 ] || { fail "denoise $d: $(cat stderr)"; continue; }
  drop=$(db "$(rms out.wav "1 5")" "$(rms noise.wav "1 5")")
  within "$drop" "-$d" 1 || fail "denoise $d: the noise dropped by $drop dB"
  echo "denoise $d on white noise: $drop dB"
done
run open noise.wav select 0 44099 noise-profile deselect denoise 12 residue save residue.wav
drop=$(db "$(rms residue.wav "1 5")" "$(rms noise.wav "1 5")")
within "$drop" "$(db 0.749 1)" 0.5 || fail "denoise residue: $drop dB"

# Room reverb: the range keeps its length and its peak (a full-scale square
# in, nothing clipped out), the audio after it is untouched.
sox -n -r 48000 -b 16 -c 2 square.wav synth 4 square 220 vol 1
run open square.wav select 0 95999 room 70 40 50 20 100 save out.wav
[ "$rc" = 0 ] || fail "room: $(cat stderr)"
[ "$(soxi -s out.wav)" = "$(soxi -s square.wav)" ] || fail "room: the length changed"
peak_in=$(sox square.wav -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
peak_out=$(sox out.wav -n trim 0 2 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
within "$peak_out" "$peak_in" 0.0001 || fail "room: peak $peak_out, was $peak_in"
cmp -s <(sox out.wav -t raw - trim 2) <(sox square.wav -t raw - trim 2) || fail "room: audio after the range changed"
echo "room: peak before $peak_in, after $peak_out"

[ "$failures" = 0 ] && echo "all sound operations passed" || echo "$failures failures"
exit $((failures > 0))
