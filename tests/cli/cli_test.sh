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

# Usage errors: exit 2 with one line that points to the help.
expect help 0 "eq FROM_HZ TO_HZ G1 … G16" --help
# The help and the usage errors in the language --lang asks for, wherever it stands among the options.
expect help-rus 0 "пустой проект; CHANNELS 1…8" --lang RUS --help
expect help-rus-after 0 "Код завершения: 0 — выполнено" --help --lang RUS
expect help-rus-units 0 "эквалайзер, FROM_HZ 1…частота/2 Гц" --undos 2 --lang RUS -h
expect usage-rus 2 "команда 1 (new): 9 вне диапазона 1…8 chnl. (см. sonquill-cli --help)" --lang RUS new 9 44100 16
expect frames-rus 2 "--frames принимает exact или smooth" --lang RUS --frames edge new 1 8000 16
if LC_ALL=C grep -q $'[\xd0\xd1]' <<<"$("$tool" --help)"; then rc=0; fail "Cyrillic in the English help" --help; fi
english=$("$tool" --lang RUS --help | grep -E "^      [a-z]" | head -1)
[ -z "$english" ] || { rc=0; fail "an English line in the Russian help: $english" "--lang RUS --help"; }
expect no-command 2 "no command given"
expect unknown 2 "command 2: unknown command \"louder\"" new 1 8000 16 louder
expect range 2 "command 2 (volume): 1000 is outside 0…999 %" new 1 8000 16 volume 1000
expect usage-text 2 "sonquill-cli: command 1 (new): 9 is outside 1…8 chnl. (see sonquill-cli --help)" new 9 44100 16
[ "$(wc -l <<<"$err")" = 1 ] || fail "usage error: more than one line" "new 9 44100 16"
expect extension 2 "must end in .wav, .mp3, .flac, .ogg, .opus, .aiff or .m4a" new 1 8000 16 save out.xyz
expect missing-arg 2 "needs echo TAPS DELAY_MS PERCENT" new 1 8000 16 echo 2 400
expect rate-list 2 "44101 is outside" new 1 8000 16 rate 44101
# Ranges that follow the document's rate are usage errors too, named once.
while IFS='|' read -r name text args; do
  # shellcheck disable=SC2086
  expect "$name" 2 "$text" $args
  if grep -qF "): command" <<<"$err"; then fail "$name: the command is named twice" "$args"; fi
done <<'EOF'
nyquist|command 2 (band): 5000 is outside 1…4000 Hz|open long.wav band keep 100 5000
eq-nyquist|command 3 (eq): 22051 is outside 1…22050 Hz|new 1 44100 16 silence 10 eq 1 22051 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100
shift-quarter|command 3 (shift): 11026 is outside -11025…11025 Hz|new 1 44100 16 silence 10 shift 11026
eq-order|command 2 (eq): TO_HZ is below FROM_HZ|new 1 8000 16 eq 300 200 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100
band-order|command 2 (band): HIGH_HZ is below LOW_HZ|new 1 8000 16 band keep 5000 100
undo-without-points|command 2 (undo): undo needs --undos 1 or more|--undos 0 open stereo.wav undo
EOF
# --undos takes digits only; a number with a blank on either side is no number.
expect undos-empty 2 "--undos takes a number 0…1000" --undos "" new 1 8000 16
expect undos-sign 2 "--undos takes a number 0…1000" --undos -1 new 1 8000 16
expect undos-over 2 "--undos takes a number 0…1000" --undos 1001 new 1 8000 16
expect history-zero 2 "--history takes a number of MiB 1…1048576" --history 0 new 1 8000 16
expect history-over 2 "--history takes a number of MiB 1…1048576" --history=1048577 new 1 8000 16
expect blank-before 2 "\" 50\" is not a whole number" new 1 8000 16 volume " 50"
expect blank-after 2 "\"50 \" is not a whole number" new 1 8000 16 volume "50 "

# Failing commands: exit 1 naming the command and its place.
expect not-found 1 "absent.wav\" could not be opened: File not found" open absent.wav
expect not-found-rus 1 "absent.wav» не удалось открыть: Файл не найден" --lang RUS open absent.wav
head -c 3000 /dev/zero | tr '\0' x > notes.mp3
expect wrong-type 1 "Unknown format" open notes.mp3
expect empty-doc 1 "command 2 (normalize): the document is empty" new 1 8000 16 normalize
expect no-doc 1 "command 1 (cut): no document is open" cut
expect all-channels 1 "Нельзя удалить все каналы" open stereo.wav delete-channel
expect no-channel 1 "no such channel" open stereo.wav channel 3
expect bitrate 1 "320 kbit/s is not offered at 22050 Hz" open mono.wav mp3 joint cbr 320 save x.mp3
TEMP=$work/no-such-folder expect temp-folder 1 "No such file or directory" new 1 8000 16
# The temporary folder is named as the cause, not the input (which exists);
# what is not a regular file is named for what it is, at once (a pipe must not
# wait for a writer, /dev/zero must not be read).
mkdir folder.wav && mkfifo pipe.wav
while IFS='|' read -r name text args; do
  # shellcheck disable=SC2086
  expect "$name" 1 "$text" $args
done <<'EOF'
open-folder|"folder.wav" could not be opened: it is a folder, not a file|open folder.wav
open-pipe|"pipe.wav" could not be opened: it is a named pipe, not a file|open pipe.wav
open-zero|"/dev/zero" could not be opened: it is a device, not a file|open /dev/zero
insert-zero-rus|команда 2 (insert-file): «/dev/zero» не удалось открыть: это устройство, а не файл|--lang RUS new 1 8000 16 insert-file /dev/zero
insert-pipe|command 3 (insert-file): "pipe.wav" could not be opened: it is a named pipe, not a file|open stereo.wav cursor 10 insert-file pipe.wav
EOF
rm -r folder.wav pipe.wav
TEMP=$work/no-such-folder expect temp-folder-open 1 "command 1 (open): \"stereo.wav\" could not be opened: the temporary folder \"$work/no-such-folder/\" does not exist" open stereo.wav
TEMP=$work/no-such-folder expect temp-folder-rus 1 "«stereo.wav» не удалось открыть: временная папка «$work/no-such-folder/» не существует" --lang RUS open stereo.wav
TEMP=$work/stereo.wav expect temp-folder-file 1 "the temporary folder \"$work/stereo.wav/\" is not a folder" new 1 8000 16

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
expect no-points 0 "" --undos 1 open stereo.wav invert undo undo save inverted.wav
cmp -s inverted.wav stereo.wav || { rc=-; fail "an undo past the last point changed something" "no-points"; }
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
expect stats-eng 0 "Length: 500 samples" open stereo.wav stats
# Loudness after the design's lines: EBU Tech 3341 case 1, a 1 kHz sine at −23 dBFS in both channels.
sox -D -n -r 48000 -c 2 -b 24 tone23.wav synth 20 sine 1000 vol -23dB
run open tone23.wav stats
if [ "$(tail -n 5 <<<"$out")" != "Integrated loudness: -23.0 LUFS
Loudness range: 0.0 LU
True peak: -23.0 dBTP
Maximum momentary loudness: -23.0 LUFS
Maximum short-term loudness: -23.0 LUFS" ]; then fail "stats-loudness: $out" "open tone23.wav stats"; fi
expect stats-loudness-rus 0 "Интегральная громкость: -23.0 LUFS" --lang RUS open tone23.wav stats
expect_out spectrum-lines "$(printf '0.00 0\n2000.00 0\n4000.00 0')" new 1 8000 16 silence 10 spectrum 4

# MP3 out and back in.
expect mp3 0 "44100 Hz  16 bit  2 chnl." open stereo.wav mp3 joint vbr 2 save round.mp3 open round.mp3 info
# FLAC, Ogg Vorbis, Opus and AIFF by the name's extension; FLAC and AIFF keep the samples.
expect flac 0 "" open stereo.wav flac 8 save round.flac
if ! cmp -s <(sox stereo.wav -t raw -) <(sox round.flac -t raw -); then rc=0; fail "flac: samples differ" "round.flac"; fi
expect aiff 0 "" open round.flac save round.aiff
if ! cmp -s <(sox stereo.wav -t raw -) <(sox round.aiff -t raw -); then rc=0; fail "aiff: samples differ" "round.aiff"; fi
expect ogg 0 "44100 Hz  16 bit  2 chnl." open stereo.wav quality 3 save round.ogg open round.ogg info
expect opus-rate 0 "48000 Hz  16 bit  2 chnl." open stereo.wav save x.opus open x.opus info
expect flac-level 2 "the level must be 0…8" open stereo.wav flac 9 save x.flac
cp round.flac flac-named.ogg
expect by-content 0 "44100 Hz  16 bit  2 chnl." open flac-named.ogg info
# Files without audio open with a warning line; absurd rates are refused.
printf 'RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00' >nodata.wav
expect no-audio 0 "The file holds no audio" open nodata.wav info
printf 'RIFF\x26\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\xff\xff\xff\xff\x00\x00\x00\x00\x02\x00\x10\x00data\x02\x00\x00\x00\x01\x00' >absurd.wav
expect absurd-rate 1 "the sample rate is outside 1000…768000 Hz" open absurd.wav shift 10
[ -s round.mp3 ] || { rc=-; fail "no MP3 written" "mp3"; }

# Fade curves by word: an S-curve fade-in of a 0 dBFS-ish square leaves the middle
# sample at half its level and the linear word is the plain fade byte for byte.
sox -D -n -r 8000 -c 1 -b 16 dc.wav synth 1 square 0.5 vol 0.5
expect fade-s 0 "" open dc.wav select 0 999 fade-in s save fade-s.wav
mid=$(sox fade-s.wav -t raw -e signed -b 16 - trim 500s 1s 2>/dev/null | od -An -td2 | tr -d ' ')
full=$(sox dc.wav -t raw -e signed -b 16 - trim 500s 1s 2>/dev/null | od -An -td2 | tr -d ' ')
if [ -z "$mid" ] || [ $(( mid * 2 - full )) -gt 2 ] || [ $(( full - mid * 2 )) -gt 2 ]; then
  fail "fade-s: middle sample $mid of $full" "fade-in s"; fi
expect fade-linear 0 "" open dc.wav select 0 999 fade-out linear save fade-lin.wav
expect fade-plain 0 "" open dc.wav select 0 999 fade-out save fade-plain.wav
cmp -s fade-lin.wav fade-plain.wav || fail "fade-linear differs from the plain fade-out" "fade-out linear"
expect fade-bad 2 "" open dc.wav fade-in cubic

# Every effect command runs on a short document.
for cmd in "speed 150" "speed 80 timbre glide" "volume 120" normalize fade-in fade-out reverse invert "echo 2 10 50" \
           "reverb 2 5 50" "binaural 8" "rotate 1 ccw" "eq 1 4000 100 100 100 100 100 100 100 100 0 0 0 0 0 0 0 0" \
           "band remove 100 300" "shift 100" "stretch 120" "rate 11025" "bits 24" "tone square 200 30 1 mix" \
           "noise pink 20 1 insert" erase delete add-channel "normalize -3" "normalize -6 each" "dither shaped bits 8" \
           "dither none bits 8" "select 100 4000 speed 125 glide" "fade-in log" "fade-out exp"; do
  # shellcheck disable=SC2086
  expect "effect $cmd" 0 "" open long.wav select 100 2000 $cmd
done

expect dither-word 2 "none|tpdf|shaped" new 1 8000 16 dither loud
expect normalize-level 2 "outside" new 1 8000 16 normalize -61
# The filtered rate conversion agrees with sox's rate -v (16-bit rounding at most apart).
# (The edges are left out: the two treat the abrupt start and end differently.)
expect rate-filtered 0 "" new 1 8000 16 tone sine 1000 50 1 replace save tone8k.wav rate 11025 save rate_sq.wav
sox -D tone8k.wav -b 16 rate_sox.wav rate -v 11025 2>/dev/null
peak=$(sox -m -v 1 rate_sq.wav -v -1 rate_sox.wav -n trim 0.1 -0.1 stats 2>&1 | awk '/Pk lev dB/ { print $4 }')
[ "$peak" = "-inf" ] || awk -v p="$peak" 'BEGIN { exit !(p < -80) }' || { rc=-; fail "rate differs from sox rate -v: peak $peak dB" "rate 11025"; }

# An effect right before a save is saved while it runs, the file written
# behind its last pass: the bytes are those of the same save run afterwards
# (a step in between ends the pairing), over several chunks of the save and
# batches of frames, on every width, a range and one channel.
expect fixture-follow 0 "" new 2 44100 16 noise white 90 30 replace tone sine 440 30 30 mix save follow16.wav
for bits in 8 24 32; do expect "fixture-follow$bits" 0 "" open follow16.wav bits "$bits" save "follow$bits.wav"; done
for input in follow8 follow16 follow24 follow32; do
  for cmd in "band keep 300 3400" "--frames exact band remove 300 3400" "eq 1 20000 150 100 50 100 100 100 100 100 100 100 100 100 100 100 100 200" \
             "shift 300" "echo 3 150 60" "reverb 2 40 50" normalize "cursor 22050 noise pink 50 10 replace" \
             "cursor 441000 noise brown 40 5 insert" "select 1000 900000 band keep 100 1000" "channel 2 echo 2 100 50" \
             "select 70000 1200000 channel 1 eq 1 20000 0 0 0 0 200 200 200 200 0 0 0 0 0 0 0 0" \
             "select 50000 600000 echo 8 900 90" "select 200000 400000 channel 1 reverb 3 500 75" \
             reverse "select 1001 900000 reverse" "channel 2 reverse"; do
    opts=""; [[ $cmd == --frames* ]] && { opts="--frames exact"; cmd=${cmd#--frames exact }; }
    # shellcheck disable=SC2086
    expect "follow $input $cmd" 0 "" $opts open "$input.wav" $cmd save behind.wav
    # shellcheck disable=SC2086
    expect "after $input $cmd" 0 "" $opts open "$input.wav" $cmd channel all save after.wav
    cmp -s behind.wav after.wav || { rc=-; fail "saved behind the effect: other bytes" "$input $cmd"; }
  done
done
# Reversed as sox reverses, read in place from the file or not, at every width.
for input in follow8 follow16 follow24 follow32; do
  expect "reverse $input" 0 "" open "$input.wav" reverse save rev.wav
  sox "$input.wav" -t raw sox-rev.raw reverse && sox rev.wav -t raw rev.raw &&
    cmp -s rev.raw sox-rev.raw || { rc=-; fail "reversed otherwise than sox" "$input reverse"; }
done
rm -f rev.wav rev.raw sox-rev.raw
# A save behind an effect that fails to write names the save, and the effect's
# result stays in the document for a later save.
expect follow-save-fails 1 "command 3 (save)" open follow16.wav band keep 300 3400 save "$work/no/dir/x.wav"
expect follow-save-fails-reverse 1 "command 3 (save)" open follow16.wav reverse save "$work/no/dir/x.wav"
[ ! -e no/dir/x.wav ] || { rc=-; fail "half-written file" "follow-save-fails"; }
rm -f follow8.wav follow24.wav follow32.wav behind.wav after.wav

# Play and record through the file sound card, unpaced: exact samples.
export SQ_AUDIO_BACKEND=file SQ_AUDIO_PACE=0 SQ_AUDIO_PLAY_FILE=$work/played.wav XDG_CONFIG_HOME=$work/config
# One channel of each format from the cursor: the other channels silent, the
# played file exactly the document's samples after the cursor (8 bits unsigned,
# 3 channels of 3 bytes in whole frames), then silence to the buffer's end.
for fmt in "2 44100 16" "1 8000 8" "3 8000 24"; do
  set -- $fmt
  last=$(( $1 > 1 ? 2 : 1 ))
  expect "play-$2-$3" 0 "cursor 100" new $fmt tone triangle 300 80 1 replace channel $last tone sine 700 50 1 mix \
    channel all select 900 $(( $2 - 1 )) delete save "src-$3.wav" cursor 100 channel $last play info
  expect "played-$3" 0 "" open played.wav select 800 $(( ($(stat -c %s played.wav) - 44) / ($1 * $3 / 8) - 1 )) stats \
    select 0 799 channel $last save-selection "heard-$3.wav"
  grep -qF "Maximal volume level: 0 %" <<<"$out" || { rc=-; fail "not silence after the end" "played-$3"; }
  expect "expected-$3" 0 "" open "src-$3.wav" select 100 899 channel $last save-selection "want-$3.wav"
  cmp -s "heard-$3.wav" "want-$3.wav" || { rc=-; fail "played samples differ ($fmt)" "play-$2-$3"; }
  if [ "$1" -gt 1 ]; then
    expect "silent-$3" 0 "" open played.wav select 0 799 channel 1 save-selection "other-$3.wav" \
      new 1 "$2" "$3" silence 100 select 0 799 save-selection "zero-$3.wav"
    cmp -s "other-$3.wav" "zero-$3.wav" || { rc=-; fail "the unchosen channel is not silent ($fmt)" "play-$2-$3"; }
  fi
done
# play-selection plays exactly the selection and leaves the cursor where it was.
expect play-sel 0 "cursor 100" new 1 8000 16 tone sine 700 50 1 replace save psel-src.wav \
  select 200 499 cursor 100 play-selection info
expect played-sel 0 "" open played.wav select 0 299 save-selection heard-sel.wav \
  select 300 $(( ($(stat -c %s played.wav) - 44) / 2 - 1 )) stats
grep -qF "Maximal volume level: 0 %" <<<"$out" || { rc=-; fail "not silence after the selection" played-sel; }
expect want-sel 0 "" open psel-src.wav select 200 499 save-selection want-sel.wav
cmp -s heard-sel.wav want-sel.wav || { rc=-; fail "played samples differ from the selection" play-sel; }

# Recording into the left channel from the cursor overwrites 441 frames there
# with the source's first 441 and leaves the right channel as it was.
expect rec-src 0 "" new 2 44100 16 tone sine 500 70 1 replace channel 2 tone square 90 40 1 replace \
  select 500 44099 delete save rec-src.wav
SQ_AUDIO_RECORD_FILE=$work/rec-src.wav expect record-left 0 "cursor 0" new 2 44100 16 silence 100 \
  channel 2 tone triangle 200 30 1 replace save before.wav channel 1 cursor 1000 record 0.01 info \
  select 1000 1440 save-selection got-left.wav deselect channel 2 save-selection got-right.wav
expect rec-want 0 "" open rec-src.wav channel 1 select 0 440 save-selection want-left.wav \
  open before.wav channel 2 save-selection want-right.wav
cmp -s got-left.wav want-left.wav || { rc=-; fail "recorded samples differ" record-left; }
cmp -s got-right.wav want-right.wav || { rc=-; fail "the other channel changed" record-left; }
# Past the end the document grows by exactly the recorded length.
SQ_AUDIO_RECORD_FILE=$work/rec-src.wav expect record-grow 0 "44100 Hz  16 bit  2 chnl.    0:00:00    1441" \
  new 2 44100 16 silence 10 record 0.01 cursor 440 record 0.0227 info
SQ_AUDIO_RECORD_FILE=$work/rec-src.wav expect record-format 1 "Audiodevice cannot record file with the current characteristics" \
  new 1 8000 16 record 1

# Device numbers: a device that does not exist is refused with the engine's
# message; the editor's settings name the devices unless the options do.
expect play-device 1 "command 3 (play): Audiodevice cannot play file with the current characteristics" \
  --play-device 4 new 1 8000 16 silence 10 play
expect play-device-rus 1 "Выбранное аудиоустройство не может проиграть файл с текущими параметрами" \
  --lang RUS --play-device 4 new 1 8000 16 silence 10 play
expect record-device 1 "command 2 (record): Audiodevice cannot record" --record-device 2 new 1 8000 16 record 1
expect device-usage 2 "--play-device takes a device number" --play-device x new 1 8000 16
expect device-usage-low 2 "--record-device takes a device number" --record-device -2 new 1 8000 16
expect record-usage 2 "is not a number of seconds" new 1 8000 16 record 0
expect play-empty 1 "command 2 (play): the document is empty" new 1 8000 16 play
mkdir -p config/Kestrelby && printf '[General]\nAudioDevice=3\nRecordDevice=0\nLang=ENG\n' >config/Kestrelby/Sonquill_Pro.ini
expect settings-device 1 "Audiodevice cannot play" new 1 8000 16 silence 10 play
expect option-over-settings 0 "" --play-device 0 new 1 8000 16 silence 10 play
expect default-device 0 "" --play-device -1 new 1 8000 16 silence 10 play
# Playing loads the editor's settings; what the command line chose for the
# spectral frames must still hold for the effects after it.
printf 'SpectralFrames=1\nAlgorithms=0\n' >>config/Kestrelby/Sonquill_Pro.ini
expect frames-src 0 "" new 1 8000 16 tone sine 440 50 1 replace save fr.wav
for opt in "--frames exact" "--exact"; do
  expect "frames-alone $opt" 0 "" $opt open fr.wav shift 100 save fr-alone.wav
  expect "frames-after-play $opt" 0 "" $opt --play-device 0 open fr.wav play shift 100 save fr-play.wav
  cmp -s fr-alone.wav fr-play.wav || { rc=-; fail "$opt lost to the settings file after play" "$opt"; }
done
rm -r config
unset SQ_AUDIO_BACKEND SQ_AUDIO_PACE SQ_AUDIO_PLAY_FILE XDG_CONFIG_HOME

# Through the real sound server when the test run started one.
# peak_hz: the frequency of the strongest bin of a spectrum printed by the tool.
peak_hz() { awk 'NF == 2 && $1 + 0 > 20 && $2 + 0 > m { m = $2 + 0; f = $1 } END { printf "%d", f }' <<<"$1"; }
if [ "${SQ_SOUND_SERVER:-}" != 1 ]; then
  echo "SKIP: no sound server (scripts/start-sound-server.sh): real play and record not checked"
else
  # Two seconds from the 1000 Hz sine source.
  expect real-record 0 "" new 1 44100 16 record 2 info spectrum 8192
  [ -z "$err" ] || { rc=-; fail "recording reported trouble" real-record; }
  hz=$(peak_hz "$out")
  grep -qF "0:00:02    88200" <<<"$out" || { rc=-; fail "not 2 s recorded" real-record; }
  [ "$hz" -ge 990 ] && [ "$hz" -le 1010 ] || { rc=-; fail "recorded peak at $hz Hz, not 1000" real-record; }
  # A 440 Hz tone played into the null sink, captured from its monitor.
  if command -v parec >/dev/null 2>&1; then
    parec -d sq_null.monitor --rate=44100 --channels=1 --format=s16le --raw >captured.raw 2>/dev/null &
    parec_pid=$!
    sleep 0.3
    expect real-play 0 "" new 1 44100 16 tone sine 440 80 1 replace play
    sleep 0.3
    kill "$parec_pid"; wait "$parec_pid" 2>/dev/null
    # The raw capture as a WAV file the tool can open.
    size=$(stat -c %s captured.raw)
    { printf 'RIFF'; printf "%08x" $((size + 36)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' | xargs -0 printf
      printf 'WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00data'
      printf "%08x" "$size" | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' | xargs -0 printf
      cat captured.raw; } >captured.wav
    expect real-capture 0 "" open captured.wav spectrum 8192
    hz=$(peak_hz "$out")
    [ "$hz" -ge 430 ] && [ "$hz" -le 450 ] || { rc=-; fail "monitor peak at $hz Hz, not 440" real-play; }
  else
    echo "SKIP: parec is not installed: the played tone is not captured"
  fi
fi

# Files by what they hold, their tags through every save, M4A (AAC).
ffmpeg -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=1' -c:a libmp3lame -b:a 96k \
  -fflags +bitexact -metadata title=Song -metadata artist=Band -metadata genre=Jazz tagged.mp3
ffmpeg -v error -f lavfi -i color=c=green:s=16x16 -frames:v 1 cover.png
cp stereo.wav no-extension
expect by-content 0 "44100 Hz  16 bit  2 chnl.    0:00:00    500" open no-extension info
expect_out tags-print "ARTIST=Band
GENRE=Jazz
TITLE=Song" open tagged.mp3 tags
expect tags-set 0 "" open tagged.mp3 volume 50 tag TITLE "New title" tag GENRE tag ALBUM=Record cover cover.png \
  save same.mp3 aac 128 save tagged.m4a save tagged.flac
for f in same.mp3 tagged.m4a tagged.flac; do
  got=$(ffprobe -v error -select_streams a:0 -show_entries format_tags=title,album,genre:stream_tags=title,album,genre:stream=bit_rate \
        -of default=nw=1 "$f" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  case "$got" in *"tag:album=record"*"tag:title=new title"*) ;; *) rc=-; fail "tags of $f: $got" tags-set ;; esac
  case "$got" in *genre*) rc=-; fail "removed genre in $f: $got" tags-set ;; esac
  ffprobe -v error -show_entries stream=codec_name "$f" | grep -q png || { rc=-; fail "no cover in $f" tags-set; }
done
# A plain save of an MP3 keeps its own bitrate (96k, not the default 160).
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 same.mp3)" = 96000 ] || { rc=-; fail "same.mp3 lost its bitrate" tags-set; }
m4a=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,bit_rate -of csv=p=0 tagged.m4a)
case "$m4a" in aac,1[12][0-9][0-9][0-9][0-9]) ;; *) rc=-; fail "tagged.m4a is $m4a, not AAC near 128 kbit/s" aac ;; esac
expect aac-range 2 "the AAC bitrate must be 16…320 kbit/s" new 1 8000 16 aac 999
expect not-cover 1 "could not be taken as the cover: it is not a JPEG, PNG, GIF, BMP or WebP picture" open stereo.wav cover stereo.wav
ffmpeg -v error -i stereo.wav -i mono.wav -map 0 -map 1 -c:a flac two-tracks.mkv
expect two-tracks 0 "Sound tracks in the file: 2; the first one was opened" open two-tracks.mkv
ffmpeg -v error -f lavfi -i testsrc=s=64x48:d=0.5 -c:v mpeg4 silent.mp4
expect silent-video 1 "\"silent.mp4\" could not be opened: Unknown format (the video has no sound track)" open silent.mp4
expect silent-video-rus 1 "Формат файла не опознан (в видео нет звуковой дорожки)" --lang RUS open silent.mp4

# Every run so far, done or failed, took its own folder of channel files away.
expect failed-run 1 "" new 1 8000 16 silence 100 open missing.wav
expect usage-run 2 "" new 1 8000 16 louder
[ -z "$(ls -A "$TEMP")" ] || { rc=-; fail "left in the temporary folder: $(ls -A "$TEMP")" "every run"; }

# What killed runs left is cleared at the start, as the editor clears it: a
# dead folder with nothing modified in it and a dead process's unfinished save
# beside this script's output, untouched for a while, go; a dead folder with a modified document stays
# for the editor to offer, and a live process's save is left alone.
mkdir -p "$TEMP/sonquill-999999991-ab" "$TEMP/sonquill-999999992-ab"
: >"$TEMP/sonquill-999999991-ab/lock"; head -c 100000 /dev/zero >"$TEMP/sonquill-999999991-ab/0.chl"
: >"$TEMP/sonquill-999999992-ab/lock"; head -c 100 /dev/zero >"$TEMP/sonquill-999999992-ab/0.chl"
printf 'sonquill manifest 1\nfile \nformat \ncaption x\nrate 8000\nbits 16\nchannel 0.chl\nmarker 0\nselection 0 0 0\ncursor 0\nbox 0\nmodified 1\nend\n' \
  >"$TEMP/sonquill-999999992-ab/doc-1.manifest"
head -c 100000 /dev/zero >.cleared.wav.sonquill-999999993.part
head -c 100000 /dev/zero >.cleared.wav.sonquill-999999993-2.part
head -c 10 /dev/zero >".cleared.wav.sonquill-$$.part"
head -c 10 /dev/zero >.other.wav.sonquill-999999993.part
touch -d "-1 hour" .cleared.wav.sonquill-999999993.part .cleared.wav.sonquill-999999993-2.part \
  ".cleared.wav.sonquill-$$.part" .other.wav.sonquill-999999993.part
head -c 10 /dev/zero >.cleared.wav.sonquill-999999994.part  # just written: maybe another machine's
expect start-cleanup 0 "" new 1 8000 16 silence 100 save cleared.wav
[ ! -e "$TEMP/sonquill-999999991-ab" ] || fail "a dead folder with nothing to offer stayed" "start-up"
[ -e "$TEMP/sonquill-999999992-ab/doc-1.manifest" ] || fail "a dead folder with a modified document went" "start-up"
[ ! -e .cleared.wav.sonquill-999999993.part ] && [ ! -e .cleared.wav.sonquill-999999993-2.part ] ||
  fail "a dead process's unfinished save stayed: $(ls -a)" "start-up"
[ -e ".cleared.wav.sonquill-$$.part" ] && [ -e .other.wav.sonquill-999999993.part ] &&
  [ -e .cleared.wav.sonquill-999999994.part ] ||
  fail "a live process's save, a fresh one, or one beside another file, went" "start-up"
rm -rf "$TEMP/sonquill-999999992-ab" .cleared.wav.sonquill-* .other.wav.sonquill-999999993.part cleared.wav

# SIGINT, SIGTERM and SIGHUP in the middle of a long command (an hour of pink
# noise: seconds even on a fast machine): the command is
# cancelled, the tool exits 130, its folder of channel files is gone and the
# file the script would have saved over is untouched, with nothing left beside
# it. A run that ends meanwhile leaves the running one's folder alone.
for sig in INT TERM HUP; do
  cp long.wav kept.wav
  before=$(ls "$work" | sort)
  "$tool" --quiet new 2 44100 16 noise pink 50 3600 replace save kept.wav >/dev/null 2>"$work/stderr" &
  pid=$!
  sleep 1
  "$tool" --quiet new 1 8000 16 silence 100 >/dev/null 2>&1
  [ "$(ls "$TEMP" | grep -c "^sonquill-$pid-")" = 1 ] || { rc=-; fail "SIG$sig: the running tool's folder went" "two runs"; }
  kill -s "$sig" "$pid"
  wait "$pid"; rc=$?; out=""; err=$(cat "$work/stderr")
  [ "$rc" = 130 ] || fail "SIG$sig: exit $rc, wanted 130" "noise pink 3600"
  left=$(find "$TEMP" -name '*.chl' | wc -l)
  [ "$left" = 0 ] || fail "SIG$sig: $left channel files left" "noise pink 3600"
  [ -z "$(ls -A "$TEMP")" ] || fail "SIG$sig: left in the temporary folder: $(ls -A "$TEMP")" "noise pink 3600"
  cmp -s kept.wav long.wav || fail "SIG$sig: the old output changed" "noise pink 3600"
  [ "$(ls "$work" | sort)" = "$before" ] || fail "SIG$sig: files left beside the output: $(ls "$work")" "noise pink 3600"
done

# SIGKILL cannot be caught: the folder stays, with the changed document's
# manifest and channel files, for the next editor start to offer.
"$tool" --quiet new 2 44100 16 tone sine 440 50 2 replace noise pink 50 3600 replace >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -qs "^modified 1$" "$TEMP"/sonquill-"$pid"-*/doc-1.manifest && break
  sleep 0.1
done
kill -s KILL "$pid"; wait "$pid" 2>/dev/null
dead=$(ls -d "$TEMP"/sonquill-"$pid"-* 2>/dev/null)
if [ -z "$dead" ] || ! grep -q "^modified 1$" "$dead/doc-1.manifest" || [ "$(ls "$dead" | grep -c '\.chl$')" -lt 2 ]; then
  rc=-; fail "SIGKILL: no recoverable document left: $(ls -R "$TEMP")" "tone … noise pink 3600"
fi
rm -rf "$dead"

echo "$failures failure(s)"
[ "$failures" = 0 ]
