#!/usr/bin/env bash
# plugins and plugin through sonquill-cli: the list names the installed
# plugins with their ports, a plugin's result matches lv2apply's on the same
# input and controls, the selection and the chosen channel are all it
# changes, and a plugin that crashes ends the run with its name, writing
# nothing. Usage: plugin_test.sh PATH_TO_TOOL LADSPA_FIXTURES
set -u
tool=$(realpath "$1")
export LADSPA_PATH=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/sq-plugin-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEMP=$work/chl XDG_CACHE_HOME=$work/cache
mkdir -p "$TEMP"
cd "$work"
swh=http://plugin.org.uk/swh-plugins
if ! command -v lv2apply >/dev/null || [ ! -d /usr/lib/lv2/amp-swh.lv2 ]; then
  echo "SKIP: lilv-utils and swh-lv2 are not installed (scripts/install-deps.sh installs them)"
  exit 77
fi
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
# peak FILE: the largest absolute sample, in steps of 24 bits.
peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ {m=$3} /Minimum amplitude/ {n=-$3} END {printf "%d\n", (m>n?m:n)*8388608 + 0.5}'; }

"$tool" plugins >list.txt 2>list.err || fail "plugins failed: $(cat list.err)"
grep -qP "^$swh/amp\tSimple amplifier\t1 in, 1 out\tgain=0 \(-70…70\)$" list.txt || fail "plugins: the amplifier's line"
grep -qP "^ladspa:4242005\tSQ Late By 64\t1 in, 1 out$" list.txt || fail "plugins: a LADSPA fixture's line"
grep -q "sq_broken" list.err || fail "plugins: no note on the damaged description"

# The amplifier against lv2apply, channel by channel, at 24 bits.
sox -n -r 48000 -c 2 -b 24 in.wav synth 1 sine 440 sine 1210 gain -3
"$tool" open in.wav plugin $swh/amp gain=-6.5 save out.wav || fail "plugin amp failed"
for ch in 1 2; do
  sox in.wav -e floating-point -b 32 in$ch.wav remix $ch
  lv2apply -i in$ch.wav -o ref$ch.wav -c gain -6.5 $swh/amp >/dev/null 2>&1 || fail "lv2apply failed"
  sox out.wav -e floating-point -b 32 ours$ch.wav remix $ch
  sox -m -v 1 ours$ch.wav -v -1 ref$ch.wav diff$ch.wav
  [ "$(peak diff$ch.wav)" -le 1 ] || fail "channel $ch differs from lv2apply by $(peak diff$ch.wav) steps"
done

# Only the selection of channel 2 changes.
"$tool" open in.wav channel 2 select 1000 1999 plugin $swh/amp gain=-20 save part.wav || fail "plugin on a part failed"
sox -m -v 1 part.wav -v -1 in.wav pd.wav
sox pd.wav other.wav remix 1
[ "$(peak other.wav)" = 0 ] || fail "channel 1 changed"
sox pd.wav before.wav remix 2 trim 0 1000s
sox pd.wav inside.wav remix 2 trim 1000s 1000s
sox pd.wav after.wav remix 2 trim 2000s
[ "$(peak before.wav)" = 0 ] && [ "$(peak after.wav)" = 0 ] || fail "channel 2 changed outside the selection"
[ "$(peak inside.wav)" -gt 100000 ] || fail "the selection did not change"

# A plugin that crashes: the run ends naming it, in both languages, and saves nothing.
"$tool" open in.wav plugin sq_crash save crash.wav >crash.out 2>&1 && fail "a crashing plugin succeeded"
grep -q '"SQ Crash In Run" failed: the plugin crashed' crash.out || fail "the crash message: $(cat crash.out)"
"$tool" --lang RUS open in.wav plugin ladspa:4242001 save crash.wav >crash.out 2>&1
grep -q '«SQ Crash In Run».*плагин аварийно завершился' crash.out || fail "the Russian crash message: $(cat crash.out)"
[ ! -e crash.wav ] || fail "a failed run wrote its output"
# What it refuses before running.
"$tool" open in.wav plugin $swh/amp gain=99 save x.wav >bad.out 2>&1 && fail "gain=99 was taken"
grep -q "outside the control's range" bad.out || fail "the range message: $(cat bad.out)"
"$tool" open in.wav plugin no:such save x.wav >bad.out 2>&1 && fail "an unknown plugin ran"
grep -q "no such plugin" bad.out || fail "the unknown plugin's message: $(cat bad.out)"

[ "$failures" = 0 ] && echo "all plugin runs as expected"
exit $((failures > 0))
