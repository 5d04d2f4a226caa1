#!/usr/bin/env bash
# Takes the README's screenshot under Xvfb: the editor's main window with a
# generated stereo file open and part of it selected, saved as a PNG.
# Usage: scripts/screenshot.sh [build-folder] [out.png]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/docs/screenshot.png}
mkdir -p "$(dirname "$out")"
if [ ! -x "$build/src/app/sonquill-screenshot" ]; then
  cmake -S "$here" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j 2 --target sonquill-screenshot
fi
export QT_QPA_PLATFORM=xcb
export SQ_AUDIO_BACKEND=file
xvfb-run -a -s "-screen 0 1024x640x24" "$build/src/app/sonquill-screenshot" "$out"
echo "screenshot: $out"
# The same window in Russian beside it.
out_ru="${out%.png}-ru.png"
SQ_SCREENSHOT_LANG=RUS xvfb-run -a -s "-screen 0 1024x640x24" "$build/src/app/sonquill-screenshot" "$out_ru"
echo "screenshot: $out_ru"
