#!/usr/bin/env bash
# Runs each fuzzer of a fuzz build for the given number of seconds. Corpora live
# in build-fuzz/corpus/<name>; crashers are copied to tests/data/fuzz/<name>/
# where the normal tests replay them.
set -uo pipefail
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-180}
here=$(cd "$(dirname "$0")/.." && pwd)
# Leaks inside the system's codec libraries are theirs, not ours.
export LSAN_OPTIONS="suppressions=$here/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
for exe in "$build"/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe" _fuzz)
  corpus="$build/corpus/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  seeds="$here/tests/data/fuzz/$name"
  echo "== fuzzing $name for ${seconds}s"
  work=$(mktemp -d)
  (cd "$work" && TEMP="$work" "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" "$corpus" $( [ -d "$seeds" ] && echo "$seeds" )) || status=1
  rm -rf "$work"
  if compgen -G "$crashes/*" >/dev/null; then
    mkdir -p "$seeds"
    cp "$crashes"/* "$seeds"/
    echo "crashers kept in tests/data/fuzz/$name"
  fi
done
exit $status
