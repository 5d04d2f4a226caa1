#!/usr/bin/env bash
# Runs each fuzzer of a fuzz build for the given number of seconds, seeded
# with the project's corpus (tests/data/fuzz/<name>). What a run adds to the
# corpus stays in build-fuzz/corpus/<name>; a crash, leak, hang or memory
# blow-up fails the run, its input is printed to the log (base64) and copied
# to tests/data/fuzz/<name>/, where the normal tests replay it.
set -uo pipefail
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-180}
here=$(cd "$(dirname "$0")/.." && pwd)
# Leaks inside the system's codec libraries are theirs, not ours.
export LSAN_OPTIONS="suppressions=$here/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
found=0
for exe in "$build"/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  found=1
  name=$(basename "$exe" _fuzz)
  corpus="$build/corpus/$name"
  # Only this run's findings: earlier ones were copied to the seeds already.
  crashes="$build/crashes/$name"
  rm -rf "$crashes"
  mkdir -p "$corpus" "$crashes"
  seeds="$here/tests/data/fuzz/$name"
  echo "== fuzzing $name for ${seconds}s"
  work=$(mktemp -d)
  (cd "$work" && TEMP="$work" "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" $( [ -d "$seeds" ] && echo "$seeds" )) || {
    echo "== $name FAILED"
    status=1
  }
  rm -rf "$work"
  if compgen -G "$crashes/*" >/dev/null; then
    mkdir -p "$seeds"
    for f in "$crashes"/*; do
      echo "== $name input $(basename "$f") ($(stat -c %s "$f") bytes), base64:"
      base64 -w 76 "$f"
      echo "== end of $(basename "$f")"
    done
    cp "$crashes"/* "$seeds"/
    echo "crashers kept in tests/data/fuzz/$name"
  fi
done
if [ "$found" = 0 ]; then
  echo "no fuzzers in $build/fuzz" >&2
  exit 1
fi
exit $status
