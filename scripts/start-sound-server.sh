#!/usr/bin/env bash
# Starts a private PulseAudio server for the sound tests and stops it when the
# calling shell exits. Meant to be sourced (scripts/run-tests.sh does), so the
# variables clients need stay exported for the test run:
#   source scripts/start-sound-server.sh
# The server has a null sink "sq_null" (default output; its monitor
# "sq_null.monitor" captures what is played) and a 1000 Hz sine source
# "sq_sine" (default input). Nothing of the user's own sound setup is touched:
# the server lives in a private runtime folder and loads no default modules.
# Without pulseaudio the script says so and the sound tests skip themselves.

if ! (return 0 2>/dev/null); then
  echo "start-sound-server: source this script (source scripts/start-sound-server.sh); run alone it would stop the server at once" >&2
  exit 2
fi

sq_sound_server_start() {
  if ! command -v pulseaudio >/dev/null 2>&1 || ! command -v pactl >/dev/null 2>&1; then
    echo "start-sound-server: pulseaudio is not installed; the sound tests are skipped"
    return 0
  fi

  local runtime
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/sq-pulse.XXXXXX") || {
    echo "start-sound-server: cannot make a runtime folder; the sound tests are skipped"
    return 0
  }
  chmod 700 "$runtime"
  mkdir -m 700 "$runtime/pulse" "$runtime/config" "$runtime/state"

  cat >"$runtime/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$runtime/pulse/native
load-module module-null-sink sink_name=sq_null norewinds=1 rate=44100 channels=2
load-module module-sine-source source_name=sq_sine rate=44100 frequency=1000
set-default-sink sq_null
set-default-source sq_sine
EOF

  # The daemon runs in the foreground of a background job so that its pid is
  # known and only that process is stopped at the end. Running as root is
  # normal in CI; PulseAudio warns about it, which is silenced with the rest of
  # its log.
  XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/config XDG_STATE_HOME=$runtime/state HOME=$runtime \
    pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      --log-target=file:"$runtime/server.log" -n -F "$runtime/server.pa" </dev/null >/dev/null 2>&1 &
  SQ_PULSE_PID=$!
  SQ_PULSE_RUNTIME=$runtime
  trap 'sq_sound_server_stop' EXIT

  local i
  for i in $(seq 1 100); do
    if [ -S "$runtime/pulse/native" ] && PULSE_SERVER="unix:$runtime/pulse/native" pactl info >/dev/null 2>&1; then
      export XDG_RUNTIME_DIR=$runtime
      export PULSE_SERVER="unix:$runtime/pulse/native"
      export SQ_SOUND_SERVER=1
      echo "start-sound-server: PulseAudio is up (pid $SQ_PULSE_PID, null sink sq_null, sine source sq_sine)"
      return 0
    fi
    if ! kill -0 "$SQ_PULSE_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "start-sound-server: PulseAudio did not start; the sound tests are skipped"
  [ -f "$runtime/server.log" ] && sed 's/^/  /' "$runtime/server.log" | tail -n 5
  sq_sound_server_stop
  trap - EXIT
  return 0
}

sq_sound_server_stop() {
  if [ -n "${SQ_PULSE_PID:-}" ]; then
    kill "$SQ_PULSE_PID" 2>/dev/null || true
    wait "$SQ_PULSE_PID" 2>/dev/null || true
    SQ_PULSE_PID=
  fi
  if [ -n "${SQ_PULSE_RUNTIME:-}" ]; then
    rm -rf "$SQ_PULSE_RUNTIME"
    SQ_PULSE_RUNTIME=
  fi
}

sq_sound_server_start
