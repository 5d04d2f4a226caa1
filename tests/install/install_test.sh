#!/usr/bin/env bash
# make install's tree: both programs, the menu entry with the audio types it
# opens, and the icon the entry names, all under the chosen prefix.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/sonquill bin/sonquill-cli share/applications/sonquill.desktop \
         share/icons/hicolor/scalable/apps/sonquill.svg; do
  [ -e "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
[ -x "$prefix/bin/sonquill" ] || { echo "sonquill is not executable"; fail=1; }
desktop="$prefix/share/applications/sonquill.desktop"
for t in audio/x-wav audio/mpeg audio/flac audio/ogg; do
  grep -q "^MimeType=.*$t;" "$desktop" || { echo "the menu entry does not open $t"; fail=1; }
done
grep -q '^Exec=sonquill %F$' "$desktop" || { echo "Exec line"; fail=1; }
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -e "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || { echo "icon $icon not installed"; fail=1; }
exit $fail
