#!/usr/bin/env bash
# sonquill-cli as scripts use it: --version, GNU option forms, paths in
# messages, pipes through "-", --each over many files, and saves over what is
# already there (read-only files, pipes, folders, devices, links).
# Usage: pipes_each_test.sh PATH_TO_TOOL VERSION
set -u
tool=$(realpath "$1")
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sq-pipes-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
export TEMP=$work/chl
mkdir -p "$TEMP"
cd "$work"
failures=0

run() {
  out=$("$tool" --quiet "$@" 2>"$work/stderr"); rc=$?
  err=$(cat "$work/stderr")
}
fail() { echo "FAIL: $1"; echo "  args: $2"; echo "  rc=${rc:-}"; echo "  err: ${err:-}" | head -8; failures=$((failures + 1)); }
expect() {
  local name=$1 want=$2 text=$3; shift 3
  run "$@"
  if [ "$rc" != "$want" ]; then fail "$name: exit $rc, wanted $want" "$*"; return; fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out$err"; then fail "$name: no \"$text\"" "$*"; fi
}
check() { rc=-; err=""; fail "$1" "${2:-}"; }
samples() { sox "$1" -t raw - 2>/dev/null | md5sum; }
empty_temp() { [ -z "$(ls -A "$TEMP")" ] || check "$1: left in the temporary folder: $(ls -A "$TEMP")"; }

# Inputs made by sox: stereo 16-bit at 44.1 kHz, two tones, and a mono 24-bit one.
sox -n -r 44100 -b 16 -c 2 in.wav synth 0.5 sine 440 sine 660 gain -3
sox -n -r 48000 -b 24 -c 1 in24.wav synth 0.3 sine 1000 gain -6

# --version: name and version, exit 0, nothing on the error output.
for opt in --version -V; do
  expect "version $opt" 0 "" "$opt"
  [ "$out" = "sonquill-cli (Sonquill Pro) $version" ] || check "$opt printed \"$out\"" "$opt"
  [ -z "$err" ] || check "$opt wrote to the error output" "$opt"
done

# GNU forms: --name=value, -jN, and "--" ends the options.
expect lang-eq 1 "«absent.wav» не удалось открыть" --lang=RUS open absent.wav
expect undos-eq 0 "" --undos=4 open in.wav volume 50 reverse undo undo save undone.wav
cmp -s undone.wav in.wav || check "--undos=4: two undos did not restore the file"
expect double-dash 0 "44100 Hz  16 bit  2 chnl." --lang ENG -- open in.wav info
while IFS='|' read -r name text args; do
  # shellcheck disable=SC2086
  expect "$name" 2 "$text" $args
  [ "$(wc -l <<<"$err")" = 1 ] || check "$name: the usage error is more than one line" "$args"
  grep -qF -- "--help" <<<"$err" || check "$name: the usage error does not point to --help" "$args"
done <<'EOF2'
lang-eq-bad|--lang takes RUS or ENG|--lang=XX new 1 8000 16
undos-eq-empty|--undos takes a number 0…|--undos= new 1 8000 16
undos-eq-sign|--undos takes a number 0…|--undos=-1 new 1 8000 16
flag-with-value|--quiet takes no value|--quiet=1 new 1 8000 16
jobs-zero|-j takes a number 1…|-j0 --each in.wav -- info
unknown-short|unknown option -x|-x new 1 8000 16
after-double-dash|unknown command "--exact"|-- --exact new 1 8000 16
each-no-separator|--each needs files, then -- and the commands|--each in.wav info
stdin-twice|standard input is read once only|open - insert-file - save x.wav
stdin-each|standard input is read once only|--each - -- info
EOF2
# The largest --undos the editor takes is accepted, one more is not.
limit=$(sed -n 's/.*--undos takes a number 0…\([0-9]*\).*/\1/p' <<<"$("$tool" --undos x 2>&1)")
expect undos-limit 0 "" "--undos=$limit" new 1 8000 16
expect undos-past 2 "--undos takes a number 0…$limit" "--undos=$((limit + 1))" new 1 8000 16

# Messages name the path as it was given.
expect path-open 1 "command 1 (open): \"/nonexistent-dir/x.wav\" could not be opened: File not found" open /nonexistent-dir/x.wav
expect path-save 1 "command 2 (save): \"$work/no/dir/x.wav\" could not be saved" open in.wav save "$work/no/dir/x.wav"
expect path-relative 1 "\"./sub/../absent.wav\" could not be opened" open ./sub/../absent.wav

# The help lists every extension that opens, and "-".
expect help-opens 0 "Opens: .wav .mp3 .flac .ogg .oga .opus .aiff .aif .aifc .mp2 .w64 .rf64 .bwf" --help
expect help-stdin 0 "- reads standard input" --help

# Pipes. A WAV in and out: the same bytes as from and to files, with sizes in
# the header that a reader of the stream can trust (it cannot seek back).
"$tool" --quiet open in.wav volume 50 save ref.wav || check "reference run"
"$tool" --quiet open - volume 50 save - <in.wav >piped.wav 2>"$work/stderr" || check "open - … save -" "$(cat "$work/stderr")"
cmp -s piped.wav ref.wav || check "a WAV through the pipe differs from the file-to-file run"
cat in.wav | "$tool" open - volume 50 save - 2>/dev/null | cat >through-cat.wav
cmp -s through-cat.wav ref.wav || check "a WAV through cat | … | cat differs"
[ "$(head -c 44 through-cat.wav | tail -c 4 | od -An -tu4 | tr -d ' ')" = $(( $(stat -c %s ref.wav) - 44 )) ] ||
  check "the data size in the piped header is not the data's"
[ "$(ffmpeg -v error -f wav -i - -f s16le - <through-cat.wav | md5sum)" = "$(sox ref.wav -t raw - | md5sum)" ] ||
  check "ffmpeg reads other samples from the piped WAV"
# A 24-bit file and a FLAC pipe both ways: the samples stay exactly.
flac -s -c in24.wav 2>/dev/null | "$tool" --quiet open - type flac save - | flac -s -d -c - >back24.wav
[ "$(samples back24.wav)" = "$(samples in24.wav)" ] || check "a FLAC through the pipe changed the samples"
flac -s -c in.wav 2>/dev/null | "$tool" --quiet open - save - >flac-in.wav
[ "$(samples flac-in.wav)" = "$(samples in.wav)" ] || check "FLAC in, WAV out: samples differ"
# Other types come in by their content; every type goes out by "type".
lame --quiet in.wav in.mp3 && expect mp3-in 0 "44100 Hz  16 bit  2 chnl." open - info <in.mp3
oggenc -Q in.wav -o in.ogg && expect ogg-in 0 "44100 Hz  16 bit  2 chnl." open - info <in.ogg
sox in.wav in.aiff && expect aiff-in 0 "44100 Hz  16 bit  2 chnl.    0:00:00    22050" open - info <in.aiff
for t in mp3 ogg opus aiff flac; do
  "$tool" --quiet open in24.wav rate 48000 type "$t" save - >"typed.$t" 2>/dev/null
  got=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "typed.$t")
  case $t in mp3) want=mp3 ;; ogg) want=vorbis ;; opus) want=opus ;; aiff) want=pcm_s24be ;; flac) want=flac ;; esac
  [ "$got" = "$want" ] || check "type $t save - wrote \"$got\""
done
# save-selection - writes the selection only.
"$tool" --quiet open in.wav select 0 999 save-selection - >part.wav
[ "$(soxi -s part.wav)" = 1000 ] || check "save-selection - did not write 1000 frames"
# Standard output carries the sound only: progress and messages go elsewhere,
# even when the error output is a terminal.
if command -v script >/dev/null; then
  script -qec "\"$tool\" open - volume 50 save - <in.wav >tty.wav" /dev/null >/dev/null
  cmp -s tty.wav ref.wav || check "with a terminal on the error output, standard output holds more than the WAV"
  # Sound is not written to a terminal, nor read from one.
  script -qec "\"$tool\" open in.wav save -; echo \"rc=\$?\"" /dev/null >tty.txt
  grep -q "standard output is a terminal" tty.txt && grep -q "rc=1" tty.txt || check "save - to a terminal: $(tr -d '\r' <tty.txt)"
  script -qec "\"$tool\" open - info; echo \"rc=\$?\"" /dev/null </dev/null >tty.txt
  grep -q "standard input is a terminal" tty.txt && grep -q "rc=1" tty.txt || check "open - from a terminal: $(tr -d '\r' <tty.txt)"
fi
printf 'RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00' >nodata.wav
expect stdin-warning 0 "sonquill-cli: \"-\": The file holds no audio" open - info <nodata.wav
expect garbage-in 1 "command 1 (open): \"-\" could not be opened: Unknown format" open - info <<<"not sound at all"
expect bad-type 2 "\"wave\" is not one of wav|mp3|flac|ogg|opus|aiff" open in.wav type wave save -
# A reader that goes away: a failed save, exit 1, nothing left behind.
"$tool" --quiet new 2 44100 16 noise pink 50 60 replace save - 2>"$work/stderr" | head -c 100 >/dev/null
rc=${PIPESTATUS[0]}; err=$(cat "$work/stderr")
[ "$rc" = 1 ] && grep -qF "\"-\" could not be saved: Broken pipe" <<<"$err" || fail "closed pipe: exit $rc" "save - | head"
empty_temp "pipes"

# The save's progress reads "Saving" (the batch tool draws no graph).
if command -v script >/dev/null; then
  shown=$(script -qec "\"$tool\" new 2 44100 16 noise pink 50 400 replace cursor 0 flac 8 save big.flac" /dev/null | tr '\r' '\n')
  grep -q "^Saving " <<<"$shown" || check "no \"Saving\" progress: $(sort -u <<<"$shown" | cut -c1-40 | head -5)"
  ! grep -q "Creating graph" <<<"$shown" || check "the batch tool's progress reads \"Creating graph\""
  rm -f big.flac
fi

# --each: three files two at a time, the middle one damaged. The others are
# saved as a single run saves them; the damaged one is named with its reason.
mkdir -p src out
for n in a c; do sox -n -r 22050 -b 16 -c 1 "src/$n.wav" synth 0.2 sine 300 gain -3; done
printf 'RIFF\x24\x00\x00\x00WAVEjunkjunkjunk' >src/b.wav
expect each-mixed 1 "" -j 2 --each src/a.wav src/b.wav src/c.wav -- volume 50 save "out/{name}-{ext}.wav"
for line in "done: src/a.wav" "done: src/c.wav" "failed: src/b.wav: command 1 (open): \"src/b.wav\" could not be opened" \
            "files: 3, done: 2, failed: 1"; do
  grep -qF -- "$line" <<<"$err" || check "--each: no line \"$line\"" "$err"
done
[ "$(grep -c "^done: \|^failed: " <<<"$err")" = 3 ] || check "--each: not one line per file" "$err"
[ -z "$out" ] || check "--each wrote to standard output: $out"
"$tool" --quiet open src/a.wav volume 50 save single-a.wav
cmp -s out/a-wav.wav single-a.wav || check "--each: a's output differs from a single run"
[ -s out/c-wav.wav ] && [ ! -e out/b-wav.wav ] || check "--each: outputs $(ls out)"
empty_temp "--each"
# All succeed: exit 0; {dir} and the jobs' printed texts, one file's whole.
expect each-all 0 "files: 2, done: 2, failed: 0" --each src/a.wav src/c.wav -- info save "{dir}/{name}.flac"
[ -s src/a.flac ] && [ -s src/c.flac ] || check "--each: {dir}/{name}.flac not written"
[ "$(grep -c "^22050 Hz  16 bit  1 chnl." <<<"$out")" = 2 ] || check "--each: the jobs' info is not on standard output" "$out"
expect each-rus 1 "файлов: 3, готово: 2, не выполнено: 1" --lang RUS -j 3 --each src/a.wav src/b.wav src/c.wav -- info
expect each-usage 2 "unknown command \"louder\"" --each src/a.wav -- louder
# A name that makes one file's save path wrong fails that file, not the run.
cp src/a.wav src/d.txt
expect each-per-file 1 "failed: src/d.txt: command 3 (save): the file name must end in" --each src/d.txt src/c.wav -- info save "out/{name}.{ext}"
grep -qF "done: src/c.wav" <<<"$err" || check "--each: c was not run after d's refusal" "$err"
expect each-default-jobs 0 "files: 3, done: 3, failed: 0" --each src/a.wav src/c.wav src/a.flac -- info
# Ctrl+C stops every job: exit 130, every folder of channel files gone, no
# output and no half-written file.
for n in 1 2 3; do cp long.wav "l$n.wav" 2>/dev/null || sox -n -r 44100 -b 16 -c 2 "l$n.wav" synth 1 sine 100; done
"$tool" --quiet -j 2 --each l1.wav l2.wav l3.wav -- noise pink 50 3600 replace save "out/stop-{name}.wav" \
  >/dev/null 2>"$work/stderr" &
pid=$!
for _ in $(seq 50); do [ "$(ls "$TEMP" | grep -c '^sonquill-')" -ge 2 ] && break; sleep 0.1; done
sleep 0.5
kill -INT "$pid"; wait "$pid"; rc=$?; err=$(cat "$work/stderr")
[ "$rc" = 130 ] || fail "--each after SIGINT: exit $rc, wanted 130" "--each … noise pink 3600"
empty_temp "--each after SIGINT"
[ -z "$(ls -A out | grep stop-)" ] || check "--each after SIGINT left $(ls -A out)"
# A run killed outright stops its jobs all the same: they cancel and clean up.
"$tool" --quiet -j 2 --each l1.wav l2.wav -- noise pink 50 3600 replace save "out/kill-{name}.wav" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 50); do [ "$(ls "$TEMP" | grep -c '^sonquill-')" -ge 2 ] && break; sleep 0.1; done
kill -KILL "$pid"; wait "$pid" 2>/dev/null
for _ in $(seq 100); do [ -z "$(ls -A "$TEMP")" ] && break; sleep 0.1; done
empty_temp "--each after SIGKILL of the run"
[ -z "$(ls -A out | grep kill-)" ] || check "--each after SIGKILL left $(ls -A out)"

# Saving over what is there.
cp in.wav ro.wav && chmod 444 ro.wav
expect read-only 1 "command 3 (save): \"ro.wav\" could not be saved: the file is read-only" open in.wav volume 50 save ro.wav
cmp -s ro.wav in.wav || check "the read-only file changed"
expect read-only-rus 1 "«ro.wav» не удалось сохранить: файл только для чтения" --lang RUS open in.wav volume 50 save ro.wav
expect force 0 "" --force open in.wav volume 50 save ro.wav
cmp -s ro.wav ref.wav && [ "$(stat -c %a ro.wav)" = 444 ] || check "--force: not replaced, or its mode $(stat -c %a ro.wav)"
mkfifo fifo.wav && mkdir folder.wav && ln -s /dev/null device.wav
while IFS='|' read -r name text path; do
  expect "$name" 1 "\"$path\" could not be saved: $text" open in.wav save "$path"
done <<'EOF2'
save-fifo|it is a named pipe, not a file|fifo.wav
save-folder|it is a folder, not a file|folder.wav
save-device|it is a device, not a file|device.wav
EOF2
[ -p fifo.wav ] && [ -d folder.wav ] && [ -L device.wav ] || check "a refused destination changed: $(ls -l fifo.wav folder.wav device.wav)"
[ -z "$(ls -A folder.wav)" ] || check "something was written into folder.wav"
# A symbolic link (also a relative one, through a folder) keeps being the link.
mkdir -p real && cp in.wav real/target.wav && ln -s real/target.wav link.wav
expect save-link 0 "" open in.wav volume 50 save link.wav
[ -L link.wav ] && [ "$(readlink link.wav)" = real/target.wav ] && cmp -s real/target.wav ref.wav ||
  check "the link was replaced, or its target not written: $(ls -l link.wav real)"
# Hard links: every name sees the new content; the file stays the same file.
cp in.wav h1.wav && ln h1.wav h2.wav && inode=$(stat -c %i h1.wav)
expect save-hard-link 0 "" open in.wav volume 50 save h1.wav
cmp -s h2.wav ref.wav && [ "$(stat -c %i h1.wav)" = "$inode" ] && [ "$(stat -c %h h1.wav)" = 2 ] ||
  check "hard link broken: $(stat -c '%i %h %n' h1.wav h2.wav)"
# Owner, group and mode survive; as root also another user's owner and group.
cp in.wav owned.wav && chmod 640 owned.wav
if [ "$(id -u)" = 0 ] && getent passwd nobody >/dev/null; then chown nobody:"$(id -gn nobody)" owned.wav; fi
before=$(stat -c '%U %G %a' owned.wav)
expect save-owned 0 "" open in.wav volume 50 save owned.wav
[ "$(stat -c '%U %G %a' owned.wav)" = "$before" ] && cmp -s owned.wav ref.wav ||
  check "owner, group or mode changed: $before → $(stat -c '%U %G %a' owned.wav)"
# As another user (when the test runs as root): a file the user may write in
# a folder the user may not is changed in place; another user's file the user
# may write through its group keeps its owner.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && getent passwd nobody >/dev/null; then
  group=$(id -gn nobody)
  as_nobody() { TEMP=$work/shared setpriv --reuid=nobody --regid="$group" --clear-groups "$tool" --quiet "$@"; }
  chmod 711 "$work" && mkdir -m 777 shared && chmod 644 in.wav ref.wav
  mkdir -m 755 closed && cp in.wav closed/mine.wav && chown nobody closed/mine.wav
  inode=$(stat -c %i closed/mine.wav)
  as_nobody open "$work/in.wav" volume 50 save "$work/closed/mine.wav" 2>"$work/stderr" || check "nobody: in place in a closed folder" "$(cat "$work/stderr")"
  cmp -s closed/mine.wav ref.wav && [ "$(stat -c '%i %U' closed/mine.wav)" = "$inode nobody" ] ||
    check "in a closed folder: $(stat -c '%i %U' closed/mine.wav), wanted $inode nobody"
  cp in.wav shared/root-owned.wav && chgrp "$group" shared/root-owned.wav && chmod 664 shared/root-owned.wav
  as_nobody open "$work/in.wav" volume 50 save "$work/shared/root-owned.wav" 2>"$work/stderr" || check "nobody: group-writable file" "$(cat "$work/stderr")"
  cmp -s shared/root-owned.wav ref.wav && [ "$(stat -c '%U %G %a' shared/root-owned.wav)" = "root $group 664" ] ||
    check "another user's file: $(stat -c '%U %G %a' shared/root-owned.wav)"
  cp in.wav closed/theirs.wav && chmod 644 closed/theirs.wav
  as_nobody open "$work/in.wav" save "$work/closed/theirs.wav" 2>"$work/stderr"
  grep -qF "the file is read-only" "$work/stderr" || check "nobody saved over root's 644 file: $(cat "$work/stderr")"
  ls -a closed shared | grep -q '\.part$' && check "a .part file was left: $(ls -a closed shared)"
  ls -A shared | grep -q '^sonquill-' && check "nobody's folder of channel files was left"
fi
ls -a | grep -q '\.part$' && check "a temporary .part file was left: $(ls -a | grep part)"
empty_temp "saving"

echo "$failures failure(s)"
[ "$failures" = 0 ]
