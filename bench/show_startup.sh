#!/usr/bin/env bash
# Cold start of the whole program on a stored show (launch -> first
# "track-levels" event): starts a private PulseAudio server, JACK server and
# Xvfb display, then runs bench/show_startup.mjs. Build the directory first
# (ninja -C <build dir> orvi orvi_show_fixture orvi_midi_sender); use a build
# without sanitizers for real figures.
# Usage: bench/show_startup.sh [build dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-7}
for tool in orvi tests/orvi_show_fixture tests/orvi_midi_sender; do
  [[ -x $build/$tool ]] || { echo "build $build/$tool first" >&2; exit 1; }
done

work=$(mktemp -d)
export ORVI_SERVICE_DIR=$work/services
export PULSE_SERVER=unix:$ORVI_SERVICE_DIR/pulse/native
export JACK_DEFAULT_SERVER=orvi-bench-$$
export JACK_NO_AUDIO_RESERVATION=1
# A display number nobody uses.
for n in $(seq 300 399); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { export DISPLAY=:$n; break; }
done
[[ -n ${DISPLAY:-} ]] || { echo "no free display number" >&2; exit 1; }
cleanup() {
  for service in xvfb jack pulse; do "$root/tests/services/service.sh" stop $service || true; done
  rm -rf "$work"
}
trap cleanup EXIT
for service in pulse jack xvfb; do "$root/tests/services/service.sh" start $service; done

node "$root/bench/show_startup.mjs" "$build/orvi" "$build/tests/orvi_show_fixture" "$build/tests/orvi_midi_sender" "$runs"
