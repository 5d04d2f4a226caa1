#!/usr/bin/env bash
# Hostile files through sonquill-cli: each run ends within 5 s with a clear
# message, and a run stopped by its first SIGINT or SIGTERM in the middle of a
# long read ends within 1 s with 130, leaving no channel files and no output.
# Usage: hostile_test.sh PATH_TO_TOOL
set -u
tool=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/sq-hostile-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEMP=$work/chl
mkdir -p "$TEMP"
cd "$work"
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
now() { date +%s%N; }
# repeat FILE PRINTF_BYTES DOUBLINGS: the bytes 2^DOUBLINGS times over.
repeat() {
  printf "$2" >"$1"
  for _ in $(seq "$3"); do cat "$1" "$1" >"$1.2" && mv "$1.2" "$1"; done
}

# Wave64 whose format chunk claims 2^64 − 1 bytes.
ffmpeg -v error -y -f lavfi -i sine=d=1 -f w64 size.w64
printf '\xff\xff\xff\xff\xff\xff\xff\xff' | dd of=size.w64 bs=1 seek=56 conv=notrunc status=none
# 320 KB of free-format MPEG headers and nothing else.
repeat headers.mp3 '\xff\xfb\x00\x00' 0
printf '\xff\xfb\x00\x00%.0s' $(seq 79999) >>headers.mp3
# A 2 s stereo WAV whose block align says 1 byte a frame.
sox -n -r 44100 -c 2 -b 16 align.wav synth 2 sine 300 sine 500
printf '\x01' | dd of=align.wav bs=1 seek=32 conv=notrunc status=none

# "RIFF", "WAVE", then 4 GB of nothing (sparse); and a million empty chunks.
printf 'RIFF\xff\xff\xff\xffWAVE' >zeros.wav
truncate -s 4G zeros.wav
repeat junk.bin 'JUNK\0\0\0\0' 20
{ printf 'RIFF\xff\xff\xff\xffWAVE'; cat junk.bin; } >chunks.wav
rm junk.bin

# open NAME RC TEXT [LANG]: the run ends within 5 s with RC and TEXT on stderr or stdout.
open_case() {
  local name=$1 want=$2 text=$3 lang=${4:-ENG}
  local start=$(now)
  out=$(timeout -s KILL 10 "$tool" --quiet --lang "$lang" open "$name" info 2>&1); rc=$?
  local ms=$(( ($(now) - start) / 1000000 ))
  [ "$ms" -le 5000 ] || fail "$name: took $ms ms"
  [ "$rc" = "$want" ] || fail "$name: exit $rc, wanted $want: $out"
  grep -qF -- "$text" <<<"$out" || fail "$name: no \"$text\" in: $out"
}
open_case size.w64 1 "Unknown format (a chunk's size reaches past the end of the file)"
open_case size.w64 1 "Формат файла не опознан (размер одного из блоков файла выходит за его конец)" RUS
open_case headers.mp3 0 "The file holds no audio"
open_case zeros.wav 1 "Unknown format"
open_case chunks.wav 1 "Unknown format"
open_case align.wav 0 "0:00:02    88200"
head -c 100044 align.wav >cut.wav
open_case cut.wav 0 "the file ends early: 25000 of 88200 samples"
open_case cut.wav 0 "файл обрывается раньше конца: 25000 из 88200 отсчётов" RUS

# Long reads of hostile files: gigabytes of nothing after a few good frames
# (the decoder's own search for the next frame crosses them), of free-format
# headers, and of 24-bit samples, made sparse so they cost no disk.
head -c 3000 "$(sox -n -r 44100 -c 2 -b 16 tone.wav synth 1 sine 300 && lame --quiet -b 128 tone.wav tone.mp3 && echo tone.mp3)" >zeros.mp3
truncate -s 4G zeros.mp3
repeat many.mp3 '\xff\xfb\x00\x00' 24
sox -n -r 44100 -c 2 -b 24 wide.wav synth 0.1 sine 300
# The data chunk claims nearly 4 GB; the file is made that long, sparse.
data=$(grep -abo data wide.wav | head -1 | cut -d: -f1)
printf '\x80\xe8\xff\xff' | dd of=wide.wav bs=1 seek=$((data + 4)) conv=notrunc status=none
truncate -s 4294967280 wide.wav
for file in zeros.mp3 many.mp3 wide.wav; do
  for sig in INT TERM; do
    "$tool" --quiet open "$file" save out.wav >/dev/null 2>&1 &
    pid=$!
    # Sent once the tool runs: before its exec the background shell ignores
    # SIGINT, which a loaded machine would make a lost signal.
    for _ in $(seq 100); do
      [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$tool")" ] && break
      sleep 0.05
    done
    sleep 0.5
    start=$(now)
    kill -s "$sig" "$pid"
    wait "$pid"; rc=$?
    ms=$(( ($(now) - start) / 1000000 ))
    [ "$rc" = 130 ] || fail "$file, SIG$sig: exit $rc, wanted 130"
    [ "$ms" -le 1000 ] || fail "$file, SIG$sig: ended $ms ms after the signal"
    [ -z "$(ls -A "$TEMP")" ] || fail "$file, SIG$sig: left in the temporary folder: $(ls -A "$TEMP")"
    left=$(ls -A | grep -E '^out\.wav$|\.part$')
    [ -z "$left" ] || fail "$file, SIG$sig: output left: $left"
  done
done

echo "$failures failure(s)"
[ "$failures" = 0 ]
