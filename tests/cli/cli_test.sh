#!/usr/bin/env bash
# End-to-end checks of sonquill-cli: exit codes, printed texts and files, on
# audio the tool makes itself. Usage: cli_test.sh PATH_TO_TOOL
set -u
tool=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/sq-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEMP=$work/chl
mkdir -p "$TEMP"
cd "$work"
failures=0

# run ARGS... → sets rc, out (stdout) and err (stderr)
run() {
  out=$("$tool" --quiet "$@" 2>"$work/stderr"); rc=$?
  err=$(cat "$work/stderr")
}
fail() { echo "FAIL: $1"; echo "  args: $2"; echo "  rc=$rc"; echo "  out: $out" | head -20; echo "  err: $err" | head -5; failures=$((failures + 1)); }

# expect NAME RC TEXT ARGS...: exit code RC and TEXT (fixed string) in stdout or stderr
expect() {
  local name=$1 want=$2 text=$3; shift 3
  run "$@"
  if [ "$rc" != "$want" ]; then fail "$name: exit $rc, wanted $want" "$*"; return; fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out$err"; then fail "$name: no \"$text\"" "$*"; fi
}

# expect_out NAME EXPECTED_STDOUT ARGS...: exit 0 and exactly this output
expect_out() {
  local name=$1 want=$2; shift 2
  run "$@"
  if [ "$rc" != 0 ] || [ "$out" != "$want" ]; then fail "$name: output differs from
$want" "$*"; fi
}

# Fixtures: a 22050 Hz mono file of 1000 samples and a 44100 Hz stereo one of 500.
expect fixture-mono 0 "" new 1 22050 16 tone sine 1000 50 1 replace select 1000 22049 delete save mono.wav
expect fixture-stereo 0 "" new 2 44100 16 tone triangle 700 80 1 replace select 500 44099 delete save stereo.wav
expect fixture-long 0 "" new 1 8000 16 noise white 50 1 replace save long.wav

# Usage errors: exit 2 with the usage text.
expect help 0 "eq FROM_HZ TO_HZ G1 … G16" --help
expect no-command 2 "no command given"
expect unknown 2 "command 2: unknown command \"louder\"" new 1 8000 16 louder
expect range 2 "command 2 (volume): 1000 is outside 0…999 %" new 1 8000 16 volume 1000
expect usage-text 2 "Exit status: 0 done, 1 a command failed, 2 usage error." new 9 44100 16
expect extension 2 "must end in .wav or .mp3" new 1 8000 16 save out.ogg
expect missing-arg 2 "needs echo TAPS DELAY_MS PERCENT" new 1 8000 16 echo 2 400
expect rate-list 2 "44101 is outside" new 1 8000 16 rate 44101

# Failing commands: exit 1 naming the command and its place.
expect not-found 1 "command 1 (open): File not found" open absent.wav
expect not-found-rus 1 "команда 1 (open): Файл не найден" --lang RUS open absent.wav
cp stereo.wav stereo-named.mp3
expect wrong-type 1 "Unknown format" open stereo-named.mp3
expect empty-doc 1 "command 2 (normalize): the document is empty" new 1 8000 16 normalize
expect no-doc 1 "command 1 (cut): no document is open" cut
expect all-channels 1 "Нельзя удалить все каналы" open stereo.wav delete-channel
expect no-channel 1 "no such channel" open stereo.wav channel 3
expect nyquist 1 "5000 is outside 1…4000 Hz" open long.wav band keep 100 5000
expect bitrate 1 "320 kbit/s is not offered at 22050 Hz" open mono.wav mp3 joint cbr 320 save x.mp3
TEMP=$work/no-such-folder expect temp-folder 1 "No such file or directory" new 1 8000 16

# A failing command leaves the files saved before it as they were.
expect save-then-fail 1 "command 4 (save)" open stereo.wav save keep.wav volume 50 save "$work/no/dir/x.wav"
cmp -s keep.wav stereo.wav || { rc=-; fail "keep.wav changed" "save-then-fail"; }
[ ! -e no/dir/x.wav ] || { rc=-; fail "half-written file" "save-then-fail"; }

# Information and selection after the runner's changes.
expect_out info-open "44100 Hz  16 bit  2 chnl.    0:00:00    500
0:00:00    0
selection none
cursor 0" open stereo.wav info
expect_out silence-at-end "44100 Hz  16 bit  2 chnl.    0:00:01    44100
0:00:00    0
selection 0 44099
cursor 0" new 2 44100 16 silence 1000 info
expect_out cut-all "44100 Hz  16 bit  2 chnl.    0:00:00    0
0:00:00    0
selection none
cursor 0" open stereo.wav cursor 300 cut info
expect_out paste-resampled "44100 Hz  16 bit  2 chnl.    0:00:00    2441
0:00:00    0
selection 0 1999
cursor 0" new 2 44100 16 open mono.wav copy close silence 10 cursor 0 paste info
expect_out select-cursor "8000 Hz  16 bit  1 chnl.    0:00:01    8000
0:00:01    7999
selection 10 20
cursor 7999" open long.wav select 20 10 cursor 7999 info
expect join 0 "44100 Hz  16 bit  2 chnl.    0:00:00    2500" open mono.wav new 1 8000 16 open stereo.wav join 2 44100 16 info

# Undo: two points, the third undo does nothing; the result is the original, bit for bit.
expect undo 0 "" --undos 2 open stereo.wav volume 50 reverse undo undo undo save undone.wav
cmp -s undone.wav stereo.wav || { rc=-; fail "undo did not restore the samples" "undo"; }
expect no-points 0 "" --undos 0 open stereo.wav invert undo save inverted.wav
cmp -s inverted.wav stereo.wav && { rc=-; fail "undo without points changed something back" "no-points"; }
expect cut-paste 0 "" open stereo.wav cut paste save pasted.wav
cmp -s pasted.wav stereo.wav || { rc=-; fail "cut and paste of everything is not the original" "cut-paste"; }

# Mix of three: the long one alone at a third after the others end.
expect mix 0 "" open mono.wav open stereo.wav open long.wav mix 1 8000 16 save mixed.wav
expect_out mixed-info "8000 Hz  16 bit  1 chnl.    0:00:01    8000
0:00:00    0
selection none
cursor 0" open mixed.wav info

# Analyses in both languages.
expect stats-rus 0 "Длительность в отсчетах: 500" --lang RUS open stereo.wav stats
expect stats-eng 0 "Long 500 samples" open stereo.wav stats
expect_out spectrum-lines "$(printf '0.00 0\n2000.00 0\n4000.00 0')" new 1 8000 16 silence 10 spectrum 4

# MP3 out and back in.
expect mp3 0 "44100 Hz  16 bit  2 chnl." open stereo.wav mp3 joint vbr 2 save round.mp3 open round.mp3 info
[ -s round.mp3 ] || { rc=-; fail "no MP3 written" "mp3"; }

# Every effect command runs on a short document.
for cmd in "speed 150" "speed 80 timbre glide" "volume 120" normalize fade-in fade-out reverse invert "echo 2 10 50" \
           "reverb 2 5 50" "binaural 8" "rotate 1 ccw" "eq 1 4000 100 100 100 100 100 100 100 100 0 0 0 0 0 0 0 0" \
           "band remove 100 300" "shift 100" "stretch 120" "rate 11025" "bits 24" "tone square 200 30 1 mix" \
           "noise pink 20 1 insert" erase delete add-channel; do
  # shellcheck disable=SC2086
  expect "effect $cmd" 0 "" open long.wav select 100 2000 $cmd
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
