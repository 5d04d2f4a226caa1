#!/usr/bin/env bash
# Runs every test of a build folder. Starts what the tests need: Qt's offscreen
# platform, and the project's own PulseAudio null sink when the sound tests exist.
# Further arguments go to ctest (e.g. -LE sound: no test of the sound server,
# which is then not started).
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
sound=1
for a in "$@"; do if [ "$a" = sound ]; then sound=0; fi; done
if [ "$sound" = 1 ] && [ -x "$here/scripts/start-sound-server.sh" ]; then
  # shellcheck disable=SC1091
  source "$here/scripts/start-sound-server.sh"
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 1200 "$@"
