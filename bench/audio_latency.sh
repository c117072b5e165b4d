#!/usr/bin/env bash
# Sound-to-light latency at processing rates 44 and 60, and a monitor's
# latency into a sink at its input's rate and at 44.1 kHz: starts a private
# PulseAudio server and a private PipeWire stack with null sinks, runs
# bench/audio_latency_bench against each and prints p50 and p95 in
# milliseconds. Usage: bench/audio_latency.sh [build dir] [benchmark options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/audio_latency_bench
[[ -x $bench ]] || { echo "build $bench first (ninja -C $build audio_latency_bench)" >&2; exit 1; }

work=$(mktemp -d)
export ORVI_SERVICE_DIR=$work/services
cleanup() {
  "$root/tests/services/service.sh" stop pulse || true
  "$root/tests/services/service.sh" stop pipewire || true
  rm -rf "$work"
}
trap cleanup EXIT

for server in pulse pipewire; do
  if [[ $server == pulse ]]; then
    export PULSE_SERVER=unix:$ORVI_SERVICE_DIR/pulse/native
  else
    export PULSE_SERVER=unix:$ORVI_SERVICE_DIR/pipewire/run/pulse/native
  fi
  "$root/tests/services/service.sh" start $server
  echo "== $(pactl info | sed -n 's/^Server Name: //p')"
  "$bench" --benchmark_counters_tabular=true "${@:2}"
  "$root/tests/services/service.sh" stop $server
done
